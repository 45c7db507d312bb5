/*
 * Adapts one MyVelmora object to the three interfaces the chat domain calls. Sync_Part, Chat_Part
 * and Tokens_Part share one Gate with the link that made them, and a request enters through
 * Gate::with, which yields the owner or a fallback. Inside, a part still tests for the controller,
 * facade or account it needs, since these can be null while the owner is attached. Where a
 * callback is involved, a bool tells whether the work was handed on; if not, the part answers
 * itself, after the lock is released. detach() cuts off all parts at once by clearing the one
 * owner pointer.
 */
#include "myvelmora/vlchat_account_services.h"

#include <shared_mutex>
#include <utility>

#include "myvelmora/account.h"
#include "myvelmora/myvelmora.h"
#include "myvelmora/sync_facade.h"
#include "myvelmora/vlchat_facade.h"
#include "sync/sync_controller.h"

namespace com::velmora::client::ui::myvelmora {

// Held by shared_ptr from the link and from its parts, so a part kept longer than the link still
// finds a live mutex and a null owner.
struct VLChat_Account_Link::Gate {
  std::shared_mutex lock;  // shared by every call, exclusive for detach
  MyVelmora* owner = nullptr;

  // `work(owner)` under the shared lock, or `fallback` once detached.
  template <class R, class Work>
  R with(R fallback, Work&& work) {
    // Held until `work` returns, so the owner cannot be detached halfway through. `work` must not
    // lead to detach() on the same thread: std::shared_mutex does not let a thread take the
    // exclusive lock while it holds the shared one.
    std::shared_lock held(lock);
    return owner != nullptr ? work(*owner) : fallback;
  }
};

namespace {

using Gate = VLChat_Account_Link::Gate;

::com::velmora::cloud::Group_Sessions to_service(const std::vector<Group_Session_Data>& sessions) {
  ::com::velmora::cloud::Group_Sessions out;
  out.reserve(sessions.size());
  // Filled by position: room, session, payload. from_service() uses the same order, so a change in
  // one needs the same change in the other.
  for (const auto& s : sessions) out.push_back({s.room_id, s.session_id, s.payload});
  return out;
}

std::vector<Group_Session_Data> from_service(const ::com::velmora::cloud::Group_Sessions& sessions) {
  std::vector<Group_Session_Data> out;
  out.reserve(sessions.size());
  for (const auto& s : sessions) out.push_back({s.room_id, s.session_id, s.payload});
  return out;
}

class Sync_Part final : public sync::I_VLChat_Sync {
 public:
  explicit Sync_Part(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}

  sync::Chat_Credentials get_vlchat_credentials() override {
    return m_gate->with(sync::Chat_Credentials{}, [](MyVelmora& o) {
      // The owner can be attached without a controller; that case gives the same empty credentials
      // as a detached gate.
      if (o.sync_controller() == nullptr) return sync::Chat_Credentials{};
      const auto stored = o.sync_controller()->impl().get_vlchat_credentials();
      return sync::Chat_Credentials{stored.domain, stored.user_name, stored.password};
    });
  }
  void reset_vlchat_credentials(std::function<void(bool)> done) override {
    // False means that nothing consumed `done`: it is moved from only after the controller was
    // found, so it is still whole for the answer below.
    const bool asked = m_gate->with(false, [&](MyVelmora& o) {
      if (o.sync_controller() == nullptr) return false;
      // An empty `done` is not passed on; the controller's call without a callback is used
      // instead.
      if (done)
        o.sync_controller()->impl().check_vlchat_credentials(std::move(done));
      else
        o.sync_controller()->impl().check_vlchat_credentials();
      return true;
    });
    if (!asked && done) done(false);
  }
  std::vector<sync::VLCHAT_DE_Data> get_homebases() override {
    return m_gate->with(std::vector<sync::VLCHAT_DE_Data>{}, [](MyVelmora& o) {
      // The homebase list comes from the owner's sync() object, not from the controller that
      // serves the credentials, so either can be missing without the other.
      return o.sync() != nullptr ? o.sync()->get_chat_server_entries() : std::vector<sync::VLCHAT_DE_Data>{};
    });
  }
  void set_homebases(const std::vector<sync::VLCHAT_DE_Data>& homebases) override {
    m_gate->with(false, [&](MyVelmora& o) {
      // Without a sync object the list is dropped, and the caller gets no sign of it. The bool
      // returned here just satisfies Gate::with.
      if (o.sync() != nullptr) o.sync()->set_chat_server_entries(homebases);
      return true;
    });
  }
  void check_for_vlchat_credentials(std::function<void(bool)> done) override {
    const bool asked = m_gate->with(false, [&](MyVelmora& o) {
      if (o.sync_controller() == nullptr) return false;
      // Unlike reset_vlchat_credentials(), this takes the controller's `_once` call and hands over
      // `done` even when it is empty.
      o.sync_controller()->impl().check_vlchat_credentials_once(std::move(done));
      return true;
    });
    if (!asked && done) done(false);
  }

 private:
  std::shared_ptr<Gate> m_gate;
};

class Chat_Part final : public I_VLChat_Facade {
 public:
  explicit Chat_Part(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}

  void get_contact_list(std::function<void(const std::string&)> done) override {
    // The move happens inside the work, which reach() skips when it returns false, so `done` is
    // tested and called here only while it is still intact. The two contact changes below rely on
    // the same order.
    if (!reach([&](MyVelmora::VLChat& c) { c.get_contact_list(std::move(done)); }) && done) done(std::string());
  }
  void update_contact(const std::string& contact, std::function<void(int)> done) override {
    if (!reach([&](MyVelmora::VLChat& c) { c.update_contact(contact, std::move(done)); }) && done) done(MyVelmora::VLChat::kNotForwarded);
  }
  void remove_contact(const std::string& contact, std::function<void(int)> done) override {
    if (!reach([&](MyVelmora::VLChat& c) { c.remove_contact(contact, std::move(done)); }) && done) done(MyVelmora::VLChat::kNotForwarded);
  }
  // Detached, the group-session calls answer at once as the facade does without a chat service.
  void get_group_session_data(const std::vector<Group_Session_Data>& sessions,
                              std::function<void(std::vector<Group_Session_Data>)> done) override {
    const bool reached = reach([&](MyVelmora::VLChat& c) {
      // `done` is captured by copy because the answer may come after this method has returned; the
      // wrapper also turns the service's records back into the chat domain's type.
      c.get_group_session_data(to_service(sessions), [done](::com::velmora::cloud::Group_Sessions found) {
        if (done) done(from_service(found));
      });
    });
    // Reached when there is no facade. A facade without a chat service counts as reached and gives
    // the empty answer itself, so `done` is not called twice.
    if (!reached && done) done({});
  }
  void upload_group_session_data(const std::vector<Group_Session_Data>& sessions,
                                 std::function<void(bool)> done) override {
    const bool reached = reach([&](MyVelmora::VLChat& c) { c.upload_group_session_data(to_service(sessions), done); });
    if (!reached && done) done(false);
  }
  void clear_group_sessions(const std::vector<Group_Session_Data>& sessions) override {
    reach([&](MyVelmora::VLChat& c) { c.clear_group_sessions(to_service(sessions)); });
  }
  bool set_notification_handler(std::function<void()> handler) override {
    return m_gate->with(false, [&](MyVelmora& o) {
      // The service is tested here because the facade's own set_notification_handler() returns
      // nothing and drops the handler when there is none; without this test the caller would be
      // told true for a handler that was not installed.
      if (o.vlchat() == nullptr || o.sync_controller() == nullptr ||
          o.sync_controller()->impl().vlchat_service() == nullptr)
        return false;
      o.vlchat()->set_notification_handler(std::move(handler));
      return true;
    });
  }
  bool check_session() override {
    // The facade answers with a code, where 0 means a session. With no service it gives 1, which
    // becomes false here.
    return m_gate->with(false, [](MyVelmora& o) { return o.vlchat() != nullptr && o.vlchat()->check_session() == 0; });
  }
  void move_home(const std::string& matrix_id, std::function<void(int32_t)> done) override {
    if (!reach([&](MyVelmora::VLChat& c) {
          // The wrapper is never an empty function, so the facade will call it even when the
          // caller passed no callback; the test inside keeps an empty `done` from throwing.
          c.move_home(matrix_id, [done](int result) {
            if (done) done(result);
          });
        }) &&
        done)
      done(MyVelmora::VLChat::kNotForwarded);
  }

 private:
  // Runs `work` on the chat facade; false when there is none (detached, or not made).
  template <class Work>
  bool reach(Work&& work) {
    return m_gate->with(false, [&](MyVelmora& o) {
      if (o.vlchat() == nullptr) return false;
      work(*o.vlchat());
      return true;
    });
  }
  std::shared_ptr<Gate> m_gate;
};

class Tokens_Part final : public I_VLChat_Account_Tokens {
 public:
  explicit Tokens_Part(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}

  std::string create_vlchat_myvlid_token(const std::string& text) override {
    return with_account(std::string(), [&](MyVelmora::Account& a) { return a.create_vlchat_myvlid_token(text); });
  }
  std::pair<bool, std::string> verify_vlchat_myvlid_token(const std::string& text, const std::string& token) override {
    return with_account(std::pair<bool, std::string>{false, {}}, [&](MyVelmora::Account& a) {
      // The account takes the token first and the text second, the reverse of this interface. Both
      // are strings, so the compiler would not notice a swap.
      auto [ok, result] = a.verify_vlchat_myvlid_token(token, text);
      return std::pair<bool, std::string>{ok, std::move(result)};
    });
  }
  bool is_own_myvlid_token(const std::string& token) override {
    return m_gate->with(false, [&](MyVelmora& o) {
      // Asks the controller rather than the account, so it can answer without an account object; a
      // token counts as own when the controller can parse it.
      return o.sync_controller() != nullptr && o.sync_controller()->impl().parse_vlchat_myvlid_token(token);
    });
  }
  std::string create_vlchat_verification_token(const std::string& first, const std::string& second) override {
    return with_account(std::string(),
                        [&](MyVelmora::Account& a) { return a.create_vlchat_verification_token(first, second); });
  }
  bool verify_vlchat_verification_token(const std::string& first, const std::string& second,
                                        const std::string& token) override {
    return with_account(false, [&](MyVelmora::Account& a) {
      // Here too the account wants the token first, while the interface has it last.
      return a.verify_vlchat_verification_token(token, first, second);
    });
  }
  // The identity record's text, as the voice servers get it: the central chat's specifier, which also names
  // the chat's stored data, has always been this text.
  std::string get_myvl_id() override {
    return m_gate->with(std::string(), [](MyVelmora& o) {
      return o.sync_controller() != nullptr ? o.sync_controller()->impl().get_myvl_id() : std::string();
    });
  }
  std::string get_username() override {
    return with_account(std::string(), [](MyVelmora::Account& a) { return a.get_username(); });
  }
  void request_auth_token(const std::string& service_id, std::function<void(const std::string&)> done) override {
    // The work returns true once the account has taken the request, whatever the outcome; false
    // means no owner or no account, and then the empty token is delivered below. The two file
    // requests follow the same pattern.
    if (!with_account(false, [&](MyVelmora::Account& a) {
          // Captures `done` and not the gate, so an answer that arrives after detach() still
          // reaches the caller.
          a.request_auth_token(service_id, [done](const std::string& token) {
            if (done) done(token);
          });
          return true;
        }) &&
        done)
      done(std::string());
  }
  void file_transfer_download_bytes(const std::string& user_id, const std::string& room_id, const std::string& file_id,
                                    std::function<void(bool, const std::string&, const std::string&)> done) override {
    if (!with_account(false, [&](MyVelmora::Account& a) {
          a.file_transfer_download_bytes(user_id, room_id, file_id,
                                         [done](bool ok, const std::string& url, const std::string& error) {
                                           if (done) done(ok, url, error);
                                         });
          return true;
        }) &&
        done)
      done(false, std::string(), "internal structures not initialized");
  }
  void file_transfer_is_cached(const std::string& user_id, const std::string& room_id, const std::string& message_id,
                               const std::string& file_id,
                               std::function<void(bool, const std::string&, const std::string&)> done) override {
    if (!with_account(false, [&](MyVelmora::Account& a) {
          a.file_transfer_is_cached(user_id, room_id, message_id, file_id,
                                    [done](bool found, const std::string& url, const std::string& path) {
                                      if (done) done(found, url, path);
                                    });
          return true;
        }) &&
        done)
      done(false, std::string(), std::string());
  }

 private:
  template <class R, class Work>
  R with_account(R fallback, Work&& work) {
    // `fallback` serves two cases: Gate::with returns its own copy when detached, and the lambda
    // returns the captured one when the owner has no account.
    return m_gate->with(fallback, [&](MyVelmora& o) { return o.account() != nullptr ? work(*o.account()) : fallback; });
  }
  std::shared_ptr<Gate> m_gate;
};

}  // namespace

VLChat_Account_Link::VLChat_Account_Link(MyVelmora& owner) : m_gate(std::make_shared<Gate>()) {
  // Set without the lock, as no part shares the gate before services() is called.
  m_gate->owner = &owner;
}

// Detaching again after an explicit detach() just clears a null pointer once more.
VLChat_Account_Link::~VLChat_Account_Link() { detach(); }

VLChat_Account_Services VLChat_Account_Link::services() const {
  // Each call makes new parts over the same gate, so one detach() reaches the sets handed out
  // earlier, and a set made afterwards starts out detached.
  return {std::make_shared<Sync_Part>(m_gate), std::make_shared<Chat_Part>(m_gate),
          std::make_shared<Tokens_Part>(m_gate)};
}

void VLChat_Account_Link::detach() {
  // Waits for the shared holders, so no `work` is using the owner once this returns. It does not
  // wait for answers still pending in a service.
  std::unique_lock held(m_gate->lock);
  m_gate->owner = nullptr;
}

}  // namespace com::velmora::client::ui::myvelmora
