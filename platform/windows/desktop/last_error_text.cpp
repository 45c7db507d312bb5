/*
 * Turns the calling thread's last error into text: the code is read first, before another call can
 * replace it, and the buffer the system allocates is copied, then freed.
 */
#include "windows/desktop/last_error_text.h"

#include <windows.h>

namespace com::velmora::client::ui {

std::string GetLastErrorText() {
  const DWORD code = GetLastError();
  char* buffer = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::string text(buffer, length);
  LocalFree(buffer);
  return text;
}

}  // namespace com::velmora::client::ui
