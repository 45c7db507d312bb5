// Where the client's per-user folders lie below the user's shell folders: the product folder "Velmora" with
// the profile as the last component (so several profiles run side by side), the older "VL5Client" location
// an existing configuration is taken over from, and the program's own folder.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace com::velmora::client::ui {

// Told the path of a folder that could not be created.
using Folder_Failure = std::function<void(const std::filesystem::path& folder)>;

// The profile: the value of the switch "cpa" (`profile_switch`, empty when absent or given without a
// value), or "Default".
std::wstring ProfileNameFor(std::wstring_view profile_switch);

// `shell_folder` / "Velmora" / each of `middle` / the profile, created with every missing parent when it is
// missing; `failed` hears of a creation that failed, and the path is returned all the same. Empty (nothing
// created, nothing told) when the shell folder is empty, i.e. not available.
std::filesystem::path ProductFolder(const std::filesystem::path& shell_folder,
                                    std::initializer_list<const wchar_t*> middle, std::wstring_view profile_switch,
                                    const Folder_Failure& failed);

// `shell_folder` / "VL5Client", with "_" and the profile appended to that component when a profile is given
// ("VL5Client_work"); never created. Empty when the shell folder is.
std::filesystem::path LegacyClientFolder(const std::filesystem::path& shell_folder, std::wstring_view profile_switch);

// The folder of a module path with its trailing separator: D:\Apps\Client\client.exe gives D:\Apps\Client\.
// Empty when the path holds no separator.
std::wstring ExecutableFolderOf(std::wstring_view module_path);

}  // namespace com::velmora::client::ui
