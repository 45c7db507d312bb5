/*
 * Runs outside programs for tests and supplies the small conversions, temporary folders and port
 * checks around them. The Python helpers only build an argument list and hand it to run_process,
 * which forks, feeds standard input and collects both outputs in one poll loop under a single
 * deadline. Failures are mostly reported in return values such as an exit code, an empty optional
 * or port 0; creating a temporary folder throws instead.
 */
#include "test_tools.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace velmora_test {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The pointers refer to the strings in argv, so argv must stay alive and unchanged while the
// result is in use. The closing null marks the end of the list for exec.
std::vector<char*> exec_args(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

Process_Result run_process(const std::vector<std::string>& argv, const std::string& input,
                           std::chrono::milliseconds limit) {
    Process_Result result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends out of the new program. If it inherited the write end of
    // its own standard input, it would never see the end of that input. The copies dup2 makes on
    // 0, 1 and 2 do not carry the flag and survive.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> args = exec_args(argv);
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execvp(args[0], args.data());
        // Reached only when execvp fails; the caller then sees exit code 127. _exit skips the exit
        // handlers and stream buffers copied from the parent.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held a write end itself, reading the outputs
    // would never reach their end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child that quits without reading its input then causes a write error here instead of
    // ending the test program. The setting applies to the whole process and stays after the
    // return.
    signal(SIGPIPE, SIG_IGN);
    // Non-blocking ends keep the loop from getting stuck in one pipe. With a blocking write, a
    // large input could stall the parent while the child itself waits for its full output pipe to
    // be emptied.
    set_nonblocking(in_pipe[1]);
    set_nonblocking(out_pipe[0]);
    set_nonblocking(err_pipe[0]);

    size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, standard input is closed at once so that the child reads its end
    // instead of waiting.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    // Ends when both outputs are closed, not when the input is used up, so a child may leave input
    // unread.
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        // An index of -1 marks a pipe that is already closed and absent from this round's array.
        int out_idx = -1, err_idx = -1, in_idx = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_idx = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_idx = n++; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; in_idx = n++; }
        // Waits at most a second per round: 60000 ms left gives 1000, 300 ms left gives 300.
        int r = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        auto drain = [&](int idx, int fd, std::string& into, bool& open) {
            // The end of a pipe can show up as POLLHUP without POLLIN, and only the read returning
            // 0 marks it closed.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) into.append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
        };
        drain(out_idx, out_pipe[0], result.out, out_open);
        drain(err_idx, err_pipe[0], result.err, err_open);
        if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // When the child no longer takes input, the rest counts as written; stdin is closed
            // below and the loop goes on collecting output.
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written >= input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // After a time-out or death by a signal exit_code keeps its initial -1.
    if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

Process_Result run_python(const std::string& script, const std::vector<std::string>& args, const std::string& input,
                          std::chrono::milliseconds limit) {
    // With -c, Python puts the extra arguments into sys.argv from index 1.
    std::vector<std::string> argv{VELMORA_PYTHON, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input, limit);
}

Process_Result run_python_file(const std::string& path, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
    std::vector<std::string> argv{VELMORA_PYTHON, path};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {}, limit);
}

std::optional<std::vector<std::string>> recorded_arguments(const std::filesystem::path& record) {
    std::ifstream in(record, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty() || text.back() != '\n') return std::nullopt;   // not written whole yet
    std::vector<std::string> arguments;
    size_t start = 0;
    // Each zero byte ends one argument, so "a", zero, "b c", zero, line break gives "a" and "b c".
    // A lone line break gives an empty list, which differs from no result.
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(text.substr(start, end - start));
    }
    return arguments;
}

std::vector<std::vector<std::string>> tab_fields(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    // "a\t\tb\n" gives one line with the fields "a", "" and "b"; the final line break adds no
    // further line, while a blank line in between gives one empty field.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        size_t fieldStart = start;
        // The search runs over the whole text, so a tab at or past end belongs to a later line and
        // stops the split.
        for (size_t tab = text.find('\t', fieldStart); tab != std::string::npos && tab < end;
             tab = text.find('\t', fieldStart)) {
            fields.push_back(text.substr(fieldStart, tab - fieldStart));
            fieldStart = tab + 1;
        }
        fields.push_back(text.substr(fieldStart, end - fieldStart));
        lines.push_back(std::move(fields));
        start = end + 1;
    }
    return lines;
}

bool python_has_modules(const std::vector<std::string>& modules) {
    // A failed import ends the script with a non-zero code, so one missing module makes the result
    // false; an interpreter that cannot start does the same.
    std::string script;
    for (auto& m : modules) script += "import " + m + "\n";
    return run_python(script).exit_code == 0;
}

std::string to_hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    // Unsigned bytes keep the shift from giving a negative index for values of 0x80 and above.
    auto p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string to_hex(const std::string& bytes) { return to_hex(bytes.data(), bytes.size()); }

std::string from_hex(const std::string& hex) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    int high = -1;
    for (char c : hex) {
        int v = value(c);
        // Skips every character that is not a hex digit, even between the two digits of a byte. A
        // last digit without a partner is dropped: "4a 6" gives the single byte 0x4a.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

Temp_Dir::Temp_Dir() : Temp_Dir(std::filesystem::temp_directory_path()) {}

Temp_Dir::Temp_Dir(const std::filesystem::path& parent) {
    std::string tmpl = (parent / "velmora-test-XXXXXX").string();
    // mkdtemp creates the folder and writes its final name over the X characters in tmpl.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

Temp_Dir::~Temp_Dir() {
    // The error code overloads keep file system errors from throwing out of the destructor.
    std::error_code ec;
    // Tests may have removed permissions to provoke errors; give them back so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The loop visits only what lies below m_path, so the folder itself is handled here.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

uint16_t free_port(bool udp) {
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose. The socket is closed before returning, so the port is not
    // reserved and another program can take it first.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool has_ipv6_loopback() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::vector<std::string> client_log_lines(const std::filesystem::path& logs) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With ec, a missing folder gives an empty loop instead of an exception.
    for (auto& entry : std::filesystem::directory_iterator(logs, ec)) {
        if (entry.path().filename().string().rfind("vl5client_", 0) == 0) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting by path puts the oldest first as far as the names
    // sort by date.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (auto& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    return lines;
}

}  // namespace velmora_test
