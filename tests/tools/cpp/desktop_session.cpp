/*
 * Builds a private desktop out of child processes, runs programs on it and ends what they leave.
 * The X server comes first because the window manager and the bus take the display's name from it.
 * Programs run in one of two ways: start() returns a handle that is polled while the program runs,
 * and run() blocks until the program and what it left have ended. Cleaning up rests on this
 * process adopting orphans: a walk over /proc then finds them below it, and the list of live
 * desktops keeps one desktop's sweep off another's processes.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "file_bytes.h"
#include "test_tools.h"
#include "tool_server_process.h"
#include "scoped_environment.h"

extern char** environ;

namespace velmora_test {
namespace {

using Clock = std::chrono::steady_clock;

struct Process_Info {
    pid_t parent;
    std::string name;
};

// Every process of the machine: its parent and its name (as /proc gives it, at most 15 bytes).
std::map<pid_t, Process_Info> processes() {
    std::map<pid_t, Process_Info> out;
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(stat, line)) continue;
        // The name stands in parentheses and may itself hold spaces and parentheses, hence the
        // first "(" and the last ")". From "42 (a) b) S 7" come the name "a) b", the state S and
        // the parent 7.
        size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        if (!(rest >> state >> parent)) continue;
        out[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
    }
    return out;
}

// The descendants of `root`, except the subtrees below the pids in `spared`.
std::map<pid_t, std::string> descendants(pid_t root, const std::set<pid_t>& spared) {
    auto all = processes();
    std::map<pid_t, std::string> out;
    // Passes repeat until one adds nothing, because the map is ordered by pid and a child can have
    // a lower pid than its parent. With root 10, 20 below 10 and 15 below 20, the first pass adds
    // 20, the second 15, and the third ends the loop. A spared pid never enters the result, so
    // nothing is reached through it.
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto& [pid, info] : all) {
            if (out.count(pid) || spared.count(pid)) continue;
            if (info.parent == root || out.count(info.parent)) {
                out[pid] = info.name;
                grew = true;
            }
        }
    }
    return out;
}

// Starts argv with the environment, standard output and error to the files (empty: /dev/null), and the
// descriptor `keep` left open; returns the pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
            const std::string& err, int keep = -1) {
    // Built before fork(): when other threads exist, the child may hang on a lock one of them
    // held, and allocating memory takes such locks.
    std::vector<char*> args = exec_args(argv), vars = exec_args(env);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    int o = out.empty() ? null : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // Clears close-on-exec in the child only, since descriptor flags are not shared across fork().
    // The parent's copy stays closed to whatever else it starts.
    if (keep >= 0) fcntl(keep, F_SETFD, 0);
    execvpe(args[0], args.data(), vars.data());
    // Reached only when exec failed; 127 is the shell's code for a command not found. _exit()
    // skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
}

// The first line a child writes to the pipe (without its line feed), read for at most 20 s; the pipe is
// closed afterwards. Nothing when no whole line came.
std::optional<std::string> first_line(int fd) {
    std::string text;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 200 ms, so the deadline is looked at even when the child stays
        // silent.
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        // End of file means that every write end is closed, normally because the child ended. It
        // can only come if the caller closed its own write end first.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (text.find('\n') == std::string::npos) return std::nullopt;
    return text.substr(0, text.find('\n'));
}

// This process's environment with the entries of `overrides` ("NAME=value" sets, "NAME" removes).
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Split at the first "=", so a value may contain more of them.
        size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Applied in order, so the last entry for a name wins: "A=1" followed by "A" leaves no A, and
    // the reverse sets it. Callers put the more specific entries at the end.
    for (auto& o : overrides) {
        size_t eq = o.find('=');
        if (eq == std::string::npos) {
            vars.erase(o);
        } else {
            vars[o.substr(0, eq)] = o.substr(eq + 1);
        }
    }
    std::vector<std::string> out;
    for (auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

// The desktops alive in this process. A desktop that ends sweeps only its own strays: the other desktops'
// processes, and what runs below them, are theirs to end.
std::mutex g_live_lock;
std::set<const Desktop_Session*> g_live;

}  // namespace

Desktop_Session::Desktop_Session(Options options) {
    // Must come before anything is started. Without it, orphans would go to another ancestor or to
    // init, and descendants(getpid()) would miss them. It holds for the whole process, not just
    // for this object.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    m_home = m_dir.path() / "home";
    for (auto sub : {".config", ".cache", ".local/share", "runtime"}) std::filesystem::create_directories(m_home / sub);
    // The XDG specification wants the runtime folder open to its owner only.
    chmod((m_home / "runtime").c_str(), 0700);
    // WebKit's sandbox needs user namespaces; containers often refuse them.
    auto probe = run_process({"bwrap", "--ro-bind", "/", "/", "--unshare-all", "true"}, {}, std::chrono::seconds(20));
    if (probe.exit_code != 0) {
        m_sandbox_disabled = true;
        std::cerr << "desktop session: bwrap cannot make namespaces here; WebKit's sandbox is off for this test\n";
    }
    if (options.display) {
        start_x_server(options);
        if (options.window_manager) start_window_manager();
    }
    if (options.session_bus) start_bus();
    std::lock_guard<std::mutex> lock(g_live_lock);
    // Registered last, so a constructor that throws leaves no dangling pointer in the set.
    g_live.insert(this);
}

std::set<pid_t> Desktop_Session::session_processes() const {
    // A part that was not started is -1 here, which matches no process.
    std::set<pid_t> session = {m_xvfb, m_openbox, m_bus};
    session.insert(m_spared.begin(), m_spared.end());
    return session;
}

std::set<pid_t> Desktop_Session::own_processes() const {
    std::set<pid_t> own = session_processes();
    own.insert(m_started.begin(), m_started.end());
    return own;
}

Desktop_Session::~Desktop_Session() {
    {
        // The lock has to be released before stop_strays(), which takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(g_live_lock);
        g_live.erase(this);
    }
    // The bus goes before the sweep, so that it cannot start further services behind it. The X
    // server goes last because the window manager and the programs are its clients.
    stop_child(m_bus);
    stop_strays();
    stop_child(m_openbox);
    stop_child(m_xvfb);
}

void Desktop_Session::start_bus() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
                  merged_environment(environment()), "", (m_dir.path() / "bus.log").string(), fds[1]);
    // While this copy of the write end is open, first_line() sees no end of file, and a daemon
    // that died at once would cost the full 20 s.
    close(fds[1]);
    auto address = first_line(fds[0]);
    if (!address) {
        stop_child(m_bus);
        m_bus = -1;
        throw std::runtime_error("the session bus did not start: " + read_file(m_dir.path() / "bus.log"));
    }
    m_bus_address = *address;
}

std::unique_ptr<Desktop_Session::Program> Desktop_Session::start(const std::vector<std::string>& argv,
                                                                 const std::vector<std::string>& extra_environment) {
    auto program = std::make_unique<Program>();
    // start() and run() share this counter, so the numbers in the output files' names do not
    // repeat within a desktop.
    int run = ++m_runs;
    program->m_out = m_dir.path() / ("program" + std::to_string(run) + ".out");
    program->m_err = m_dir.path() / ("program" + std::to_string(run) + ".err");
    std::vector<std::string> env = environment();
    // Has to follow environment(), whose bare DBUS_SESSION_BUS_ADDRESS removes an inherited
    // address; this later entry sets it again. The caller's extras come last and can override
    // both.
    if (!m_bus_address.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus_address);
    env.insert(env.end(), extra_environment.begin(), extra_environment.end());
    m_outputs.insert(m_outputs.end(), {program->m_out, program->m_err});
    program->m_pid = spawn(argv, merged_environment(env), program->m_out.string(), program->m_err.string());
    // Makes other desktops' sweeps pass over this program. This desktop's own stop_strays() does
    // not spare it unless spare() was called too.
    m_started.push_back(program->m_pid);
    return program;
}

std::unique_ptr<Desktop_Session::Program> Desktop_Session::start_refusing_keyring() {
    auto keyring = start({VELMORA_PYTHON, std::string(VELMORA_TOOLS_DIR) + "/refusing_secret_service.py"});
    spare(keyring->pid());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (keyring->out().find("ready") == std::string::npos) {
        // Returning here destroys the handle, whose destructor kills and reaps the service.
        if (Clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return keyring;
}

std::vector<std::string> Desktop_Session::stop_strays() {
    std::set<pid_t> spared = session_processes();
    {
        std::lock_guard<std::mutex> lock(g_live_lock);
        // The lock is held through the whole loop: a desktop has to take it to leave the set, so
        // none can be destroyed while its lists are read.
        for (const Desktop_Session* other : g_live) {
            if (other == this) continue;
            const std::set<pid_t> theirs = other->own_processes();
            spared.insert(theirs.begin(), theirs.end());
        }
    }
    auto strays = descendants(getpid(), spared);
    std::vector<std::string> names;
    for (auto& [p, name] : strays) {
        // A process that had already ended is reaped here and does not count as a stray, so its
        // name is not returned.
        if (waitpid(p, nullptr, WNOHANG) == p) continue;   // had ended
        names.push_back(name);
        kill(p, SIGKILL);
    }
    // Waits only after SIGKILL has gone to all of them. For a pid that was reaped above, waitpid()
    // fails at once instead of blocking.
    for (auto& [p, name] : strays) waitpid(p, nullptr, 0);
    return names;
}

Desktop_Session::Program::~Program() {
    // Once m_exit is set the pid has been reaped and the system may have given it to another
    // process, so it must not be signalled.
    if (!m_exit && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> Desktop_Session::Program::wait(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!m_exit) {
        int status = 0;
        // A child can be reaped only once, so the result is kept in m_exit and later calls return
        // it without asking again. The clock is read after this check, so a limit of 0 still looks
        // once. Exit code 3 gives m_exit 3 and m_signal 0; an end by SIGKILL gives -1 and 9.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_exit;
}

// Not a mere query: when the program has ended, this reaps it and stores its exit code and signal.
bool Desktop_Session::Program::running() { return !wait(std::chrono::milliseconds(0)); }

std::map<pid_t, std::string> Desktop_Session::Program::descendants() const {
    return velmora_test::descendants(m_pid, {});
}

std::string Desktop_Session::Program::stacks() {
    if (!running()) return {};
    auto r = run_process({"gdb", "-p", std::to_string(m_pid), "-batch", "-nx", "-ex", "thread apply all bt 40"}, {},
                         std::chrono::seconds(90));
    std::string text = "\nthe threads of " + std::to_string(m_pid) + ":\n" + r.out + r.err;
    constexpr size_t kMost = 200000;
    // Keeps the beginning and cuts the end.
    if (text.size() > kMost) text.resize(kMost);
    return text;
}

std::string Desktop_Session::Program::out() const { return read_file(m_out); }
std::string Desktop_Session::Program::err() const { return read_file(m_err); }

void Desktop_Session::start_x_server(const Options& options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    // -noreset: without a window manager the server would reset whenever its last client leaves, and
    // refuse the next one meanwhile.
    m_xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                   merged_environment({}), "", (m_dir.path() / "xvfb.log").string(), fds[1]);
    // As in start_bus(), closed so that a server that dies early ends the read at once.
    close(fds[1]);
    auto number = first_line(fds[0]);
    if (!number) {
        stop_child(m_xvfb);
        m_xvfb = -1;
        throw std::runtime_error("Xvfb did not start: " + read_file(m_dir.path() / "xvfb.log"));
    }
    // The server writes just the number it chose, so "99" becomes ":99".
    m_display = ":" + *number;
}

void Desktop_Session::start_window_manager() {
    m_openbox = spawn({"openbox", "--sm-disable"}, merged_environment(environment()), "",
                      (m_dir.path() / "openbox.log").string());
    // Ready when it announced itself on the root window.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        auto r = run_process({"xprop", "-display", m_display, "-root", "_NET_SUPPORTING_WM_CHECK"}, {},
                             std::chrono::seconds(5));
        // xprop prints a window id only once a window manager has set this property, so a process
        // that merely runs does not count as ready.
        if (r.out.find("window id #") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("openbox did not start: " + read_file(m_dir.path() / "openbox.log"));
}

std::vector<std::string> Desktop_Session::environment() const {
    std::vector<std::string> env = {
        "HOME=" + m_home.string(),
        "XDG_CONFIG_HOME=" + (m_home / ".config").string(),
        "XDG_CACHE_HOME=" + (m_home / ".cache").string(),
        "XDG_DATA_HOME=" + (m_home / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + (m_home / "runtime").string(),
        // X11 only: GDK gives the window ids and the move-drag the tests look at.
        "GDK_BACKEND=x11",
        // No accessibility bus: it would start services of its own on the session bus.
        "NO_AT_BRIDGE=1",
        // The desktop tools (xdg-desktop-menu, xdg-icon-resource) write to the user's folders above, also
        // for root, never to the machine's.
        "XDG_UTILS_INSTALL_MODE=user",
        "WAYLAND_DISPLAY",
        "DBUS_SESSION_BUS_ADDRESS",
    };
    // A name without "=" stands for removal, so without a display of its own the session does not
    // pass on the caller's DISPLAY.
    env.push_back(m_display.empty() ? std::string("DISPLAY") : "DISPLAY=" + m_display);
    if (m_sandbox_disabled) env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    return env;
}

void Desktop_Session::apply_to_this_process() const {
    for (auto& e : environment()) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) {
            unsetenv(e.c_str());
        } else {
            velmora_test::set_environment_variable(e.substr(0, eq), e.substr(eq + 1));
        }
    }
    // Without a bus of the session's own, GLib in this process would start one on the display through
    // dbus-launch, and that bus's keyring daemon would prompt over the display.
    if (m_bus_address.empty()) velmora_test::set_environment_variable("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

Desktop_Session::Run_Result Desktop_Session::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                                 const std::vector<std::string>& extra_environment,
                                                 std::chrono::milliseconds linger) {
    Run_Result result;
    int run = ++m_runs;
    auto out = m_dir.path() / ("run" + std::to_string(run) + ".out");
    auto err = m_dir.path() / ("run" + std::to_string(run) + ".err");
    std::vector<std::string> env = environment();
    env.insert(env.end(), extra_environment.begin(), extra_environment.end());
    std::vector<std::string> args = {"dbus-run-session", "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    m_outputs.insert(m_outputs.end(), {out, err});
    pid_t pid = spawn(args, merged_environment(env), out.string(), err.string());
    int status = 0;
    auto deadline = Clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() >= deadline) {
            // The kill reaches only dbus-run-session; what ran below it is handed to this process
            // and caught by the sweep further down.
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // dbus-run-session passes on the program's exit code. After a timeout or an end by signal the
    // code stays -1.
    if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);

    // What the program started comes back to this process; give it `linger` to end, then stop the rest.
    std::set<pid_t> spared = {m_xvfb, m_openbox};
    spared.insert(m_spared.begin(), m_spared.end());
    auto linger_end = Clock::now() + linger;
    std::map<pid_t, std::string> left;
    for (;;) {
        // Taken anew each round, because processes can still start others and orphans arrive as
        // their parents end. The list is made before the clock is read, so even a linger of 0 gets
        // one look.
        left = descendants(getpid(), spared);
        for (auto it = left.begin(); it != left.end();) {
            // Reap those that ended (zombies of ours), and leave out the /proc readers of this very check.
            if (waitpid(it->first, nullptr, WNOHANG) == it->first) {
                it = left.erase(it);
            } else {
                ++it;
            }
        }
        if (left.empty() || Clock::now() >= linger_end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& [p, name] : left) {
        result.left_behind.push_back(name);
        kill(p, SIGKILL);
    }
    for (auto& [p, name] : left) waitpid(p, nullptr, 0);
    // Read after the kills, so what the leftover processes wrote late is included.
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

}  // namespace velmora_test
