// Chat connections: creating (on creation threads the domain owns), listing, starting, stopping and
// destroying them, where their save data lives, and the home connection's name in the homebase list.
#include <system_error>

#include "api/vlchat/vlchat_domain.h"
#include "api/vlchat/vlchat_internal.h"
#include "shell/directories.h"
#include "voice_bridge/md5_hex.h"

namespace com::velmora::client::ui {

using vlchat_domain::kCentralEndpoint;

using vlchat_domain::databaseName;

std::string vlchat_domain::databaseName(const std::string& serverIdentifier, const std::string& specifier) {
  return clientlib::Md5Hex(specifier.empty() ? serverIdentifier : serverIdentifier + "_" + specifier);
}

void VLBindingBrowserVLChat::vlchat_getConnections(Callback<uint32_t, std::string> done) {
  const auto fn = chatLibraryReady() ? reinterpret_cast<vlchat_getConnections_fn>(function("vlchat_getConnections")) : nullptr;
  if (!fn) {
    done(4, std::string());
    return;
  }
  const auto release = reinterpret_cast<vlchat_free_fn>(function("vlchat_free"));
  char* out = nullptr;
  const int32_t length = fn(&out);
  if (length <= 0 || !out) {
    done(5, std::string());
    return;
  }
  std::string text(out, static_cast<size_t>(length));
  if (release) release(out);
  done(0, std::move(text));
}

void VLBindingBrowserVLChat::create(uint64_t connectionId, std::string serverIdentifier, std::string specifier,
                                    std::string endpoint, Callback<uint32_t, uint32_t> done) {
  log().info("VLBindingBrowserVLChat::create scHandlerId={} server_identifier={} specifier={} endpoint={}", connectionId,
             serverIdentifier, specifier, endpoint);
  if (!chatLibraryReady()) {
    done(4, 0);
    return;
  }
  startCreation(connectionId, std::move(serverIdentifier), std::move(specifier), std::move(endpoint), std::move(done));
}

void VLBindingBrowserVLChat::startCreation(uint64_t connectionId, std::string serverIdentifier, std::string specifier,
                                           std::string endpoint, Callback<uint32_t, uint32_t> done) {
  std::lock_guard<std::mutex> lock(m_creationLock);
  {
    std::lock_guard<std::mutex> table(m_tableLock);
    if (m_stopping) {
      done(4, 0);
      return;
    }
  }
  // Threads of earlier creations that have answered are joined here.
  for (auto it = m_creations.begin(); it != m_creations.end();) {
    if (it->second->load()) {
      it->first.join();
      it = m_creations.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto page = std::make_shared<Callback<uint32_t, uint32_t>>(std::move(done));
  try {
    m_creations.emplace_back(
        std::thread([this, finished, connectionId, serverIdentifier = std::move(serverIdentifier),
                     specifier = std::move(specifier), endpoint = std::move(endpoint), page]() mutable {
          internalCreate(connectionId, std::move(serverIdentifier), std::move(specifier), std::move(endpoint), *page);
          finished->store(true);
        }),
        finished);
  } catch (const std::system_error& e) {
    // No thread to create on: the page hears so at once.
    log().error("A chat creation cannot start: {}", e.what());
    (*page)(4, 0);
  }
}

void VLBindingBrowserVLChat::internalCreate(uint64_t connectionId, std::string serverIdentifier, std::string specifier,
                                            std::string endpoint, Callback<uint32_t, uint32_t> done) {
  const auto services = accountServices();
  // Once per domain, at the first creation: the chat service tells the library when a contact's homebase
  // changes. Without a chat service then, it is never installed.
  std::call_once(m_homebaseHandlerOnce, [&] {
    if (!services.chat) return;
    const auto changed = reinterpret_cast<vlchat_plain_fn>(function("vlchat_onContactHomebaseChanged"));
    services.chat->set_notification_handler([guard = m_guard, changed] {
      if (changed) guard->with([&](VLBindingBrowserVLChat&) { changed(); });
    });
  });

  const bool central = endpoint == kCentralEndpoint;
  if (central) {
    const auto credentials = services.sync ? services.sync->get_vlchat_credentials() : sync::Chat_Credentials{};
    endpoint = credentials.domain;
    if (services.account) specifier = services.account->get_myvl_id();
    serverIdentifier = endpoint;
    if (endpoint.empty() || specifier.empty()) {
      log().info("Empty credentials on create detected, requesting new credentials.");
      auto page = std::make_shared<Callback<uint32_t, uint32_t>>(std::move(done));
      auto renewed = [guard = m_guard, page, connectionId, specifier](bool success) {
        const bool answered = guard->with([&](VLBindingBrowserVLChat& d) {
          const auto s = d.accountServices();
          const auto again = s.sync ? s.sync->get_vlchat_credentials() : sync::Chat_Credentials{};
          if (!success || !again.complete()) {
            d.log().error("Failed to reset vlchat credentials, aborting");
            (*page)(4, 0);
            return;
          }
          const std::string myvlId = s.account ? s.account->get_myvl_id() : specifier;
          if (myvlId.empty()) {
            // Renewing again would not give the account an id: the creation ends here.
            d.log().error("Failed to reset vlchat credentials, aborting");
            (*page)(4, 0);
            return;
          }
          d.startCreation(connectionId, again.domain, myvlId, kCentralEndpoint, *page);
        });
        if (!answered) (*page)(4, 0);   // the domain went meanwhile
      };
      if (services.sync) {
        services.sync->reset_vlchat_credentials(renewed);
      } else {
        renewed(false);
      }
      return;
    }
  } else if (endpoint.empty() || specifier.empty() || serverIdentifier.empty()) {
    log().error(endpoint.empty()    ? "No chat server host, aborting"
                : specifier.empty() ? "No specifier in create chat, aborting"
                                    : "No server identifier in create chat, aborting");
    done(4, 0);
    return;
  }

  auto events = vlchat_domain::makeConnectionCallbacks();
  const std::string savePath = saveDataPath(serverIdentifier, specifier);
  int32_t home = 1;
  if (connectionId != 0) {
    const auto homebases = services.sync ? services.sync->get_homebases() : std::vector<sync::VLCHAT_DE_Data>{};
    home = !homebases.empty() && homebases.front().server_id == serverIdentifier &&
           homebases.front().identity == specifier && homebases.front().url == endpoint;
  }
  const auto fn = reinterpret_cast<vlchat_create_fn>(function("vlchat_create"));
  uint32_t chatId = 0;
  int32_t err = 4;
  if (fn) {
    const std::string configDirectory = GetConfigDirectory(*ProcessCommandLine()).string();
    err = fn(endpoint.c_str(), savePath.c_str(), configDirectory.c_str(), databaseName(serverIdentifier, specifier).c_str(),
             home, events.get(), &chatId);
  } else {
    log().error("Function pointer is invalid, aborting");
  }
  log().debug("create result: err={} vl_chat_id={} specifier={}", err, chatId, specifier);
  if (err == 0) {
    auto record = std::make_unique<Connection_Data>();
    record->events = std::move(events);
    record->endpoint = endpoint;
    record->specifier = specifier;
    record->serverIdentifier = serverIdentifier;
    record->voiceConnection = connectionId;
    record->decentral = central ? 0 : 1;
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(m_tableLock);
      stopping = m_stopping;
      // A second record under an id the library gave before is dropped (its table with it).
      if (!stopping && !m_connections.count(chatId)) m_connections.emplace(chatId, std::move(record));
    }
    if (stopping) {
      // The domain is ending: the connection just made goes at once, the page is told as for no library.
      if (const auto destroy = reinterpret_cast<vlchat_connection_fn>(function("vlchat_destroy"))) {
        if (destroy(chatId) != 0) record.release();   // the library may still use the table
      }
      done(4, 0);
      return;
    }
    if (record) record.release();   // an id the library gave twice: its table stays with the library
  }
  done(static_cast<uint32_t>(err), chatId);
}

std::string VLBindingBrowserVLChat::saveDataPath(const std::string& serverIdentifier, const std::string& specifier) const {
  if (serverIdentifier.empty()) return {};
  const std::filesystem::path folder = GetCacheDirectory(*ProcessCommandLine()) / "vlchat";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
      log().error("Failed to create vlchat data directory");
      return {};
    }
  }
  const std::string path = (folder / databaseName(serverIdentifier, specifier)).string();
  log().info("Save data path: server_identifier={} specifier={} => {}", serverIdentifier, specifier, path);
  return path;
}

void VLBindingBrowserVLChat::storeSaveData(uint32_t chatId, const VLChatCalls& calls) {
  std::string identifier, specifier;
  bool central = false;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    auto it = m_connections.find(chatId);
    if (it == m_connections.end()) {
      log().error("No connection_data found in store_save_data, aborting");
      return;
    }
    central = it->second->decentral == 0;
    identifier = it->second->serverIdentifier;
    specifier = it->second->specifier;
  }
  if (central) {
    identifier.clear();
    const auto host = reinterpret_cast<vlchat_getOriginalMatrixHost_fn>(calls.lookup("vlchat_getOriginalMatrixHost"));
    const auto release = reinterpret_cast<vlchat_free_fn>(calls.lookup("vlchat_free"));
    if (char* text = host ? host(chatId) : nullptr) {
      identifier = text;
      if (release) release(text);
    }
  }
  if (identifier.empty()) {
    log().error("No server_identifier found in store_save_data, aborting");
    return;
  }
  const std::string path = saveDataPath(identifier, specifier);
  const auto store = reinterpret_cast<vlchat_storeSaveData_fn>(calls.lookup("vlchat_storeSaveData"));
  if (!path.empty() && store) store(chatId, path.c_str());
}

void VLBindingBrowserVLChat::vlchat_destroy(uint32_t chatId, Callback<uint32_t> done) {
  if (!chatLibraryReady()) {
    done(4);
    return;
  }
  m_calls->post([this, chatId, done = std::move(done)] {
    storeSaveData(chatId, *m_calls);
    log().info("destroy: vl_chat_id={}", chatId);
    const auto fn = reinterpret_cast<vlchat_connection_fn>(function("vlchat_destroy"));
    const int32_t err = fn ? fn(chatId) : 4;
    if (err == 0) {
      std::unique_ptr<Connection_Data> gone;
      std::lock_guard<std::mutex> lock(m_tableLock);
      auto it = m_connections.find(chatId);
      if (it != m_connections.end()) {
        gone = std::move(it->second);
        m_connections.erase(it);
      }
    }
    done(static_cast<uint32_t>(err));
  });
}

void VLBindingBrowserVLChat::vlchat_start(uint32_t chatId, Callback<uint32_t> done) {
  if (!chatLibraryReady()) {
    done(4);
    return;
  }
  m_calls->post([this, chatId, done = std::move(done)] {
    log().info("start: vl_chat_id={}", chatId);
    const auto fn = reinterpret_cast<vlchat_connection_fn>(function("vlchat_start"));
    done(static_cast<uint32_t>(fn ? fn(chatId) : 4));
  });
}

void VLBindingBrowserVLChat::vlchat_stop(uint32_t chatId, Callback<uint32_t> done) {
  if (!chatLibraryReady()) {
    done(4);
    return;
  }
  m_calls->post([this, chatId, done = std::move(done)] {
    log().info("stop: vl_chat_id={}", chatId);
    const auto fn = reinterpret_cast<vlchat_connection_fn>(function("vlchat_stop"));
    done(static_cast<uint32_t>(fn ? fn(chatId) : 4));
  });
}

void VLBindingBrowserVLChat::syncHomebaseUsername(uint32_t chatId, const std::string& displayName) {
  const auto homebase = reinterpret_cast<vlchat_getHomebase_fn>(function("vlchat_getHomebase"));
  const int32_t home = homebase ? homebase() : 0;
  if (home == 0 || static_cast<uint32_t>(home) != chatId) return;
  const auto sync = accountServices().sync;
  if (!sync) return;
  auto list = sync->get_homebases();
  if (list.empty() || list.front().username == displayName) return;
  list.front().username = displayName;
  sync->set_homebases(list);
}

}  // namespace com::velmora::client::ui
