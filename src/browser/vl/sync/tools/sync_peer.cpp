// One installation of the sync controller in a process of its own, for tests that run two of them side by side:
// its settings database is "settings.db" in the configuration folder of XDG_CONFIG_HOME, sealed with the
// process's seal (this profile's item in the Secret Service, else the key file there), which reads that database
// to tell what is stored.
//   sync_peer <account service base URL> <CA file>
// It reads one JSON object a line on standard input and answers each with one JSON object a line on standard
// output:
//   {"op": "login", "email": e, "password": p}     {"error": <account error>, "connected": bool}
//                                                    (waits up to 60 s for the connection)
//   {"op": "add_bookmark", "name": n, "address": a} {"ok": bool}   a remote bookmark
//   {"op": "add_identity", "name": n}               {"ok": bool}   a remote identity
//   {"op": "add_hotkey_profile", "name": n, "keys": [k, ...]}
//                                                   {"ok": bool}   a remote profile with one hotkey of those keys
//   {"op": "bookmarks"}                             {"bookmarks": [{"uuid", "name", "address", "location"}, ...]}
//   {"op": "wait_listed", "kind": "bookmark" | "identity" | "hotkey_profile", "name": n}
//                                                   {"ok": bool}   until listed, up to 60 s
//   {"op": "rename_bookmark", "name": n, "to": t}  {"ok": bool}   the first bookmark named n, renamed
//   {"op": "wait_collision", "uuid"?: id}           {"ok": bool, "local": n, "remote": n}
//                                                   until a collision waits (for that bookmark when an id is
//                                                   given), up to 60 s, with the names of both versions
//   {"op": "quit"}                                  {"ok": true}, then the controller shuts down
// A line that is not such an object answers {"error_text": ...} and the next line is read.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/directories.h"
#include "shell/settings_database.h"
#include "sync/collision_handler.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "sync/sync_controller.h"
#include "sync/sync_events.h"

using namespace com::velmora::client::ui;
using namespace com::velmora::client::ui::sync;
using json = nlohmann::json;

namespace {

constexpr auto kWait = std::chrono::seconds(60);

class Connection_Watch : public SyncEventOwner {
 public:
  explicit Connection_Watch(SyncEventHandler& registry) : SyncEventOwner(&registry) {
    listen<EventType::account_status>([this](Account_Status status) {
      std::lock_guard lock(m_mutex);
      m_connected = status == Account_Status::connected;
      m_changed.notify_all();
    });
  }
  ~Connection_Watch() override { stop_listening(); }
  bool wait() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kWait, [this] { return m_connected; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_connected = false;
};

template <class T>
bool named(const std::vector<T>& items, const std::string& name) {
  for (const auto& item : items) {
    if (item.name == name) return true;
  }
  return false;
}

// Whether an item of `kind` (bookmark, identity, hotkey_profile) named `name` is listed; throws on another kind.
bool listed(Sync_Impl& sync, const std::string& kind, const std::string& name) {
  if (kind == "bookmark") return named(sync.list_bookmarks(), name);
  if (kind == "identity") return named(sync.list_identities(), name);
  if (kind == "hotkey_profile") return named(sync.list_hotkey_profiles(), name);
  throw std::invalid_argument("unknown kind: " + kind);
}

json answer(Sync_Impl& sync, Connection_Watch& watch, const json& request) {
  const std::string op = request.at("op").get<std::string>();
  if (op == "login") {
    const Account_Error error = sync.log_in(request.at("email").get<std::string>(),
                                            request.at("password").get<std::string>(), "", nullptr);
    return {{"error", int(error)}, {"connected", error == Account_Error::no_error && watch.wait()}};
  }
  if (op == "add_bookmark") {
    Bookmark bookmark;
    bookmark.uuid = sync.new_uuid();
    bookmark.name = request.at("name").get<std::string>();
    bookmark.address = request.value("address", "");
    bookmark.location = Sync_Location::remote;
    return {{"ok", sync.add_bookmark(bookmark) && sync.save()}};
  }
  if (op == "add_identity") {
    Identity identity;
    identity.name = request.at("name").get<std::string>();
    identity.location = Sync_Location::remote;
    return {{"ok", sync.add_identity_item(identity).has_value() && sync.save()}};
  }
  if (op == "add_hotkey_profile") {
    HotKeyProfile profile;
    profile.name = request.at("name").get<std::string>();
    profile.hotkeys.resize(1);
    profile.hotkeys[0].keys = request.at("keys").get<std::vector<std::string>>();
    profile.location = Sync_Location::remote;
    return {{"ok", sync.add_hotkey_profile_item(profile).has_value() && sync.save()}};
  }
  if (op == "bookmarks") {
    json list = json::array();
    for (const auto& b : sync.list_bookmarks()) {
      list.push_back({{"uuid", b.uuid}, {"name", b.name}, {"address", b.address}, {"location", int(b.location)}});
    }
    return {{"bookmarks", list}};
  }
  if (op == "wait_listed") {
    const std::string kind = request.at("kind").get<std::string>();
    const std::string name = request.at("name").get<std::string>();
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!listed(sync, kind, name) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {{"ok", listed(sync, kind, name)}};
  }
  if (op == "rename_bookmark") {
    const std::string name = request.at("name").get<std::string>();
    for (Bookmark& bookmark : sync.list_bookmarks()) {
      if (bookmark.name != name) continue;
      bookmark.name = request.at("to").get<std::string>();
      return {{"ok", sync.update_bookmark(bookmark) && sync.save()}};
    }
    return {{"ok", false}};
  }
  if (op == "wait_collision") {
    const std::string uuid = request.value("uuid", "");
    json found = {{"ok", false}};
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!found["ok"].get<bool>() && std::chrono::steady_clock::now() < end) {
      sync.collision_handler().read([&](const Collision_Handler::Entries& entries) {
        for (const auto& [id, entry] : entries) {
          if (!uuid.empty() && id != uuid) continue;
          const auto* local = dynamic_cast<const Bookmark*>(entry.local_item.get());
          const auto* remote = dynamic_cast<const Bookmark*>(entry.remote_item.get());
          found = {{"ok", true}, {"local", local ? local->name : ""}, {"remote", remote ? remote->name : ""}};
          return;
        }
      });
      if (!found["ok"].get<bool>()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
  }
  if (op == "quit") return {{"ok", true}};
  return {{"error_text", "unknown op: " + op}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sync_peer <account service base URL> <CA file>\n";
    return 2;
  }
  SettingsDatabase database;
  if (!database.Open(GetConfigDirectory(*ProcessCommandLine()) / SettingsDatabase::kFileName)) {
    std::cerr << "sync_peer: cannot open the settings database\n";
    return 1;
  }
  // No main context here: the seal is told what is stored by this database, and goes before it.
  set_record_seal(make_profile_record_seal([&] { return std::optional(stored_record_values(&database)); }));
  struct Seal_Reset {
    ~Seal_Reset() { set_record_seal(nullptr); }
  } seal_reset;
  Sync_Options options;
  options.storage = std::make_unique<PersistentItemStorage_Desktop>([&] { return &database; }, get_record_seal());
  options.factory.ca_file = argv[2];
  Api_Endpoints api;
  api.url = argv[1];
  api.bucket = argv[1];
  WebInfo web;
  web.first = argv[1];
  web.web_api_url = std::string(argv[1]) + "api/";
  Sync_Impl sync(api, web, std::move(options));
  Connection_Watch watch(sync.event_handler());
  sync.init("");
  sync.try_login();

  for (std::string line; std::getline(std::cin, line);) {
    json reply;
    bool quit = false;
    try {
      const json request = json::parse(line);
      reply = answer(sync, watch, request);
      quit = request.at("op") == "quit";
    } catch (const std::exception& e) {
      reply = {{"error_text", e.what()}};
    }
    std::cout << reply.dump() << std::endl;
    if (quit) break;
  }
  sync.shutdown();
  return 0;
}
