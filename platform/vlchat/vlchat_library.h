// The outside chat library, opened at run time: "libvlchat_client_lib.so" from the program's own folder
// first, else wherever the dynamic loader finds it, with immediate binding and global symbols. It is
// usable when its version is above 0. Functions are looked up by name.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora::vlchat {

class VLChat_Library {
 public:
  // Opens the library: from `path` when given, else the executable's folder, else the loader's search.
  // A library that cannot be opened leaves this object not ready (error() says why).
  explicit VLChat_Library(const std::string& path = std::string());
  ~VLChat_Library();
  VLChat_Library(const VLChat_Library&) = delete;
  VLChat_Library& operator=(const VLChat_Library&) = delete;

  bool loaded() const { return m_handle != nullptr; }
  // vlchat_getLibraryVersion's answer; 0 when the library or the function is missing.
  int32_t version() const { return m_version; }
  bool ready() const { return m_version > 0; }
  // The exported function of that name, null when absent.
  void* symbol(const char* name) const;
  const std::string& error() const { return m_error; }

  static constexpr const char* kFileName = "libvlchat_client_lib.so";

 private:
  void* m_handle = nullptr;
  int32_t m_version = 0;
  std::string m_error;
};

}  // namespace com::velmora::vlchat
