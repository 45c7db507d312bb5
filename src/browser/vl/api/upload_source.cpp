#include "api/upload_source.h"

#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "shell/utilities.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

// A text that names no file and starts "data:" is taken for a data URL.
bool looksLikeDataUrl(const std::string& source) {
  std::error_code error;
  return source.rfind("data:", 0) == 0 && !fs::exists(fs::path(source), error);
}

std::string iconCrcText(const std::string& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return std::to_string(static_cast<uint32_t>(crc));
}

// The page names the file and the caller is the UI thread: a FIFO or device is refused, never waited on.
std::pair<uint32_t, std::string> readIconFile(const fs::path& file) {
  try {
    return {0, ReadRegularFileContents(file.string(), kMaxIconBytes)};
  } catch (const std::invalid_argument& e) {
    return {std::string(e.what()) == "file too large" ? kErrorInvalidFileSize : kErrorFileNotFound, std::string()};
  }
}

}  // namespace

TimePoint transferNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

uint32_t ChannelUploadSource::prepare(const std::string& source, const std::string& remotePath) {
  if (!looksLikeDataUrl(source)) {
    m_localFile = source;
    return 0;
  }
  if (source.size() <= 12 || source.find(";base64,", 5) == std::string::npos) return kErrorInvalidParameter;
  std::string bytes;
  try {
    bytes = ReadFileContents(source, kMaxDataUrlBytes);
  } catch (const std::invalid_argument& e) {
    return std::string(e.what()) == "file too large" ? kErrorInvalidFileSize : kErrorInvalidParameter;
  }
  // The payload must decode: an empty result of a non-empty payload is no upload of nothing.
  if (bytes.empty() && source.size() > source.find(',') + 1) return kErrorInvalidParameter;
  auto temporary = TemporaryUpload::write(bytes, fs::path(remotePath).filename().string());
  if (!temporary) return kErrorFileIo;
  m_localFile = temporary->file().string();
  m_temporary = std::move(temporary);
  m_bytes = std::move(bytes);
  return 0;
}

void ChannelUploadSource::finish(uint32_t code, TimePoint at, uint64_t size, Order order) {
  if (m_temporary) {
    m_temporary->remove();
    m_temporary.reset();
  }
  if (order == Order::AnswerFirst) {
    m_answer->answer(code, at, size);
  } else {
    m_answer->releaseThenAnswer(code, at, size);
  }
}

std::pair<uint32_t, std::string> iconCrcOf(const std::optional<std::string>& dataBytes, const std::string& file) {
  if (dataBytes) {
    if (dataBytes->size() > kMaxIconBytes) return {kErrorInvalidFileSize, std::string()};
    return {0, iconCrcText(*dataBytes)};
  }
  auto [code, content] = readIconFile(file);
  if (code != 0) return {code, std::string()};
  return {0, iconCrcText(content)};
}

}  // namespace com::velmora::client::ui
