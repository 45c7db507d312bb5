/*
 * Runs the Python voice server as a child with two pipes: control lines go to its standard input,
 * JSON events come back on its standard output. A reader thread appends the events to m_events
 * under m_lock; the list only grows, so an index into it stays valid while the lock is released.
 * wait_for() consumes events through m_cursor, while request() and events() search from the start
 * and leave the cursor alone. A tag ties a request to its answer. Shutdown ends the child first,
 * which lets the reader finish, and closes the pipes last.
 */
#include "voice_server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "event_lines.h"
#include "test_tools.h"
#include "transfer_files.h"

namespace velmora_test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string serverScript() { return std::string(VELMORA_TOOLS_DIR) + "/voice_server/voice_server.py"; }

}  // namespace

Voice_Server_Process::Voice_Server_Process(const Options& options) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    std::string config = options.config.dump();
    if (config.size() > 64 * 1024) {
        m_configDir = std::make_unique<Temp_Dir>();
        const auto file = m_configDir->path() / "config.json";
        write_file(file, config);
        config = "@" + file.string();
    }
    const std::vector<std::string> argv = {kPython, serverScript(), "--host", options.host, "--port", std::to_string(options.port),
                                           "--max-seconds", std::to_string(options.max_seconds), "--seed",
                                           std::to_string(options.seed), "--config", config};
    std::vector<char*> args = exec_args(argv);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        execv(kPython, args.data());
        _exit(127);
    }
    // The parent drops the child's ends. A write end kept open here would hide the end of the
    // output from the reader.
    close(in_pipe[0]);
    close(out_pipe[1]);
    m_control = in_pipe[1];
    m_output = out_pipe[0];
    if (m_pid < 0) {
        close(m_control);
        close(m_output);
        throw std::runtime_error("fork failed");
    }
    // Otherwise a control line to an ended server would kill the test program with SIGPIPE; now
    // write() fails and writeControl() gives up. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    widen_pipe(m_output);
    m_reader = std::thread([this] { readEvents(); });
    auto listening = wait_for("listening", std::chrono::seconds(20));
    if (!listening) {
        // The destructor does not run when the constructor throws, so the child, thread and pipes
        // are released here.
        shutdown();
        throw std::runtime_error("the test voice server did not start");
    }
    m_port = static_cast<uint16_t>((*listening)["port"].get<int>());
}

Voice_Server_Process::~Voice_Server_Process() { shutdown(); }

void Voice_Server_Process::shutdown() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        bool reaped = false;
        // 500 polls of 10 ms make the 5 s the child gets after SIGTERM.
        for (int i = 0; i < 500 && !reaped; ++i) {
            reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!reaped) usleep(10000);
        }
        if (!reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // The join comes before the close: a descriptor closed under the reader could be reused and
    // read by mistake.
    if (m_reader.joinable()) m_reader.join();
    if (m_control >= 0) close(m_control);
    if (m_output >= 0) close(m_output);
    m_control = m_output = -1;
}

void Voice_Server_Process::readEvents() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        std::vector<nlohmann::json> lines = take_event_lines(pending);
        if (lines.empty()) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& event : lines) m_events.push_back(std::move(event));
        m_arrived.notify_all();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_arrived.notify_all();
}

void Voice_Server_Process::control(const nlohmann::json& request) { writeControl(request.dump() + "\n"); }

void Voice_Server_Process::writeControl(const std::string& line) const {
    size_t written = 0;
    while (written < line.size()) {
        // A pipe may take only part of a long line, so the loop goes on from what was written.
        ssize_t n = write(m_control, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

std::optional<nlohmann::json> Voice_Server_Process::request(nlohmann::json request,
                                                            std::chrono::milliseconds timeout) {
    // The counter is atomic and shared with readUpToNow(), so two calls never wait for the same
    // tag.
    const int tag = m_nextTag++;
    request["tag"] = tag;
    // The same text control() sends, kept because a "control_error" is matched by its line: of a
    // 350-byte line the first 200 bytes are compared.
    const std::string line = request.dump();
    control(request);
    std::unique_lock<std::mutex> guard(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t index = 0;
    for (;;) {
        for (; index < m_events.size(); ++index) {
            const auto& event = m_events[index];
            if (is_event(event, "done") && event.value("tag", -1) == tag) return event;
            if (is_event(event, "control_error") && event.value("line", "") == line.substr(0, 200))
                return event;
        }
        if (m_closed || m_arrived.wait_until(guard, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

std::optional<nlohmann::json> Voice_Server_Process::wait_for(
    const std::string& name, std::chrono::milliseconds timeout,
    const std::function<bool(const nlohmann::json&)>& match) {
    std::unique_lock<std::mutex> guard(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t index = m_cursor;
    for (;;) {
        for (; index < m_events.size(); ++index) {
            const auto& event = m_events[index];
            if (is_event(event, name) && (!match || match(event))) {
                // The cursor passes the skipped events too: after a match at index 4 the next
                // search starts at 5, and an unmatched event at 2 is not found later. A failed
                // wait leaves the cursor where it was.
                m_cursor = index + 1;
                return event;
            }
        }
        // Looked at only after the scan, so events told just before the server ended are still
        // found.
        if (m_closed) return std::nullopt;
        if (m_arrived.wait_until(guard, deadline) == std::cv_status::timeout) {
            // The reader may add an event just as the wait times out, so the new ones are looked
            // at once more.
            for (; index < m_events.size(); ++index) {
                const auto& event = m_events[index];
                if (is_event(event, name) && (!match || match(event))) {
                    m_cursor = index + 1;
                    return event;
                }
            }
            return std::nullopt;
        }
    }
}

void Voice_Server_Process::readUpToNow() const {
    size_t index = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed) return;
        index = m_events.size();  // the mark's answer can only come after what was read so far
    }
    const int tag = m_nextTag++;
    // Written with m_lock released, so the reader can go on emptying the output pipe should this
    // write block.
    writeControl(nlohmann::json{{"cmd", "mark"}, {"tag", tag}}.dump() + "\n");
    std::unique_lock<std::mutex> guard(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    m_arrived.wait_until(guard, deadline, [&] {
        for (; index < m_events.size(); ++index)
            if (is_event(m_events[index], "done") && m_events[index].value("tag", -1) == tag) return true;
        return m_closed;
    });
}

std::vector<nlohmann::json> Voice_Server_Process::events(const std::string& name) const {
    // Must come before the lock below: it takes m_lock itself, and the mutex is not recursive.
    readUpToNow();
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<nlohmann::json> found;
    for (const auto& event : m_events)
        if (name.empty() || is_event(event, name)) found.push_back(event);
    return found;
}

bool Voice_Server_Process::exited() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // The reader sets this after its last append, so once it is true the event list is final.
    return m_closed;
}

}  // namespace velmora_test
