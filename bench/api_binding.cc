// One API call of the web UI, page -> native -> page, through the client on WebKit under a private X server:
// the page's "getChromeVersion" leaves the web process as "VLClient.getChromeVersion" (the number of the
// round trip as its callback id), reaches the client's handler of the main window, the binding's dispatch (the
// frame's address checked against the web UI's), the registry's lookup and the method binding's conversion;
// the member answers at once, and the "vlclient_callback" answer calls the page's "pong", which makes the next
// call. Interleaved in the same run, each batch of the same number of round trips:
//   floor      bare user-message round trips between the web-process module and the browser process (no layer,
//              no page);
//   reference  the browser layer's own page -> native -> page trip ("ping" answered by "pong" at once by a
//              client that does nothing else), as bench/browser_layer.cc measures it;
//   named      the same API call run on a thread of its own ("VL_Message_Handler") that the client hands each
//              message to, the member's answer sent from there: what starting the methods on such a thread
//              instead of the UI thread costs.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "binding/vl_binding_browser.h"
#include "cef/tasks.h"
#include "cef/webkit/webkit_engine.h"
#include "desktop_session.h"
#include "glib_loop.h"
#include "shell/client_app_browser.h"
#include "shell/main_context.h"
#include "shell/main_message_loop.h"
#include "shell/root_window_manager.h"
#include "test_tools.h"
#include "webkit_round_trips.h"

namespace {

using namespace com::velmora::cef;
namespace ui = com::velmora::client::ui;
using Clock = std::chrono::steady_clock;
using velmora_bench::run_batch;

constexpr int kRoundTrips = 2000;

// The page of the web UI: a batch of API calls, then "finish" (the client's "checkForUpdate"), which also
// says the page is ready once it loaded.
constexpr char kApiPage[] =
    "<!doctype html><script>"
    "function pong(n) { if (n < 0) return; if (n < 2000) api(n + 1); else finish(); }"
    "finish();</script>";
// The pages of the reference and the named-thread trips (plain browsers with clients of this benchmark).
constexpr char kPingPage[] =
    "data:text/html,<!doctype html><script>"
    "function pong(n) { if (n < 2000) ping(n + 1); else done(); }"
    "done();</script>";
constexpr char kNamedPage[] =
    "data:text/html,<!doctype html><script>"
    "function pong(n) { if (n < 2000) api(n + 1); else done(); }"
    "done();</script>";
static_assert(kRoundTrips == 2000, "the pages count to kRoundTrips");

// The updater's check ends a batch of API calls.
class Batch_End : public ui::UpdateManager {
 public:
  void checkForUpdate() override { quit_message_loop(); }
};

// A client that ends the loop at "done" and otherwise either answers "pong" at once (reference) or hands
// "VLClient.<method>" to the named thread, which runs the method's binding there (named).
class Bench_Client : public Client {
 public:
  explicit Bench_Client(Ref_Ptr<Task_Runner> named = nullptr) : m_named(std::move(named)) {}
  void on_before_close(Ref_Ptr<Browser>) override { closed = true; }
  bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame> frame, Process_Id source,
                                   Ref_Ptr<Process_Message> m) override {
    if (m->name() == "done") {
      quit_message_loop();
      return true;
    }
    if (m_named) {
      m_named->post_task([frame, source, m] {
        auto binding = ui::VLBindingBrowser::instance();
        auto* method = binding ? binding->findMethod(m->name().substr(std::string("VLClient.").size())) : nullptr;
        if (method) method->invoke(frame, source, m->argument_list());
      });
      return true;
    }
    auto pong = Process_Message::create("pong");
    pong->argument_list()->set_int(0, m->argument_list()->get_int(0));
    frame->send_process_message(Process_Id::Renderer, pong);
    return true;
  }
  bool closed = false;

 private:
  Ref_Ptr<Task_Runner> m_named;
};

// Starts a batch by handing the page "pong" 0, then runs it.
bool page_batch(const Ref_Ptr<Browser>& browser) {
  auto start = Process_Message::create("pong");
  start->argument_list()->set_int(0, 0);
  browser->main_frame()->send_process_message(Process_Id::Renderer, start);
  return run_batch(std::chrono::seconds(120));
}

void BM_WebkitApiCallRoundTrips(benchmark::State& state) {
  // The client's start (the layer, the voice library, the main context) happens once per process.
  static bool ran = false;
  if (std::exchange(ran, true)) {
    state.SkipWithError("the client starts once per process: run without repetitions");
    return;
  }
  std::string error;
  auto desktop = velmora_bench::start_webkit_desktop(error);
  if (!desktop) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The client's folders in a home of this run; the voice library finds no sound server.
  velmora_test::Temp_Dir home;
  for (auto sub : {".config", ".cache"}) std::filesystem::create_directories(home.path() / sub);
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / ".cache").c_str(), 1);
  setenv("VELMORA_SINGLE_INSTANCE_SEGMENT", ("velmora-bench-" + std::to_string(getpid())).c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (home.path() / "no-sound-server").string()).c_str(), 1);
  const std::filesystem::path page = home.path() / "ui.html";
  std::ofstream(page) << kApiPage;
  const std::string page_url = "file://" + page.string();

  set_log_hook([](Log_Severity, std::string_view) {});
  webkit::Webkit_Config config;
  config.extension_directory = VELMORA_BENCH_WEBKIT_EXTENSION_DIR;
  config.software_rendering = true;
  webkit::install_webkit_engine(config);
  const std::vector<std::string> args{"velmora", "--initial-url-override=" + page_url};
  auto command_line = Command_Line::create();
  command_line->init_from_argv(args);
  auto context = std::make_unique<ui::MainContext>(command_line, 0);
  Settings settings;
  context->PopulateSettings(settings);
  auto loop = std::make_unique<ui::MainMessageLoop>();
  context->SetApiBindingFactory(&ui::VLBindingBrowser::makeForMainContext);
  if (!context->InitializeBrowserProcess(Main_Args(args), settings, make_ref<ui::ClientAppBrowser>(), -1)) {
    state.SkipWithError("the client did not start on WebKit");
    loop.reset();
    context.reset();
    set_engine(nullptr);
    set_log_hook(nullptr);
    return;
  }
  auto binding = com::velmora::client::ui::VLBindingBrowser::instance();
  binding->setUpdateManager(std::make_unique<Batch_End>());

  // The web UI's window; its page says "finish" once its script ran.
  auto window = context->GetRootWindowManager()->CreateRootWindow("vl_main_window", {}, page_url);
  bool ready = run_batch(std::chrono::seconds(60));
  auto api_browser = window ? window->GetBrowser() : nullptr;
  ready = ready && api_browser;

  auto named_thread = Thread::create("VL_Message_Handler");
  auto ping_client = make_ref<Bench_Client>();
  auto named_client = make_ref<Bench_Client>(named_thread->task_runner());
  auto ping_view = Browser_View::create(ping_client, kPingPage, Browser_Settings(), nullptr, nullptr);
  ready = ready && ping_view && run_batch(std::chrono::seconds(60));
  auto named_view = Browser_View::create(named_client, kNamedPage, Browser_Settings(), nullptr, nullptr);
  ready = ready && named_view && run_batch(std::chrono::seconds(60));

  // The floor: the module asks, the browser process answers each at once.
  WebKitWebContext* web_context = ready ? webkit_web_view_get_context(webkit::webkit_view_of(api_browser)) : nullptr;
  gulong bare_handler = 0;
  if (web_context) bare_handler = velmora_bench::answer_bare_messages(web_context);

  double api_seconds = 0, ping_seconds = 0, bare_seconds = 0, named_seconds = 0;
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("a page did not load");
      break;
    }
    const auto t0 = Clock::now();
    const bool api_done = page_batch(api_browser);
    const auto t1 = Clock::now();
    auto bare = Process_Message::create("bare");
    bare->argument_list()->set_int(0, kRoundTrips);
    ping_view->browser()->main_frame()->send_process_message(Process_Id::Renderer, bare);
    const bool bare_done = run_batch(std::chrono::seconds(120));
    const auto t2 = Clock::now();
    const bool ping_done = page_batch(ping_view->browser());
    const auto t3 = Clock::now();
    const bool named_done = page_batch(named_view->browser());
    const auto t4 = Clock::now();
    if (!api_done || !bare_done || !ping_done || !named_done) {
      state.SkipWithError("a batch of round trips did not finish");
      break;
    }
    api_seconds += std::chrono::duration<double>(t1 - t0).count();
    bare_seconds += std::chrono::duration<double>(t2 - t1).count();
    ping_seconds += std::chrono::duration<double>(t3 - t2).count();
    named_seconds += std::chrono::duration<double>(t4 - t3).count();
  }
  if (api_seconds > 0 && bare_seconds > 0 && ping_seconds > 0 && named_seconds > 0) {
    const double trips = static_cast<double>(kRoundTrips) * static_cast<double>(state.iterations());
    state.counters["api_us"] = api_seconds / trips * 1e6;
    state.counters["floor_bare_us"] = bare_seconds / trips * 1e6;
    state.counters["reference_layer_us"] = ping_seconds / trips * 1e6;
    state.counters["named_thread_us"] = named_seconds / trips * 1e6;
    state.counters["api_to_floor"] = api_seconds / bare_seconds;   // target: at most 1.5
    state.counters["api_to_reference"] = api_seconds / ping_seconds;
    state.counters["named_to_api"] = named_seconds / api_seconds;
  }

  if (bare_handler) g_signal_handler_disconnect(web_context, bare_handler);
  named_thread->stop();
  for (auto* view : {ping_view.get(), named_view.get()}) {
    if (view && view->browser()) view->browser()->host()->close_browser(true);
  }
  velmora_test::run_glib_until([&] { return (!ping_view || ping_client->closed) && (!named_view || named_client->closed); },
                               std::chrono::seconds(20));
  ping_view.reset();
  named_view.reset();
  api_browser.reset();
  window.reset();
  context->GetRootWindowManager()->CloseAllWindows(true);
  velmora_test::run_glib_until([&] { return binding->noBrowsers(); }, std::chrono::seconds(20));
  binding.reset();
  context->Shutdown();
  loop.reset();
  context.reset();
  set_engine(nullptr);
  set_log_hook(nullptr);
}
// Interleaved batches in one start of the client; the smoke run of ctest makes one.
BENCHMARK(BM_WebkitApiCallRoundTrips)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 1 : 5);

}  // namespace

VELMORA_BENCHMARK_MAIN();
