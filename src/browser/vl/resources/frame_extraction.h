// First frames of animated pictures for the page: a request whose address carries the marker "vl-frame=1"
// is fetched without the marker in the context of the requesting frame; an animated PNG, GIF or animated
// WebP is answered with its first frame as lossless WebP (the download stops once the frame exists), other
// images pass through as they arrive, and data that is no image is refused. Produced frames are kept in the
// asset cache and as files in "images" below the cache directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "cef/resource_handler.h"
#include "cef/url_request.h"
#include "resources/first_frame.h"
#include "resources/asset_cache.h"
#include "voice_bridge/image_kind.h"

namespace com::velmora::client::ui {

class FrameExtractionResourceHandler;

// Handed out by the request filter for every request with the marker.
class FrameExtractionResourceRequestHandler : public cef::Resource_Request_Handler {
 public:
  cef::Ref_Ptr<cef::Resource_Handler> get_resource_handler(cef::Ref_Ptr<cef::Browser> browser,
                                                           cef::Ref_Ptr<cef::Frame> frame,
                                                           cef::Ref_Ptr<cef::Request> request) override;
};

// The download of the unmarked URL: collects the body, recognises the kind from its first 16 bytes and makes
// the extraction attempts; tells its handler through three closures.
class FrameExtractionRequestClient : public cef::URL_Request_Client {
 public:
  using Closure = std::function<void()>;
  using FrameClosure = std::function<void(const uint8_t* bytes, size_t size)>;

  // Past this many bytes without a frame, the body is served as it came.
  static constexpr size_t kMaxUndecidedBody = 16 * 1024 * 1024;

  FrameExtractionRequestClient(Closure on_headers_ready, FrameClosure on_frame, Closure on_progress);

  void on_request_complete(cef::Ref_Ptr<cef::URL_Request> request) override;
  void on_download_data(cef::Ref_Ptr<cef::URL_Request> request, const void* data, size_t data_length) override;

  // Serves the source bytes in modes Unusable and NotAnimated: true with bytes (or with 0: nothing yet, wait
  // for progress), false with 0 at the end. `offset` is the reader's position in the bytes kept.
  bool ReadBody(uint64_t* offset, void* out, int* wanted, int* bytes_read);
  // The closures are dropped: later news of the download reaches nobody.
  void Detach();

  clientlib::ImageKind kind() const;
  ExtractionMode mode() const;
  bool complete() const;
  bool failed() const;
  bool body_empty() const;

 private:
  void ReleaseHeaders();
  Closure TakeHeadersClosure();

  mutable std::mutex closures_mutex_;
  Closure on_headers_ready_;
  FrameClosure on_frame_;
  Closure on_progress_;
  mutable std::shared_mutex body_lock_;
  std::string body_;
  std::atomic<clientlib::ImageKind> kind_{clientlib::ImageKind::None};
  std::atomic<bool> complete_{false};
  std::atomic<bool> failed_{false};
  std::atomic<ExtractionMode> mode_{ExtractionMode::Undecided};
  FirstFrameExtractor extractor_;
};

class FrameExtractionResourceHandler : public cef::Resource_Handler {
 public:
  static constexpr int64_t kFrameSeconds = 28800;        // a produced frame in the asset cache
  static constexpr int64_t kDiskFrameSeconds = 3600;     // a frame read back from its file
  static constexpr int64_t kDiskFrameMaxAgeSeconds = 432000;

  // The handler of one marked request: its frame found in a cache, or its download started on `frame`.
  static cef::Ref_Ptr<FrameExtractionResourceHandler> Create(cef::Ref_Ptr<cef::Frame> frame,
                                                             cef::Ref_Ptr<cef::Request> request);

  bool open(cef::Ref_Ptr<cef::Request> request, bool& handle_request, cef::Ref_Ptr<cef::Callback> callback) override;
  void get_response_headers(cef::Ref_Ptr<cef::Response> response, int64_t& response_length,
                            std::string& redirect_url) override;
  // Skipping is not supported: -1 at once.
  bool skip(int64_t bytes_to_skip, int64_t& bytes_skipped, cef::Ref_Ptr<cef::Resource_Skip_Callback> callback) override;
  bool read(void* data_out, int bytes_to_read, int& bytes_read, cef::Ref_Ptr<cef::Resource_Read_Callback> callback) override;
  void cancel() override;

  // The URL without the first whole "vl-frame=1" query parameter.
  static std::string RemoveFrameMarker(const std::string& url);
  // The frame cache: the asset cache under the URL with "?vl-frame=1" appended, then the file named by the
  // MD5 of the URL in the images directory (used within 5 days of its last use, which a read renews).
  static std::shared_ptr<const AssetBytes> LoadCachedFrame(const std::string& url);
  static void StoreFrame(const std::string& url, const uint8_t* bytes, size_t size);
  static std::filesystem::path FrameCachePath(const std::string& url);

 private:
  FrameExtractionResourceHandler() = default;
  void Start(cef::Ref_Ptr<cef::Frame> frame, cef::Ref_Ptr<cef::Request> request);
  void OnHeadersReady();
  void OnFrameReady(const uint8_t* bytes, size_t size);
  void OnBodyProgress();
  // The result of a read on `buffer` now: > 0 bytes, 0 the end, -2 a failure; empty when it must wait.
  // With read_lock_ held.
  std::optional<int> Answer(const cef::Ref_Ptr<FrameExtractionRequestClient>& client, void* buffer, int wanted);
  // The reading ended: lets go of the download and its client.
  void Finish();

  // Lock order: read_lock_ before state_mutex_. The client calls in without holding its body lock (the headers
  // closure excepted, which takes state_mutex_ only).
  std::mutex state_mutex_;  // guards the download, its client, the open callback and the header flags
  cef::Ref_Ptr<cef::URL_Request> url_request_;
  cef::Ref_Ptr<FrameExtractionRequestClient> client_;
  cef::Ref_Ptr<cef::Callback> open_callback_;
  std::mutex read_lock_;    // guards the waiting read, the reader's offset and the frame's bytes
  cef::Ref_Ptr<cef::Resource_Read_Callback> read_callback_;
  int pending_size_ = 0;
  void* pending_buffer_ = nullptr;
  uint64_t body_offset_ = 0;
  const uint8_t* frame_data_ = nullptr;
  uint64_t frame_size_ = 0;
  std::shared_ptr<const AssetBytes> cached_frame_;
  bool headers_ready_ = false;
  bool headers_requested_ = false;
  bool start_failed_ = false;    // the download could not be started
  std::string fetch_url_;        // the URL fetched, without the marker
};

}  // namespace com::velmora::client::ui
