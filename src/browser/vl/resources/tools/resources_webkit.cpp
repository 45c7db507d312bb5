// The browser resources on the WebKit engine, for their end-to-end tests: a program built like the client
// (its resource handlers behind the four schemes, the shell's directories, a log on standard output) that
// runs under a test desktop and prints one line per check ("ok <name>" or "FAIL <name>: <detail>").
//
//   resources_webkit start                      opens the web UI's start page; prints "title <text>" when
//                                               the page sets its title, "no title" when none comes
//   resources_webkit pages <probe port> <png>   an extension's page fetches, shows and plays files of the
//                                               schemes; URL requests in the frame's context reach the
//                                               probe; a screenshot of the screen goes to <png>
//   resources_webkit requests <v4 port> <v6 port> filter|plain
//                                               an extension's page asks the probes (127.0.0.1, [::1],
//                                               localhost; other hosts through the v4 probe as proxy) for
//                                               images, scripts, frames and fetches, under the client's own
//                                               handler or a client without the filter; prints the page's
//                                               "report" lines
#include <gio/gio.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

#include "check_lines.h"
#include "cef/process.h"
#include "cef/tasks.h"
#include "cef/url.h"
#include "cef/views.h"
#include "cef/webkit/webkit_engine.h"
#include "glib_loop.h"
#include "handlers/client_handler.h"
#include "resources/asset_cache.h"
#include "resources/extension_manager.h"
#include "resources/resource_environment.h"
#include "shell/directories.h"
#include "shell/scheme_handler_factory.h"
#include "probe_app.h"

namespace {

using namespace com::velmora::cef;
namespace ui = com::velmora::client::ui;
namespace fs = std::filesystem;

using velmora_test::check;

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return velmora_test::run_glib_until(done, limit);
}

// What the program's shell gives the resources: the real per-user directories and a log on standard output.
class Program_Environment final : public ui::IResourceEnvironment {
 public:
  Program_Environment()
      : logger_(std::make_shared<spdlog::logger>("resources",
                                                 std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cout, true))),
        cache_(std::make_shared<ui::AssetCache>()) {
    logger_->set_pattern("log [%l] %v");
    logger_->set_level(spdlog::level::trace);
  }
  std::shared_ptr<spdlog::logger> GetLogger() override { return logger_; }
  std::shared_ptr<ui::AssetCache> GetAssetCache() override { return cache_; }
  fs::path GetCacheDirectory() override { return ui::GetCacheDirectory(*ui::ProcessCommandLine()); }
  fs::path GetExecutableDirectory() override { return ui::GetExecutableDirectory(); }
  fs::path GetExtensionsDirectory() override { return ui::GetConfigDirectory(*ui::ProcessCommandLine()) / "extensions"; }
  com::velmora::http_v2::Http_Client* GetHttpClient() override { return nullptr; }
  std::shared_ptr<ui::decentral::TokenCache> GetTokenCache() override { return nullptr; }
  std::shared_ptr<ui::IServerImageSource> GetServerImageSource() override { return nullptr; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<ui::AssetCache> cache_;
};

class Host final : public Window_Delegate, public Browser_View_Delegate {
 public:
  void on_window_created(Ref_Ptr<Window> w) override {
    window = w;
    w->add_child_view(view);
    w->center_window({900, 700});
    w->show();
  }
  void on_window_destroyed(Ref_Ptr<Window>) override {
    window.reset();
    view.reset();
  }
  bool is_frameless(Ref_Ptr<Window>) override { return true; }

  Ref_Ptr<Browser_View> view;
  Ref_Ptr<Window> window;
};

class Probe_Client final : public Client {
 public:
  std::map<std::string, std::pair<bool, std::string>> reports;
  std::optional<std::string> title;
  bool closed = false;

  bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Process_Id, Ref_Ptr<Process_Message> m) override {
    auto args = m->argument_list();
    if (m->name() == "Report") {
      reports[args->get_string(0)] = {args->get_bool(1), args->get_string(2)};
    } else if (m->name() == "Window.SetTitle") {
      title = args->get_string(0);
    }
    return true;
  }
  // Asked about the redirects of URL requests: addresses with "/blocked" are refused.
  Ref_Ptr<Resource_Request_Handler> get_resource_request_handler(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r,
                                                                 bool, bool, const std::string&,
                                                                 bool& disable_default) override {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(r->url());
    disable_default = r->url().find("/blocked") != std::string::npos;
    return nullptr;
  }
  void on_before_close(Ref_Ptr<Browser>) override { closed = true; }

  std::mutex mutex;
  std::vector<std::string> asked;
};

// Collects one URL request's answer (called on the thread that started it, here the UI thread).
class Collector final : public URL_Request_Client {
 public:
  void on_request_complete(Ref_Ptr<URL_Request> request) override {
    status = request->status();
    error = request->error();
    if (auto r = request->response()) {
      http_status = r->status();
      final_url = r->url();
    }
    on_ui = currently_on(Thread_Id::UI);
    done = true;
  }
  void on_download_data(Ref_Ptr<URL_Request>, const void* data, size_t length) override {
    body.append(static_cast<const char*>(data), length);
    on_ui = on_ui && currently_on(Thread_Id::UI);
  }

  bool done = false;
  bool on_ui = true;
  URL_Request_Status status = URL_Request_Status::Unknown;
  int error = 0;
  int http_status = 0;
  std::string final_url;
  std::string body;
};

// The addresses on the probe that the client was asked about (it is asked about the page's own requests too).
std::vector<std::string> asked_about(Probe_Client& client, const std::string& probe) {
  std::lock_guard<std::mutex> lock(client.mutex);
  std::vector<std::string> out;
  for (const auto& url : client.asked) {
    if (url.rfind(probe, 0) == 0) out.push_back(url);
  }
  return out;
}

Ref_Ptr<Collector> fetch(Ref_Ptr<Frame> frame, const std::string& url) {
  auto request = Request::create();
  request->set_url(url);
  auto collector = make_ref<Collector>();
  auto started = frame->create_url_request(request, collector);
  if (!started) {
    collector->done = true;
    collector->status = URL_Request_Status::Failed;
    return collector;
  }
  run_until([&] { return collector->done; });
  return collector;
}

std::string percent_encoded(const std::string& text) {
  char* escaped = g_uri_escape_string(text.c_str(), nullptr, false);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// Adds a cookie for the host to WebKit's store of the browser and waits for it.
bool add_cookie(Ref_Ptr<Browser> browser, const std::string& host, const std::string& name, const std::string& value) {
  WebKitWebView* view = com::velmora::cef::webkit::webkit_view_of(browser);
  if (!view) return false;
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
  SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), host.c_str(), "/", -1);
  struct Added {
    bool done = false;
    bool ok = false;
  } added;
  webkit_cookie_manager_add_cookie(
      manager, cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Added*>(data);
        a->ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        a->done = true;
      },
      &added);
  soup_cookie_free(cookie);
  run_until([&] { return added.done; });
  return added.ok;
}

struct Window_Run {
  Ref_Ptr<Probe_Client> client = make_ref<Probe_Client>();
  Ref_Ptr<Host> host = make_ref<Host>();
  Ref_Ptr<Window> window;
};

bool open(Window_Run& run, const std::string& url) {
  run.host->view = Browser_View::create(run.client, url, Browser_Settings(), nullptr, run.host);
  if (!run.host->view) return false;
  run.window = Window::create_top_level(run.host);
  return run.window != nullptr;
}

void close(Window_Run& run) {
  if (run.host->view) {
    if (auto browser = run.host->view->browser()) browser->host()->close_browser(true);
  }
  run_until([&] { return run.client->closed; }, std::chrono::seconds(20));
  run_until([&] { return !run.host->window; }, std::chrono::seconds(10));
}

int run_start() {
  Window_Run run;
  if (!open(run, "vlui://default/index.html")) return 1;
  run_until([&] { return run.client->title.has_value(); }, std::chrono::seconds(20));
  std::printf("%s\n", run.client->title ? ("title " + *run.client->title).c_str() : "no title");
  close(run);
  return 0;
}

int run_pages(int probe_port, const std::string& screenshot) {
  const fs::path folder = ui::GetConfigDirectory(*ui::ProcessCommandLine()) / "extensions" / "com.example.theme";
  check("the extension is valid", ui::ExtensionManager::isValidExtension(folder));
  auto [id, manifest] = ui::ExtensionManager::loadThemesFromDirectory(folder);
  const auto& content = std::get<ui::PropertyMap>(manifest.at("content"));
  const auto& themes = std::get<std::vector<ui::PropertyMap>>(content.at("themes"));
  const std::string theme = std::get<std::string>(themes.at(0).at("source"));
  check("the theme's address is its file's", theme.rfind("vlui://extension/com.example.theme/dark theme.css?v=", 0) == 0,
        theme);

  // The probe page (an extension's) reads the web UI's files as the web UI itself does.
  add_cross_origin_whitelist_entry("vlui://extension", "vlui", "default", false);
  add_cross_origin_whitelist_entry("vlui://extension", "vlic", "", true);
  Window_Run run;
  if (!open(run, "vlui://extension/com.example.theme/probe.html?theme=" + percent_encoded(theme))) return 1;
  auto& reports = run.client->reports;
  const char* expected[] = {"the page comes from the extension",
                            "206 for a range of a web-UI file",
                            "206 for the first byte alone",
                            "206 for the last five bytes",
                            "416 for a range past the end",
                            "404 for a file not in the table",
                            "404 for a file changed on disk",
                            "404 for a canonicalised %2e%2e",
                            "a vlic image shows",
                            "the extension theme applies",
                            "audio metadata from vlic gives the duration",
                            "the Opus file comes as audio/ogg"};
  run_until([&] {
    for (const char* name : expected) {
      if (!reports.count(name)) return false;
    }
    return true;
  }, std::chrono::seconds(60));
  for (const char* name : expected) {
    auto it = reports.find(name);
    check(name, it != reports.end() && it->second.first, it == reports.end() ? "not reported" : it->second.second);
  }
  run_until([&] { return reports.count("info an audio element with a vlic address") != 0; }, std::chrono::seconds(5));
  for (const auto& [name, outcome] : reports) {
    if (name.rfind("info ", 0) == 0) std::printf("%s: %s\n", name.c_str(), outcome.second.c_str());
  }

  // Requests in the frame's context: the frame's cookies and address go with them.
  auto browser = run.host->view->browser();
  auto frame = browser->main_frame();
  check("a cookie is stored for the probe", add_cookie(browser, "127.0.0.1", "flavour", "plum"));
  const std::string probe = "http://127.0.0.1:" + std::to_string(probe_port);
  auto plain = fetch(frame, probe + "/frame-request");
  check("a URL request reaches the probe", plain->status == URL_Request_Status::Success && plain->http_status == 200 &&
                                                 plain->body.find("probe") != std::string::npos && plain->on_ui,
        std::to_string(static_cast<int>(plain->status)) + " " + std::to_string(plain->http_status));
  auto followed = fetch(frame, probe + "/redirect?to=" + percent_encoded(probe + "/landing"));
  check("a redirect is followed after the client was asked",
        followed->status == URL_Request_Status::Success && followed->final_url == probe + "/landing" &&
            asked_about(*run.client, probe) == std::vector<std::string>{probe + "/landing"},
        followed->final_url);
  auto blocked = fetch(frame, probe + "/redirect?to=" + percent_encoded(probe + "/blocked"));
  check("a redirect the client refuses fails", blocked->status == URL_Request_Status::Failed && blocked->error == Error_Blocked,
        std::to_string(blocked->error));
  const fs::path picture = ui::GetCacheDirectory(*ui::ProcessCommandLine()) / "images" / "pic.png";
  std::ifstream in(picture, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto own = fetch(frame, "vlic://images/pic.png");
  check("a URL request of an own scheme goes through its factory",
        own->status == URL_Request_Status::Success && own->body == bytes && !bytes.empty(), std::to_string(own->body.size()));

  // What a person sees: the screen with the page on it.
  std::string command = "/usr/bin/import -window root '" + screenshot + "'";
  check("a screenshot is taken", std::system(command.c_str()) == 0);
  close(run);
  return 0;
}

// The client's own handler, with the page's reports and the test page's own navigation let through (the
// filter's navigation rule admits only the web UI's host, which serves only its listed files).
class Filtering_Client final : public ui::ClientHandler {
 public:
  Filtering_Client() : ui::ClientHandler(nullptr, "") {}
  bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Process_Id, Ref_Ptr<Process_Message> m) override {
    auto args = m->argument_list();
    if (m->name() == "Report") reports[args->get_string(0)] = {args->get_bool(1), args->get_string(2)};
    return true;
  }
  bool on_before_browse(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r, bool, bool) override {
    return r->url().rfind("vlui://extension/com.example.requests/", 0) != 0;
  }
  void on_before_close(Ref_Ptr<Browser> browser) override {
    ui::ClientHandler::on_before_close(browser);
    closed = true;
  }
  Ref_Ptr<Resource_Request_Handler> get_resource_request_handler(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame,
                                                                 Ref_Ptr<Request> r, bool navigation, bool download,
                                                                 const std::string& initiator,
                                                                 bool& disable_default) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      asked.push_back(r->url() + " referrer " + r->referrer_url());
    }
    return ui::ClientHandler::get_resource_request_handler(browser, frame, r, navigation, download, initiator,
                                                           disable_default);
  }
  std::map<std::string, std::pair<bool, std::string>> reports;
  bool closed = false;
  std::mutex mutex;
  std::vector<std::string> asked;   // "<url> referrer <referrer>"
};

// Sends every HTTP request of the browser's web context to the proxy, loopback addresses excepted.
void use_proxy(Ref_Ptr<Browser> browser, int port) {
  WebKitWebView* view = com::velmora::cef::webkit::webkit_view_of(browser);
  if (!view) return;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  const char* ignore[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), ignore);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_network_proxy_settings_free(settings);
}

int run_requests(int v4_port, int v6_port, bool filter) {
  const std::string page = "vlui://extension/com.example.requests/requests.html?v4=" + std::to_string(v4_port) +
                           "&v6=" + std::to_string(v6_port);
  // The page reads the web UI's files as the web UI itself does.
  add_cross_origin_whitelist_entry("vlui://extension", "vlui", "default", false);
  add_cross_origin_whitelist_entry("vlui://extension", "vlic", "", true);
  auto host = make_ref<Host>();
  auto filtering = make_ref<Filtering_Client>();
  auto plain = make_ref<Probe_Client>();
  Ref_Ptr<Client> client = filter ? Ref_Ptr<Client>(filtering) : Ref_Ptr<Client>(plain);
  auto& reports = filter ? filtering->reports : plain->reports;
  host->view = Browser_View::create(client, page, Browser_Settings(), nullptr, host);
  if (!host->view) return 1;
  use_proxy(host->view->browser(), v4_port);
  auto window = Window::create_top_level(host);
  if (!window) return 1;
  run_until([&] { return reports.count("done") != 0; }, std::chrono::seconds(90));
  for (const auto& [name, outcome] : reports) {
    std::printf("report %s: %s %s\n", name.c_str(), outcome.first ? "yes" : "no", outcome.second.c_str());
  }
  check("the page reported its end", reports.count("done") != 0);
  if (filter) {
    std::lock_guard<std::mutex> lock(filtering->mutex);
    for (const auto& line : filtering->asked) std::printf("asked %s\n", line.c_str());
  }
  host->view->browser()->host()->close_browser(true);
  run_until([&] { return filter ? filtering->closed : plain->closed; }, std::chrono::seconds(20));
  run_until([&] { return !host->window; }, std::chrono::seconds(10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Main_Args args(argc, argv);
  if (int code = execute_process(args, nullptr); code >= 0) return code;
  const std::string mode = argc > 1 ? argv[1] : "";
  com::velmora::cef::webkit::Webkit_Config config;
  config.extension_directory = (ui::GetExecutableDirectory() / "webkit_extension").string();
  config.software_rendering = true;   // the test desktop has no GPU
  com::velmora::cef::webkit::install_webkit_engine(config);
  auto app = make_ref<velmora_resources_probe::Probe_App>();
  if (initialize(args, Settings(), app) != Init_Result::Started) return 57005;
  ui::SetResourceEnvironment(std::make_shared<Program_Environment>());
  // The program's own factory, registered as the program registers it.
  for (const auto& [scheme, domain] : ui::VLClientUISchemeHandlerFactory::kRegistrations)
    register_scheme_handler_factory(scheme, domain, make_ref<ui::VLClientUISchemeHandlerFactory>());

  int code = 2;
  if (mode == "start") code = run_start();
  if (mode == "pages" && argc > 3) code = run_pages(std::atoi(argv[2]), argv[3]);
  if (mode == "requests" && argc > 4) {
    code = run_requests(std::atoi(argv[2]), std::atoi(argv[3]), std::string(argv[4]) == "filter");
  }
  clear_scheme_handler_factories();
  shutdown();
  ui::SetResourceEnvironment(nullptr);
  std::printf("exit %d failures %d\n", code, velmora_test::check_failures());
  std::fflush(stdout);
  return code != 0 ? code : (velmora_test::check_failures() ? 1 : 0);
}
