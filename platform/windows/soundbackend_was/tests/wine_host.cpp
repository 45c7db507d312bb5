#include "wine_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "test_tools.h"

namespace velmora_test {

namespace {

const char* const kWine = "/usr/lib/wine/wine64";
const char* const kWineServer = "/usr/lib/wine/wineserver";

// The wine that runs the programs; a test of this file's own restarts puts a stand-in there.
std::string wine_binary()
{
    const char* stand_in = std::getenv("VELMORA_TEST_WINE");
    return stand_in != nullptr && *stand_in != '\0' ? stand_in : kWine;
}

std::vector<std::string> wine_env(const std::vector<std::string>& extra)
{
    std::vector<std::string> env = {"WINEPREFIX=" + wine_prefix().string(), "WINEDEBUG=-all",
                                    // no browser engine or runtime installers on a first start
                                    "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="};
    env.insert(env.end(), extra.begin(), extra.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = name == "DISPLAY=" || name == "DBUS_SESSION_BUS_ADDRESS=";
        for (const auto& x : env) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    return env;
}

}  // namespace

std::filesystem::path windows_tree()
{
    return VELMORA_WINDOWS_BIN_DIR;
}

std::string wine_unavailable_reason()
{
    if (windows_tree().empty()) return "no cross-built Windows tree was given (VELMORA_WINDOWS_BIN_DIR)";
    if (access(kWine, X_OK) != 0) return "wine64 is not installed";
    if (!std::filesystem::exists(windows_tree() / "platform/windows/was_test_host.exe"))
        return "the cross-built Windows tree " + windows_tree().string() + " has no was_test_host.exe (not built)";
    return {};
}

namespace {

// Boots a new prefix into `prefix`; false, with what wine printed in `error`, where the boot did not finish.
bool boot_prefix(const std::filesystem::path& prefix, std::string& error)
{
    const std::vector<std::string> env = {"env", "WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all",
                                          "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=", "DISPLAY="};
    std::vector<std::string> boot = env;
    boot.insert(boot.end(), {kWine, "wineboot", "--init"});
    const auto booted = run_process(boot, {}, std::chrono::seconds(200));
    std::vector<std::string> wait = env;
    wait.insert(wait.end(), {kWineServer, "-w"});
    if (run_process(wait, {}, std::chrono::seconds(60)).timed_out)
        run_process({"env", "WINEPREFIX=" + prefix.string(), kWineServer, "-k"}, {}, std::chrono::seconds(20));
    error = booted.timed_out ? "wineboot did not finish within 200 s" : booted.err;
    // The registry files are written early; the system folder's libraries are what a cut boot lacks.
    std::error_code ec;
    return booted.exit_code == 0 && !booted.timed_out && std::filesystem::exists(prefix / "system.reg") &&
           std::filesystem::file_size(prefix / "drive_c/windows/system32/kernel32.dll", ec) > 0 && !ec;
}

// The booted prefix every test's own prefix is copied from.
std::filesystem::path template_prefix()
{
    const auto prefix = windows_tree() / "wine-prefix";
    const auto ready = windows_tree() / "wine-prefix.ready";
    if (std::filesystem::exists(ready)) return prefix;
    const auto lock_path = windows_tree() / "wine-prefix.lock";
    const int lock = open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open " + lock_path.string());
    flock(lock, LOCK_EX);
    if (!std::filesystem::exists(ready)) {
        // A first start fills the prefix: slow, so bounded generously, and done once for every test. It boots
        // into a folder of its own that takes the prefix's name only when complete: a boot cut short (its test
        // killed at a timeout) leaves a prefix on which every later wine start fails to load kernel32.dll.
        const std::string booting_name = "wine-prefix.booting-";
        std::error_code listed;
        for (const auto& entry : std::filesystem::directory_iterator(windows_tree(), listed)) {
            std::error_code ec;
            if (entry.path().filename().string().rfind(booting_name, 0) == 0) std::filesystem::remove_all(entry, ec);
        }
        const auto booting = windows_tree() / (booting_name + std::to_string(getpid()));
        std::string error;
        bool booted = false;
        for (int attempt = 0; attempt < 2 && !booted; ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(booting, ec);
            booted = boot_prefix(booting, error);
        }
        std::error_code ec;
        if (booted) {
            std::filesystem::remove_all(prefix, ec);
            std::filesystem::rename(booting, prefix, ec);
            booted = !ec;
            if (ec) error = "cannot name the booted prefix: " + ec.message();
        }
        if (!booted) {
            std::filesystem::remove_all(booting, ec);
            close(lock);
            throw std::runtime_error("wineboot failed: " + error);
        }
        std::ofstream(ready) << "ready\n";
    }
    close(lock);
    return prefix;
}

std::filesystem::path process_prefixes()
{
    return windows_tree() / "wine-prefixes";
}

// Stops the wine server of a test process's prefix and removes the prefix.
void remove_prefix(const std::filesystem::path& prefix)
{
    run_process({"env", "WINEPREFIX=" + prefix.string(), kWineServer, "-k"}, {}, std::chrono::seconds(20));
    std::error_code ec;
    std::filesystem::remove_all(prefix, ec);
}

// This process's own, at exit.
void remove_process_prefix()
{
    const auto prefix = process_prefixes() / std::to_string(getpid());
    if (std::filesystem::exists(prefix)) remove_prefix(prefix);
}

}  // namespace

std::filesystem::path wine_prefix()
{
    // Each test process runs its programs in a prefix and a wine server of its own. One server shared by the
    // tests that run side by side was seen to crash under their load, killing every program of every test at
    // once (exit code 0, no output), and tests changing the same registry keys would see each other's values.
    static std::mutex lock;
    static std::filesystem::path prefix;
    std::lock_guard<std::mutex> guard(lock);
    if (!prefix.empty()) return prefix;
    const auto from = template_prefix();
    const auto dir = process_prefixes();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Prefixes of test processes that ended without cleaning up (killed at a timeout).
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos && !name.empty() &&
            kill(std::stoi(name), 0) != 0 && errno == ESRCH)
            remove_prefix(entry.path());
    }
    const auto own = dir / std::to_string(getpid());
    std::filesystem::remove_all(own, ec);
    // Hard links make the copy cheap; the registry files, which the server rewrites, are copied for real.
    const auto copied = run_process({"cp", "-al", from.string(), own.string()}, {}, std::chrono::seconds(60));
    if (copied.exit_code != 0) throw std::runtime_error("cannot copy the wine prefix: " + copied.err);
    for (const char* file : {"system.reg", "user.reg", "userdef.reg"}) {
        std::filesystem::remove(own / file, ec);
        std::filesystem::copy_file(from / file, own / file, ec);
    }
    // Names the template's server folder; the copy's server makes its own.
    std::filesystem::remove(own / "wineserver", ec);
    std::atexit(remove_process_prefix);
    prefix = own;
    return prefix;
}

void end_wine_session()
{
    run_process({"env", "WINEPREFIX=" + wine_prefix().string(), kWineServer, "-k"}, {}, std::chrono::seconds(20));
    // The server is gone once its socket folder's lock is free; waiting for it keeps the next program from
    // reaching the ending server.
    run_process({"env", "WINEPREFIX=" + wine_prefix().string(), kWineServer, "-w"}, {}, std::chrono::seconds(20));
}

std::string windows_path(const std::filesystem::path& path)
{
    std::string text = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

Wine_Program::Wine_Program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env)
{
    static int serial = 0;
    m_err = std::filesystem::temp_directory_path() /
            ("wine-program-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".err");
    m_argv = {wine_binary(), exe.string()};
    m_argv.insert(m_argv.end(), args.begin(), args.end());
    m_environment = wine_env(env);
    start();
}

void Wine_Program::start()
{
    std::vector<char*> cargv, cenv;
    for (const auto& a : m_argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : m_environment) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string err = m_err.string();
    m_started = std::chrono::steady_clock::now();
    ++m_starts;
    m_eof = false;
    m_reaped = false;
    m_exit = -1;
    m_stop = false;
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        const int e = open(err.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (e >= 0) dup2(e, 2);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    close(out[1]);
    m_out = out[0];
    m_reader = std::thread([this] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            // Wine's helper processes may keep the pipe open after the program ended: once it has been reaped,
            // what is left is read and the pipe given up.
            pollfd p{m_out, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready == 0) {
                if (m_stop) break;
                continue;
            }
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pending.erase(0, end + 1);
                std::lock_guard<std::mutex> guard(m_lock);
                m_lines.push_back(line);
                m_changed.notify_all();
            }
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (!pending.empty()) m_lines.push_back(pending);
        m_eof = true;
        m_changed.notify_all();
    });
}

Wine_Program::~Wine_Program()
{
    finish(std::chrono::milliseconds(0));
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) close(m_out);
    std::error_code ec;
    std::filesystem::remove(m_err, ec);
}

bool Wine_Program::wait_for_line(const std::string& prefix, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t seen = 0;
    for (;;) {
        std::unique_lock<std::mutex> guard(m_lock);
        auto found = [&] {
            for (; seen < m_lines.size(); ++seen)
                if (m_lines[seen].rfind(prefix, 0) == 0) return true;
            return false;
        };
        if (!m_changed.wait_until(guard, deadline, [&] { return found() || m_eof; })) return false;
        if (seen < m_lines.size()) return true;
        // The output ended with no such line. A start that printed nothing at all is about to end: it is
        // reaped (a moment at most) to see whether it never ran.
        const bool nothing = m_lines.empty();
        guard.unlock();
        if (!nothing || m_reaped) return false;
        const auto soon = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        if (!reap(soon, false) || !start_again_if_it_never_ran()) return false;
    }
}

bool Wine_Program::reap(std::chrono::steady_clock::time_point deadline, bool kill_then)
{
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!kill_then) return false;
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_exit = -1;
            break;
        }
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::milliseconds(20));
    }
    m_reaped = true;
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
    return true;
}

bool Wine_Program::start_again_if_it_never_ran()
{
    std::error_code ec;
    const bool quiet = lines().empty() && (!std::filesystem::exists(m_err, ec) ||
                                           std::filesystem::file_size(m_err, ec) == 0);
    const bool at_once = std::chrono::steady_clock::now() - m_started < std::chrono::seconds(5);
    if (m_exit <= 0 || !quiet || !at_once || m_starts >= 3) return false;
    // Said on the test's output, so a start that keeps failing this way is seen and counted.
    std::cerr << "wine start " << m_starts << " of " << m_argv[1] << " ended with " << m_exit << " after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started).count()
              << " ms, printing nothing: starting it again" << std::endl;
    close(m_out);
    m_out = -1;
    start();
    return true;
}

int Wine_Program::finish(std::chrono::milliseconds limit)
{
    if (m_reaped || m_pid <= 0) return m_exit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        reap(deadline);
    } while (limit > std::chrono::milliseconds(0) && start_again_if_it_never_ran());
    return m_exit;
}

std::vector<std::string> Wine_Program::lines()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

std::vector<std::string> Wine_Program::fields(const std::string& tag, const std::string& name)
{
    for (const auto& line : lines()) {
        std::vector<std::string> parts;
        std::stringstream in(line);
        for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
        if (parts.size() >= 2 && parts[0] == tag && parts[1] == name) return {parts.begin() + 2, parts.end()};
    }
    return {};
}

std::string Wine_Program::output()
{
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
}

std::string Wine_Program::errors() const
{
    std::ifstream in(m_err);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace velmora_test
