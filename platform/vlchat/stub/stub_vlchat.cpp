// A stand-in for the outside chat library, for tests only, with the whole C interface the client calls.
//
// Every call is recorded as one text line ("vlchat_sendMessage 7 !room hello", flags as 0 or 1, a null text as
// <null>). Requests with a result function are answered once on the library's own answer thread: status 0,
// the line as text and the argument count as number, unless the network mode answers them. Switches
// (vlchat_stub_set): "hold" makes requests wait inside the call until vlchat_stub_release; "no_answer" keeps
// the answers until vlchat_stub_answer_held; "null_text" answers with a null text; "top_bits" answers status
// 0x80000001 and number 0x80000000; "version" is what vlchat_getLibraryVersion returns (default 1, or
// VLCHAT_STUB_VERSION from the environment); "result.<function>" is what a function with a code returns
// (default 0); "homebase" is vlchat_getHomebase's answer; "null_host" makes vlchat_getOriginalMatrixHost
// answer null. Texts (vlchat_stub_set_text): "connect_results" (codes vlchat_connect returns one after the
// other, "11,0"; then 0), "connect.home", "connect.user", "connect.third" (its three outputs), "query.<function>"
// (a list query's text; "query_length.<function>" set to a number answers that length instead of the text's),
// "original_host", "network" ("host:port" of the loopback chat service, tests/tools/chat_service; default
// VLCHAT_STUB_NETWORK from the environment, which puts a program that opens the stand-in in the network mode).
//
// In the network mode a connection logs in to the chat service with its credentials at vlchat_connect and
// then carries rooms, invitations, members, messages (texts and files), presence and typing through it: the
// service's answers answer the requests, its events raise the connection's table entries from the
// connection's reader thread, the list queries ask the service, and so does vlchat_openIdRequestToken when no
// "openid" text is set.
//
// The test side can also fire any of a connection's sixteen entries, the log function and the entries of
// the two service tables from threads of the library (vlchat_stub_fire, vlchat_stub_log, vlchat_stub_contacts,
// vlchat_stub_account), and read what each service entry answered (vlchat_stub_service_answers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>

#include <pthread.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vlchat/vlchat_types.h"

// Offers the chat library's C functions on top of one process-wide Stub, which keeps the call
// list, switches, connections and threads. A request becomes a text line, passes through
// Stub::request, where it is recorded and may be held, and is answered later from the answer
// thread or, on a linked connection, from a helper thread waiting for the chat service. List
// queries and connection calls record themselves and answer in the caller's thread. Service events
// go from a link's reader thread through raise to the table given at vlchat_create. A connection
// gets its link from a successful login in vlchat_connect.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using nlohmann::json;

// The copy comes from malloc because Stub::free gives it back with std::free. It takes one byte
// more than the text, so "abc" needs 4, and memcpy keeps zero bytes inside the text.
char* duplicate(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// One connection's line to the chat service: JSON requests with an id, answered by id; everything else the
// service sends is an event, handed to `onEvent` on the reader thread.
class Service_Link {
 public:
  using Event_Handler = std::function<void(const json&)>;

  // The reader thread uses this object, so it has to be joined before the members go; destroying a
  // std::thread that is still joinable would end the process.
  ~Service_Link() { close(); }

  // Splits the address at its last colon. The host part has to be a numeric IPv4 address, since
  // inet_pton looks up no names; without a colon it gives up before a socket exists.
  bool open(const std::string& address, Event_Handler onEvent) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(address.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) return false;
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // After a failed connect the descriptor stays in m_socket, and the destructor's close()
    // releases it.
    if (m_socket < 0 || ::connect(m_socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    // Stored before the thread starts, because the reader uses the handler without taking a lock.
    m_onEvent = std::move(onEvent);
    m_reader = std::thread([this] { read(); });
    return true;
  }

  // The order matters: shutdown wakes the reader out of recv, join waits until it is done, and
  // then the descriptor is closed, so its number cannot be reused while the reader still has it. A
  // second call finds nothing left to do. It cannot run on the reader thread, as a thread cannot
  // join itself.
  void close() {
    if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
  }

  // Sends the request and waits (at most 20 s) for its answer; {"code": 1} when none comes.
  json request(json message) {
    std::promise<json> answer;
    auto future = answer.get_future();
    {
      // The promise is registered before the line is sent, so even an immediate answer finds its
      // entry. Ids are counted under the same lock and start at 1.
      std::lock_guard<std::mutex> lock(m_lock);
      const int id = ++m_nextId;
      message["id"] = id;
      m_waiting.emplace(id, std::move(answer));
    }
    // dump() escapes line breaks inside strings, so the newline added here marks the end of a
    // message unambiguously.
    const std::string line = message.dump() + "\n";
    // A partly sent line counts as a failure. MSG_NOSIGNAL keeps a closed connection from raising
    // SIGPIPE, which would end the process by default.
    if (::send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {{"code", 1}};
    // After a timeout the entry stays in m_waiting; a late answer still finds its promise and
    // removes it.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {{"code", 1}};
    return future.get();
  }

 private:
  // Collects received bytes and cuts them at newlines. One recv may bring half a message or
  // several, so whatever follows the last newline stays in the buffer for the next round.
  void read() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
      // Zero means that the peer closed or close() shut the socket down, a negative value is an
      // error; both end the thread's loop.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
        // object and is skipped.
        json message = json::parse(line, nullptr, false);
        if (!message.is_object()) continue;
        if (message.contains("id")) {
          std::lock_guard<std::mutex> lock(m_lock);
          auto it = m_waiting.find(message["id"].get<int>());
          // An answer with an id nobody waits for is dropped.
          if (it != m_waiting.end()) {
            it->second.set_value(message);
            m_waiting.erase(it);
          }
        } else if (m_onEvent) {
          // The handler runs with m_lock released. If it called request() on this same link it
          // would block the thread that delivers the answer and wait out the full 20 seconds.
          m_onEvent(message);
        }
      }
    }
    // When the line ends, requests still waiting get code 1 at once and need not run into their
    // timeout.
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [id, answer] : m_waiting) answer.set_value({{"code", 1}});
    m_waiting.clear();
  }

  // -1 means that there is no socket; close() returns to that value.
  int m_socket = -1;
  std::thread m_reader;
  Event_Handler m_onEvent;
  // Guards m_nextId and m_waiting, which the requesting threads share with the reader.
  std::mutex m_lock;
  int m_nextId = 0;
  // One promise for each unanswered id. An entry leaves when its answer arrives or when the reader
  // ends.
  std::map<int, std::promise<json>> m_waiting;
};

struct Connection {
  std::string host;
  // The caller's table, kept by pointer and not copied, so it has to stay valid as long as the
  // connection can raise events.
  const vlchat_connection_callbacks* events = nullptr;
  // Shared, so a request under way on a helper thread keeps the link object alive after the
  // connection is removed.
  std::shared_ptr<Service_Link> link;   // the network mode's, once logged in
};

// m_mutex guards the members. The client's callbacks run with it released, because they may call
// the library again and the mutex cannot be locked twice by one thread.
class Stub {
 public:
  Stub() {
    // A value that does not start with a number gives version 0, as atoi does.
    if (const char* v = std::getenv("VLCHAT_STUB_VERSION")) m_numbers["version"] = std::atoi(v);
    if (const char* v = std::getenv("VLCHAT_STUB_NETWORK")) m_texts["network"] = v;
  }
  // Lets held callers go, ends the answer thread after its queued jobs, waits for the helpers and
  // then closes the links. The links are closed without the lock because close() joins a reader
  // thread, which may be in raise() waiting for that lock.
  ~Stub() {
    std::vector<std::shared_ptr<Service_Link>> links;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      m_released = true;
      for (auto& [id, c] : m_connections) {
        if (c.link) links.push_back(c.link);
      }
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // Helpers come before the links, so requests already running can still receive the service's
    // answer.
    joinHelpers();
    for (auto& link : links) link->close();
  }

  // Adds the line and the calling thread's id together, as request() does, so m_calls and
  // m_callThreads stay the same length.
  void record(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
    m_callThreads.push_back(std::this_thread::get_id());
    m_wake.notify_all();
  }

  // Records the call, waits while held, then answers: `network` (when given and the connection is linked to
  // the service) runs on a helper thread and answers from the service; else the recorded answer is queued.
  void request(const std::string& line, int arguments, std::function<void(int32_t, const char*, int32_t)> answer,
               std::function<void(std::function<void(int32_t, const char*, int32_t)>)> network = nullptr) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
    m_callThreads.push_back(std::this_thread::get_id());
    // Counted before the wait, so waitInside can tell that callers have arrived at the hold.
    ++m_inside;
    m_wake.notify_all();
    // The wait gives up the lock, which lets other calls be recorded and release() get in. Without
    // "hold" it passes straight through.
    m_wake.wait(lock, [this] { return !m_hold || m_released; });
    --m_inside;
    // Without a result function the call is recorded and can be held, but nothing is queued and
    // nothing is sent to the service.
    if (!answer) return;
    // The service may take seconds, so a helper thread waits for it and the caller returns.
    // Answers on this path bypass "no_answer", "null_text" and "top_bits", which belong to the
    // queued job below.
    if (network) {
      m_helpers.emplace_back([network, answer] { network(answer); });
      return;
    }
    // The line is captured by value because the job outlives this call. The switches are read when
    // the job runs, so for a held answer the settings at answering time count.
    auto job = [answer, line, arguments, this] {
      bool top, nullText;
      {
        std::lock_guard<std::mutex> l(m_mutex);
        top = m_numbers["top_bits"] != 0;
        nullText = m_numbers["null_text"] != 0;
      }
      // As signed 32-bit numbers the two values are -2147483647 and -2147483648. The text pointer
      // belongs to the job and is good for the duration of the callback.
      answer(top ? int32_t(0x80000001u) : 0, nullText ? nullptr : line.c_str(), top ? int32_t(0x80000000u) : arguments);
    };
    // Held jobs wait in m_held until answerHeld moves them; the others go to the answer thread,
    // which is started by the first of them.
    if (m_numbers["no_answer"]) {
      m_held.push_back(job);
    } else {
      m_jobs.push_back(job);
      start();
    }
    m_wake.notify_all();
  }

  void set(const std::string& key, int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_numbers[key] = value;
    // The comma puts both assignments under the if. Clearing m_released makes a new hold effective
    // even after an earlier release.
    if (key == "hold") m_hold = value != 0, m_released = false;
  }
  // Looks the key up without inserting it, so a caller can tell "not set" from 0 through the
  // fallback, as the "query_length." switches do with -1.
  int number(const std::string& key, int fallback = 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_numbers.find(key);
    return it == m_numbers.end() ? fallback : it->second;
  }
  void setText(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts[key] = value;
  }
  // Returns false and leaves `out` alone when the key was not set; a key set to an empty text
  // counts as found.
  bool text(const std::string& key, std::string& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(key);
    if (it == m_texts.end()) return false;
    out = it->second;
    return true;
  }
  // Takes the lock through text(), so it must not be called with m_mutex held.
  std::string textOr(const std::string& key, const std::string& fallback) {
    std::string out;
    return text(key, out) ? out : fallback;
  }
  // The next of the "connect_results" codes (0 when none is left).
  int nextConnectResult() {
    // Takes one code off the front of the list. With "11,0" the first call returns 11 and leaves
    // "0", the second returns 0 and leaves the list empty, and later calls return 0.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string& list = m_texts["connect_results"];
    if (list.empty()) return 0;
    const auto comma = list.find(',');
    const int code = std::atoi(list.substr(0, comma).c_str());
    list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
    return code;
  }

  // The release lasts: later requests pass as well until "hold" is set again.
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_wake.notify_all();
  }
  // Moves the held answers to the end of the queue in the order they were requested. start() needs
  // the lock that is taken here.
  void answerHeld() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& j : m_held) m_jobs.push_back(std::move(j));
    m_held.clear();
    start();
    m_wake.notify_all();
  }
  int version() { return number("version", 1); }
  // Waits until `count` callers are inside at once, or returns false after `ms` milliseconds. A
  // request that is not held raises and lowers the count under one lock, so it is not seen here;
  // what counts are the held ones.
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
    // Until the answer thread has started, m_answerThread is the id of no thread and matches
    // nobody. With no recorded calls the answer is 1.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& t : m_callThreads)
      if (t != m_callThreads.front() || t == m_answerThread) return 0;
    return 1;
  }
  // Joins the helpers before taking the lock, since they need it to note their answers and would
  // otherwise write into the cleared lists. Connections, handed-out texts and the tables from init
  // stay as they are.
  void reset() {
    joinHelpers();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_callThreads.clear();
    m_serviceAnswers.clear();
    const auto version = m_numbers.find("version");
    // The version outlives the reset; -1 marks that none was set, and then number() falls back to
    // 1 again.
    const int kept = version == m_numbers.end() ? -1 : version->second;
    m_numbers.clear();
    if (kept >= 0) m_numbers["version"] = kept;
    // Removes the "network" text too, so later connects stay local until it is set again.
    m_texts.clear();
    m_hold = false;
  }

  // ---- library state ----
  void init(vlchat_log_fn log, const vlchat_contact_callbacks* contacts, const vlchat_account_callbacks* account) {
    // The tables are kept by pointer and looked up again at each firing, so a second init
    // redirects later calls.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log = log;
    m_contacts = contacts;
    m_account = account;
  }
  // Ids count up from 1 and are not handed out again after a removal. This leaves 0 free for
  // queries that should find no connection.
  uint32_t addConnection(const std::string& host, const vlchat_connection_callbacks* events) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t id = m_nextId++;
    m_connections[id] = Connection{host, events, nullptr};
    return id;
  }
  bool hasConnection(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.count(id) != 0;
  }
  // Takes the link out under the lock but closes it afterwards: close() waits for the reader
  // thread, and that thread may itself be waiting for m_mutex in eventsOf. An unknown id does
  // nothing.
  void removeConnection(uint32_t id) {
    std::shared_ptr<Service_Link> link;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_connections.find(id);
      if (it == m_connections.end()) return;
      link = it->second.link;
      m_connections.erase(it);
    }
    if (link) link->close();
  }
  std::string hostOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connections.find(id);
    return it == m_connections.end() ? std::string() : it->second.host;
  }
  // Null for an unknown id. The pointer is used after the lock is released, so the table has to
  // outlive such uses.
  const vlchat_connection_callbacks* eventsOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second.events;
  }
  // Null both for an unknown id and for a connection that has not logged in to the service;
  // callers take either as "answer locally".
  std::shared_ptr<Service_Link> linkOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second.link;
  }
  // For an unknown id the link is not stored, and it closes when its last holder lets go of it.
  void setLink(uint32_t id, std::shared_ptr<Service_Link> link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connections.find(id);
    if (it != m_connections.end()) it->second.link = std::move(link);
  }
  // Lists the connections by ascending id, each with its id and host; without connections the text
  // is "[]".
  std::string connectionsJson() {
    std::lock_guard<std::mutex> lock(m_mutex);
    json list = json::array();
    for (auto& [id, c] : m_connections) list.push_back({{"vl_chat_id", id}, {"host", c.host}});
    return list.dump();
  }

  // Texts the library handed out, by pointer, with the function that made them; vlchat_free records the
  // function and forgets the pointer.
  char* handOut(const std::string& text, const std::string& maker) {
    // Even an empty text gets a block of its own, so the pointer is not null and has to be freed
    // like the others.
    char* copy = duplicate(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handedOut[copy] = maker;
    return copy;
  }
  // An unregistered pointer is recorded as "unknown" and freed all the same, so it has to come
  // from malloc.
  void free(void* text) {
    std::string maker = "unknown";
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_handedOut.find(text);
      if (it != m_handedOut.end()) {
        maker = it->second;
        // The entry goes before the memory does: once freed, the same address may be given to
        // another thread's text and registered again. The block ends here because record() takes
        // the lock itself.
        m_handedOut.erase(it);
      }
    }
    record("vlchat_free " + maker);
    std::free(text);
  }

  // Runs `work` on a helper thread of the library (joined by reset, vlchat_stub_join and at the end).
  void onHelper(std::function<void()> work) {
    // The thread may start before this function returns, but it has to wait for the lock when it
    // uses the Stub.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_helpers.emplace_back(std::move(work));
  }
  // Swaps the list out under the lock and joins without it, as the helpers need the lock to
  // finish. Helpers added meanwhile stay for the next join. A helper cannot call this for itself.
  void joinHelpers() {
    std::vector<std::thread> helpers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      helpers.swap(m_helpers);
    }
    for (auto& t : helpers) t.join();
  }
  void serviceAnswer(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serviceAnswers.push_back(line);
  }
  std::string serviceAnswers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    for (auto& c : m_serviceAnswers) out += c + "\n";
    return out;
  }
  // Returns the pointer so that the caller can run the log function without the lock.
  vlchat_log_fn log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }
  const vlchat_contact_callbacks* contacts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_contacts;
  }
  const vlchat_account_callbacks* account() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_account;
  }

 private:
  // Creates the answer thread on first use and keeps it until the destructor. The new thread stops
  // at its own lock until the caller has let go, so it sees the queue complete.
  void start() {   // under the lock
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] {
      // Linux allows 15 characters for a thread name; this one has 12.
      pthread_setname_np(pthread_self(), "vl-chat-stub");
      std::unique_lock<std::mutex> lock(m_mutex);
      m_answerThread = std::this_thread::get_id();
      for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // The wait ends for a job or for stopping, so an empty queue here means stopping. Jobs
        // queued before that are still answered.
        if (m_jobs.empty()) return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // The lock is released around the job because the job takes it to read the switches and
        // then calls the client.
        lock.unlock();
        job();
        lock.lock();
      }
    });
  }

  std::mutex m_mutex;
  // Shared by held callers, waitInside and the answer thread. They wait for different conditions,
  // so notify_one could wake the wrong one.
  std::condition_variable m_wake;
  std::thread m_thread;
  std::thread::id m_answerThread;
  std::deque<std::function<void()>> m_jobs;
  // Answers put aside by "no_answer"; a reset does not drop them.
  std::vector<std::function<void()>> m_held;
  std::vector<std::thread> m_helpers;
  std::vector<std::string> m_calls;
  // Entry i is the thread that made call i in m_calls.
  std::vector<std::thread::id> m_callThreads;
  std::vector<std::string> m_serviceAnswers;
  // The switches, and the codes under "result.<function>" and "query_length.<function>", all by
  // their text key.
  std::map<std::string, int> m_numbers;
  std::map<std::string, std::string> m_texts;
  // Texts handed out and not yet freed, with the function that made each.
  std::map<void*, std::string> m_handedOut;
  std::map<uint32_t, Connection> m_connections;
  uint32_t m_nextId = 1;
  vlchat_log_fn m_log = nullptr;
  const vlchat_contact_callbacks* m_contacts = nullptr;
  const vlchat_account_callbacks* m_account = nullptr;
  // m_hold makes requests wait, m_released lets them pass in spite of it, and m_stopping ends the
  // answer thread.
  bool m_hold = false, m_released = false, m_stopping = false;
  int m_inside = 0;
};

// Created by the first call into the library, which the language makes thread-safe, and destroyed
// at exit, where its threads are joined.
Stub& stub() {
  static Stub instance;
  return instance;
}

void put(std::ostringstream& out, const char* text) { out << ' ' << (text ? text : "<null>"); }
void put(std::ostringstream& out, uint32_t v) { out << ' ' << v; }
void put(std::ostringstream& out, int32_t v) { out << ' ' << v; }
// Without the cast the stream would write the byte as a character and not as 0 or 1.
void put(std::ostringstream& out, uint8_t flag) { out << ' ' << static_cast<int>(flag); }

// Writes the name and then the arguments from left to right, each after a space. Name
// "vlchat_leaveRoom" with 7 and "!room" gives "vlchat_leaveRoom 7 !room"; without arguments the
// bare name is left.
template <class... A>
std::string line(const char* name, A... args) {
  std::ostringstream out;
  out << name;
  (put(out, args), ...);
  return out.str();
}

// Building a std::string from a null pointer is undefined, so null becomes an empty text here. The
// difference between the two survives in the recorded line, which is built from the pointer.
std::string str(const char* text) { return text ? text : ""; }

// The network mode's part of a request: the service's answer, or null where the connection is not linked.
using Network = std::function<void(std::function<void(int32_t, const char*, int32_t)>)>;
// Whether the service answers is decided here, while the exported function runs, and not later on
// the helper. The returned function shares the link, so a connection removed in between does not
// take it away.
Network viaService(uint32_t chatId, json request, std::function<std::string(const json&)> textOf = nullptr) {
  auto link = stub().linkOf(chatId);
  if (!link) return nullptr;
  return [link, request = std::move(request), textOf](std::function<void(int32_t, const char*, int32_t)> answer) {
    const json reply = link->request(request);
    // A reply without a code counts as failed, with 1.
    const int32_t code = reply.value("code", 1);
    // Kept in a local variable because the callback gets a pointer into it, good for the duration
    // of the call.
    const std::string text = textOf ? textOf(reply) : reply.value("text", std::string());
    answer(code, text.c_str(), reply.value("number", 0));
  };
}

// Joins an exported function to Stub::request. The argument count leaves out the result function
// and its user pointer, so vlchat_sendMessage with chat id, room and body reports 3. A null result
// function becomes an empty std::function, which request() takes as nothing to answer.
template <class... A>
void textNumber(const char* name, vlchat_result_text_number_fn fn, void* user, Network network, A... args) {
  stub().request(line(name, args...), sizeof...(A), fn ? std::function<void(int32_t, const char*, int32_t)>(
      [fn, user](int32_t s, const char* t, int32_t n) { fn(user, s, t, n); }) : nullptr, std::move(network));
}
// Like textNumber, but the number is dropped because this result function has no place for it.
template <class... A>
void text(const char* name, vlchat_result_text_fn fn, void* user, Network network, A... args) {
  stub().request(line(name, args...), sizeof...(A), fn ? std::function<void(int32_t, const char*, int32_t)>(
      [fn, user](int32_t s, const char* t, int32_t) { fn(user, s, t); }) : nullptr, std::move(network));
}
// Like textNumber, but the text is dropped; a local answer tells the argument count through the
// number.
template <class... A>
void number(const char* name, vlchat_result_number_fn fn, void* user, Network network, A... args) {
  stub().request(line(name, args...), sizeof...(A), fn ? std::function<void(int32_t, const char*, int32_t)>(
      [fn, user](int32_t s, const char*, int32_t n) { fn(user, s, n); }) : nullptr, std::move(network));
}

// The code a test set for this function, or 0 when none was set.
int32_t result(const char* function) { return stub().number(std::string("result.") + function); }

// A list query: the service's text in the network mode, else "query.<name>"; 0 (nothing handed out) when
// there is no text.
int32_t query(const char* name, uint32_t chatId, json request, char** out) {
  std::string answer;
  bool found = false;
  // On a linked connection the caller's own thread waits for the service, up to the request
  // timeout.
  if (auto link = stub().linkOf(chatId)) {
    const json reply = link->request(std::move(request));
    found = reply.value("code", 1) == 0;
    if (found) answer = reply.value("text", std::string());
  } else {
    found = stub().text(std::string("query.") + name, answer);
  }
  // -1 stands for "not set" and leads to the real length below.
  const int length = stub().number(std::string("query_length.") + name, -1);
  // `out` is left untouched in this case, so a caller that reads it has to set it beforehand.
  if (!found || !out) return 0;
  if (length == 0) {
    // A count of 0 with the pointer set: to a text of the library's own that nobody may free.
    static char none[] = "not to be read";
    *out = none;
    return 0;
  }
  *out = stub().handOut(answer, name);
  // A positive configured length is returned as it is: text "[]" with a set length of 5 hands out
  // 2 characters and answers 5.
  return length > 0 ? length : static_cast<int32_t>(answer.size());
}

// The service's events to a connection's table, on the connection's reader thread.
void raise(uint32_t chatId, const json& event) {
  // Once the connection is removed its table is no longer found, and an event still arriving is
  // dropped.
  const vlchat_connection_callbacks* t = stub().eventsOf(chatId);
  if (!t) return;
  const std::string kind = event.value("event", std::string());
  // The data is written back to JSON text. An event without data passes an empty text with length
  // 0, not a null pointer.
  const std::string data = event.contains("data") ? event["data"].dump() : std::string();
  const char* d = data.c_str();
  const auto n = static_cast<int32_t>(data.size());
  // A branch needs both the event's name and a filled table entry, so unknown events and empty
  // entries are passed over. The temporary texts last until the callback returns, so a client that
  // needs them longer has to copy them.
  if (kind == "room_event" && t->onRoomEvent) {
    t->onRoomEvent(chatId, d, n, event.value("value", 0), event.value("text", std::string()).c_str());
  } else if (kind == "room_created" && t->onRoomCreated) {
    t->onRoomCreated(chatId, d, n);
  } else if (kind == "room_updated" && t->onRoomUpdated) {
    t->onRoomUpdated(chatId, d, n);
  } else if (kind == "room_left" && t->onRoomLeft) {
    t->onRoomLeft(chatId, d, n);
  } else if (kind == "invited" && t->onInvitedToRoom) {
    t->onInvitedToRoom(chatId, d, n);
  } else if (kind == "presence" && t->onPresenceChanged) {
    t->onPresenceChanged(chatId, event.value("user", std::string()).c_str(), event.value("presence", std::string()).c_str());
  } else if (kind == "typing" && t->onTyping) {
    t->onTyping(chatId, d, n);
  } else if (kind == "read_marker" && t->onReadMarker) {
    t->onReadMarker(chatId, d, n);
  } else if (kind == "initial_sync_done" && t->onInitialSyncDone) {
    t->onInitialSyncDone(chatId, event.value("value", 0));
  }
}

// The four parameter types of the functions below. Each has its own put() overload, which decides
// how the argument looks in the recorded line.
typedef const char* S;
typedef uint32_t U;
typedef int32_t I;
typedef uint8_t B;

}  // namespace

// ---- the library ----

STUB_EXPORT int32_t vlchat_getLibraryVersion(void) { return stub().version(); }

STUB_EXPORT int32_t vlchat_initVlChatLib(vlchat_log_fn log, const vlchat_contact_callbacks* contacts,
                                         const vlchat_account_callbacks* account, const char* logs) {
  stub().record(line("vlchat_initVlChatLib", logs));
  // The tables are stored before the configured code is looked up, so a nonzero result still
  // leaves them in place.
  stub().init(log, contacts, account);
  return result("vlchat_initVlChatLib");
}

STUB_EXPORT int32_t vlchat_create(const char* host, const char* savePath, const char* configDirectory,
                                  const char* database, int32_t home, const vlchat_connection_callbacks* events,
                                  uint32_t* chatId) {
  stub().record(line("vlchat_create", host, savePath, configDirectory, database, home));
  // A configured failure returns before an id is given out, so `chatId` stays unwritten and no
  // connection is added.
  if (const int32_t code = result("vlchat_create")) return code;
  if (!events || !chatId) return 1;
  *chatId = stub().addConnection(str(host), events);
  return 0;
}

STUB_EXPORT int32_t vlchat_connect(uint32_t chatId, const char* credentials, const char* displayName,
                                   const char* presence, char** home, char** second, char** third) {
  stub().record(line("vlchat_connect", chatId, credentials, displayName, presence));
  // Takes one code from the list for each call, in the network mode too; a nonzero one returns
  // before the service is contacted.
  int32_t code = stub().nextConnectResult();
  std::string homeServer = stub().textOr("connect.home", "stub.home"), user = stub().textOr("connect.user", "@stub:stub.home"),
              thirdText = stub().textOr("connect.third", "device");
  std::string address;
  if (code == 0 && stub().text("network", address)) {
    auto link = std::make_shared<Service_Link>();
    // The handler keeps the id and not the connection, so events find the table through the Stub.
    // The reader already runs from here on, and events can come in before vlchat_connect returns.
    if (!link->open(address, [chatId](const json& event) { raise(chatId, event); })) return 1;
    const json reply = link->request({{"op", "login"},
                                      {"credentials", json::parse(str(credentials), nullptr, false)},
                                      {"display_name", str(displayName)},
                                      {"presence", str(presence)}});
    code = reply.value("code", 1);
    // The link is still held by this block alone, so returning closes it again.
    if (code != 0) return code;
    homeServer = reply.value("home_server", homeServer);
    user = reply.value("user_id", user);
    // Stored after the login succeeded; from here requests and list queries of this connection go
    // to the service.
    stub().setLink(chatId, link);
  }
  if (code != 0) return code;
  // An unknown id is noticed here, after the configured codes and the login, and answers 3.
  if (!stub().hasConnection(chatId)) return 3;
  // Each output may be null and is then skipped. The caller owns the texts and returns them
  // through vlchat_free, one call for each.
  if (home) *home = stub().handOut(homeServer, "vlchat_connect");
  if (second) *second = stub().handOut(user, "vlchat_connect");
  if (third) *third = stub().handOut(thirdText, "vlchat_connect");
  return 0;
}

STUB_EXPORT int32_t vlchat_start(U chatId) {
  stub().record(line("vlchat_start", chatId));
  // Waits for the service's reply but does not use it; the returned code comes from the switch.
  if (auto link = stub().linkOf(chatId)) link->request({{"op", "start"}});
  return result("vlchat_start");
}
// Leaves the link open, so events can still arrive until vlchat_destroy.
STUB_EXPORT int32_t vlchat_stop(U chatId) {
  stub().record(line("vlchat_stop", chatId));
  return result("vlchat_stop");
}
STUB_EXPORT int32_t vlchat_destroy(U chatId) {
  stub().record(line("vlchat_destroy", chatId));
  const int32_t code = result("vlchat_destroy");
  // With a configured failure the connection and its link remain, and the client can call destroy
  // again.
  if (code == 0) stub().removeConnection(chatId);
  return code;
}
STUB_EXPORT int32_t vlchat_getConnections(char** out) {
  stub().record("vlchat_getConnections");
  std::string text;
  // A text set by the test replaces the real list.
  if (!stub().text("query.vlchat_getConnections", text)) text = stub().connectionsJson();
  if (!out) return 0;
  const int length = stub().number("query_length.vlchat_getConnections", -1);
  // Unlike in query(), a length of 0 leaves `out` unwritten.
  if (length == 0) return 0;
  *out = stub().handOut(text, "vlchat_getConnections");
  return length > 0 ? length : static_cast<int32_t>(text.size());
}
// Writes a file at the path, as a library keeping its save data there would.
STUB_EXPORT int32_t vlchat_storeSaveData(U chatId, S path) {
  stub().record(line("vlchat_storeSaveData", chatId, path));
  // The file is written whatever code is configured; a null or empty path writes none.
  if (path && *path) std::ofstream(path) << "save data of " << chatId << "\n";
  return result("vlchat_storeSaveData");
}
STUB_EXPORT char* vlchat_getOriginalMatrixHost(U chatId) {
  stub().record(line("vlchat_getOriginalMatrixHost", chatId));
  if (stub().number("null_host")) return nullptr;
  // The "original_host" text comes first, then the host given at vlchat_create, which is empty for
  // an unknown id.
  return stub().handOut(stub().textOr("original_host", stub().hostOf(chatId)), "vlchat_getOriginalMatrixHost");
}
STUB_EXPORT int32_t vlchat_getHomebase(void) {
  stub().record("vlchat_getHomebase");
  return stub().number("homebase");
}
STUB_EXPORT int32_t vlchat_updateHomebase(I chatId) {
  stub().record(line("vlchat_updateHomebase", chatId));
  return result("vlchat_updateHomebase");
}
// Answers "reply:" and the command under "result.vlchat_clientlibCommand" from the answer thread.
#ifndef VLCHAT_STUB_PARTIAL
STUB_EXPORT int32_t vlchat_clientlibCommand(vlchat_command_reply_fn reply, void* user, U number, S command) {
  // Built now because the command belongs to the caller, while the reply is sent later from
  // another thread.
  const std::string text = "reply:" + str(command);
  stub().request(line("vlchat_clientlibCommand", number, command), 2,
                 reply ? std::function<void(int32_t, const char*, int32_t)>([reply, user, text](int32_t, const char*, int32_t) {
                   // The code is looked up on the answer thread when the reply is sent, so a
                   // change made while the answer is held still takes effect.
                   reply(user, static_cast<uint32_t>(result("vlchat_clientlibCommand")), text.c_str());
                 }) : nullptr);
  return 0;
}
#endif
// Returns a fixed 0, as vlchat_retrySessionRequest does; a "result." switch has no effect on these
// two.
STUB_EXPORT int32_t vlchat_encryptRoom(U chatId, S room) {
  stub().record(line("vlchat_encryptRoom", chatId, room));
  return 0;
}
STUB_EXPORT int32_t vlchat_retrySessionRequest(U chatId, S text) {
  stub().record(line("vlchat_retrySessionRequest", chatId, text));
  return 0;
}
STUB_EXPORT void vlchat_onContactHomebaseChanged(void) { stub().record("vlchat_onContactHomebaseChanged"); }
STUB_EXPORT char* vlchat_openIdRequestToken(U chatId) {
  stub().record(line("vlchat_openIdRequestToken", chatId));
  std::string token;
  // A text set by the test wins over the service, even on a linked connection.
  if (stub().text("openid", token)) return stub().handOut(token, "vlchat_openIdRequestToken");
  // The network mode asks the chat service, which vouches for the connection's user.
  if (auto link = stub().linkOf(chatId)) {
    const json reply = link->request({{"op", "openid"}});
    // The type is checked first because get<std::string>() throws on anything but a string.
    // Without a usable reply the function returns null.
    if (reply.value("code", 1) == 0 && reply.contains("text") && reply["text"].is_string()) {
      return stub().handOut(reply["text"].get<std::string>(), "vlchat_openIdRequestToken");
    }
  }
  return nullptr;
}
STUB_EXPORT void vlchat_groupSessionUploadSuccessfully(U request, S json) {
  stub().record(line("vlchat_groupSessionUploadSuccessfully", request, json));
}
STUB_EXPORT void vlchat_groupSessionUploadFailed(U request) { stub().record(line("vlchat_groupSessionUploadFailed", request)); }
STUB_EXPORT void vlchat_addRequestedGroupSessions(U request, S json) {
  stub().record(line("vlchat_addRequestedGroupSessions", request, json));
}
STUB_EXPORT void vlchat_free(void* text) {
  // Null is ignored and leaves no line in the record.
  if (text) stub().free(text);
}

// List queries.
#ifndef VLCHAT_STUB_PARTIAL
STUB_EXPORT int32_t vlchat_getRooms(U c, char** out) {
  stub().record(line("vlchat_getRooms", c));
  return query("vlchat_getRooms", c, {{"op", "get_rooms"}}, out);
}
#endif
STUB_EXPORT int32_t vlchat_getInvites(U c, char** out) {
  stub().record(line("vlchat_getInvites", c));
  return query("vlchat_getInvites", c, {{"op", "get_invites"}}, out);
}
STUB_EXPORT int32_t vlchat_getIgnoredUsers(U c, char** out) {
  stub().record(line("vlchat_getIgnoredUsers", c));
  return query("vlchat_getIgnoredUsers", c, {{"op", "get_ignored_users"}}, out);
}
STUB_EXPORT int32_t vlchat_getSearchLibStatus(U c, char** out) {
  stub().record(line("vlchat_getSearchLibStatus", c));
  // Passes 0 as the connection, an id that is not given out, so the text comes from
  // "query.vlchat_getSearchLibStatus" in the network mode as well.
  return query("vlchat_getSearchLibStatus", 0, {}, out);
}
STUB_EXPORT int32_t vlchat_getLastRoomEvents(U c, S room, char** out) {
  stub().record(line("vlchat_getLastRoomEvents", c, room));
  return query("vlchat_getLastRoomEvents", c, {{"op", "get_last_room_events"}, {"room_id", str(room)}}, out);
}
STUB_EXPORT int32_t vlchat_getLastReadMessages(U c, S room, U n, char** out) {
  stub().record(line("vlchat_getLastReadMessages", c, room, n));
  // Connection 0 keeps this query local too, which is why the service request is empty.
  return query("vlchat_getLastReadMessages", 0, {}, out);
}

// Result text and number.
#ifndef VLCHAT_STUB_PARTIAL
STUB_EXPORT void vlchat_sendMessage(vlchat_result_text_number_fn f, void* u, U c, S a, S b) {
  // The room and body are copied into the JSON request before this function returns, so the helper
  // thread does not depend on the caller's pointers.
  textNumber("vlchat_sendMessage", f, u, viaService(c, {{"op", "send_message"}, {"room_id", str(a)}, {"body", str(b)}}), c, a, b);
}
#endif
// A null network part means the recorded line is the answer on a linked connection as well; this
// holds for the other functions here that pass nullptr in that place.
STUB_EXPORT void vlchat_getSingleEvent(vlchat_result_text_number_fn f, void* u, U c, S a, S b) { textNumber("vlchat_getSingleEvent", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_sendEdit(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d) { textNumber("vlchat_sendEdit", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_sendReply(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d) { textNumber("vlchat_sendReply", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_sendReact(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d) { textNumber("vlchat_sendReact", f, u, nullptr, c, a, b, d); }
// All six arguments are recorded and counted; the service gets the five after the connection id
// under their own names.
STUB_EXPORT void vlchat_sendFile(vlchat_result_text_number_fn f, void* u, U c, S a, S b, S d, S e, I g) {
  textNumber("vlchat_sendFile", f, u, viaService(c, {{"op", "send_file"}, {"room_id", str(a)}, {"url", str(b)},
                                                     {"file_name", str(d)}, {"description", str(e)}, {"file_size", g}}),
             c, a, b, d, e, g);
}
STUB_EXPORT void vlchat_scrollback(vlchat_result_text_number_fn f, void* u, U c, S a, S b, I d, S e) { textNumber("vlchat_scrollback", f, u, nullptr, c, a, b, d, e); }
STUB_EXPORT void vlchat_scrollforward(vlchat_result_text_number_fn f, void* u, U c, S a, S b, I d, S e) { textNumber("vlchat_scrollforward", f, u, nullptr, c, a, b, d, e); }
STUB_EXPORT void vlchat_getContext(vlchat_result_text_number_fn f, void* u, U c, S a, S b, I d) { textNumber("vlchat_getContext", f, u, nullptr, c, a, b, d); }

// Result text.
STUB_EXPORT void vlchat_createRoom(vlchat_result_text_fn f, void* u, U c, S a) {
  // The parameters travel to the service as one text and are not parsed here.
  text("vlchat_createRoom", f, u, viaService(c, {{"op", "create_room"}, {"params", str(a)}}), c, a);
}
STUB_EXPORT void vlchat_createDirectRoom(vlchat_result_text_fn f, void* u, U c, S a) { text("vlchat_createDirectRoom", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_resolveRoomAlias(vlchat_result_text_fn f, void* u, U c, S a) { text("vlchat_resolveRoomAlias", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_getPinnedMessages(vlchat_result_text_fn f, void* u, U c, S a) { text("vlchat_getPinnedMessages", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_searchLocal(vlchat_result_text_fn f, void* u, U c, S a, S b) { text("vlchat_searchLocal", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_filterUsersInRoom(vlchat_result_text_fn f, void* u, U c, S a, S b) { text("vlchat_filterUsersInRoom", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_getReactions(vlchat_result_text_fn f, void* u, U c, S a, S b, S d) { text("vlchat_getReactions", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_searchRoomMembers(vlchat_result_text_fn f, void* u, U c, S a, S b, S d) { text("vlchat_searchRoomMembers", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_paginateUsersInRoom(vlchat_result_text_fn f, void* u, U c, S a, S b, S d, I e, I g, I h) { text("vlchat_paginateUsersInRoom", f, u, nullptr, c, a, b, d, e, g, h); }
STUB_EXPORT void vlchat_searchLocalPaginateLast(vlchat_result_text_fn f, void* u, U c, U a, U b, U d) { text("vlchat_searchLocalPaginateLast", f, u, nullptr, c, a, b, d); }
// Takes no connection id, so there is no link to choose and the answer is local.
STUB_EXPORT void vlchat_searchAllLocal(vlchat_result_text_fn f, void* u, S a) { text("vlchat_searchAllLocal", f, u, nullptr, a); }
STUB_EXPORT void vlchat_getMember(vlchat_result_text_fn f, void* u, S a) { text("vlchat_getMember", f, u, nullptr, a); }

// Result number.
STUB_EXPORT void vlchat_leaveRoom(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_leaveRoom", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_prioritizeRoomMemberLoading(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_prioritizeRoomMemberLoading", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_setDisplayname(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_setDisplayname", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_addIgnoredUser(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_addIgnoredUser", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_removeIgnoredUser(vlchat_result_number_fn f, void* u, U c, S a) { number("vlchat_removeIgnoredUser", f, u, nullptr, c, a); }
STUB_EXPORT void vlchat_inviteToRoom(vlchat_result_number_fn f, void* u, U c, S a, S b) {
  number("vlchat_inviteToRoom", f, u, viaService(c, {{"op", "invite"}, {"room_id", str(a)}, {"user_id", str(b)}}), c, a, b);
}
STUB_EXPORT void vlchat_joinRoom(vlchat_result_number_fn f, void* u, U c, S a, S b) {
  // The service is told the room alone; the last argument appears in the recorded line.
  number("vlchat_joinRoom", f, u, viaService(c, {{"op", "join"}, {"room_id", str(a)}}), c, a, b);
}
STUB_EXPORT void vlchat_unban(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_unban", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_updatePowerLevels(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_updatePowerLevels", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_setReadMarker(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setReadMarker", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_setPresence(vlchat_result_number_fn f, void* u, U c, S a, S b) {
  number("vlchat_setPresence", f, u, viaService(c, {{"op", "presence"}, {"presence", str(a)}, {"status", str(b)}}), c, a, b);
}
STUB_EXPORT void vlchat_pinMessage(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_pinMessage", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_unpinMessage(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_unpinMessage", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_setRoomName(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomName", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_setRoomTopic(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomTopic", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_setRoomAvatar(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomAvatar", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_setRoomAlias(vlchat_result_number_fn f, void* u, U c, S a, S b) { number("vlchat_setRoomAlias", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_kickFromRoom(vlchat_result_number_fn f, void* u, U c, S a, S b, S d) { number("vlchat_kickFromRoom", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_ban(vlchat_result_number_fn f, void* u, U c, S a, S b, S d) { number("vlchat_ban", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_redactMessage(vlchat_result_number_fn f, void* u, U c, S a, S b, S d) { number("vlchat_redactMessage", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_setPowerLevel(vlchat_result_number_fn f, void* u, U c, S a, S b, I d) { number("vlchat_setPowerLevel", f, u, nullptr, c, a, b, d); }
STUB_EXPORT void vlchat_setFavourite(vlchat_result_number_fn f, void* u, U c, S a, B b) { number("vlchat_setFavourite", f, u, nullptr, c, a, b); }
STUB_EXPORT void vlchat_setTyping(vlchat_result_number_fn f, void* u, U c, S a, B b, I d) {
  // The service receives the flag as true or false, while the recorded line shows its number.
  number("vlchat_setTyping", f, u, viaService(c, {{"op", "typing"}, {"room_id", str(a)}, {"typing", b != 0}, {"timeout", d}}), c, a, b, d);
}
// Without arguments the line is the bare name and the answered number is 0.
STUB_EXPORT void vlchat_syncHomebaseAndMyVL(vlchat_result_number_fn f, void* u) { number("vlchat_syncHomebaseAndMyVL", f, u, nullptr); }

// Without continuation.
STUB_EXPORT void vlchat_resetLocalEncryption(U c) { stub().request(line("vlchat_resetLocalEncryption", c), 1, nullptr); }
STUB_EXPORT void vlchat_resetSessionMyVLCloudExportedFlag(void) { stub().request("vlchat_resetSessionMyVLCloudExportedFlag", 0, nullptr); }

// ---- the test's controls ----
STUB_EXPORT void vlchat_stub_set(const char* key, int value) { stub().set(key ? key : "", value); }
// A null value is stored as an empty text, which counts as set and so overrides a default.
STUB_EXPORT void vlchat_stub_set_text(const char* key, const char* value) { stub().setText(str(key), str(value)); }
STUB_EXPORT void vlchat_stub_release(void) { stub().release(); }
STUB_EXPORT void vlchat_stub_answer_held(void) { stub().answerHeld(); }
STUB_EXPORT int vlchat_stub_wait_inside(int count, int ms) { return stub().waitInside(count, ms) ? 1 : 0; }
STUB_EXPORT int vlchat_stub_one_calling_thread(void) { return stub().oneCallingThread(); }
STUB_EXPORT void vlchat_stub_reset(void) { stub().reset(); }
// Waits for every call the test fired from the library's threads.
STUB_EXPORT void vlchat_stub_join(void) { stub().joinHelpers(); }

// Copies `all` into the buffer; returns its full length.
static size_t copyOut(const std::string& all, char* buffer, size_t size) {
  if (buffer && size) {
    const size_t n = all.size() < size - 1 ? all.size() : size - 1;
    std::memcpy(buffer, all.data(), n);
    buffer[n] = '\0';
  }
  return all.size();
}
// The recorded lines, each ended by a newline.
STUB_EXPORT size_t vlchat_stub_calls(char* buffer, size_t size) { return copyOut(stub().calls(), buffer, size); }
// What the fired service entries answered, one line each ("updateContact 7", "getContactList [..]").
STUB_EXPORT size_t vlchat_stub_service_answers(char* buffer, size_t size) {
  return copyOut(stub().serviceAnswers(), buffer, size);
}

// Calls entry `entry` (0-15) of the connection's table from a thread of the library: `data` with `length`
// (-1: its text length, which keeps a null pointer null), `value`, and `text`/`second` where the entry takes
// texts. Entry 15's answer goes to the service answers as "onMatrixEvent <answer>". 0, or 1 for no such
// connection.
STUB_EXPORT int vlchat_stub_fire(int entry, uint32_t chatId, const char* data, int32_t length, int32_t value,
                                 const char* text, const char* second) {
  // The table is looked up on the caller's thread, so an unknown connection is reported at once.
  // The table itself has to stay valid until the helper has run.
  const vlchat_connection_callbacks* t = stub().eventsOf(chatId);
  if (!t) return 1;
  // A std::string cannot hold a null pointer, so it is remembered separately and restored on the
  // helper thread.
  const bool nullData = data == nullptr, nullText = text == nullptr, nullSecond = second == nullptr;
  // With "abcdef" and length 3 the entry gets "abc" and 3; with -1 it gets the whole text and 6.
  // Null data with a given length passes a null pointer together with that length.
  std::string d = length >= 0 && !nullData ? std::string(data, static_cast<size_t>(length)) : str(data);
  std::string x = str(text), y = str(second);
  const int32_t n = length >= 0 ? length : static_cast<int32_t>(d.size());
  // Captures copies, because the caller's buffers may be gone by the time the thread runs.
  stub().onHelper([=] {
    const char* p = nullData ? nullptr : d.data();
    const char* s = nullText ? nullptr : x.c_str();
    const char* s2 = nullSecond ? nullptr : y.c_str();
    // Entries are called without a null check here, unlike in raise(), so the one fired has to be
    // filled in the table.
    switch (entry) {
      case 0: t->onRoomEvent(chatId, p, n, value, s); break;
      case 1: t->onRoomCreated(chatId, p, n); break;
      case 2: t->onRoomUpdated(chatId, p, n); break;
      case 3: t->onRoomLeft(chatId, p, n); break;
      case 4: t->onInvitedToRoom(chatId, p, n); break;
      case 5: t->onPresenceChanged(chatId, s, s2); break;
      case 6: t->onMemberNameChanged(chatId, s); break;
      case 7: t->onFullyReadChanged(chatId, p, n); break;
      case 8: t->onReadMarker(chatId, p, n); break;
      case 9: t->onTyping(chatId, p, n); break;
      case 10: t->onReset(chatId); break;
      case 11: t->onReloginFailed(chatId); break;
      case 12: t->onInitialSyncDone(chatId, value); break;
      case 13: t->onSyncConnectionStatus(chatId, value); break;
      case 14: t->onSearchLibStatusChanged(chatId, p, n); break;
      // The answer is noted when the entry returns, so a test has to call vlchat_stub_join before
      // reading it.
      case 15: stub().serviceAnswer("onMatrixEvent " + std::to_string(t->onMatrixEvent(chatId, p, n))); break;
      default: break;
    }
  });
  return 0;
}

// Calls the log function from a thread of the library.
STUB_EXPORT void vlchat_stub_log(int32_t level, const char* text) {
  const bool null = text == nullptr;
  const std::string copy = str(text);
  stub().onHelper([=] {
    // The log function is looked up when the helper runs; without one nothing happens.
    if (auto log = stub().log()) log(level, null ? nullptr : copy.c_str());
  });
}

// Hands a text an entry returned back to its table's release entry after noting it ("<name> <text>").
static void noteText(const std::string& name, char* text, void (*release)(void*)) {
  // Copies the text into the notes before it is released, since the pointer is invalid afterwards.
  stub().serviceAnswer(name + " " + (text ? std::string(text) : "<null>"));
  if (text && release) release(text);
}

// Calls entry `entry` of the contact table from a thread of the library with the text (entries 1, 2) or
// the number (entry 4); notes the answer.
STUB_EXPORT void vlchat_stub_contacts(int entry, const char* text, int32_t value) {
  // A null text reaches the entry as an empty one, unlike in vlchat_stub_fire, which keeps null.
  const std::string copy = str(text);
  stub().onHelper([=] {
    const vlchat_contact_callbacks* t = stub().contacts();
    if (!t) return;
    // Number 3 has no case and does nothing, like numbers outside the table.
    switch (entry) {
      case 0: noteText("getContactList", t->getContactList(), t->release); break;
      case 1: stub().serviceAnswer("updateContact " + std::to_string(t->updateContact(copy.c_str()))); break;
      case 2: stub().serviceAnswer("removeContact " + std::to_string(t->removeContact(copy.c_str()))); break;
      // Noted after the call, so the line shows that the entry has returned.
      case 4: t->contactAutoInvited(value); stub().serviceAnswer("contactAutoInvited"); break;
      default: break;
    }
  });
}

// Calls entry `entry` of the account table from a thread of the library with up to three texts (entries
// 5-7 take `value` as the request id and `a` as the JSON); notes the answer.
STUB_EXPORT void vlchat_stub_account(int entry, const char* a, const char* b, const char* c, int32_t value) {
  const std::string x = str(a), y = str(b), z = str(c);
  stub().onHelper([=] {
    // Looked up on the helper thread, so the table from the latest init is used; without one
    // nothing is called or noted.
    const vlchat_account_callbacks* t = stub().account();
    if (!t) return;
    switch (entry) {
      // The entry's text belongs to the table, which is why noteText gives it back through the
      // table's own release entry.
      case 0: noteText("createMyvlidToken", t->createMyvlidToken(x.c_str()), t->release); break;
      case 1: noteText("verifyMyvlidToken", t->verifyMyvlidToken(x.c_str(), y.c_str()), t->release); break;
      case 2: stub().serviceAnswer("isOwnMyvlidToken " + std::to_string(t->isOwnMyvlidToken(x.c_str()))); break;
      case 3: noteText("createVerificationToken", t->createVerificationToken(x.c_str(), y.c_str()), t->release); break;
      case 4:
        stub().serviceAnswer("verifyVerificationToken " + std::to_string(t->verifyVerificationToken(x.c_str(), y.c_str(), z.c_str())));
        break;
      // Entries 5 and 7 take the id as unsigned, so -1 arrives as 4294967295; entry 6 gets the
      // signed value unchanged.
      case 5: t->exportToMyVLCloud(static_cast<uint32_t>(value), x.c_str()); stub().serviceAnswer("exportToMyVLCloud"); break;
      case 6: t->clearMyVLCloud(value, x.c_str()); stub().serviceAnswer("clearMyVLCloud"); break;
      case 7: t->requestFromMyVLCloud(static_cast<uint32_t>(value), x.c_str()); stub().serviceAnswer("requestFromMyVLCloud"); break;
      default: break;
    }
  });
}
