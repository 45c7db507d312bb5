// What the chat domain asks of the account side besides the synchronisation: the chat service facade
// (contacts, the cloud copy of the chat library's group-session keys, the contact-homebase notice), the
// account's chat tokens and the account's myVelmora id. The account subsystems implement them once they
// exist; until then the program has none, and every request answers its neutral value (tests record the
// calls: api/vlchat/mock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/vlchat_sync.h"

namespace com::velmora::client::ui::myvelmora {

// One group session key of the chat library as the account's chat service keeps it.
struct Group_Session_Data {
  std::string room_id;
  std::string session_id;
  std::string payload;
  bool operator==(const Group_Session_Data&) const = default;
};

// The chat service facade: forwards to the account's chat service, or, while there is none (logged out),
// answers at once: an empty contact list, 1 for contact and home changes (nothing changed), no group sessions
// found and none uploaded.
class I_VLChat_Facade {
 public:
  virtual ~I_VLChat_Facade() = default;
  // Each `done` is called once, on any thread (also at once on this one).
  virtual void get_contact_list(std::function<void(const std::string&)> done) = 0;
  virtual void update_contact(const std::string& contact, std::function<void(int)> done) = 0;
  virtual void remove_contact(const std::string& contact, std::function<void(int)> done) = 0;
  // `done` gets the stored records of the sessions asked for.
  virtual void get_group_session_data(const std::vector<Group_Session_Data>& sessions,
                                      std::function<void(std::vector<Group_Session_Data>)> done) = 0;
  // `done` gets whether the upload was stored.
  virtual void upload_group_session_data(const std::vector<Group_Session_Data>& sessions,
                                         std::function<void(bool)> done) = 0;
  virtual void clear_group_sessions(const std::vector<Group_Session_Data>& sessions) = 0;
  // Installs the one handler the chat service calls when a contact's homebase changed (replacing an earlier
  // one); false when there is no chat service to install it in.
  virtual bool set_notification_handler(std::function<void()> handler) = 0;
  // Whether there is an account session with a chat service.
  virtual bool check_session() { return false; }
  // Has the chat service record the user's chat home as `matrix_id`; `done` gets 0 for success, once, on any
  // thread. Without a chat service it gets 1 at once.
  virtual void move_home(const std::string& matrix_id, std::function<void(int32_t)> done) {
    (void)matrix_id;
    done(1);
  }
};

// The account's chat tokens (the account manager's): made and checked for the chat library.
class I_VLChat_Account_Tokens {
 public:
  virtual ~I_VLChat_Account_Tokens() = default;
  virtual std::string create_vlchat_myvlid_token(const std::string& text) = 0;
  // Success and the token's text.
  virtual std::pair<bool, std::string> verify_vlchat_myvlid_token(const std::string& text, const std::string& token) = 0;
  virtual bool is_own_myvlid_token(const std::string& token) = 0;
  virtual std::string create_vlchat_verification_token(const std::string& first, const std::string& second) = 0;
  virtual bool verify_vlchat_verification_token(const std::string& first, const std::string& second,
                                                const std::string& token) = 0;
  // The account's identity record as text ("" when it cannot be read).
  virtual std::string get_myvl_id() = 0;
  // The account's user name ("" when signed out).
  virtual std::string get_username() { return {}; }
  // An authentication token of the account for the service `service_id`; `done` gets it once, on any thread
  // (also at once on this one), or "" when none could be made.
  virtual void request_auth_token(const std::string& service_id, std::function<void(const std::string&)> done) {
    (void)service_id;
    done({});
  }
  // Fetches a chat file the account's file store keeps (the account path text of the page, the room id, the
  // file id) into the cache folder "myvlft"; `done` gets, once, on any thread (also at once on this one), the
  // success, the file's "vlic://myvlft/..." address and the service's error text ("illegal action" for a
  // refused request). Without an account: false, no address, "internal structures not initialized".
  virtual void file_transfer_download_bytes(const std::string& user_id, const std::string& room_id,
                                            const std::string& file_id,
                                            std::function<void(bool, const std::string&, const std::string&)> done) {
    (void)user_id;
    (void)room_id;
    (void)file_id;
    done(false, {}, "internal structures not initialized");
  }
  // Whether the account side has a chat file of its store on disk (the same account path text, room id and
  // file id, and the message id): `done` gets, once, on any thread (also at once on this one), the answer, the
  // file's "vlic://myvlft/..." address and the local path of a copy made for the page ("" when none is
  // known). Without an account: false and two empty texts.
  virtual void file_transfer_is_cached(const std::string& user_id, const std::string& room_id,
                                       const std::string& message_id, const std::string& file_id,
                                       std::function<void(bool, const std::string&, const std::string&)> done) {
    (void)user_id;
    (void)room_id;
    (void)message_id;
    (void)file_id;
    done(false, {}, {});
  }
};

// The account side as the chat domain reaches it; any part may be null (not there).
struct VLChat_Account_Services {
  std::shared_ptr<sync::I_VLChat_Sync> sync;
  std::shared_ptr<I_VLChat_Facade> chat;
  std::shared_ptr<I_VLChat_Account_Tokens> account;
};

}  // namespace com::velmora::client::ui::myvelmora
