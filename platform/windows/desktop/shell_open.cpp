#include "windows/desktop/shell_open.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "windows/desktop/common/shell_open_rules.h"
#include "windows/desktop/system_information.h"

namespace com::velmora::client::ui {

namespace {

// A folder only when the file system says the path exists and is one; a path it cannot tell about (missing,
// or refused for another reason) is no folder, so it gets the checks rather than an error.
bool IsExistingFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool open_url_in_browser(const std::wstring& target) {
  const uint32_t major = RunningMajorVersion();
  const bool folder = IsExistingFolder(target);
  const std::wstring quoted = L"\"" + target + L"\"";
  if (NeedsOpenChecks(target, folder, major)) {
    wchar_t program[MAX_PATH] = {};
    const auto found = reinterpret_cast<INT_PTR>(FindExecutableW(quoted.c_str(), nullptr, program));
    if (found >= 32 && program[0] == L'\0') return false;
    const std::wstring extension = OpenTargetExtension(target);
    if (!extension.empty()) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
      RegCloseKey(key);
    }
  }
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = quoted.c_str();
  request.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&request) && reinterpret_cast<INT_PTR>(request.hInstApp) > 32;
}

bool show_file_in_folder(const std::wstring& path) {
  PIDLIST_ABSOLUTE items = nullptr;
  if (FAILED(SHParseDisplayName(path.c_str(), nullptr, &items, 0, nullptr)) || !items) return false;
  const HRESULT shown = SHOpenFolderAndSelectItems(items, 0, nullptr, 0);
  CoTaskMemFree(items);
  return SUCCEEDED(shown);
}

}  // namespace com::velmora::client::ui
