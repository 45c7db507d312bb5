// The one HTTP(S) engine of the file transfers: a `Downloader` carries out one HTTP/1.1 exchange on its owner's
// I/O context (resolve, connect, TLS 1.2 with the peer's certificate and host checked, the request header, for
// an upload the file as body, the response, for a download its body into a file), follows redirects, keeps
// deadlines and rate limits, reports progress at most once a second and ends with one result code for all its
// completion handlers. `CancelLatch` lets another thread wait for cancelled transfers to end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <spdlog/logger.h>

#include "decentral/transfer_services.h"

namespace com::velmora::client::ui::decentral {

namespace http = boost::beast::http;

using TimePoint = DecentralFiletransfer::TimePoint;
// (code, end time, body bytes moved): called once.
using TransferDoneCallback = DecentralFiletransfer::DoneCallback;
// (bytes expected, bytes moved, start time, now).
using TransferProgressCallback = DecentralFiletransfer::ProgressCallback;

// The engine's own result codes beside the library's.
inline constexpr uint32_t kRedirectUnusable = 0xFD01;  // no usable Location, too many hops, or not https
inline constexpr uint32_t kUploadRefused = 0xFD02;     // the final answer to an upload is not 200
inline constexpr uint32_t kServerNameNotSet = 0xFD03;  // the TLS server name could not be attached
inline constexpr uint32_t kTransferCanceled = 2066;
// The bandwidth floor, bytes per second; 0 is unlimited.
inline constexpr uint64_t kMinimumRate = 5760;
// Redirects followed before a transfer gives up with kRedirectUnusable.
inline constexpr int kMaxRedirects = 20;

// What transfers signal when they end after a cancel that named this latch. Owned by the waiting side.
struct CancelLatch {
  std::mutex mutex;
  std::condition_variable ended;
  std::atomic<uint64_t> count{0};

  // Counts one ended transfer and wakes every waiter.
  void signal();
  // Waits until `expected` transfers have ended or `bound` has passed; true when they have.
  bool wait_for(uint64_t expected, std::chrono::milliseconds bound);
};

// An absolute URL cut into its parts: the scheme in lower case, the host (IPv6 without its brackets), the port
// (the scheme's default when none is written) and the target from the first "/" after the host on.
struct UrlParts {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  std::string target;

  bool https() const { return scheme == "https"; }
  // The host with the port when it is not the scheme's default, IPv6 in brackets (as "Host" carries it).
  std::string hostHeader() const;
};
// Nothing when the text has no "://" or an empty scheme, no host, no "/" after the host or a port that is not
// a number from 1 to 65535. Only "http" and "https" have a default port; other schemes need one written.
std::optional<UrlParts> splitUrl(std::string_view url);

// The deadlines of one transfer; tests shorten them.
struct TransferDeadlines {
  std::chrono::milliseconds resolve{10000};
  std::chrono::milliseconds connect{10000};   // each of connect, TLS handshake and the header write
  std::chrono::milliseconds response{5000};   // from the header written to the response header read
  std::chrono::milliseconds body{10000};      // each piece of a body
  std::chrono::milliseconds close{5000};      // the TLS close
  std::chrono::milliseconds errorBody{5000};  // reading an error answer's body
};

// A token bucket that lets `limit` bytes a second through, with a burst of at most `bucketBytes()`; set from
// any thread, used on the transfer's.
class RateBucket {
 public:
  using Clock = std::chrono::steady_clock;
  // 0 and all bits set: unlimited; other values below kMinimumRate count as kMinimumRate. Answers the value
  // kept (all bits set for unlimited).
  uint64_t setLimit(uint64_t bytesPerSecond);
  uint64_t limit() const { return m_limit.load(); }
  bool unlimited() const { return limit() == UINT64_MAX; }
  // The burst for the current limit: a twentieth of a second's bytes, at least 4 KiB.
  uint64_t bucketBytes() const;
  // How many of `want` bytes may move now (0: wait `waitFor()` first).
  size_t allowance(size_t want, Clock::time_point now);
  // How long until `want` bytes (at most a bucket) may move.
  Clock::duration waitFor(size_t want, Clock::time_point now);
  void consume(size_t bytes);

 private:
  void refill(Clock::time_point now);
  std::atomic<uint64_t> m_limit{UINT64_MAX};
  double m_tokens = -1;  // below 0: not filled yet
  uint64_t m_filledFor = 0;
  Clock::time_point m_refilled;
};

namespace session_detail {
// The code a server's JSON "error" name maps to, when the table has it.
std::optional<uint32_t> serverErrorCode(std::string_view name);
// A socket error value replaced by the library's code (refused, reset, timed out, ...), else unchanged.
uint32_t mapSocketError(uint32_t code);
// The code of a download's error status (before the 404/410/408 overrides).
uint32_t fileResponseStatusCode(unsigned status);
// "Velmora Client/" and the client's short version text.
std::string userAgent();
}  // namespace session_detail

// One transfer. RequestBody/ResponseBody: http::string_body/http::file_body (download), http::file_body/
// http::string_body (upload), http::empty_body/http::string_body (a header-only PUT) and http::string_body/
// http::string_body (requests with a text answer). Always made with std::make_shared.
template <class RequestBody, class ResponseBody>
class Downloader : public std::enable_shared_from_this<Downloader<RequestBody, ResponseBody>> {
 public:
  static constexpr bool kFileResponse = std::is_same_v<ResponseBody, http::file_body>;
  static constexpr bool kFileRequest = std::is_same_v<RequestBody, http::file_body>;

  // `authority` is the host with an optional ":port" (IPv6 in brackets); the scheme's default port otherwise.
  // `scheme` "https" in any case selects TLS, any other text plain TCP. `filePath`: the download's target or
  // the upload's source (a text answer uses it only to remove a partial file on cancel). `overwrite`: a
  // download may replace an existing file when it starts from 0. `startOffset` not 0 asks for the file from
  // there on ("Range"): a 206 whose Content-Range begins there is written into the existing file at that offset
  // (which the file must hold), a 200 is the whole file and replaces it from byte 0; any other 206 fails (1). A
  // body without Content-Length is read to its last chunk or to the end of the connection. Text answers are
  // taken up to 8 MiB, files up to 4,000,000,000 bytes.
  // Throws std::invalid_argument for an unknown verb and std::system_error when the TLS context cannot load the
  // default certificate locations.
  Downloader(boost::asio::io_context& ioc, http::verb method, std::string_view scheme, std::string_view authority,
             std::string_view target, const std::filesystem::path& filePath, bool overwrite,
             std::vector<TransferDoneCallback> done, std::vector<TransferProgressCallback> progress,
             uint64_t startOffset, std::shared_ptr<spdlog::logger> logger);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Before run: sets a request header, removing every header of that name first.
  void set_header(std::string_view name, std::string_view value);
  // Before run.
  void set_deadlines(const TransferDeadlines& deadlines) { m_deadlines = deadlines; }
  // Before run: trusts the PEM certificates of `caFile` besides the default ones; false (logged) when the file
  // cannot be read as such, and the default ones stay the only anchors.
  bool trust_ca_file(const std::string& caFile);
  // Starts the transfer; returns at once. Called once by the owner.
  void run();
  // Asks the transfer to stop (any thread, any time): it ends with 2066 and, when `deleteTarget` is set, a
  // download's partly written file is removed. `latch` (may be null) is signalled once this transfer has
  // ended, also when it had already ended before the cancel reached it.
  void cancel(bool deleteTarget, CancelLatch* latch);
  // Send and receive limits in bytes per second (any thread): 0 unlimited, other values below 5760 raised to
  // 5760; applied at once and kept for later restarts.
  void set_rate_limits(uint64_t writeBytesPerSecond, uint64_t readBytesPerSecond);
  // The limits kept (all bits set: unlimited).
  uint64_t write_limit() const { return m_writeBucket.limit(); }
  uint64_t read_limit() const { return m_readBucket.limit(); }
  // Joins another caller (any thread): its handlers take part from the next report on; a transfer that has
  // already ended hands its result to `done` at once.
  void add_handlers(TransferDoneCallback done, TransferProgressCallback progress);

  // ---- on the I/O thread (completion handlers), or once the transfer has ended ----
  // The text of the answer (the upload's final answer), for text replies.
  std::string reply_body() const;
  // The status of the last response header read (0 before one).
  unsigned reply_status() const;
  // The request as it stands.
  const http::request<RequestBody>& request() const { return m_request; }
  // The download's target or the upload's source, as given.
  const std::filesystem::path& file_path() const { return m_filePath; }

 private:
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using Parser = http::response_parser<ResponseBody>;
  using Self = std::shared_ptr<Downloader>;

  template <class F>
  void withStream(F&& f);
  boost::beast::tcp_stream& tcp() { return boost::beast::get_lowest_layer(*m_stream); }
  void start();
  bool failed(const boost::system::error_code& error);
  void onResolve(const boost::system::error_code& error, const boost::asio::ip::tcp::resolver::results_type& results);
  void onConnect(const boost::system::error_code& error);
  void onHandshake(const boost::system::error_code& error);
  void writeHeader();
  void onWriteHeader(const boost::system::error_code& error);
  void onReadHeader(const boost::system::error_code& error);
  void redirect();
  void readErrorBody();
  uint32_t errorCodeOfBody();
  // Opens the download's target: from byte 0, or at the start offset for a `resumed` part.
  bool prepareTargetFile(bool resumed);
  bool openUploadFile();
  void readChunk();
  // The response body's bytes received so far (a chunked body's framing not counted).
  uint64_t bodyBytes();
  void onReadChunk(const boost::system::error_code& error, size_t bytes);
  void writeChunk();
  void onWriteChunk(const boost::system::error_code& error, size_t bytes);
  void readFinal();
  // Ends the upload (as a deadline would) once a body write has been in flight for the body's deadline.
  void watchBody();
  // Waits for the bucket when it is empty, then `next`; true when it had to wait.
  template <class Next>
  bool throttle(RateBucket& bucket, size_t want, Next&& next);
  void reportProgress(bool force);
  void finish(uint32_t code);
  void finishCancelled();
  void closeFiles();
  // Closes the connection (a bounded TLS close first), then `next`.
  template <class Next>
  void shutdown(Next&& next);
  void complete(uint32_t code);
  TimePoint now() const;
  bool verify(bool preverified, boost::asio::ssl::verify_context& context);

  boost::asio::io_context& m_ioc;
  boost::asio::ssl::context m_sslContext;
  std::optional<Stream> m_stream;
  boost::beast::flat_buffer m_buffer;
  http::request<RequestBody> m_request;
  std::optional<Parser> m_parser;
  std::optional<http::response_parser<http::string_body>> m_finalParser;
  boost::asio::ip::tcp::resolver m_resolver;
  boost::asio::steady_timer m_timer;  // the resolve deadline and the rate limiter's waits
  // An upload body of known length is watched by one timer that looks at the write in flight, where a deadline
  // of the stream's own would be armed and cancelled for every TLS record (each a timerfd_settime); it wakes
  // once per deadline.
  boost::asio::steady_timer m_bodyWatch;
  std::chrono::steady_clock::time_point m_writeSince{};
  bool m_writing = false;
  bool m_stalled = false;
  std::string m_scheme;
  std::string m_host;
  uint16_t m_port = 0;
  std::string m_target;
  bool m_tls = false;
  bool m_tlsUp = false;
  bool m_resolveTimedOut = false;
  int m_redirects = 0;
  TimePoint m_startedAt{};
  TimePoint m_lastProgressAt{};
  std::filesystem::path m_filePath;
  bool m_overwrite = false;
  std::optional<http::request_serializer<RequestBody>> m_serializer;
  // The upload's piece of the file in flight and how much of it is written.
  std::vector<char> m_piece;
  size_t m_pieceAt = 0;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_deleteOnCancel{false};
  CancelLatch* m_latch = nullptr;
  std::vector<TransferDoneCallback> m_done;
  std::vector<TransferProgressCallback> m_progress;
  uint64_t m_total = 0;
  uint64_t m_transferred = 0;
  uint64_t m_startOffset = 0;
  uint64_t m_bodyStart = 0;  // where in the target file the body began
  RateBucket m_writeBucket;
  RateBucket m_readBucket;
  TransferDeadlines m_deadlines;
  bool m_finishing = false;
  bool m_finished = false;
  uint32_t m_finalCode = 0;
  TimePoint m_finishedAt{};
  std::shared_ptr<spdlog::logger> m_logger;
};

// The four transfer clients in use.
using DownloadClient = Downloader<http::string_body, http::file_body>;
using UploadClient = Downloader<http::file_body, http::string_body>;
using HeaderPutClient = Downloader<http::empty_body, http::string_body>;
using TextClient = Downloader<http::string_body, http::string_body>;

extern template class Downloader<http::string_body, http::file_body>;
extern template class Downloader<http::file_body, http::string_body>;
extern template class Downloader<http::empty_body, http::string_body>;
extern template class Downloader<http::string_body, http::string_body>;

}  // namespace com::velmora::client::ui::decentral
