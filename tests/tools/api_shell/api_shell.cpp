// A browser program on the WebKit engine with the client's own web-process module, for end-to-end tests of
// the page's API on a real window. It serves a fixture page from a folder on "vlui://api_shell/", hands
// the page's "VLClient.<method>" calls to a host of bound methods, records the "Window.*" messages, and
// prints one line per check ("ok <name>" or "FAIL <name>: <detail>"), the page's own reports among them.
// It ends with exit code 0 when the page closed its window and every check held.
//
//   velmora_api_shell echo <pages folder> <page>   the page's calls reach echo members (echo_members.h)
//   velmora_api_shell binding <pages folder> <page>   the page's calls reach the client's own binding object
//   velmora_api_shell host <pages folder> <page> [--dns-port=N] [--ca-file=PATH] [--chain-root=HEX] [--bookmark=UUID]
//                          [--bookmark-address=NAME] [--account-ca-file=PATH]
//       the program's main context (settings database, logs, binding and domains) answers the page; its
//       neighbours are the tests': the resolver asks only the DNS server on 127.0.0.1:N (no lookup servers),
//       its HTTPS clients (the well-known documents' and the file transfers') trust the CA file, the voice library
//       trusts the chain root of that private scalar, and
//       a recording account side holds one default identity ("u-main", nickname "Page tester") and a bookmark
//       of that uuid, naming that server, without a cached address when one is given. Its calls
//       are printed once the run ended ("account: <call>"). With an account CA file the account services start
//       again trusting it (the account service of "sync_redirect.json" is the test's).
//
// The host is chosen by the mode.
#include <gio/gio.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "api/mock/in_memory_account_side.h"

#include "binding/vl_binding_browser.h"
#include "decentral/well_known_cache.h"
#include "check_lines.h"
#include "cef/process.h"
#include "cef/tasks.h"
#include "cef/url.h"
#include "cef/views.h"
#include "cef/webkit/webkit_engine.h"
#include "echo_members.h"
#include "renderer/client_app_renderer.h"
#include "shell/app_log.h"
#include "shell/client_app_browser.h"
#include "shell/main_context.h"
#include "shell/main_message_loop.h"
#include "test_handlers.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmprotobufrpc/http/http_client.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "test_tools.h"
#include "x_screenshot.h"

namespace {

using namespace com::velmora::cef;
namespace ui = com::velmora::client::ui;

using velmora_test::check;

// What answers the page's API calls. The echo host binds the echo members; other hosts may bind the
// client's own binding.
class Api_Host {
 public:
  virtual ~Api_Host() = default;
  // A "VLClient.<method>" message of the page; false when nothing takes the name.
  virtual bool on_call(Ref_Ptr<Frame> frame, Ref_Ptr<Process_Message> message) = 0;
  // The page reported a check; the host may act on it (see the page's phases).
  virtual void on_report(const std::string& check, bool ok) {}
  // The browser closed; answers held over the close go out now.
  virtual void on_closed() {}
  // Checks of its own once the run ended.
  virtual void final_checks() {}
};

class Window_Host final : public Window_Delegate, public Browser_View_Delegate {
 public:
  void on_window_created(Ref_Ptr<Window> w) override {
    window = w;
    w->add_child_view(view);
    w->center_window({1000, 700});
    w->set_title("Velmora API shell");
    w->show();
  }
  void on_window_destroyed(Ref_Ptr<Window>) override {
    window.reset();
    view.reset();
    // The program's loop releases its services first (host mode).
    if (auto* loop = ui::MainMessageLoop::Get()) {
      loop->Quit();
    } else {
      quit_message_loop();
    }
  }
  bool get_linux_window_properties(Ref_Ptr<Window>, Linux_Window_Properties& p) override {
    p.wm_class_class = "Velmora";
    p.wm_class_name = "velmora-api-shell";
    p.wm_role_name = "main";
    return true;
  }

  Ref_Ptr<Browser_View> view;
  Ref_Ptr<Window> window;
};

// The text of a message's list, entries joined by "|" (null as "null").
std::string list_text(const List_Value& l) {
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += "|";
    out += l.kind(i) == Value_Kind::String ? l.get_string(i) : value_kind_name(l.kind(i));
  }
  return out;
}

class Shell_Client final : public Client {
 public:
  Shell_Client(Api_Host& host, Ref_Ptr<Window_Host> window, std::string page)
      : m_host(host), m_window(std::move(window)), m_page(std::move(page)) {}

  std::vector<std::string> window_messages;   // "Window.SetTitle a|null|b"
  std::map<std::string, bool> reports;
  int main_id = -1;
  bool closed = false;

  void report(const std::string& name, bool ok, const std::string& detail) {
    std::printf("page: %s %s %s\n", name.c_str(), ok ? "true" : "false", detail.c_str());
    check("page " + name, ok, detail);
    reports[name] = ok;
    if (name == "screenshot") screenshot();
    m_host.on_report(name, ok);
  }

  bool on_process_message_received(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Process_Id,
                                   Ref_Ptr<Process_Message> m) override {
    const std::string& name = m->name();
    if (name.rfind("Window.", 0) == 0) {
      window_messages.push_back(name + " " + list_text(*m->argument_list()));
      auto window = m_window->window;
      if (name == "Window.SetTitle" && window && m->argument_list()->kind(0) == Value_Kind::String) {
        window->set_title(m->argument_list()->get_string(0));
      }
      if (name == "Window.Close") browser->host()->close_browser(false);
      return true;
    }
    if (name.rfind("VLClient.", 0) == 0) {
      if (!m_host.on_call(frame, m)) unbound.push_back(name);
      return true;
    }
    return false;
  }
  void on_before_close(Ref_Ptr<Browser> browser) override {
    if (browser->identifier() != main_id) return;
    closed = true;
    m_host.on_closed();
  }

  std::vector<std::string> unbound;

 private:
  void screenshot() {
    const char* display = g_getenv("DISPLAY");
    auto view = m_window->view;
    auto browser = view ? view->browser() : nullptr;
    unsigned long xid = browser && browser->host() ? browser->host()->window_handle() : 0;
    auto path = velmora_test::test_output_dir() / ("api_shell_" + std::filesystem::path(m_page).stem().string() + ".png");
    // The page paints itself green when every check it made held. It has just been minimised, maximised and
    // raised, and on a loaded machine the window manager and the window's own drawing can lag the page's
    // report: the window is read again, the main loop running meanwhile, for up to 3 s (the page waits that
    // long before it reloads).
    velmora_test::Screenshot shot;
    size_t green = 0;
    const gint64 give_up = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    for (;;) {
      shot = velmora_test::take_screenshot(display ? display : "", xid);
      green = shot.count(0x1e8e3e);
      if ((!shot.empty() && green > shot.rgb.size() / 3 / 2) || g_get_monotonic_time() >= give_up) break;
      for (const gint64 next = g_get_monotonic_time() + G_USEC_PER_SEC / 10; g_get_monotonic_time() < next;)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    }
    bool saved = !shot.empty() && shot.save_png(path);
    check("a screenshot of the page", saved && green > shot.rgb.size() / 3 / 2,
          path.string() + ", " + std::to_string(green) + " green pixels");
    std::printf("screenshot: %s\n", path.string().c_str());
  }

  Api_Host& m_host;
  Ref_Ptr<Window_Host> m_window;
  std::string m_page;
};

// The echo host: the page's calls reach the echo members; the page's phases drive the held answers.
class Echo_Host final : public Api_Host {
 public:
  explicit Echo_Host(Shell_Client*& client)
      : m_members([&client](const std::string& c, bool ok, const std::string& d) { client->report(c, ok, d); }) {
    m_members.bind(m_map);
  }
  bool on_call(Ref_Ptr<Frame> frame, Ref_Ptr<Process_Message> message) override {
    return m_members.invoke(m_map, frame, message);
  }
  void on_report(const std::string& name, bool) override {
    // The page reloaded while its call was held: the late answer finds no page to reach.
    if (name == "reloaded") m_late_after_reload = m_members.answer_held();
  }
  void on_closed() override { m_late_after_close = m_members.answer_held(); }
  void final_checks() override {
    check("a call held over the reload was answered late", m_late_after_reload);
    check("a call held over the close was answered late", m_late_after_close);
    const auto& ids = m_members.callback_ids();
    bool consecutive = !ids.empty();
    for (size_t i = 1; i < ids.size(); ++i) consecutive &= ids[i] == ids[0] + static_cast<int32_t>(i);
    check("callback ids go on one by one, across the reload, none for refused calls", consecutive,
          std::to_string(ids.size()) + " ids from " + (ids.empty() ? "-" : std::to_string(ids[0])));
  }

 private:
  velmora_api_shell::Echo_Members m_members;
  ui::MethodMap m_map;
  bool m_late_after_reload = false;
  bool m_late_after_close = false;
};

// The client's own binding object answers the page's calls, the window's browser being its one browser (its
// Ui domain opens the file dialogs for that window). The page's reports (argumentTests) go to the shell. The
// binding is asked for at each call: the program's main context releases its own before the loop ends.
class Binding_Host final : public Api_Host {
 public:
  using Binding_Source = std::function<Ref_Ptr<ui::VLBindingBrowser>()>;
  Binding_Host(Shell_Client*& client, Binding_Source binding) : m_client(client), m_binding(std::move(binding)) {}
  void attach(Ref_Ptr<Browser> browser) {
    if (auto binding = m_binding()) binding->addBrowser(std::move(browser));
  }
  bool on_call(Ref_Ptr<Frame> frame, Ref_Ptr<Process_Message> message) override {
    const std::string method = message->name().substr(sizeof "VLClient." - 1);
    auto arguments = message->argument_list();
    if (method == "argumentTests") {
      auto report = arguments->get_dictionary(0);
      if (report && m_client) m_client->report(report->get_string("check"), report->get_bool("ok"), report->get_string("detail"));
      return true;
    }
    auto binding = m_binding();
    ui::MessageBindingBase* bound = binding ? binding->findMethod(method) : nullptr;
    if (!bound) return false;
    try {
      bound->invoke(frame, Process_Id::Renderer, arguments);
    } catch (const std::exception& e) {
      check("the call " + method + " runs", false, e.what());
    }
    return true;
  }

 private:
  Shell_Client*& m_client;
  Binding_Source m_binding;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The fixture pages of the folder on "vlui://api_shell/<file name>" (a query after the name is the page's).
void serve_pages(const std::string& pages) {
  auto factory = make_ref<velmora_cef_test::Test_Factory>([pages](Ref_Ptr<Request> r) -> Ref_Ptr<Resource_Handler> {
    URL_Parts p;
    parse_url(r->url(), p);
    std::filesystem::path file = std::filesystem::path(pages) / std::filesystem::path(p.path).filename();
    if (!std::filesystem::is_regular_file(file)) return nullptr;
    return make_ref<velmora_cef_test::Body_Handler>(read_file(file));
  });
  register_scheme_handler_factory("vlui", "api_shell", factory);
}

// The page's browser view in a top-level window; false when either does not open.
bool open_window(const Ref_Ptr<Shell_Client>& client, const Ref_Ptr<Window_Host>& window_host, const std::string& page) {
  window_host->view = Browser_View::create(client, "vlui://api_shell/" + page, Browser_Settings(), nullptr, window_host);
  check("a browser view opens", window_host->view != nullptr);
  if (!window_host->view) return false;
  client->main_id = window_host->view->browser()->identifier();
  const bool opened = Window::create_top_level(window_host) != nullptr;
  check("a window opens", opened);
  return opened;
}

int run_echo(const std::string& pages, const std::string& page) {
  serve_pages(pages);

  Shell_Client* client_ref = nullptr;
  Echo_Host host(client_ref);
  auto window_host = make_ref<Window_Host>();
  auto client = make_ref<Shell_Client>(host, window_host, page);
  client_ref = client.get();
  if (!open_window(client, window_host, page)) return 1;
  run_message_loop();

  check("the page closed its window", client->closed && !window_host->window);
  for (const char* name : {"the API object", "window functions and os", "texts", "hostile calls",
                           "echo: the method binding example", "echo: numbers at each width",
                           "a persistent callback five times", "a thousand answers and events in order",
                           "screenshot", "phase 1 done", "reloaded", "after the reload", "phase 2 done"}) {
    check(std::string("the page reported: ") + name, client->reports.count(name) != 0);
  }
  std::vector<std::string> titles;
  for (auto& w : client->window_messages) titles.push_back(w);
  const std::vector<std::string> expected = {"Window.SetTitle ",          "Window.SetTitle null", "Window.SetTitle a|null|b",
                                             "Window.Minimize ",          "Window.Maximize ",     "Window.Activate ",
                                             "Window.SetTitle Velmora API", "Window.Close "};
  std::string seen;
  for (auto& t : titles) seen += "[" + t + "] ";
  check("the window functions reach the shell with their lists", titles == expected, seen);
  std::string unbound;
  for (auto& u : client->unbound) unbound += u + " ";
  check("only the unbound right call reached no member", unbound == "VLClient.setUpdateChannel ", unbound);
  host.final_checks();
  window_host->view.reset();
  return 0;
}

// The page in the shell's window with the binding's host, until the page closed its window. The page reports
// "done" (with whether its checks held) before it closes it.
int run_page(Binding_Host::Binding_Source binding, const std::string& page, const std::function<void()>& run_loop) {
  Shell_Client* client_ref = nullptr;
  Binding_Host host(client_ref, std::move(binding));
  auto window_host = make_ref<Window_Host>();
  auto client = make_ref<Shell_Client>(host, window_host, page);
  client_ref = client.get();
  if (!open_window(client, window_host, page)) return 1;
  host.attach(window_host->view->browser());
  run_loop();

  check("the page closed its window", client->closed && !window_host->window);
  check("the page reported: done", client->reports.count("done") != 0);
  window_host->view.reset();
  return 0;
}

int run_binding(const std::string& pages, const std::string& page) {
  serve_pages(pages);
  const std::filesystem::path config = std::filesystem::path(g_get_user_config_dir()) / "velmora-api-shell";
  std::filesystem::create_directories(config);
  boost::asio::io_context io;
  auto binding = make_ref<ui::VLBindingBrowser>(io, config);
  return run_page([&binding] { return binding; }, page, [] { run_message_loop(); });
}

// The value of "--name=value" among the arguments ("" when absent).
std::string option(const std::vector<std::string>& arguments, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (const auto& a : arguments) {
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  }
  return "";
}

// The program's start (its main context starts the embedded browser), the page as its main URL, the tests'
// neighbours in place, the page's run, and the program's shutdown in its order.
int run_host(const Main_Args& args, const std::string& pages, const std::string& page,
             const std::vector<std::string>& options) {
  auto command_line = Command_Line::create();
  command_line->init_from_argv(std::vector<std::string>{"velmora", "--initial-url-override=vlui://api_shell/" + page});
  const std::string ca_file = option(options, "ca-file");
  // The HTTPS file transfers load OpenSSL's default locations: here the tests' CA.
  if (!ca_file.empty()) setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  auto context = std::make_unique<ui::MainContext>(command_line, 0);
  // The well-known documents come through a client that trusts the tests' CA; it outlives the context.
  std::unique_ptr<com::velmora::http_v2::Http_Client> trusting_http;
  Settings settings;
  context->PopulateSettings(settings);
  auto loop = std::make_unique<ui::MainMessageLoop>();
  context->SetApiBindingFactory(&ui::VLBindingBrowser::makeForMainContext);
  const bool started = context->InitializeBrowserProcess(args, settings, make_ref<ui::ClientAppBrowser>(), -1);
  check("the program's main context starts on WebKit", started);
  int code = 1;
  auto account = std::make_shared<ui::InMemoryAccountSide>();
  if (started) {
    // Debug lines too: what must never reach the log must not reach it at any level.
    ui::SetAppLogLevel(spdlog::level::debug);
    if (const std::string root = option(options, "chain-root"); !root.empty()) {
      const std::string scalar = velmora_test::from_hex(root);
      com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
      com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
      com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
    }
    auto binding = ui::VLBindingBrowser::instance();
    char* identity = nullptr;
    check("an identity is made", binding && vl3client_createIdentity(&identity) == 0 && identity);
    account->setIdentities({{"u-main", "Main", "Page tester", "", true, identity ? identity : ""}});
    if (const std::string bookmark = option(options, "bookmark"); !bookmark.empty())
      account->addBookmark({bookmark, "", option(options, "bookmark-address")});
    if (identity) freeMemory(identity);
    if (binding) {
      binding->setAccountSide(account);
      com::velmora::vldns::VLDNSClient_Settings resolver;
      const std::string dns_port = option(options, "dns-port");
      if (!dns_port.empty()) {
        const auto port = static_cast<uint16_t>(std::stoi(dns_port));
        resolver.resolver.servers = std::vector<com::velmora::vldns::Dns_Server>{
            {boost::asio::ip::make_address("127.0.0.1"), port, port}};
        resolver.resolver.fallback_ipv4.clear();
        resolver.resolver.fallback_ipv6.clear();
        resolver.resolver.query_timeout = std::chrono::seconds(2);
        resolver.resolver.tries = 1;
        resolver.lookup_port = 1;   // nothing listens there: no lookup server answers
      }
      binding->setResolverSettings(resolver, ca_file);
      if (!ca_file.empty()) {
        com::velmora::http_v2::Client_Settings http_settings;
        http_settings.timeout_seconds = 10;
        http_settings.ca_file = ca_file;
        trusting_http = std::make_unique<com::velmora::http_v2::Http_Client>(context->GetIoContext(), http_settings);
        context->ReplaceWellKnownCache(std::make_shared<ui::decentral::WellKnownCache>(trusting_http.get(), context->GetLogger()));
      }
      if (const std::string account_ca = option(options, "account-ca-file"); !account_ca.empty())
        binding->restartAccountServices(account_ca);
    }
    serve_pages(pages);
    code = run_page([] { return ui::VLBindingBrowser::instance(); },
                    page, [&loop] { loop->Run(); });
  }
  if (is_initialized()) context->Shutdown();
  loop.reset();
  context.reset();
  for (const auto& call : account->calls()) std::printf("account: %s\n", call.c_str());
  ui::EndAppLogWorker();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Main_Args args(argc, argv);
  if (int code = execute_process(args, nullptr); code >= 0) return code;
  std::string mode = argc > 1 ? argv[1] : "";
  com::velmora::cef::webkit::Webkit_Config config;
  config.extension_directory = VELMORA_CLIENT_EXTENSION_DIR;   // the client's own module
  config.software_rendering = true;                            // the desktop of the tests has no GPU
  com::velmora::cef::webkit::install_webkit_engine(config);
  if (mode == "host" && argc > 3) {
    const int code = run_host(args, argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    std::printf("exit %d failures %d\n", code, velmora_test::check_failures());
    std::fflush(stdout);
    return code == 0 && velmora_test::check_failures() == 0 ? 0 : (code ? code : 1);
  }
  Settings settings;
  // The same schemes as the client's processes declare.
  Init_Result started = initialize(args, settings, make_ref<ui::ClientAppBase>());
  check("the layer starts on WebKit", started == Init_Result::Started);
  if (started != Init_Result::Started) return started == Init_Result::Failed ? 57005 : 0;
  int code = 2;
  if (mode == "echo" && argc > 3) code = run_echo(argv[2], argv[3]);
  if (mode == "binding" && argc > 3) code = run_binding(argv[2], argv[3]);
  shutdown();
  std::printf("exit %d failures %d\n", code, velmora_test::check_failures());
  std::fflush(stdout);
  return code == 0 && velmora_test::check_failures() == 0 ? 0 : (code ? code : 1);
}
