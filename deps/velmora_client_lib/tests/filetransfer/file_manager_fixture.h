// A file manager on a clock the test moves and with ticks the test runs, the host reports it makes, local
// files in a temporary folder, and TCP peers that play the server's transfer side.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "tcp_peer.h"
#include "test_tools.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager.h"

namespace com::velmora::clientlib::test {

using commonlib::File_Transfer_Immutable_Info;
using commonlib::File_Transfer_Mutable_Info;
using commonlib::File_Transfer_State;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000 * kMs;
constexpr uint64_t kServer = 1;

// One call of the host's status callback.
struct Report {
    uint16_t transfer_id = 0;
    uint32_t status = 0;
    std::string message;
    uint64_t remote_size = 0;
    uint64_t server_id = 0;
    std::thread::id thread;
};

// The host's status callback: keeps every report, and lets the test wait for them.
class Report_Log {
public:
    File_Transfer_Status_Callback callback() {
        return [this](uint16_t id, uint32_t status, const char* message, uint64_t remote_size, uint64_t server_id) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back({id, status, message, remote_size, server_id, std::this_thread::get_id()});
            m_arrived.notify_all();
        };
    }
    // The first report of the transfer (waiting at most `limit` for it).
    std::optional<Report> wait_for(uint16_t id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        std::optional<Report> found;
        m_arrived.wait_for(lock, limit, [&] {
            for (const Report& r : m_reports) {
                if (r.transfer_id == id) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The status of the transfer's first report, or 0 when none came.
    uint32_t status_of(uint16_t id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto report = wait_for(id, limit);
        return report ? report->status : 0;
    }
    std::vector<Report> all() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    size_t count(uint16_t id) {
        size_t n = 0;
        for (const Report& r : all()) n += r.transfer_id == id;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Report> m_reports;
};

// The open completion of one transfer, waited for.
class Opened {
public:
    Start_Completion completion() {
        return [this](std::shared_ptr<const File_Transfer_Immutable_Info> info, File_Transfer_Mutable_Info progress) {
            m_promise.set_value({std::move(info), progress});
        };
    }
    // The values the completion got, or nothing when it did not run within `limit`.
    std::optional<std::pair<std::shared_ptr<const File_Transfer_Immutable_Info>, File_Transfer_Mutable_Info>> get(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (m_future.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return m_future.get();
    }

private:
    std::promise<std::pair<std::shared_ptr<const File_Transfer_Immutable_Info>, File_Transfer_Mutable_Info>> m_promise;
    std::future<std::pair<std::shared_ptr<const File_Transfer_Immutable_Info>, File_Transfer_Mutable_Info>> m_future =
        m_promise.get_future();
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Bytes that differ from position to position, so a misplaced block shows.
inline std::string pattern(size_t size, unsigned seed = 1) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// The server's transfer side on a loopback port, run on a thread of its own: accepts one connection, reads
// the key and hands the connection to the test's script.
class Peer {
public:
    explicit Peer(const std::string& address = "127.0.0.1") : listener(address) {}
    ~Peer() { join(); }
    // Runs `script` (connection, key as read) once a connection arrives; the connection is closed after it.
    template <typename Script>
    void serve(size_t key_length, Script script) {
        m_thread = std::thread([this, key_length, script] {
            const int fd = listener.accept(std::chrono::seconds(20));
            if (fd < 0) return;
            const std::string key = velmora_test::read_exactly(fd, key_length);
            m_key_read.set_value();
            script(fd, key);
            ::close(fd);
        });
    }
    // True once the key has been read (at most `limit` later).
    bool key_read(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return m_key_read_future.wait_for(limit) == std::future_status::ready;
    }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    uint16_t port() const { return listener.port(); }

    velmora_test::Loopback_Listener listener;

private:
    std::promise<void> m_key_read;
    std::shared_future<void> m_key_read_future = m_key_read.get_future().share();
    std::thread m_thread;
};

class File_Manager_Test : public ::testing::Test {
protected:
    File_Manager_Test() {
        manager = std::make_unique<FileManager>(reports.callback(),
                                                FileManager::Options{[this] { return now.load(); }, true});
        manager->add_server(kServer);
        manager->run_tick();  // the root's first budget
    }
    ~File_Manager_Test() override {
        if (manager) manager->shutdown();
    }

    std::string folder() const { return dir.path().string() + "/"; }
    std::string local(const std::string& name) const { return folder() + name; }

    // Once the peer has read the key, the key write has happened inside a handler on the worker, and its
    // completion (which hands the socket to the transfer) is queued when that handler returns: a first tick
    // posted meanwhile can still run ahead of it, a second one posted after the first cannot. So after two
    // ticks at the same time the transfer holds its socket and has stamped its activity with that time.
    void wait_attached(Peer& peer) {
        ASSERT_TRUE(peer.key_read());
        manager->run_tick();
        manager->run_tick();
    }
    // Moves the clock and runs one tick.
    void tick_after(int64_t nanoseconds) {
        now += nanoseconds;
        manager->run_tick();
    }
    // Ticks (with a short real pause, so socket and file completions can run) until the transfer has ended.
    uint32_t tick_until_report(uint16_t id, int64_t step = 62 * kMs, int limit = 2000) {
        for (int i = 0; i < limit; ++i) {
            if (const auto report = reports.wait_for(id, std::chrono::milliseconds(1))) return report->status;
            tick_after(step);
        }
        return 0;
    }

    // Starts an upload of a local file and waits until it is open; 0 when starting or opening failed.
    uint16_t start_upload(const std::string& name, uint64_t server = kServer) {
        uint16_t id = 0;
        Opened opened;
        if (manager->start_upload(folder(), name, "/", server, id, opened.completion()) != 0) return 0;
        return opened.get() ? id : 0;
    }
    uint16_t start_download(const std::string& name, bool overwrite = false, bool resume = false,
                            uint64_t server = kServer) {
        uint16_t id = 0;
        Opened opened;
        if (manager->start_download(folder(), name, "/", server, overwrite, resume, id, opened.completion()) != 0) {
            return 0;
        }
        return opened.get() ? id : 0;
    }
    File_Transfer_Mutable_Info progress(uint16_t id) {
        uint32_t error = 0;
        return manager->get_transfer_progress(id, error);
    }

    std::atomic<int64_t> now{1000 * kSecond};
    Report_Log reports;
    velmora_test::Recording_Sink sink;
    velmora_test::Temp_Dir dir;
    std::unique_ptr<FileManager> manager;
};

inline const std::string kKey = "0123456789abcdefghijklmnopqrstuv";

}  // namespace com::velmora::clientlib::test
