/*
 * Runs file transfers against the HTTP file service of one domain, whose address is learned from
 * the domain's well-known document. Requests wait in m_pending and move to m_running while slots
 * are free; both tables are guarded by m_queueLock and keyed by service address plus request path.
 * A download or deletion is one request, while an upload first posts a description of the file and
 * then puts the content to the location named in the reply. When a transfer ends, its cleanup
 * callback removes the entry and starts the next one. Callers to be refused are collected in an
 * Answers list under the lock and called after it is released. Listings and meta requests bypass
 * the queue.
 */
#include "decentral/decentral_filetransfer.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "decentral/well_known_cache.h"
#include "shell/utilities.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/json_property_map.h"

namespace com::velmora::client::ui::decentral {
namespace {

namespace fs = std::filesystem;

// Result codes handed to the callers' callbacks, where 0 means success. A code reported by a
// transfer itself is passed on as it came.
constexpr uint32_t kErrorInvalidChannelId = 768;
constexpr uint32_t kErrorEmptyResult = 1281;
constexpr uint32_t kErrorInvalidParameter = 1538;
constexpr uint32_t kErrorConvert = 1540;
constexpr uint32_t kErrorNotPossible = 1796;
constexpr uint32_t kErrorInvalidHandler = 1799;
constexpr uint32_t kErrorFileInvalidName = 2048;
constexpr uint32_t kErrorFileAlreadyExists = 2050;
constexpr uint32_t kErrorFileNotFound = 2051;
constexpr uint32_t kErrorFileIo = 2052;
// The smallest total limit, other than 0, that set_speed_limits stores.
constexpr uint64_t kBandwidthFloor = 5760;

// The time passed with answers that come from a refusal in the queue and not from a transfer.
const TimePoint kNoTime{};

// Whether two local paths name one place: the same text, or the same path once resolved (the file need not
// exist yet). An empty path (a folder upload) is only the same as another empty one.
bool sameLocalPath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  // A path that cannot be resolved counts as a different one. An upload is then refused instead of
  // joined, and a download gets its copy by way of copyWhenDone.
  std::error_code first, second;
  const fs::path resolvedA = fs::weakly_canonical(a, first);
  const fs::path resolvedB = fs::weakly_canonical(b, second);
  return !first && !second && resolvedA == resolvedB;
}

// The completion of a caller who asked for a file that was already on its way to another local path: the
// finished file is copied to the caller's own target, so that success means the file is there. The target is
// treated as the caller's own download would treat it: its folder is made, an existing file is kept (2050)
// unless the caller resumes it, which the whole file then replaces; a failed copy leaves nothing new behind.
TransferDoneCallback copyWhenDone(fs::path from, fs::path to, uint64_t offset, TransferDoneCallback done) {
  return [from = std::move(from), to = std::move(to), offset, done = std::move(done)](uint32_t code, TimePoint at,
                                                                                       uint64_t size) {
    // A failed transfer has nothing to copy, so its code goes on to the caller unchanged.
    if (code == 0) {
      std::error_code error;
      // Taken before anything is written, because the removal after a failed copy must spare a
      // target that was there already. symlink_status does not follow links, so a link counts as
      // existing even when what it points to is missing.
      const bool existed = fs::exists(fs::symlink_status(to, error));
      if (offset == 0 && fs::is_regular_file(to, error)) {
        code = kErrorFileAlreadyExists;
      } else {
        const fs::path folder = to.parent_path();
        if (!folder.empty() && !fs::is_directory(folder, error)) fs::create_directories(folder, error);
        // An error from looking up or making the folder is dropped here; if the folder is really
        // unusable, copy_file reports it.
        error.clear();
        // With offset 0 an existing target makes the copy fail. With any other offset the caller
        // is resuming, and the whole finished file replaces the partial one.
        fs::copy_file(from, to, offset == 0 ? fs::copy_options::none : fs::copy_options::overwrite_existing, error);
        if (error) {
          code = kErrorFileIo;
          if (!existed) fs::remove(to, error);
        }
      }
    }
    if (done) done(code, at, size);
  };
}

// The bytes a remote path of an upload may not hold (control bytes and the characters the service refuses).
bool forbiddenByte(unsigned char c) {
  // Slashes, spaces and bytes from 0x80 up fall through to false, so folders and UTF-8 names are
  // accepted.
  if (c >= 0x01 && c <= 0x17) return true;
  switch (c) {
    case '"': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case ',': case ':': case ';':
    case '<': case '=': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '`': case '{':
    case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

// Lower case only: "ab12" passes and "AB12" does not. An empty text passes too, which is what lets
// get_file_list ask for the avatar channel with an empty path; callers that need a value must
// check for that themselves.
bool onlyHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A header the service names for the second phase: no byte that could end the header line.
bool plainHeaderText(std::string_view text) {
  // The explicit length 3 keeps the zero byte in the search set; without it the literal would end
  // before that byte.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A service's reply that must be a JSON object, as a map; the reason when it is not (no JSON, no object, too
// long, or nested deeper than the conversion takes).
std::optional<std::string> replyMap(const std::string& body, PropertyMap& map) {
  // The result reads the other way round from a success flag: a value is the reason for failure,
  // and nullopt means that map has been filled.
  nlohmann::json document;
  switch (clientlib::parseBoundedJson(body, document)) {
    case clientlib::Json_Parse::Invalid:
      return "not JSON";
    case clientlib::Json_Parse::TooDeep:
      return "nested deeper than " + std::to_string(clientlib::kMaxJsonDepth) + " levels";
    case clientlib::Json_Parse::TooLarge:
      return "longer than " + std::to_string(clientlib::kMaxJsonBytes) + " bytes";
    case clientlib::Json_Parse::Ok:
      break;
  }
  if (!document.is_object()) return "not a JSON object";
  map = clientlib::jsonObjectToPropertyMap(document);
  return std::nullopt;
}

// The client's unique identifier as the service names users: its Base64 bytes in hexadecimal.
std::string hexUserId(const std::string& clientUniqueId) { return HexEncode(Base64DecodeToBytes(clientUniqueId)); }

template <class Client>
constexpr size_t kindOf() {
  if constexpr (std::is_same_v<Client, DownloadClient>) return 0;
  if constexpr (std::is_same_v<Client, UploadClient>) return 1;
  if constexpr (std::is_same_v<Client, HeaderPutClient>) return 2;
  return 3;
}

}  // namespace

// ---- construction ----

std::shared_ptr<DecentralFiletransfer_Impl> DecentralFiletransfer_Impl::create(boost::asio::io_context& ioc,
                                                                               std::shared_ptr<spdlog::logger> logger,
                                                                               std::shared_ptr<WellKnownCache> wellKnown,
                                                                               std::string_view serverUid,
                                                                               std::string_view domain) {
  // A constructor cannot return a failure, so it reports through this flag, which it only ever
  // sets to false.
  bool success = true;
  auto object = std::make_shared<DecentralFiletransfer_Impl>(Token{}, ioc, logger, wellKnown.get(), serverUid, domain,
                                                             success);
  if (!success) return nullptr;
  // The answer may come at once, or later on the HTTP client's thread; it must not keep the queue alive.
  std::weak_ptr<DecentralFiletransfer_Impl> weak = object;
  // Asked for here and not in the constructor, because no weak pointer to the object can be had
  // until make_shared has finished.
  wellKnown->get_or_request_well_known(std::string(domain), [weak](const std::string& document) {
    if (auto self = weak.lock()) self->onWellKnown(document);
  });
  return object;
}

// Every early return sets success to false, and create() then drops the object before any request
// is made. The cache pointer is only tested here, not kept.
DecentralFiletransfer_Impl::DecentralFiletransfer_Impl(Token, boost::asio::io_context& ioc,
                                                       std::shared_ptr<spdlog::logger> logger,
                                                       WellKnownCache* wellKnown, std::string_view serverUid,
                                                       std::string_view domain, bool& success)
    : m_ioc(ioc), m_domain(domain), m_logger(std::move(logger)) {
  if (domain.empty()) {
    if (m_logger) m_logger->error("Invalid domain specified");
    success = false;
    return;
  }
  // An id with a dash is taken as it stands, whatever its length. Without one it must have exactly
  // 28 characters and is turned into a name-based UUID, so the same server uid gives the same
  // request paths each time.
  if (serverUid.find('-') != std::string_view::npos) {
    m_serverId = std::string(serverUid);
  } else if (serverUid.size() == 28) {
    m_serverId = clientlib::nameBasedUuid(kServerIdNamespace, serverUid);
  } else {
    if (m_logger) m_logger->error("Invalid server uid specified: {}", serverUid);
    success = false;
    return;
  }
  if (!wellKnown) {
    if (m_logger) m_logger->error("Initialization failed");
    success = false;
    return;
  }
  // SSL_CERT_DIR goes before OpenSSL's built-in folder. The check only feeds the log: a missing
  // folder gives a warning, and construction still succeeds.
  const char* configured = std::getenv("SSL_CERT_DIR");
  const std::string folder = configured ? configured : X509_get_default_cert_dir();
  std::error_code error;
  if (fs::exists(folder, error)) {
    if (m_logger) m_logger->info("Using certificates from {}", folder);
  } else if (m_logger) {
    m_logger->warn("No certificate directory found, file transfer might not work");
  }
}

DecentralFiletransfer_Impl::~DecentralFiletransfer_Impl() {
  // Set before the tables are emptied, so that callbacks testing it start nothing new.
  m_stopping = true;
  std::vector<RunningTransfer> running;
  std::vector<DoneCallback> waiting;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_logger) {
      m_logger->trace("FT::~FT -> Cancelling {} pending and {} running transfers", m_pending.size(), m_running.size());
    }
    for (auto& [key, entry] : m_pending) {
      for (auto& done : entry.done) waiting.push_back(std::move(done));
    }
    m_pending.clear();
    // The copies keep the clients alive once the table is cleared, so they can be cancelled with
    // the lock released.
    for (auto& [key, client] : m_running) running.push_back(client);
    m_running.clear();
  }
  // Answered with no lock held: a caller's answer may ask the queue or its own locks for something.
  const TimePoint now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  for (auto& done : waiting) {
    if (done) done(kTransferCanceled, now, 0);
  }
  // Off the I/O thread the clients' ends are waited for; on it they could never come while this waits, and
  // none of them refers to the queue.
  const bool onIoThread = m_ioc.get_executor().running_in_this_thread();
  CancelLatch latch;
  for (auto& client : running) {
    std::visit([&](auto& c) { c->cancel(false, onIoThread ? nullptr : &latch); }, client);
  }
  // The latch is awaited for one count per running client, for at most 60 seconds altogether.
  // Running out of time is logged and destruction goes on.
  if (!onIoThread && !running.empty() && !latch.wait_for(running.size(), std::chrono::seconds(60)) && m_logger) {
    m_logger->error("FT::~FT -> {} transfers did not end in time", running.size() - latch.count.load());
  }
}

void DecentralFiletransfer_Impl::onWellKnown(const std::string& document) {
  // With exceptions turned off, malformed text yields a discarded value that is no object. It
  // therefore ends in the same empty-base branch as a document without a "files" object or without
  // a string "base_url" in it.
  const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, false);
  std::string base;
  if (parsed.is_object()) {
    const auto files = parsed.find("files");
    if (files != parsed.end() && files->is_object()) {
      const auto url = files->find("base_url");
      if (url != files->end() && url->is_string()) base = url->get<std::string>();
    }
  }
  if (base.empty()) {
    if (m_logger) m_logger->error("Failed to process well-known file {}", document.size());
    return;
  }
  // Tokens go to this address: only an https address of the domain itself (or below it) is used.
  if (!isTrustedServiceUrl(m_domain, base)) {
    if (m_logger) m_logger->warn("Ignoring the file service address of {}: not an https address of that domain", m_domain);
    return;
  }
  if (m_logger) m_logger->trace("File services endpoint: {}", base);
  Answers answers;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Downloads queued earlier under their path alone are not rekeyed; start_next_in_queue puts
    // this address in front when it takes them out. The address and the first start share one
    // lock, so no request can slip in between.
    m_endpoint = base;
    start_next_in_queue(answers);
  }
  answer(answers);
}

// ---- paths and clients ----

std::string DecentralFiletransfer_Impl::make_request_path(int kind, std::string_view channel,
                                                          std::string_view path) const {
  // An empty result means the request is not allowed, and callers must check for it before adding
  // the service address. Avatar paths have to be lower-case hexadecimal.
  if (channel == kAvatarChannel && !onlyHex(path)) return {};
  // The bare "icons/" passes as well, and get_file_list uses it to list the icon folder.
  if (channel == kIconChannel && (path.size() < 6 || path.substr(0, 6) != "icons/")) return {};
  const std::string s = m_serverId;
  switch (kind) {
    case 0:
    case 1:
    case 2: {
      // The kind is the index into these names: 0 for downloads and deletions, 1 for listings, 2
      // for uploads. Kind 2 with channel 7 and path "a.txt" gives "/v1/upload/", the server id and
      // then "/chan/7/a.txt". Because the kind is part of the path, an upload and a download of
      // one file have different keys and must be checked against each other explicitly.
      static constexpr const char* kNames[] = {"file", "filelist", "upload"};
      return "/v1/" + std::string(kNames[kind]) + "/" + s + "/chan/" + std::string(channel) + "/" +
             UrlEncodePath(std::string(path));
    }
    case 3:
      // An empty path asks for the meta data of the server itself; any other must start with one
      // of the three prefixes below.
      if (path.empty()) return "/v1/meta/" + s;
      if (path.substr(0, 5) != "user/" && path.substr(0, 5) != "chan/" && path.substr(0, 9) != "chanuser/") return {};
      return "/v1/meta/" + s + "/" + std::string(path);
    case 4:
      // For this kind the channel argument carries the user's id in hexadecimal and path is not
      // used.
      if (!onlyHex(channel)) return {};
      return "/v1/filelist/" + s + "/user/" + std::string(channel) + "/";
    default:
      return {};
  }
}

// Builds a client without starting it. A null result always comes with refusal set: 1799 for an
// address that cannot be split or a client that throws while being made, 1538 for one that is not
// https. The callbacks may have been moved away by then, so a caller who must still answer them
// needs its own copy.
template <class Client>
std::shared_ptr<Client> DecentralFiletransfer_Impl::make_client(http::verb verb, const std::string& url,
                                                                const std::string& localPath,
                                                                std::vector<DoneCallback> done,
                                                                std::vector<ProgressCallback> progress,
                                                                uint64_t rangeStart, bool authorize,
                                                                const std::string& token, uint32_t& refusal) const {
  const auto parts = splitUrl(url);
  if (!parts) {
    refusal = kErrorInvalidHandler;
    return nullptr;
  }
  // Nothing of the service goes in the clear.
  if (!parts->https()) {
    refusal = kErrorInvalidParameter;
    return nullptr;
  }
  std::shared_ptr<Client> client;
  try {
    client = std::make_shared<Client>(m_ioc, verb, parts->scheme, parts->hostHeader(), parts->target, localPath, false,
                                      std::move(done), std::move(progress), rangeStart, m_logger);
  } catch (const std::exception& e) {
    if (m_logger) m_logger->error("Cannot set up a transfer to {}: {}", parts->host, e.what());
    refusal = kErrorInvalidHandler;
    return nullptr;
  }
  // Deadlines and CA file are applied once, at this point, so a later set_deadlines or set_ca_file
  // reaches only clients made afterwards.
  client->set_deadlines(m_deadlines);
  if (!m_caFile.empty()) client->trust_ca_file(m_caFile);
  // The second upload phase passes authorize as false, so the caller's token is not added to a
  // request for the location named in the reply.
  if (authorize) client->set_header("Authorization", "Bearer " + token);
  return client;
}

// Call this only after releasing m_queueLock. The mutex is not recursive, and a callback that asks
// the queue for anything would otherwise block on it forever.
void DecentralFiletransfer_Impl::answer(const Answers& answers) {
  for (const auto& [done, code] : answers) {
    if (done) done(code, kNoTime, 0);
  }
}

// Calls nobody: it only notes each callback with its code, so that it can be used with the lock
// held.
void DecentralFiletransfer_Impl::answerAll(Answers& answers, const std::vector<DoneCallback>& done, uint32_t code) {
  for (const auto& d : done) answers.emplace_back(d, code);
}

// Takes the lock itself, so code that already holds m_queueLock must read m_endpoint directly.
std::string DecentralFiletransfer_Impl::endpoint() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_endpoint;
}

bool DecentralFiletransfer_Impl::has_endpoint() const { return !endpoint().empty(); }

// The caller must hold m_queueLock, and must go on holding it until it has acted on the result.
bool DecentralFiletransfer_Impl::inTables(const std::string& key) const {
  return m_running.count(key) != 0 || m_pending.count(key) != 0;
}

bool DecentralFiletransfer_Impl::downloadBusy(const std::string& path) const {
  // A download queued before the address was known keeps its bare path as key until it starts,
  // hence the second lookup. Deletions use the same key as downloads and count as busy too. Needs
  // m_queueLock held.
  return inTables(m_endpoint + path) || m_pending.count(path) != 0;
}

std::string DecentralFiletransfer_Impl::uploadSource(const std::string& key, const RunningTransfer& upload) const {
  // The variant's index tells the phase: 1 is a file being sent, which knows its own path, and 2
  // is a folder, which has none. Otherwise the first phase is still running; its text client has
  // no local file, so the path comes from m_firstPhaseSources.
  switch (upload.index()) {
    case 1:
      return std::get<1>(upload)->file_path().string();
    case 2:
      return std::string();
    default: {
      const auto it = m_firstPhaseSources.find(key);
      return it == m_firstPhaseSources.end() ? std::string() : it->second;
    }
  }
}

void DecentralFiletransfer_Impl::removeRunning(const std::string& key, const void* client) {
  const auto it = m_running.find(key);
  if (it == m_running.end()) return;
  // An upload's key passes from its first client to its second, so the key alone does not identify
  // a transfer. Comparing addresses keeps the late end of one client from removing its successor;
  // the passed pointer is never dereferenced.
  const bool same = std::visit([&](const auto& c) { return static_cast<const void*>(c.get()) == client; }, it->second);
  if (same) m_running.erase(it);
}

DecentralFiletransfer_Impl::Parked DecentralFiletransfer_Impl::takeParked(const std::string& key) {
  // Wherever both locks are needed, m_queueLock is taken first and m_parkedLock second. Keep that
  // order, since the reverse could deadlock with upload_file.
  std::lock_guard<std::mutex> lock(m_parkedLock);
  const auto it = m_parked.find(key);
  if (it == m_parked.end()) return {};
  Parked parked = std::move(it->second);
  m_parked.erase(it);
  return parked;
}

// The callback has to be made before the client it belongs to, because it is a constructor
// argument. It therefore gets a shared ref that is filled in once the client exists and before
// run() is called. The ref holds a plain pointer, so client and callback do not keep each other
// alive.
TransferDoneCallback DecentralFiletransfer_Impl::makeCleanup(const std::string& key,
                                                             std::shared_ptr<const ClientRef> ref) {
  std::weak_ptr<DecentralFiletransfer_Impl> weak = weak_from_this();
  return [weak, key, ref](uint32_t, TimePoint, uint64_t) {
    const auto self = weak.lock();
    if (!self || self->m_stopping) return;
    Answers answers;
    {
      std::lock_guard<std::mutex> lock(self->m_queueLock);
      // Removing the entry and starting the next transfer happen under one lock, so no other
      // request can take the freed slot in between.
      self->removeRunning(key, ref->client);
      self->start_next_in_queue(answers);
    }
    answer(answers);
  };
}

// ---- the queue ----

void DecentralFiletransfer_Impl::start_next_in_queue(Answers& answers) {
  // A transfer that cannot start frees its slot for the next one at once.
  while (!m_pending.empty() && m_running.size() < kMaxRunningTransfers && !m_endpoint.empty()) {
    // The entry leaves m_pending before it is started, so from here on its callbacks must be
    // either handed to a client or put into answers.
    auto first = m_pending.begin();
    const std::string key = first->first;
    PendingTransfer entry = std::move(first->second);
    m_pending.erase(first);
    // A key with a scheme is already a complete address; one without is a download queued before
    // the address was known. Running transfers are thus always filed under the complete address.
    const std::string url = key.find("://") != std::string::npos ? key : m_endpoint + key;
    if (entry.deletion || !entry.upload) {
      const bool started = entry.deletion ? startTracked<TextClient>(http::verb::delete_, url, entry, answers)
                                          : startTracked<DownloadClient>(http::verb::get, url, entry, answers);
      if (!started) continue;
    } else {
      uint32_t refusal = 0;
      auto ref = std::make_shared<ClientRef>();
      // These defaults describe a folder, which is an upload with an empty local path. A file of
      // 2048 bytes is announced as "application/octet-stream" with length "2048" instead.
      std::string type = "application/x-directory";
      std::string length = "0";
      if (!entry.localPath.empty()) {
        std::error_code error;
        // Measured at the start and not when queued, as the file may have changed or vanished
        // while it waited. In that case the callers get 2051 and the loop tries the next entry.
        const auto size = fs::file_size(entry.localPath, error);
        if (error) {
          answerAll(answers, entry.done, kErrorFileNotFound);
          continue;
        }
        type = "application/octet-stream";
        length = std::to_string(size);
      }
      std::weak_ptr<DecentralFiletransfer_Impl> weak = weak_from_this();
      const auto handlers = entry.done;
      // This end does not go through makeCleanup: the slot must stay taken between the phases, so
      // finishFirstPhase either replaces the entry or removes it. The lambda holds its own copy of
      // the entry, because the local one is gone by then.
      TransferDoneCallback firstPhase = [weak, url, ref, entry](uint32_t code, TimePoint, uint64_t) {
        const auto self = weak.lock();
        if (!self || self->m_stopping) return;
        self->finishFirstPhase(url, static_cast<const TextClient*>(ref->client), entry, code);
      };
      auto client = make_client<TextClient>(http::verb::post, url, std::string(), {std::move(firstPhase)}, {}, 0, true,
                                            entry.token, refusal);
      if (!client) {
        answerAll(answers, handlers, refusal);
        continue;
      }
      ref->client = client.get();
      client->set_header("X-Upload-Content-Type", type);
      client->set_header("X-Upload-Content-Length", length);
      m_running[url] = client;
      // Lets uploadSource tell a second request for the same file from one for another file while
      // this phase runs.
      m_firstPhaseSources[url] = entry.localPath;
      distribute_speed_limits();
      client->run();
    }
    // One started transfer ends the loop; only entries that were refused lead to another round.
    break;
  }
}

// Starts a transfer that consists of a single request. The caller holds m_queueLock; a false
// result means that the callers' refusals are in answers and the slot is still free.
template <class Client>
bool DecentralFiletransfer_Impl::startTracked(http::verb verb, const std::string& url, const PendingTransfer& entry,
                                              Answers& answers) {
  // The entry goes before the callers hear the end: a cancel or a new request of the file asked for from there
  // finds it gone.
  auto ref = std::make_shared<ClientRef>();
  std::vector<TransferDoneCallback> done{makeCleanup(url, ref)};
  done.insert(done.end(), entry.done.begin(), entry.done.end());
  uint32_t refusal = 0;
  auto client = make_client<Client>(verb, url, entry.localPath, std::move(done), entry.progress, entry.offset, true,
                                    entry.token, refusal);
  if (!client) {
    // Uses entry.done because the local list was moved into make_client. It also leaves out the
    // cleanup, which has nothing to remove as no entry was made.
    answerAll(answers, entry.done, refusal);
    return false;
  }
  ref->client = client.get();
  m_running[url] = client;
  distribute_speed_limits();
  client->run();
  return true;
}

// Splits the two totals evenly over the running clients; the caller holds m_queueLock. With a
// download limit of 30000, an upload limit of 20000, two downloads and one upload running, each
// client is given 15000 for reading and 20000 for writing.
void DecentralFiletransfer_Impl::distribute_speed_limits() {
  const size_t n = m_running.size();
  if (n == 0) return;
  size_t uploads = 0;
  // Only clients sending a file body count as uploads. Folder puts, first phases and deletions
  // count on the reading side.
  for (const auto& [key, client] : m_running) uploads += client.index() == 1 ? 1 : 0;
  // The replacement by 1 avoids a division by zero when every running client is an upload; the
  // next line does the same for none.
  const uint64_t readShare = m_downloadLimit / (n == uploads ? 1 : n - uploads);
  const uint64_t writeShare = m_uploadLimit / (uploads == 0 ? 1 : uploads);
  for (const auto& [key, client] : m_running) {
    std::visit([&](const auto& c) { c->set_rate_limits(writeShare, readShare); }, client);
  }
}

void DecentralFiletransfer_Impl::set_speed_limits(uint64_t upload, uint64_t download) {
  // Zero stays zero, while 1000 becomes 5760. The floor applies to the total and not to a share:
  // 5760 over three downloads still leaves 1920 for each.
  const auto floor = [](uint64_t v) { return v == 0 ? 0 : std::max(v, kBandwidthFloor); };
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_uploadLimit = floor(upload);
  m_downloadLimit = floor(download);
  distribute_speed_limits();
}

std::pair<uint64_t, uint64_t> DecentralFiletransfer_Impl::speed_limits() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  // Upload first, then download, as stored after the floor: a limit set to 1000 reads back as
  // 5760.
  return {m_uploadLimit, m_downloadLimit};
}

void DecentralFiletransfer_Impl::set_deadlines(const TransferDeadlines& deadlines) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_deadlines = deadlines;
}

void DecentralFiletransfer_Impl::set_ca_file(const std::string& caFile) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_caFile = caFile;
}

size_t DecentralFiletransfer_Impl::running_count() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_running.size();
}

std::vector<std::pair<uint64_t, uint64_t>> DecentralFiletransfer_Impl::running_limits() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  std::vector<std::pair<uint64_t, uint64_t>> limits;
  for (const auto& [key, client] : m_running) {
    // Each pair holds the write limit first and the read limit second, the order in which
    // set_rate_limits takes them.
    std::visit([&](const auto& c) { limits.emplace_back(c->write_limit(), c->read_limit()); }, client);
  }
  return limits;
}

size_t DecentralFiletransfer_Impl::pending_count() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_pending.size();
}

// ---- uploads and downloads ----

void DecentralFiletransfer_Impl::upload_file(const std::string& token, const std::string& channel,
                                             const std::string& local_path, const std::string& remote_path,
                                             uint64_t offset, DoneCallback done, ProgressCallback progress) {
  if (m_logger) m_logger->trace("FT::upload_file - {}, {}, {}, {}", channel, local_path, remote_path, offset);
  const std::string path = make_request_path(2, channel, remote_path);
  // The checks up to the lock answer at once on the caller's own thread. A path refused for the
  // avatar or icon channel is reported as 768.
  if (path.empty()) return done(channel == kAvatarChannel || channel == kIconChannel ? kErrorInvalidChannelId
                                                                                      : kErrorInvalidHandler,
                                kNoTime, 0);
  if (token.empty()) return done(kErrorInvalidParameter, kNoTime, 0);
  // Unlike a download, an upload is not queued while the service address is unknown; it is refused
  // with 1796.
  if (!has_endpoint()) return done(kErrorNotPossible, kNoTime, 0);
  std::error_code error;
  // An empty local path means a folder and needs no file. A link whose target is missing passes
  // here and is answered with 2051 when start_next_in_queue asks for its size.
  if (!local_path.empty() && !fs::exists(fs::symlink_status(local_path, error))) {
    return done(kErrorFileNotFound, kNoTime, 0);
  }
  for (const unsigned char c : remote_path) {
    if (forbiddenByte(c)) return done(kErrorFileInvalidName, kNoTime, 0);
  }
  Answers answers;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // The address is read afresh under the lock, and lookup, joining and queueing all happen under
    // that same lock, so two requests for one remote path cannot both make an entry.
    const std::string key = m_endpoint + path;
    const auto running = m_running.find(key);
    const auto pending = m_pending.find(key);
    // Only an upload of the same local file is shared: another file joined to it would hear success for bytes
    // that never left (the remote file holds the first one's).
    const bool anotherFile =
        (running != m_running.end() && !sameLocalPath(uploadSource(key, running->second), local_path)) ||
        (pending != m_pending.end() && !sameLocalPath(pending->second.localPath, local_path));
    // The download's key differs from the upload's, so the other direction has to be looked up by
    // its own path. This also refuses an upload while a deletion of the file waits or runs.
    if (downloadBusy(make_request_path(0, channel, remote_path))) {
      if (m_logger) m_logger->error("Attempting to upload a file that is already downloading");
      answers.emplace_back(std::move(done), kErrorNotPossible);
    } else if (anotherFile) {
      if (m_logger) m_logger->error("Attempting to upload another file to a path that is already uploading");
      answers.emplace_back(std::move(done), kErrorNotPossible);
    } else if (running != m_running.end()) {
      switch (running->second.index()) {
        case 1:
          if (m_logger) m_logger->trace("Upload found already running upload, appending handlers to running");
          std::get<1>(running->second)->add_handlers(std::move(done), std::move(progress));
          break;
        case 2:
          if (m_logger) m_logger->trace("Upload found folder already uploading, appending handlers to running");
          std::get<2>(running->second)->add_handlers(std::move(done), std::move(progress));
          break;
        default: {
          if (m_logger) m_logger->trace("Upload found meta info download in progress, caching handlers");
          // The first-phase client must not get these callbacks, since its end is not the end of
          // the upload. They wait here until finishFirstPhase hands them to the second client or
          // answers them with its failure.
          std::lock_guard<std::mutex> parked(m_parkedLock);
          m_parked[key].emplace_back(std::move(done), std::move(progress));
          break;
        }
      }
    } else if (pending != m_pending.end()) {
      if (m_logger) m_logger->trace("Upload found already pending for same file, appending handlers");
      // Only the callbacks are added; the transfer goes on with the token and offset of the
      // request that came first.
      pending->second.done.push_back(std::move(done));
      pending->second.progress.push_back(std::move(progress));
    } else {
      m_pending.emplace(key, PendingTransfer{channel, local_path, remote_path, token, {std::move(done)},
                                             {std::move(progress)}, offset, true});
      start_next_in_queue(answers);
    }
  }
  answer(answers);
}

void DecentralFiletransfer_Impl::download_file(const std::string& token, const std::string& channel,
                                               const std::string& local_path, const std::string& remote_path,
                                               uint64_t offset, DoneCallback done, ProgressCallback progress) {
  if (m_logger) m_logger->trace("FT::download_file - {}, {}, {}, {}", channel, local_path, remote_path, offset);
  const std::string path = make_request_path(0, channel, remote_path);
  if (path.empty()) return done(kErrorInvalidHandler, kNoTime, 0);
  if (token.empty()) return done(kErrorInvalidParameter, kNoTime, 0);
  Answers answers;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // A caller who wants the file at the same place shares the transfer; one who wants it elsewhere shares it
    // too and gets a copy of the finished file, since nothing else writes its target.
    const auto forCaller = [&](const std::string& joinedPath) {
      // Both branches move done away, so this may run only once per request. That holds because
      // each request takes a single branch below.
      if (sameLocalPath(joinedPath, local_path)) return std::move(done);
      if (m_logger) m_logger->trace("Download of the file to another place, copying it to {} when done", local_path);
      return copyWhenDone(joinedPath, local_path, offset, std::move(done));
    };
    const auto join = [&](PendingTransfer& entry) {
      entry.done.push_back(forCaller(entry.localPath));
      entry.progress.push_back(std::move(progress));
    };
    // Queued before the service's address was known: under its path alone (a second request joins it).
    if (const auto early = m_pending.find(path); early != m_pending.end()) {
      if (m_logger) m_logger->trace("Download found already pending download, appending to pending info");
      // No check for a deletion is needed here: only downloads are stored under a bare path.
      join(early->second);
    } else if (m_endpoint.empty()) {
      // Waits until onWellKnown supplies the address. Uploads and deletions are refused while it
      // is unknown, so there is nothing of theirs to clash with.
      m_pending.emplace(path, PendingTransfer{channel, local_path, remote_path, token, {std::move(done)},
                                              {std::move(progress)}, offset, false});
    } else {
      const std::string key = m_endpoint + path;
      // Reading a file while its new content is being sent is refused, whether that upload is
      // waiting or already running.
      if (inTables(m_endpoint + make_request_path(2, channel, remote_path))) {
        if (m_logger) m_logger->error("Attempt to download a file we are already uploading");
        answers.emplace_back(std::move(done), kErrorNotPossible);
      } else if (const auto running = m_running.find(key); running != m_running.end()) {
        if (running->second.index() == 0) {
          if (m_logger) m_logger->trace("Download found already running, appending handler to running");
          const auto& client = std::get<0>(running->second);
          // The finished file will be where the running client writes it, so that path is the one
          // to compare with and to copy from.
          client->add_handlers(forCaller(client->file_path().string()), std::move(progress));
        } else {
          // A deletion of the file runs under this key.
          if (m_logger) m_logger->error("Attempt to download a file we are already uploading");
          answers.emplace_back(std::move(done), kErrorNotPossible);
        }
      } else if (const auto pending = m_pending.find(key); pending != m_pending.end()) {
        if (pending->second.deletion) {
          if (m_logger) m_logger->error("Attempt to download a file we are already uploading");
          answers.emplace_back(std::move(done), kErrorNotPossible);
        } else {
          if (m_logger) m_logger->trace("Download found already pending download, appending to pending info");
          join(pending->second);
        }
      } else {
        m_pending.emplace(key, PendingTransfer{channel, local_path, remote_path, token, {std::move(done)},
                                               {std::move(progress)}, offset, false});
        start_next_in_queue(answers);
      }
    }
  }
  answer(answers);
}

// ---- the two upload phases ----

void DecentralFiletransfer_Impl::finishFirstPhase(const std::string& key, const TextClient* client,
                                                  const PendingTransfer& entry, uint32_t code) {
  // The upload's callers, and those who joined it while the first phase ran, get `failure`; the next waiting
  // transfer takes the slot.
  const auto fail = [&](uint32_t failure) {
    Answers answers;
    // Uses entry.done, the callers' own callbacks, without the cleanup of the second phase: the
    // entry to remove here still belongs to the first client.
    answerAll(answers, entry.done, failure);
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      m_firstPhaseSources.erase(key);
      removeRunning(key, client);
      // Taken under the same lock that removes the entry. A request arriving later finds no
      // running upload and queues anew instead of parking callbacks that nobody would collect.
      for (auto& parked : takeParked(key)) answers.emplace_back(std::move(parked.first), failure);
      start_next_in_queue(answers);
    }
    answer(answers);
  };
  if (code != 0) {
    if (m_logger) m_logger->error("Failed to request upload information from server: {}", code);
    return fail(code);
  }
  nlohmann::json information;
  // The pointer comes from the client's own end callback, so the reply is read here, before the
  // entry that holds the client is removed further down.
  if (clientlib::parseBoundedJson(client->reply_body(), information) != clientlib::Json_Parse::Ok) {
    if (m_logger) m_logger->trace("Meta Upload Info failed to parse: {}", "no JSON, too long or nested too deeply");
    return fail(kErrorConvert);
  }
  uint32_t refusal = kErrorConvert;
  RunningTransfer second;
  bool file = !entry.localPath.empty();
  // The entry goes before the callers hear the end, as a download's does.
  auto ref = std::make_shared<ClientRef>();
  // A fresh cleanup with its own ref, as it must match the second client and not the first.
  std::vector<DoneCallback> done{makeCleanup(key, ref)};
  done.insert(done.end(), entry.done.begin(), entry.done.end());
  if (file) {
    // The callbacks are passed as copies, so fail can still answer entry.done when no client comes
    // back.
    auto c = second_phase<UploadClient>(information, entry.localPath, done, entry.progress, refusal);
    if (!c) return fail(refusal);
    second = c;
  } else {
    auto c = second_phase<HeaderPutClient>(information, std::string(), done, entry.progress, refusal);
    if (!c) return fail(refusal);
    second = c;
  }
  // The first phase's entry becomes the second's in one step, with the handlers parked meanwhile.
  Parked parked;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Joining callers see either the first client and park, or the second and join it directly.
    // Collecting the parked callbacks and swapping the entry under one lock leaves no moment
    // between the two.
    parked = takeParked(key);
    m_firstPhaseSources.erase(key);
    removeRunning(key, client);
    m_running[key] = second;
    // A file now counts as an upload, where its first phase counted as reading, so the shares
    // change. A folder's put stays on the reading side and leaves the numbers as they were.
    if (file) distribute_speed_limits();
  }
  std::visit(
      [&](const auto& c) {
        // The cleanup needs this pointer to find its entry, and the parked callbacks must be
        // attached to hear the end, so both come before run().
        ref->client = c.get();
        for (auto& [joined, progress] : parked) c->add_handlers(std::move(joined), std::move(progress));
        c->run();
      },
      second);
}

// Builds the client that sends the content, from a reply holding a string "location" and a
// "headers" member that is an object or null. A missing or wrongly typed member gives 1540. The
// returned client has not been started.
template <class Client>
std::shared_ptr<Client> DecentralFiletransfer_Impl::second_phase(const nlohmann::json& information,
                                                                 const std::string& localPath,
                                                                 std::vector<DoneCallback> done,
                                                                 std::vector<ProgressCallback> progress,
                                                                 uint32_t& refusal) {
  std::string location;
  const nlohmann::json* headers = nullptr;
  try {
    location = information.at("location").get<std::string>();
    // Points into information, which has to outlive the loop over the headers below.
    headers = &information.at("headers");
    if (!headers->is_null() && !headers->is_object()) throw std::invalid_argument("headers is not an object");
  } catch (const std::exception& e) {
    if (m_logger) m_logger->error("Failed to process upload meta information: {}", e.what());
    refusal = kErrorConvert;
    return nullptr;
  }
  uint32_t cut = 0;
  auto client = make_client<Client>(http::verb::put, location, localPath, std::move(done), std::move(progress), 0,
                                    false, std::string(), cut);
  if (!client) {
    if (m_logger) m_logger->trace("Meta Upload Info failed to parse: {}", "unusable location");
    // An address that is not https keeps its own code, 1538. Any other refusal means the reply was
    // unusable and becomes 1540.
    refusal = cut == kErrorInvalidParameter ? kErrorInvalidParameter : kErrorConvert;
    return nullptr;
  }
  bool lengthNamed = false;
  if (headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      const std::string text = value.is_string() ? value.template get<std::string>() : std::string();
      // A header that is not a string or could break the header lines is skipped with a warning,
      // and the upload goes on without it.
      if (!value.is_string() || !plainHeaderText(name) || !plainHeaderText(text)) {
        if (m_logger) m_logger->warn("Error setting header {}", name);
        continue;
      }
      client->set_header(name, text);
      // string_to_field ignores case, so "content-length" counts as naming the length too.
      lengthNamed = lengthNamed || http::string_to_field(boost::beast::string_view(name.data(), name.size())) ==
                                       http::field::content_length;
    }
  }
  if constexpr (std::is_same_v<Client, UploadClient>) {
    // The body needs its length; a service that did not name it gets the file's.
    std::error_code error;
    const auto size = fs::file_size(localPath, error);
    // For a file of 2048 bytes with no length named by the service, this sends "2048". A length
    // the service did name is left alone.
    if (!lengthNamed && !error) client->set_header("Content-Length", std::to_string(size));
    // Asks the server to confirm before the body is sent, so a refusal can come before the content
    // has been transferred.
    client->set_header("Expect", "100-Continue");
  }
  return client;
}

// ---- cancels and state ----

bool DecentralFiletransfer_Impl::cancel_transfer(const std::string& key, bool deleteFile) {
  Answers answers;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (const auto running = m_running.find(key); running != m_running.end()) {
      // Only asks the client to stop. The entry stays in m_running until the client's end reaches
      // the cleanup or finishFirstPhase, which frees the slot.
      std::visit([&](const auto& c) { c->cancel(deleteFile, nullptr); }, running->second);
      found = true;
    } else if (const auto pending = m_pending.find(key); pending != m_pending.end()) {
      // A waiting transfer has no client to report its end, so its callers are answered from here.
      // No slot becomes free, so nothing new is started.
      answerAll(answers, pending->second.done, kTransferCanceled);
      m_pending.erase(pending);
      found = true;
    }
  }
  answer(answers);
  return found;
}

bool DecentralFiletransfer_Impl::cancel(const std::string& channel, const std::string& remote_path, bool delete_file) {
  const std::string download = make_request_path(0, channel, remote_path);
  const std::string base = endpoint();
  // Tries the download's key first and then the upload's, and stops at the first hit. A deletion
  // shares the download's key, so it can be cancelled this way as well.
  if (cancel_transfer(base + download, delete_file)) return true;
  // For a download still queued under its bare path. With an empty base the call above has already
  // looked that up, so it is not repeated.
  if (!download.empty() && !base.empty() && cancel_transfer(download, delete_file)) return true;
  return cancel_transfer(base + make_request_path(2, channel, remote_path), delete_file);
}

bool DecentralFiletransfer_Impl::is_transferring(const std::string& channel, const std::string& remote_path) const {
  const std::string path = make_request_path(0, channel, remote_path);
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (path.empty() || m_endpoint.empty()) return false;
  return downloadBusy(path);
}

bool DecentralFiletransfer_Impl::has_transfers(bool ignore_background) const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (!ignore_background) return !m_pending.empty() || !m_running.empty();
  // Avatar and icon files count as background traffic and are recognised by their channel
  // appearing in the key.
  const auto background = [](const std::string& key) {
    return key.size() >= 36 &&
           (key.find(kAvatarChannel) != std::string::npos || key.find(kIconChannel) != std::string::npos);
  };
  for (const auto& [key, client] : m_running) {
    // Only downloads can be background: an avatar being uploaded or deleted still counts as a
    // transfer.
    if (client.index() != 0 || !background(key)) return true;
  }
  for (const auto& [key, entry] : m_pending) {
    if (entry.upload || entry.deletion || !background(key)) return true;
  }
  return false;
}

// ---- the service's short requests ----

void DecentralFiletransfer_Impl::delete_file(const std::string& token, const std::string& channel,
                                             const std::string& remote_path, ResultCallback done) {
  const std::string path = make_request_path(0, channel, remote_path);
  if (path.empty()) return done(kErrorInvalidHandler);
  if (token.empty()) return done(kErrorInvalidParameter);
  // Fits the caller's callback to the queue's signature by dropping the time and size, which mean
  // nothing for a deletion.
  DoneCallback reply = [done = std::move(done)](uint32_t code, TimePoint, uint64_t) { done(code); };
  Answers answers;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // The busy check and the entry are one step: two deletions of one file cannot both pass. A deletion waits
    // for a free slot as transfers do.
    if (m_endpoint.empty() || downloadBusy(path) || inTables(m_endpoint + make_request_path(2, channel, remote_path))) {
      answers.emplace_back(std::move(reply), kErrorNotPossible);
    } else {
      // Queued under the file's download key, which makes later uploads and downloads of that file
      // fail while the deletion waits or runs. The last two flags are upload and deletion.
      m_pending.emplace(m_endpoint + path, PendingTransfer{channel, std::string(), remote_path, token,
                                                           {std::move(reply)}, {}, 0, false, true});
      start_next_in_queue(answers);
    }
  }
  answer(answers);
}

void DecentralFiletransfer_Impl::get_file_list(const std::string& token, const std::string& channel,
                                               ListCallback done) {
  // The icon channel accepts only paths below "icons/", so its listing has to name that folder;
  // other channels list from their root.
  const std::string path = make_request_path(1, channel, channel == kIconChannel ? "icons/" : "");
  if (path.empty() || token.empty()) return done(kErrorInvalidParameter, PropertyMap());
  const std::string base = endpoint();
  if (base.empty()) return done(kErrorNotPossible, PropertyMap());
  // The callback needs the client for its reply, but the client is made from the callback. The ref
  // bridges this, and as a plain pointer it does not make the client own itself.
  auto ref = std::make_shared<ClientRef>();
  auto logger = m_logger;
  uint32_t refusal = 0;
  // Started directly and not entered in either table, so it takes no slot and cancel does not find
  // it. The callback holds only the ref, the logger and the caller's function, so it works without
  // the queue.
  auto client = make_client<TextClient>(
      http::verb::get, base + path, std::string(),
      {[ref, done, logger](uint32_t code, TimePoint, uint64_t) {
        if (code != 0) return done(code, PropertyMap());
        PropertyMap files;
        if (const auto refused = replyMap(static_cast<const TextClient*>(ref->client)->reply_body(), files)) {
          if (logger) logger->error("Failed to get file list: {}", *refused);
          return done(kErrorConvert, PropertyMap());
        }
        done(0, std::move(files));
      }},
      {}, 0, true, token, refusal);
  if (!client) return done(refusal, PropertyMap());
  ref->client = client.get();
  client->run();
}

void DecentralFiletransfer_Impl::request_json_body(const std::string& token, const std::string& path,
                                                   ListCallback done) const {
  const std::string base = endpoint();
  if (base.empty()) return done(kErrorNotPossible, PropertyMap());
  if (token.empty()) return done(kErrorInvalidParameter, PropertyMap());
  auto ref = std::make_shared<ClientRef>();
  uint32_t refusal = 0;
  auto client = make_client<TextClient>(
      http::verb::get, base + path, std::string(),
      {[ref, done](uint32_t code, TimePoint, uint64_t) {
        if (code != 0) return done(code, PropertyMap());
        const std::string body = static_cast<const TextClient*>(ref->client)->reply_body();
        // An empty body gets its own code, 1281, before parsing would turn it into a conversion
        // error.
        if (body.empty()) return done(kErrorEmptyResult, PropertyMap());
        PropertyMap map;
        if (replyMap(body, map)) return done(kErrorConvert, PropertyMap());
        done(0, std::move(map));
      }},
      {}, 0, true, token, refusal);
  if (!client) return done(refusal, PropertyMap());
  ref->client = client.get();
  client->run();
}

void DecentralFiletransfer_Impl::requestMeta(const std::string& token, const std::string& path, ListCallback done) {
  // Kind 3 ignores the channel; the prefix in path selects what is asked for, and an unknown
  // prefix comes back empty and is refused with 1538.
  const std::string full = make_request_path(3, "", path);
  if (full.empty()) return done(kErrorInvalidParameter, PropertyMap());
  request_json_body(token, full, std::move(done));
}

void DecentralFiletransfer_Impl::request_server_meta(const std::string& token, ListCallback done) {
  requestMeta(token, "", std::move(done));
}

void DecentralFiletransfer_Impl::request_channel_meta(const std::string& token, const std::string& channel,
                                                      ListCallback done) {
  // Must be caught here, since "chan/" with nothing after it would pass the prefix check in
  // make_request_path.
  if (channel.empty()) return done(kErrorInvalidParameter, PropertyMap());
  requestMeta(token, "chan/" + channel, std::move(done));
}

void DecentralFiletransfer_Impl::request_user_meta(const std::string& token, const std::string& client_unique_id,
                                                   ListCallback done) {
  // The Base64 id "AQI=" stands for the bytes 1 and 2 and becomes "0102", giving the path
  // "user/0102". An id that decodes to nothing is refused.
  const std::string user = hexUserId(client_unique_id);
  if (user.empty()) return done(kErrorInvalidParameter, PropertyMap());
  requestMeta(token, "user/" + user, std::move(done));
}

void DecentralFiletransfer_Impl::request_channel_user_meta(const std::string& token, const std::string& channel,
                                                           const std::string& client_unique_id, ListCallback done) {
  const std::string user = hexUserId(client_unique_id);
  // Either part missing would still leave a path with a valid prefix, so both are checked. Channel
  // 7 and user "0102" give "chanuser/7/0102".
  if (user.empty() || channel.empty()) return done(kErrorInvalidParameter, PropertyMap());
  requestMeta(token, "chanuser/" + channel + "/" + user, std::move(done));
}

void DecentralFiletransfer_Impl::get_user_file_list(const std::string& token, const std::string& client_unique_id,
                                                    ListCallback done) {
  const std::string user = hexUserId(client_unique_id);
  // An empty id would pass the hexadecimal check in make_request_path and yield a path without a
  // user, so it is turned away first.
  const std::string path = user.empty() ? std::string() : make_request_path(4, user, "");
  if (path.empty()) return done(kErrorInvalidParameter, PropertyMap());
  request_json_body(token, path, std::move(done));
}

}  // namespace com::velmora::client::ui::decentral
