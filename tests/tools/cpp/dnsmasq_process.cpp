/*
 * Runs a dnsmasq child for a test and reads back what it logged. The constructor passes start() to
 * start_on_free_port, which supplies the port to try; start() forks, points the child's output at
 * a log file in the object's own folder and probes the port until a reply comes. queries() later
 * parses that same log, so the probe's own name has to be left out there. The destructor stops the
 * child by the pid that start() stored.
 */
#include "dnsmasq_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_tools.h"
#include "tool_server_process.h"

namespace velmora_test {

namespace {

// A user dnsmasq can switch to: as root the unprivileged "nobody", otherwise the present user.
std::string run_as_user()
{
    if (geteuid() == 0)
        return "nobody";
    const passwd* entry = getpwuid(geteuid());
    // getpwuid gives null for a uid without a passwd entry.
    return entry != nullptr ? entry->pw_name : "nobody";
}

}  // namespace

// Sends the query again after each 100 ms without a reply, since a datagram sent before the server
// has bound its port is lost. The deadline is checked only between tries, so a call can overrun
// `wait` by about one poll; a zero `wait` sends nothing and returns false.
bool dns_server_answers(uint16_t port, std::chrono::milliseconds wait)
{
    // A query for "probe.invalid" type A, class IN.
    static const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'p', 'r', 'o', 'b',
                                          'e', 7, 'i', 'n', 'v', 'a', 'l', 'i', 'd', 0, 0, 1, 0, 1};
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        sendto(fd, query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 100) > 0) {
            unsigned char reply[512];
            // A reply counts when it repeats the query's id, 0x12 0x34. Its response code is
            // ignored, so NXDOMAIN counts as well.
            answered = recv(fd, reply, sizeof reply, 0) >= 2 && reply[0] == 0x12 && reply[1] == 0x34;
        }
    }
    close(fd);
    return answered;
}

Dnsmasq_Process::Dnsmasq_Process(const Dnsmasq_Options& options)
{
    start_on_free_port("dnsmasq", true,
                       [&](uint16_t port, std::string& message) { return start(options, port, message); });
}

Dnsmasq_Process::~Dnsmasq_Process()
{
    stop_child(m_pid);
}

std::string Dnsmasq_Process::log_path() const
{
    return (m_dir.path() / "dnsmasq.log").string();
}

std::vector<std::string> Dnsmasq_Process::queries() const
{
    // Lines of the form "dnsmasq[pid]: query[TYPE] name from address".
    std::vector<std::string> found;
    std::ifstream in(log_path());
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find(": query[");
        if (start == std::string::npos)
            continue;
        const size_t type_end = line.find("] ", start);
        const size_t name_end = line.rfind(" from ");
        if (type_end == std::string::npos || name_end == std::string::npos || name_end < type_end)
            continue;
        const size_t type_start = start + 8;
        const std::string name = line.substr(type_end + 2, name_end - type_end - 2);
        if (name != "probe.invalid")  // the start-up probe
            found.push_back(line.substr(type_start, type_end - type_start) + " " + name);
    }
    return found;
}

bool Dnsmasq_Process::start(const Dnsmasq_Options& options, uint16_t port, std::string& message)
{
    m_ipv6 = options.ipv6 && has_ipv6_loopback();
    // Staying in the foreground keeps the forked pid that of the server itself, and
    // "--log-facility=-" logs to standard error, which the child redirects to the log file.
    std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                     "--no-hosts", "--bind-interfaces", "--pid-file=", "--log-facility=-",
                                     "--port=" + std::to_string(port), "--listen-address=127.0.0.1",
                                     "--user=" + run_as_user()};
    if (m_ipv6)
        argv.push_back("--listen-address=::1");
    if (options.log_queries)
        argv.push_back("--log-queries");
    for (const auto& domain : options.local_domains)
        argv.push_back("--local=/" + domain + "/");
    argv.insert(argv.end(), options.records.begin(), options.records.end());

    const std::string log = log_path();
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Built before the fork: in a process with several threads, the child must not allocate memory
    // before exec.
    std::vector<char*> args = exec_args(argv);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        // exec returns only on failure, so the second call covers a PATH without /usr/sbin.
        execvp("dnsmasq", args.data());
        execv("/usr/sbin/dnsmasq", args.data());
        _exit(127);
    }
    if (log_fd >= 0)
        close(log_fd);
    if (m_pid < 0) {
        message = "fork failed";
        return false;
    }
    const Child_Start started = wait_child_ready(
        m_pid, [port] { return dns_server_answers(port, std::chrono::milliseconds(200)); }, std::chrono::seconds(10),
        message);
    if (started == Child_Start::exited) {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        message = text.str();
    }
    if (started != Child_Start::ready)
        return false;
    // Set only on success, so port() is 0 until a start has worked.
    m_port = port;
    return true;
}

}  // namespace velmora_test
