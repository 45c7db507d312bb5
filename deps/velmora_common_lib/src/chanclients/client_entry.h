// Client_Entry: the tree's slot for one client id. It owns the client while the client is visible, and
// after the client's deletion keeps the id (with its deletion time) out of use for a while.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "velmora_common_lib/src/chanclients/object_ptr.h"

namespace com::velmora {

class Client_Entry {
public:
    // Takes the client over and enters it in its channel's client list (Client::joinChannel).
    Client_Entry(std::unique_ptr<Client> client, std::string uniqueIdentifier);
    Client_Entry(const Client_Entry&) = delete;
    Client_Entry& operator=(const Client_Entry&) = delete;
    ~Client_Entry();

    // A reference to the client (flag true); it no longer resolves once the client was released.
    Client_Ptr get_client() const;
    // Destroys the client (when this entry is its last owner); every reference to it stops resolving.
    void releaseClient();
    // True while the entry owns a client.
    bool isLive() const;
    // Monotonic nanoseconds at which the client was deleted; 0 while it lives.
    uint64_t getDeletedTime() const;
    void setDeletedTime(uint64_t timeNs);
    // The client's unique identifier as it was at creation (kept after the release).
    std::string getUniqueIdentifier() const;

private:
    std::shared_ptr<Sync_Value_Unique<Client>> m_pClient;
    mutable std::mutex m_mutex;
    uint64_t m_DeletedTime = 0;
    std::string m_UniqueIdentifier;
};

}  // namespace com::velmora
