// The account's chat service as the chat and account domains reach it, signed in or not: every operation
// asks the controller for the current chat service and hands it the arguments and the callback unchanged.
// While there is none (signed out, or no account manager) each answers at once with its neutral value: 1
// for the session check, false for a token check, "" for the identifier and contact lists, kNotForwarded for
// contact and home changes, an empty list for a group-session request and false for an upload.
//
// Threads: any. Forwarded results arrive later on the account manager's I/O thread, exactly as the service
// produces them. Nothing here logs: tokens and identities pass through untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "myvelmora/myvelmora.h"
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"

namespace com::velmora::client::ui {

class MyVelmora::VLChat {
 public:
  using Text_Done = std::function<void(const std::string&)>;
  using Code_Done = std::function<void(int)>;
  using Group_Sessions = ::com::velmora::cloud::Group_Sessions;
  // What a contact or home change answers when no chat service took it: nothing was changed.
  static constexpr int kNotForwarded = 1;

  // Neither is owned; both outlive the facade.
  VLChat(sync::Sync& sync, MyVelmora& owner) : m_sync(sync), m_owner(owner) {}

  // 0 when the account has a session (the service's Account_Error), 1 without a service.
  unsigned check_session();
  void move_home(const std::string& new_matrix_id, Code_Done done);
  void set_primary_identifier(const std::string& mapping, Text_Done done);
  void add_identifier(const std::string& mapping, Text_Done done);
  void remove_identifier(const std::string& mapping, Text_Done done);
  void get_active_identifier_list(Text_Done done);
  void get_allowed_identifier_list(Text_Done done);
  // The account's identifier-list token (Base64), "" on failure.
  void get_identifier_list_token(Text_Done done);
  // Whether `token` (Base64) checks for `identity` (Base64) now and lists `tag`; on the calling thread.
  bool verify_identifier_token(const std::string& identity, const std::string& tag, const std::string& token);
  void get_contact_list(Text_Done done);
  void update_contact(const std::string& contact, Code_Done done);
  void remove_contact(const std::string& contact, Code_Done done);
  void get_group_session_data(const Group_Sessions& wanted, std::function<void(Group_Sessions)> done);
  void upload_group_session_data(const Group_Sessions& sessions, std::function<void(bool)> done);
  void clear_group_sessions(const Group_Sessions& sessions);
  // Replaces the service's handler of a contact's changed home; nothing without a service.
  void set_notification_handler(std::function<void()> handler);
  // The chat library forgets that its session was exported to the account cloud (the account's items were
  // reset). Not the service's: it goes to the chat domain through the owner's internal callbacks.
  void reset_session_exported_flag();

 private:
  ::com::velmora::cloud::IVLChat_Service* service();

  sync::Sync& m_sync;
  MyVelmora& m_owner;
};

}  // namespace com::velmora::client::ui
