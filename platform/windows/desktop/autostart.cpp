#include "windows/desktop/autostart.h"

#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "windows/desktop/command_line.h"
#include "windows/desktop/common/command_line_quoting.h"

namespace com::velmora::client::ui {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"Velmora";

std::wstring AbsolutePath(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = path.empty() ? 0
                                      : GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                                         nullptr);
    if (length == 0) {
      const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
      throw std::filesystem::filesystem_error("absolute", std::filesystem::path(path), error);
    }
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);  // the size it needs, its terminating null included
  }
}

}  // namespace

std::wstring build_autostart_command(std::wstring_view command_line) {
  std::vector<std::wstring> arguments = split_command_line(command_line);
  const std::wstring program = AbsolutePath(arguments.empty() ? std::wstring() : arguments.front());
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return BuildAutostartCommand(program, arguments);
}

bool get_autostart(std::wstring_view command_line) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<wchar_t> stored(size / sizeof(wchar_t) + 1);
  size = static_cast<DWORD>(stored.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, stored.data(), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The size read counts the terminating null, which the comparison leaves out.
  const std::wstring value(stored.data(), size >= sizeof(wchar_t) ? size / sizeof(wchar_t) - 1 : 0);
  return value == build_autostart_command(command_line);
}

bool set_autostart(std::wstring_view command_line, bool enable) {
  // Built first: a path that cannot be made absolute throws before the key is touched.
  const std::wstring command = enable ? build_autostart_command(command_line) : std::wstring();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  LSTATUS status;
  if (enable) {
    status = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key, kRunValue);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

}  // namespace com::velmora::client::ui
