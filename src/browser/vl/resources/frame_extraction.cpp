/*
 * Serves an image request with a still WebP of the picture's first frame, or with the fetched
 * bytes when there is no animation to cut. The handler looks in the memory and disk caches, and
 * otherwise starts a download whose client collects the body, tries FirstFrameExtractor on
 * arriving data and reports back through three closures: headers, frame and progress. Reads that
 * come too early are parked and answered by those closures. state_mutex_ guards the request,
 * client and header state, read_lock_ the frame and the parked read; they are taken one after the
 * other, not nested. Finish breaks the reference cycle between handler and client.
 */
#include "resources/frame_extraction.h"

#include <spdlog/spdlog.h>
#include <webp/types.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cef/browser.h"
#include "resources/resource_environment.h"
#include "voice_bridge/md5_hex.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;
using clientlib::ImageKind;

// A plain Png is not among them; it joins once the extractor turns it into AnimatedPng. A still
// WebP does count, and its type is image/webp either way.
bool IsConverted(ImageKind kind) {
  return kind == ImageKind::AnimatedPng || kind == ImageKind::Gif || kind == ImageKind::Webp;
}
// After a final mode on_download_data does not call the extractor again. The encoded frame thus
// stays where it is while the handler reads from it.
bool IsFinal(ExtractionMode mode) {
  return mode == ExtractionMode::Unusable || mode == ExtractionMode::FrameReady || mode == ExtractionMode::NotAnimated;
}
bool PassesThrough(ExtractionMode mode) {
  return mode == ExtractionMode::Unusable || mode == ExtractionMode::NotAnimated;
}

// Keeps the frame's entry apart from one stored under the plain url. The result serves only as a
// cache key here, so a second question mark in it does no harm.
std::string MemoryKey(const std::string& url) { return url + "?vl-frame=1"; }

// Null when there is no resource environment; callers then go on without the memory cache.
std::shared_ptr<AssetCache> Cache() {
  auto environment = GetResourceEnvironment();
  return environment ? environment->GetAssetCache() : nullptr;
}

}  // namespace

// ---- the request handler ----

cef::Ref_Ptr<cef::Resource_Handler> FrameExtractionResourceRequestHandler::get_resource_handler(
    cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, cef::Ref_Ptr<cef::Request> request) {
  return FrameExtractionResourceHandler::Create(frame, request);
}

// ---- the download's client ----

FrameExtractionRequestClient::FrameExtractionRequestClient(Closure on_headers_ready, FrameClosure on_frame,
                                                           Closure on_progress)
    : on_headers_ready_(std::move(on_headers_ready)), on_frame_(std::move(on_frame)), on_progress_(std::move(on_progress)) {}

void FrameExtractionRequestClient::Detach() {
  // Declared before the lock, so they are destroyed after it. Dropping a closure can release the
  // last reference to the handler, and that teardown should not run under closures_mutex_.
  Closure headers;
  FrameClosure frame;
  Closure progress;
  std::lock_guard<std::mutex> lock(closures_mutex_);
  headers = std::move(on_headers_ready_);
  frame = std::move(on_frame_);
  progress = std::move(on_progress_);
  on_headers_ready_ = nullptr;
  on_frame_ = nullptr;
  on_progress_ = nullptr;
  // The closures (and the handler references they hold) go after the lock is released.
}

// Hands the closure out at most once, so the headers are released a single time however many paths
// ask for it.
FrameExtractionRequestClient::Closure FrameExtractionRequestClient::TakeHeadersClosure() {
  std::lock_guard<std::mutex> lock(closures_mutex_);
  Closure taken = std::move(on_headers_ready_);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  on_headers_ready_ = nullptr;
  return taken;
}

void FrameExtractionRequestClient::ReleaseHeaders() {
  // Runs with closures_mutex_ already released, because the closure enters the handler and takes
  // its locks.
  if (auto headers = TakeHeadersClosure()) headers();
}

clientlib::ImageKind FrameExtractionRequestClient::kind() const { return kind_.load(); }
ExtractionMode FrameExtractionRequestClient::mode() const { return mode_.load(); }
bool FrameExtractionRequestClient::complete() const { return complete_.load(); }
bool FrameExtractionRequestClient::failed() const { return failed_.load(); }
bool FrameExtractionRequestClient::body_empty() const {
  std::shared_lock<std::shared_mutex> lock(body_lock_);
  return body_.empty();
}

// Appends the piece, settles the image kind from the first 16 bytes, and tries an extraction while
// the mode is open. The modes before and after are compared at the end, so the frame is announced
// only on the change to FrameReady.
void FrameExtractionRequestClient::on_download_data(cef::Ref_Ptr<cef::URL_Request> request, const void* data,
                                                    size_t data_length) {
  size_t old_length;
  {
    std::unique_lock<std::shared_mutex> lock(body_lock_);
    old_length = body_.size();
    body_.append(static_cast<const char*>(data), data_length);
  }
  const ExtractionMode before = mode_.load();
  const uint8_t* frame = nullptr;
  size_t frame_size = 0;
  {
    // Held while the extractor looks at body_ through a view; ReadBody, which may clear the
    // string, needs the lock exclusively.
    std::shared_lock<std::shared_mutex> lock(body_lock_);
    if (kind_ == ImageKind::None) {
      // Too short to tell the kind. If the download ends here, on_request_complete still releases
      // the headers.
      if (body_.size() < 16) return;
      ImageKind kind = clientlib::DetectImageKind(std::string_view(body_).substr(0, 16));
      kind_ = kind;
      // A PNG holds its headers back until it is known whether it is animated.
      if (kind != ImageKind::Png) ReleaseHeaders();
      if (kind == ImageKind::Unrecognised) {
        // Released first so that the cancel is not made with body_lock_ held.
        lock.unlock();
        ResourceLogger()->error("Image invalid: {}", request->request()->url());
        request->cancel();
        return;
      }
    }
    if (kind_ == ImageKind::Unrecognised) return;   // pieces that came before the cancel took hold
    ExtractionMode mode = mode_.load();
    if (mode == ExtractionMode::Undecided || mode == ExtractionMode::NeedMoreData) {
      if (body_.size() > kMaxUndecidedBody) {
        mode = ExtractionMode::Unusable;  // no frame this far in: pass the bytes on rather than keep trying
      } else {
        switch (kind_.load()) {
          case ImageKind::Png:
          case ImageKind::AnimatedPng: {
            ImageKind kind = kind_.load();
            // A local copy of the kind is passed because kind_ is atomic and the extractor wants a
            // plain reference.
            mode = extractor_.ExtractPngFrame(body_, kind, [this] { ReleaseHeaders(); });
            kind_ = kind;
            break;
          }
          case ImageKind::Gif: mode = extractor_.ExtractGifFrame(body_); break;
          case ImageKind::Webp: mode = extractor_.ExtractWebpFrame(body_); break;
          default: mode = ExtractionMode::NotAnimated; break;
        }
      }
      // Covers the size limit too, where a PNG's headers may still be held back. If they are
      // already out, this does nothing.
      if (PassesThrough(mode)) ReleaseHeaders();
      mode_ = mode;
      if (mode == ExtractionMode::FrameReady) {
        frame = extractor_.frame_bytes();
        frame_size = extractor_.frame_size();
      }
    }
  }
  const ExtractionMode after = mode_.load();
  if (after == ExtractionMode::FrameReady && before != ExtractionMode::FrameReady) {
    FrameClosure on_frame;
    {
      std::lock_guard<std::mutex> lock(closures_mutex_);
      // Copied rather than moved: on_request_complete may need the closure again, and Detach may
      // clear the member while the copy runs.
      on_frame = on_frame_;
    }
    if (on_frame) on_frame(frame, frame_size);
  }
  // A read may wait for the first bytes, for bytes after the kept ones were taken, or for the decision.
  if (IsFinal(after) && (old_length == 0 || !IsFinal(before))) {
    Closure progress;
    {
      std::lock_guard<std::mutex> lock(closures_mutex_);
      progress = on_progress_;
    }
    // Called with body_lock_ released, since the handler answers through ReadBody, which takes it
    // exclusively on this same thread.
    if (progress) progress();
  }
}

void FrameExtractionRequestClient::on_request_complete(cef::Ref_Ptr<cef::URL_Request> request) {
  // The flags are set before the closures run, because the handler's Answer consults them to tell
  // the end of the data from a wait.
  complete_ = true;
  auto status = request->status();
  // A cancel is no failure: the handler itself cancels the download once it has its frame.
  if (status != cef::URL_Request_Status::Success && status != cef::URL_Request_Status::Canceled) failed_ = true;
  // Whatever came (also fewer than 16 bytes), the answer's headers are due now.
  ReleaseHeaders();
  FrameClosure on_frame;
  Closure progress;
  {
    std::lock_guard<std::mutex> lock(closures_mutex_);
    on_frame = on_frame_;
    progress = on_progress_;
  }
  if (failed_) {
    // A null frame wakes a parked read, which Answer then ends with an error because failed() is
    // set.
    if (on_frame) on_frame(nullptr, 0);
  } else if (progress) {
    progress();
  }
}

// Copies up to `wanted` bytes from `offset` and drops the body once it is used up. With 100 bytes
// kept and 64 wanted, the first call gives 64 and moves the offset to 64; the second gives 36,
// clears the body and sets the offset to 0. True with 0 bytes read means that nothing is there
// yet; false at the end of a complete body means that nothing more will come.
bool FrameExtractionRequestClient::ReadBody(uint64_t* offset, void* out, int* wanted, int* bytes_read) {
  std::unique_lock<std::shared_mutex> lock(body_lock_);
  *bytes_read = 0;
  if (*offset == body_.size() && complete_) return false;
  if (*offset < body_.size()) {
    uint64_t left = body_.size() - *offset;
    if (left < static_cast<uint64_t>(std::max(*wanted, 0)) && out) {
      std::memcpy(out, body_.data() + *offset, left);
      *bytes_read = static_cast<int>(left);
      *offset = 0;
      body_.clear();
      return true;
    }
    if (!out || *wanted < 1) return false;
    std::memcpy(out, body_.data() + *offset, static_cast<size_t>(*wanted));
    *offset += static_cast<uint64_t>(*wanted);
    *bytes_read = *wanted;
    if (*offset == body_.size()) {
      *offset = 0;
      // Offset and body are reset together, under the lock, so the next piece is appended at
      // position 0. An empty body is also what makes read() wait.
      body_.clear();
    }
    return true;
  }
  *offset = 0;
  body_.clear();
  return true;
}

// ---- the resource handler ----

std::string FrameExtractionResourceHandler::RemoveFrameMarker(const std::string& url) {
  static const std::string kMarker = "vl-frame=1";
  for (size_t at = url.find(kMarker); at != std::string::npos; at = url.find(kMarker, at + 1)) {
    if (at == 0) continue;
    char before = url[at - 1];
    size_t end = at + kMarker.size();
    bool whole = end == url.size() || url[end] == '&' || url[end] == '#';
    if ((before != '?' && before != '&') || !whole) continue;
    // The question mark stays here, because the parameter after the marker now becomes the first.
    if (before == '?' && end < url.size() && url[end] == '&') return url.substr(0, at) + url.substr(end + 1);
    return url.substr(0, at - 1) + url.substr(end);
  }
  return url;
}

// Gives the file for a url's frame and creates the directory on the way. The path is empty without
// an environment. A directory that cannot be created is only logged, and opening the file then
// fails in the caller.
fs::path FrameExtractionResourceHandler::FrameCachePath(const std::string& url) {
  auto environment = GetResourceEnvironment();
  if (!environment) return {};
  fs::path directory = environment->GetCacheDirectory() / "images";
  std::error_code ec;
  if (!fs::exists(directory, ec) && !fs::create_directories(directory, ec)) {
    ResourceLogger()->warn("Failed to create {}", directory.string());
  }
  return directory / clientlib::Md5Hex(url);
}

// Looks in memory first, then on disk, and copies a disk hit into memory. Null means that the
// frame has to be fetched; the result shares ownership of the bytes.
std::shared_ptr<const AssetBytes> FrameExtractionResourceHandler::LoadCachedFrame(const std::string& url) {
  auto cache = Cache();
  if (cache) {
    if (auto hit = cache->Get(MemoryKey(url))) return hit->data;
  }
  try {
    fs::path path = FrameCachePath(url);
    if (path.empty() || url.empty() || !fs::is_regular_file(path)) return nullptr;
    auto written = fs::last_write_time(path);
    auto now = fs::file_time_type::clock::now();
    if (now - written > std::chrono::seconds(kDiskFrameMaxAgeSeconds)) return nullptr;
    // Touching the file makes its age count from the last disk hit, so frames in use do not
    // expire. `written` keeps the earlier time for the memory entry.
    fs::last_write_time(path, now);
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    auto bytes = std::make_shared<AssetBytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes->empty()) return nullptr;  // an empty frame is no frame
    if (cache) {
      cache->Put(MemoryKey(url), std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                 "image/webp", written, kDiskFrameSeconds);
    }
    return bytes;
  } catch (const std::exception&) {
    // The filesystem calls above use the throwing overloads, so a file that vanishes between two
    // of them ends here as an ordinary miss.
    return nullptr;
  }
}

void FrameExtractionResourceHandler::StoreFrame(const std::string& url, const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return;  // the absence of a frame is cached nowhere
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  if (auto cache = Cache()) {
    cache->Put(MemoryKey(url), data, "image/webp", fs::file_time_type::clock::now(), kFrameSeconds);
  }
  fs::path path = FrameCachePath(url);
  if (path.empty()) return;
  // A failed write is ignored: the disk copy only saves a later download, and an empty file is
  // treated as a miss when loaded.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

cef::Ref_Ptr<FrameExtractionResourceHandler> FrameExtractionResourceHandler::Create(cef::Ref_Ptr<cef::Frame> frame,
                                                                                    cef::Ref_Ptr<cef::Request> request) {
  cef::Ref_Ptr<FrameExtractionResourceHandler> handler(new FrameExtractionResourceHandler());
  auto fetch = cef::Request::create();
  // The fetch goes out without the marker, and this cleaned url also becomes fetch_url_, the key
  // for both caches.
  fetch->set_url(RemoveFrameMarker(request->url()));
  fetch->set_method(request->method());
  fetch->set_referrer(request->referrer_url(), request->referrer_policy());
  fetch->set_header_map(request->header_map());
  fetch->set_first_party_for_cookies(request->first_party_for_cookies());
  handler->Start(frame, fetch);
  return handler;
}

void FrameExtractionResourceHandler::Start(cef::Ref_Ptr<cef::Frame> frame, cef::Ref_Ptr<cef::Request> request) {
  fetch_url_ = request->url();
  static std::once_flag directory_once;
  // Called for its side effect only: the images directory is created once per process, and the
  // returned path is dropped.
  std::call_once(directory_once, [] { FrameCachePath(std::string()); });
  cached_frame_ = LoadCachedFrame(fetch_url_);
  if (cached_frame_) {
    // With a cached frame there is no client and no request. OnFrameReady then stores nothing
    // again, open() goes ahead at once, and the headers carry the frame's exact length.
    OnFrameReady(cached_frame_->data(), cached_frame_->size());
    return;
  }
  // The closures each hold a reference, so the handler lives as long as its client may call it.
  // That makes a cycle through client_, which Finish undoes.
  cef::Ref_Ptr<FrameExtractionResourceHandler> self(this);
  auto client = cef::make_ref<FrameExtractionRequestClient>(
      [self] { self->OnHeadersReady(); },
      [self](const uint8_t* bytes, size_t size) { self->OnFrameReady(bytes, size); },
      [self] { self->OnBodyProgress(); });
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Set before the request is created, because data may arrive before create_url_request
    // returns, and the callbacks look for client_. The request is created outside the lock, which
    // those callbacks take.
    client_ = client;
  }
  cef::Ref_Ptr<cef::URL_Request> started = frame ? frame->create_url_request(request, client) : nullptr;
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (started) {
    url_request_ = started;
  } else {
    // Nothing will come: the answer is a failure, at once.
    client->Detach();
    client_.reset();
    start_failed_ = true;
  }
}

bool FrameExtractionResourceHandler::open(cef::Ref_Ptr<cef::Request> request, bool& handle_request,
                                          cef::Ref_Ptr<cef::Callback> callback) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!headers_ready_) open_callback_ = callback;
  // Without a request the outcome is already known, be it a cached frame or a failed start.
  // Otherwise the caller waits for open_callback_. Testing headers_ready_ and storing the callback
  // under one lock keeps OnHeadersReady from slipping in between.
  handle_request = !url_request_ || headers_ready_;
  return true;
}

void FrameExtractionResourceHandler::OnHeadersReady() {
  cef::Ref_Ptr<cef::Callback> callback;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    headers_ready_ = true;
    callback = std::move(open_callback_);
    open_callback_.reset();
  }
  // Continued outside state_mutex_, which get_response_headers takes in its turn.
  if (callback) callback->continue_request();
}

// Reached with a cached frame, with the client's first frame, or with null and 0 after a failure
// or an encoder that produced nothing. The bytes are borrowed from cached_frame_ or from the
// client's extractor.
void FrameExtractionResourceHandler::OnFrameReady(const uint8_t* bytes, size_t size) {
  cef::Ref_Ptr<FrameExtractionRequestClient> client;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    client = client_;
  }
  if (client && IsConverted(client->kind())) StoreFrame(fetch_url_, bytes, size);
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(read_lock_);
    frame_data_ = size ? bytes : nullptr;
    frame_size_ = size;
    if (read_callback_) {
      // No answer is turned into 0 here: if the encoder gave no frame, the parked read ends
      // instead of waiting on.
      int result = Answer(client, pending_buffer_, pending_size_).value_or(0);
      auto callback = std::move(read_callback_);
      read_callback_.reset();
      pending_buffer_ = nullptr;
      pending_size_ = 0;
      callback->continue_read(result);
      ended = result <= 0;
    }
  }
  if (ended) return Finish();
  cef::Ref_Ptr<cef::URL_Request> stop;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Once the headers are out, the rest of the animation is not needed.
    if (bytes && size && headers_requested_) stop = std::move(url_request_);
  }
  if (stop) stop->cancel();
}

// Retries the parked read after new bytes, a decision or the end of the download. Without a parked
// read there is nothing to do, as the next read() looks for itself.
void FrameExtractionResourceHandler::OnBodyProgress() {
  cef::Ref_Ptr<FrameExtractionRequestClient> client;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    client = client_;
  }
  std::optional<int> result;
  {
    std::lock_guard<std::mutex> lock(read_lock_);
    if (!read_callback_) return;
    result = Answer(client, pending_buffer_, pending_size_);
    if (!result) return;  // nothing yet: the read keeps waiting
    auto callback = std::move(read_callback_);
    read_callback_.reset();
    pending_buffer_ = nullptr;
    pending_size_ = 0;
    callback->continue_read(*result);
  }
  if (*result <= 0) Finish();
}

// With read_lock_ held.
std::optional<int> FrameExtractionResourceHandler::Answer(const cef::Ref_Ptr<FrameExtractionRequestClient>& client,
                                                          void* buffer, int wanted) {
  if (!buffer) return -2;
  if (client && client->failed()) return -2;
  if (client && PassesThrough(client->mode())) {
    int n = 0;
    bool more = client->ReadBody(&body_offset_, buffer, &wanted, &n);
    // The body is drained for the moment: that is the end if the download is complete, otherwise a
    // wait.
    if (more && n == 0) {
      if (client->complete()) return 0;
      return std::nullopt;
    }
    return more ? n : 0;
  }
  if (frame_data_) {
    // The frame goes out in pieces by advancing the pointer. A frame of 10000 bytes read 4096 at a
    // time gives 4096, 4096 and 1808, after which frame_data_ is null.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(wanted), frame_size_);
    std::memcpy(buffer, frame_data_, n);
    frame_data_ += n;
    frame_size_ -= n;
    if (frame_size_ == 0) frame_data_ = nullptr;
    return static_cast<int>(n);
  }
  if (client && !client->complete()) return std::nullopt;  // no frame yet, and the download goes on
  return 0;
}

// Chooses between a failed start, a frame without a download, an empty answer, and headers taken
// from the running download. The state is copied under each lock in turn, so the calls on request
// and response run with neither held.
void FrameExtractionResourceHandler::get_response_headers(cef::Ref_Ptr<cef::Response> response,
                                                          int64_t& response_length, std::string& redirect_url) {
  bool has_frame;
  uint64_t frame_size;
  {
    std::lock_guard<std::mutex> lock(read_lock_);
    has_frame = frame_data_ != nullptr;
    frame_size = frame_size_;
  }
  cef::Ref_Ptr<cef::URL_Request> request;
  cef::Ref_Ptr<FrameExtractionRequestClient> client;
  bool start_failed;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    request = url_request_;
    client = client_;
    start_failed = start_failed_;
  }
  if (start_failed) {
    response->set_error(cef::Error_Failed);
    return;
  }
  if (!request && has_frame) {
    response->set_mime_type("image/webp");
    cef::Header_Map headers;
    headers.emplace("Content-Length", std::to_string(frame_size));
    response->set_header_map(headers);
    response->set_status(200);
    response_length = static_cast<int64_t>(frame_size);
    return;
  }
  if (!request) {
    // The frame was made and read, or its download let go: an empty answer.
    response->set_mime_type("image/webp");
    response->set_status(200);
    response_length = 0;
    return;
  }
  auto fetched = request->response();
  // The mode may still be open here, in which case a frame is expected and the answer is described
  // as WebP. A picture already known to be unusable keeps its own headers and type.
  const bool converted = client && IsConverted(client->kind()) && client->mode() != ExtractionMode::Unusable;
  if (fetched) {
    cef::Header_Map headers = fetched->header_map();
    if (converted) {
      // The answer is a frame of its own length and type, not the fetched body.
      for (const char* name : {"Content-Length", "Content-Type", "Content-Encoding", "Content-Range"}) {
        headers.erase(name);
      }
    }
    response->set_header_map(headers);
    if (fetched->status() > 0) response->set_status(fetched->status());
  }
  response->set_mime_type(converted ? std::string("image/webp") : fetched ? fetched->mime_type() : std::string());
  // The length is unknown at this point: the frame may not exist yet, and passed-through bytes are
  // still arriving.
  response_length = -1;
  if (client && client->failed()) {
    response->set_error(request->error() != cef::Error_None ? request->error() : cef::Error_Failed);
    request->cancel();
    std::lock_guard<std::mutex> lock(state_mutex_);
    url_request_.reset();
  } else if (has_frame) {
    // The frame is in hand and the response's headers have been copied, so the rest of the
    // download can go.
    request->cancel();
    std::lock_guard<std::mutex> lock(state_mutex_);
    url_request_.reset();
  } else {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Leaves the cancel to OnFrameReady, which stops the request once a frame arrives.
    headers_requested_ = true;
  }
}

// Answers at once if it can, and otherwise parks the callback with its buffer, which must stay
// valid until continue_read or cancel. Zero or a negative result finishes the handler and returns
// false.
bool FrameExtractionResourceHandler::read(void* data_out, int bytes_to_read, int& bytes_read,
                                          cef::Ref_Ptr<cef::Resource_Read_Callback> callback) {
  cef::Ref_Ptr<FrameExtractionRequestClient> client;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    client = client_;
  }
  bytes_read = 0;
  std::optional<int> result;
  {
    std::lock_guard<std::mutex> lock(read_lock_);
    if (client && !client->complete()) {
      ExtractionMode mode = client->mode();
      bool undecided = mode == ExtractionMode::Undecided || mode == ExtractionMode::NeedMoreData;
      // Checked and parked under read_lock_, which the closures also take before looking for a
      // parked read. A decision made just after this test therefore still finds the callback.
      if (undecided || (PassesThrough(mode) && client->body_empty())) {
        read_callback_ = callback;
        pending_buffer_ = data_out;
        pending_size_ = bytes_to_read;
        return true;
      }
    }
    result = Answer(client, data_out, bytes_to_read);
    // Happens when the mode is already FrameReady but OnFrameReady has not stored the frame yet,
    // or when the frame is used up and the download has not completed.
    if (!result) {
      // Answer found nothing yet; wait for the download's news.
      read_callback_ = callback;
      pending_buffer_ = data_out;
      pending_size_ = bytes_to_read;
      return true;
    }
  }
  bytes_read = *result;
  if (*result > 0) return true;
  Finish();
  return false;
}

// Skipping is not supported: the call fails with -2 whatever the distance.
bool FrameExtractionResourceHandler::skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
                                          cef::Ref_Ptr<cef::Resource_Skip_Callback> callback) {
  bytes_skipped = -2;
  return false;
}

// Moving both members out makes a second call harmless, as it finds them null. The client is
// detached before the cancel, so closures that the completion would run no longer reach this
// handler.
void FrameExtractionResourceHandler::Finish() {
  cef::Ref_Ptr<cef::URL_Request> request;
  cef::Ref_Ptr<FrameExtractionRequestClient> client;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    request = std::move(url_request_);
    client = std::move(client_);
  }
  // The client's closures hold this handler: dropping them ends the cycle.
  if (client) client->Detach();
  if (request) request->cancel();
}

void FrameExtractionResourceHandler::cancel() {
  {
    std::lock_guard<std::mutex> lock(read_lock_);
    // The parked read is dropped without an answer, and its buffer is forgotten so that a late
    // frame is not copied into it.
    read_callback_.reset();
    pending_buffer_ = nullptr;
    pending_size_ = 0;
  }
  Finish();
}

}  // namespace com::velmora::client::ui
