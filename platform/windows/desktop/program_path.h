// The full path of the running program, however long: an installation may lie deeper than MAX_PATH.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace com::velmora::client::ui {

inline std::wstring running_program_path() {
  std::vector<wchar_t> path(MAX_PATH);
  DWORD length = 0;
  // A path that does not fit fills the whole buffer: grown until it does.
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) >= path.size())
    path.resize(path.size() * 2);
  return std::wstring(path.data(), length);
}

}  // namespace com::velmora::client::ui
