// The common base of the custom-scheme resource handlers that serve local files ("vlui", "vlic", "vlif",
// "vl3image"): one object per request. It refuses directory traversal, moves the file work to the browser
// layer's user-visible file thread, asks the derived class which file the URL names, answers one byte range,
// finds the MIME type, and serves the bytes from the asset cache or the file, putting small files read whole
// into the cache. A derived class supplies ResolveFilePath and GetFilePath.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cef/resource_handler.h"
#include "cef/url.h"
#include "resources/asset_cache.h"

namespace com::velmora::client::ui {

// The result of ResolveFilePath: whether the text names an existing file this handler would serve, and which.
struct FileLookup {
  bool found = false;
  std::string path;  // empty when not found (a derived class may still say where it looked)
};

// Header name -> value, in the request's order; names as the browser gave them.
using RequestHeaders = std::multimap<std::string, std::string>;

class BaseResourceHandler : public cef::Resource_Handler {
 public:
  // Called at most once with the local file that serves the request, or with nothing (the request then
  // answers 404). Any thread; a later call does nothing.
  using FilePathCallback = std::function<void(std::optional<std::string> path)>;

  // Decides from `text` alone, synchronously, whether it names a file this handler would serve and whether
  // that file exists. The form of `text` is the derived class's. Touches no request state.
  virtual FileLookup ResolveFilePath(const std::string& text) = 0;

  // ---- the browser layer's calls ----
  // Always true. A refused traversal is answered with 404 at once; otherwise the file is looked up on the
  // user-visible file thread and the callback continued from there (or from wherever the derived class
  // completes).
  bool open(cef::Ref_Ptr<cef::Request> request, bool& handle_request, cef::Ref_Ptr<cef::Callback> callback) override;
  // 404 after a failure; else 200, 206 with Content-Range and Content-Length, or 416 with an announced length
  // of 0; the MIME type when known. Never a redirect.
  void get_response_headers(cef::Ref_Ptr<cef::Response> response, int64_t& response_length,
                            std::string& redirect_url) override;
  // Forward moves of the file; fails (-1) on cached data. Never defers.
  bool skip(int64_t bytes_to_skip, int64_t& bytes_skipped, cef::Ref_Ptr<cef::Resource_Skip_Callback> callback) override;
  // The bytes due, from the cache or the file; false with 0 at the end, false with -2 on a read error. Never
  // defers.
  bool read(void* data_out, int bytes_to_read, int& bytes_read, cef::Ref_Ptr<cef::Resource_Read_Callback> callback) override;
  // Closes the file.
  void cancel() override;

 protected:
  BaseResourceHandler();
  ~BaseResourceHandler() override;

  // Maps the request's URL to a local file. False: the URL cannot be served (404). True: `done` has been
  // called, or will be called exactly once later from any thread, with the path or with nothing.
  virtual bool GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) = 0;

  // The request URL as the browser gave it.
  const std::string& url() const { return url_; }

 private:
  class OpenFile;

  void HandleProcessRequest(const RequestHeaders& headers, const cef::URL_Parts& parts,
                            cef::Ref_Ptr<cef::Callback> callback);
  void Complete(std::optional<std::string> path, const std::string& range, cef::Ref_Ptr<cef::Callback> callback);
  void Fail(const cef::Ref_Ptr<cef::Callback>& callback);
  void ApplyRange(const std::string& value);
  void StoreInCache();

  std::string url_;
  std::string file_path_;
  std::shared_mutex stream_lock_;
  std::unique_ptr<OpenFile> stream_;
  std::optional<CachedAsset> cached_;
  int64_t cache_pos_ = 0;
  std::vector<char> body_;
  int64_t file_size_ = 0;
  std::filesystem::file_time_type modified_{};
  int64_t range_start_ = 0;
  int64_t range_end_ = -1;  // last byte served, inclusive; -1 with nothing to serve
  int32_t status_ = 0;
  bool failed_ = false;
  std::shared_ptr<std::string> mime_type_;
};

}  // namespace com::velmora::client::ui
