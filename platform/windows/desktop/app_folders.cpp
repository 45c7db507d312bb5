/*
 * Finds the shell's per-user folders and leaves the choice of subfolder and profile name to the
 * rules in app_folder_rules.h. The product, log and cache functions each pass a shell folder and a
 * failure callback to ProductFolder, while the legacy client folder is only worked out, with no
 * callback. Downloads and the executable's folder come straight from system calls.
 */
#include "windows/desktop/app_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>

#include "windows/desktop/common/app_folder_rules.h"

namespace com::velmora::client::ui {
namespace {

// Creates the folder if it is missing. A failed lookup yields an empty path, which the callers
// pass on unchecked.
std::filesystem::path ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return std::filesystem::path(path);
}

// Converts in two calls, the first measuring and the second filling. The explicit length keeps a
// terminator out of the count; a failed measurement gives an empty string.
std::string AnsiText(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

Folder_Failure Reporting(const Folder_Warning& warn) {
  // Captures a copy of `warn`, so the callback does not depend on the caller's temporary default
  // argument.
  return [warn](const std::filesystem::path& folder) {
    const std::string line = "Failed to create " + AnsiText(folder.wstring());
    if (warn) {
      warn(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  };
}

}  // namespace

std::filesystem::path get_product_app_data_dir(std::wstring_view profile_switch, const Folder_Warning& warn) {
  return ProductFolder(ShellFolder(CSIDL_APPDATA), {}, profile_switch, Reporting(warn));
}

std::filesystem::path get_client_app_data_dir(std::wstring_view profile_switch) {
  return LegacyClientFolder(ShellFolder(CSIDL_APPDATA), profile_switch);
}

std::filesystem::path GetLogsDirectory(std::wstring_view profile_switch, const Folder_Warning& warn) {
  return ProductFolder(ShellFolder(CSIDL_LOCAL_APPDATA), {L"Logs"}, profile_switch, Reporting(warn));
}

std::filesystem::path GetCacheDirectory(std::wstring_view profile_switch, const Folder_Warning& warn) {
  return ProductFolder(ShellFolder(CSIDL_LOCAL_APPDATA), {L"Cache"}, profile_switch, Reporting(warn));
}

std::filesystem::path GetDownloadsDirectory() {
  wchar_t* path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path)) && path) {
    folder = std::filesystem::path(path);
  }
  // Needed after a failed call too; a null pointer is accepted. `folder` already holds its own
  // copy.
  CoTaskMemFree(path);
  return folder;
}

std::wstring GetExecutableDirectory() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH);
  return ExecutableFolderOf(std::wstring_view(path, length < MAX_PATH ? length : MAX_PATH));
}

}  // namespace com::velmora::client::ui
