// The request filter's decisions for a page's requests: a mix of the web UI's own resources, embedded and
// outside frames and scripts, fetches to the client's services and to this machine, and frame-extraction
// requests, each decided with its referrer and the web UI's address.
//
// In the same run:
// - floor: the layer's parse_url of the three addresses of each request (the request, its referrer, the web
//   UI), which any decision needs;
// - reference: the same decision made by hand on GLib's URI parser (g_uri_split of the three addresses, then
//   the same host rules), checked to agree with ours on every request.
// Printed: ns per decision of each, and ours over the floor ("of_floor", the target is at most 1.5) and over
// the reference ("of_reference").
//
// And what asking costs a page on WebKit: a vlui page with 300 vlui images, every request of it asked about
// (the web process waits for the browser process's answer to each), beside the same page loaded with the
// question turned off (the floor), on a private X server. The layer's engine is set once per process, so each
// load runs in a child process of this program ("page-load ask|quiet"), the two kinds in turn; the page
// measures itself (navigation start to its load event). Printed: the median load of each and ours over the
// floor ("of_floor", the target is at most 1.25).
#include <benchmark/benchmark.h>

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cef/process.h"
#include "cef/tasks.h"
#include "cef/url.h"
#include "cef/views.h"
#include "cef/webkit/webkit_engine.h"
#include "desktop_session.h"
#include "glib_loop.h"
#include "handlers/request_filter.h"
#include "test_handlers.h"

using namespace com::velmora::client::ui;
namespace cef = com::velmora::cef;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMain = "vlui://app/index.html";

struct Request {
  std::string url;
  std::string referrer;
  cef::Resource_Type type;
};

std::vector<Request> requests() {
  std::vector<Request> out;
  for (int i = 0; i < 25; ++i) {
    const std::string n = std::to_string(i);
    out.push_back({"vlui://app/img/avatar" + n + ".png", kMain, cef::Resource_Type::Image});
    out.push_back({"vlui://app/js/chunk" + n + ".js", kMain, cef::Resource_Type::Script});
    out.push_back({"https://www.video.example/embed/" + n + "?autoplay=1", kMain, cef::Resource_Type::Sub_Frame});
    out.push_back({"https://cdn.outside.example/lib" + n + ".js", kMain, cef::Resource_Type::Script});
    out.push_back({"https://api.service.example/v1/items?page=" + n, kMain, cef::Resource_Type::XHR});
    out.push_back({"https://evilapi.example/v1/items?page=" + n, kMain, cef::Resource_Type::XHR});
    out.push_back({"http://127.0.0.1:8080/probe" + n, kMain, cef::Resource_Type::Image});
    out.push_back({"http://[::1]:8080/probe" + n, kMain, cef::Resource_Type::XHR});
    out.push_back({"http://192.168.1." + n + "/router", kMain, cef::Resource_Type::Image});
    out.push_back({"vlic://icons/" + n + ".gif?vl-frame=1", kMain, cef::Resource_Type::Image});
    out.push_back({"https://images.outside.example/a" + n + ".jpg", "https://www.video.example/embed/1",
                   cef::Resource_Type::Image});
    out.push_back({"https://www.video.example/player" + n + ".js", "https://www.video.example/embed/1",
                   cef::Resource_Type::Script});
  }
  return out;
}

RequestPolicySettings settings() {
  RequestPolicySettings s;
  s.embed_hosts = {"video.example", "music.example"};
  s.service_hosts = {"service.example"};
  return s;
}

// ---- the reference: the same rules on GLib's parser ----

struct Glib_Parts {
  std::string scheme, host;
  int port = -1;
};

Glib_Parts glibParts(const std::string& url) {
  Glib_Parts parts;
  gchar* scheme = nullptr;
  gchar* host = nullptr;
  if (g_uri_split(url.c_str(), G_URI_FLAGS_NONE, &scheme, nullptr, &host, &parts.port, nullptr, nullptr, nullptr,
                  nullptr)) {
    if (scheme) {
      gchar* lower = g_ascii_strdown(scheme, -1);
      parts.scheme = lower;
      g_free(lower);
    }
    if (host) {
      gchar* lower = g_ascii_strdown(host, -1);
      // The layer keeps IPv6 literals in brackets.
      parts.host = std::string(lower).find(':') != std::string::npos ? "[" + std::string(lower) + "]" : lower;
      g_free(lower);
    }
  }
  g_free(scheme);
  g_free(host);
  return parts;
}

bool underAny(const std::string& host, const std::vector<std::string>& bases) {
  for (const auto& base : bases) {
    if (HostIsOrUnder(host, base)) return true;
  }
  return false;
}

RequestFilter::Decision referenceDecision(const Request& r, const RequestPolicySettings& s) {
  const Glib_Parts parts = glibParts(r.url);
  const Glib_Parts main = glibParts(kMain);
  const Glib_Parts referrer = glibParts(r.referrer);
  bool exempt = underAny(parts.host, s.embed_hosts);
  for (const char* scheme : {"vl3image", "vlui", "vlic", "vlif"}) exempt = exempt || parts.scheme == scheme;
  if (!exempt) {
    bool foreign = false;
    if (r.type == cef::Resource_Type::Sub_Frame || r.type == cef::Resource_Type::Stylesheet ||
        r.type == cef::Resource_Type::Script) {
      foreign = (parts.host != main.host || parts.port != main.port || parts.scheme != main.scheme) &&
                !underAny(referrer.host, s.embed_hosts);
    } else if (r.type == cef::Resource_Type::XHR) {
      foreign = !underAny(parts.host, s.service_hosts) && !underAny(referrer.host, s.embed_hosts);
    }
    if (foreign || IsLocalNetworkHost(parts.host)) return RequestFilter::Decision::Cancel;
  }
  if (r.url.find("?vl-frame=1") != std::string::npos || r.url.find("&vl-frame=1") != std::string::npos) {
    return RequestFilter::Decision::Frame_Extraction;
  }
  return RequestFilter::Decision::Load;
}

void BM_RequestDecisions(benchmark::State& state) {
  const std::vector<Request> all = requests();
  RequestFilter filter(settings(), [] { return std::vector<std::string>{}; });
  const RequestPolicySettings s = settings();
  for (const Request& r : all) {
    if (filter.DecideRequest(r.url, r.referrer, r.type, kMain) != referenceDecision(r, s)) {
      state.SkipWithError(("the reference decides otherwise on " + r.url).c_str());
      return;
    }
  }
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const Request& r : all) benchmark::DoNotOptimize(filter.DecideRequest(r.url, r.referrer, r.type, kMain));
    ours += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const int64_t rounds = state.iterations();
  double floor = 0;
  double reference = 0;
  for (int64_t round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (const Request& r : all) {
      cef::URL_Parts parts, referrer, main;
      benchmark::DoNotOptimize(cef::parse_url(r.url, parts));
      benchmark::DoNotOptimize(cef::parse_url(r.referrer, referrer));
      benchmark::DoNotOptimize(cef::parse_url(kMain, main));
    }
    floor += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    for (const Request& r : all) benchmark::DoNotOptimize(referenceDecision(r, s));
    reference += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double decisions = static_cast<double>(rounds) * static_cast<double>(all.size());
  state.SetItemsProcessed(rounds * static_cast<int64_t>(all.size()));
  state.counters["ours_ns"] = ours * 1e9 / decisions;
  state.counters["reference_ns"] = reference * 1e9 / decisions;
  state.counters["floor_ns"] = floor * 1e9 / decisions;
  state.counters["of_floor"] = ours / floor;
  state.counters["of_reference"] = ours / reference;
}
BENCHMARK(BM_RequestDecisions)->UseRealTime();

// ---- a page of images on WebKit, asked about and not ----

constexpr int kImages = 300;

std::string imagesPage() {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>images</title></head><body>";
  for (int i = 0; i < kImages; ++i) page += "<img src=\"vlui://bench/img/" + std::to_string(i) + ".gif\">";
  page += "<script>window.onload = () => Report('loaded', true, String(performance.now()));</script></body></html>";
  return page;
}

class Page_Client final : public cef::Client {
 public:
  bool on_process_message_received(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>, cef::Process_Id,
                                   cef::Ref_Ptr<cef::Process_Message> m) override {
    if (m->name() == "Report" && m->argument_list()->get_string(0) == "loaded") {
      loaded_ms = m->argument_list()->get_string(2);
      cef::quit_message_loop();
    }
    return true;
  }
  void on_before_close(cef::Ref_Ptr<cef::Browser>) override { closed = true; }
  std::string loaded_ms;
  bool closed = false;
};

// The child: loads the page once, prints "loaded_ms <ms>" and ends.
int pageLoadChild(int argc, char** argv, bool ask) {
  cef::Main_Args args(argc, argv);
  cef::webkit::Webkit_Config config;
  config.extension_directory = VELMORA_BENCH_REQUESTS_EXTENSION_DIR;
  config.software_rendering = true;
  config.ask_about_requests = ask;
  cef::webkit::install_webkit_engine(config);
  cef::set_log_hook([](cef::Log_Severity, std::string_view) {});
  if (cef::initialize(args, cef::Settings(), cef::make_ref<velmora_cef_test::Test_App>()) != cef::Init_Result::Started) {
    std::fprintf(stderr, "the layer did not start on WebKit\n");
    return 1;
  }
  const std::string page = imagesPage();
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 43);
  cef::register_scheme_handler_factory(
      "vlui", "bench",
      cef::make_ref<velmora_cef_test::Test_Factory>([&](cef::Ref_Ptr<cef::Request> r) -> cef::Ref_Ptr<cef::Resource_Handler> {
        cef::URL_Parts p;
        cef::parse_url(r->url(), p);
        if (p.path == "/index.html") return cef::make_ref<velmora_cef_test::Body_Handler>(page);
        auto h = cef::make_ref<velmora_cef_test::Body_Handler>(gif);
        h->mime = "image/gif";
        return h;
      }));
  auto client = cef::make_ref<Page_Client>();
  auto view = cef::Browser_View::create(client, "vlui://bench/index.html", cef::Browser_Settings(), nullptr, nullptr);
  auto browser = view ? view->browser() : nullptr;
  if (browser) velmora_test::run_glib_until([&] { return !client->loaded_ms.empty(); }, std::chrono::seconds(120));
  const int code = client->loaded_ms.empty() ? 1 : 0;
  if (code == 0) std::printf("loaded_ms %s\n", client->loaded_ms.c_str());
  if (browser) {
    browser->host()->close_browser(true);
    velmora_test::run_glib_until([&] { return client->closed; }, std::chrono::seconds(20));
  }
  browser.reset();
  view.reset();
  cef::shutdown();
  return code;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_PageOfImagesAskedAbout(benchmark::State& state) {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::unique_ptr<velmora_test::Desktop_Session> desktop;
  try {
    desktop = std::make_unique<velmora_test::Desktop_Session>(
        velmora_test::Desktop_Session::Options{.display = true, .window_manager = false});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const std::vector<std::string> environment = {"LIBGL_ALWAYS_SOFTWARE=1"};
  auto load = [&](const char* kind, std::vector<double>& into) {
    auto result = desktop->run({std::string(self, n > 0 ? n : 0), "page-load", kind}, std::chrono::seconds(180),
                               environment);
    // The desktop's services may write to the same output before the figure.
    const size_t at = result.out.find("loaded_ms ");
    double ms = 0;
    if (result.exit_code != 0 || at == std::string::npos || std::sscanf(result.out.c_str() + at, "loaded_ms %lf", &ms) != 1) {
      state.SkipWithError(("a page load did not finish: " + result.out + result.err).c_str());
      return false;
    }
    into.push_back(ms);
    return true;
  };
  const int rounds = std::getenv("VELMORA_BENCH_SMOKE") ? 1 : 7;
  std::vector<double> asked, quiet;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      // In turn, each kind first every other round, so a drift of the machine falls on both alike.
      const bool askFirst = round % 2 == 0;
      if (!load(askFirst ? "ask" : "quiet", askFirst ? asked : quiet)) return;
      if (!load(askFirst ? "quiet" : "ask", askFirst ? quiet : asked)) return;
    }
  }
  state.counters["ours_ms"] = median(asked);
  state.counters["floor_ms"] = median(quiet);
  state.counters["of_floor"] = median(quiet) > 0 ? median(asked) / median(quiet) : 0;
  state.counters["images"] = kImages;
}
BENCHMARK(BM_PageOfImagesAskedAbout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "page-load") return pageLoadChild(argc, argv, std::string(argv[2]) == "ask");
  return velmora_bench::run_benchmarks(argc, argv);
}
