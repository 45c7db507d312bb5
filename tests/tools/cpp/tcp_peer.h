// The far end of a TCP connection for tests and benchmarks: a listening socket on a loopback address and
// blocking reads and writes with time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora_test {

class Loopback_Listener {
public:
    // Listens on a free port of `address` ("127.0.0.1", "::1", ...). Throws std::runtime_error when it cannot.
    explicit Loopback_Listener(const std::string& address = "127.0.0.1");
    ~Loopback_Listener();
    Loopback_Listener(const Loopback_Listener&) = delete;
    Loopback_Listener& operator=(const Loopback_Listener&) = delete;

    uint16_t port() const { return m_port; }
    // The next connection (blocking descriptor, owned by the caller), or -1 when none comes within `limit`.
    int accept(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when a connection is waiting to be accepted within `limit`.
    bool has_connection(std::chrono::milliseconds limit);

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Exactly `count` bytes, or fewer when the stream ends, fails or `limit` passes.
std::string read_exactly(int fd, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Everything up to the end of the stream (or an error, or `limit`).
std::string read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30));
// True when every byte was written.
bool write_all(int fd, const void* data, size_t size);
inline bool write_all(int fd, const std::string& data) { return write_all(fd, data.data(), data.size()); }
// True when the peer has closed its sending side: the next read gives the end of the stream within `limit`.
bool reads_end_of_stream(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Closes with a reset instead of an orderly end.
void close_with_reset(int fd);

}  // namespace velmora_test
