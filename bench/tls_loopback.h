// The two ends of a bare TLS 1.2 exchange on 127.0.0.1 for the transfer benchmarks: a server with the loopback
// certificate that hands each accepted connection, on a thread of its own, to a function; and a client that
// connects, shakes hands and is then driven with SSL_read and SSL_write. Nothing is checked: the benchmarks
// judge the bytes they move.
#pragma once

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https_service_process.h"
#include "tcp_peer.h"

namespace bench_tls {

inline SSL_CTX* tls12_context(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  return context;
}

// A request's header, read byte by byte up to its blank line (at most 16 KiB).
inline std::string read_request_header(SSL* ssl) {
  std::string header;
  char c = 0;
  while (header.size() < 16384 && header.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) {
    header += c;
  }
  return header;
}

inline void send_text(SSL* ssl, const std::string& text) {
  SSL_write(ssl, text.data(), static_cast<int>(text.size()));
}

// A 200 answer whose body is `size` bytes of `block` repeated.
inline void send_answer(SSL* ssl, const std::string& block, uint64_t size) {
  send_text(ssl, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  for (uint64_t left = size; left > 0;) {
    const int piece = static_cast<int>(std::min<uint64_t>(left, block.size()));
    if (SSL_write(ssl, block.data(), piece) <= 0) break;
    left -= static_cast<uint64_t>(piece);
  }
}

// Reads an answer: its header, then up to `size` bytes of its body written to `file` with write(2), in 64 KiB
// steps; the body's bytes written.
inline uint64_t read_answer_into_file(SSL* ssl, const char* file, uint64_t size) {
  const int out = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buffer(65536);
  std::string header;
  uint64_t body = 0;
  bool inBody = false;
  while (body < size) {
    const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) break;
    size_t from = 0;
    if (!inBody) {
      header.append(buffer.data(), static_cast<size_t>(n));
      const size_t end = header.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      inBody = true;
      from = static_cast<size_t>(n) - (header.size() - end - 4);
    }
    if (write(out, buffer.data() + from, static_cast<size_t>(n) - from) < 0) break;
    body += static_cast<uint64_t>(n) - from;
  }
  close(out);
  return body;
}

class Server {
 public:
  explicit Server(std::function<void(SSL*)> serve) : m_serve(std::move(serve)), m_listener("127.0.0.1") {
    const auto& certificate = velmora_test::loopback_certificate();
    m_context = tls12_context(TLS_server_method());
    SSL_CTX_use_certificate_file(m_context, certificate.cert_file.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(m_context, certificate.key_file.c_str(), SSL_FILETYPE_PEM);
    m_accept = std::thread([this] {
      while (!m_stop) {
        const int fd = m_listener.accept(std::chrono::milliseconds(200));
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back([this, fd] { run(fd); });
      }
    });
  }
  ~Server() {
    m_stop = true;
    m_accept.join();
    for (auto& t : m_connections) t.join();
    SSL_CTX_free(m_context);
  }
  uint16_t port() const { return m_listener.port(); }

 private:
  void run(int fd) {
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      m_serve(ssl);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }

  std::function<void(SSL*)> m_serve;
  velmora_test::Loopback_Listener m_listener;
  SSL_CTX* m_context = nullptr;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::thread> m_connections;
  std::thread m_accept;
};

// With read-ahead OpenSSL fills its buffer from the socket 64 KiB at a time; without, every record costs two
// read(2) calls (its header, then its body).
enum class Read_Ahead { Off, On };

// Connected and past the handshake once made (`ssl` is then ready).
class Client {
 public:
  explicit Client(uint16_t port, Read_Ahead readAhead = Read_Ahead::Off)
      : m_context(tls12_context(TLS_client_method())) {
    if (readAhead == Read_Ahead::On) {
      SSL_CTX_set_read_ahead(m_context, 1);
      SSL_CTX_set_default_read_buffer_len(m_context, 65536);
    }
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ssl = SSL_new(m_context);
    SSL_set_fd(ssl, m_fd);
    SSL_connect(ssl);
  }
  ~Client() {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(m_fd);
    SSL_CTX_free(m_context);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  SSL* ssl = nullptr;

 private:
  SSL_CTX* m_context;
  int m_fd = -1;
};

}  // namespace bench_tls
