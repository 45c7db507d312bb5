// Client_Entry: ownership of one client and the deletion stamp of its id.
#include "velmora_common_lib/src/chanclients/client_entry.h"

#include "velmora_common_lib/src/chanclients/client.h"

namespace com::velmora {

Client_Entry::Client_Entry(std::unique_ptr<Client> client, std::string uniqueIdentifier)
    : m_pClient(std::make_shared<Sync_Value_Unique<Client>>(std::move(client))),
      m_UniqueIdentifier(std::move(uniqueIdentifier)) {
    if (Client* c = m_pClient->get()) c->joinChannel(Client_Ptr(m_pClient, true));
}

Client_Entry::~Client_Entry() = default;

Client_Ptr Client_Entry::get_client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Client_Ptr(m_pClient, true);
}

void Client_Entry::releaseClient() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pClient.reset();
}

bool Client_Entry::isLive() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pClient != nullptr;
}

uint64_t Client_Entry::getDeletedTime() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_DeletedTime;
}

void Client_Entry::setDeletedTime(uint64_t timeNs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_DeletedTime = timeNs;
}

std::string Client_Entry::getUniqueIdentifier() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_UniqueIdentifier;
}

}  // namespace com::velmora
