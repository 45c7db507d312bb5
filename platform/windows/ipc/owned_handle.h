// One owned Windows handle, closed with its owner. Null and INVALID_HANDLE_VALUE both count as empty and are
// kept as null.
#pragma once

#include <windows.h>

#include <utility>

namespace com::velmora::ipc {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) { reset(handle); }
  OwnedHandle(OwnedHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_handle, nullptr));
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != nullptr; }
  HANDLE release() { return std::exchange(m_handle, nullptr); }
  // Closes a held handle and holds `handle`; the thread's last error survives the close, so a caller that
  // takes a handle from a failed call still reads that call's error.
  void reset(HANDLE handle = nullptr) {
    if (handle == INVALID_HANDLE_VALUE) handle = nullptr;
    if (m_handle && m_handle != handle) {
      const DWORD error = GetLastError();
      CloseHandle(m_handle);
      SetLastError(error);
    }
    m_handle = handle;
  }

 private:
  HANDLE m_handle = nullptr;
};

}  // namespace com::velmora::ipc
