#include "windows/desktop/common/app_folder_rules.h"

#include <system_error>

namespace com::velmora::client::ui {

std::wstring ProfileNameFor(std::wstring_view profile_switch) {
  return profile_switch.empty() ? std::wstring(L"Default") : std::wstring(profile_switch);
}

std::filesystem::path ProductFolder(const std::filesystem::path& shell_folder,
                                    std::initializer_list<const wchar_t*> middle, std::wstring_view profile_switch,
                                    const Folder_Failure& failed) {
  if (shell_folder.empty()) return {};
  std::filesystem::path folder = shell_folder / L"Velmora";
  for (const wchar_t* component : middle) folder /= component;
  folder /= ProfileNameFor(profile_switch);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    // A file standing where the folder belongs is a failure too, not a folder that exists.
    const bool created = std::filesystem::create_directories(folder, error);
    if ((!created || error) && failed) failed(folder);
  }
  return folder;
}

std::filesystem::path LegacyClientFolder(const std::filesystem::path& shell_folder, std::wstring_view profile_switch) {
  if (shell_folder.empty()) return {};
  std::wstring component = L"VL5Client";
  if (!profile_switch.empty()) component += L"_" + std::wstring(profile_switch);
  return shell_folder / component;
}

std::wstring ExecutableFolderOf(std::wstring_view module_path) {
  const size_t separator = module_path.find_last_of(L"\\/");
  if (separator == std::wstring_view::npos) return {};
  return std::wstring(module_path.substr(0, separator + 1));
}

}  // namespace com::velmora::client::ui
