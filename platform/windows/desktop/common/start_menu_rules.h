// The start-up's registration of the Start-menu shortcut and of the toast activator: which shortcut is
// stamped, where the activator's server lives, and the exception the start-up raises for a failed COM or
// registry call.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace com::velmora::client::ui {

// A failed COM or registry call of the start-up, with its HRESULT (or registry status).
class com_exception : public std::exception {
 public:
  explicit com_exception(int32_t result);
  // "Failure with HRESULT of XXXXXXXX" (eight upper-case hexadecimal digits). The text belongs to this
  // exception, so other exceptions raised meanwhile do not change it.
  const char* what() const noexcept override;
  int32_t result() const noexcept { return m_result; }

 private:
  int32_t m_result;
  char m_text[64];
};

// Raises com_exception with `status` unless it is 0.
void check_status(long status);

inline constexpr wchar_t kToastActivatorClsid[] = L"{5C4D8D77-5B87-40CA-884E-F56858227E5C}";
inline constexpr wchar_t kToastActivatorKey[] = L"Software\\Classes\\CLSID\\{5C4D8D77-5B87-40CA-884E-F56858227E5C}";
inline constexpr wchar_t kToastServerName[] = L"alertbridge.exe";
inline constexpr wchar_t kShortcutBelowFolder[] = L"\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora.lnk";
inline constexpr wchar_t kShortcutAppUserModelId[] = L"VelmoraDEV";
// The fixed buffers the shortcut's path is put together in, terminating null included.
inline constexpr size_t kShortcutPathUnits = 260;

// The program's folder of `program_path` with its trailing separator, followed by the toast server's name.
std::wstring toast_server_path(const std::wstring& program_path);

// The Start-menu shortcut that gets stamped. A program whose folder begins (case-sensitively) with the
// local application-data folder is installed for the user, and its shortcut is below the roaming
// application-data folder; any other below the machine's program-data folder. Nothing when that folder's
// variable is missing or the path does not fit in kShortcutPathUnits.
std::optional<std::wstring> start_menu_shortcut_path(const std::optional<std::wstring>& local_app_data,
                                                     const std::wstring& program_folder,
                                                     const std::optional<std::wstring>& app_data,
                                                     const std::optional<std::wstring>& program_data);

}  // namespace com::velmora::client::ui
