/*
 * Passes chat and account requests to the controller's current chat service, or answers in its
 * place when there is none. Methods with a callback go through forward(), which picks between the
 * two; the others test the pointer themselves. The service is looked up anew for each request and
 * not kept, so signing in or out takes effect with the next call. Resetting the export flag is the
 * exception: it goes through the owner's internal callbacks.
 */
#include "myvelmora/vlchat_facade.h"

#include <utility>

namespace com::velmora::client::ui {

namespace {

// The service's answer to `call`, or `fallback` for `done` at once when there is no service.
template <class Service, class Done, class Value, class Call>
void forward(Service* service, Done& done, const Value& fallback, Call&& call) {
  // The fallback is delivered on the calling thread, before the method returns, so callers must be
  // ready for `done` to run inside their own call.
  if (service == nullptr) {
    if (done) done(fallback);
    return;
  }
  // `done` goes on unchecked, so an empty callback reaches the service as it is.
  call(*service, std::move(done));
}

}  // namespace

::com::velmora::cloud::IVLChat_Service* MyVelmora::VLChat::service() { return m_sync->vlchat_service(); }

unsigned MyVelmora::VLChat::check_session() {
  // Looked up once and kept in a local, so the pointer tested is the one used.
  auto* s = service();
  // The missing service must give something other than 0, because callers take 0 as a valid
  // session.
  return s != nullptr ? static_cast<unsigned>(s->check_session()) : 1u;
}

void MyVelmora::VLChat::move_home(const std::string& new_matrix_id, Code_Done done) {
  // The argument is captured by reference, which is enough because forward() runs the lambda
  // before move_home() returns.
  forward(service(), done, kNotForwarded, [&](auto& s, Code_Done d) { s.move_home(new_matrix_id, std::move(d)); });
}

void MyVelmora::VLChat::set_primary_identifier(const std::string& mapping, Text_Done done) {
  forward(service(), done, std::string(), [&](auto& s, Text_Done d) { s.set_primary_identifier(mapping, std::move(d)); });
}

void MyVelmora::VLChat::add_identifier(const std::string& mapping, Text_Done done) {
  forward(service(), done, std::string(), [&](auto& s, Text_Done d) { s.add_identifier(mapping, std::move(d)); });
}

void MyVelmora::VLChat::remove_identifier(const std::string& mapping, Text_Done done) {
  forward(service(), done, std::string(), [&](auto& s, Text_Done d) { s.remove_identifier(mapping, std::move(d)); });
}

void MyVelmora::VLChat::get_active_identifier_list(Text_Done done) {
  forward(service(), done, std::string(), [](auto& s, Text_Done d) { s.get_active_identifier_list(std::move(d)); });
}

void MyVelmora::VLChat::get_allowed_identifier_list(Text_Done done) {
  forward(service(), done, std::string(), [](auto& s, Text_Done d) { s.get_allowed_identifier_list(std::move(d)); });
}

void MyVelmora::VLChat::get_identifier_list_token(Text_Done done) {
  forward(service(), done, std::string(), [](auto& s, Text_Done d) { s.get_identifier_list_token(std::move(d)); });
}

bool MyVelmora::VLChat::verify_identifier_token(const std::string& identity, const std::string& tag,
                                                const std::string& token) {
  auto* s = service();
  // A missing service gives the same false as a token that fails the check.
  return s != nullptr && s->verify_identifier_token(identity, tag, token);
}

void MyVelmora::VLChat::get_contact_list(Text_Done done) {
  forward(service(), done, std::string(), [](auto& s, Text_Done d) { s.get_contact_list(std::move(d)); });
}

void MyVelmora::VLChat::update_contact(const std::string& contact, Code_Done done) {
  forward(service(), done, kNotForwarded, [&](auto& s, Code_Done d) { s.update_contact(contact, std::move(d)); });
}

void MyVelmora::VLChat::remove_contact(const std::string& contact, Code_Done done) {
  forward(service(), done, kNotForwarded, [&](auto& s, Code_Done d) { s.remove_contact(contact, std::move(d)); });
}

// Without a service the group sessions are answered at once: none found, none uploaded.
void MyVelmora::VLChat::get_group_session_data(const Group_Sessions& wanted, std::function<void(Group_Sessions)> done) {
  // The explicit Group_Sessions() sets the type of the fallback; it is a temporary that lives
  // until forward() returns, long enough for the immediate answer.
  forward(service(), done, Group_Sessions(),
          [&](auto& s, std::function<void(Group_Sessions)> d) { s.get_group_session_data(wanted, std::move(d)); });
}

void MyVelmora::VLChat::upload_group_session_data(const Group_Sessions& sessions, std::function<void(bool)> done) {
  forward(service(), done, false,
          [&](auto& s, std::function<void(bool)> d) { s.upload_group_session_data(sessions, std::move(d)); });
}

void MyVelmora::VLChat::clear_group_sessions(const Group_Sessions& sessions) {
  if (auto* s = service()) s->clear_group_sessions(sessions);
}

void MyVelmora::VLChat::set_notification_handler(std::function<void()> handler) {
  // Without a service the handler is discarded, not stored for a later one, so it has to be set
  // again once a service exists.
  if (auto* s = service()) s->set_homebase_changed_callback(std::move(handler));
}

void MyVelmora::VLChat::reset_session_exported_flag() {
  auto* callbacks = m_owner.internal_callbacks();
  // Both the callback table and this entry in it may be unset; then the call does nothing. It
  // works without a chat service, as service() is not asked.
  if (callbacks != nullptr && callbacks->reset_chat_session_export) callbacks->reset_chat_session_export();
}

}  // namespace com::velmora::client::ui
