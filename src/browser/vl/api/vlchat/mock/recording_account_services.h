// Recording stand-ins of the account side the chat domain asks (sync, chat service facade, account tokens),
// until the account subsystems exist: each call is noted as one line, answers are what the test set.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "myvelmora/vlchat_services.h"

namespace com::velmora::client::ui::vlchat_test {

using myvelmora::Group_Session_Data;

class Call_Notes {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }
  size_t count(const std::string& line) const {
    size_t n = 0;
    for (const auto& c : calls()) n += c == line;
    return n;
  }

 protected:
  void note(std::string line) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(std::move(line));
  }
  mutable std::mutex m_lock;

 private:
  std::vector<std::string> m_calls;
};

// The sync side's chat part: stored credentials and homebases; each renewal takes the next scripted
// outcome (stored credentials and the success flag; none left: false and nothing changes) and answers at
// once or, with `answerLater`, when the test calls answerRenewals.
class Recording_VLChat_Sync : public sync::I_VLChat_Sync, public Call_Notes {
 public:
  struct Renewal {
    bool success;
    sync::Chat_Credentials credentials;
  };

  sync::Chat_Credentials get_vlchat_credentials() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_credentials;
  }
  void reset_vlchat_credentials(std::function<void(bool)> done) override {
    note(done ? "reset_vlchat_credentials" : "reset_vlchat_credentials (no completion)");
    bool success = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      success = takeRenewal();
      if (answerLater && done) {
        m_waiting.push_back([done, success] { done(success); });
        return;
      }
    }
    if (done) done(success);
  }
  std::vector<sync::VLCHAT_DE_Data> get_homebases() override {
    note("get_homebases");
    std::lock_guard<std::mutex> lock(m_lock);
    return m_homebases;
  }
  void set_homebases(const std::vector<sync::VLCHAT_DE_Data>& homebases) override {
    note("set_homebases " + (homebases.empty() ? std::string() : homebases.front().username));
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_homebases = homebases;
    }
    if (afterSet) afterSet();
  }

  // Takes the next scripted outcome of the central account's creation (none left: false, nothing changes).
  void check_for_vlchat_credentials(std::function<void(bool)> done) override {
    note("check_for_vlchat_credentials");
    bool success = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      success = takeRenewal();
    }
    done(success);
  }

  void setCredentials(sync::Chat_Credentials c) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_credentials = std::move(c);
  }
  void addRenewal(Renewal r) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_renewals.push_back(std::move(r));
  }
  void setHomebases(std::vector<sync::VLCHAT_DE_Data> h) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_homebases = std::move(h);
  }
  std::vector<sync::VLCHAT_DE_Data> homebases() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_homebases;
  }
  void answerRenewals() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      waiting.swap(m_waiting);
    }
    for (auto& w : waiting) w();
  }
  bool answerLater = false;
  // Runs after each store (a test's sign-out in the middle of a change).
  std::function<void()> afterSet;

 private:
  // The next scripted outcome, its credentials stored; false when none is left. Under the lock.
  bool takeRenewal() {
    if (m_renewals.empty()) return false;
    const bool success = m_renewals.front().success;
    m_credentials = m_renewals.front().credentials;
    m_renewals.pop_front();
    return success;
  }
  sync::Chat_Credentials m_credentials;
  std::deque<Renewal> m_renewals;
  std::vector<sync::VLCHAT_DE_Data> m_homebases;
  std::vector<std::function<void()>> m_waiting;
};

// The chat service facade: contact answers and stored group sessions given by the test; answers at once
// unless `holdContacts` keeps them (then never, until released).
class Recording_VLChat_Facade : public myvelmora::I_VLChat_Facade, public Call_Notes {
 public:
  void get_contact_list(std::function<void(const std::string&)> done) override {
    note("get_contact_list");
    if (!holdContacts) done(contacts);
    else keep([done, this] { done(contacts); });
  }
  void update_contact(const std::string& contact, std::function<void(int)> done) override {
    note("update_contact " + contact);
    if (!holdContacts) done(contactCode);
    else keep([done, this] { done(contactCode); });
  }
  void remove_contact(const std::string& contact, std::function<void(int)> done) override {
    note("remove_contact " + contact);
    done(contactCode);
  }
  void get_group_session_data(const std::vector<Group_Session_Data>& sessions,
                              std::function<void(std::vector<Group_Session_Data>)> done) override {
    std::string line = "get_group_session_data";
    for (auto& s : sessions) line += " " + s.room_id + "/" + s.session_id;
    note(line);
    done(stored);
  }
  void upload_group_session_data(const std::vector<Group_Session_Data>& sessions, std::function<void(bool)> done) override {
    std::string line = "upload_group_session_data";
    for (auto& s : sessions) line += " " + s.room_id + "/" + s.session_id + "/" + s.payload;
    note(line);
    done(uploadStored);
  }
  void clear_group_sessions(const std::vector<Group_Session_Data>& sessions) override {
    std::string line = "clear_group_sessions";
    for (auto& s : sessions) line += " " + s.room_id;
    note(line);
  }
  bool check_session() override { return session.load(); }
  void move_home(const std::string& matrix_id, std::function<void(int32_t)> done) override {
    note("move_home " + matrix_id);
    done(moveResult);
  }
  bool set_notification_handler(std::function<void()> handler) override {
    note("set_notification_handler");
    std::lock_guard<std::mutex> lock(m_lock);
    m_handler = std::move(handler);
    return true;
  }
  // The chat service reports a contact's new homebase.
  void notifyHomebaseChanged() {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      handler = m_handler;
    }
    if (handler) handler();
  }
  void release() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      held.swap(m_held);
    }
    for (auto& h : held) h();
  }

  std::string contacts;
  std::atomic<bool> session{true};
  int32_t moveResult = 0;
  int contactCode = 0;
  bool holdContacts = false;
  bool uploadStored = true;
  std::vector<Group_Session_Data> stored;

 private:
  void keep(std::function<void()> answer) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held.push_back(std::move(answer));
  }
  std::function<void()> m_handler;
  std::vector<std::function<void()>> m_held;
};

// The account's chat tokens: each answer names the operation and its arguments in order, so a test sees
// which text went where.
class Recording_Account_Tokens : public myvelmora::I_VLChat_Account_Tokens, public Call_Notes {
 public:
  std::string create_vlchat_myvlid_token(const std::string& text) override {
    note("create_vlchat_myvlid_token " + text);
    return "myvlid(" + text + ")";
  }
  std::pair<bool, std::string> verify_vlchat_myvlid_token(const std::string& text, const std::string& token) override {
    note("verify_vlchat_myvlid_token " + text + " " + token);
    return {token == "good", "verified(" + text + ")"};
  }
  bool is_own_myvlid_token(const std::string& token) override {
    note("is_own_myvlid_token " + token);
    return token == "mine";
  }
  std::string create_vlchat_verification_token(const std::string& first, const std::string& second) override {
    note("create_vlchat_verification_token " + first + " " + second);
    return "verification(" + first + "," + second + ")";
  }
  bool verify_vlchat_verification_token(const std::string& first, const std::string& second,
                                        const std::string& token) override {
    note("verify_vlchat_verification_token " + first + " " + second + " " + token);
    return token == "good";
  }
  std::string get_myvl_id() override { return myvlId; }
  std::string get_username() override { return username; }
  void request_auth_token(const std::string& service_id, std::function<void(const std::string&)> done) override {
    note("request_auth_token " + service_id);
    done(authToken);
  }
  void file_transfer_download_bytes(const std::string& user_id, const std::string& room_id, const std::string& file_id,
                                    std::function<void(bool, const std::string&, const std::string&)> done) override {
    note("file_transfer_download_bytes " + user_id + " " + room_id + " " + file_id);
    if (accountDownload) return accountDownload(user_id, room_id, file_id, std::move(done));
    done(false, {}, "internal server error");
  }
  void file_transfer_is_cached(const std::string& user_id, const std::string& room_id, const std::string& message_id,
                               const std::string& file_id,
                               std::function<void(bool, const std::string&, const std::string&)> done) override {
    note("file_transfer_is_cached " + user_id + " " + room_id + " " + message_id + " " + file_id);
    done(cachedAnswer.found, cachedAnswer.url, cachedAnswer.path);
  }
  std::string myvlId = "myvl-1";
  std::string username = "alice";
  std::string authToken = "auth-token-1";
  // What the account's file store answers (set before the call).
  std::function<void(const std::string&, const std::string&, const std::string&,
                     std::function<void(bool, const std::string&, const std::string&)>)>
      accountDownload;
  // What the account side answers when asked whether a file is on disk.
  struct Cached {
    bool found = false;
    std::string url, path;
  } cachedAnswer;
};

}  // namespace com::velmora::client::ui::vlchat_test
