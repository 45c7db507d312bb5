/*
 * Writes bytes to a file in a freshly made temporary folder and hands back an object through which
 * the folder and file are later removed; a failed write leaves no object and triggers the same
 * removal.
 */
#include "api/temporary_upload.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/utilities.h"

namespace com::velmora::client::ui {

namespace fs = std::filesystem;

std::optional<TemporaryUpload> TemporaryUpload::write(const std::string& bytes, const std::string& name) {
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "velmora-upload-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (error || ::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  TemporaryUpload upload;
  upload.m_folder = pattern;
  // A name that could lead out of the folder is replaced by a generated one.
  const bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  upload.m_file = upload.m_folder / (plain ? name : GenerateRandomString(5));
  const int fd = ::open(upload.m_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < bytes.size();) {
    // One write may take only part: 4 of 10 bytes leaves 6 for the next round.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    upload.remove();
    return std::nullopt;
  }
  return upload;
}

void TemporaryUpload::remove() const {
  std::error_code ignored;
  fs::remove_all(m_folder, ignored);
}

}  // namespace com::velmora::client::ui
