// The client's registration with the Linux desktop: a desktop entry beside the executable (the program, its
// icon, the URL schemes "vl3server" and "velmora"), icons in three sizes and a menu entry, redone when the
// recorded desktop-file version is below 2 or the entry is missing. It runs in every process the executable
// starts and never stops the start-up: a failure only prints "Failed to register xdg desktop integration".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace com::velmora::client::ui {

inline constexpr int kDesktopFileVersion = 2;
inline constexpr char kDesktopEntryName[] = "velmora-client.desktop";
inline constexpr char kDesktopFileVersionName[] = "desktop_file_version";

// `config_directory` is the profile's configuration directory (its parent holds the version file), and
// `program_path` the path the process was started with. The desktop tools (xdg-desktop-menu,
// xdg-icon-resource) are found through PATH and started without a shell; their exit status is ignored.
void RegisterDesktopIntegration(const std::filesystem::path& config_directory, const std::string& program_path);

// The desktop entry's Exec value for the executable, by the desktop-entry rules: a path with a reserved
// character is quoted, and inside the quotes '"', '`', '$' and '\' are escaped; '%' is doubled; then every
// '\' is escaped once more for the file's string syntax. No value for a path with a control character (a line
// break cannot be written in the entry).
std::optional<std::string> DesktopExecValue(const std::string& executable_path);

}  // namespace com::velmora::client::ui
