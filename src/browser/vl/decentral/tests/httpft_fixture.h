// The test voice server with its HTTPS file side (config "httpft") on loopback, the process's HTTP client trusting
// the test CA, and the well-known cache over it: what the queue and cache tests run against.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "decentral/decentral_filetransfer.h"
#include "decentral/tests/decentral_test_support.h"
#include "decentral/well_known_cache.h"
#include "velmprotobufrpc/http/http_client.h"
#include "voice_server_process.h"

namespace decentral_test {

// The file side with the test PKI's leaf and these channels ({cid: {"uid", "password"}}); its counters are kept
// for the user "bWU=" (the bytes "me").
inline nlohmann::json httpftSettingsFor(const nlohmann::json& channels) {
  return {{"cert", velmora_test::test_pki().leaf.cert}, {"key", velmora_test::test_pki().leaf.key},
          {"channels", channels}, {"client_uid", "bWU="}};
}

// Channels the file side knows: 20 (uid "files-uid-20"), 21 (protected by "secret").
inline nlohmann::json httpftSettings(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json settings = httpftSettingsFor(
      {{"20", {{"uid", "files-uid-20"}}}, {"21", {{"uid", "files-uid-21"}, {"password", "secret"}}}});
  settings.update(extra);
  return settings;
}

// A channel password as the voice connection sends it (SHA-1, Base64), made by Python's hashlib.
inline std::string passwordHash(const std::string& password) {
  auto r = velmora_test::run_python(
      "import base64,hashlib,sys; print(base64.b64encode(hashlib.sha1(sys.argv[1].encode()).digest()).decode())",
      {password});
  return r.out.substr(0, r.out.find('\n'));
}

class Httpft_Fixture : public Transfer_Fixture {
 protected:
  void SetUp() override {
    Transfer_Fixture::SetUp();
    startServer(httpftSettings());
  }

  void startServer(const nlohmann::json& settings, const nlohmann::json& more = nlohmann::json::object()) {
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 280;
    options.config = more;
    options.config["httpft"] = settings;
    server = std::make_unique<velmora_test::Voice_Server_Process>(options);
    const nlohmann::json side = server->events("listening").at(0)["httpft"];
    domain = side["domain"];
    serverUid = side["uid"];
    serverId = side["server_id"];
    root = side["root"].get<std::string>();
    com::velmora::http_v2::Client_Settings http_settings;
    http_settings.timeout_seconds = 20;
    http_settings.ca_file = velmora_test::test_pki().ca_file;
    http = std::make_unique<com::velmora::http_v2::Http_Client>(io.GetIoContext(), http_settings);
    wellKnown = std::make_shared<dc::WellKnownCache>(http.get(), logger);
  }
  void TearDown() override {
    wellKnown.reset();
    http.reset();
  }

  // Sends an "httpft" control line; its answer.
  nlohmann::json control(nlohmann::json request) {
    request["cmd"] = "httpft";
    const auto done = server->request(request, 30s);
    EXPECT_TRUE(done) << request.dump();
    return done ? *done : nlohmann::json();
  }
  void faults(const nlohmann::json& rules) { control({{"faults", rules}}); }
  void release() { control({{"release", true}}); }
  // A token the voice side would hand out for the channel (or store) and kind.
  std::string token(const std::string& channel, int kind = 0) {
    return control({{"token", {{"channel", channel}, {"kind", kind}}}})["token"];
  }
  // A queue of the server, its endpoint known.
  std::shared_ptr<dc::DecentralFiletransfer_Impl> readyQueue() {
    auto queue = dc::DecentralFiletransfer_Impl::create(io.GetIoContext(), logger, wellKnown, serverUid, domain);
    EXPECT_TRUE(queue);
    if (!queue) return queue;
    EXPECT_TRUE(waitUntil([&] { return queue->has_endpoint(); })) << json(sink->lines()).dump();
    dc::TransferDeadlines patient;
    patient.response = 60s;  // the service may hold requests on purpose
    queue->set_deadlines(patient);
    return queue;
  }
  // Puts a file into the service's store directly.
  void serve(const std::string& channel, const std::string& path, const std::string& bytes) {
    writeFile(root / channel / path, bytes);
  }
  // The service's requests so far of that method whose path contains `part`.
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& part) {
    std::vector<nlohmann::json> found;
    for (const auto& e : server->events("httpft_request")) {
      if (e["method"] == method && e["path"].get<std::string>().find(part) != std::string::npos) found.push_back(e);
    }
    return found;
  }
  // The answered requests of that method and path part once there are `count` of them (the event follows the
  // answer by a moment).
  std::vector<nlohmann::json> answered(const std::string& method, const std::string& part, size_t count) {
    waitUntil([&] { return requests(method, part).size() >= count; });
    return requests(method, part);
  }
  // True once `count` requests of that method and path part have come (held ones too).
  bool seen(const std::string& method, const std::string& part, size_t count) {
    return waitUntil([&] { return arrived(method, part) >= count; });
  }
  size_t arrived(const std::string& method, const std::string& part) {
    size_t n = 0;
    for (const auto& e : server->events("httpft_arrived")) {
      n += e["method"] == method && e["path"].get<std::string>().find(part) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  using json = nlohmann::json;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  std::unique_ptr<com::velmora::http_v2::Http_Client> http;
  std::shared_ptr<dc::WellKnownCache> wellKnown;
  std::string domain, serverUid, serverId;
  fs::path root;
};

}  // namespace decentral_test
