// The bare HTTPS client of the benchmarks' floors: one cpp-httplib client kept for every request of a floor,
// treated as the program's HTTP client treats its connections, so that a floor pays for no set-up or wait
// the program does not pay: its context and trust anchors are loaded once, the connection is kept alive
// while the server keeps it, no Nagle delay holds a request's body behind its head, and once a request is
// out its reply is acknowledged at once (a server whose reply leaves in two writes would otherwise wait for
// the delayed acknowledgement of the first, some 40 ms).
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace velmora_bench {

class Kept_Https_Client {
 public:
  Kept_Https_Client(const std::string& host, int port, const std::string& ca_file) : m_client(host, port) {
    m_client.set_ca_cert_path(ca_file.c_str());
    m_client.enable_server_certificate_verification(true);
    m_client.set_keep_alive(true);
    m_client.set_tcp_nodelay(true);
    m_client.set_socket_options([this](int fd) { m_fd = fd; });
  }

  httplib::Result post(const std::string& path, const std::string& body, const char* type) {
    return m_client.Post(path.c_str(), body.size(), sender(body), type);
  }
  httplib::Result put(const std::string& path, const std::string& body, const char* type) {
    return m_client.Put(path.c_str(), body.size(), sender(body), type);
  }
  httplib::Result get(const std::string& path) { return m_client.Get(path.c_str()); }

 private:
  // The body's provider: once its last byte is out, the reply is acknowledged at once.
  httplib::ContentProvider sender(const std::string& body) {
    return [this, &body](size_t offset, size_t length, httplib::DataSink& sink) {
      const size_t n = std::min(length, body.size() - offset);
      const bool ok = sink.write(body.data() + offset, n);
      if (ok && offset + n == body.size()) acknowledge_at_once();
      return ok;
    };
  }
  void acknowledge_at_once() {
    if (m_fd < 0) return;
    int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }

  httplib::SSLClient m_client;
  int m_fd = -1;
};

}  // namespace velmora_bench
