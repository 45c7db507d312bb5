// A stand-in for the outside chat library, for tests only: every request is recorded as one text line
// ("vlchat_sendMessage 7 !room hello", flags as 0 or 1) and answered once on the library's own thread with
// status 0, the line as text and the argument count as number. Switches (vlchat_stub_set): "hold" makes
// requests wait inside the call until vlchat_stub_release; "no_answer" keeps the answers until
// vlchat_stub_answer_held; "null_text" answers with a null text; "top_bits" answers status 0x80000001 and
// number 0x80000000; "version" is what vlchat_getLibraryVersion returns (default 1).
#include <condition_variable>

#include <pthread.h>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vlchat/vlchat_types.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class Stub {
 public:
  ~Stub() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      m_released = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // Records the call, waits while held, queues its answer.
  void request(const std::string& line, int arguments, std::function<void(int32_t, const char*, int32_t)> answer) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
    m_callThreads.push_back(std::this_thread::get_id());
    ++m_inside;
    m_wake.notify_all();
    m_wake.wait(lock, [this] { return !m_hold || m_released; });
    --m_inside;
    if (!answer) return;
    auto job = [answer, line, arguments, this] {
      const bool top = m_topBits, nullText = m_nullText;
      answer(top ? int32_t(0x80000001u) : 0, nullText ? nullptr : line.c_str(), top ? int32_t(0x80000000u) : arguments);
    };
    if (m_noAnswer) {
      m_held.push_back(job);
    } else {
      m_jobs.push_back(job);
      start();
    }
    m_wake.notify_all();
  }

  void set(const std::string& key, int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (key == "hold") m_hold = value != 0, m_released = false;
    if (key == "no_answer") m_noAnswer = value != 0;
    if (key == "null_text") m_nullText = value != 0;
    if (key == "top_bits") m_topBits = value != 0;
    if (key == "version") m_version = value;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_wake.notify_all();
  }
  void answerHeld() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& j : m_held) m_jobs.push_back(std::move(j));
    m_held.clear();
    start();
    m_wake.notify_all();
  }
  int version() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
  }
  // Waits (at most `ms`) until `count` calls are inside a held request.
  bool waitInside(int count, int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_inside >= count; });
  }
  std::string calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    for (auto& c : m_calls) out += c + "\n";
    return out;
  }
  // 1 when every recorded call came on one thread, and that thread is not the answering one.
  int oneCallingThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& t : m_callThreads)
      if (t != m_callThreads.front() || t == m_answerThread) return 0;
    return 1;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_callThreads.clear();
  }

 private:
  void start() {   // under the lock
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "vl-chat-stub");
      std::unique_lock<std::mutex> lock(m_mutex);
      m_answerThread = std::this_thread::get_id();
      for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
      }
    });
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;
  std::thread::id m_answerThread;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::function<void()>> m_held;
  std::vector<std::string> m_calls;
  std::vector<std::thread::id> m_callThreads;
  bool m_hold = false, m_released = false, m_noAnswer = false, m_nullText = false, m_topBits = false, m_stopping = false;
  int m_inside = 0;
  int m_version = 1;
};

Stub& stub() {
  static Stub instance;
  return instance;
}

void put(std::ostringstream& out, const char* text) { out << ' ' << (text ? text : "<null>"); }
void put(std::ostringstream& out, uint32_t v) { out << ' ' << v; }
void put(std::ostringstream& out, int32_t v) { out << ' ' << v; }
void put(std::ostringstream& out, uint8_t flag) { out << ' ' << static_cast<int>(flag); }

template <class... A>
std::string line(const char* name, A... args) {
  std::ostringstream out;
  out << name;
  (put(out, args), ...);
  return out.str();
}

template <class... A>
void textNumber(const char* name, vlchat_result_text_number_fn fn, void* user, A... args) {
  stub().request(line(name, args...), sizeof...(A), [fn, user](int32_t s, const char* t, int32_t n) { fn(user, s, t, n); });
}
template <class... A>
void text(const char* name, vlchat_result_text_fn fn, void* user, A... args) {
  stub().request(line(name, args...), sizeof...(A), [fn, user](int32_t s, const char* t, int32_t) { fn(user, s, t); });
}
template <class... A>
void number(const char* name, vlchat_result_number_fn fn, void* user, A... args) {
  stub().request(line(name, args...), sizeof...(A), [fn, user](int32_t s, const char*, int32_t n) { fn(user, s, n); });
}

typedef const char* S;
typedef uint32_t U;
typedef int32_t I;
typedef uint8_t B;

}  // namespace

STUB_EXPORT int32_t vlchat_getLibraryVersion(void) { return stub().version(); }

// Result text and number.
STUB_EXPORT void vlchat_sendMessage(vlchat_result_text_number_fn f, void* u, U c, S a, S b) { textNumber("vlchat_sendMessage", f, u, c, a, b); }
STUB_EXPORT void vlchat_getSingleEvent(vlchat_result_text_number_fn f, void* u, U c, S a, S b) { textNumber("vlchat_getSingleEvent", f, u, c, a, b); }
STUB_EXPORT void vlchat_sendEdit(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d) { textNumber("vlchat_sendEdit", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_sendReply(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d) { textNumber("vlchat_sendReply", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_sendReact(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d) { textNumber("vlchat_sendReact", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_sendFile(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d, S e, I g) { textNumber("vlchat_sendFile", f, u, c, a, b, d, e, g); }
STUB_EXPORT void vlchat_scrollback(vlchat_result_text_number_fn f, void* u, U c, S a, S b, I d, S e) { textNumber("vlchat_scrollback", f, u, c, a, b, d, e); }
STUB_EXPORT void vlchat_scrollforward(vlchat_result_text_number_fn f, void* u, U c, S a, S b, I d, S e) { textNumber("vlchat_scrollforward", f, u, c, a, b, d, e); }
STUB_EXPORT void vlchat_getContext(vlchat_result_text_number_fn f, void* u, U c, S a, S b, I d) { textNumber("vlchat_getContext", f, u, c, a, b, d); }

// Result text.
STUB_EXPORT void vlchat_createRoom(vlchat_result_text_fn f, void* u, U c, S a) { text("vlchat_createRoom", f, u, c, a); }
STUB_EXPORT void vlchat_createDirectRoom(vlchat_result_text_fn f, void* u, U c, S a) { text("vlchat_createDirectRoom", f, u, c, a); }
STUB_EXPORT void vlchat_resolveRoomAlias(vlchat_result_text_fn f, void* u, U c, S a) { text("vlchat_resolveRoomAlias", f, u, c, a); }
STUB_EXPORT void vlchat_getPinnedMessages(vlchat_result_text_fn f, void* u, U c, S a) { text("vlchat_getPinnedMessages", f, u, c, a); }
STUB_EXPORT void vlchat_searchLocal(vlchat_result_text_fn f, void* u, U c, S a, S b) { text("vlchat_searchLocal", f, u, c, a, b); }
STUB_EXPORT void vlchat_filterUsersInRoom(vlchat_result_text_fn f, void* u, U c, S a, S b) { text("vlchat_filterUsersInRoom", f, u, c, a, b); }
STUB_EXPORT void vlchat_getReactions(vlchat_result_text_fn f, void* u, U c, S a, S b, S d) { text("vlchat_getReactions", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_searchRoomMembers(vlchat_result_text_fn f, void* u, U c, S a, S b, S d) { text("vlchat_searchRoomMembers", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_paginateUsersInRoom(vlchat_result_text_fn f, void* u, U c, S a, S b, S d, I e, I g, I h) { text("vlchat_paginateUsersInRoom", f, u, c, a, b, d, e, g, h); }
STUB_EXPORT void vlchat_searchLocalPaginateLast(vlchat_result_text_fn f, void* u, U c, U a, U b, U d) { text("vlchat_searchLocalPaginateLast", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_searchAllLocal(vlchat_result_text_fn f, void* u, S a) { text("vlchat_searchAllLocal", f, u, a); }
STUB_EXPORT void vlchat_getMember(vlchat_result_text_fn f, void* u, S a) { text("vlchat_getMember", f, u, a); }

// Result number.
STUB_EXPORT void vlchat_leaveRoom(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_leaveRoom", f, u, c, a); }
STUB_EXPORT void vlchat_prioritizeRoomMemberLoading(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_prioritizeRoomMemberLoading", f, u, c, a); }
STUB_EXPORT void vlchat_setDisplayname(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_setDisplayname", f, u, c, a); }
STUB_EXPORT void vlchat_addIgnoredUser(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_addIgnoredUser", f, u, c, a); }
STUB_EXPORT void vlchat_removeIgnoredUser(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_removeIgnoredUser", f, u, c, a); }
STUB_EXPORT void vlchat_inviteToRoom(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_inviteToRoom", f, u, c, a, b); }
STUB_EXPORT void vlchat_joinRoom(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_joinRoom", f, u, c, a, b); }
STUB_EXPORT void vlchat_unban(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_unban", f, u, c, a, b); }
STUB_EXPORT void vlchat_updatePowerLevels(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_updatePowerLevels", f, u, c, a, b); }
STUB_EXPORT void vlchat_setReadMarker(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setReadMarker", f, u, c, a, b); }
STUB_EXPORT void vlchat_setPresence(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setPresence", f, u, c, a, b); }
STUB_EXPORT void vlchat_pinMessage(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_pinMessage", f, u, c, a, b); }
STUB_EXPORT void vlchat_unpinMessage(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_unpinMessage", f, u, c, a, b); }
STUB_EXPORT void vlchat_setRoomName(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomName", f, u, c, a, b); }
STUB_EXPORT void vlchat_setRoomTopic(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomTopic", f, u, c, a, b); }
STUB_EXPORT void vlchat_setRoomAvatar(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomAvatar", f, u, c, a, b); }
STUB_EXPORT void vlchat_setRoomAlias(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomAlias", f, u, c, a, b); }
STUB_EXPORT void vlchat_kickFromRoom(vlchat_result_number_fn f, void* u, U c, S a, S b, S d) { number("vlchat_kickFromRoom", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_ban(vlchat_result_number_fn f, void* u, U c, S a, S b, S d) { number("vlchat_ban", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_redactMessage(vlchat_result_number_fn f, void* u, U c, S a, S b, S d) { number("vlchat_redactMessage", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_setPowerLevel(vlchat_result_number_fn f, void* u, U c, S a, S b, I d) { number("vlchat_setPowerLevel", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_setFavourite(vlchat_result_number_fn f, void* u, U c, S a, B b) { number("vlchat_setFavourite", f, u, c, a, b); }
STUB_EXPORT void vlchat_setTyping(vlchat_result_number_fn f, void* u, U c, S a, B b, I d) { number("vlchat_setTyping", f, u, c, a, b, d); }
STUB_EXPORT void vlchat_syncHomebaseAndMyVL(vlchat_result_number_fn f, void* u) { number("vlchat_syncHomebaseAndMyVL", f, u); }

// Without continuation.
STUB_EXPORT void vlchat_resetLocalEncryption(U c) { stub().request(line("vlchat_resetLocalEncryption", c), 1, nullptr); }
STUB_EXPORT void vlchat_resetSessionMyVLCloudExportedFlag(void) { stub().request("vlchat_resetSessionMyVLCloudExportedFlag", 0, nullptr); }

// The test's controls.
STUB_EXPORT void vlchat_stub_set(const char* key, int value) { stub().set(key ? key : "", value); }
STUB_EXPORT void vlchat_stub_release(void) { stub().release(); }
STUB_EXPORT void vlchat_stub_answer_held(void) { stub().answerHeld(); }
STUB_EXPORT int vlchat_stub_wait_inside(int count, int ms) { return stub().waitInside(count, ms) ? 1 : 0; }
STUB_EXPORT int vlchat_stub_one_calling_thread(void) { return stub().oneCallingThread(); }
STUB_EXPORT void vlchat_stub_reset(void) { stub().reset(); }
// Copies the recorded lines (each ended by a newline) into the buffer; returns their full length.
STUB_EXPORT size_t vlchat_stub_calls(char* buffer, size_t size) {
  const std::string all = stub().calls();
  if (buffer && size) {
    const size_t n = all.size() < size - 1 ? all.size() : size - 1;
    std::memcpy(buffer, all.data(), n);
    buffer[n] = '\0';
  }
  return all.size();
}
