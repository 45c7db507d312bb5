// What the chat domain asks of the account's synchronisation (the chat part of the sync facade): the central
// chat credentials kept in the account's synchronised chat item, their renewal, and the homebase list of the
// synchronised settings item. The sync facade implements it once it exists; until then the program has
// none (the central chat cannot log in) and tests record the calls (api/vlchat/mock).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace com::velmora::sync {

// The central chat's login. Present only when all three texts are non-empty. The password is a secret:
// never logged.
struct Chat_Credentials {
  std::string domain;
  std::string username;
  std::string password;
  bool complete() const { return !domain.empty() && !username.empty() && !password.empty(); }
};

// One homebase record: url "__CENTRAL__" marks the central chat.
struct VLCHAT_DE_Data {
  std::string url;
  std::string identity;
  std::string username;
  std::string server_id;
  std::string address;
  std::string port;
  std::string name;
  bool operator==(const VLCHAT_DE_Data&) const = default;
};

class I_VLChat_Sync {
 public:
  virtual ~I_VLChat_Sync() = default;
  // The stored credentials (all empty when the item is missing or incomplete). Any thread.
  virtual Chat_Credentials get_vlchat_credentials() = 0;
  // Asks the service for new credentials (forcing a renewal); `done` (may be empty: then nobody waits) is
  // called once, on any thread (also at once on this one), with whether new credentials were stored.
  virtual void reset_vlchat_credentials(std::function<void(bool renewed)> done) = 0;
  // The homebase list of the synchronised settings item, and storing it back.
  virtual std::vector<VLCHAT_DE_Data> get_homebases() = 0;
  virtual void set_homebases(const std::vector<VLCHAT_DE_Data>& homebases) = 0;
  // Makes sure central chat credentials are stored, creating the central chat account when needed; `done` is
  // called once, on any thread (also at once on this one), with whether they are. Without a service: false.
  virtual void check_for_vlchat_credentials(std::function<void(bool stored)> done) { done(false); }
};

}  // namespace com::velmora::sync

// The interface side's sync namespace sees these under the same names.
namespace com::velmora::client::ui::sync {
using ::com::velmora::sync::Chat_Credentials;
using ::com::velmora::sync::I_VLChat_Sync;
using ::com::velmora::sync::VLCHAT_DE_Data;
}  // namespace com::velmora::client::ui::sync
