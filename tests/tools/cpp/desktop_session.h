// A desktop for programs under test: a private X server (Xvfb on a free display, found with -displayfd),
// a window manager (openbox: minimising, maximising and moving windows need one), HOME and the XDG folders
// in a Temp_Dir, and a session bus per run (dbus-run-session). This process becomes a child subreaper, so
// the processes a program leaves behind come back to it and can be found and stopped by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_tools.h"

namespace velmora_test {

class Desktop_Session {
public:
    struct Options {
        bool display = true;          // start Xvfb
        bool window_manager = true;   // and openbox on it
        bool session_bus = false;     // and a session bus of its own, for programs started with start()
        int width = 1920;
        int height = 1080;
    };
    // Throws std::runtime_error when Xvfb or openbox do not start within 20 s.
    explicit Desktop_Session(Options options);
    Desktop_Session() : Desktop_Session(Options()) {}
    // Stops openbox and Xvfb by pid.
    ~Desktop_Session();
    Desktop_Session(const Desktop_Session&) = delete;
    Desktop_Session& operator=(const Desktop_Session&) = delete;

    // ":N", empty without a display.
    const std::string& display() const { return m_display; }
    const std::filesystem::path& home() const { return m_home; }
    // True when this machine refuses the namespaces of WebKit's sandbox (bwrap probe), so programs run
    // with the sandbox off (tests only; said on standard error).
    bool sandbox_disabled() const { return m_sandbox_disabled; }
    // A child of this process that run() must not count as left behind (a peer the test started).
    void spare(pid_t pid) { m_spared.push_back(pid); }

    // The variables programs run with, "NAME=value": DISPLAY (or none), HOME and XDG folders,
    // GDK_BACKEND=x11, NO_AT_BRIDGE=1, and the sandbox switch when it is needed.
    std::vector<std::string> environment() const;
    // Sets them in this process (for code that runs WebKit in-process, without a session bus).
    void apply_to_this_process() const;

    struct Run_Result {
        int exit_code = -1;   // -1 when it did not end by itself (timed out, killed by a signal)
        bool timed_out = false;
        std::string out;
        std::string err;
        // Names of the processes still there `linger` after the program ended (then stopped by pid).
        std::vector<std::string> left_behind;
    };
    // Runs argv under dbus-run-session with the environment (and extra "NAME=value" entries), its output
    // going to files; waits at most `limit`, then at most `linger` for what it started to end.
    Run_Result run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const std::vector<std::string>& extra_environment = {},
                   std::chrono::milliseconds linger = std::chrono::seconds(10));

    // A program started in the background on the session's display and bus (Options::session_bus), its
    // output going to files; the test looks at it while it runs.
    class Program {
    public:
        ~Program();   // kills it by pid when it still runs, and reaps it
        pid_t pid() const { return m_pid; }
        // Waits at most `limit` for the end; the exit code, -1 when it ended by a signal, nullopt when it
        // still runs.
        std::optional<int> wait(std::chrono::milliseconds limit);
        // The signal that ended it (0 while it runs or when it exited).
        int end_signal() const { return m_signal; }
        bool running();
        // The processes it started and that still run (pid and name), found through /proc.
        std::map<pid_t, std::string> descendants() const;
        std::string out() const;
        std::string err() const;
        // What each of its threads is doing (gdb's backtraces), for a failure message when it does not end
        // as it should; "" once it has ended.
        std::string stacks();

    private:
        friend class Desktop_Session;
        pid_t m_pid = -1;
        std::optional<int> m_exit;
        int m_signal = 0;
        std::filesystem::path m_out, m_err;
    };
    // A desktop without a usable keyring: a secret service that owns the keyring's bus name and refuses every
    // call, so the bus starts no keyring daemon on demand (whose prompt for a new keyring opens a window over the
    // programs and never completes). Spared by stop_strays; null when it is not ready within 60 s.
    std::unique_ptr<Program> start_refusing_keyring();
    std::unique_ptr<Program> start(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extra_environment = {});
    // The files that what every program started or run on this desktop wrote went to (its standard output, then
    // its standard error), in the order they started: they stay until the desktop goes, beyond the program.
    const std::vector<std::filesystem::path>& output_files() const { return m_outputs; }
    // The bus's address ("" without one).
    const std::string& bus_address() const { return m_bus_address; }
    // Stops the processes of this process's tree other than the session's own (X server, window manager,
    // bus, spared ones) by pid: what the bus started for programs (accessibility services) and what programs
    // left. Another desktop alive in this process keeps its own processes (and what runs below them): those
    // and the programs it started. Their names.
    std::vector<std::string> stop_strays();

private:
    void start_x_server(const Options& options);
    void start_bus();
    void start_window_manager();
    // The X server, window manager, bus and spared processes: what this desktop's own sweep leaves running.
    std::set<pid_t> session_processes() const;
    // Those and the programs it started: what another desktop's sweep leaves to this one.
    std::set<pid_t> own_processes() const;

    Temp_Dir m_dir;
    std::filesystem::path m_home;
    std::string m_display;
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    pid_t m_bus = -1;
    std::string m_bus_address;
    bool m_sandbox_disabled = false;
    std::vector<pid_t> m_spared;
    std::vector<pid_t> m_started;   // by start()
    std::vector<std::filesystem::path> m_outputs;
    int m_runs = 0;
};

}  // namespace velmora_test
