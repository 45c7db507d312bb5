/*
 * Gives tests the server side of a TCP connection on plain POSIX sockets. A listener binds a port
 * the kernel picks, accept hands out connected descriptors, and the free functions read, write and
 * close them. Whatever waits with a limit goes through wait_for, which polls before the blocking
 * call, so a silent peer costs at most the limit.
 */
#include "tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velmora_test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until `deadline`; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on each pass, so a poll interrupted by a signal resumes with the time left
        // rather than the full limit. A remainder under a millisecond becomes 0 and still polls
        // once without waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        // A hang-up or socket error also counts as ready; the caller's next recv then reports it.
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

Loopback_Listener::Loopback_Listener(const std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // A colon occurs only in IPv6 text. The port stays 0 in both branches, which makes bind choose
    // a free one.
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("bad address");
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) throw std::runtime_error("bad address");
        length = sizeof *a;
    }
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // getsockname overwrites storage with the bound address, the only place the chosen port can be
    // read from.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        if (m_fd >= 0) ::close(m_fd);
        throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
    }
    m_port = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

Loopback_Listener::~Loopback_Listener() {
    if (m_fd >= 0) ::close(m_fd);
}

int Loopback_Listener::accept(std::chrono::milliseconds limit) {
    if (!wait_for(m_fd, POLLIN, Clock::now() + limit)) return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Loopback_Listener::has_connection(std::chrono::milliseconds limit) {
    // Leaves the connection in the queue, so a later accept still gets it.
    return wait_for(m_fd, POLLIN, Clock::now() + limit);
}

std::string read_exactly(int fd, size_t count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string data;
    char buffer[65536];
    while (data.size() < count && wait_for(fd, POLLIN, deadline)) {
        // Asking for no more than the remainder leaves later bytes in the socket for the next
        // read: with a count of 70000 and 65536 already read, it asks for 4464.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

std::string read_to_end(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string data;
    char buffer[65536];
    while (wait_for(fd, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the test program.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool reads_end_of_stream(int fd, std::chrono::milliseconds limit) {
    if (!wait_for(fd, POLLIN, Clock::now() + limit)) return false;
    char byte;
    // Takes one byte off the stream if data is waiting, and then returns false; a reset gives -1
    // and also false.
    return ::recv(fd, &byte, 1, 0) == 0;
}

void close_with_reset(int fd) {
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

}  // namespace velmora_test
