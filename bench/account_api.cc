// The account facade's contact-avatar answer: an answer of the account service naming 150 contacts with four
// images each reaches the facade as the account manager's event (on the real controller, offline), which
// updates the contact avatar map, writes the stored copy into "settings.db" and hands the contact ids to the
// page's event function (here it builds the event's JSON text). Beside it, in the same run: the reference, the
// same work written plainly (the answer parsed, a map of the same lists built, the same stored text written with
// one SetValue, the same event text), and the floor, the stored text built from a ready map plus one SetValue.
// Printed are "of_reference" and "of_floor" (target at most 1.5). The databases lie in /dev/shm when there is one.
// VELMORA_BENCH_SMOKE shrinks the answer to 15 contacts.
//
// BM_GetAccountData: the page's "getAccountData" with every selector, on the client of the fake engine signed in
// once (untimed) to the fake account service on 127.0.0.1 (TLS): the binding's getAccountData, from the call to
// the callback's message to the page (the facade, the account manager's RPC, the reply's property map and its
// conversion into the message's dictionary; the moment the frame gets the message). Beside it, round by round:
// the reference, the same request through a cloud connection of its own, its reply turned into the same map and
// message; the floor, one bare OpenSSL round trip of the same framed request (the service closes every
// connection, so each pays a TLS handshake), the reply parsed, the same map and message. Also printed,
// "httplib_ms": the floor's work through a cpp-httplib client, which is slower than the floor (see there).
// Printed are "of_reference" and "of_floor" (target: ours at most 1.3 times the floor). VELMORA_BENCH_SMOKE runs
// 3 rounds.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_service_process.h"
#include "bench_dir.h"
#include "bench_main.h"
#include "bench_timing.h"
#include "binding/account_result_values.h"
#include "binding/callback.h"
#include "binding/sync_redirects.h"
#include "counting_frame.h"
#include "fake_client.h"
#include "io_thread.h"
#include "myvelmora/myvelmora.h"
#include "seeded_account.h"
#include "offline_controller.h"
#include "myvelmora/account.h"
#include "shell/directories.h"
#include "shell/service_redirects.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "test_tools.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

namespace ui = com::velmora::client::ui;
namespace vs = com::velmora::client::ui::sync;
namespace pb = com::velmora::myvelmora::proto;

namespace {

using Clock = std::chrono::steady_clock;

size_t Contacts() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr ? 15 : 150; }

std::string contact_id(size_t i) { return "contact-id-" + std::to_string(1000000 + i) + "-bytes"; }

std::string answer_text() {
  pb::user::RequestContactsAvatarInfoResponse response;
  for (size_t i = 0; i < Contacts(); ++i) {
    auto* entry = response.add_data();
    pb::user::AvatarRequestID::MYVLKey key;
    key.set_id(contact_id(i));
    entry->mutable_id()->mutable_key()->PackFrom(key);
    for (uint32_t state = 1; state <= 4; ++state) {
      auto* image = entry->mutable_info()->mutable_info()->add_map();
      image->set_state(static_cast<pb::AvatarState>(state));
      image->set_name("https://avatars.example.test/" + std::to_string(i) + "/" + std::to_string(state) + ".png");
    }
  }
  return response.SerializeAsString();
}

struct Installation {
  Installation() : dir("account-api") {
    db.Open(dir.path / "settings.db");
    copy.Open(dir.path / "copy.db");
    handle = velmora_bench::offline_controller(db);
    auto none = [](const auto&...) {};
    table = std::make_unique<ui::MyVelmora_UI_Callbacks>(
        none, [] {}, none, none, [] {}, [] {}, none, none, [] {},
        [this](const std::vector<std::string>& ids) { event = nlohmann::json::array({"avatars", ids}).dump(); },
        [] {}, [] {});
    account = std::make_unique<ui::MyVelmora::Account>(handle.get(), table.get(), nullptr, nullptr);
    account->use_settings_database(&db);
  }
  ~Installation() {
    account.reset();
    (*handle)->shutdown();
    handle.reset();
  }

  Bench_Dir dir;
  ui::SettingsDatabase db;
  ui::SettingsDatabase copy;
  std::unique_ptr<vs::Sync> handle;
  std::unique_ptr<ui::MyVelmora_UI_Callbacks> table;
  std::unique_ptr<ui::MyVelmora::Account> account;
  std::string event;
};

using Lists = std::map<std::string, std::vector<std::pair<uint32_t, std::string>>>;

std::string stored_text(const Lists& lists) {
  nlohmann::json contacts;
  for (const auto& [key, list] : lists) {
    nlohmann::json& states = contacts[ui::Base64Encode(key)];
    states = nlohmann::json::object();
    for (const auto& [state, name] : list) {
      const std::string member = std::to_string(state);
      if (!states.contains(member)) states[member] = name;
    }
  }
  return contacts.dump();
}

// The same work written plainly.
std::string reference(const std::string& answer, ui::SettingsDatabase& db) {
  pb::user::RequestContactsAvatarInfoResponse response;
  response.ParseFromString(answer);
  Lists lists;
  std::vector<std::string> ids;
  for (const auto& entry : response.data()) {
    pb::user::AvatarRequestID::MYVLKey key;
    if (!entry.id().key().UnpackTo(&key)) continue;
    auto& list = lists[key.id()];
    list.clear();
    for (const auto& image : entry.info().info().map()) list.emplace_back(uint32_t(image.state()), image.name());
    ids.push_back(ui::Base64Encode(key.id()));
  }
  db.SetValue("avatar_cache_myvlid", "contacts", stored_text(lists));
  return nlohmann::json::array({"avatars", ids}).dump();
}

void BM_ContactAvatarAnswer(benchmark::State& state) {
  Installation installation;
  const std::string answer = answer_text();
  Lists ready;
  for (size_t i = 0; i < Contacts(); ++i)
    for (uint32_t s = 1; s <= 4; ++s) ready[contact_id(i)].emplace_back(s, "https://avatars.example.test/" + std::to_string(s));
  auto& events = (*installation.handle)->event_handler();
  double ours = 0, plain = 0, floor = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    events.raise<vs::EventType::contact_avatar_result>(com::velmora::account::Management_Error::unknown, answer,
                                                       vs::PayloadPtr());
    ours += seconds_since(start);
    start = Clock::now();
    benchmark::DoNotOptimize(reference(answer, installation.copy));
    plain += seconds_since(start);
    start = Clock::now();
    installation.copy.SetValue("avatar_cache_myvlid", "contacts", stored_text(ready));
    floor += seconds_since(start);
    ++rounds;
  }
  if (installation.event.empty()) state.SkipWithError("no page event");
  write_against_reference_and_floor(state, ours, plain, floor, rounds);
}
BENCHMARK(BM_ContactAvatarAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace cef = com::velmora::cef;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;

constexpr char kUuid[] = "0f0e0d0c-0b0a-0908-0706-050403020100";
constexpr char kEmail[] = "data@example.test";
constexpr char kPassword[] = "correct horse battery";

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }

// Every selector the account service knows, ALL among them.
std::vector<uint32_t> all_selectors() {
  std::vector<uint32_t> selectors;
  for (int s = pb::user::UserAccountDataSelector_MIN; s <= pb::user::UserAccountDataSelector_MAX; ++s)
    if (pb::user::UserAccountDataSelector_IsValid(s)) selectors.push_back(static_cast<uint32_t>(s));
  return selectors;
}

velmora_test::Account_Service_Config service_config() {
  velmora_test::Account_Service_Config config;
  config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
  config.accounts = nlohmann::json::array({velmora_test::seeded_account(kUuid, kEmail, kPassword, "data-bench")});
  config.max_seconds = 3600;
  return config;
}

// What one answer to the page said: its code and the map's user name and e-mail address.
struct Said {
  int32_t code = -1;
  std::string username, email;
};

// The frame the page's answers go to: when the last one came (taken first, on the sender's thread) and what
// each said.
struct Answer_Frame {
  Answer_Frame() {
    frame->onSent = [this](const cef::Process_Message& message) {
      const auto now = Clock::now();
      Said one;
      auto list = message.argument_list();
      if (list->size() >= 4) {
        one.code = list->get_int(2);
        if (auto map = list->get_dictionary(3)) {
          one.username = map->get_string("username");
          one.email = map->get_string("email_address");
        }
      }
      std::lock_guard lock(mutex);
      at = now;
      said.push_back(std::move(one));
    };
  }
  ~Answer_Frame() { frame->onSent = nullptr; }
  Clock::time_point last() {
    std::lock_guard lock(mutex);
    return at;
  }
  std::vector<Said> answers() {
    std::lock_guard lock(mutex);
    return said;
  }
  void forget() {
    std::lock_guard lock(mutex);
    said.clear();
  }
  // A continuation of the page's call with this id, answering to the frame.
  ui::Callback<uint32_t, ui::PropertyMap> callback(int32_t id) const {
    return ui::Callback<uint32_t, ui::PropertyMap>(frame, cef::Process_Id::Renderer, id);
  }
  cef::Ref_Ptr<Counting_Frame> frame = cef::make_ref<Counting_Frame>();
  std::mutex mutex;
  Clock::time_point at;
  std::vector<Said> said;
};

// One HTTP/1.1 POST over a new TLS connection to 127.0.0.1, blocking, with nothing else: the head and the body in
// one write, the reply read up to its Content-Length. The context, with its anchors, is made once.
class Bare_Tls_Post {
 public:
  ~Bare_Tls_Post() {
    if (m_context != nullptr) SSL_CTX_free(m_context);
  }
  // Trusts the CA file alone and checks the server for `address`.
  bool trust(const std::string& ca_file, const std::string& address) {
    m_address = address;
    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context == nullptr || SSL_CTX_load_verify_locations(m_context, ca_file.c_str(), nullptr) != 1) return false;
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(m_context), address.c_str()) == 1;
  }
  // The reply's body when the status was 200, else "".
  std::string post(uint16_t port, const std::string& path, const std::string& type, const std::string& body) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, m_address.c_str(), &to.sin_addr);
    std::string reply;
    SSL* ssl = nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 && (ssl = SSL_new(m_context)) != nullptr &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
      const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + m_address + ":" + std::to_string(port) +
                                  "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body;
      if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
        char buffer[16384];
        int n = 0;
        while (!complete(reply) && (n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
          reply.append(buffer, static_cast<size_t>(n));
      }
    }
    if (ssl != nullptr) SSL_free(ssl);
    ::close(fd);
    if (!complete(reply) || reply.compare(0, 12, "HTTP/1.1 200") != 0) return {};
    return reply.substr(reply.find("\r\n\r\n") + 4);
  }

 private:
  // Whether the reply's head and as many body bytes as it announces are in.
  static bool complete(const std::string& reply) {
    const size_t head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const size_t length = reply.find("Content-Length: ");
    if (length == std::string::npos || length > head_end) return false;
    return reply.size() - head_end - 4 >= std::stoul(reply.substr(length + 16, head_end - length - 16));
  }

  SSL_CTX* m_context = nullptr;
  std::string m_address;
};

// The client on the fake engine whose account services use the fake account service, signed in.
struct Account_Rig {
  Account_Rig() {
    // The service's addresses for the account services, read when they start again.
    const std::filesystem::path config = ui::GetConfigDirectory(*ui::ProcessCommandLine());
    std::ofstream(config / ui::ServiceRedirects::kFileName)
        << nlohmann::json({{"API", {{"url", service.url("/")}, {"bucket", service.url("/")}, {"push_url", ""}}},
                           {"Web", {{"url", service.url("/")}, {"middlelayer_url", service.url("/api/")}}}})
               .dump();
    ui::forgetSyncRedirects();
    client.binding()->restartAccountServices(service.ca_file());
    ui::MyVelmora* services = client.binding()->myVelmora();
    if (services == nullptr || services->account() == nullptr) return;
    std::atomic<uint32_t> code{0};
    std::atomic<bool> answered{false};
    services->account()->login(kEmail, kPassword, "", [&](uint32_t c, const std::string&) {
      code = c;
      answered = true;
    });
    if (!velmora_bench::Fake_Client::run_until([&] { return answered.load(); }) || code != 1) return;
    session = (*services->sync_controller())->get_account_session();
    signed_in = !session.empty();

    pb::user::AccountDataRequest request;
    request.set_session(session);
    for (uint32_t s : all_selectors()) request.add_selector(static_cast<pb::user::UserAccountDataSelector>(s));
    framed = std::string(1, static_cast<char>(sizeof kMethod - 1)) + kMethod + request.SerializeAsString();
    request_message = std::make_shared<pb::user::AccountDataRequest>(std::move(request));

    Cloud_Service_Urls urls;
    urls.user = {service.url("/user")};
    cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30, Cloud_Transport_Options{service.ca_file(), {}});
    if (!bare_tls.trust(service.ca_file(), "127.0.0.1")) signed_in = false;
    bare.set_ca_cert_path(service.ca_file().c_str());
    bare.enable_server_certificate_verification(true);
    // The head and the body are separate writes: the body must not wait for the head's acknowledgement.
    bare.set_tcp_nodelay(true);
  }
  ~Account_Rig() {
    if (cloud) {
      cloud->shutdown();
      io.run([this] { cloud.reset(); });
    }
    std::filesystem::remove(ui::GetConfigDirectory(*ui::ProcessCommandLine()) / ui::ServiceRedirects::kFileName);
    ui::forgetSyncRedirects();
  }

  // The binding's own: the page's call with every selector, answered to the frame.
  bool ours(Answer_Frame& answers, int32_t id) {
    const int64_t sent = answers.frame->sent.load();
    client.binding()->getAccountData(all_selectors(), answers.callback(id));
    return velmora_bench::Fake_Client::run_until([&] { return answers.frame->sent.load() > sent; });
  }

  // The same request through a cloud connection of its own; its reply into the map and the page's message.
  bool reference(Answer_Frame& answers, int32_t id) {
    const int64_t sent = answers.frame->sent.load();
    auto reply = std::make_shared<pb::user::UserAccountData>();
    auto done = answers.callback(id);
    cloud->get_account_data(request_message, reply, [reply, done](unsigned status, const std::string&) {
      const uint32_t code = status != 0 ? uint32_t(pb::user::ERROR_INTERNAL) : uint32_t(reply->return_code().error_code());
      done(code, code == 0 ? ui::accountDataToPropertyMap(*reply) : ui::PropertyMap());
    });
    return velmora_bench::Fake_Client::run_until([&] { return answers.frame->sent.load() > sent; });
  }

  // The floor: one bare round trip of the same framed request over OpenSSL (a new connection, as the service
  // closes each; the server verified against its CA and address), the reply parsed, then the same map and
  // message.
  bool floor(Answer_Frame& answers, int32_t id) {
    const std::string body = bare_tls.post(service.port(), "/user", "application/vl3cloud", framed);
    pb::user::UserAccountData reply;
    if (body.empty() || !reply.ParseFromString(body)) return false;
    return answer_with(answers, id, reply);
  }
  // The same through a cpp-httplib client (kept from round to round, so its TLS context and anchors are made
  // once): its reads wait in steps of a millisecond when a TLS record carries no data, which the program's
  // client does not, so it is printed beside the others and is no floor.
  bool through_httplib(Answer_Frame& answers, int32_t id) {
    const auto answer = bare.Post("/user", framed, "application/vl3cloud");
    pb::user::UserAccountData reply;
    if (!answer || answer->status != 200 || !reply.ParseFromString(answer->body)) return false;
    return answer_with(answers, id, reply);
  }
  static bool answer_with(Answer_Frame& answers, int32_t id, const pb::user::UserAccountData& reply) {
    const auto code = static_cast<uint32_t>(reply.return_code().error_code());
    answers.callback(id)(code, code == 0 ? ui::accountDataToPropertyMap(reply) : ui::PropertyMap());
    return true;
  }

  static constexpr char kMethod[] = "getAccountData";
  velmora_test::Account_Service_Process service{service_config()};
  velmora_bench::Fake_Client client;
  velmora_test::Io_Thread io;
  std::shared_ptr<Cloud_Sync_Impl> cloud;
  Bare_Tls_Post bare_tls;
  httplib::SSLClient bare{"127.0.0.1", service.port()};
  std::string session;
  std::string framed;
  std::shared_ptr<pb::user::AccountDataRequest> request_message;
  bool signed_in = false;
};

void BM_GetAccountData(benchmark::State& state) {
  Account_Rig rig;
  if (!rig.signed_in || !rig.cloud) {
    state.SkipWithError("the sign-in to the fake account service failed");
    return;
  }
  Answer_Frame answers;
  const auto round = [&](auto&& call) {
    const auto start = Clock::now();
    const bool ok = call();
    return ok ? std::chrono::duration<double>(answers.last() - start).count() : -1.0;
  };
  int32_t id = 1;
  // One untimed round of each: the first connection of each client is not the steady state.
  rig.ours(answers, id++);
  rig.reference(answers, id++);
  rig.floor(answers, id++);
  rig.through_httplib(answers, id++);
  answers.forget();
  double ours_s = 0, reference_s = 0, floor_s = 0, httplib_s = 0;
  int64_t rounds = 0;
  bool ok = true;
  for (auto _ : state) {
    // The order turns from round to round, so that none always follows the same one.
    double ours = 0, reference = 0, floor = 0, httplib = 0;
    for (int k = 0; k < 4; ++k) {
      switch ((k + rounds) % 4) {
        case 0: ours = round([&] { return rig.ours(answers, id++); }); break;
        case 1: reference = round([&] { return rig.reference(answers, id++); }); break;
        case 2: floor = round([&] { return rig.floor(answers, id++); }); break;
        default: httplib = round([&] { return rig.through_httplib(answers, id++); }); break;
      }
    }
    if (ours < 0 || reference < 0 || floor < 0 || httplib < 0) {
      ok = false;
      break;
    }
    state.SetIterationTime(ours);
    ours_s += ours;
    reference_s += reference;
    floor_s += floor;
    httplib_s += httplib;
    ++rounds;
  }
  // Every answer was the account's data: the code 0 and the account's user name and address.
  const auto said = answers.answers();
  for (const auto& one : said) ok = ok && one.code == 0 && one.username == "data-bench" && one.email == kEmail;
  ok = ok && said.size() == static_cast<size_t>(4 * rounds);
  if (!ok) state.SkipWithError("a round got no answer, or not the account's data");
  write_against_reference_and_floor(state, ours_s, reference_s, floor_s, rounds);  // of_floor target <= 1.3
  if (rounds > 0) state.counters["httplib_ms"] = 1e3 * httplib_s / static_cast<double>(rounds);
}
BENCHMARK(BM_GetAccountData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 3 : 100);

}  // namespace

VELMORA_BENCHMARK_MAIN();
