// oEmbed descriptions end to end: the API shell runs the program's main context on WebKit on a desktop of its
// own, and a fixture page (pages/general_api.html) asks for descriptions. The endpoint is the test HTTPS
// service on loopback (a test-PKI leaf, named by "OEmbed" of "sync_redirect.json"); the HTTP probe is the
// witness that addresses outside the endpoint are never requested.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "desktop_steps.h"
#include "https_service_process.h"
#include "test_tools.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(General_Page, OEmbedDescriptionsComeOnlyFromTheEndpointAndOnlyWithASuccessStatus) {
  auto desktop = velmora_e2e::desktop_with_bus();
  auto keyring = desktop->start_refusing_keyring();
  ASSERT_TRUE(keyring) << "the refusing secret service did not start";
  velmora_test::Service_Config config;
  config.routes = {{"/oembed?format=json&url=big", {{"status", 200}, {"body", {{"repeat", "ab"}, {"times", 100000}}}}},
                   {"/oembed?format=json&url=gone", {{"status", 404}, {"body", "<html>gone</html>"}}}};
  config.max_seconds = 300;
  velmora_test::Https_Service_Process endpoint(config);
  velmora_test::Tool_Server_Process probe("http_probe/http_probe.py", json::object(), 300);
  desktop->spare(endpoint.server().pid());
  desktop->spare(probe.pid());

  const std::string prefix = endpoint.url("/oembed?format=json");
  const fs::path profile = desktop->home() / ".config" / "Velmora" / "Default";
  fs::create_directories(profile);
  std::ofstream(profile / "sync_redirect.json") << json{{"OEmbed", {{"url", prefix}}}}.dump();
  const std::string probed = "127.0.0.1:" + std::to_string(probe.port()) + "/oembed?format=json&url=big";
  const json addresses = {prefix + "&url=big", prefix + "&url=gone", "http://" + probed, "https://" + probed,
                          "https://localhost:" + std::to_string(probe.port()) + "/x?u=" + prefix + "&url=big"};

  std::string query = "addresses=";
  for (unsigned char c : addresses.dump()) {
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    query += std::isalnum(c) || c == '-' || c == '_' || c == '.' ? std::string(1, static_cast<char>(c)) : escaped;
  }
  auto shell = desktop->start({VELMORA_API_SHELL, "host", VELMORA_E2E_PAGES, "general_api.html?" + query,
                               "--ca-file=" + velmora_test::test_pki().ca_file},
                              {"LIBGL_ALWAYS_SOFTWARE=1", "GTK_USE_PORTAL=0",
                               "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-general-" + std::to_string(getpid()),
                               "PULSE_SERVER=unix:" + (desktop->home() / "no-sound-server").string(),
                               "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"});
  EXPECT_EQ(shell->wait(240s), std::optional<int>(0)) << shell->out() << shell->err();
  EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, 0), "");
  SCOPED_TRACE("shell output:\n" + shell->out());
  EXPECT_NE(shell->out().find("exit 0 failures 0"), std::string::npos);
  EXPECT_EQ(shell->err().find("ERROR: AddressSanitizer"), std::string::npos) << shell->err();

  const auto answer = [&](int i) { return velmora_e2e::page_detail(shell->out(), "oembed " + std::to_string(i)); };
  // The 200,000 bytes arrive in several pieces and reach the page joined, in order.
  EXPECT_EQ(answer(0), json({{"code", 0}, {"length", 200000}, {"head", "abababababababab"}, {"whole", true}}));
  // An error page is no description.
  EXPECT_EQ(answer(1), json({{"code", 1}, {"length", 0}, {"head", ""}, {"whole", true}}));
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(answer(i), json({{"code", 1538}, {"length", 0}, {"head", ""}, {"whole", true}})) << addresses[i];
  }
  EXPECT_EQ(endpoint.paths(2), (std::vector<std::string>{"/oembed?format=json&url=big", "/oembed?format=json&url=gone"}));
  EXPECT_EQ(probe.events("request").size(), 0u);
}

}  // namespace
