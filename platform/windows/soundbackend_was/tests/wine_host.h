// Running a cross-built Windows program of build/windows under Wine for a test: the prefix inside that tree
// (made once, bounded, by whichever test comes first), the program's standard output read line by line as it
// comes, every wait bounded and the program stopped by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora_test {

// The cross-built tree given to this build; empty when there is none.
std::filesystem::path windows_tree();
// Why Wine tests cannot run here, or empty when they can.
std::string wine_unavailable_reason();
// This test process's own prefix, a copy of one booted once for the tree (a file lock keeps parallel tests from
// booting it twice), with a wine server of its own, stopped and removed at exit; throws with the
// reason when it cannot.
std::filesystem::path wine_prefix();
// Ends every program of this process's prefix and its wine server. The prefix's desktop keeps the display
// (or the lack of one) it started with while its server runs: a test whose programs make windows on a display
// of its own calls this first.
void end_wine_session();
// The Windows path (Z:\...) of a Linux path.
std::string windows_path(const std::filesystem::path& path);

class Wine_Program {
public:
    // Starts `exe` (a path in the cross-built tree) with `args` and extra environment `env`. Under a loaded
    // machine Wine was seen to end a start within a moment with a failing code, printing nothing on either
    // stream, before the program ran: such a start is made again, twice at most, as the program's end or its
    // first line is waited for. Each test host says kHostStarted first (windows/test_host_start.h), so a host
    // that ran and crashed, however early, printed something and is never started again; Wine's own programs
    // (reg) print their answer or a complaint.
    Wine_Program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
    ~Wine_Program();
    Wine_Program(const Wine_Program&) = delete;
    Wine_Program& operator=(const Wine_Program&) = delete;

    // Waits until a line starting with `prefix` arrived (true) or the program ended or `limit` passed.
    bool wait_for_line(const std::string& prefix, std::chrono::milliseconds limit);
    // Waits for the end (killed after `limit`); the exit code, -1 when killed.
    int finish(std::chrono::milliseconds limit);
    std::vector<std::string> lines();
    // The fields after the tag of the first "<tag>\t<name>\t..." line with that name; empty when none.
    std::vector<std::string> fields(const std::string& tag, const std::string& name);
    std::string output();
    std::string errors() const;

private:
    void start();
    // Waits for the end until `deadline`, then kills the program (with `kill_then`) or gives up (false); the
    // reader stopped after the end.
    bool reap(std::chrono::steady_clock::time_point deadline, bool kill_then = true);
    // After the end: starts the program again when that start never ran, as above; true when it did.
    bool start_again_if_it_never_ran();

    std::vector<std::string> m_argv;
    std::vector<std::string> m_environment;
    std::chrono::steady_clock::time_point m_started;
    int m_starts = 0;
    pid_t m_pid = -1;
    int m_out = -1;
    std::filesystem::path m_err;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_eof = false;
    int m_exit = -1;
    bool m_reaped = false;
    std::atomic<bool> m_stop{false};
};

}  // namespace velmora_test
