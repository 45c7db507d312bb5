// The two service tables the chat library asks the account side through: contacts (answered by the chat
// service facade, waited for at most kServiceWait), the account's chat tokens, and the cloud copy of the
// library's group-session keys. While no domain is active every entry answers its neutral value; an export is
// answered as failed.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "api/vlchat/vlchat_domain.h"
#include "api/vlchat/vlchat_internal.h"

namespace com::velmora::client::ui {

using myvelmora::Group_Session_Data;
using nlohmann::json;

namespace {

std::mutex g_waitLock;
std::chrono::milliseconds g_serviceWait = VLBindingBrowserVLChat::kServiceWait;

std::chrono::milliseconds serviceWait() {
  std::lock_guard<std::mutex> lock(g_waitLock);
  return g_serviceWait;
}

// The neutral text: never freed (the release entries know it).
char g_empty[1] = {'\0'};

char* copyOut(const std::string& text) {
  if (text.empty()) return g_empty;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return g_empty;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void release(void* text) {
  if (text && text != g_empty) std::free(text);
}

void logWarning(const std::string& line) {
  if (auto log = vlchat_domain::chatLogger()) log->warn("{}", line);
}

// The account side as the active domain knows it (empty while none is active).
myvelmora::VLChat_Account_Services services() {
  myvelmora::VLChat_Account_Services out;
  vlchat_domain::withActive([&](VLBindingBrowserVLChat& d) { out = d.accountServices(); });
  return out;
}

// One answer of the chat service, waited for on the library's thread; the answer may come after the wait
// gave up (the state outlives the wait).
template <class T>
struct Answer {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<T> value;
  void set(T v) {
    std::lock_guard<std::mutex> guard(lock);
    value = std::move(v);
    ready.notify_all();
  }
  std::optional<T> wait() {
    std::unique_lock<std::mutex> guard(lock);
    ready.wait_for(guard, serviceWait(), [this] { return value.has_value(); });
    return value;
  }
};

char* getContactList() {
  const auto chat = services().chat;
  if (!chat) return g_empty;
  auto answer = std::make_shared<Answer<std::string>>();
  chat->get_contact_list([answer](const std::string& text) { answer->set(text); });
  const auto text = answer->wait();
  if (!text) {
    logWarning("The chat service did not answer getContactList in time");
    return g_empty;
  }
  return copyOut(*text);
}

int32_t changeContact(const char* contact, bool remove) {
  const auto chat = services().chat;
  if (!chat || !contact) return 1;
  auto answer = std::make_shared<Answer<int>>();
  auto done = [answer](int code) { answer->set(code); };
  remove ? chat->remove_contact(contact, done) : chat->update_contact(contact, done);
  const auto code = answer->wait();
  if (!code) {
    logWarning(remove ? "The chat service did not answer removeContact in time"
                      : "The chat service did not answer updateContact in time");
    return 1;
  }
  return *code;
}

int32_t updateContact(const char* contact) { return changeContact(contact, false); }
int32_t removeContact(const char* contact) { return changeContact(contact, true); }

void contactAutoInvited(int32_t value) {
  vlchat_domain::withActive(
      [&](VLBindingBrowserVLChat& d) { d.sendChatEvent("vlchat_onContactAutoInvited", {VariantType(value)}); });
}

std::string text(const char* t) { return t ? t : ""; }

char* createMyvlidToken(const char* t) {
  const auto account = services().account;
  return account ? copyOut(account->create_vlchat_myvlid_token(text(t))) : g_empty;
}
char* verifyMyvlidToken(const char* a, const char* b) {
  const auto account = services().account;
  if (!account) return g_empty;
  const auto [ok, result] = account->verify_vlchat_myvlid_token(text(a), text(b));
  return ok ? copyOut(result) : g_empty;
}
int32_t isOwnMyvlidToken(const char* t) {
  const auto account = services().account;
  return account && account->is_own_myvlid_token(text(t)) ? 1 : 0;
}
// The library gives the two texts the other way round from the account's operation.
char* createVerificationToken(const char* a, const char* b) {
  const auto account = services().account;
  return account ? copyOut(account->create_vlchat_verification_token(text(b), text(a))) : g_empty;
}
int32_t verifyVerificationToken(const char* a, const char* b, const char* token) {
  const auto account = services().account;
  return account && account->verify_vlchat_verification_token(text(b), text(a), text(token)) ? 1 : 0;
}

// A JSON array of objects with the named string members; none for anything else.
std::optional<std::vector<Group_Session_Data>> sessions(const char* text, bool sessionId, bool payload) {
  const json list = json::parse(text ? text : "", nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<Group_Session_Data> out;
  for (const auto& item : list) {
    const auto member = [&](const char* key, std::string& into) {
      if (!item.is_object() || !item.contains(key) || !item[key].is_string()) return false;
      into = item[key].get<std::string>();
      return true;
    };
    Group_Session_Data record;
    if (!member("room_id", record.room_id)) return std::nullopt;
    if (sessionId && !member("session_id", record.session_id)) return std::nullopt;
    if (payload && !member("payload", record.payload)) return std::nullopt;
    out.push_back(std::move(record));
  }
  return out;
}

// The library's answer functions, found while the domain is active (the library is never closed, so they
// stay valid for answers that come later).
template <class Fn>
Fn libraryFunction(const char* name) {
  Fn fn = nullptr;
  vlchat_domain::withActive([&](VLBindingBrowserVLChat& d) { fn = reinterpret_cast<Fn>(d.libraryFunction(name)); });
  return fn;
}

// The library's answer to a failed export, kept from its start: the library is never closed, and an export
// it hands over while no domain is active (during the shutdown) must still be answered.
std::atomic<vlchat_groupSessionUploadFailed_fn> g_uploadFailed{nullptr};

void exportToMyVLCloud(uint32_t request, const char* text) {
  auto failure = libraryFunction<vlchat_groupSessionUploadFailed_fn>("vlchat_groupSessionUploadFailed");
  if (!failure) failure = g_uploadFailed.load();
  auto list = sessions(text, true, true);
  const auto chat = services().chat;
  if (!list || !chat) {
    // Keys nobody can read or take: the library hears so instead of waiting.
    if (failure) failure(request);
    return;
  }
  const auto success = libraryFunction<vlchat_groupSessionUploadSuccessfully_fn>("vlchat_groupSessionUploadSuccessfully");
  chat->upload_group_session_data(*list, [request, copy = std::string(text), success, failure](bool stored) {
    if (stored && success) success(request, copy.c_str());
    if (!stored && failure) failure(request);
  });
}

void clearMyVLCloud(int32_t, const char* text) {
  auto list = sessions(text, false, false);
  const auto chat = services().chat;
  if (list && chat) chat->clear_group_sessions(*list);
}

void requestFromMyVLCloud(uint32_t request, const char* text) {
  auto list = sessions(text, true, false);
  const auto chat = services().chat;
  if (!list || !chat) return;
  const auto add = libraryFunction<vlchat_addRequestedGroupSessions_fn>("vlchat_addRequestedGroupSessions");
  chat->get_group_session_data(*list, [request, add](std::vector<Group_Session_Data> found) {
    if (found.empty() || !add) return;
    json out = json::array();
    for (const auto& s : found) out.push_back({{"room_id", s.room_id}, {"session_id", s.session_id}, {"payload", s.payload}});
    add(request, out.dump().c_str());
  });
}

const vlchat_contact_callbacks kContacts = {&getContactList, &updateContact, &removeContact, &release,
                                            &contactAutoInvited};
const vlchat_account_callbacks kAccount = {&createMyvlidToken,       &verifyMyvlidToken, &isOwnMyvlidToken,
                                           &createVerificationToken, &verifyVerificationToken, &exportToMyVLCloud,
                                           &clearMyVLCloud,          &requestFromMyVLCloud, &release};

}  // namespace

void VLBindingBrowserVLChat::setServiceWaitForTesting(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(g_waitLock);
  g_serviceWait = wait;
}

namespace vlchat_domain {
const vlchat_contact_callbacks* contactCallbacks() { return &kContacts; }
const vlchat_account_callbacks* accountCallbacks() { return &kAccount; }
void rememberUploadFailed(vlchat_groupSessionUploadFailed_fn answer) {
  if (answer) g_uploadFailed = answer;
}
}  // namespace vlchat_domain

}  // namespace com::velmora::client::ui
