/*
 * Starts a Python test script as a child process, collects the JSON events it prints and hands
 * them to the test. The constructor forks, then a reader thread moves whole lines from the child's
 * output into m_events under m_lock and wakes waiters through m_arrived. The constructor returns
 * only after the "listening" event has given the port. stop() ends the child before it joins the
 * reader, because the reader leaves its loop when the output ends. The free functions do similar
 * start, poll and stop work for a child known by its pid.
 */
#include "tool_server_process.h"

#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "event_lines.h"
#include "test_tools.h"

namespace velmora_test {

void stop_child(pid_t pid, std::chrono::milliseconds grace)
{
    // kill() with 0 or a negative pid would signal whole process groups, so the -1 that marks "no
    // child" must end here.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it reaps the child and leaves no
            // zombie.
            waitpid(pid, &status, 0);
            return;
        }
        usleep(10000);
    }
}

Child_Start wait_child_ready(pid_t& pid, const std::function<bool()>& ready, std::chrono::milliseconds limit,
                             std::string& message)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Once reaped, the pid may be given to another process; -1 keeps a later stop_child()
            // from signalling that one.
            pid = -1;
            message = "ended";
            return Child_Start::exited;
        }
        if (ready())
            return Child_Start::ready;
        usleep(20000);
    }
    stop_child(pid);
    pid = -1;
    message = "not ready within " + std::to_string(limit.count()) + " ms";
    return Child_Start::not_ready;
}

void start_on_free_port(const std::string& name, bool udp,
                        const std::function<bool(uint16_t port, std::string& message)>& start)
{
    std::string message;
    // A port found free can be taken before the child binds it, so each attempt asks for a new
    // one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(free_port(udp), message))
            return;
    }
    throw std::runtime_error(name + " did not start: " + message);
}

Tool_Server_Process::Tool_Server_Process(const std::string& script, const nlohmann::json& config, double max_seconds)
{
    int out_pipe[2];
    // Close-on-exec keeps both ends out of executed programs; the copy dup2() puts on descriptor 1
    // lacks the flag and survives execv().
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // A large config (a reply body of many kilobytes) goes through a file: one argument may hold 128 KiB only.
    std::string config_text = config.dump();
    if (config_text.size() > 64 * 1024) {
        m_config_dir = std::make_unique<Temp_Dir>();
        const std::string file = (m_config_dir->path() / "config.json").string();
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the child starts.
        std::ofstream(file, std::ios::binary) << config_text;
        config_text = "@" + file;
    }
    const std::vector<std::string> argv = {VELMORA_PYTHON, std::string(VELMORA_TOOLS_DIR) + "/" + script,
                                           "--config", config_text, "--max-seconds", std::to_string(max_seconds)};
    std::vector<char*> args = exec_args(argv);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out_pipe[1], 1);
        execv(VELMORA_PYTHON, args.data());
        _exit(127);
    }
    // While the parent held this write end, the reader would never see the end of the output and
    // the join in stop() would hang.
    close(out_pipe[1]);
    m_output = out_pipe[0];
    if (m_pid < 0) {
        close(m_output);
        throw std::runtime_error("fork failed");
    }
    widen_pipe(m_output);
    m_reader = std::thread([this] { read_events(); });
    const auto listening = wait_for("listening", std::chrono::seconds(20));
    if (!listening) {
        // A constructor that throws gets no destructor call, and destroying a joinable thread
        // would terminate the test program.
        stop();
        throw std::runtime_error("test server " + script + " did not start");
    }
    m_port = static_cast<uint16_t>((*listening)["port"].get<int>());
}

Tool_Server_Process::~Tool_Server_Process()
{
    stop();
}

void Tool_Server_Process::stop()
{
    stop_child(m_pid);
    m_pid = -1;
    if (m_reader.joinable())
        m_reader.join();
    if (m_output >= 0)
        close(m_output);
    m_output = -1;
}

void Tool_Server_Process::read_events()
{
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(got));
        std::vector<nlohmann::json> lines = take_event_lines(pending);
        if (lines.empty())
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& event : lines)
            m_events.push_back(std::move(event));
        m_arrived.notify_all();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_arrived.notify_all();
}

std::vector<nlohmann::json> Tool_Server_Process::events(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<nlohmann::json> found;
    for (const auto& event : m_events)
        if (name.empty() || is_event(event, name))
            found.push_back(event);
    return found;
}

std::optional<nlohmann::json> Tool_Server_Process::wait_for(
    const std::string& name, std::chrono::milliseconds timeout,
    const std::function<bool(const nlohmann::json&)>& match) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    std::optional<nlohmann::json> found;
    // Serves as the wait's predicate: true on a match or once the output has closed, in which case
    // `found` stays empty.
    auto scan = [&] {
        for (const auto& event : m_events)
            if (is_event(event, name) && (!match || match(event))) {
                found = event;
                return true;
            }
        return m_closed;
    };
    m_arrived.wait_for(guard, timeout, scan);
    return found;
}

}  // namespace velmora_test
