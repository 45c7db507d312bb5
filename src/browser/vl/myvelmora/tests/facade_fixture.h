// What the account side's tests share: the real controller over the real sync client library in a home of its
// own (the sync tests' fixture), a UI callback table that records the page events it would send, the facade
// over both, and a capture of the application log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "controller_fixture.h"
#include "myvelmora/sync_facade.h"
#include "shell/app_log.h"

namespace com::velmora::client::ui::test {

using sync::test::Controller_Fixture;

// The page events the table would send, in order: "identities:<count>", "bookmarks", "hotkeys",
// "whisperlists", "contacts", "sync_ui:<state>:<error>", "deactivated", "account:<status>",
// "avatars:<id>,<id>...", "kept:<name>", "default:<before>,<before id>,<after>,<after id>", "questions:<count>",
// "replaced:<uuid>:<field>=<yours>><now>,...".
class Recorded_Page {
 public:
  std::unique_ptr<MyVelmora_UI_Callbacks> table() {
    auto note = [this](std::string entry) { add(std::move(entry)); };
    return std::make_unique<MyVelmora_UI_Callbacks>(
        [note](const account::Account_Status& s) { note("account:" + std::to_string(int(s))); }, [] {},
        [this](const std::vector<PropertyMap>& maps) {
          std::lock_guard lock(m_lock);
          m_identities = maps;
          m_entries.push_back("identities:" + std::to_string(maps.size()));
        },
        [this](const PropertyMap& map) {
          std::lock_guard lock(m_lock);
          m_bookmarks = map;
          m_entries.push_back("bookmarks");
        },
        [note] { note("hotkeys"); }, [] {},
        [note](const Sync_Ui_State& state, const ::com::velmora::sync::Sync_Error_Type& error) {
          note("sync_ui:" + std::to_string(int(state)) + ":" + std::to_string(int(error)));
        },
        [note](const account::Client_Update_Request& r) { note("update:" + std::to_string(int(r))); },
        [note] { note("deactivated"); },
        [note](const std::vector<std::string>& ids) {
          std::string entry = "avatars:";
          for (size_t i = 0; i < ids.size(); ++i) entry += (i ? "," : "") + ids[i];
          note(entry);
        },
        [note] { note("whisperlists"); }, [note] { note("contacts"); },
        [note](const std::string& name) { note("kept:" + name); },
        [note](const PropertyMap& change) {
          std::string before, before_id, after, after_id;
          change.getString("before", before);
          change.getString("beforeId", before_id);
          change.getString("after", after);
          change.getString("afterId", after_id);
          note("default:" + before + "," + before_id + "," + after + "," + after_id);
        },
        [this](const std::vector<PropertyMap>& questions) {
          std::lock_guard lock(m_lock);
          m_questions = questions;
          m_entries.push_back("questions:" + std::to_string(questions.size()));
        },
        [note](const PropertyMap& replaced) {
          std::string uuid, fields;
          replaced.getString("uuid", uuid);
          std::vector<PropertyMap> list;
          replaced.getMapList("fields", list);
          for (const PropertyMap& f : list) {
            std::string field, yours, now;
            f.getString("field", field);
            f.getString("yours", yours);
            f.getString("now", now);
            fields += (fields.empty() ? "" : ",") + field + "=" + yours + ">" + now;
          }
          note("replaced:" + uuid + ":" + fields);
        });
  }
  // The questions the page was last told of.
  std::vector<PropertyMap> questions() {
    std::lock_guard lock(m_lock);
    return m_questions;
  }
  void add(std::string entry) {
    std::lock_guard lock(m_lock);
    m_entries.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(m_lock);
    return m_entries;
  }
  void clear() {
    std::lock_guard lock(m_lock);
    m_entries.clear();
  }
  std::vector<PropertyMap> identities() {
    std::lock_guard lock(m_lock);
    return m_identities;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_entries;
  std::vector<PropertyMap> m_identities;
  std::vector<PropertyMap> m_questions;
  PropertyMap m_bookmarks;
};

// The application log's lines ("<level>: <text>") while it lives.
class App_Log_Capture {
 public:
  App_Log_Capture() {
    spdlog::drop(kAppLoggerName);
    m_logger = std::make_shared<spdlog::logger>(kAppLoggerName, std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream, true));
    m_logger->set_pattern("%l: %v");
    m_logger->set_level(spdlog::level::trace);
    spdlog::register_logger(m_logger);
  }
  ~App_Log_Capture() { spdlog::drop(kAppLoggerName); }
  std::string text() {
    m_logger->flush();
    return m_stream.str();
  }

 private:
  std::ostringstream m_stream;
  std::shared_ptr<spdlog::logger> m_logger;
};

// A controller handle like the fixture's controllers, over `home`, against the fake when one runs.
inline std::unique_ptr<sync::Sync> make_handle(sync::test::Home& home,
                                               velmora_test::Account_Service_Process* service = nullptr) {
  sync::Sync_Options options;
  options.storage = home.storage();
  sync::Api_Endpoints api;
  sync::WebInfo web;
  if (service != nullptr) {
    api.url = service->url("/");
    api.bucket = service->url("/");
    web.first = service->url("/");
    web.web_api_url = service->url("/api/");
    options.factory.ca_file = service->ca_file();
  }
  return std::make_unique<sync::Sync>(api, web, std::move(options));
}

class Facade_Fixture : public Controller_Fixture {
 protected:
  void SetUp() override {
    handle = make_handle(home, service.get());
    (*handle)->init("");
    ASSERT_TRUE((*handle)->is_initialised());
    table = page.table();
    facade = std::make_unique<MyVelmora::Sync>(handle.get(), table.get(), nullptr);
  }
  void TearDown() override {
    facade.reset();
    (*handle)->shutdown();
  }

  sync::Sync_Impl& controller() { return handle->impl(); }

  static PropertyMap action(int32_t what, int32_t type, PropertyMap object) {
    PropertyMap a;
    a["action"] = what;
    a["object_type"] = type;
    a["object"] = std::move(object);
    return a;
  }
  uint32_t apply(const std::vector<PropertyMap>& actions) {
    uint32_t code = 99;
    int calls = 0;
    facade->applyItems(actions, [&](uint32_t c) {
      code = c;
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return code;
  }
  PropertyMap listed_bookmarks() {
    PropertyMap out;
    facade->get_bookmarks([&](uint32_t code, const PropertyMap& map) {
      EXPECT_EQ(code, 0u);
      out = map;
    });
    return out;
  }
  std::vector<PropertyMap> listed(void (MyVelmora::Sync::*list)(const MyVelmora::Sync::Maps_Callback&)) {
    std::vector<PropertyMap> out;
    (facade.get()->*list)([&](uint32_t code, const std::vector<PropertyMap>& maps) {
      EXPECT_EQ(code, 0u);
      out = maps;
    });
    return out;
  }

  Recorded_Page page;
  std::unique_ptr<sync::Sync> handle;
  std::unique_ptr<MyVelmora_UI_Callbacks> table;
  std::unique_ptr<MyVelmora::Sync> facade;
};

// A text member of a map ("" when absent or of another kind).
inline std::string text_of(const PropertyMap& map, const std::string& key) {
  std::string out;
  map.getString(key, out);
  return out;
}

}  // namespace com::velmora::client::ui::test
