/*
 * Answers a resource request with the bytes of a local file, whole or as one byte range. open
 * refuses directory traversal and posts HandleProcessRequest to a file thread, which asks
 * GetFilePath for the path; Complete then settles size, range, MIME type and source, either a
 * cached copy or an open file. Only after continue_request do get_response_headers and read have
 * something to serve. A failure on the way sets failed_ and still continues the request, so that
 * the page gets a 404. stream_lock_ guards stream_, which cancel may take away between reads.
 */
#include "resources/base_resource_handler.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "cef/tasks.h"
#include "resources/mime_sniffing.h"
#include "resources/resource_environment.h"

namespace com::velmora::client::ui {
namespace {

// Files up to this size are collected while they are read and offered to the asset cache.
constexpr int64_t kCacheableSize = 5 * 1024 * 1024;
// Eight hours.
constexpr int64_t kCacheSeconds = 28800;
constexpr size_t kSniffBytes = 1024;

// A plain substring test, so a name that merely ends in two dots before a slash, as in "name../x",
// is refused too.
bool HasTraversal(const std::string& text) {
  return text.find("../") != std::string::npos || text.find("..\\") != std::string::npos;
}

// The URL before its query and fragment, as received: the parser resolves ".." segments, so the raw text
// is checked too.
std::string RawPathPart(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Changes ASCII letters only, whatever the locale, which is enough to match header names.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return s;
}

// A whole non-negative decimal number of at most 18 digits.
std::optional<int64_t> ParseOffset(std::string_view digits) {
  // Eighteen digits always fit in int64_t, so a longer number is refused instead of overflowing.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text: "12x" parses as 12 but stops before the x.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// The open file a request is served from: a descriptor read in place, moved forward by skips.
class BaseResourceHandler::OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() { Close(); }
  bool good() const { return fd_ >= 0 && !failed_; }
  int64_t position() const { return position_; }
  // Reads up to `size` bytes at `offset` without moving the position; the count, or -1.
  ssize_t ReadAt(void* out, size_t size, int64_t offset) {
    for (;;) {
      // pread takes its offset as an argument and leaves the descriptor's own offset alone, so
      // position_ is the only read position. A call interrupted by a signal is repeated, not
      // reported as an error.
      ssize_t n = ::pread(fd_, out, size, offset);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  // Reads at the position and moves past what was read; -1 marks the file failed.
  ssize_t Read(void* out, size_t size) {
    ssize_t n = ReadAt(out, size, position_);
    if (n < 0) {
      failed_ = true;
      return -1;
    }
    position_ += n;
    return n;
  }
  void Seek(int64_t position) { position_ = position; }
  void Close() {
    if (fd_ >= 0 && ::close(fd_) != 0) failed_ = true;
    // Makes a second Close harmless: cancel closes explicitly and the destructor closes again.
    fd_ = -1;
  }

 private:
  int fd_;
  int64_t position_ = 0;
  bool failed_ = false;
};

BaseResourceHandler::BaseResourceHandler() = default;
BaseResourceHandler::~BaseResourceHandler() = default;

bool BaseResourceHandler::open(cef::Ref_Ptr<cef::Request> request, bool& handle_request,
                               cef::Ref_Ptr<cef::Callback> callback) {
  // False here together with the returned true tells CEF that the decision comes later, through
  // the callback.
  handle_request = false;
  failed_ = false;
  url_ = request->url();
  cef::URL_Parts parts;
  cef::parse_url(url_, parts);
  RequestHeaders headers;
  for (const auto& [name, value] : request->header_map()) headers.emplace(name, value);

  constexpr uint32_t kRules = cef::Unescape_Normal | cef::Unescape_Url_Special_Chars_Except_Path_Separators;
  std::string raw = RawPathPart(url_);
  // Host and path are tested decoded as well, so dots written as escapes, as in "%2e%2e/", are
  // caught like plain ones.
  if (HasTraversal(cef::uri_decode(parts.host, kRules)) || HasTraversal(cef::uri_decode(parts.path, kRules)) ||
      HasTraversal(parts.path) || HasTraversal(raw) || HasTraversal(cef::uri_decode(raw, kRules))) {
    ResourceLogger()->debug("Failed to get file, bad request, contains invalid directory traversal");
    failed_ = true;
    handle_request = true;
    callback->continue_request();
    return true;
  }

  cef::Ref_Ptr<BaseResourceHandler> self(this);
  // The file system calls may block, so they run on a file thread. The task copies headers and
  // parts, which are locals of open, and its counted reference keeps the handler alive until it
  // has run.
  cef::post_task(cef::Thread_Id::File_User_Visible, [self, headers, parts, callback] {
    self->HandleProcessRequest(headers, parts, callback);
  });
  if (auto environment = GetResourceEnvironment()) {
    // There is no timer for the sweep: requests drive it, and ScheduleCleanup itself limits how
    // often one is posted.
    if (auto cache = environment->GetAssetCache()) cache->ScheduleCleanup();
  }
  return true;
}

void BaseResourceHandler::HandleProcessRequest(const RequestHeaders& headers, const cef::URL_Parts& parts,
                                               cef::Ref_Ptr<cef::Callback> callback) {
  // 206 is provisional: it only says that a Range header came, and ApplyRange may still turn it
  // into 416 once the file size is known.
  status_ = 200;
  std::string range;
  for (const auto& [name, value] : headers) {
    if (Lower(name) == "range") {
      range = value;
      status_ = 206;
      break;
    }
  }
  // The completion may come from any thread, once; a second call is dropped.
  auto used = std::make_shared<std::atomic<bool>>(false);
  cef::Ref_Ptr<BaseResourceHandler> self(this);
  // Holds a counted reference to the handler, so a path that arrives late still finds it alive.
  FilePathCallback done = [self, used, range, callback](std::optional<std::string> path) {
    if (used->exchange(true)) return;
    self->Complete(std::move(path), range, callback);
  };
  if (!GetFilePath(parts, done)) {
    // A false return fails the request, unless `done` already ran; the shared flag keeps the
    // callback from being continued twice.
    if (!used->exchange(true)) Fail(callback);
  }
}

void BaseResourceHandler::Fail(const cef::Ref_Ptr<cef::Callback>& callback) {
  failed_ = true;
  if (callback) callback->continue_request();
}

// One byte range of RFC 9110: "bytes=first-[last]" or "bytes=-suffix". Anything else, several ranges, or a
// range that selects nothing of the file answers 416.
void BaseResourceHandler::ApplyRange(const std::string& value) {
  auto unsatisfiable = [this] {
    status_ = 416;
    range_start_ = 0;
    // With a start of 0 and an end of -1 the range is empty, so its length, end - start + 1, is 0.
    range_end_ = -1;
  };
  if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return unsatisfiable();
  std::string_view range(value);
  range.remove_prefix(6);
  size_t dash = range.find('-');
  if (dash == std::string_view::npos) return unsatisfiable();
  std::string_view first_text = range.substr(0, dash);
  std::string_view last_text = range.substr(dash + 1);
  if (first_text.empty()) {
    auto suffix = ParseOffset(last_text);
    if (!suffix || *suffix == 0 || file_size_ == 0) return unsatisfiable();
    // A suffix counts from the end: of 1000 bytes, "bytes=-200" gives 800 to 999, and
    // "bytes=-5000" gives the whole file, 0 to 999.
    range_start_ = *suffix >= file_size_ ? 0 : file_size_ - *suffix;
    range_end_ = file_size_ - 1;
    return;
  }
  auto first = ParseOffset(first_text);
  // A start at or past the end selects nothing; for an empty file that is every start, including
  // 0.
  if (!first || *first >= file_size_) return unsatisfiable();
  int64_t last = file_size_ - 1;
  if (!last_text.empty()) {
    auto given = ParseOffset(last_text);
    if (!given || *given < *first) return unsatisfiable();
    // An end past the file is cut, not refused: "bytes=900-5000" of 1000 bytes gives 900 to 999,
    // while "bytes=200-100" was refused above.
    last = std::min(*given, file_size_ - 1);
  }
  range_start_ = *first;
  range_end_ = last;
}

void BaseResourceHandler::Complete(std::optional<std::string> path, const std::string& range,
                                   cef::Ref_Ptr<cef::Callback> callback) {
  if (!path || !callback) return Fail(callback);
  file_path_ = *path;
  std::error_code ec;
  auto status = std::filesystem::status(file_path_, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return Fail(callback);
  auto size = std::filesystem::file_size(file_path_, ec);
  if (ec) return Fail(callback);
  file_size_ = static_cast<int64_t>(size);
  // Taken before the content is read. If the file is rewritten during the read, the copy is cached
  // under the old time, and the next lookup with the new time misses it.
  modified_ = std::filesystem::last_write_time(file_path_, ec);
  if (ec) return Fail(callback);

  range_start_ = 0;
  // The end is inclusive, so an empty file has the range 0 to -1 and read finds nothing due.
  range_end_ = file_size_ - 1;
  if (status_ == 206) ApplyRange(range);

  std::shared_ptr<AssetCache> cache;
  if (auto environment = GetResourceEnvironment()) cache = environment->GetAssetCache();
  if (cache) {
    if (auto hit = cache->Get(url_, modified_)) {
      // The last-write time matched; a different length still shows that the copy is not this
      // file's content, so it is removed and the file is read afresh.
      if (static_cast<int64_t>(hit->data->size()) == file_size_) {
        cached_ = std::move(hit);
        // A copy, because get_response_headers may write to *mime_type_ while the cached text is
        // shared and constant.
        mime_type_ = std::make_shared<std::string>(*cached_->mime);
        cache_pos_ = range_start_;
        callback->continue_request();
        return;
      }
      cache->Remove(url_);
    }
  }

  std::unique_lock<std::shared_mutex> lock(stream_lock_);
  stream_ = std::make_unique<OpenFile>(file_path_);
  if (!stream_->good()) {
    stream_.reset();
    lock.unlock();
    return Fail(callback);
  }
  // An empty file has no content to sniff and gets no MIME type here.
  if (file_size_ > 0) {
    std::string extension = std::filesystem::path(file_path_).extension().string();
    // The extension includes its dot, which substr(1) removes: ".png" is looked up as "png".
    if (!extension.empty()) mime_type_ = std::make_shared<std::string>(cef::get_mime_type(extension.substr(1)));
    if (!mime_type_ || mime_type_->empty()) {
      std::string head(kSniffBytes, '\0');
      // ReadAt leaves the position alone, so sniffing the head does not consume bytes of the
      // answer.
      ssize_t n = stream_->ReadAt(head.data(), head.size(), 0);
      head.resize(n > 0 ? static_cast<size_t>(n) : 0);
      mime_type_ = std::make_shared<std::string>(MimeTypeFromContent(head));
    }
  }
  stream_->Seek(range_start_);
  callback->continue_request();
}

void BaseResourceHandler::get_response_headers(cef::Ref_Ptr<cef::Response> response, int64_t& response_length,
                                               std::string& redirect_url) {
  std::shared_lock<std::shared_mutex> lock(stream_lock_);
  if (failed_ || (!stream_ && !cached_) || (stream_ && !stream_->good())) {
    // An answer of its own, with an empty body: the page sees the 404, not a broken load.
    failed_ = true;
    response->set_status(404);
    response_length = 0;
    return;
  }
  response_length = 0;
  if (status_ == 200) response_length = file_size_;
  if (status_ == 206) {
    // Both ends are included: 900 to 999 is 100 bytes.
    response_length = range_end_ - range_start_ + 1;
    response->set_header_by_name("Content-Range",
                                 "bytes " + std::to_string(range_start_) + "-" + std::to_string(range_end_) + "/" +
                                     std::to_string(file_size_),
                                 true);
    response->set_header_by_name("Content-Length", std::to_string(response_length), true);
  }
  // The form with "*" tells the client the real size, so that it can ask again for a range that
  // exists. The length stays 0.
  if (status_ == 416) response->set_header_by_name("Content-Range", "bytes */" + std::to_string(file_size_), true);
  if (mime_type_) {
    // Reached with an empty type when neither extension nor content gave one, or when the cached
    // copy carries none; the text after the URL's last dot is tried then.
    if (mime_type_->empty()) {
      size_t dot = url_.rfind('.');
      *mime_type_ = cef::get_mime_type(dot == std::string::npos ? url_ : url_.substr(dot + 1));
    }
    if (!mime_type_->empty()) response->set_mime_type(*mime_type_);
  }
  response->set_status(status_);
}

bool BaseResourceHandler::read(void* data_out, int bytes_to_read, int& bytes_read,
                               cef::Ref_Ptr<cef::Resource_Read_Callback> callback) {
  bytes_read = 0;
  if (status_ == 416 || failed_) return false;   // no body
  // A cached empty file falls through to the !stream_ branch, where it ends normally with 0 bytes.
  if (cached_ && !cached_->data->empty()) {
    int64_t due = std::min<int64_t>(range_end_ - cache_pos_ + 1, bytes_to_read);
    if (due <= 0) return false;
    std::memcpy(data_out, cached_->data->data() + cache_pos_, static_cast<size_t>(due));
    cache_pos_ += due;
    bytes_read = static_cast<int>(due);
    return true;
  }
  std::unique_lock<std::shared_mutex> lock(stream_lock_);
  if (!stream_) {
    if (cached_) return false;  // a cached empty file: nothing to serve
    // A negative count with false reports a failed read to CEF, whereas 0 with false is the normal
    // end.
    bytes_read = -2;
    return false;
  }
  // Never more than the range still owes: at position 900 of a range ending at 999, a 4096-byte
  // buffer gets at most 100 bytes.
  int64_t due = std::min<int64_t>(range_end_ - stream_->position() + 1, bytes_to_read);
  if (due <= 0) {
    stream_.reset();
    // Reached on the call after the last byte. Only a body as long as the file is stored, so a
    // partial range or an answer with skipped bytes never enters the cache as if it were the whole
    // file.
    if (file_size_ <= kCacheableSize && static_cast<int64_t>(body_.size()) == file_size_) StoreInCache();
    return false;
  }
  ssize_t n = stream_->Read(data_out, static_cast<size_t>(due));
  if (n < 0) {
    bytes_read = -2;
    return false;
  }
  if (n == 0) {
    // The file ended early (it shrank meanwhile): the announced bytes cannot all come.
    bytes_read = -2;
    stream_.reset();
    return false;
  }
  if (file_size_ <= kCacheableSize) {
    // Larger files are not collected, since AssetCache::Put would ignore them and the copy would
    // only cost memory.
    body_.insert(body_.end(), static_cast<char*>(data_out), static_cast<char*>(data_out) + n);
  }
  bytes_read = static_cast<int>(n);
  return true;
}

void BaseResourceHandler::StoreInCache() {
  auto environment = GetResourceEnvironment();
  auto cache = environment ? environment->GetAssetCache() : nullptr;
  if (!cache) return;
  // Keyed by the full URL, query included, just as Complete looks it up, so two URLs of one file
  // are cached separately.
  cache->Put(url_, std::string_view(body_.data(), body_.size()), mime_type_ ? *mime_type_ : std::string(),
             modified_, kCacheSeconds);
  body_.clear();
  // Put made its own copy, so this buffer is given back at once instead of living as long as the
  // handler.
  body_.shrink_to_fit();
}

bool BaseResourceHandler::skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
                               cef::Ref_Ptr<cef::Resource_Skip_Callback> callback) {
  std::unique_lock<std::shared_mutex> lock(stream_lock_);
  if (!stream_ || bytes_to_skip <= 0) {
    bytes_skipped = -2;
    return false;
  }
  // Only the position moves; the skipped bytes are not added to body_, which therefore stays
  // shorter than the file.
  stream_->Seek(stream_->position() + bytes_to_skip);
  bytes_skipped = bytes_to_skip;
  return true;
}

void BaseResourceHandler::cancel() {
  // The exclusive lock waits for a read in progress, so the descriptor is not closed under it; a
  // read that comes later finds no stream and reports failure.
  std::unique_lock<std::shared_mutex> lock(stream_lock_);
  if (stream_) {
    stream_->Close();
    stream_.reset();
  }
}

}  // namespace com::velmora::client::ui
