// Logging chat connections in: the central chat with the account's chat credentials (renewed once when the
// library rejects them), a voice server's chat with a login token the voice server hands out (at most two
// requests per connection, one at a time per voice connection, given up after kTokenWait or when the voice
// connection goes), or with an empty token when the connection's save data exists.
#include <iostream>

#include <nlohmann/json.hpp>

#include "api/vlchat/vlchat_domain.h"
#include "api/vlchat/vlchat_internal.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kNone[] = "";

std::mutex g_clockLock;
VLBindingBrowserVLChat::Clock g_clock;

std::chrono::steady_clock::time_point now() {
  std::lock_guard<std::mutex> lock(g_clockLock);
  return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

void answer(const VLBindingBrowserVLChat::ConnectCallback& done, uint32_t code) {
  (*done)(code, std::string(kNone), std::string(kNone), std::string(kNone));
}

// The credentials texts; empty when a text is not valid UTF-8 (nothing of the secret is logged).
std::string passwordCredentials(spdlog::logger& log, const std::string& username, const std::string& password) {
  try {
    return nlohmann::json{{"type", "m.login.password"}, {"username", username}, {"password", password}}.dump();
  } catch (const nlohmann::json::exception& e) {
    log.info("Failed to create username & password credentials: {}", e.what());
    return {};
  }
}

std::string tokenCredentials(const std::string& token) {
  try {
    return nlohmann::json{{"type", "org.matrix.login.jwt"}, {"token", token}}.dump();
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "Failed to convert token credentials: " << e.what() << std::endl;
    return {};
  }
}

}  // namespace

std::chrono::steady_clock::time_point vlchat_domain::domainNow() { return now(); }

void VLBindingBrowserVLChat::setClockForTesting(Clock clock) {
  std::lock_guard<std::mutex> lock(g_clockLock);
  g_clock = std::move(clock);
}

void VLBindingBrowserVLChat::vlchat_connect(uint32_t chatId, std::string displayName, std::string presence,
                                            Callback<uint32_t, std::string, std::string, std::string> page) {
  auto done = std::make_shared<Callback<uint32_t, std::string, std::string, std::string>>(std::move(page));
  if (!chatLibraryReady()) {
    answer(done, 4);
    return;
  }
  log().info("connect: vl_chat_id={} displayname={} presence={}", chatId, displayName, presence);
  bool found = false, central = false;
  std::string serverIdentifier, specifier;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_connections.find(chatId);
    if (it != m_connections.end()) {
      found = true;
      central = it->second->decentral == 0;
      if (!central) it->second->displayName = displayName;
      serverIdentifier = it->second->serverIdentifier;
      specifier = it->second->specifier;
    }
  }
  if (!found) {
    answer(done, 3);
    return;
  }
  if (central) {
    const auto sync = accountServices().sync;
    const auto credentials = sync ? sync->get_vlchat_credentials() : sync::Chat_Credentials{};
    if (!credentials.complete()) {
      answer(done, 4);
      return;
    }
    doConnect(chatId, passwordCredentials(log(), credentials.username, credentials.password), presence, done, false);
    return;
  }
  std::error_code error;
  const std::string savePath = serverIdentifier.empty() ? std::string() : saveDataPath(serverIdentifier, specifier);
  if (!savePath.empty() && std::filesystem::exists(savePath, error)) {
    doConnect(chatId, tokenCredentials(std::string()), presence, done, false);
  } else {
    requestLoginToken(chatId, done, presence);
  }
}

void VLBindingBrowserVLChat::requestLoginToken(uint32_t chatId, ConnectCallback done, std::string presence) {
  uint64_t voice = 0;
  uint32_t requests = 0;
  // One step under the lock: the record, the request in progress, the count and the entry. A connect refused
  // because one is in progress asks for no token and uses none of the connection's attempts.
  enum class Refusal { None, NoRecord, NoVoice, InProgress, TooMany } refusal = Refusal::None;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_connections.find(chatId);
    if (it == m_connections.end()) {
      refusal = Refusal::NoRecord;
    } else if ((voice = it->second->voiceConnection) == 0) {
      refusal = Refusal::NoVoice;
    } else if (m_pending.count(voice)) {
      refusal = Refusal::InProgress;
    } else if ((requests = ++it->second->tokenRequests) >= 3) {
      refusal = Refusal::TooMany;
    } else {
      // Entered before the request goes out, so that a token answered at once finds it.
      m_pending[voice] = Pending_Connect{chatId, done, presence, now()};
    }
  }
  switch (refusal) {
    case Refusal::NoRecord:
      log().warn("Connection data not found");
      return answer(done, 3);
    case Refusal::NoVoice:
      log().warn("No schandlerid to request decentral login token");
      return answer(done, 12);
    case Refusal::InProgress:
      log().warn("Get chat login token already in progress for scHandlerID {}", voice);
      return answer(done, 9);
    case Refusal::TooMany:
      log().info("request decentral login token for vl_chat_id={}, get_token_counter={}", chatId, requests);
      log().warn("too many token request attempts, aborting");
      return answer(done, 1);
    case Refusal::None:
      break;
  }
  log().info("request decentral login token for vl_chat_id={}, get_token_counter={}", chatId, requests);
  const uint32_t sent = vl3client_chatLoginToken(voice);
  if (sent != 0) {
    {
      std::lock_guard<std::mutex> lock(m_tableLock);
      auto it = m_pending.find(voice);
      if (it == m_pending.end() || it->second.done != done) return;   // answered meanwhile
      m_pending.erase(it);
    }
    log().error("Failed to get chat login token: {}", sent);
    answer(done, 1);
    return;
  }
  log().debug("Requested chat login token, waiting for callback");
}

void VLBindingBrowserVLChat::onChatLoginToken(uint64_t connectionId, const std::string& token) {
  log().debug("Received chat login token: scHandlerId={}", connectionId);
  std::optional<Pending_Connect> waiting;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_pending.find(connectionId);
    if (it != m_pending.end()) {
      waiting = std::move(it->second);
      m_pending.erase(it);
    }
  }
  // A token nobody waits for here belongs to the homebase's credential requests.
  if (waiting) {
    doConnect(waiting->chatId, tokenCredentials(token), waiting->presence, waiting->done, false);
  } else {
    handOverToken(connectionId, token);
  }
}

void VLBindingBrowserVLChat::onVoiceConnectionStatus(uint64_t connectionId, int status) {
  if (status != 0) return;
  dropTokenWaiter(connectionId);
  std::optional<Pending_Connect> waiting;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_pending.find(connectionId);
    if (it == m_pending.end()) return;
    waiting = std::move(it->second);
    m_pending.erase(it);
  }
  log().warn("The voice connection {} went before its chat login token came", connectionId);
  answer(waiting->done, 1794);
}

void VLBindingBrowserVLChat::expirePendingConnects() {
  std::vector<Pending_Connect> expired;
  const auto at = now();
  expireTokenWaiters(at);
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (at - it->second.since >= kTokenWait) {
        expired.push_back(std::move(it->second));
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connect : expired) {
    log().warn("No chat login token came for vl_chat_id={}, aborting", connect.chatId);
    answer(connect.done, 1);
  }
}

void VLBindingBrowserVLChat::startTokenTimer() {
  m_timer = std::thread([this] {
    std::unique_lock<std::mutex> lock(m_timerLock);
    while (!m_timerStop) {
      m_timerWake.wait_for(lock, std::chrono::seconds(1));
      if (m_timerStop) break;
      lock.unlock();
      expirePendingConnects();
      lock.lock();
    }
  });
}

void VLBindingBrowserVLChat::doConnect(uint32_t chatId, std::string credentials, std::string presence,
                                       ConnectCallback done, bool retried) {
  m_calls->post([this, chatId, credentials = std::move(credentials), presence = std::move(presence), done, retried] {
    connectTask(chatId, credentials, presence, done, retried);
  });
}

void VLBindingBrowserVLChat::connectTask(uint32_t chatId, const std::string& credentials, const std::string& presence,
                                         ConnectCallback done, bool retried) {
  int32_t type = 0;
  std::string displayName;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_connections.find(chatId);
    if (it == m_connections.end()) {
      log().error("failed to find chat connection data");
      answer(done, 3);
      return;
    }
    type = it->second->decentral;
    if (type == 1) displayName = it->second->displayName;
  }
  const auto connect = reinterpret_cast<vlchat_connect_fn>(function("vlchat_connect"));
  const auto release = reinterpret_cast<vlchat_free_fn>(function("vlchat_free"));
  if (!connect) {
    log().error("Function pointer is invalid, aborting");
    answer(done, 4);
    return;
  }
  char* outputs[3] = {nullptr, nullptr, nullptr};
  const int32_t err = connect(chatId, credentials.c_str(), displayName.c_str(), presence.c_str(), &outputs[0],
                              &outputs[1], &outputs[2]);
  if (err == 0) {
    std::string texts[3];
    for (int i = 0; i < 3; ++i) texts[i] = outputs[i] ? outputs[i] : "";
    {
      std::lock_guard<std::mutex> lock(m_tableLock);
      auto it = m_connections.find(chatId);
      if (it != m_connections.end()) {
        it->second->homeServer = texts[0];
        it->second->connectResult2 = texts[1];
        it->second->connectResult3 = texts[2];
      }
    }
    for (char* text : outputs) {
      if (text && release) release(text);
    }
    log().info("vlchat_connect err={} home_server={}", err, texts[0]);
    (*done)(0, texts[0], texts[1], texts[2]);
    return;
  }
  for (char* text : outputs) {
    if (text && release) release(text);
  }
  if (err != 11 && err != 13) {
    log().error("Connection failed: err={}", err);
    answer(done, static_cast<uint32_t>(err));
    return;
  }
  if (type == 1) {
    log().info("vlchat connect failed with invalid credentials, get new login token");
    requestLoginToken(chatId, done, presence);
    return;
  }
  if (type != 0) {
    log().error("invalid connection type");
    answer(done, static_cast<uint32_t>(err));
    return;
  }
  log().warn("vlchat connect failed with invalid credentials, trigger vlchat credentials reset");
  const auto sync = accountServices().sync;
  if (retried) {
    // There is no third attempt: the renewal goes on without anybody waiting for it.
    if (sync) sync->reset_vlchat_credentials(nullptr);
    answer(done, static_cast<uint32_t>(err));
    return;
  }
  auto renewed = [guard = m_guard, chatId, presence, done](bool success) {
    const bool reached = guard->with([&](VLBindingBrowserVLChat& d) {
      const auto s = d.accountServices().sync;
      const auto credentials = s ? s->get_vlchat_credentials() : sync::Chat_Credentials{};
      if (!success || !credentials.complete()) {
        answer(done, 11);
        return;
      }
      d.doConnect(chatId, passwordCredentials(d.log(), credentials.username, credentials.password), presence, done, true);
    });
    if (!reached) answer(done, 11);
  };
  if (sync) {
    sync->reset_vlchat_credentials(renewed);
  } else {
    renewed(false);
  }
}

}  // namespace com::velmora::client::ui
