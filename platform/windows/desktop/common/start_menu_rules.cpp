#include "windows/desktop/common/start_menu_rules.h"

#include <cstdio>

namespace com::velmora::client::ui {

com_exception::com_exception(int32_t result) : m_result(result) {
  std::snprintf(m_text, sizeof m_text, "Failure with HRESULT of %08X", static_cast<uint32_t>(result));
}

const char* com_exception::what() const noexcept { return m_text; }

void check_status(long status) {
  if (status != 0) throw com_exception(static_cast<int32_t>(status));
}

std::wstring toast_server_path(const std::wstring& program_path) {
  const size_t separator = program_path.find_last_of(L"\\/");
  const std::wstring folder = separator == std::wstring::npos ? L"" : program_path.substr(0, separator + 1);
  return folder + kToastServerName;
}

std::optional<std::wstring> start_menu_shortcut_path(const std::optional<std::wstring>& local_app_data,
                                                     const std::wstring& program_folder,
                                                     const std::optional<std::wstring>& app_data,
                                                     const std::optional<std::wstring>& program_data) {
  const bool per_user = local_app_data && program_folder.starts_with(*local_app_data);
  const std::optional<std::wstring>& base = per_user ? app_data : program_data;
  if (!base) return std::nullopt;
  std::wstring path = *base + kShortcutBelowFolder;
  if (path.size() + 1 > kShortcutPathUnits) return std::nullopt;
  return path;
}

}  // namespace com::velmora::client::ui
