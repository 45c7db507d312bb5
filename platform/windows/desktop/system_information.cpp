#include "windows/desktop/system_information.h"

#include <windows.h>

#include <cstdio>
#include <optional>

#include "windows/desktop/common/system_information_text.h"

namespace com::velmora {
namespace {

using Rtl_Get_Version = LONG(WINAPI*)(OSVERSIONINFOEXW*);
using Is_Wow64_Process = BOOL(WINAPI*)(HANDLE, BOOL*);

// The system's own procedure, looked up by name: the cast from the generic procedure type is what
// GetProcAddress asks of its callers.
template <typename Function>
Function LookUp(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// The running system's version record (sizes set); nothing when ntdll lacks the call or it fails.
std::optional<OSVERSIONINFOEXW> VersionRecord() {
  auto rtl_get_version = LookUp<Rtl_Get_Version>(L"ntdll.dll", "RtlGetVersion");
  if (!rtl_get_version) return std::nullopt;
  OSVERSIONINFOEXW record{};
  record.dwOSVersionInfoSize = sizeof record;
  if (rtl_get_version(&record) != 0) return std::nullopt;
  return record;
}

}  // namespace

uint32_t RunningMajorVersion() {
  const auto record = VersionRecord();
  return record ? record->dwMajorVersion : 0;
}

bool fnIsWow64Process() {
  auto is_wow64 = LookUp<Is_Wow64_Process>(L"kernel32", "IsWow64Process");
  if (!is_wow64) return false;
  BOOL flag = FALSE;
  if (!is_wow64(GetCurrentProcess(), &flag)) {
    std::fputs("SystemInfo: Error in fnIsWow64Process\n", stderr);
    return false;
  }
  return flag != FALSE;
}

std::string SystemInformation() {
  SYSTEM_INFO system{};
  if (fnIsWow64Process()) {
    GetNativeSystemInfo(&system);
  } else {
    GetSystemInfo(&system);
  }
  std::optional<Windows_Version> version;
  if (const auto record = VersionRecord()) {
    version = Windows_Version{record->dwMajorVersion,     record->dwMinorVersion,     record->dwBuildNumber,
                              record->wServicePackMajor, record->wServicePackMinor, record->wProductType};
  }
  const Windows_Processor processor{system.wProcessorArchitecture, system.dwProcessorType};
  return SystemInformationText(version, processor, GetSystemMetrics(SM_SERVERR2) != 0);
}

}  // namespace com::velmora
