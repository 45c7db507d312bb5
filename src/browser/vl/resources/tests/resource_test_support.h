// Test scaffolding of the browser resources: an environment with its own folders, a recording log and an
// asset cache (the parts a test needs beside it are settable), and a fixture that runs the browser layer on
// the fake engine with the client's custom schemes, serving them through the resource handlers.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "resources/asset_cache.h"
#include "resources/base_resource_handler.h"
#include "resources/file_resource_handlers.h"
#include "resources/resource_environment.h"
#include "resources/server_image_resource_handler.h"
#include "resources/server_image_source.h"
#include "resources/ui_resource_handler.h"
#include "test_tools.h"
#include "voice_bridge/token_cache.h"

namespace velmora_resources_test {

namespace fs = std::filesystem;
namespace ui = com::velmora::client::ui;
namespace cef = com::velmora::cef;

// Keeps every line of the logger it is a sink of: "<level> <text>" with spdlog's level names.
class Recording_Log_Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    return lines_;
  }
  // Lines that contain `part`.
  std::vector<std::string> matching(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  bool has(const std::string& line) const {
    for (auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto level = spdlog::level::to_string_view(msg.level);
    std::lock_guard<std::mutex> lock(lines_mutex_);
    lines_.push_back(std::string(level.data(), level.size()) + " " + std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

// An environment over a temporary folder: cache/, exe/ (the web UI below exe/html/client_ui when copied
// there) and config/extensions/.
class Test_Environment : public ui::IResourceEnvironment {
 public:
  Test_Environment()
      : sink(std::make_shared<Recording_Log_Sink>()),
        logger(std::make_shared<spdlog::logger>("resources-test", sink)),
        cache(std::make_shared<ui::AssetCache>()) {
    logger->set_level(spdlog::level::trace);
    fs::create_directories(cache_directory());
    fs::create_directories(executable_directory());
    fs::create_directories(extensions_directory());
  }

  fs::path root() const { return dir.path(); }
  fs::path cache_directory() const { return dir.path() / "cache"; }
  fs::path executable_directory() const { return dir.path() / "exe"; }
  fs::path extensions_directory() const { return dir.path() / "config" / "extensions"; }
  fs::path ui_root() const { return executable_directory() / "html" / "client_ui"; }

  // Copies the bundled web UI below exe/html/client_ui.
  void copy_bundled_ui() {
    fs::create_directories(ui_root());
    fs::copy(VELMORA_UI_BUNDLE_DIR, ui_root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  std::shared_ptr<spdlog::logger> GetLogger() override { return logger; }
  std::shared_ptr<ui::AssetCache> GetAssetCache() override { return cache; }
  fs::path GetCacheDirectory() override { return cache_directory(); }
  fs::path GetExecutableDirectory() override { return executable_directory(); }
  fs::path GetExtensionsDirectory() override { return extensions_directory(); }
  com::velmora::http_v2::Http_Client* GetHttpClient() override { return http; }
  std::shared_ptr<ui::decentral::TokenCache> GetTokenCache() override { return tokens; }
  std::shared_ptr<ui::IServerImageSource> GetServerImageSource() override { return source; }

  velmora_test::Temp_Dir dir;
  std::shared_ptr<Recording_Log_Sink> sink;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<ui::AssetCache> cache;
  com::velmora::http_v2::Http_Client* http = nullptr;
  std::shared_ptr<ui::decentral::TokenCache> tokens;
  std::shared_ptr<ui::IServerImageSource> source;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes whose values change with the position: every range has its own contents.
inline std::string counting_bytes(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + (i >> 8));
  return s;
}

// The pictures of image_fixtures.py (made once per test program, in a folder kept until it ends); empty when
// they could not be made.
inline const fs::path& image_fixtures() {
  static velmora_test::Temp_Dir dir;
  static const bool made =
      velmora_test::run_python_file(VELMORA_SOURCE_DIR "/src/browser/vl/resources/tests/image_fixtures.py",
                                    {"make", dir.path().string()})
          .exit_code == 0;
  static const fs::path none;
  return made ? dir.path() : none;
}

// A manifest that passes every check for a folder named `identifier` holding logo.png, dark.css and
// preview.png (write_extension makes them).
inline nlohmann::json valid_manifest(const std::string& identifier = "com.example.theme") {
  return nlohmann::json::parse(R"({
    "engines": {"velmora": 1},
    "identifier": ")" + identifier + R"(",
    "version": "1.0.0",
    "name": "Example Theme",
    "description": "A theme made for the tests of extensions.",
    "author": "Tester",
    "repository": "https://example.com/theme.git",
    "image": "logo.png",
    "license": "MIT",
    "content": {"themes": [{"name": "Dark", "source": "dark.css", "apiVersion": 1, "image": "preview.png"}]}
  })");
}

// An extension folder below `extensions` with the manifest and the files it names.
inline fs::path write_extension(const fs::path& extensions, const nlohmann::json& manifest,
                                const std::string& folder_name = "") {
  const fs::path folder = extensions / (folder_name.empty() ? manifest.value("identifier", "x") : folder_name);
  fs::create_directories(folder);
  write_file(folder / "package.json", manifest.dump(2));
  write_file(folder / "logo.png", "logo");
  write_file(folder / "dark.css", "body { background: #1c2537; }");
  write_file(folder / "preview.png", "preview");
  return folder;
}

// The client's custom schemes, as its application object declares them: "vlui", "vlic" and "vl3image"
// standard (with authority), "vlif" not declared.
class Resources_App : public velmora_cef_test::Test_App {
 public:
  void on_register_custom_schemes(cef::Scheme_Registrar& registrar) override {
    uint32_t options = cef::Scheme_Standard | cef::Scheme_Secure | cef::Scheme_Cors_Enabled | cef::Scheme_Csp_Bypassing |
                       cef::Scheme_Fetch_Enabled;
    registrar.add_custom_scheme("vlui", options);
    registrar.add_custom_scheme("vlic", options);
    registrar.add_custom_scheme("vl3image", options);
  }
};

// Makes the resource handlers the way the program's factory does.
class Resources_Factory : public cef::Scheme_Handler_Factory {
 public:
  cef::Ref_Ptr<cef::Resource_Handler> create(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>,
                                             const std::string& scheme, cef::Ref_Ptr<cef::Request> request) override {
    if (scheme == "vlui") {
      if (request->url().rfind("vlui://extension/", 0) == 0) return cef::make_ref<ui::ExtensionResourceHandler>();
      return cef::make_ref<ui::UIResourceHandler>();
    }
    if (scheme == "vlic") return cef::make_ref<ui::ImageCacheResourceHandler>();
    if (scheme == "vlif") {
      std::lock_guard<std::mutex> lock(mutex_);
      return cef::make_ref<ui::FilePreviewResourceHandler>(preview_paths_);
    }
    if (scheme == "vl3image") return cef::make_ref<ui::ServerImageResourceHandler>();
    return nullptr;
  }
  void set_preview_paths(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    preview_paths_ = std::move(paths);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> preview_paths_;
};

// The layer on the fake engine with an environment installed and the four schemes served; one browser
// with a blank page whose frame loads the requests.
class Resources_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    environment = std::make_shared<Test_Environment>();
    ui::SetResourceEnvironment(environment);
    engine = cef::fake::Fake_Engine::install(config);
    app = cef::make_ref<Resources_App>();
    cef::set_renderer_app_factory([]() -> cef::Ref_Ptr<cef::App> { return nullptr; });
    cef::Settings settings;
    settings.no_sandbox = true;
    ASSERT_EQ(cef::initialize(cef::Main_Args({"velmora", "--cpa=Test"}), settings, app), cef::Init_Result::Started);
    factory = cef::make_ref<Resources_Factory>();
    for (const char* scheme : {"vlui", "vlic", "vlif", "vl3image"}) {
      ASSERT_TRUE(cef::register_scheme_handler_factory(scheme, "", factory));
    }
    client = cef::make_ref<velmora_cef_test::Test_Client>();
    auto view = cef::Browser_View::create(client, "", cef::Browser_Settings(), nullptr, nullptr);
    ASSERT_TRUE(view);
    browser = cef::Ref_Ptr<cef::fake::Fake_Browser>(static_cast<cef::fake::Fake_Browser*>(view->browser().get()));
    ASSERT_TRUE(wait([&] { return browser->main_frame() != nullptr; }));
    frame = browser->main_frame();
  }

  void TearDown() override {
    if (browser) {
      browser->close_browser(true);
      wait([&] { return browser->is_closed(); });
    }
    browser.reset();
    frame.reset();
    cef::shutdown();
    cef::set_renderer_app_factory(nullptr);
    cef::set_engine(nullptr);
    engine.reset();
    ui::SetResourceEnvironment(nullptr);
  }

  static bool wait(const std::function<bool()>& done) { return cef::fake::Fake_Engine::run_until(done); }

  // Everything posted to the file thread so far has run (its tasks run in order): a save a touch asked for
  // cannot sweep behind the test's back afterwards.
  static bool drain_file_thread() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    if (!cef::post_task(cef::Thread_Id::File_Background, [ran] { *ran = true; })) return false;
    return wait([ran] { return ran->load(); });
  }

  cef::fake::Load_Result load(const std::string& url, const std::string& range = "",
                              const std::string& range_header = "Range") {
    auto r = cef::Request::create();
    r->set_url(url);
    r->set_resource_type(cef::Resource_Type::Image);
    if (!range.empty()) r->set_header_by_name(range_header, range, true);
    auto pending = engine->load(frame, r);
    EXPECT_TRUE(wait([&] { return pending->done(); })) << url;
    return pending->result();
  }

  cef::fake::Fake_Config config;
  std::shared_ptr<Test_Environment> environment;
  std::shared_ptr<cef::fake::Fake_Engine> engine;
  cef::Ref_Ptr<Resources_App> app;
  cef::Ref_Ptr<Resources_Factory> factory;
  cef::Ref_Ptr<velmora_cef_test::Test_Client> client;
  cef::Ref_Ptr<cef::fake::Fake_Browser> browser;
  cef::Ref_Ptr<cef::Frame> frame;
};

}  // namespace velmora_resources_test
