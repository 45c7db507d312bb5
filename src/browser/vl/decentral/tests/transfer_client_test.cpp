// The transfer client against real servers on loopback: the test HTTPS service (routes, faults, every request
// as an event) and openssl s_server for the TLS rows. Downloads into files with resumes, bodies without a
// Content-Length, uploads after the server's continue, the status table and the error names, redirects and where the bearer token goes, deadlines,
// broken connections, cancels, rate limits and progress.
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "decentral/tests/decentral_test_support.h"
#include "tcp_peer.h"

namespace decentral_test {
namespace {

using nlohmann::json;
using velmora_test::Https_Service_Process;
using velmora_test::Service_Config;
using velmora_test::test_pki;

// Code a transfer's handler gets after cancel(), whether the transfer was running, waiting for the
// server's continue or not yet run.
constexpr uint32_t kCanceled = 2066;

// openssl s_server on a free loopback port, its output drained, stopped by pid.
class S_Server {
 public:
  // Port 0 lets the system pick a free port, which is then read back from the server's own output.
  // The caller's options go after the fixed ones and bring the TLS version and the certificates.
  // The constructor returns only once the server has announced its port, so a test can connect at
  // once.
  explicit S_Server(std::vector<std::string> options) {
    std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-ign_eof"};
    argv.insert(argv.end(), options.begin(), options.end());
    // Built before the fork, so that the child has nothing left to do but rearrange its
    // descriptors and exec.
    const auto args = velmora_test::exec_args(argv);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    m_pid = fork();
    if (m_pid == 0) {
      // Both output streams go into the one pipe: the ACCEPT line is found on either, and the
      // drain thread empties both.
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      execvp(args[0], args.data());
      // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers inherited
      // from the test process. The parent then sees the output end without a port and throws.
      _exit(127);
    }
    // The parent must give up its copy of the write end. While it stayed open the pipe would never
    // report its end, and both the loop below and the drain thread's join would hang after the
    // child is gone.
    close(out[1]);
    m_out = fdopen(out[0], "r");
    char line[512];
    while (fgets(line, sizeof(line), m_out)) {
      const std::string text(line);
      if (text.rfind("ACCEPT ", 0) == 0) {
        m_port = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
        break;
      }
    }
    // Still zero means that the output ended before any ACCEPT line, as it does when the program
    // cannot be started.
    if (m_port == 0) throw std::runtime_error("s_server did not start");
    // From here on only this thread reads m_out. Without a reader the pipe would fill up and the
    // server would block in a write in the middle of a test.
    m_drain = std::thread([this] {
      char rest[512];
      while (fgets(rest, sizeof(rest), m_out)) {
      }
    });
  }
  // The order matters: the server's end closes the pipe, which lets the drain thread's fgets
  // return, and only after the join may the stream that thread was reading be closed.
  ~S_Server() {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_drain.join();
    fclose(m_out);
  }
  uint16_t port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
  uint16_t m_port = 0;
  std::thread m_drain;
};

// A TLS 1.2 object store for one PUT, in this process, with the test PKI's leaf: it answers the client's
// "100-continue", reads the body and answers 200, counting the application-data records the body came in
// (OpenSSL's message callback sees each record's header) and when its first and last bytes arrived. Given
// `readAtMost`, it stops reading the body there and holds the connection until release().
class Record_Counting_Store {
 public:
  // Both version bounds are TLS 1.2 because onMessage goes by the type in the record header. In
  // TLS 1.3 encrypted handshake messages and alerts carry the application-data type there too, so
  // the count would no longer stand for HTTP data alone.
  explicit Record_Counting_Store(size_t readAtMost = SIZE_MAX)
      : m_context(SSL_CTX_new(TLS_server_method())), m_readAtMost(readAtMost) {
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_use_certificate_file(m_context, test_pki().leaf.cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(m_context, test_pki().leaf.key.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_msg_callback(m_context, &Record_Counting_Store::onMessage);
    SSL_CTX_set_msg_callback_arg(m_context, this);
    // Started last, when the context is configured and all the members serve() uses are
    // constructed.
    m_thread = std::thread([this] { serve(); });
  }
  // Joins before freeing, since serve() makes its SSL object from this context. If no client ever
  // connects, this lasts as long as the accept does.
  ~Record_Counting_Store() {
    wait();
    SSL_CTX_free(m_context);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_listener.port()) + "/up"; }
  // Ends the hold of a store that has reached its readAtMost; for a store that reads the whole
  // body it changes nothing.
  void release() { m_released = true; }
  // Once the exchange is over: the body as it came, its records and its seconds from first to last byte.
  void wait() {
    // The joinable check lets a test call this and the destructor call it again. The join is also
    // what makes m_body, m_first and m_last readable from the test's thread, as they have no lock:
    // call wait() before body() or seconds().
    if (m_thread.joinable()) m_thread.join();
  }
  const std::string& body() const { return m_body; }
  size_t records() const { return m_records; }
  double seconds() const { return std::chrono::duration<double>(m_last - m_first).count(); }

 private:
  // OpenSSL calls this for sent and received data alike, with `written` zero for received. For the
  // pseudo type SSL3_RT_HEADER the data is the raw record header, whose first byte is the content
  // type, so a received record counts once whatever its length.
  static void onMessage(int written, int, int type, const void* data, size_t length, SSL*, void* self) {
    if (!written && type == SSL3_RT_HEADER && length >= 1 &&
        static_cast<const unsigned char*>(data)[0] == SSL3_RT_APPLICATION_DATA) {
      ++static_cast<Record_Counting_Store*>(self)->m_records;
    }
  }
  void serve() {
    const int fd = m_listener.accept(60s);
    // Nobody connected: the body stays empty and wait() returns.
    if (fd < 0) return;
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string header;
      char c = 0;
      // One byte at a time, so that reading stops exactly behind the blank line and takes nothing
      // of the body. The 16384 limit ends the loop for a header that never finishes.
      while (header.find("\r\n\r\n") == std::string::npos && header.size() < 16384 && SSL_read(ssl, &c, 1) == 1) {
        header += c;
      }
      // Lets the search below find the length however the client spells the header's name. The
      // values are lowered too, which does not matter to digits.
      std::transform(header.begin(), header.end(), header.begin(), [](unsigned char x) { return std::tolower(x); });
      const size_t at = header.find("content-length:");
      // 15 is the length of "content-length:", and stoul skips the space after it:
      // "content-length: 100000" gives 100000. Without the header the length is 0, the body loop
      // does not run and the 200 follows at once.
      const size_t length = at == std::string::npos ? 0 : std::stoul(header.substr(at + 15));
      // The body waits for the continue: every record from here on carries the body.
      m_records = 0;
      const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
      // Sent only after the counter's reset. The other way round, a quick client's first body
      // records could be counted and then wiped.
      SSL_write(ssl, go.data(), static_cast<int>(go.size()));
      std::vector<char> buffer(65536);
      while (m_body.size() < length) {
        // Checked between reads, so the body can pass the mark by up to one read. The hold looks
        // for release() every 50 ms and gives up after 600 rounds, about 30 seconds, so a test
        // that forgets the call still ends.
        if (m_body.size() >= m_readAtMost) {
          for (int i = 0; i < 600 && !m_released; ++i) std::this_thread::sleep_for(50ms);
          break;
        }
        // Never asks for more than the body still lacks, so the loop ends exactly at the announced
        // length.
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(std::min(buffer.size(), length - m_body.size())));
        // The client closed or the connection failed. The body stays short, which the tests see
        // when they compare it.
        if (n <= 0) break;
        // Only the first piece sets this, so seconds() measures the body alone, without the
        // handshake or the wait for the continue.
        if (m_body.empty()) m_first = std::chrono::steady_clock::now();
        m_body.append(buffer.data(), static_cast<size_t>(n));
      }
      m_last = std::chrono::steady_clock::now();
      const std::string done = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      SSL_write(ssl, done.data(), static_cast<int>(done.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }

  SSL_CTX* m_context;
  size_t m_readAtMost;
  // Atomic because the test's thread sets it while the serving thread polls it.
  std::atomic<bool> m_released{false};
  velmora_test::Loopback_Listener m_listener;
  std::atomic<size_t> m_records{0};
  std::string m_body;
  std::chrono::steady_clock::time_point m_first{}, m_last{};
  std::thread m_thread;
};

class Transfer_Client : public Transfer_Fixture {
 protected:
  // Leaves the certificate at its default, with which the service speaks TLS. The test that needs
  // plain HTTP clears that field in a configuration of its own.
  std::unique_ptr<Https_Service_Process> service(json routes) {
    Service_Config config;
    config.routes = std::move(routes);
    config.max_seconds = 240;
    return std::make_unique<Https_Service_Process>(config);
  }
  // A text request's code against the service.
  uint32_t textCode(Https_Service_Process& s, const std::string& path, http::verb verb = http::verb::get) {
    Result_Box box;
    // run() returns before the transfer has ended, and the test keeps no pointer to the client, so
    // the running transfer has to hold itself until it has answered the box.
    client<dc::TextClient>(verb, s.url(path), {}, box)->run();
    return box.code();
  }
  // Starts at offset 0, which is refused with 2050 if the file exists, so callers that expect
  // another code must pass a path not used before.
  uint32_t downloadCode(Https_Service_Process& s, const std::string& path, const fs::path& file) {
    Result_Box box;
    client<dc::DownloadClient>(http::verb::get, s.url(path), file, box)->run();
    return box.code();
  }
};

TEST(Url_Parts, HostAndPortAreSplitAndOnlyWholeUrlsAreCut) {
  struct Case {
    std::string url;
    bool ok;
    std::string scheme, host;
    uint16_t port;
    std::string target, hostHeader;
  };
  // The scheme comes out in lower case while the host keeps its spelling. Brackets are taken off
  // an IPv6 host for connecting and put back in the Host header, where the port appears only if it
  // is not the scheme's default: "[::1]:99", but "[::1]" for 443. Refused rows leave their other
  // fields empty, as nothing compares them.
  const std::vector<Case> cases{
      {"https://files:8443/v1/x?a=b", true, "https", "files", 8443, "/v1/x?a=b", "files:8443"},
      {"HTTPS://Files/a", true, "https", "Files", 443, "/a", "Files"},
      {"http://h/", true, "http", "h", 80, "/", "h"},
      {"https://[::1]:99/x", true, "https", "::1", 99, "/x", "[::1]:99"},
      {"https://[::1]/x", true, "https", "::1", 443, "/x", "[::1]"},
      {"https://h", false}, {"h/x", false}, {"://h/x", false}, {"https:///x", false},
      {"https://h:0/x", false}, {"https://h:70000/x", false}, {"https://h:/x", false}, {"https://h:8a/x", false},
      {"https://::1/x", false}, {"https://u@h/x", false}, {"ftp://h/x", false}, {"https://h/a b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = dc::splitUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.ok);
    // A refused URL has no parts to look into. The ASSERT above ends the test on a mismatch, so
    // the lines below never dereference an empty result.
    if (!c.ok) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->target, c.target);
    EXPECT_EQ(parts->hostHeader(), c.hostHeader);
  }
}

TEST_F(Transfer_Client, DownloadsWriteTheBodyIntoItsFileAndResumeWithThePartAsked) {
  // The body is the same six bytes for any range given, those at 4 to 9 of "0123456789", so a
  // row's outcome depends on the Content-Range alone.
  const auto partial = [](const std::string& range) {
    return json{{"status", 206}, {"headers", {{"Content-Range", range}}}, {"body", "456789"}};
  };
  auto s = service({{"/f", {{"body", "0123456789"}}},
                    {"/part", partial("bytes 4-9/10")},
                    {"/part-unknown-length", partial("bytes 4-9/*")},
                    {"/part-chunked", {{"raw", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n"
                                               "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                               "6\r\n456789\r\n0\r\n\r\n"}}},
                    {"/part-elsewhere", partial("bytes 0-5/10")},
                    {"/part-unnamed", {{"status", 206}, {"body", "456789"}}},
                    {"/part-garbled", partial("bytes 4-x/10")},
                    {"/empty", {{"body", ""}}}});
  // Neither folder exists yet, so this download also shows that missing parents are made.
  const fs::path file = local.path() / "new" / "folders" / "a.bin";
  Result_Box box;
  client<dc::DownloadClient>(http::verb::get, s->url("/f"), file, box)->run();
  const auto outcome = box.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->code, 0u);
  EXPECT_EQ(outcome->bytes, 10u);
  EXPECT_EQ(readFile(file), "0123456789");
  const json first = s->requests("/f", 1).at(0);
  // A download from the beginning asks for the whole file and sends no Range; the resumes below
  // send one.
  EXPECT_FALSE(first["headers"].contains("range"));
  EXPECT_EQ(first["headers"]["user-agent"], "Velmora Client/0.1.0");
  EXPECT_EQ(first["headers"]["host"], "127.0.0.1:" + std::to_string(s->port()));

  // From offset 0 onto an existing file: refused, the file left alone.
  EXPECT_EQ(downloadCode(*s, "/f", file), 2050u);
  EXPECT_EQ(readFile(file), "0123456789");
  // From offset 4: the part that begins there goes after the file's first four bytes (what the file holds beyond
  // them is replaced); a whole file replaces it from byte 0; a part of anything else, and a file shorter than the
  // offset, leave it as it was.
  const struct {
    const char* path;
    const char* held;
    uint32_t code;
    const char* after;
    // What this transfer brought, not the file's size: a part onto "0123" counts 6 although the
    // file ends with 10 bytes, a whole answer counts 10, and a refused one counts 0.
    uint64_t bytes;
  } resumes[] = {{"/part", "0123", 0, "0123456789", 6},
                 {"/part-unknown-length", "0123", 0, "0123456789", 6},
                 {"/part-chunked", "0123", 0, "0123456789", 6},
                 {"/part", "0123xx", 0, "0123456789", 6},
                 {"/f", "0123", 0, "0123456789", 10},
                 {"/part-elsewhere", "0123", 1, "0123", 0},
                 {"/part-unnamed", "0123", 1, "0123", 0},
                 {"/part-garbled", "0123", 1, "0123", 0},
                 {"/part", "01", 2052, "01", 0}};
  for (const auto& r : resumes) {
    SCOPED_TRACE(std::string(r.path) + " onto " + r.held);
    // Set anew for each row, so that no row builds on what the one before it left.
    writeFile(file, r.held);
    Result_Box resumed;
    client<dc::DownloadClient>(http::verb::get, s->url(r.path), file, resumed, 4)->run();
    const auto end = resumed.wait();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, r.code);
    EXPECT_EQ(end->bytes, r.bytes);
    EXPECT_EQ(readFile(file), r.after);
  }
  // The range is left open at its end: the client names where it wants to begin and takes what the
  // server has from there.
  EXPECT_EQ(s->requests("/part", 1).at(0)["headers"]["range"], "bytes=4-");
  // A folder that cannot be made (a file stands where it would go).
  writeFile(local.path() / "blocker", "x");
  EXPECT_EQ(downloadCode(*s, "/f", local.path() / "blocker" / "a.bin"), 2052u);
  EXPECT_TRUE(sink->has("Failed to create directory"));
  // An empty answer ends at once with an empty file.
  EXPECT_EQ(downloadCode(*s, "/empty", local.path() / "e.bin"), 0u);
  EXPECT_TRUE(fs::exists(local.path() / "e.bin"));
  EXPECT_EQ(fs::file_size(local.path() / "e.bin"), 0u);
}

// A 200 without Content-Length is read to its last chunk, or to the end of the connection where nothing can cut
// it short unseen (plain TCP); over TLS an end without the close alert may be a cut, and fails, as a chunked
// body that stops before its last chunk does. Text answers are taken up to 8 MiB, files beyond that.
TEST_F(Transfer_Client, BodiesWithoutContentLengthAreReadToTheirEnd) {
  // Both services get the same routes, so that a row differs only in whether TLS lies beneath it.
  // "/cut" sends one chunk and never the closing zero chunk. The two large bodies are exactly
  // 8,388,608 bytes and one byte more.
  const json routes = {
      {"/chunked", {{"raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                            "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}}},
      {"/closed", {{"raw", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello world"}}},
      {"/cut", {{"raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}}},
      {"/8MiB", {{"body", {{"repeat", "t"}, {"times", 8 << 20}}}}},
      {"/more", {{"body", {{"repeat", "t"}, {"times", (8 << 20) + 1}}}}}};
  auto tls = service(routes);
  Service_Config clear;
  clear.routes = routes;
  // Without a certificate the service speaks plain HTTP.
  clear.certificate = {};
  clear.max_seconds = 240;
  auto plain = std::make_unique<Https_Service_Process>(clear);
  const struct {
    Https_Service_Process* service;
    const char* path;
    bool whole;
  } framings[] = {{tls.get(), "/chunked", true},   {plain.get(), "/chunked", true}, {plain.get(), "/closed", true},
                  {tls.get(), "/closed", false},   {tls.get(), "/cut", false},      {plain.get(), "/cut", false}};
  // Gives each row a file of its own. A second download onto the same path would end with 2050,
  // and a row that expects failure would then pass for the wrong reason.
  int n = 0;
  for (const auto& f : framings) {
    SCOPED_TRACE(f.service->url(f.path));
    const fs::path file = local.path() / ("framed" + std::to_string(n++));
    Result_Box box;
    client<dc::DownloadClient>(http::verb::get, f.service->url(f.path), file, box)->run();
    const auto outcome = box.wait();
    ASSERT_TRUE(outcome);
    Result_Box text;
    auto c = client<dc::TextClient>(http::verb::get, f.service->url(f.path), {}, text);
    c->run();
    // For a body that was cut short the rows ask only for some failure and do not fix its code.
    if (!f.whole) {
      EXPECT_NE(outcome->code, 0u);
      EXPECT_NE(text.code(), 0u);
      continue;
    }
    EXPECT_EQ(outcome->code, 0u);
    // 5 + 6 bytes of content: the chunk sizes and line ends around them are not counted.
    EXPECT_EQ(outcome->bytes, 11u);
    EXPECT_EQ(readFile(file), "hello world");
    EXPECT_EQ(text.code(), 0u);
    EXPECT_EQ(c->reply_body(), "hello world");
  }
  Result_Box most;
  auto c = client<dc::TextClient>(http::verb::get, tls->url("/8MiB"), {}, most);
  c->run();
  EXPECT_EQ(most.code(), 0u);
  EXPECT_EQ(c->reply_body().size(), 8u << 20);
  // One byte past the limit fails as text, while the same body goes whole into a file.
  EXPECT_NE(textCode(*tls, "/more"), 0u);
  EXPECT_EQ(downloadCode(*tls, "/more", local.path() / "more"), 0u);
  EXPECT_EQ(fs::file_size(local.path() / "more"), (8u << 20) + 1);
}

TEST_F(Transfer_Client, ErrorAnswersMapToTheLibrarysCodes) {
  const auto error = [](int status, const std::string& name) {
    return json{{"status", status}, {"body", json{{"error", name}}.dump()}};
  };
  // Exactly 3999 and 4000 bytes of an error body: the first is read, the second is not.
  std::string padded = json{{"error", "QUOTA_UPLOAD_CHANNEL"}, {"pad", ""}}.dump();
  // The string with an empty pad is measured first and the pad then fills the gap. Here that is 41
  // bytes, so 3958 times "x" gives 3999; each "x" adds one byte, as JSON need not escape it.
  padded = json{{"error", "QUOTA_UPLOAD_CHANNEL"}, {"pad", std::string(3999 - padded.size(), 'x')}}.dump();
  ASSERT_EQ(padded.size(), 3999u);
  std::string large = json{{"error", "QUOTA"}, {"pad", ""}}.dump();
  large = json{{"error", "QUOTA"}, {"pad", std::string(4000 - large.size(), 'x')}}.dump();
  auto s = service({{"/404q", error(404, "QUOTA")},
                    {"/500q", error(500, "QUOTA")},
                    {"/500lower", error(500, "quota")},
                    {"/3999", {{"status", 500}, {"body", padded}}},
                    {"/4000", {{"status", 500}, {"body", large}}},
                    {"/408", error(408, "QUOTA")},
                    {"/html", {{"status", 503}, {"body", "<html>busy</html>"}}},
                    {"/number", {{"status", 500}, {"body", R"({"error":7})"}}},
                    {"/token", error(401, "TOKEN_TIME")},
                    {"/204", {{"status", 204}}},
                    {"/403", {{"status", 403}}},
                    {"/206", {{"status", 206}, {"body", "part"}}},
                    {"/429", {{"status", 429}}},
                    {"/416", {{"status", 416}}},
                    {"/413", {{"status", 413}}},
                    {"/411", {{"status", 411}}},
                    {"/410", {{"status", 410}}},
                    {"/500", {{"status", 500}}}});
  // Some statuses decide alone: 404 and 408 give 2051 and 2063 although the body names QUOTA. With
  // 500 the name decides, and its case matters: "QUOTA" gives 2068, "quota" the general 1. A body
  // that is no JSON, or whose error is no string, gives 1 as well.
  const std::vector<std::pair<std::string, uint32_t>> text{
      {"/404q", 2051}, {"/500q", 2068},    {"/500lower", 1}, {"/3999", 2074}, {"/4000", 1},
      {"/408", 2063},  {"/html", 1},       {"/number", 1},   {"/token", 1543}, {"/204", 1}};
  for (const auto& [path, code] : text) {
    SCOPED_TRACE(path);
    EXPECT_EQ(textCode(*s, path), code);
  }
  // The same 204 that fails a GET, which wants a body, is success for a delete.
  EXPECT_EQ(textCode(*s, "/204", http::verb::delete_), 0u);
  // Downloads go by the status and not by the name in the body: "/500q" gives 1 here but 2068 as
  // text. The 206 fails because nobody asked for a part.
  const std::vector<std::pair<std::string, uint32_t>> file{{"/403", 2568}, {"/206", 1},    {"/429", 1796},
                                                           {"/416", 1538}, {"/413", 1541}, {"/411", 1542},
                                                           {"/410", 2051}, {"/500q", 1},   {"/500", 1}};
  for (const auto& [path, code] : file) {
    SCOPED_TRACE(path);
    EXPECT_EQ(downloadCode(*s, path, local.path() / ("d" + path)), code);
  }
}

TEST_F(Transfer_Client, RedirectsCarryTheTokenOnlyToTheSameOriginAndOnlyOverHttps) {
  auto other = service({{"/b", {{"body", "other"}}}});
  // The service's own address is known before it starts, so that absolute locations can name it.
  Service_Config config;
  config.port = velmora_test::free_port(false);
  config.max_seconds = 240;
  const std::string self = "https://127.0.0.1:" + std::to_string(config.port);
  // "/elsewhere" differs from the service in host name and port and so is another origin. "/plain"
  // keeps host and port but leaves TLS. "/bare" is relative without a leading slash, and "/nopath"
  // has no path, a form the URL table above refuses too.
  config.routes = json{
      {"/relative", {{"status", 302}, {"location", "/final"}}},
      {"/same", {{"status", 301}, {"location", self + "/final2"}}},
      {"/elsewhere", {{"status", 307}, {"location", "https://localhost:" + std::to_string(other->port()) + "/b"}}},
      {"/plain", {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(config.port) + "/final"}}},
      {"/bare", {{"status", 302}, {"location", "files/b"}}},
      {"/nopath", {{"status", 302}, {"location", self}}},
      {"/nolocation", {{"status", 302}}},
      {"/loop", {{"status", 302}, {"location", "/loop"}}},
      {"/final", {{"body", "done"}}},
      {"/final2", {{"body", "done"}}}};
  auto served = std::make_unique<Https_Service_Process>(config);

  const auto fetch = [&](const std::string& path) {
    Result_Box box;
    auto c = client<dc::TextClient>(http::verb::get, served->url(path), {}, box);
    c->set_header("Authorization", "Bearer secret-token");
    c->run();
    // Read into a variable first: it waits for the transfer's end, and only then is the body
    // complete. As two arguments of make_pair the calls could run in either order.
    const uint32_t code = box.code();
    return std::make_pair(code, c->reply_body());
  };
  EXPECT_EQ(fetch("/relative"), std::make_pair(0u, std::string("done")));
  EXPECT_EQ(served->requests("/final", 1).at(0)["headers"]["authorization"], "Bearer secret-token");
  EXPECT_EQ(fetch("/same").first, 0u);
  EXPECT_EQ(served->requests("/final2", 1).at(0)["headers"]["authorization"], "Bearer secret-token");
  EXPECT_EQ(fetch("/elsewhere"), std::make_pair(0u, std::string("other")));
  const json moved = other->requests("/b", 1).at(0);
  EXPECT_FALSE(moved["headers"].contains("authorization")) << moved;
  // The Host header has to be made anew for the new target; the first request's would name the
  // wrong server.
  EXPECT_EQ(moved["headers"]["host"], "localhost:" + std::to_string(other->port()));
  for (const char* path : {"/plain", "/bare", "/nopath", "/nolocation", "/loop"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetch(path).first, dc::kRedirectUnusable);
  }
  // The first request and twenty followed redirects make 21. The redirect in the 21st answer is
  // not followed.
  EXPECT_EQ(served->requests("/loop", 21).size(), 21u);
  // Asks for two requests and gives a stray one half a second to arrive. The single one expected
  // is from "/relative".
  EXPECT_EQ(served->requests("/final", 2, 500ms).size(), 1u) << "followed a redirect to plain http";
}

TEST_F(Transfer_Client, UploadsSendTheFileOnlyAfterTheServersContinueAndNeedAFinal200) {
  auto s = service({{"/up", {{"status", 200}, {"body", "{}"}}}, {"/created", {{"status", 201}}}});
  // Nothing, a single byte, one byte either side of the 16384 a TLS record can hold, and a file of
  // many records.
  for (size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16385), size_t(1) << 20}) {
    SCOPED_TRACE(size);
    const fs::path source = local.path() / ("up" + std::to_string(size));
    const std::string bytes = patterned(size);
    writeFile(source, bytes);
    Result_Box box;
    auto c = client<dc::UploadClient>(http::verb::put, s->url("/up"), source, box);
    c->set_header("Content-Length", std::to_string(size));
    c->set_header("Expect", "100-Continue");
    c->run();
    const auto outcome = box.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0u);
    EXPECT_EQ(outcome->bytes, size);
    // The requests of earlier rounds stay in the list, so this round's is the last one. Asking for
    // one more than were seen so far gives its event time to arrive.
    const auto seen = s->requests("/up", s->requests("/up", 0, 0ms).size() + 1);
    EXPECT_EQ(seen.back()["body_sha256"], sha256Hex(bytes));
    EXPECT_EQ(readFile(source), bytes);
  }
  // The one-byte file left by the loop above, hence the Content-Length of 1. It arrives whole, yet
  // a 201 is not the 200 an upload needs.
  const fs::path source = local.path() / "up1";
  Result_Box refused;
  auto c = client<dc::UploadClient>(http::verb::put, s->url("/created"), source, refused);
  c->set_header("Content-Length", "1");
  c->set_header("Expect", "100-Continue");
  c->run();
  EXPECT_EQ(refused.code(), dc::kUploadRefused);
  Result_Box missing;
  client<dc::UploadClient>(http::verb::put, s->url("/up"), local.path() / "none", missing)->run();
  EXPECT_EQ(missing.code(), 2051u);
  Result_Box folder;
  // A folder is no source either and ends like a missing file.
  client<dc::UploadClient>(http::verb::put, s->url("/up"), local.path(), folder)->run();
  EXPECT_EQ(folder.code(), 2051u);
}

// An unlimited upload sends its file in full TLS records (16 KiB), not in one small record per piece of the
// file; a limited one still keeps to its rate. Both arrive whole.
TEST_F(Transfer_Client, UploadsFillTheirTlsRecordsAndKeepTheirRateLimit) {
  struct Row {
    size_t size;
    uint64_t limit;
  };
  for (const Row row : {Row{size_t(1) << 20, 0}, Row{100000, 40000}}) {
    SCOPED_TRACE(row.limit);
    const fs::path source = local.path() / ("records" + std::to_string(row.limit));
    const std::string bytes = patterned(row.size);
    writeFile(source, bytes);
    Record_Counting_Store store;
    Result_Box box;
    auto c = client<dc::UploadClient>(http::verb::put, store.url(), source, box);
    c->set_header("Content-Length", std::to_string(row.size));
    c->set_header("Expect", "100-Continue");
    // The first limit is for writing and the second for reading; 0 means none.
    c->set_rate_limits(row.limit, 0);
    c->run();
    ASSERT_EQ(box.code(120s), 0u);
    store.wait();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print a megabyte of body.
    EXPECT_TRUE(store.body() == bytes);
    if (row.limit == 0) {
      // 1,048,576 / 16384 is 64 full records, with 4 to spare. One record for every 4 KiB of the
      // file would make 256 and fail.
      EXPECT_LE(store.records(), row.size / 16384 + 4);
    } else {
      // The first burst may go at once; the rest at the limit.
      EXPECT_GE(store.seconds(), (row.size - 4096.0) / row.limit * 0.95);
    }
  }
}

// The body's deadline covers each write in flight: a store that stops reading ends the upload with the
// deadline's code once the socket buffers are full, while a limited upload that takes longer than the deadline
// in all, each write quick, ends well.
TEST_F(Transfer_Client, AnUploadWhoseStoreStopsReadingEndsAtTheBodysDeadline) {
  dc::TransferDeadlines shortBody;
  // Only the body's deadline is shortened; the others keep their defaults, so connecting and the
  // handshake are not hurried.
  shortBody.body = 500ms;
  struct Row {
    size_t size;
    uint64_t limit;
    // Where the store stops reading; SIZE_MAX lets it take the whole body.
    size_t readAtMost;
    uint32_t code;
  };
  // 32 MiB: more than loopback's socket buffers on both sides hold.
  for (const Row row : {Row{size_t(32) << 20, 0, size_t(1) << 20, 1u}, Row{100000, 40000, SIZE_MAX, 0u}}) {
    SCOPED_TRACE(row.limit);
    const fs::path source = local.path() / ("stall" + std::to_string(row.limit));
    const std::string bytes = patterned(row.size);
    writeFile(source, bytes);
    Record_Counting_Store store(row.readAtMost);
    Result_Box box;
    auto c = client<dc::UploadClient>(http::verb::put, store.url(), source, box);
    c->set_header("Content-Length", std::to_string(row.size));
    c->set_header("Expect", "100-Continue");
    c->set_rate_limits(row.limit, 0);
    c->set_deadlines(shortBody);
    c->run();
    // The limited row needs over two seconds, more than four times the deadline, and still ends
    // with 0. It would fail if the 500 ms were counted over the whole body.
    EXPECT_EQ(box.code(60s), row.code);
    // Before wait(), which would otherwise sit out the rest of the store's hold.
    store.release();
    store.wait();
    // Checks both directions: the finished upload arrived whole, and the stalled one must not
    // have.
    EXPECT_EQ(store.body() == bytes, row.code == 0);
  }
}

TEST_F(Transfer_Client, DeadlinesRefusalsAndResetsEndTheTransferWithTheirCodes) {
  auto s = service({{"/silent", {{"silent", true}, {"seconds", 60}}},
                    {"/reset", {{"body", {{"repeat", "r"}, {"times", 100000}}}, {"reset_after", 1000}}},
                    {"/cut", {{"body", {{"repeat", "c"}, {"times", 100000}}}, {"close_after", 1000}}}});
  Result_Box silent;
  auto c = client<dc::TextClient>(http::verb::get, s->url("/silent"), {}, silent);
  dc::TransferDeadlines short_answer;
  short_answer.response = 300ms;  // stands in for the 5 s a server has to answer the header
  c->set_deadlines(short_answer);
  c->run();
  EXPECT_EQ(silent.code(), 1u);

  // A port that was free a moment ago has no listener, so the connection is refused at once.
  const uint16_t closed = velmora_test::free_port(false);
  Result_Box refused;
  client<dc::TextClient>(http::verb::get, "https://127.0.0.1:" + std::to_string(closed) + "/x", {}, refused)->run();
  EXPECT_EQ(refused.code(), 1796u);
  EXPECT_TRUE(sink->has("warning Failed to connect 127.0.0.1"));
  EXPECT_EQ(downloadCode(*s, "/reset", local.path() / "r"), 2070u);
  const uint32_t cut = downloadCode(*s, "/cut", local.path() / "c");
  EXPECT_NE(cut, 0u);
  EXPECT_NE(cut, 0xFFFFFFFFu);
  Result_Box unknown;
  // The .invalid domain is reserved never to resolve, so this ends at the lookup on any network.
  client<dc::TextClient>(http::verb::get, "https://no-such-host.invalid/x", {}, unknown)->run();
  EXPECT_NE(unknown.code(), 0u);
  EXPECT_TRUE(sink->has("warning Failed to resolve no-such-host.invalid"));
}

TEST_F(Transfer_Client, CancelsEndWith2066AndRemoveAPartialDownloadOnlyWhenAsked) {
  auto s = service({{"/slow", {{"body", std::string(200, 's')}, {"drip", 0.05}}},
                    {"/hold", {{"silent", true}, {"seconds", 60}}}});
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove);
    const fs::path file = local.path() / (remove ? "removed" : "kept");
    Result_Box box;
    auto c = client<dc::DownloadClient>(http::verb::get, s->url("/slow"), file, box);
    c->run();
    // Waits for bytes on disk, so that the cancel meets a download under way with a partial file
    // to remove or keep.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; }));
    dc::CancelLatch latch;
    c->cancel(remove, &latch);
    EXPECT_EQ(box.code(), kCanceled);
    // Waited for before the file is looked at: the latch counts once the cancel is done, and the
    // removal belongs to it.
    EXPECT_TRUE(latch.wait_for(1, 60s));
    EXPECT_EQ(fs::exists(file), !remove);
    // A cancel after the end still counts for whoever waits.
    dc::CancelLatch after;
    c->cancel(true, &after);
    EXPECT_TRUE(after.wait_for(1, 60s));
    // The second cancel answers its own latch but does not call the handler again.
    EXPECT_EQ(box.count(), 1u);
  }
  // An upload waiting for the server's continue: its source stays.
  const fs::path source = local.path() / "source";
  writeFile(source, "abc");
  Result_Box upload;
  auto u = client<dc::UploadClient>(http::verb::put, s->url("/hold"), source, upload);
  u->set_header("Content-Length", "3");
  u->set_header("Expect", "100-Continue");
  u->run();
  // Once the service has seen the request, the upload is waiting for a continue that "/hold" never
  // sends.
  ASSERT_TRUE(s->requests("/hold", 1).size() == 1);
  // Asks for removal on purpose: that applies to a download's partial file, never to the file
  // being uploaded.
  u->cancel(true, nullptr);
  EXPECT_EQ(upload.code(), kCanceled);
  EXPECT_EQ(readFile(source), "abc");
  // Cancelled before it runs: it ends without a connection.
  Result_Box early;
  auto e = client<dc::TextClient>(http::verb::get, s->url("/never"), {}, early);
  e->cancel(false, nullptr);
  e->run();
  EXPECT_EQ(early.code(), kCanceled);
  // The service is given 300 ms to report a request, so an empty list means that none was sent.
  EXPECT_TRUE(s->requests("/never", 1, 300ms).empty());
}

TEST_F(Transfer_Client, RateLimitsHaveAFloorAndHoldATransferBack) {
  auto s = service({{"/big", {{"body", {{"repeat", "b"}, {"times", 60000}}}}}});
  Result_Box box;
  auto c = client<dc::DownloadClient>(http::verb::get, s->url("/big"), local.path() / "big", box);
  // Zero means no limit, kept as the largest value. Any other limit below 5760 is raised to it: 1
  // becomes 5760, while 5761 stays.
  c->set_rate_limits(0, 0);
  EXPECT_EQ(c->write_limit(), UINT64_MAX);
  EXPECT_EQ(c->read_limit(), UINT64_MAX);
  c->set_rate_limits(1, 5761);
  EXPECT_EQ(c->write_limit(), 5760u);
  EXPECT_EQ(c->read_limit(), 5761u);
  c->set_rate_limits(0, 20000);
  const auto started = std::chrono::steady_clock::now();
  c->run();
  ASSERT_EQ(box.code(120s), 0u);
  // 60,000 bytes at 20,000 a second, of which one burst goes at once: never faster than that.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // (60000 - 4096) / 20000 is about 2.8 seconds, less 5% for timing: under about 2.66 the limit
  // was not kept. There is no upper bound, since a busy machine may take longer.
  EXPECT_GE(seconds, (60000.0 - 4096.0) / 20000.0 * 0.95);
  EXPECT_EQ(readFile(local.path() / "big"), std::string(60000, 'b'));
}

TEST_F(Transfer_Client, ProgressIsReportedAtMostOnceASecondAndOnceAtTheEnd) {
  auto s = service({{"/drip", {{"body", std::string(30, 'd')}, {"drip", 0.1}}}});
  Result_Box box;
  const auto started = std::chrono::steady_clock::now();
  client<dc::DownloadClient>(http::verb::get, s->url("/drip"), local.path() / "drip", box)->run();
  ASSERT_EQ(box.code(), 0u);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto reports = box.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(uint64_t(30), uint64_t(30)));
  // The cast drops the fraction: a transfer of 3.2 seconds may report 3 + 2 = 5 times, which
  // leaves room for the first report and the one at the end.
  EXPECT_LE(reports.size(), static_cast<size_t>(seconds) + 2);
  for (const auto& [total, done] : reports) EXPECT_EQ(total, 30u);
}

TEST_F(Transfer_Client, TlsNeedsVersion12ATrustedChainTheHostsNameAndSendsItAsServerName) {
  const auto& pki = test_pki();
  // The same server is reached under either name, so the host decides only what is sent as server
  // name and what the certificate is checked against.
  const auto fetch = [&](uint16_t port, const std::string& host) {
    Result_Box box;
    client<dc::TextClient>(http::verb::get, "https://" + host + ":" + std::to_string(port) + "/", {}, box)->run();
    return box.code();
  };
  {
    S_Server tls12({"-tls1_2", "-cert", pki.leaf.cert, "-key", pki.leaf.key});
    EXPECT_EQ(fetch(tls12.port(), "localhost"), 0u);
    EXPECT_TRUE(sink->has("Validating"));
  }
  {
    S_Server tls13({"-tls1_3", "-cert", pki.leaf.cert, "-key", pki.leaf.key});
    // The server offers nothing but TLS 1.3, so with a good certificate the version alone makes
    // this fail.
    EXPECT_NE(fetch(tls13.port(), "localhost"), 0u);
  }
  {
    S_Server wrong({"-tls1_2", "-cert", pki.wrong_host.cert, "-key", pki.wrong_host.key});
    EXPECT_NE(fetch(wrong.port(), "localhost"), 0u);
    // The line names the certificate's subject, which ties it to this server and not to the one
    // before. The failure must show as a refused certificate and, as the next check says, not as a
    // failed connection.
    EXPECT_TRUE(sink->has("trace Validating /CN=wrong is okay false")) << nlohmann::json(sink->lines()).dump(1);
    EXPECT_FALSE(sink->has("warning Failed to connect")) << nlohmann::json(sink->lines()).dump(1);
  }
  {
    S_Server untrusted({"-tls1_2", "-cert", pki.untrusted.cert, "-key", pki.untrusted.key});
    EXPECT_NE(fetch(untrusted.port(), "localhost"), 0u);
    EXPECT_TRUE(sink->has("Overriding validation result with RFC2818 result"));
  }
  {
    // Only a client that names "localhost" gets the certificate for it; an address names nothing.
    S_Server named({"-tls1_2", "-cert", pki.wrong_host.cert, "-key", pki.wrong_host.key, "-servername", "localhost",
                    "-cert2", pki.leaf.cert, "-key2", pki.leaf.key});
    EXPECT_EQ(fetch(named.port(), "localhost"), 0u);
    EXPECT_NE(fetch(named.port(), "127.0.0.1"), 0u);
  }
  // A scheme in capitals is TLS all the same.
  auto s = service({{"/x", {{"body", "tls"}}}});
  Result_Box upper;
  // Built directly, without going through a URL: splitUrl hands on the scheme in lower case, and
  // the capitals would never reach the client.
  auto c = std::make_shared<dc::TextClient>(io.GetIoContext(), http::verb::get, "HTTPS",
                                            "127.0.0.1:" + std::to_string(s->port()), "/x", fs::path(), false,
                                            std::vector<dc::TransferDoneCallback>{upper.handler()},
                                            std::vector<dc::TransferProgressCallback>{}, 0, logger);
  c->run();
  EXPECT_EQ(upper.code(), 0u);
  EXPECT_EQ(c->reply_body(), "tls");
}

}  // namespace
}  // namespace decentral_test
