/*
 * Opens the chat library in the constructor, holds its handle for symbol lookups and gives it up
 * in the destructor, so a pointer from symbol() must not be used after the object is gone.
 */
#include "vlchat/vlchat_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "vlchat/vlchat_types.h"

namespace com::velmora::vlchat {
namespace {

std::string executableFolder() {
  char buffer[PATH_MAX];
  // readlink adds no NUL, so the string is built from the returned count.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  // The slash stays, so a file name can be appended: "/opt/app/client" gives "/opt/app/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* open(const std::string& path, std::string& error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* text = ::dlerror();
    error = text ? text : "cannot open " + path;
  }
  return handle;
}

}  // namespace

VLChat_Library::VLChat_Library(const std::string& path) {
  if (!path.empty()) {
    m_handle = open(path, m_error);
  } else {
    m_handle = open(executableFolder() + kFileName, m_error);
    if (!m_handle) m_handle = open(kFileName, m_error);
  }
  if (!m_handle) return;
  // A failed first attempt leaves its text here even when the second one succeeds.
  m_error.clear();
  if (auto version = reinterpret_cast<vlchat_getLibraryVersion_fn>(symbol("vlchat_getLibraryVersion"))) m_version = version();
}

VLChat_Library::~VLChat_Library() {
  if (m_handle) ::dlclose(m_handle);
}

void* VLChat_Library::symbol(const char* name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

}  // namespace com::velmora::vlchat
