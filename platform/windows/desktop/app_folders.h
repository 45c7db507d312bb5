// The Windows bodies of the client's per-user folder functions, over the user's shell folders. The profile
// comes in as the value of the command line's switch "cpa" (empty when absent or without a value). None
// keeps state or throws; a folder that cannot be created is reported through `warn` ("Failed to create
// <path>", the path in the system's ANSI code page; standard error when `warn` is empty) and returned all
// the same.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace com::velmora::client::ui {

using Folder_Warning = std::function<void(const std::string& line)>;

// The roaming application-data folder / "Velmora" / profile, created; the configuration folder.
std::filesystem::path get_product_app_data_dir(std::wstring_view profile_switch, const Folder_Warning& warn = {});
// The roaming application-data folder / "VL5Client[_<profile>]"; never created.
std::filesystem::path get_client_app_data_dir(std::wstring_view profile_switch);
// The local application-data folder / "Velmora" / "Logs" / profile, created.
std::filesystem::path GetLogsDirectory(std::wstring_view profile_switch, const Folder_Warning& warn = {});
// The local application-data folder / "Velmora" / "Cache" / profile, created.
std::filesystem::path GetCacheDirectory(std::wstring_view profile_switch, const Folder_Warning& warn = {});
// The user's Downloads folder (made by the shell when missing); empty when the shell has none.
std::filesystem::path GetDownloadsDirectory();
// The running program's folder with its trailing separator.
std::wstring GetExecutableDirectory();

}  // namespace com::velmora::client::ui
