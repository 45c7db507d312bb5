/*
 * Runs file uploads and downloads over presigned HTTPS addresses and reports each result through
 * callbacks. An accepted transfer becomes a list entry; processQueue asks the server for its
 * address, the answer starts an HTTPS client, and the client's end finishes the entry or, for an
 * upload, leads to a notice to the server. Entries, limits and pending notices share m_lock, which
 * is not recursive: callbacks, posts and handler starts happen after it is released, and helpers
 * that work on entries expect it to be held. Without a return code manager, accepted transfers
 * wait.
 */
#include "decentral/s3_file_transfer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/return_code_request.h"
#include "decentral/s3_file_transfer_impl.h"
#include "shell/directories.h"
#include "shell/utilities.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui::s3 {
namespace {

// Guards g_service, which is null until set_instance provides a service. Callers of instance get
// their own shared reference, so a replaced service lives on until they drop it.
std::mutex g_mutex;
std::shared_ptr<S3FileTransfer> g_service;

}  // namespace

std::shared_ptr<S3FileTransfer> S3FileTransfer::instance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_service;
}

void S3FileTransfer::set_instance(std::shared_ptr<S3FileTransfer> service) {
  // Declared before the lock so that it is destroyed after the unlock: if this was the last
  // reference, the old service's destructor runs without g_mutex held and may call instance
  // itself.
  std::shared_ptr<S3FileTransfer> old;
  std::lock_guard<std::mutex> lock(g_mutex);
  old = std::exchange(g_service, std::move(service));
}

}  // namespace com::velmora::client::ui::s3

// ---- the process's manager ----

namespace com::velmora::client::ui::s3 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint32_t kChannelInvalidId = 768;
constexpr uint32_t kInvalidParameter = 1538;
constexpr uint32_t kConvertError = 1540;
constexpr uint32_t kNotPossible = 1796;
constexpr uint32_t kFileNotFound = 2051;
constexpr uint32_t kFileIoError = 2052;
constexpr uint32_t kCanceled = 2066;
// Smallest limit that setTransferLimits keeps for a direction, other than 0. It applies to the
// total, not to the share of a single transfer.
constexpr uint64_t kRateFloor = 5760;
// How long an ended entry stays visible to stateOf and size. No timer removes it; the first
// processQueue call after this time does.
constexpr auto kKeptAfterEnd = std::chrono::seconds(5);
// Measured from an upload's own start: only an upload that ends sooner than this may leave its
// notice to a later one of the same channel.
constexpr auto kBurst = std::chrono::seconds(30);
constexpr char kUploadDoneCode[] = "s3UploadDone";

// Time handed to done callbacks when a transfer ends before any HTTPS client has run for it.
const TimePoint kEpoch{};

TimePoint systemNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// A channel id as the standard conversion reads it: blanks and one "+" before the digits, nothing after them,
// no "-" anywhere, within 64 bits.
bool channelIdReads(const std::string& text) {
  if (text.find('-') != std::string::npos) return false;
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  // Refuses an empty text as well as one made up of only blanks or a lone "+".
  if (at == text.size()) return false;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With value 1844674407370955161 a next digit
    // 5 gives exactly UINT64_MAX and passes, while for 6 the bound drops to 1844674407370955160
    // and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Confirming is not an end: such an upload has sent its bytes but still waits for the server's
// answer.
bool finished(S3FileTransfer_Impl::TransferState state) {
  return state == S3FileTransfer_Impl::TransferState::Finished || state == S3FileTransfer_Impl::TransferState::Error;
}

// Writes JSON on one line. Bytes that are not valid UTF-8, possible in names and passwords, are
// replaced instead of making dump throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string uploadDoneMessage(uint64_t connectionId, const std::string& channelId) {
  return compact({{"cmd", "s3UploadDone"}, {"payload", {{"channelId", channelId}, {"connectionId", connectionId}}}});
}

namespace http = decentral::http;
using UploadHandler = DownloaderHandler<http::file_body, http::string_body>;
using DownloadHandler = DownloaderHandler<http::string_body, http::file_body>;

}  // namespace

S3FileTransfer_Impl::S3FileTransfer_Impl(boost::asio::io_context& ioc, std::shared_ptr<spdlog::logger> logger,
                                         Poster poster, Clock now)
    : m_ioc(ioc), m_logger(std::move(logger)), m_poster(std::move(poster)), m_now(now ? std::move(now) : systemNow) {
  // An empty poster means the client library itself. Its return value matters to post, which
  // treats anything but 0 as a refusal.
  if (!m_poster) {
    m_poster = [](const std::string& message, const std::string& code) {
      return vl3client_postMessage(message.c_str(), code.c_str());
    };
  }
}

// Client callbacks hold only weak references, which no longer lock at this point, so cancelling
// here cannot lead back into the dying object. Done callbacks still stored in entries are dropped
// without a call.
S3FileTransfer_Impl::~S3FileTransfer_Impl() {
  for (auto& entry : m_transfers) {
    if (entry.handler) entry.handler->cancel(false);
  }
}

// Runs the callbacks that fail collected. The caller must have released m_lock, because a callback
// may start or cancel another transfer and would otherwise block on the mutex.
void S3FileTransfer_Impl::run(Calls& calls) {
  for (auto& call : calls) call();
  calls.clear();
}

// Needs m_lock held, and the pointer may be used only until it is released, since processQueue can
// remove the entry afterwards. Null for an id that is gone.
S3FileTransfer_Impl::TransferInfo* S3FileTransfer_Impl::find(const std::string& transferId) {
  for (auto& entry : m_transfers) {
    if (entry.transferId == transferId) return &entry;
  }
  return nullptr;
}

void S3FileTransfer_Impl::setReturnCodeManager(ApiReturnCodeManager* codes) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The manager is kept as a plain pointer and not owned, so it has to stay alive until another
    // one or null is set here.
    m_codes = codes;
  }
  // Transfers accepted while no manager was set are still Waiting; this call starts them.
  if (codes) processQueue();
}

void S3FileTransfer_Impl::setDeadlines(const decentral::TransferDeadlines& deadlines) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Read when startTransfer builds a client, so transfers already running keep the deadlines they
  // began with.
  m_deadlines = deadlines;
}

// ---- accepting transfers ----

void S3FileTransfer_Impl::download(uint64_t connection_id, const std::string& channel_id, const std::string& password,
                                   const std::string& local_path, const std::string& object_key,
                                   uint64_t resume_offset, DoneCallback done, ProgressCallback progress) {
  // A refused request gets its answer inside this call and never becomes an entry, so stateOf and
  // cancel do not know it.
  if (!channelIdReads(channel_id)) return done(kChannelInvalidId, kEpoch, 0);
  fs::path target(local_path);
  const fs::path folder = target.parent_path();
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) {
    bool made = false;
    if (!folder.empty()) {
      error.clear();
      made = fs::create_directories(folder, error);
      // A file where a folder should be, or no permission: the folder cannot be had.
      if (error) return done(kFileIoError, kEpoch, 0);
    }
    // Reached with made still false when the path has no folder or no folder had to be created.
    // The file then goes to the downloads directory under its bare name: "a.txt" becomes the
    // downloads directory plus "a.txt".
    if (!made) {
      const fs::path downloads = GetDownloadsDirectory();
      if (!fs::is_directory(downloads, error)) return done(kFileIoError, kEpoch, 0);
      target = downloads / target.filename();
    }
  }
  TransferInfo entry = newEntry(connection_id, channel_id, password, target.string(), object_key, std::move(done),
                                std::move(progress));
  // Passed to the download client as its start offset once the address has arrived.
  entry.resumeOffset = resume_offset;
  accept(std::move(entry));
}

void S3FileTransfer_Impl::upload(uint64_t connection_id, const std::string& channel_id, const std::string& password,
                                 const std::string& local_path, const std::string& object_key, DoneCallback done,
                                 ProgressCallback progress) {
  if (!channelIdReads(channel_id)) return done(kChannelInvalidId, kEpoch, 0);
  std::error_code error;
  // Only a regular file that opens can be sent.
  if (!fs::is_regular_file(local_path, error) || ::access(local_path.c_str(), R_OK) != 0) {
    return done(kFileNotFound, kEpoch, 0);
  }
  const auto size = fs::file_size(local_path, error);
  if (error) return done(kFileNotFound, kEpoch, 0);
  TransferInfo entry =
      newEntry(connection_id, channel_id, password, local_path, object_key, std::move(done), std::move(progress));
  // The size is fixed here. The presigned request and the Content-Length header both state it, and
  // it is the size reported on success, so the file should not change until it is sent.
  entry.contentLength = size;
  entry.isUpload = true;
  accept(std::move(entry));
}

S3FileTransfer_Impl::TransferInfo S3FileTransfer_Impl::newEntry(uint64_t connectionId, const std::string& channelId,
                                                                const std::string& password,
                                                                const std::string& localPath,
                                                                const std::string& objectKey, DoneCallback done,
                                                                ProgressCallback progress) {
  // Fills what both directions share. The callers add the offset or the size and direction, and
  // accept assigns the id.
  TransferInfo entry;
  entry.connectionId = connectionId;
  entry.channelId = channelId;
  entry.channelPassword = password;
  entry.localPath = localPath;
  entry.objectKey = objectKey;
  entry.onDone = std::move(done);
  entry.onProgress = std::move(progress);
  return entry;
}

void S3FileTransfer_Impl::accept(TransferInfo entry) {
  // Later callbacks find the entry by this random id and not by its object key, because nothing
  // stops two transfers from having the same key.
  entry.transferId = GenerateRandomString(24);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_transfers.push_back(std::move(entry));
  }
  // Has to follow the unlock, as processQueue takes m_lock itself.
  processQueue();
}

// ---- scheduling ----

void S3FileTransfer_Impl::processQueue() {
  // Called after every change that can free or add work. It starts all waiting transfers, with no
  // cap on their number, removes old ended ones, shares the limits out again and sends notices
  // that have become due. It may be entered again from a callback, which works because no lock is
  // held during the calls at its end.
  std::vector<std::string> starting;
  std::vector<std::shared_ptr<TransferHandler>> released;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Without a manager no answer could be matched to its request, so entries stay Waiting instead
    // of failing.
    if (!m_codes) {
      if (m_logger) m_logger->error("Return code manager not configured");
      return;
    }
    for (auto& entry : m_transfers) {
      if (entry.state != TransferState::Waiting) continue;
      // Set under the lock so that a second processQueue on another thread does not pick up the
      // same entry and request its address twice.
      entry.state = TransferState::InProgress;
      starting.push_back(entry.transferId);
    }
    const TimePoint now = m_now();
    // An entry that ended at second 10 survives a call at 14.9 and is removed by the first one
    // from second 15 on.
    m_transfers.remove_if([&](const TransferInfo& entry) {
      return finished(entry.state) && !entry.handler && entry.stateChangedTime + kKeptAfterEnd <= now;
    });
    if (!m_transfers.empty()) applyRateLimits();
  }
  for (const auto& id : starting) requestPresignedUrls(id);
  sendDeferredUploadDone();
}

void S3FileTransfer_Impl::applyRateLimits() {
  // Needs m_lock held. Splits each direction's limit evenly among its InProgress entries,
  // including those still waiting for an address: a download limit of 30000 with three downloads
  // gives 10000 each. Uploads in Confirming no longer count, as they move no bytes.
  uint64_t downloads = 0, uploads = 0;
  for (const auto& entry : m_transfers) {
    if (entry.state != TransferState::InProgress) continue;
    (entry.isUpload ? uploads : downloads) += 1;
  }
  // The divisor is at least 1, so a direction with no transfers does not divide by zero. A limit
  // of 0 yields a share of 0.
  const uint64_t downloadShare = m_downloadLimit / std::max<uint64_t>(downloads, 1);
  const uint64_t uploadShare = m_uploadLimit / std::max<uint64_t>(uploads, 1);
  for (auto& entry : m_transfers) {
    if (entry.state == TransferState::InProgress && entry.handler) {
      entry.handler->setRateLimits(uploadShare, downloadShare);
    }
  }
}

void S3FileTransfer_Impl::setTransferLimits(uint64_t upload, uint64_t download) {
  // 0 stays 0, 1000 is raised to 5760 and 8000 is kept as it is.
  const auto floor = [](uint64_t v) { return v == 0 ? 0 : std::max(v, kRateFloor); };
  std::lock_guard<std::mutex> lock(m_lock);
  m_uploadLimit = floor(upload);
  m_downloadLimit = floor(download);
  if (!m_transfers.empty()) applyRateLimits();
}

std::pair<uint64_t, uint64_t> S3FileTransfer_Impl::limits() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Upload first, then download, both as raised by the floor and not as they were passed in.
  return {m_uploadLimit, m_downloadLimit};
}

size_t S3FileTransfer_Impl::size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_transfers.size();
}

std::optional<S3FileTransfer_Impl::TransferState> S3FileTransfer_Impl::stateOf(const std::string& objectKey) const {
  std::lock_guard<std::mutex> lock(m_lock);
  // The oldest entry with the key wins, whatever its connection or channel. Once processQueue has
  // removed an ended entry, the answer is empty.
  for (const auto& entry : m_transfers) {
    if (entry.objectKey == objectKey) return entry.state;
  }
  return std::nullopt;
}

// Returns false only when no manager is set, in which case reply is not used. A refused message
// still returns true, because the refusal is passed on as the answer. Must be called without
// m_lock, as the reply may come before this returns and takes the lock again.
bool S3FileTransfer_Impl::post(uint64_t connectionId, const std::string& code, const std::string& message,
                               std::function<void(uint32_t, const PropertyMap&)> reply) {
  ApiReturnCodeManager* codes = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    codes = m_codes;
  }
  if (!codes) return false;
  // Registered for the connection: its loss answers the request with 1794.
  codes->add([reply](uint32_t error, const std::string&, const PropertyMap& result) { reply(error, result); }, code,
             connectionId);
  // A message the library refuses gets no answer: the refusal is the answer.
  const uint32_t refused = m_poster(message, code);
  if (refused != 0) codes->complete(code, refused, std::string(), PropertyMap());
  return true;
}

// ---- presigned URLs ----

void S3FileTransfer_Impl::requestPresignedUrls(const std::string& transferId) {
  std::string code, message;
  uint64_t connectionId = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* entry = find(transferId);
    // The lock was released after processQueue chose this entry, so a cancel may have ended it in
    // between.
    if (!entry || entry->state != TransferState::InProgress || !m_codes) return;
    code = freeReturnCode(*m_codes);
    // The answer carries no transfer id; onPresignedUrlResponse finds the entry through this code.
    entry->returnCode = code;
    connectionId = entry->connectionId;
    const json request = {{"cmd", "s3GetPresignedUrls"},
                          {"payload",
                           {{"channelId", entry->channelId},
                            {"channelPassword", entry->channelPassword},
                            {"connectionId", entry->connectionId},
                            {"objectRequests",
                             json::array({{{"contentLength", entry->contentLength},
                                           {"objectKey", entry->objectKey},
                                           {"verb", entry->isUpload ? "PUT" : "GET"}}})}}}};
    message = compact(request);
  }
  // A weak reference lets the manager end while a request is open; the late answer is then
  // ignored.
  std::weak_ptr<S3FileTransfer_Impl> weak = weak_from_this();
  const bool posted = post(connectionId, code, message, [weak, code](uint32_t error, const PropertyMap& result) {
    const auto self = weak.lock();
    if (!self) return;
    // Turns an error into the same JSON form as a reply, so that one function handles both: a lost
    // connection arrives as {"err":1794}.
    json reply = error != 0 ? json{{"err", error}} : json(result);
    self->onPresignedUrlResponse(code, reply);
  });
  if (!posted) processQueue();
}

// Needs m_lock held. Only queues the done callback, so the caller must run the calls after
// unlocking. Taking onDone out of the entry ensures that no later end reports a second time.
void S3FileTransfer_Impl::fail(TransferInfo& entry, uint32_t code, Calls& calls) {
  entry.state = TransferState::Error;
  entry.error = code;
  entry.stateChangedTime = m_now();
  entry.handler.reset();
  if (auto done = std::exchange(entry.onDone, nullptr)) calls.push_back([done, code] { done(code, kEpoch, 0); });
}

void S3FileTransfer_Impl::onPresignedUrlResponse(const std::string& code, const json& reply) {
  Calls calls;
  std::string transferId, url;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* entry = nullptr;
    for (auto& candidate : m_transfers) {
      if (candidate.returnCode == code) entry = &candidate;
    }
    if (!entry) {
      if (m_logger) m_logger->warn("Received presigned URL response for unknown transfer");
      return;
    }
    // A transfer cancelled (or started) meanwhile takes no URL.
    if (entry->state != TransferState::InProgress || entry->handler) {
      if (m_logger) m_logger->warn("Dropped a presigned URL response for a transfer that no longer waits for it");
      return;
    }
    // The type conversions below throw when a field has another type than expected, for example an
    // "err" that is a text; that ends the transfer with kConvertError.
    try {
      const auto err = reply.is_object() ? reply.find("err") : reply.end();
      const auto payload = reply.is_object() ? reply.find("payload") : reply.end();
      // An "err" of 0 counts as success and goes on to the payload, so {"err":0,"payload":[]}
      // fails with kInvalidParameter and not with 0.
      if (reply.is_object() && err != reply.end() && err->get<int64_t>() != 0) {
        fail(*entry, static_cast<uint32_t>(err->get<int64_t>()), calls);
      } else if (payload != reply.end() && payload->is_array() && !payload->empty()) {
        // One object was requested, so only the first element is looked at.
        const json& first = (*payload)[0];
        if (first.is_object() && first.contains("url") && first.contains("key")) {
          // Read before transferId is set: if "url" is not a text this throws, transferId stays
          // empty and the failure path below is taken.
          url = first.at("url").get<std::string>();
          transferId = entry->transferId;
        } else {
          if (m_logger) m_logger->error("Invalid presigned URL response: missing url or key");
          fail(*entry, kInvalidParameter, calls);
        }
      } else {
        if (m_logger) m_logger->error("Invalid presigned URL response: no payload or empty payload array");
        fail(*entry, kInvalidParameter, calls);
      }
    } catch (const json::exception& e) {
      if (m_logger) m_logger->error("Error parsing presigned URL response: {}", e.what());
      fail(*entry, kConvertError, calls);
    }
  }
  // A non-empty id means an address was accepted and no failure is queued. Both ways on take
  // m_lock themselves and so come after the block.
  if (!transferId.empty()) return startTransfer(transferId, url);
  run(calls);
  processQueue();
}

// ---- the HTTPS transfers ----

void S3FileTransfer_Impl::startTransfer(const std::string& transferId, const std::string& url) {
  Calls calls;
  std::shared_ptr<TransferHandler> handler;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* entry = find(transferId);
    // The entry may have been cancelled since the response handler released the lock.
    if (!entry || entry->state != TransferState::InProgress) return;
    if (m_logger) {
      m_logger->trace("S3FileTransfer::startTransfer - Starting {} for {}", entry->isUpload ? "upload" : "download",
                      entry->objectKey);
    }
    // Only an https address with a host and a path is used: the bytes never go in the clear.
    const auto parts = decentral::splitUrl(url);
    if (!parts || !parts->https()) {
      if (m_logger) m_logger->error("Invalid presigned URL response: not an https address");
      fail(*entry, kInvalidParameter, calls);
    } else {
      std::weak_ptr<S3FileTransfer_Impl> weak = weak_from_this();
      auto progress = [weak, transferId](uint64_t total, uint64_t done, TimePoint started, TimePoint now) {
        if (const auto self = weak.lock()) self->onProgress(transferId, total, done, started, now);
      };
      // Building a client may throw; the transfer then ends with kNotPossible instead of the
      // exception leaving through the library's callback.
      try {
        if (entry->isUpload) {
          auto client = std::make_shared<decentral::UploadClient>(
              m_ioc, http::verb::put, parts->scheme, parts->hostHeader(), parts->target, entry->localPath, false,
              std::vector<DoneCallback>{[weak, transferId](uint32_t code, TimePoint at, uint64_t size) {
                if (const auto self = weak.lock()) self->onUploadDone(transferId, code, at, size);
              }},
              std::vector<ProgressCallback>{progress}, 0, m_logger);
          client->set_deadlines(m_deadlines);
          handler = std::make_shared<UploadHandler>(client);
          handler->setHeader("Content-Length", std::to_string(entry->contentLength));
          // Lets the server refuse the request from its headers, before the file's bytes are sent.
          handler->setHeader("Expect", "100-Continue");
        } else {
          auto client = std::make_shared<decentral::DownloadClient>(
              m_ioc, http::verb::get, parts->scheme, parts->hostHeader(), parts->target, entry->localPath, true,
              std::vector<DoneCallback>{[weak, transferId](uint32_t code, TimePoint at, uint64_t size) {
                if (const auto self = weak.lock()) self->onDownloadDone(transferId, code, at, size);
              }},
              std::vector<ProgressCallback>{progress}, entry->resumeOffset, m_logger);
          client->set_deadlines(m_deadlines);
          handler = std::make_shared<DownloadHandler>(client);
        }
        // onUploadSucceeded measures the burst time from here, so the wait for the address is not
        // included.
        entry->startTime = entry->lastProgressTime = m_now();
        // Stored before the limits are applied, since applyRateLimits skips entries without a
        // handler and the new one would start without its share.
        entry->handler = handler;
        applyRateLimits();
      } catch (const std::exception& e) {
        if (m_logger) m_logger->error("Cannot set up a transfer of {}: {}", entry->objectKey, e.what());
        // Clearing the local copy as well keeps the start below from running a transfer already
        // marked as failed.
        handler.reset();
        fail(*entry, kNotPossible, calls);
      }
    }
  }
  // Started without the lock, because the client's callbacks take it.
  if (handler) handler->start();
  if (!calls.empty()) {
    run(calls);
    processQueue();
  }
}

void S3FileTransfer_Impl::onProgress(const std::string& transferId, uint64_t total, uint64_t done, TimePoint started,
                                     TimePoint now) {
  ProgressCallback report;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* entry = find(transferId);
    if (!entry) return;
    entry->lastProgressTime = now;
    // Copied and not taken out, as progress is reported many times, and called after the unlock so
    // that it may cancel the transfer.
    report = entry->onProgress;
  }
  if (report) report(total, done, started, now);
}

void S3FileTransfer_Impl::onDownloadDone(const std::string& transferId, uint32_t code, TimePoint at, uint64_t size) {
  DoneCallback done;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (TransferInfo* entry = find(transferId)) {
      // A cancel decided the result already: the transfer's own end tells it.
      if (entry->state == TransferState::Error && entry->error == kCanceled) code = kCanceled;
      entry->state = code == 0 ? TransferState::Finished : TransferState::Error;
      entry->error = code;
      entry->stateChangedTime = m_now();
      // Besides freeing the client, this lets processQueue remove the entry later, as it keeps
      // those that still have a handler.
      entry->handler.reset();
      done = std::exchange(entry->onDone, nullptr);
    } else if (m_logger) {
      m_logger->warn("Download completed for unknown transfer");
    }
  }
  if (done) done(code, at, size);
  // With one transfer fewer, the remaining ones get larger shares of the limit.
  processQueue();
}

void S3FileTransfer_Impl::onUploadDone(const std::string& transferId, uint32_t code, TimePoint at, uint64_t size) {
  DoneCallback done;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* entry = find(transferId);
    if (!entry) {
      if (m_logger) m_logger->warn("Upload completed for unknown transfer");
      return;
    }
    // Unlike a download, a successful upload is not finished here: its state is left alone until
    // the server is notified or the notice is deferred.
    entry->handler.reset();
    if (entry->state == TransferState::Error && entry->error == kCanceled) code = kCanceled;
    if (code != 0) {
      if (m_logger) m_logger->error("Upload failed with error: {}", code);
      entry->state = TransferState::Error;
      entry->error = code;
      entry->stateChangedTime = m_now();
      done = std::exchange(entry->onDone, nullptr);
    }
  }
  // Called after the unlock, since it takes m_lock again. The done callback stays in the entry for
  // it to use.
  if (code == 0) return onUploadSucceeded(transferId);
  if (done) done(code, at, size);
  processQueue();
}

bool S3FileTransfer_Impl::uploadsUnfinished(uint64_t connectionId, const std::string& channelId,
                                            const std::string& except) const {
  // Needs m_lock held. The states are compared by number, so the place of a state before or after
  // Finished in the enumeration decides whether it counts as unfinished. An empty except leaves
  // out no entry, because accept gives each one an id.
  for (const auto& other : m_transfers) {
    if (other.connectionId == connectionId && other.channelId == channelId && other.isUpload &&
        other.transferId != except &&
        static_cast<int32_t>(other.state) < static_cast<int32_t>(TransferState::Finished)) {
      return true;
    }
  }
  return false;
}

void S3FileTransfer_Impl::onUploadSucceeded(const std::string& transferId) {
  DoneCallback done;
  uint64_t length = 0;
  bool deferred = false;
  uint64_t connectionId = 0;
  std::string channelId;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* entry = find(transferId);
    if (!entry) return;
    const TimePoint now = m_now();
    connectionId = entry->connectionId;
    channelId = entry->channelId;
    // One notice for a burst: an upload of the channel still to come sends it.
    if (uploadsUnfinished(connectionId, channelId, transferId) && now - entry->startTime < kBurst) {
      entry->state = TransferState::Finished;
      entry->error = 0;
      entry->stateChangedTime = now;
      // A channel is listed once however many of its uploads are deferred, so a single notice
      // follows.
      if (std::find(m_pendingUploadDone.begin(), m_pendingUploadDone.end(), std::make_pair(connectionId, channelId)) ==
          m_pendingUploadDone.end()) {
        m_pendingUploadDone.emplace_back(connectionId, channelId);
      }
      // A deferred upload reports success at once, without waiting for the server to confirm the
      // later notice.
      done = std::exchange(entry->onDone, nullptr);
      length = entry->contentLength;
      deferred = true;
    }
  }
  if (deferred) {
    if (done) done(0, m_now(), length);
    processQueue();
    return;
  }
  notifyUploadDone(transferId);
}

void S3FileTransfer_Impl::notifyUploadDone(const std::string& transferId) {
  std::string message, code;
  uint64_t connectionId = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* entry = find(transferId);
    if (!entry || !m_codes) return;
    code = freeReturnCode(*m_codes);
    // Set before the message is posted: from here on cancel refuses the entry, and an answer that
    // comes at once finds the right state.
    entry->state = TransferState::Confirming;
    connectionId = entry->connectionId;
    // This notice covers the channel's burst: no deferred one may follow it.
    m_pendingUploadDone.erase(std::remove(m_pendingUploadDone.begin(), m_pendingUploadDone.end(),
                                          std::make_pair(connectionId, entry->channelId)),
                              m_pendingUploadDone.end());
    message = uploadDoneMessage(entry->connectionId, entry->channelId);
  }
  std::weak_ptr<S3FileTransfer_Impl> weak = weak_from_this();
  post(connectionId, code, message, [weak, transferId](uint32_t error, const PropertyMap&) {
    const auto self = weak.lock();
    if (!self) return;
    DoneCallback done;
    uint64_t length = 0;
    {
      std::lock_guard<std::mutex> lock(self->m_lock);
      TransferInfo* entry = self->find(transferId);
      if (!entry) {
        if (self->m_logger) self->m_logger->warn("Upload done notification received for unknown transfer");
        return;
      }
      // An end recorded earlier is kept, and its error is the one passed to done. Otherwise the
      // answer decides: 0 gives Finished, while a lost connection gives Error with 1794.
      if (!finished(entry->state)) {
        entry->state = error == 0 ? TransferState::Finished : TransferState::Error;
        entry->error = error;
        entry->stateChangedTime = self->m_now();
      }
      done = std::exchange(entry->onDone, nullptr);
      length = entry->contentLength;
      error = entry->error;
    }
    if (done) done(error, self->m_now(), length);
    self->processQueue();
  });
}

void S3FileTransfer_Impl::sendDeferredUploadDone() {
  // Sends notices whose channel has no upload left to send one. This covers a burst whose last
  // upload failed or was cancelled: the files deferred before it are still announced.
  std::vector<std::pair<uint64_t, std::string>> ready;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_pendingUploadDone.begin(); it != m_pendingUploadDone.end();) {
      if (uploadsUnfinished(it->first, it->second, std::string())) {
        ++it;
      } else {
        // Removed from the list under the lock, so two threads in processQueue cannot send the
        // same notice twice.
        ready.push_back(std::move(*it));
        it = m_pendingUploadDone.erase(it);
      }
    }
  }
  for (const auto& [connectionId, channelId] : ready) {
    // Uses a fixed code that is not registered with the manager: the uploads concerned have
    // already reported their result, so no answer is awaited.
    m_poster(uploadDoneMessage(connectionId, channelId), kUploadDoneCode);
  }
}

// ---- deletions, cancels, questions ----

void S3FileTransfer_Impl::remove(uint64_t connection_id, const std::string& channel_id, const std::string& password,
                                 const std::string& object_key, ResultCallback done) {
  // A deletion is a single request outside the queue: it makes no entry, cannot be cancelled here
  // and does not affect the rate shares.
  ApiReturnCodeManager* codes = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    codes = m_codes;
  }
  if (!codes) return done(kNotPossible);
  const std::string code = freeReturnCode(*codes);
  const json message = {{"cmd", "s3DeleteFile"},
                        {"payload",
                         {{"channelId", channel_id},
                          {"channelPassword", password},
                          {"connectionId", connection_id},
                          {"objectKey", object_key}}},
                        {"returnCode", code}};
  // The server's error code goes to done unchanged, as does the library's refusal to take the
  // message.
  post(connection_id, code, compact(message), [done](uint32_t error, const PropertyMap&) { done(error); });
}

// Returns true when the cancel was recorded, not when the transfer has stopped; a running one
// reports through its own end later.
bool S3FileTransfer_Impl::cancel(uint64_t connection_id, const std::string& channel_id, const std::string& object_key,
                                 bool delete_file) {
  std::shared_ptr<TransferHandler> handler;
  DoneCallback done;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    TransferInfo* found = nullptr;
    for (auto& entry : m_transfers) {
      // Ended entries are skipped, so a repeated transfer with the same key can be cancelled while
      // the earlier one is still kept. The channel id is compared as text, exactly as it was given
      // on starting.
      if (entry.connectionId == connection_id && entry.channelId == channel_id && entry.objectKey == object_key &&
          !finished(entry.state)) {
        found = &entry;
        break;
      }
    }
    if (!found) return false;
    // The bytes are on the server and it is being told so: its answer, not a cancel, decides how this ends.
    if (found->state == TransferState::Confirming) {
      if (m_logger) m_logger->trace("S3FileTransfer::cancel - {} is already uploaded, awaiting the server", object_key);
      return false;
    }
    // Recorded before the handler is told to cancel, so that the done handlers find kCanceled and
    // report it whatever code the client ends with.
    found->state = TransferState::Error;
    found->error = kCanceled;
    found->stateChangedTime = m_now();
    handler = std::exchange(found->handler, nullptr);
    // A running transfer tells its own end; one that has no transfer yet ends here.
    if (!handler) done = std::exchange(found->onDone, nullptr);
  }
  // Called without the lock because the client may report its end from inside this call.
  // delete_file has an effect only here; a transfer without a handler ignores it.
  if (handler) handler->cancel(delete_file);
  if (done) done(kCanceled, m_now(), 0);
  processQueue();
  return true;
}

bool S3FileTransfer_Impl::isTransferActive(const std::string& channel_id, const std::string& local_path) const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& entry : m_transfers) {
    // Paths are compared element by element: "/a//b" equals "/a/b", but "/a/./b" does not and
    // links are not followed. For a download moved to the downloads directory, the stored path is
    // the new one. An upload in Confirming still counts as active.
    if (entry.channelId == channel_id && fs::path(entry.localPath) == fs::path(local_path) && !finished(entry.state)) {
      return true;
    }
  }
  return false;
}

}  // namespace com::velmora::client::ui::s3
