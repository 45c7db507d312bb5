// What the controller's tests share: a settings database in a folder of its own with the item storage over it
// (sealed under a fixed test secret), a recording of the controller's log lines and of the events it raises,
// and, for the tests that sign in, the fake account service on 127.0.0.1 holding one account whose ed key
// opens with kPassword.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "recording_log_sink.h"
#include "shell/settings_database.h"
#include "sync/record_seal.h"
#include "sync/sync_controller.h"
#include "test_tools.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"

namespace com::velmora::client::ui::sync::test {

inline constexpr const char* kUuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
inline const std::string kEmail = "joe@example.test";
inline const std::string kPassword = "correct horse battery";

// The events a controller raised, in order, as "<type number>" entries; waits are bounded (60 s).
class Event_Log : public SyncEventOwner {
 public:
  explicit Event_Log(SyncEventHandler& registry) : SyncEventOwner(&registry) {
    listen<EventType::account_status>([this](Account_Status s) { add("status:" + std::to_string(int(s))); });
    listen<EventType::sync_status>([this](Sync_Status s) { add("sync:" + std::to_string(int(s))); });
    listen<EventType::bookmarks_changed>([this] { add("bookmarks"); });
    listen<EventType::identities_changed>([this] { add("identities"); });
    listen<EventType::hotkey_profiles_changed>([this] { add("hotkeys"); });
    listen<EventType::collision_pending>([this] { add("collision"); });
    listen<EventType::collisions_cleared>([this] { add("cleared"); });
    listen<EventType::management_result>([this](::com::velmora::account::Management_Error r, PayloadPtr p) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_payloads.push_back(std::move(p));
      }
      add("management:" + std::to_string(int(r)));
    });
    listen<EventType::backup_key_result>(
        [this](::com::velmora::account::Management_Error r, const std::string& key, PayloadPtr) {
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_backup_key = key;
          }
          add("backup:" + std::to_string(int(r)));
        });
  }
  ~Event_Log() override { stop_listening(); }
  // Events of type 14 have no listener class; the test counts them through its own raise.
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
    m_changed.notify_all();
  }
  size_t count(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& e : m_entries) n += e == entry;
    return n;
  }
  bool wait_for(const std::string& entry, size_t times = 1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
      size_t n = 0;
      for (const auto& e : m_entries) n += e == entry;
      return n >= times;
    });
  }
  // Waits until the last entry is `last` and nothing more came for `quiet`: a run the engine defers to the end of
  // its window between runs comes seconds after the run before it. At most 60 s.
  bool wait_quiet(const std::string& last, std::chrono::milliseconds quiet) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const size_t seen = m_entries.size();
      if (!m_changed.wait_for(lock, quiet, [&] { return m_entries.size() != seen; }) && !m_entries.empty() &&
          m_entries.back() == last) {
        return true;
      }
    }
    return false;
  }
  // The payloads of the management results, in order.
  std::vector<PayloadPtr> management_payloads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_payloads;
  }
  // The backup key text of the last backup key result.
  std::string backup_key() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backup_key;
  }
  std::string trace() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    for (const auto& e : m_entries) out += (out.empty() ? "" : " ") + e;
    return out;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_entries;
  std::vector<PayloadPtr> m_payloads;
  std::string m_backup_key;
};

// One installation's settings database and storage.
struct Home {
  Home() { EXPECT_TRUE(db.Open(dir.path() / "settings.db")); }
  std::unique_ptr<PersistentItemStorage> storage() {
    return std::make_unique<PersistentItemStorage_Desktop>([this] { return &db; },
                                                           std::make_shared<Record_Seal>(std::string("test-secret")));
  }
  velmora_test::Temp_Dir dir;
  SettingsDatabase db;
};

// Polls `done` every 20 ms until it holds or `limit` passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline const std::string kConnected = "status:" + std::to_string(int(Account_Status::connected));

class Controller_Fixture : public ::testing::Test {
 protected:
  // A started controller with its event log.
  struct Installation {
    std::unique_ptr<Sync_Impl> sync;
    std::unique_ptr<Event_Log> events;
  };
  Installation start(Home* h = nullptr) {
    Installation i;
    i.sync = make_sync(h);
    i.events = std::make_unique<Event_Log>(i.sync->event_handler());
    i.sync->init("");
    i.sync->try_login();
    return i;
  }
  // Signs the fake's account in and waits for the connection.
  void sign_in(Installation& i) {
    ASSERT_EQ(i.sync->log_in(kEmail, kPassword, "", std::make_shared<::com::velmora::common::Payload>()),
              Account_Error::no_error);
    ASSERT_TRUE(i.events->wait_for(kConnected)) << i.events->trace();
  }

  // A controller over `home` (the fixture's own by default), against the fake when one is running.
  std::unique_ptr<Sync_Impl> make_sync(Home* home = nullptr) {
    Home& h = home != nullptr ? *home : this->home;
    Sync_Options options;
    options.storage = h.storage();
    Api_Endpoints api;
    WebInfo web;
    if (service) {
      api.url = service->url("/");
      api.bucket = service->url("/");
      web.first = service->url("/");
      web.web_api_url = service->url("/api/");
      web.basic_user = web_user;
      web.basic_password = web_password;
      options.factory.ca_file = service->ca_file();
    }
    return std::make_unique<Sync_Impl>(api, web, std::move(options));
  }

  // Starts the fake with the one account, whose item key is already at the service; `seed` adds to the
  // account's seed.
  void start_service(const nlohmann::json& seed = nlohmann::json::object()) {
    namespace enc = ::com::velmora::sync::encryption;
    const std::string login_key = enc::derive_login_key(kPassword, kEmail);
    const std::string ed_key = enc::Encryption().create_wrapped_password(
        login_key, enc::derive_encryption_key(kPassword, kEmail), kUuid);
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    config.accounts = nlohmann::json::array({{{"uuid", kUuid},
                                              {"email", kEmail},
                                              {"login_key", login_key},
                                              {"username", "joe"},
                                              {"key_hex", velmora_test::to_hex(ed_key)}}});
    config.accounts[0].update(seed);
    config.max_seconds = 240;
    service = std::make_unique<velmora_test::Account_Service_Process>(config);
  }

  // The controller's log lines on "SyncImpl" at `level`.
  std::vector<std::string> lines(int32_t level) { return sink.messages(level, "SyncImpl"); }

  velmora_test::Recording_Sink sink;
  std::unique_ptr<velmora_test::Account_Service_Process> service;
  // The web API's Basic credentials the controllers made from here on send (the "Web" entry's).
  std::string web_user, web_password;
  Home home;
};

}  // namespace com::velmora::client::ui::sync::test
