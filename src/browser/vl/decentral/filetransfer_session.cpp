/*
 * Runs one HTTP or HTTPS exchange as a chain of asynchronous steps on an io_context: resolve,
 * connect, handshake, request header, response header, body. A file response goes through the
 * parser to disk, a file request goes out in pieces read from disk, and text answers stay in
 * memory. Each step's handler starts the next one, a redirect leads back to `start`, and an ending
 * passes through `finish` and then `complete`, which calls the done handlers once. No lock guards
 * the transfer's state, so `cancel` and `add_handlers` post their work to the io_context, and its
 * handlers must not overlap. URL splitting, rate limiting and the translation of errors to result
 * codes serve these steps.
 */
#include "decentral/filetransfer_session.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "voice_bridge/version_text.h"
#ifdef _WIN32
#include "windows/desktop/tls/root_certificates.h"
#endif

namespace com::velmora::client::ui::decentral {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorInvalidParameter = 1538;
constexpr uint32_t kErrorFileAlreadyExists = 2050;
constexpr uint32_t kErrorFileNotFound = 2051;
constexpr uint32_t kErrorFileIo = 2052;
constexpr uint32_t kErrorConnectionLost = 2063;
// Set explicitly because Beast's default for responses is 8 MiB, which would end larger downloads.
// A file body beyond this limit fails in the parser.
constexpr uint64_t kBodyLimit = 4000000000ULL;
// Text answers (listings, counters, upload information, error bodies) are read whole into memory and parsed.
constexpr uint64_t kTextBodyLimit = 8ULL << 20;
constexpr size_t kHeaderLimit = 8192;
// An error answer that declares more bytes than this is judged by its status alone; its body is
// not read.
constexpr uint64_t kMaxErrorBody = 3999;
constexpr size_t kReadPiece = 65536;
// An upload reads its file this much at a time (at most what the rate limit allows at once).
constexpr size_t kWritePiece = 65536;
constexpr size_t kMinPiece = 4096;    // a limited transfer waits rather than move less at once

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast parameter matters: `std::tolower` is undefined for negative values, which a plain
  // char above 0x7F can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isIpLiteral(const std::string& host) {
  error_code error;
  net::ip::make_address(host, error);
  return !error;
}

// Host and port of an authority text ("host", "host:port", "[v6]" or "[v6]:port"); false when it cannot be
// read. `defaultPort` stands in for a missing port.
bool splitAuthority(std::string_view authority, uint16_t defaultPort, std::string& host, uint16_t& port) {
  // An "@" would mean user information before the host, as in "a@b"; such authorities are refused
  // rather than cut at the wrong place.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view portText;
  bool portGiven = false;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
      portGiven = true;
    }
  } else {
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      // A second colon would be an IPv6 address without its brackets.
      if (authority.find(':', colon + 1) != std::string_view::npos) return false;
      portText = authority.substr(colon + 1);
      portGiven = true;
    }
    host = std::string(authority.substr(0, colon));
  }
  if (host.empty()) return false;
  // The host ends up in the Host header and in the resolver's query, so blanks, control bytes and
  // slashes are refused here. `host` has already been written by now: on false the caller must not
  // use it.
  for (const unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  // "host" takes the default port, while "host:" counts as a port given but empty and is refused
  // below. A default of 0 means the scheme has none, so the port must then be written out.
  if (!portGiven) {
    if (defaultPort == 0) return false;
    port = defaultPort;
    return true;
  }
  // At most five digits keep `std::stoul` from overflowing. Five digits can still exceed the
  // range, as 65536 does, hence the check of the value after it.
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const unsigned long value = std::stoul(std::string(portText));
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

uint16_t defaultPortOf(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

// The host is kept without brackets, so a colon in it marks an IPv6 address and the brackets go
// back on. Host "::1" with port 8443 and default 443 gives "[::1]:8443"; with port 443 it gives
// "[::1]".
std::string hostHeaderOf(const std::string& host, uint16_t port, uint16_t defaultPort) {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != defaultPort) out += ":" + std::to_string(port);
  return out;
}

}  // namespace

// ---- helpers ----

void CancelLatch::signal() {
  // The count changes under the mutex although it is atomic: otherwise a waiter could test the
  // count, miss this notification and then sleep until its bound.
  std::lock_guard<std::mutex> lock(mutex);
  count.fetch_add(1);
  ended.notify_all();
}

// `expected` is compared with all signals since the latch was made, as the count is never taken
// down here. Returns false when the bound passes first.
bool CancelLatch::wait_for(uint64_t expected, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex);
  return ended.wait_for(lock, bound, [&] { return count.load() >= expected; });
}

std::string UrlParts::hostHeader() const { return hostHeaderOf(host, port, defaultPortOf(scheme)); }

std::optional<UrlParts> splitUrl(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, separator));
  const std::string_view rest = url.substr(separator + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (!splitAuthority(rest.substr(0, slash), defaultPortOf(parts.scheme), parts.host, parts.port)) {
    return std::nullopt;
  }
  parts.target = std::string(rest.substr(slash));
  // The target goes into the request line as it is: no blank or control byte may change that line.
  for (const unsigned char c : parts.target) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  return parts;
}

// Both 0 and all bits set mean unlimited. Any other value is raised to `kMinimumRate` if it is
// lower, and the return value tells what was really kept.
uint64_t RateBucket::setLimit(uint64_t bytesPerSecond) {
  const uint64_t kept =
      bytesPerSecond == 0 || bytesPerSecond == UINT64_MAX ? UINT64_MAX : std::max(bytesPerSecond, kMinimumRate);
  m_limit.store(kept);
  return kept;
}

// The bucket holds a twentieth of a second's bytes: 1,000,000 per second gives 50,000. Limits
// below 81,920 per second get the floor of `kMinPiece`; with a smaller bucket `allowance` could
// wait for an amount that never fits in it.
uint64_t RateBucket::bucketBytes() const {
  const uint64_t l = limit();
  return l == UINT64_MAX ? UINT64_MAX : std::max<uint64_t>(l / 20, kMinPiece);
}

void RateBucket::refill(Clock::time_point now) {
  const uint64_t l = limit();
  const double capacity = static_cast<double>(bucketBytes());
  if (m_tokens < 0) {
    m_tokens = capacity;
  } else if (m_filledFor == l) {
    // Tokens grow only while the limit is the one of the last refill, so time spent under an old
    // limit is not paid out at the new rate. At 1,000,000 per second, 10 ms add 10,000 tokens, cut
    // to the capacity below.
    const double seconds = std::chrono::duration<double>(now - m_refilled).count();
    m_tokens += seconds * static_cast<double>(l);
  }
  m_tokens = std::min(m_tokens, capacity);
  m_filledFor = l;
  m_refilled = now;
}

// Only looks; the tokens are taken by `consume`. With 3,000 tokens a wish for 65,536 gets 0, since
// less than `kMinPiece` is there, but a wish for 100 gets 100, so the short end of a body is not
// held up. With 10,000 tokens the large wish gets 10,000.
size_t RateBucket::allowance(size_t want, Clock::time_point now) {
  if (unlimited()) return want;
  refill(now);
  const double needed = static_cast<double>(std::min(want, kMinPiece));
  if (m_tokens < needed) return 0;
  return std::min(want, static_cast<size_t>(m_tokens));
}

// The wait is for the smallest useful piece, not for all of `want`. At 1,000,000 per second with
// 1,096 tokens and a wish for 65,536, 3,000 are missing, which takes 3 ms.
RateBucket::Clock::duration RateBucket::waitFor(size_t want, Clock::time_point now) {
  if (unlimited()) return Clock::duration::zero();
  refill(now);
  const double missing = static_cast<double>(std::min(want, kMinPiece)) - m_tokens;
  if (missing <= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(missing / static_cast<double>(limit())));
}

void RateBucket::consume(size_t bytes) {
  if (!unlimited()) m_tokens -= static_cast<double>(bytes);
}

namespace session_detail {

// Names are matched exactly, case included, and an unknown one gives no value so that the caller
// picks the fallback. The keys are views of string literals, which live as long as the table does.
std::optional<uint32_t> serverErrorCode(std::string_view name) {
  static const std::unordered_map<std::string_view, uint32_t> table = [] {
    std::unordered_map<std::string_view, uint32_t> t{
        {"TOKEN_TIME", 0x607},          {"TOKEN_BAD_CONTENT", 0x602},      {"TOKEN_UNAUTHORIZED_CONTENT", 0x604},
        {"TOKEN_MISSING", 0x606},       {"UNAUTHORIZED", 0xA08},           {"PERMISSION_MISSING", 0xA08},
        {"QUOTA", 0x814},               {"FILE_NAME", 0x800},              {"FILE_SIZE", 0x809},
        {"FILE_NOT_FOUND", 0x803},      {"INVALID_HEADER", 0x602},         {"RANGE", 0x602},
        {"QUOTA_STORAGE_CLIENT", 0x815}, {"QUOTA_STORAGE_CHANNEL", 0x81A}, {"QUOTA_STORAGE_SERVER", 0x814},
        {"QUOTA_UPLOAD_CLIENT", 0x815},  {"QUOTA_UPLOAD_CHANNEL", 0x81A},  {"QUOTA_UPLOAD_SERVER", 0x814},
        {"QUOTA_DOWNLOAD_CLIENT", 0x815}, {"QUOTA_DOWNLOAD_CHANNEL", 0x81A}, {"QUOTA_DOWNLOAD_SERVER", 0x814}};
    t.max_load_factor(1.0);
    return t;
  }();
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// `complete` sends every final code through here, also those that never came from a socket; a code
// not listed passes unchanged. Only the number is left of the original error, its category is
// gone.
uint32_t mapSocketError(uint32_t code) {
  switch (code) {
    case EPIPE:
    case ETIMEDOUT:
    case ECONNABORTED:
      return 0x80E;
    case EAFNOSUPPORT:
    case ECONNREFUSED:
      return 0x704;
    case ECONNRESET:
      return 0x816;
    default:
      return code;
  }
}

// Used when the response body is a file, where an error's body is not read and the status is all
// there is. 404, 410 and 408 are missing here because `overridden` settles them afterwards.
uint32_t fileResponseStatusCode(unsigned status) {
  switch (status) {
    case 401:
    case 403:
      return 0xA08;
    case 411:
      return 0x606;
    case 413:
    case 414:
    case 431:
      return 0x605;
    case 416:
    case 417:
      return 0x602;
    case 429:
      return 0x704;
    default:
      return kErrorUndefined;
  }
}

std::string userAgent() { return "Velmora Client/" + clientlib::versionText(false); }

}  // namespace session_detail

namespace {

// Whether a "Content-Range" value ("bytes <first>-<last>/<length or *>") names a range that begins at `offset`.
bool rangeStartsAt(std::string_view value, uint64_t offset) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return false;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  const auto number = [](std::string_view text) -> std::optional<uint64_t> {
    // Nineteen digits always fit in 64 bits, so `std::stoull` cannot throw on what the server
    // sent.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::stoull(std::string(text));
  };
  const auto first = number(value.substr(0, dash));
  const auto last = number(value.substr(dash + 1, slash - dash - 1));
  const std::string_view length = value.substr(slash + 1);
  if (!first || !last || *first != offset || *last < *first) return false;
  if (length == "*") return true;
  const auto total = number(length);
  return total && *total > *last;
}

// The 404/410 and 408 overrides every error answer gets.
uint32_t overridden(unsigned status, uint32_t code) {
  // The status outranks `code`: a 404 whose body names another error still reports a missing file.
  if (status == 404 || status == 410) return kErrorFileNotFound;
  if (status == 408) return kErrorConnectionLost;
  return code;
}

}  // namespace

// ---- Downloader ----

template <class Q, class R>
Downloader<Q, R>::Downloader(net::io_context& ioc, http::verb method, std::string_view scheme,
                             std::string_view authority, std::string_view target, const fs::path& filePath,
                             bool overwrite, std::vector<TransferDoneCallback> done,
                             std::vector<TransferProgressCallback> progress, uint64_t startOffset,
                             std::shared_ptr<spdlog::logger> logger)
    : m_ioc(ioc),
      m_sslContext(ssl::context::tlsv12_client),
      m_resolver(ioc),
      m_timer(ioc),
      m_bodyWatch(ioc),
      m_scheme(lower(scheme)),
      m_target(target),
      m_filePath(filePath),
      m_overwrite(overwrite),
      m_done(std::move(done)),
      m_progress(std::move(progress)),
      m_startOffset(startOffset),
      m_logger(std::move(logger)) {
  // Minimum and maximum together pin the connection to TLS 1.2.
  SSL_CTX_set_min_proto_version(m_sslContext.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(m_sslContext.native_handle(), TLS1_2_VERSION);
  m_sslContext.set_default_verify_paths();
#ifdef _WIN32
  // Windows keeps its trusted roots in its own store, not in OpenSSL's default paths.
  client::ui::add_system_root_certificates(m_sslContext, m_logger);
#endif
  m_sslContext.set_verify_mode(ssl::verify_peer);
  // Capturing a bare `this` is enough because the context is a member and does not outlive the
  // object; a shared pointer here would keep the object alive forever.
  m_sslContext.set_verify_callback([this](bool preverified, ssl::verify_context& context) {
    return verify(preverified, context);
  });
  if (method == http::verb::unknown) throw std::invalid_argument("unknown method");
  const uint16_t fallback = m_scheme == "https" ? 443 : 80;
  // A bad authority does not throw. The host may be partly set by then, as with "host:0", so it is
  // emptied, and `start` reports the empty host through the done handlers like other failures.
  if (!splitAuthority(authority, fallback, m_host, m_port)) m_host.clear();
  m_request.version(11);
  m_request.method(method);
  m_request.set(http::field::user_agent, session_detail::userAgent());
  // The open-ended form asks for everything from the offset on, for example "bytes=100-".
  if (m_startOffset != 0) m_request.set(http::field::range, "bytes=" + std::to_string(m_startOffset) + "-");
  if constexpr (kFileRequest) {
    // An upload gets two responses, one to its header and one to its body. A Beast parser takes a
    // single message, so the second needs a parser of its own.
    m_finalParser.emplace();
    m_finalParser->body_limit(kTextBodyLimit);
  }
}

template <class Q, class R>
bool Downloader<Q, R>::trust_ca_file(const std::string& caFile) {
  boost::system::error_code error;
  m_sslContext.load_verify_file(caFile, error);
  if (error && m_logger) m_logger->error("Cannot read the certificates of {}: {}", caFile, error.message());
  return !error;
}

template <class Q, class R>
Downloader<Q, R>::~Downloader() {
  closeFiles();
}

template <class Q, class R>
void Downloader<Q, R>::set_header(std::string_view name, std::string_view value) {
  const boost::beast::string_view field(name.data(), name.size());
  m_request.erase(field);
  m_request.set(field, boost::beast::string_view(value.data(), value.size()));
}

template <class Q, class R>
template <class F>
void Downloader<Q, R>::withStream(F&& f) {
  // Callers pass a generic lambda, as the two branches hand over different stream types. Deadlines
  // are set on `tcp()` in both cases, since the TLS layer runs on top of it.
  if (m_tls) {
    f(*m_stream);
  } else {
    f(tcp());
  }
}

template <class Q, class R>
TimePoint Downloader<Q, R>::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// OpenSSL calls this for the certificates of the chain. A failed chain check stays failed whatever
// the trace says: `host_name_verification` returns false when `preverified` is false, and
// otherwise compares the name only at the end of the chain. `m_host` is read at each call, so
// after a redirect the new host counts.
template <class Q, class R>
bool Downloader<Q, R>::verify(bool preverified, ssl::verify_context& context) {
  if (!preverified && m_logger) m_logger->trace("Overriding validation result with RFC2818 result");
  const bool result = ssl::host_name_verification(m_host)(preverified, context);
  char subject[256] = {};
  if (X509* certificate = X509_STORE_CTX_get_current_cert(context.native_handle())) {
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
  }
  if (m_logger) m_logger->trace("Validating {} is okay {}", subject, result);
  return result;
}

template <class Q, class R>
void Downloader<Q, R>::run() {
  // Posting means no handler is called from within `run`, even when the transfer fails at once.
  // The object must already be owned by a shared pointer.
  net::post(m_ioc, [self = this->shared_from_this()] { self->start(); });
}

template <class Q, class R>
void Downloader<Q, R>::start() {
  // Besides a cancel before the first run, this catches one that came while a redirect was closing
  // the previous connection.
  if (m_cancelled) return finishCancelled();
  m_tls = m_scheme == "https";
  m_tlsUp = false;
  m_stream.reset();
  // A TLS stream cannot be used for a second connection, so each pass, the first or one after a
  // redirect, builds a new one. It is made for plain http too, where only its lower layer is used.
  m_stream.emplace(m_ioc, m_sslContext);
  if (m_host.empty()) return finish(kErrorInvalidParameter);
  // Numeric hosts get no server name (none is sent for an address); the certificate check still applies.
  if (m_tls && !isIpLiteral(m_host) && !SSL_set_tlsext_host_name(m_stream->native_handle(), m_host.c_str())) {
    if (m_logger) m_logger->warn("Failed to set up SSL connection");
    return finish(kServerNameNotSet);
  }
  m_parser.reset();
  m_parser.emplace();
  m_parser->body_limit(kFileResponse ? kBodyLimit : kTextBodyLimit);
  m_parser->header_limit(kHeaderLimit);
  // Set on each pass because a redirect can change host, port and target.
  m_request.set(http::field::host, hostHeaderOf(m_host, m_port, m_tls ? 443 : 80));
  m_request.target(m_target);
  m_resolveTimedOut = false;
  auto self = this->shared_from_this();
  // The resolver has no deadline of its own, so this timer cancels it. The flag lets `onResolve`
  // tell a timeout from a cancel, as both arrive there as an aborted operation.
  m_timer.expires_after(m_deadlines.resolve);
  m_timer.async_wait([self](const error_code& error) {
    if (error) return;
    self->m_resolveTimedOut = true;
    self->m_resolver.cancel();
  });
  m_resolver.async_resolve(m_host, std::to_string(m_port),
                           [self](const error_code& error, const tcp::resolver::results_type& results) {
                             self->onResolve(error, results);
                           });
}

// Returns true when the transfer has ended here; the calling step must then return without
// starting another operation.
template <class Q, class R>
bool Downloader<Q, R>::failed(const error_code& error) {
  // A cancel that came while no operation was pending (one had completed, its handler not yet run) cancelled
  // nothing: it is taken here, before the next operation starts, or that one would run to its deadline.
  if (!error && m_cancelled) {
    finishCancelled();
    return true;
  }
  if (!error) return false;
  // Only an aborted operation is put down to the cancel. If the connection was reset just before
  // the cancel took effect, the reset is what gets reported.
  if (m_cancelled && error == net::error::operation_aborted) {
    finishCancelled();
  } else {
    finish(static_cast<uint32_t>(error.value()));
  }
  return true;
}

template <class Q, class R>
void Downloader<Q, R>::onResolve(const error_code& error, const tcp::resolver::results_type& results) {
  m_timer.cancel();
  if (error) {
    // A cancel takes precedence over a timeout that came at the same moment.
    if (m_resolveTimedOut && !m_cancelled) {
      if (m_logger) m_logger->warn("Failed to resolve {}: {}", m_host, "timed out");
      return finish(kErrorUndefined);
    }
    if (!(m_cancelled && error == net::error::operation_aborted) && m_logger) {
      m_logger->warn("Failed to resolve {}: {}", m_host, error.message());
    }
    failed(error);
    return;
  }
  if (m_cancelled) return finishCancelled();
  tcp().expires_after(m_deadlines.connect);
  tcp().async_connect(results, [self = this->shared_from_this()](const error_code& e, const tcp::endpoint&) {
    self->onConnect(e);
  });
}

template <class Q, class R>
void Downloader<Q, R>::onConnect(const error_code& error) {
  if (error) {
    if (!(m_cancelled && error == net::error::operation_aborted) && m_logger) {
      m_logger->warn("Failed to connect {}: {}", m_host, error.message());
    }
    failed(error);
    return;
  }
  if (m_cancelled) return finishCancelled();
  tcp().expires_after(m_deadlines.connect);
  if (!m_tls) return writeHeader();
  m_stream->async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](const error_code& e) {
    self->onHandshake(e);
  });
}

template <class Q, class R>
void Downloader<Q, R>::onHandshake(const error_code& error) {
  if (failed(error)) return;
  // `shutdown` relies on this: a TLS close is only tried on a connection whose handshake
  // succeeded.
  m_tlsUp = true;
  tcp().expires_after(m_deadlines.connect);
  writeHeader();
}

template <class Q, class R>
void Downloader<Q, R>::writeHeader() {
  if constexpr (kFileRequest) {
    if (!openUploadFile()) return;
  }
  // An upload already has its serializer from `openUploadFile`. After a redirect `closeFiles` has
  // dropped the old one, so the header is sent afresh and not resumed from a used serializer.
  if (!m_serializer) m_serializer.emplace(m_request);
  m_startedAt = now();
  withStream([&](auto& stream) {
    http::async_write_header(stream, *m_serializer, [self = this->shared_from_this()](const error_code& e, size_t) {
      self->onWriteHeader(e);
    });
  });
}

template <class Q, class R>
void Downloader<Q, R>::onWriteHeader(const error_code& error) {
  if (failed(error)) return;
  // Only the header has gone out so far. An upload holds its body back until the server has
  // answered that header.
  tcp().expires_after(m_deadlines.response);
  withStream([&](auto& stream) {
    http::async_read_header(stream, m_buffer, *m_parser, [self = this->shared_from_this()](const error_code& e, size_t) {
      self->onReadHeader(e);
    });
  });
}

template <class Q, class R>
void Downloader<Q, R>::onReadHeader(const error_code& error) {
  if (failed(error)) return;
  if (!m_parser->is_header_done()) return finish(kErrorConnectionLost);
  // For an upload `m_total` is already the file's size and must not be replaced by the length of
  // an answer. For a resumed download it is the length of the part, which fits `m_transferred`,
  // counted from the resume offset.
  if constexpr (!kFileRequest) {
    if (const auto length = m_parser->content_length()) m_total = *length;
  }
  const unsigned status = m_parser->get().result_int();
  if (status >= 300 && status <= 399) return redirect();
  if constexpr (kFileRequest) {
    if (status == 100 || status == 200) {
      // With an empty file there is no body to send, and the transfer ends without waiting for a
      // second response.
      if (m_total == 0) return finish(0);
      if (m_request.chunked()) {
        tcp().expires_after(m_deadlines.body);
      } else {
        // A body of known length is timed by one watch timer for its whole duration, so that the
        // stream's deadline need not be set again for each write.
        tcp().expires_never();
        watchBody();
      }
      return writeChunk();
    }
  } else {
    // A resumed download takes the part it asked for; a whole file (200) replaces what the target held.
    bool resumed = false;
    if constexpr (kFileResponse) {
      const auto range = m_parser->get()[http::field::content_range];
      // A 206 that was not asked for, or whose range begins elsewhere, must not reach the file:
      // its bytes would land at the wrong position. It goes on to the error handling below.
      resumed = status == 206 && m_startOffset != 0 &&
                rangeStartsAt(std::string_view(range.data(), range.size()), m_startOffset);
    }
    if (status == 200 || resumed) {
      if constexpr (kFileResponse) {
        // Must come before the first body read, since the parser writes straight into the file,
        // and before the check for a finished body, so that an empty one still creates the file.
        if (!prepareTargetFile(resumed)) return;
      }
      tcp().expires_after(m_deadlines.body);
      // Without a Content-Length the body runs to its last chunk, or to the end of the connection.
      if (m_parser->is_done()) return finish(0);
      return readChunk();
    }
  }
  if (status == 204 && m_request.method() == http::verb::delete_) return finish(0);
  // The parser's body is a file that was not opened for this answer, so an error text cannot be
  // read into it; the status decides alone.
  if constexpr (kFileResponse) {
    finish(overridden(status, session_detail::fileResponseStatusCode(status)));
  } else {
    readErrorBody();
  }
}

template <class Q, class R>
void Downloader<Q, R>::readErrorBody() {
  if constexpr (!kFileResponse) {
    const unsigned status = m_parser->get().result_int();
    const auto length = m_parser->content_length();
    // Without a declared length the size of the text is unknown, so it is treated like one that is
    // too long.
    if (!length || *length > kMaxErrorBody) return finish(overridden(status, kErrorUndefined));
    if (*length == 0) return finish(overridden(status, errorCodeOfBody()));
    tcp().expires_after(m_deadlines.errorBody);
    withStream([&](auto& stream) {
      http::async_read(stream, m_buffer, *m_parser, [self = this->shared_from_this(), status](const error_code& e, size_t) {
        if (e && self->m_cancelled && e == net::error::operation_aborted) return self->finishCancelled();
        // A failed or timed-out read of the error text does not replace the result: the status has
        // already shown that the request failed, and only the detail is lost.
        self->finish(overridden(status, e ? kErrorUndefined : self->errorCodeOfBody()));
      });
    });
  }
}

template <class Q, class R>
uint32_t Downloader<Q, R>::errorCodeOfBody() {
  if constexpr (!kFileResponse) {
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // is no object. A body of {"error":"QUOTA"} yields 0x814, that is 2068.
    const nlohmann::json body = nlohmann::json::parse(m_parser->get().body(), nullptr, false);
    if (!body.is_object()) return kErrorUndefined;
    const auto it = body.find("error");
    if (it == body.end() || !it->is_string()) return kErrorUndefined;
    return session_detail::serverErrorCode(it->template get<std::string>()).value_or(kErrorUndefined);
  }
  return kErrorUndefined;
}

template <class Q, class R>
void Downloader<Q, R>::redirect() {
  // The count covers the whole transfer and is not reset by `start`, which is what ends a redirect
  // loop.
  if (++m_redirects > kMaxRedirects) return finish(kRedirectUnusable);
  const std::string location(m_parser->get()[http::field::location]);
  if (!location.empty() && location.front() == '/') {
    // A path on the same server: scheme, host and every header (Authorization too) stay.
    for (const unsigned char c : location) {
      if (c <= 0x20 || c == 0x7F) return finish(kRedirectUnusable);
    }
    m_target = location;
  } else if (const auto parts = splitUrl(location); parts && parts->https()) {
    // Another origin never gets the bearer token.
    if (parts->scheme != m_scheme || lower(parts->host) != lower(m_host) || parts->port != m_port) {
      m_request.erase(http::field::authorization);
    }
    m_scheme = parts->scheme;
    m_host = parts->host;
    m_port = parts->port;
    m_target = parts->target;
  } else {
    return finish(kRedirectUnusable);
  }
  closeFiles();
  shutdown([self = this->shared_from_this()] {
    // Bytes of the old response may still be in the buffer and would otherwise be parsed as the
    // start of the next one.
    self->m_buffer.consume(self->m_buffer.size());
    // Posted because `start` destroys the stream, which should not happen while that stream's own
    // handler is still running.
    net::post(self->m_ioc, [self] { self->start(); });
  });
}

// False means that `finish` has already been called and the caller must only return.
template <class Q, class R>
bool Downloader<Q, R>::prepareTargetFile(bool resumed) {
  if constexpr (kFileResponse) {
    std::error_code error;
    const fs::path folder = m_filePath.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error)) {
      fs::create_directories(folder, error);
      if (error || !fs::is_directory(folder)) {
        if (m_logger) {
          m_logger->error("Failed to create directory {} for download of {}: {}", folder.string(), m_filePath.string(),
                          error ? error.message() : std::string("not a directory"));
        }
        finish(kErrorFileIo);
        return false;
      }
    }
    // An existing file is protected only when starting from 0. With an offset the caller knows of
    // the file, and if the server answers 200 with the whole content, the open below empties it
    // and writes it anew.
    if (m_startOffset == 0 && !m_overwrite && fs::is_regular_file(m_filePath, error)) {
      finish(kErrorFileAlreadyExists);
      return false;
    }
    beast::error_code fileError;
    if (resumed) {
      // The part goes at the offset: the file must hold that much; what it holds beyond is replaced.
      const auto held = fs::file_size(m_filePath, error);
      if (error || held < m_startOffset) {
        if (m_logger) {
          m_logger->error("Failed to open target file {} for download: {}", m_filePath.string(),
                          error ? error.message() : std::string("shorter than the resume offset"));
        }
        finish(kErrorFileIo);
        return false;
      }
      if (held > m_startOffset) fs::resize_file(m_filePath, m_startOffset, error);
      if (error) fileError = beast::error_code(error.value(), beast::system_category());
    }
    if (!fileError) {
      m_parser->get().body().open(m_filePath.c_str(), resumed ? beast::file_mode::append_existing : beast::file_mode::write,
                                  fileError);
    }
    if (!fileError && resumed) {
      // The append mode leaves the position at the start.
      m_parser->get().body().file().seek(m_startOffset, fileError);
    }
    if (fileError) {
      if (m_logger) m_logger->error("Failed to open target file {} for download: {}", m_filePath.string(), fileError.message());
      finish(kErrorFileIo);
      return false;
    }
    // `bodyBytes` subtracts this from the file position to count only what this transfer brought.
    m_bodyStart = resumed ? m_startOffset : 0;
  }
  return true;
}

template <class Q, class R>
bool Downloader<Q, R>::openUploadFile() {
  if constexpr (kFileRequest) {
    // Called before the header and again for each chunk; an existing serializer means the file is
    // open.
    if (m_serializer) return true;
    std::error_code error;
    if (!fs::is_regular_file(m_filePath, error)) {
      finish(kErrorFileNotFound);
      return false;
    }
    beast::error_code fileError;
    m_request.body().open(m_filePath.c_str(), beast::file_mode::scan, fileError);
    if (fileError) {
      if (m_logger) m_logger->error("Failed to open file {} for upload: {}", m_filePath.string(), fileError.message());
      finish(kErrorFileIo);
      return false;
    }
    m_total = m_request.body().size();
    // Made only now because the serializer's writer works on the opened file, and it keeps a
    // reference to `m_request`.
    m_serializer.emplace(m_request);
  }
  return true;
}

// True means the timer has taken over: the caller must return, and `next` runs once enough tokens
// should be there. `next` normally calls the same step again, which asks the bucket anew. A limit
// changed during the wait does not shorten it.
template <class Q, class R>
template <class Next>
bool Downloader<Q, R>::throttle(RateBucket& bucket, size_t want, Next&& next) {
  if (bucket.unlimited()) return false;
  const auto at = RateBucket::Clock::now();
  if (bucket.allowance(want, at) > 0) return false;
  m_timer.expires_after(bucket.waitFor(want, at));
  m_timer.async_wait([self = this->shared_from_this(), next = std::forward<Next>(next)](const error_code& error) {
    if (error) {
      // The wait ends with an error when the timer is cancelled. After `cancel` this ends the
      // transfer; if it is already finishing, the call has no effect.
      self->failed(error);
      return;
    }
    if (self->m_cancelled) return self->finishCancelled();
    next();
  });
  return true;
}

template <class Q, class R>
void Downloader<Q, R>::readChunk() {
  if (throttle(m_readBucket, kReadPiece, [self = this->shared_from_this()] { self->readChunk(); })) return;
  // The next read from the stream takes no more than the bucket allows.
  const size_t allowed = m_readBucket.allowance(kReadPiece, RateBucket::Clock::now());
  // The parser reads only as much as the buffer has room for (never less than 512 bytes): the buffer left
  // behind by the header read is that small, and every such read costs a TLS read, a handler and a write(2).
  m_buffer.reserve(m_buffer.size() + kReadPiece);
  // The cap is what enforces the limit: with 200 bytes left in the buffer and 10,000 allowed, the
  // buffer may grow to 10,200, so one read brings at most 10,000.
  m_buffer.max_size(m_buffer.size() + std::max<size_t>(allowed, 1));
  withStream([&](auto& stream) {
    http::async_read_some(stream, m_buffer, *m_parser, [self = this->shared_from_this()](const error_code& e, size_t n) {
      self->onReadChunk(e, n);
    });
  });
}

template <class Q, class R>
void Downloader<Q, R>::onReadChunk(const error_code& error, size_t bytes) {
  // The cap was meant for that one read; the next call of `readChunk` reserves room beyond it.
  m_buffer.max_size(std::numeric_limits<size_t>::max());
  if (failed(error)) return;
  // The bucket pays for the framing too, because those bytes used the connection as well.
  m_readBucket.consume(bytes);
  // What the parser took includes a chunked body's framing: the count is of the body's own bytes.
  m_transferred = bodyBytes();
  if (m_parser->is_done()) return finish(0);
  reportProgress(false);
  tcp().expires_after(m_deadlines.body);
  // `failed` looked at the flag before the progress handlers ran, and one of them may have called
  // `cancel` since.
  if (m_cancelled) return finishCancelled();
  readChunk();
}

// For a file the position after the last write tells the count: resumed at 500 and now at 800
// gives 300. If the position cannot be read, the previous count stands.
template <class Q, class R>
uint64_t Downloader<Q, R>::bodyBytes() {
  if constexpr (kFileResponse) {
    beast::error_code error;
    const uint64_t at = m_parser->get().body().file().pos(error);
    return error || at < m_bodyStart ? m_transferred : at - m_bodyStart;
  } else if constexpr (!kFileRequest) {
    return m_parser->get().body().size();
  }
  return m_transferred;
}

// Sends one step of the body and is called again by `onWriteChunk` or after a throttle wait.
// `m_piece` holds bytes read from the file, and `m_pieceAt` marks how far they have been sent; a
// new piece is read only when the two meet.
template <class Q, class R>
void Downloader<Q, R>::writeChunk() {
  if constexpr (kFileRequest) {
    if (!openUploadFile()) return;
    if (m_cancelled) return finish(kTransferCanceled);
    const auto next = [self = this->shared_from_this()] { self->writeChunk(); };
    const auto written = [self = this->shared_from_this()](const error_code& e, size_t n) { self->onWriteChunk(e, n); };
    if (m_request.chunked()) {
      // Only the serializer frames a chunked body.
      if (throttle(m_writeBucket, kMinPiece, next)) return;
      withStream([&](auto& stream) { http::async_write_some(stream, *m_serializer, written); });
      return;
    }
    // A body of known length is the file's bytes as they are: they go out in large pieces of our own, where
    // the serializer's file body reads 4 KiB at a time and so costs a TLS record, a write(2), a handler and a
    // deadline reset for every 4 KiB.
    if (m_pieceAt == m_piece.size()) {
      if (m_transferred >= m_total) return readFinal();
      // A file of 100,000 bytes goes as pieces of 65,536 and 34,464 when no limit cuts them
      // smaller.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWritePiece, m_total - m_transferred));
      if (throttle(m_writeBucket, want, next)) return;
      const size_t allowed = m_writeBucket.allowance(want, RateBucket::Clock::now());
      m_piece.resize(allowed);
      beast::error_code error;
      const size_t got = m_request.body().file().read(m_piece.data(), allowed, error);
      // The file has shrunk since its size was taken. Without an error here the loop would go on
      // reading nothing and never reach `m_total`.
      if (!error && got == 0) error = http::error::short_read;
      if (failed(error)) return;
      m_piece.resize(got);
      m_pieceAt = 0;
      // Charged once when the piece is read, so the several writes it may take are neither
      // throttled nor charged again. A chunked body is charged after each write instead.
      m_writeBucket.consume(got);
    }
    // One write takes what the stream accepts at once (a TLS record at most), so the body's deadline keeps
    // covering a small step also on a slow link.
    m_writeSince = std::chrono::steady_clock::now();
    // Tells `watchBody` that the time since `m_writeSince` is spent waiting for the peer and not
    // for the rate limit.
    m_writing = true;
    withStream([&](auto& stream) {
      stream.async_write_some(net::buffer(m_piece.data() + m_pieceAt, m_piece.size() - m_pieceAt), written);
    });
  }
}

template <class Q, class R>
void Downloader<Q, R>::onWriteChunk(const error_code& error, size_t bytes) {
  m_writing = false;
  // A write the watch ended fails as one past the stream's deadline would.
  if (failed(error && m_stalled ? error_code(beast::error::timeout) : error)) return;
  m_transferred += bytes;
  if (m_request.chunked()) {
    m_writeBucket.consume(bytes);
  } else {
    // A write may take only part of the piece: if 16,384 of 65,536 bytes went out, the next write
    // starts at 16,384 without touching the file.
    m_pieceAt += bytes;
  }
  if (m_transferred < m_total && !(m_request.chunked() && m_serializer->is_done())) {
    reportProgress(false);
    if (m_request.chunked()) tcp().expires_after(m_deadlines.body);
    return writeChunk();
  }
  // The body's end goes out at once: the kernel holds a last segment shorter than the others until the peer
  // acknowledges what is in flight (Nagle), and the peer may delay that acknowledgement by some 40 ms. Only the
  // end: without the holding, the body's records would go out as smaller segments, slower.
  error_code ignored;
  tcp().socket().set_option(tcp::no_delay(true), ignored);
  readFinal();
}

// Ends a write that has been pending for the whole body deadline. With a deadline of 30 s, armed
// at 0 and a write begun at 25 s, the timer fires at 30, finds the write 5 s old and arms itself
// for 55. If that same write is still pending then, it is ended. A throttled transfer is not
// writing and is left alone.
template <class Q, class R>
void Downloader<Q, R>::watchBody() {
  m_bodyWatch.expires_at((m_writing ? m_writeSince : std::chrono::steady_clock::now()) + m_deadlines.body);
  m_bodyWatch.async_wait([self = this->shared_from_this()](const error_code& error) {
    // Cancelling a timer cannot take back a handler that is already queued, so the flag is tested
    // as well as the error.
    if (error || self->m_finishing) return;
    if (self->m_writing && std::chrono::steady_clock::now() - self->m_writeSince >= self->m_deadlines.body) {
      self->m_stalled = true;
      error_code ignored;
      // Closing makes the pending write fail, and `onWriteChunk` then uses `m_stalled` to report a
      // timeout instead of an abort.
      self->tcp().socket().close(ignored);
      return;
    }
    self->watchBody();
  });
}

template <class Q, class R>
void Downloader<Q, R>::readFinal() {
  if constexpr (kFileRequest) {
    // The body is out, so the stream's own deadline takes over from the watch for the wait on the
    // verdict.
    m_bodyWatch.cancel();
    tcp().expires_after(m_deadlines.body);
    withStream([&](auto& stream) {
      http::async_read(stream, m_buffer, *m_finalParser, [self = this->shared_from_this()](const error_code& e, size_t) {
        if (self->failed(e)) return;
        if (!self->m_finalParser->is_header_done()) return self->finish(kErrorConnectionLost);
        // Only this second response decides about the upload, and nothing but 200 counts as
        // success.
        self->finish(self->m_finalParser->get().result_int() == 200 ? 0 : kUploadRefused);
      });
    });
  }
}

template <class Q, class R>
void Downloader<Q, R>::reportProgress(bool force) {
  const TimePoint at = now();
  // Reports come at most once a second; `force` lets the last one through, so that callers see the
  // final count.
  if (!force && m_lastProgressAt > at - std::chrono::seconds(1)) return;
  m_lastProgressAt = at;
  // A handler may call `add_handlers` from here, since that posts its change and does not alter
  // the list during the loop.
  for (const auto& report : m_progress) {
    if (report) report(m_total, m_transferred, m_startedAt, now());
  }
}

template <class Q, class R>
void Downloader<Q, R>::closeFiles() {
  // The serializer goes first because it refers to the request whose file is closed below. This
  // runs on redirects, at the end and again in the destructor, so repeated calls must do no harm.
  m_serializer.reset();
  m_piece.clear();
  m_pieceAt = 0;
  if constexpr (kFileResponse) {
    if (m_parser) m_parser->get().body().close();
  }
  if constexpr (kFileRequest) m_request.body().close();
}

// The first call decides the result. Closing the socket and the timers makes pending handlers come
// back with errors, and their calls end at the flag.
template <class Q, class R>
void Downloader<Q, R>::finish(uint32_t code) {
  if (m_finishing) return;
  m_finishing = true;
  if (code == 0 || code == kTransferCanceled) reportProgress(true);
  // Files are closed before the callers hear the result, so they can open or move the file, and
  // before `complete` may delete it, which Windows refuses for a file opened without delete
  // sharing.
  closeFiles();
  m_timer.cancel();
  m_bodyWatch.cancel();
  // Only a finished exchange is closed with a TLS close: after a failure or a cancel the peer may be the
  // reason, and waiting on it would hold the result back.
  if (code == 0) {
    shutdown([self = this->shared_from_this(), code] { self->complete(code); });
    return;
  }
  if (m_stream) tcp().close();
  complete(code);
}

template <class Q, class R>
void Downloader<Q, R>::finishCancelled() {
  finish(kTransferCanceled);
}

template <class Q, class R>
template <class Next>
void Downloader<Q, R>::shutdown(Next&& next) {
  // `next` runs on every path: at once if there is no TLS connection to close, otherwise when the
  // close has ended, failed or passed its deadline.
  if (!m_stream || !m_tls || !m_tlsUp || !tcp().socket().is_open()) {
    if (m_stream) tcp().close();
    return next();
  }
  tcp().expires_after(m_deadlines.close);
  m_stream->async_shutdown([self = this->shared_from_this(), next = std::forward<Next>(next)](const error_code& e) {
    // Many servers drop the connection without a TLS close of their own; these two errors are
    // therefore not worth a warning.
    if (e && e != net::error::eof && e != ssl::error::stream_truncated && self->m_logger) {
      self->m_logger->warn("Failed to shutdown connection: {}", e.message());
    }
    self->tcp().close();
    next();
  });
}

template <class Q, class R>
void Downloader<Q, R>::complete(uint32_t code) {
  code = session_detail::mapSocketError(code);
  // Only a transfer that really ended as cancelled loses its file; if it was done before the
  // cancel took effect, the file stays. An upload is excluded because the path is then the user's
  // source file. `symlink_status` also finds a link whose target is missing, and `remove` takes
  // the link, not its target.
  if (code == kTransferCanceled && m_deleteOnCancel && !kFileRequest && !m_filePath.empty()) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(m_filePath, error))) {
      fs::remove(m_filePath, error);
      if (error && m_logger) m_logger->warn("Failed to delete {}: {}", m_filePath.string(), error.message());
    }
  }
  // The result is kept so that `add_handlers` can answer whoever joins after the end.
  m_finished = true;
  m_finalCode = code;
  m_finishedAt = now();
  // Taken out of the member so that each handler runs once and what it captured is released when
  // this call ends.
  auto done = std::exchange(m_done, {});
  m_progress.clear();
  for (const auto& handler : done) {
    if (handler) handler(code, m_finishedAt, m_transferred);
  }
  // Signalled last: whoever waits on the latch may go on, and may destroy it, knowing that the
  // done handlers have returned.
  if (m_latch) m_latch->signal();
}

template <class Q, class R>
void Downloader<Q, R>::cancel(bool deleteTarget, CancelLatch* latch) {
  // Noted before the flag: a transfer that sees the flag first ends at once and must already know to delete.
  if (deleteTarget) m_deleteOnCancel = true;
  m_cancelled.exchange(true);
  net::post(m_ioc, [self = this->shared_from_this(), latch] {
    // `complete` has already run and will not signal again, so the latch is served here.
    if (self->m_finished) {
      if (latch) latch->signal();
      return;
    }
    if (latch && !self->m_latch) self->m_latch = latch;
    // Too late to cancel: the result is decided, and aborting the TLS close would gain nothing.
    // The latch noted above is still signalled by `complete`.
    if (self->m_finishing) return;
    error_code ignored;
    // The aborted operation returns to its handler, where `failed` turns it into a cancelled
    // result. If none is pending, the flag set above is noticed at the next step.
    if (self->m_stream) self->tcp().socket().cancel(ignored);
    self->m_resolver.cancel();
    self->m_timer.cancel();
  });
}

template <class Q, class R>
void Downloader<Q, R>::set_rate_limits(uint64_t writeBytesPerSecond, uint64_t readBytesPerSecond) {
  // Applies from the next piece on; a transfer waiting in `throttle` first sleeps out its timer.
  m_writeBucket.setLimit(writeBytesPerSecond);
  m_readBucket.setLimit(readBytesPerSecond);
}

template <class Q, class R>
void Downloader<Q, R>::add_handlers(TransferDoneCallback done, TransferProgressCallback progress) {
  net::post(m_ioc, [self = this->shared_from_this(), done = std::move(done), progress = std::move(progress)] {
    // Whoever joins after the end is answered at once with the stored result. While the connection
    // is still closing, the handler joins the list, which `complete` empties later.
    if (self->m_finished) {
      if (done) done(self->m_finalCode, self->m_finishedAt, self->m_transferred);
      return;
    }
    if (done) self->m_done.push_back(done);
    if (progress) self->m_progress.push_back(progress);
  });
}

template <class Q, class R>
std::string Downloader<Q, R>::reply_body() const {
  if constexpr (kFileRequest) {
    return m_finalParser ? m_finalParser->get().body() : std::string();
  } else if constexpr (!kFileResponse) {
    return m_parser ? m_parser->get().body() : std::string();
  }
  return std::string();
}

// For an upload the second response counts once its header is in; before that, or when the header
// was already refused, it is the first one's status. 0 means no response header has been read.
template <class Q, class R>
unsigned Downloader<Q, R>::reply_status() const {
  if constexpr (kFileRequest) {
    if (m_finalParser && m_finalParser->is_header_done()) return m_finalParser->get().result_int();
  }
  return m_parser && m_parser->is_header_done() ? m_parser->get().result_int() : 0;
}

// The member templates are defined in this source file, so other code can link against these four
// combinations only: file download, file upload, and text answers to requests without or with a
// string body.
template class Downloader<http::string_body, http::file_body>;
template class Downloader<http::file_body, http::string_body>;
template class Downloader<http::empty_body, http::string_body>;
template class Downloader<http::string_body, http::string_body>;

}  // namespace com::velmora::client::ui::decentral
