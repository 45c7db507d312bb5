// The remote-apps server's two roads beside a bare Beast server doing the same socket work (the floor):
// (a) "buttonPress" round trips on 1 and 8 app connections, against a bare echo of the same bytes;
// (b) one 1 KiB Broadcast read by 10 apps, against a bare server writing the text to its 10 connections.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "input/input_manager.h"
#include "remote_apps/websockets_server.h"
#include "test_tools.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ui = com::velmora::client::ui;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Client = websocket::stream<tcp::socket>;

std::unique_ptr<Client> Connect(asio::io_context& io, uint16_t port) {
  auto ws = std::make_unique<Client>(io);
  ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The decorator edits the upgrade request, so it has to be set before handshake() sends it.
  ws->set_option(websocket::stream_base::decorator([](websocket::request_type& r) { r.set("Origin", "http://127.0.0.1"); }));
  ws->handshake("127.0.0.1", "/");
  ws->text(true);
  return ws;
}

// Blocks until one whole message has arrived. The buffer is new for each call, so the result holds
// that message alone.
std::string Read(Client& ws) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

// The remote-apps server on a free port with `count` approved apps.
struct Ours {
  explicit Ours(size_t count) {
    ui::InputManager::Options options;
    options.key_activity = [] {};
    input = std::make_unique<ui::InputManager>(nullptr, options);
    // The port is chosen first and handed to the server through its settings text, so the
    // constructor knows which ListeningPort() value means that connecting can begin.
    port = velmora_test::free_port(false);
    ui::Websockets_Server::Environment env;
    const std::string blob = nlohmann::json{{"port", port}}.dump();
    // Captures the text by value because the callback is moved into the server and outlives this
    // constructor's locals.
    env.load_settings = [blob]() -> std::optional<std::string> { return blob; };
    env.input_manager = [this] { return input.get(); };
    // Adds 1 for an "auth" event and 0 for any other, so `asked` is the number of approval
    // requests raised so far.
    env.send_event = [this](const std::string& name, const ui::PropertyMap&) { asked += name == "auth"; };
    env.list_connections = [](nlohmann::json&) -> uint32_t { return 0; };
    env.error_text = [](uint32_t) { return std::string("ok"); };
    server = std::make_unique<ui::Websockets_Server>(std::move(env));
    server->Start();
    while (server->ListeningPort() != port) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Apps are approved strictly one after another: app i waits until asked exceeds i, so app 0
    // needs a count of 1 and app 1 a count of 2. Approving before the request has been raised
    // would leave nothing to approve.
    for (size_t i = 0; i < count; ++i) {
      apps.push_back(Connect(io, port));
      const std::string id = "bench.app" + std::to_string(i);
      apps.back()->write(asio::buffer(nlohmann::json{{"type", "auth"}, {"payload", {{"identifier", id}, {"content", nlohmann::json::object()}}}}.dump()));
      // The page's approval, once the request is pending.
      while (asked.load() <= i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server->HandleAuth(id, true);
      // Takes the message that follows the approval off the connection, so that the first timed
      // read doesn't get it instead of its own reply.
      Read(*apps.back());
    }
  }
  // The order of these members matters, as they are destroyed in reverse: the apps' sockets go
  // before the io_context they use, and the server goes before the input manager that its callback
  // hands out. The context is never run, since the clients make only blocking calls.
  asio::io_context io;
  std::atomic<size_t> asked{0};
  std::unique_ptr<ui::InputManager> input;
  uint16_t port = 0;
  std::unique_ptr<ui::Websockets_Server> server;
  std::vector<std::unique_ptr<Client>> apps;
};

// A bare Beast server: every connection on a thread of its own, echoing or waiting for a text to write.
struct Bare {
  explicit Bare(size_t count, bool echo) : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    const uint16_t port = acceptor.local_endpoint().port();
    // Connect() blocks in the handshake until the other side accepts, so accepting needs its own
    // thread; doing both on one thread would hang at the first connection.
    std::thread accepting([&] {
      for (size_t i = 0; i < count; ++i) {
        auto ws = std::make_shared<Client>(acceptor.accept());
        ws->accept();
        ws->text(true);
        served.push_back(ws);
      }
    });
    for (size_t i = 0; i < count; ++i) apps.push_back(Connect(io, port));
    // After the join, `served` is complete and no longer changes, so the threads started below can
    // read it without a lock.
    accepting.join();
    for (auto& ws : served) {
      if (echo) {
        threads.emplace_back([ws] {
          // A read or write on a closed connection throws, which is how the endless loop ends. The
          // exception must be caught here, since one leaving a thread function terminates the
          // process.
          try {
            for (;;) {
              beast::flat_buffer buffer;
              ws->read(buffer);
              ws->write(buffer.data());
            }
          } catch (const std::exception&) {
          }
        });
      }
    }
    if (!echo) {
      threads.emplace_back([this] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
          wake.wait(guard, [&] { return stop || !pending.empty(); });
          if (stop) return;
          // Empties the slot while taking the text, so the next wait sleeps instead of sending it
          // again. The lock stays held during the writes, so a further Write() waits until they
          // are done.
          const std::string text = std::exchange(pending, {});
          for (auto& ws : served) ws->write(asio::buffer(text));
        }
      });
    }
  }
  // Shutdown runs in steps: set stop under the lock so the writer can't miss it, wake the writer,
  // close the client sockets, shut down the served ones to end blocked reads, then join. The joins
  // come last because the threads would otherwise never finish, and destroying an unjoined thread
  // terminates the process.
  ~Bare() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    wake.notify_all();
    for (auto& ws : apps) {
      beast::error_code ignored;
      ws->next_layer().close(ignored);
    }
    for (auto& ws : served) {
      beast::error_code ignored;
      ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : threads) t.join();
  }
  // The writer's hop, as the server's own thread is ours.
  void Write(std::string text) {
    {
      std::lock_guard<std::mutex> guard(lock);
      // There is one slot and no queue: a second text stored before the writer wakes would replace
      // the first, and an empty text would not wake it. The benchmark reads each text on every app
      // before writing the next.
      pending = std::move(text);
    }
    wake.notify_all();
  }
  asio::io_context io;
  tcp::acceptor acceptor;
  std::vector<std::shared_ptr<Client>> served;
  std::vector<std::unique_ptr<Client>> apps;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake;
  std::string pending;
  bool stop = false;
};

// Every app sends one message, then every reply is read.
double RoundTrips(std::vector<std::unique_ptr<Client>>& apps, const std::string& text) {
  const auto t0 = Clock::now();
  // All messages go out before any reply is read, so the server has up to one request per app in
  // hand at once. The result is the time of the whole round, not of one app.
  for (auto& ws : apps) ws->write(asio::buffer(text));
  for (auto& ws : apps) benchmark::DoNotOptimize(Read(*ws));
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void BM_ButtonPressRoundTrips(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  Ours ours(count);
  Bare bare(count, true);
  const std::string press =
      nlohmann::json{{"type", "buttonPress"}, {"returnCode", "r"}, {"payload", {{"button", "b"}, {"state", true}}}}.dump();
  double ours_us = 0, floor_us = 0;
  int64_t n = 0;
  for (auto _ : state) {
    // Ours and the floor alternate within an iteration, so a slow spell of the machine tends to
    // hit both. At 350 iterations an app sends 350 presses plus its auth message, 351 in all and
    // under the burst of 400.
    ours_us += RoundTrips(ours.apps, press);
    floor_us += RoundTrips(bare.apps, press);
    ++n;
  }
  state.counters["ours_us"] = ours_us / static_cast<double>(n);
  state.counters["floor_us"] = floor_us / static_cast<double>(n);
  state.counters["ratio_to_floor"] = ours_us / floor_us;   // target <= 1.5
}
// Apps are rate-limited to 200 messages a second each (bursts of 400): the run stays within one burst.
BENCHMARK(BM_ButtonPressRoundTrips)->Arg(1)->Arg(8)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 20 : 350)->UseRealTime();

void BM_BroadcastToTenApps(benchmark::State& state) {
  Ours ours(10);
  Bare bare(10, false);
  // The full text is 1,031 bytes: 12 before the payload's characters, 1,000 of them and 19 after.
  // The cut drops the last 7 to reach exactly 1,024.
  const std::string event = nlohmann::json{{"type", "onEvent"}, {"payload", std::string(1000, 'e')}}.dump().substr(0, 1024);
  double ours_us = 0, floor_us = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    ours.server->Broadcast(event.data(), event.size());
    for (auto& ws : ours.apps) benchmark::DoNotOptimize(Read(*ws));
    // This one reading ends our span and starts the floor's. Each span closes when the tenth app
    // has its text, so it measures the slowest delivery rather than the average.
    auto t1 = Clock::now();
    bare.Write(event);
    for (auto& ws : bare.apps) benchmark::DoNotOptimize(Read(*ws));
    auto t2 = Clock::now();
    ours_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    floor_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
    ++n;
  }
  state.counters["ours_us"] = ours_us / static_cast<double>(n);
  state.counters["floor_us"] = floor_us / static_cast<double>(n);
  state.counters["ratio_to_floor"] = ours_us / floor_us;   // target <= 1.5
}
// The iteration count is fixed when the benchmark is registered, which happens before main, so the
// variable must be set when the process starts.
BENCHMARK(BM_BroadcastToTenApps)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 20 : 5000)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
