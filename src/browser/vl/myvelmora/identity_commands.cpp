/*
 * Forwards the command interface to the voice library, turning strings into pointers and lengths,
 * and the library's result pairs into an out parameter or a plain string. The object holds no
 * state of its own, so one instance can serve several connections.
 */
#include "myvelmora/identity_commands.h"

#include <climits>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::myvelmora {

namespace {

// The library takes lengths as int32_t. A plain cast would turn 3,000,000,000 bytes into a
// negative length, so such a text is sent as its first 2,147,483,647 bytes.
int32_t length_of(const std::string& text) { return text.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(text.size()); }

class Library_Commands final : public Identity_Commands {
 public:
  uint32_t update_identity_id(uint64_t connection, const sync::Signing_Identity* identity) override {
    return vl3client_updateMyIdentityId(connection, identity ? identity->text().c_str() : nullptr);
  }
  uint32_t update_identity_data(uint64_t connection, const std::string& certificate, const std::string& badges,
                                const std::string& avatar, int32_t flags) override {
    return vl3client_updateMyIdentityData(connection, certificate.data(), length_of(certificate), badges.data(),
                                          length_of(badges), avatar.data(), length_of(avatar), flags);
  }
  uint32_t own_client_id(uint64_t connection, uint16_t& client) override {
    return vl3client_getOwnClientID(connection, &client);
  }
  std::string client_signed_badges(uint64_t connection, uint16_t client) override {
    size_t flag = 0;
    // The query takes a numeric flag, so the property name is resolved first. A failure of either
    // step gives the same empty text as a client without badges.
    if (vl3client_getClientPropertyFlag("client_signed_badges", &flag) != 0) return {};
    auto result = clientlib::queryLibraryText(connection, client, flag);
    return result.first == 0 ? result.second : std::string();
  }
  uint32_t connection_ids(std::vector<uint64_t>& ids) override {
    auto result = clientlib::getServerConnectionHandlerList(false);
    ids = std::move(result.second);
    return result.first;
  }
};

}  // namespace

std::shared_ptr<Identity_Commands> client_library_identity_commands() { return std::make_shared<Library_Commands>(); }

}  // namespace com::velmora::client::ui::myvelmora
