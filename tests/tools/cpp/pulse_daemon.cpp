/*
 * Runs pulseaudio as a child process on a socket in a private folder, and runs client programs
 * against it. The constructor lays out the folder; start() launches the daemon and returns only
 * once a client gets an answer, and after kill() it can be called again on the same folder.
 * Clients are directed to the daemon purely by environment variables, either through the env
 * program or through an environment built before fork. m_pid is the shared state: above zero it
 * means a daemon is held, and -1 means there is none.
 */
#include "pulse_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_tools.h"
#include "tool_server_process.h"

namespace velmora_test {

namespace {

// The present environment with `extra` assignments replacing their names (and no session bus address),
// built before fork so the child only execs.
std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    // The extra assignments go in first, then the inherited entries whose names they do not set.
    // The compared name keeps its equals sign, so HOME= replaces HOME=/root but leaves HOMEPAGE=x
    // alone.
    std::vector<std::string> env = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = name == "DBUS_SESSION_BUS_ADDRESS=";
        for (const auto& x : extra)
            replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    return env;
}

bool on_path(const char* program)
{
    // The name is pasted into a shell command unquoted, so it must be a plain word.
    return run_process({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

}  // namespace

bool pulse_tools_available()
{
    return on_path("pulseaudio") && on_path("pactl") && on_path("parecord");
}

Pulse_Daemon::Pulse_Daemon(const std::vector<std::string>& modules, bool start_now) : m_modules(modules)
{
    const auto& d = m_dir.path();
    for (const char* sub : {"home", "runtime", "config"})
        std::filesystem::create_directories(d / sub);
    std::filesystem::permissions(d / "runtime", std::filesystem::perms::owner_all);
    // Without this, a client that finds no daemon could start one of its own, for instance after
    // kill() or before a delayed start().
    std::ofstream(d / "client.conf") << "autospawn = no\n";
    if (start_now)
        start();
}

void Pulse_Daemon::start()
{
    // Does nothing while a pid is held. kill() resets it to -1, which is what lets a later call
    // start the daemon again.
    if (m_pid > 0)
        return;
    const auto& d = m_dir.path();
    // A socket left by a killed daemon is taken over.
    std::error_code ignored;
    std::filesystem::remove(d / "native", ignored);

    // With -n the default startup script is skipped, so just the modules named here and those in
    // m_modules are loaded. The idle time of -1 keeps the daemon up while no client is connected.
    std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--realtime=no", "--high-priority=no", "--log-target=stderr",
                                  "-L", "module-native-protocol-unix socket=" + (d / "native").string() +
                                            " auth-anonymous=1",
                                  "-L", "module-null-sink sink_name=spk rate=48000"};
    for (const auto& module : m_modules) {
        argv.push_back("-L");
        argv.push_back(module);
    }
    const std::string log = (d / "daemon.log").string();
    // Truncated at each start, so the text in the exception comes from this run alone. The
    // descriptor closes on exec, but the dup2 copies on 1 and 2 stay open in the daemon.
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto env = environment_with({"HOME=" + (d / "home").string(), "XDG_RUNTIME_DIR=" + (d / "runtime").string(),
                                       "XDG_CONFIG_HOME=" + (d / "config").string()});
    auto args = exec_args(argv);
    auto envp = exec_args(env);
    m_pid = fork();
    if (m_pid == 0) {
        // A test that crashes takes its daemon with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (log_fd >= 0)
        close(log_fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A failed fork, or a child that has already exited, ends the wait early instead of using
        // up the 10 seconds.
        if (m_pid < 0 || waitpid(m_pid, &status, WNOHANG) == m_pid)
            break;
        // An answer to pactl shows that the daemon speaks its protocol, which the mere presence of
        // the socket file would not. The deadline is checked between tries, so a last try may run
        // up to 2 seconds past it.
        if (client({"pactl", "info"}, std::chrono::seconds(2)).exit_code == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // When the constructor throws, the destructor does not run, so a daemon that is up but not
    // answering has to be stopped here.
    stop_child(m_pid);
    m_pid = -1;
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    throw std::runtime_error("pulseaudio did not start: " + text.str());
}

Pulse_Daemon::~Pulse_Daemon()
{
    if (m_pid > 0)
        stop_child(m_pid);
}

void Pulse_Daemon::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    // Waiting without WNOHANG reaps the child and makes sure it is gone before start() can reuse
    // its socket path.
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string Pulse_Daemon::server() const
{
    return "unix:" + (m_dir.path() / "native").string();
}

std::vector<std::string> Pulse_Daemon::client_env() const
{
    return {"PULSE_SERVER=" + server(), "PULSE_CLIENTCONFIG=" + (m_dir.path() / "client.conf").string()};
}

std::vector<std::string> Pulse_Daemon::streams(bool capture) const
{
    // The stream listing gives its device by index only, so the devices are listed first. With
    // sink "0 spk" and stream "5 0", the result is "5 spk". The two listings are separate calls; a
    // device missing from the first gives an empty name.
    std::map<std::string, std::string> names;   // device index -> name
    std::istringstream devices(client({"pactl", "list", "short", capture ? "sources" : "sinks"}).out);
    for (std::string line; std::getline(devices, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        names[index] = name;
    }
    std::vector<std::string> out;
    std::istringstream list(client({"pactl", "list", "short", capture ? "source-outputs" : "sink-inputs"}).out);
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string index, device;
        if (fields >> index >> device) out.push_back(index + " " + names[device]);
    }
    return out;
}

Process_Result Pulse_Daemon::client(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const
{
    std::vector<std::string> full{"env"};
    const auto env = client_env();
    // The command becomes env PULSE_SERVER=... PULSE_CLIENTCONFIG=... followed by argv, which sets
    // the variables for the client without changing this process.
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return run_process(full, {}, limit);
}

pid_t Pulse_Daemon::start_client(const std::vector<std::string>& argv, const std::filesystem::path& log) const
{
    const auto env = environment_with(client_env());
    auto args = exec_args(argv);
    auto envp = exec_args(env);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log_fd = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(null_fd, 0);
        // With no log, or one that could not be opened, both outputs go to /dev/null.
        dup2(log_fd >= 0 ? log_fd : null_fd, 1);
        dup2(log_fd >= 0 ? log_fd : null_fd, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (null_fd >= 0)
        close(null_fd);
    if (log_fd >= 0)
        close(log_fd);
    return pid;
}

std::string Pulse_Daemon::read_client_output(const std::vector<std::string>& argv, size_t bytes,
                                             std::chrono::milliseconds limit) const
{
    const auto env = environment_with(client_env());
    auto args = exec_args(argv);
    auto envp = exec_args(env);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(null_fd, 0);
        dup2(out[1], 1);
        dup2(null_fd, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copy of the write end, or the read below would never see the end of
    // the stream after the client exits. After a failed fork this also makes the read end at once.
    close(out[1]);
    if (null_fd >= 0)
        close(null_fd);
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (data.size() < bytes && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out[0], POLLIN, 0};
        // The poll wakes at least every 50 ms, so a silent client cannot hold the loop far beyond
        // the deadline.
        if (poll(&entry, 1, 50) <= 0)
            continue;
        char chunk[65536];
        // The read is capped at what is still wanted: for 100000 bytes with 65536 already in, at
        // most 34464 more are taken.
        const ssize_t n = read(out[0], chunk, std::min(sizeof chunk, bytes - data.size()));
        if (n <= 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    // Closed before the client is stopped, so a client blocked on a full pipe is released with a
    // write error.
    close(out[0]);
    stop_background(pid);
    return data;
}

void Pulse_Daemon::stop_background(pid_t pid)
{
    // A pid of 0 or -1 would make kill signal a whole group of processes or nearly all of them, so
    // the result of a failed fork is turned away here.
    if (pid <= 0)
        return;
    ::kill(pid, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // This call both notices the exit and reaps the child, so the pid must not be used
        // afterwards.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

}  // namespace velmora_test
