/*
 * Forwards UDP datagrams between two sides on loopback, one relay socket per announced address,
 * adding a fixed delay and dropping what the loss callback picks. Route creates the sockets on the
 * caller's thread and records them in a table guarded by the mutex; a background thread polls
 * them, looks up both ends of each datagram there and queues it until due. A pipe wakes that
 * thread when a socket is added or the relay is destroyed. Both sides' addresses must be routed
 * before anything passes, since a datagram from an unknown source is discarded.
 */
#include "webrtc/mock/lossy_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace webrtc::test {

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port; }

// RFC 5761's demultiplexing: RTP and RTCP start with version 2 (128-191), RTCP's packet types 192-223 fill the
// second byte where RTP has its marker bit and payload type.
LossyRelay::Packet Classify(const uint8_t* p, size_t n, int to) {
    // Anything that fails the RTP test still carries its side and size, so a rule can drop it too.
    // Twelve bytes is the fixed RTP header, which keeps the reads below in bounds.
    LossyRelay::Packet packet;
    packet.to = to;
    packet.size = n;
    if (n < 12 || p[0] < 128 || p[0] > 191 || (p[1] >= 192 && p[1] <= 223)) return packet;
    packet.rtp = true;
    // The top bit is the marker: a second byte of 224 is payload type 96 with the marker set.
    packet.payload_type = p[1] & 0x7f;
    packet.seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
    packet.ssrc = static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 | static_cast<uint32_t>(p[10]) << 8 | p[11];
    return packet;
}

}  // namespace

LossyRelay::LossyRelay(std::chrono::milliseconds one_way, Loss loss) : one_way_(one_way), loss_(std::move(loss)) {
    // Without the pipe no thread starts, which is why the destructor checks for both.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    thread_ = std::thread([this] { Run(); });
}

LossyRelay::~LossyRelay() {
    // Set before the wake-up byte, so that the thread finds it true when poll returns. The sockets
    // are closed only after the join because the thread uses them; packets still held are dropped.
    stop_ = true;
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
    }
    if (thread_.joinable()) thread_.join();
    for (const auto& e : endpoints_) close(e.fd);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

// The pointer is good only while the mutex stays held, as a later push_back may move the
// endpoints.
const LossyRelay::Endpoint* LossyRelay::ByFd(int fd) const {
    for (const auto& e : endpoints_)
        if (e.fd == fd) return &e;
    return nullptr;
}

const LossyRelay::Endpoint* LossyRelay::ByReal(const sockaddr_in& a) const {
    for (const auto& e : endpoints_)
        if (SameAddress(e.real, a)) return &e;
    return nullptr;
}

std::string LossyRelay::Route(int from, const std::string& candidate) {
    const bool prefixed = candidate.rfind("candidate:", 0) == 0;
    std::istringstream in(prefixed ? candidate.substr(10) : candidate);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    // Split at spaces, field 2 is the transport, 4 the address and 5 the port.
    if (fields.size() < 8 || strcasecmp(fields[2].c_str(), "udp") != 0) return "";
    sockaddr_in real{};
    real.sin_family = AF_INET;
    const int port = std::atoi(fields[5].c_str());
    if (inet_pton(AF_INET, fields[4].c_str(), &real.sin_addr) != 1 || real.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || port <= 0 || port > 65535)
        return "";
    real.sin_port = htons(static_cast<uint16_t>(port));
    uint16_t relay_port = 0;
    {
        std::lock_guard lock(mutex_);
        // An address announced again, say trickled and also in a description, keeps its socket and
        // gets the same relay port.
        const Endpoint* e = ByReal(real);
        if (!e) {
            // Non-blocking, because the relay thread reads each socket until it is empty. The port
            // stays 0 in the bind, so the system picks a free one.
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in bound{};
            bound.sin_family = AF_INET;
            bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof bound;
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
                if (fd >= 0) close(fd);
                return "";
            }
            // Room for a burst of video while the relay holds what came before it.
            const int buffer = 4 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            endpoints_.push_back({from, real, fd});
            e = &endpoints_.back();
        }
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        getsockname(e->fd, reinterpret_cast<sockaddr*>(&bound), &len);
        relay_port = ntohs(bound.sin_port);
    }
    // The thread may be in a poll without timeout over the old set of sockets; this makes it
    // rebuild the set with the new one.
    if (write(wake_[1], "x", 1) < 0) {
    }
    fields[5] = std::to_string(relay_port);
    std::string out = prefixed ? "candidate:" : "";
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? " " : "") + fields[i];
    return out;
}

std::string LossyRelay::RouteDescription(int from, const std::string& sdp) {
    std::istringstream in(sdp);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("a=candidate:", 0) == 0) {
            // Dropping the two characters of "a=" leaves the "candidate:" form, which Route keeps
            // in its result.
            line = Route(from, line.substr(2));
            if (line.empty()) continue;
            line = "a=" + line;
        }
        out += line + "\r\n";
    }
    return out;
}

void LossyRelay::Run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            for (const auto& e : endpoints_) fds.push_back({e.fd, POLLIN, 0});
        }
        int timeout = -1;
        if (!held_.empty()) {
            // The cast cuts off part milliseconds, so one is added: 39.6 ms left becomes a 40 ms
            // timeout, where 39 would wake the thread too early. An overdue packet gives 0.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().due - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, wait.count() + 1));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents & POLLIN)
            while (read(wake_[0], buffer.data(), buffer.size()) > 0) {
            }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            while (true) {
                sockaddr_in source{};
                socklen_t len = sizeof source;
                const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &len);
                if (n <= 0) break;
                Held held;
                int to = 0;
                {
                    std::lock_guard lock(mutex_);
                    const Endpoint* target = ByFd(fds[i].fd);
                    const Endpoint* sender = ByReal(source);
                    // Only what a peer's announced address sends is carried, from the socket standing for it.
                    if (!target || !sender || sender->side == target->side) continue;
                    // Sent from the socket standing for the sender, so the receiver sees the
                    // address it was given. If A's port 5000 has relay port 40001 and B's 6000 has
                    // 40002, a packet from 6000 to 40001 leaves 40002 for 5000. The values are
                    // copied because the endpoint pointers end with the lock.
                    held = {std::chrono::steady_clock::now() + one_way_, sender->fd, target->real, {}};
                    to = target->side;
                }
                // Decided on arrival and outside the mutex, so a slow rule does not block Route.
                if (loss_ && loss_(Classify(buffer.data(), static_cast<size_t>(n), to))) {
                    ++lost_;
                    continue;
                }
                held.bytes.assign(buffer.begin(), buffer.begin() + n);
                held_.push_back(std::move(held));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // The front is the oldest packet, so the first one not yet due ends the loop.
        while (!held_.empty() && held_.front().due <= now) {
            const Held& h = held_.front();
            sendto(h.from_fd, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
            ++forwarded_;
            held_.pop_front();
        }
    }
}

}  // namespace webrtc::test
