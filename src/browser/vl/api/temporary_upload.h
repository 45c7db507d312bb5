// A private copy of bytes to upload (a data URL's, a shrunk avatar's): a file created exclusively (0600, no link
// followed) in a folder of its own made by mkdtemp (0700) in the system's temporary folder, so no planted link
// or file is followed or reused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace com::velmora::client::ui {

class TemporaryUpload {
 public:
  // The copy, named `name` where that is a plain file name (else 5 random characters); nothing, and nothing
  // left behind, when the folder or the file cannot be made or written.
  static std::optional<TemporaryUpload> write(const std::string& bytes, const std::string& name);
  const std::filesystem::path& file() const { return m_file; }
  // The copy goes with its folder.
  void remove() const;

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_file;
};

}  // namespace com::velmora::client::ui
