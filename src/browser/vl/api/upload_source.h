// What the channel file transfers share: the two continuations of one transfer (its result answered once, its
// progress released once), the source of an upload (a local file, or a data URL's bytes in a private temporary
// copy that goes when the upload ends), and the names server icons are stored under (the CRC-32 of their
// bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/channel_domain.h"
#include "api/return_code_request.h"
#include "api/temporary_upload.h"

namespace com::velmora::client::ui {

inline constexpr uint32_t kErrorFileNotFound = 2051;
inline constexpr uint32_t kErrorFileIo = 2052;
inline constexpr uint32_t kErrorInvalidFileSize = 2057;
inline constexpr size_t kMaxIconBytes = 10485760;
// A data URL handed to the HTTPS uploads may carry at most this many bytes.
inline constexpr size_t kMaxDataUrlBytes = 5242880;

// The current time in whole microseconds.
TimePoint transferNow();

// The two continuations of one transfer: the result answered once, the progress released once (the renderer
// forgets the page's function at the release). A transfer's handlers are called one at a time and no progress
// after the result, so the holder needs no lock of its own.
class TransferAnswer {
 public:
  TransferAnswer(ChannelTransferDone done, ChannelTransferProgress progress)
      : m_done(std::move(done)), m_progress(std::move(progress)) {}

  void progress(uint64_t size, uint64_t bytes, TimePoint started, TimePoint reported) const {
    if (m_progress) (*m_progress)(size, bytes, started, reported);
  }
  // The result, then the release.
  void answer(uint32_t code, TimePoint at = {}, uint64_t size = 0) {
    m_done(code, at, size);
    m_progress.reset();
  }
  // The release, then the result.
  void releaseThenAnswer(uint32_t code, TimePoint at = {}, uint64_t size = 0) {
    m_progress.reset();
    m_done(code, at, size);
  }

 private:
  ChannelTransferDone m_done;
  std::optional<ChannelTransferProgress> m_progress;
};

// A progress handler that passes its four values on to the answer's progress callback.
inline auto progressTo(std::shared_ptr<TransferAnswer> answer) {
  return [answer = std::move(answer)](uint64_t size, uint64_t bytes, TimePoint started, TimePoint reported) {
    answer->progress(size, bytes, started, reported);
  };
}

// The local file of an HTTPS upload with the upload's continuations; a data URL's temporary copy goes with
// finish().
class ChannelUploadSource {
 public:
  explicit ChannelUploadSource(std::shared_ptr<TransferAnswer> answer) : m_answer(std::move(answer)) {}

  // Takes the page's source (a local path or a "data:...;base64,..." URL for which no file exists) for the
  // remote path: 0, or 1538 (no base64 data URL, or one that does not decode), 2057 (over 5 MiB) or 2052 (the
  // copy cannot be made). A data URL's bytes are copied, named after the remote path's last component, into a
  // folder of their own.
  uint32_t prepare(const std::string& source, const std::string& remotePath);

  const std::string& localFile() const { return m_localFile; }
  // The bytes a data URL carried (none for a local file).
  const std::optional<std::string>& dataBytes() const { return m_bytes; }

  enum class Order { ReleaseFirst, AnswerFirst };
  // Removes a temporary copy, then releases the progress and answers (code, at, size) in that order.
  void finish(uint32_t code, TimePoint at = {}, uint64_t size = 0, Order order = Order::ReleaseFirst);

  const std::shared_ptr<TransferAnswer>& answer() const { return m_answer; }

 private:
  std::shared_ptr<TransferAnswer> m_answer;
  std::string m_localFile;
  std::optional<TemporaryUpload> m_temporary;
  std::optional<std::string> m_bytes;
};

// The decimal CRC-32 (unsigned, as zlib computes it) that names a server icon: of a data URL's decoded bytes
// when there are some, else of the file's (at most 10 MiB: 2057 for a larger one, 2051 for one that cannot be
// read).
std::pair<uint32_t, std::string> iconCrcOf(const std::optional<std::string>& dataBytes, const std::string& file);

}  // namespace com::velmora::client::ui
