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
#include <benchmark/benchmark.h>

#include <glib.h>

#include <chrono>
#include <string>
#include <vector>

#include "cef/url.h"
#include "handlers/request_filter.h"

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

}  // namespace

BENCHMARK_MAIN();
