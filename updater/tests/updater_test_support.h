// What the updater's tests share: files in temporary folders, the updater's log recorded, patches made with
// the test update root (which the tests install as the update root), and installations of many files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "https_service_process.h"
#include "test_tools.h"
#include "updater/logger.h"
#include "updater/patch_summary.h"
#include "updater/tools/make_patch.h"
#include "updater/update_root.h"
#include "scoped_environment.h"

namespace updater_test {

namespace fs = std::filesystem;
namespace up = com::velmora::updater;
namespace tools = com::velmora::updater::tools;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_text(const fs::path& path, const std::string& text) { write_bytes(path, bytes_of(text)); }

inline Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string read_text(const fs::path& path) {
    const Bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

inline Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Waits (bounded) for a condition.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The updater's log lines while it lives ("<level>: <text>").
class Log_Capture {
public:
    Log_Capture() {
        m_sink = std::make_shared<Sink>();
        auto logger = std::make_shared<spdlog::logger>("updater-test", m_sink);
        logger->set_level(spdlog::level::debug);
        up::set_logger(logger);
    }
    ~Log_Capture() { up::set_logger(nullptr); }
    std::vector<std::string> lines() const { return m_sink->lines(); }
    bool has(const std::string& part) const {
        for (const auto& line : lines()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    bool eventually_has(const std::string& part, std::chrono::milliseconds limit = 20s) const {
        return eventually([&] { return has(part); }, limit);
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines()) text += line + "\n";
        return text;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines() {
            std::lock_guard lock(mutex_);
            return m_lines;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            m_lines.push_back(std::string(spdlog::level::to_string_view(message.level).data()) + ": " +
                              std::string(message.payload.data(), message.payload.size()));
        }
        void flush_() override {}

    private:
        std::vector<std::string> m_lines;
    };
    std::shared_ptr<Sink> m_sink;
};

// Points TMPDIR at a folder of the test's own while it lives (the test PKI is made before, in the usual
// temporary folder, so that it outlives the test).
class Private_Tmpdir {
public:
    Private_Tmpdir() {
        velmora_test::test_pki();
        if (const char* saved = std::getenv("TMPDIR")) m_saved = saved;
        velmora_test::set_environment_variable("TMPDIR", m_dir.path());
    }
    ~Private_Tmpdir() {
        if (m_saved) velmora_test::set_environment_variable("TMPDIR", m_saved->c_str());
        else ::unsetenv("TMPDIR");
    }
    const fs::path& path() const { return m_dir.path(); }
    size_t files() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()));
    }

private:
    velmora_test::Temp_Dir m_dir;
    std::optional<std::string> m_saved;
};

// Installs the test update root for the test (and puts the placeholder-free state back only by process end:
// every test of the program that needs a root uses this one).
inline void trust_test_root() { ASSERT_TRUE(up::set_update_root_key(tools::root_key_hex(tools::kTestUpdateRootSeed))); }

inline Bytes digest(const Bytes& content) { return up::buffer_digest(content); }

// A summary record: file, mode, the old content (none: created), the new content (none: deleted).
struct Change {
    std::string file;
    int32_t mode = 0644;
    std::optional<Bytes> before;
    std::optional<Bytes> after;
};

inline std::string summary_of(const std::vector<Change>& changes) {
    std::vector<std::tuple<std::string, int32_t, Bytes, Bytes>> records;
    for (const auto& c : changes) {
        records.emplace_back(c.file, c.mode, c.before ? digest(*c.before) : Bytes(), c.after ? digest(*c.after) : Bytes());
    }
    return tools::summary_json(records);
}

// The build a test patch brings unless it names another: newer than any installation of the tests.
inline constexpr uint64_t kNewestBuild = UINT64_MAX;

// A patch file of the summary, the build it brings (none: a patch without "build.json") and the members,
// signed with the test root unless said otherwise.
inline fs::path write_patch(const fs::path& path, const std::string& summary, std::vector<tools::Member> members,
                            const tools::Patch_Options& options = {}, const tools::Payload_Options& payload = {},
                            std::optional<uint64_t> build = kNewestBuild) {
    if (build) members.insert(members.begin(), tools::build_member(*build));
    members.insert(members.begin(), tools::Member{"summary.json", bytes_of(summary)});
    write_bytes(path, tools::make_patch(tools::make_payload(members, payload), options));
    return path;
}

// A folder this process may not change while the object lives, as a system-wide installation is for a
// user's client: its write bits taken away, and for root (whom the bits do not stop) the immutable attribute
// set with chattr(1). ok() is false where neither works (a file system without the attribute).
class Unwritable_Folder {
public:
    explicit Unwritable_Folder(fs::path path) : m_path(std::move(path)) {
        m_mode = fs::status(m_path).permissions();
        fs::permissions(m_path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        if (::geteuid() == 0) m_immutable = velmora_test::run_process({"chattr", "+i", m_path.string()}).exit_code == 0;
    }
    ~Unwritable_Folder() {
        if (m_immutable) velmora_test::run_process({"chattr", "-i", m_path.string()});
        fs::permissions(m_path, m_mode);
    }
    bool ok() const { return ::access(m_path.c_str(), W_OK) != 0; }

private:
    fs::path m_path;
    fs::perms m_mode;
    bool m_immutable = false;
};

// "<sha512>  ./<file>" of every file below `root` (sha512sum's own lines, sorted), ".rollback-" included.
inline std::string tree_digest(const fs::path& root) {
    auto result = velmora_test::run_process(
        {"sh", "-c", "cd \"$1\" && find . -type f -print0 | sort -z | xargs -0 -r sha512sum", "sh", root.string()});
    return result.exit_code == 0 ? result.out : "sha512sum failed: " + result.err;
}

// The entries below `root`, directories included, with their permission bits ("0644 ./a/b").
inline std::vector<std::string> tree_listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto perms = static_cast<unsigned>(fs::symlink_status(entry.path()).permissions()) & 07777;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", perms);
        out.push_back(std::string(mode) + " " + fs::relative(entry.path(), root).string() +
                      (entry.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace updater_test

namespace updater_test {

// A program run in the background for a test, in a process group of its own: the group is killed (SIGKILL)
// and the program reaped by pid at the latest on destruction.
class Background_Program {
public:
    explicit Background_Program(const std::vector<std::string>& argv, const std::string& out_file = {}) {
        auto args = velmora_test::exec_args(argv);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            if (!out_file.empty()) {
                const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    ::dup2(fd, 1);
                    ::dup2(fd, 2);
                }
            }
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Background_Program() { kill(); }
    pid_t pid() const { return m_pid; }
    // Kills the program alone, or with `group` everything it started too.
    void kill(bool group = true) {
        if (m_pid <= 0) return;
        ::kill(group ? -m_pid : m_pid, SIGKILL);
        wait();
    }
    // The exit code once it ended (bounded wait); -1 for a signal or no end.
    int wait(std::chrono::milliseconds limit = 60s) {
        if (m_pid <= 0) return m_status;
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = 0;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// The arguments a recording program (see recording_program) was started with; none before it ran.
using velmora_test::recorded_arguments;

// An executable shell script at `path` that writes its own path and arguments (each ended by a zero byte,
// then a line break) to `record` and ends with `exit_code`.
inline void recording_program(const fs::path& path, const fs::path& record, int exit_code = 0) {
    write_text(path, "#!/bin/sh\n{ printf '%s\\0' \"$0\" \"$@\"; echo; } > '" + record.string() + ".part' && mv '" +
                         record.string() + ".part' '" + record.string() + "'\nexit " + std::to_string(exit_code) + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace updater_test
