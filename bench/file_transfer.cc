// File transfers through the file manager against a plain socket thread on loopback, beside the ceiling: a
// blocking socket-to-file (and file-to-socket) copy in the same 16 KiB steps, moving the same bytes between the
// same kind of peer and a file in the same folder. Printed as a ratio (ours / blocking copy), one transfer and
// four at once; beside them the same downloads through the file layer alone, doing only the hand-offs every step
// must make (the most the manager's rows can reach). Then the limiter's accuracy: the achieved rate over the set
// rate for a transfer's, a server's and the total limit at 64 KiB/s, 1 MiB/s and 16 MiB/s. Figures mean something
// in the optimised build only.
#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "tcp_peer.h"
#include "test_tools.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager.h"
#include "velmora_common_lib/src/asyncfile/asyncfile.h"
#include "velmora_common_lib/src/error_codes.h"

using namespace com::velmora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kStep = 16384;
constexpr uint64_t kServer = 1;
const std::string kKey = "0123456789abcdefghijklmnopqrstuv";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// "f0", "ref1", ...: the files of the transfers (built step by step: GCC 12 warns falsely about prefix + number).
std::string numbered(const char* prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

// ctest's smoke run (VELMORA_BENCH_SMOKE set) only checks that everything still works: small files, short windows.
bool smoke_run() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }

// The socket thread of one transfer: accepts, reads the key, then sends `size` bytes (a download) or reads to
// the end (an upload).
std::thread serve(velmora_test::Loopback_Listener& listener, bool send, uint64_t size) {
    return std::thread([&listener, send, size] {
        const int fd = listener.accept(std::chrono::seconds(60));
        if (fd < 0) return;
        velmora_test::read_exactly(fd, kKey.size());
        if (send) {
            const std::string block(1 << 20, 'd');
            for (uint64_t left = size; left > 0;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
                if (!velmora_test::write_all(fd, block.data(), n)) break;
                left -= n;
            }
        } else {
            velmora_test::read_to_end(fd, std::chrono::seconds(120));
        }
        ::close(fd);
    });
}

int connect_to(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The ceiling: the same transfer as a blocking loop of 16 KiB steps between the socket and the file.
void blocking_copy(const std::string& path, bool download, uint64_t size) {
    velmora_test::Loopback_Listener listener;
    std::thread peer = serve(listener, download, size);
    const int fd = connect_to(listener.port());
    velmora_test::write_all(fd, kKey);
    const int file = download ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(kStep);
    for (uint64_t done = 0; done < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kStep, size - done));
        ssize_t n;
        if (download) {
            n = ::recv(fd, buffer.data(), want, 0);
            if (n <= 0 || ::pwrite(file, buffer.data(), static_cast<size_t>(n), static_cast<off_t>(done)) != n) break;
        } else {
            n = ::pread(file, buffer.data(), want, static_cast<off_t>(done));
            if (n <= 0 || !velmora_test::write_all(fd, buffer.data(), static_cast<size_t>(n))) break;
        }
        done += static_cast<uint64_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char byte;
    ::recv(fd, &byte, 1, 0);  // the end of the stream, as the manager's transfer waits for it
    ::close(fd);
    ::close(file);
    peer.join();
}

// Reports of the manager, waited for by transfer id.
class Reports {
public:
    clientlib::File_Transfer_Status_Callback callback() {
        return [this](uint16_t id, uint32_t status, const char*, uint64_t, uint64_t) {
            std::lock_guard lock(m_mutex);
            m_status[id] = status;
            m_changed.notify_all();
        };
    }
    uint32_t wait(uint16_t id) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(5), [&] { return m_status.count(id) != 0; });
        return m_status.count(id) ? m_status[id] : 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint16_t, uint32_t> m_status;
};

// Starts a transfer of `folder`/`name` through the manager with its own socket thread; returns its id.
uint16_t start_transfer(clientlib::FileManager& manager, velmora_test::Loopback_Listener& listener,
                        const std::string& folder, const std::string& name, bool download, uint64_t size) {
    uint16_t id = 0;
    std::promise<void> opened;
    auto completion = [&opened](auto, auto) { opened.set_value(); };
    const uint32_t error = download
                               ? manager.start_download(folder, name, "/", kServer, true, false, id, completion)
                               : manager.start_upload(folder, name, "/", kServer, id, completion);
    if (error != 0) return 0;
    opened.get_future().wait();
    if (download) {
        manager.on_start_download(kServer, id, size, 1, kKey, "127.0.0.1", listener.port());
    } else {
        manager.on_start_upload(kServer, id, 0, 1, kKey, "127.0.0.1", listener.port());
    }
    return id;
}

// `count` transfers at once through one manager; false when one of them did not complete.
bool through_manager(const std::string& folder, bool download, uint64_t size, int count) {
    Reports reports;
    clientlib::FileManager manager(reports.callback());
    manager.add_server(kServer);
    std::vector<std::unique_ptr<velmora_test::Loopback_Listener>> listeners;
    std::vector<std::thread> peers;
    std::vector<uint16_t> ids;
    for (int i = 0; i < count; ++i) {
        listeners.push_back(std::make_unique<velmora_test::Loopback_Listener>());
        peers.push_back(serve(*listeners.back(), download, size));
        ids.push_back(start_transfer(manager, *listeners.back(), folder, numbered("f", i), download, size));
    }
    bool complete = true;
    for (uint16_t id : ids) complete = complete && reports.wait(id) == ERROR_file_transfer_complete;
    for (auto& peer : peers) peer.join();
    manager.shutdown();
    return complete;
}

void make_file(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(1 << 20, 'u');
    for (uint64_t left = size; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
        left -= n;
    }
    ::close(fd);
}

// Arguments: direction (1 download, 0 upload), transfers at once.
void BM_TransferThroughManager(benchmark::State& state) {
    const bool download = state.range(0) == 1;
    const int count = static_cast<int>(state.range(1));
    const uint64_t size = smoke_run() ? uint64_t{4} << 20 : uint64_t{256} << 20;
    velmora_test::Temp_Dir dir;
    const std::string folder = dir.path().string() + "/";
    if (!download) {
        for (int i = 0; i < count; ++i) make_file(folder + numbered("f", i), size);
    }
    double ours = 0;
    double ceiling = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<std::thread> copies;
        for (int i = 0; i < count; ++i) {
            copies.emplace_back(blocking_copy, folder + numbered(download ? "ref" : "f", i), download, size);
        }
        for (auto& copy : copies) copy.join();
        ceiling += seconds_since(start);
        // Written files go before the next run, so neither run pays for the other's dirty pages.
        for (int i = 0; i < count && download; ++i) ::unlink((folder + numbered("ref", i)).c_str());
        start = Clock::now();
        if (!through_manager(folder, download, size, count)) state.SkipWithError("a transfer did not complete");
        ours += seconds_since(start);
        for (int i = 0; i < count && download; ++i) ::unlink((folder + numbered("f", i)).c_str());
    }
    const double bytes = static_cast<double>(size) * count * static_cast<double>(state.iterations());
    state.counters["ours_MiB_per_s"] = bytes / ours / (1 << 20);
    state.counters["copy_MiB_per_s"] = bytes / ceiling / (1 << 20);
    state.counters["ratio"] = ceiling / ours;  // target: at least 0.25
}
BENCHMARK(BM_TransferThroughManager)
    ->ArgNames({"download", "at_once"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 4})
    ->Args({0, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The least work our design allows: downloads straight through the file layer, with the hand-offs every 16 KiB
// step must make (receive on one owner thread, an asynchronous file write, its completion found by the layer's
// watcher and posted back to the owner thread) and nothing else: no manager, transfer state, limiter or history.
class Layer_Download {
public:
    Layer_Download(boost::asio::io_context& owner, asyncfile::File_System& file_system, uint64_t size,
                   std::function<void()> on_end)
        : m_socket(owner), m_file(file_system), m_size(size), m_on_end(std::move(on_end)) {}
    boost::asio::ip::tcp::socket& socket() { return m_socket; }
    asyncfile::File& file() { return m_file; }
    void receive() {
        if (m_done == m_size) return m_on_end();
        m_socket.async_read_some(boost::asio::buffer(m_buffer.data(), std::min<uint64_t>(kStep, m_size - m_done)),
                                 [this](const boost::system::error_code& error, size_t received) {
                                     if (error) return m_on_end();
                                     m_file.write(m_buffer.data(), static_cast<int64_t>(m_done), received,
                                                  [this](const std::error_code& failed, uint64_t written) {
                                                      if (failed) return m_on_end();
                                                      m_done += written;
                                                      receive();
                                                  });
                                 });
    }
    bool complete() const { return m_done == m_size; }

private:
    boost::asio::ip::tcp::socket m_socket;
    asyncfile::File m_file;
    std::vector<char> m_buffer = std::vector<char>(kStep);
    uint64_t m_size;
    uint64_t m_done = 0;
    std::function<void()> m_on_end;
};

// `count` downloads at once through the file layer alone; false when one of them did not complete.
bool through_file_layer(const std::string& folder, uint64_t size, int count) {
    boost::asio::io_context owner;
    auto running = boost::asio::make_work_guard(owner);
    asyncfile::File_System file_system(owner);
    file_system.start();
    std::vector<std::unique_ptr<velmora_test::Loopback_Listener>> listeners;
    std::vector<std::thread> peers;
    std::vector<std::unique_ptr<Layer_Download>> downloads;
    int left = count;
    for (int i = 0; i < count; ++i) {
        listeners.push_back(std::make_unique<velmora_test::Loopback_Listener>());
        peers.push_back(serve(*listeners.back(), true, size));
        downloads.push_back(std::make_unique<Layer_Download>(owner, file_system, size, [&] {
            if (--left == 0) running.reset();
        }));
        const int fd = connect_to(listeners.back()->port());
        velmora_test::write_all(fd, kKey);
        downloads.back()->socket().assign(boost::asio::ip::tcp::v4(), fd);
        std::promise<void> opened;
        downloads.back()->file().open(folder + numbered("f", i), asyncfile::WRITE_ONLY, asyncfile::CREATE_OR_TRUNCATE,
                                      [&opened](const std::error_code&) { opened.set_value(); });
        opened.get_future().wait();
    }
    for (auto& download : downloads) boost::asio::post(owner, [download = download.get()] { download->receive(); });
    owner.run();
    bool complete = true;
    for (auto& download : downloads) {
        complete = complete && download->complete();
        download->socket().close();
        download->file().close_now();
    }
    for (auto& peer : peers) peer.join();
    file_system.stop();
    return complete;
}

// Argument: downloads at once.
void BM_DownloadThroughFileLayerAlone(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const uint64_t size = smoke_run() ? uint64_t{4} << 20 : uint64_t{256} << 20;
    velmora_test::Temp_Dir dir;
    const std::string folder = dir.path().string() + "/";
    double ours = 0;
    double ceiling = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<std::thread> copies;
        for (int i = 0; i < count; ++i) copies.emplace_back(blocking_copy, folder + numbered("ref", i), true, size);
        for (auto& copy : copies) copy.join();
        ceiling += seconds_since(start);
        for (int i = 0; i < count; ++i) ::unlink((folder + numbered("ref", i)).c_str());
        start = Clock::now();
        if (!through_file_layer(folder, size, count)) state.SkipWithError("a download did not complete");
        ours += seconds_since(start);
        for (int i = 0; i < count; ++i) ::unlink((folder + numbered("f", i)).c_str());
    }
    const double bytes = static_cast<double>(size) * count * static_cast<double>(state.iterations());
    state.counters["layer_MiB_per_s"] = bytes / ours / (1 << 20);
    state.counters["copy_MiB_per_s"] = bytes / ceiling / (1 << 20);
    state.counters["ratio"] = ceiling / ours;  // what the manager's rows can reach at best
}
BENCHMARK(BM_DownloadThroughFileLayerAlone)
    ->ArgNames({"at_once"})
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: the limit in bytes per second, the level (0 transfer, 1 server, 2 total).
void BM_LimiterAccuracy(benchmark::State& state) {
    const uint64_t limit = static_cast<uint64_t>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    velmora_test::Temp_Dir dir;
    const std::string folder = dir.path().string() + "/";
    double ratio = 0;
    for (auto _ : state) {
        Reports reports;
        clientlib::FileManager manager(reports.callback());
        manager.add_server(kServer);
        const bandwidth::Bandwidth_Pair limits{bandwidth::kUnlimited, limit};
        if (level == 1) manager.set_server_limits(kServer, limits);
        if (level == 2) manager.set_total_limits(limits);
        // A lowered total limit caps the root's budget at the next tick; before it the old budget still holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t size = limit * 8;
        velmora_test::Loopback_Listener listener;
        std::thread peer = serve(listener, true, size);
        uint16_t id = 0;
        std::promise<void> opened;
        manager.start_download(folder, "limited", "/", kServer, true, false, id,
                               [&opened](auto, auto) { opened.set_value(); });
        opened.get_future().wait();
        if (level == 0) manager.set_transfer_speed_limit(id, limit);
        manager.on_start_download(kServer, id, size, 1, kKey, "127.0.0.1", listener.port());
        // Measure the steady state: from one second in (past the root's first second of budget), over the next
        // two seconds.
        const auto window = std::chrono::milliseconds(smoke_run() ? 200 : 1000);
        uint32_t error = 0;
        std::this_thread::sleep_for(window);
        const uint64_t first = manager.get_transfer_progress(id, error).transferred;
        const auto start = Clock::now();
        std::this_thread::sleep_for(2 * window);
        const uint64_t last = manager.get_transfer_progress(id, error).transferred;
        ratio = static_cast<double>(last - first) / seconds_since(start) / static_cast<double>(limit);
        manager.fail_transfer(kServer, id, true, ERROR_file_transfer_canceled);
        peer.join();
        manager.shutdown();
    }
    state.counters["achieved_over_set"] = ratio;  // target: 0.95 to 1.05
}
BENCHMARK(BM_LimiterAccuracy)
    ->ArgNames({"limit", "level"})
    ->ArgsProduct({{64 << 10, 200000, 1 << 20, 16 << 20}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
