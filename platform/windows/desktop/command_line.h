// A command line split into its arguments by the system's own rules, the ones every started program's
// runtime applies to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::client::ui {

// The arguments of `command_line`, the program first; none for an empty text (the system's splitter would
// give the running program's path) or when the splitter fails.
std::vector<std::wstring> split_command_line(std::wstring_view command_line);

}  // namespace com::velmora::client::ui
