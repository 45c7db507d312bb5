// Starting the client when the user signs in: the value "Velmora" under the current user's Run key.
#pragma once

#include <string>
#include <string_view>

namespace com::velmora::client::ui {

// The command the Run value holds for `command_line` (the program's whole command line): its first argument
// made absolute, then the other arguments quoted so that the next start splits them back unchanged. Throws
// std::filesystem::filesystem_error for the operation "absolute" when the path cannot be made absolute.
std::wstring build_autostart_command(std::wstring_view command_line);
// True when the Run value exists as a text and equals the autostart command of `command_line` exactly.
bool get_autostart(std::wstring_view command_line);
// Writes (enable) or deletes the Run value; true on success. Deleting a value that does not exist fails.
bool set_autostart(std::wstring_view command_line, bool enable);

}  // namespace com::velmora::client::ui
