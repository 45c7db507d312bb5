// Writing a command line that Windows splits back into the same arguments (the rules of the system's own
// splitter: blanks and tabs separate, double quotes group, backslashes escape only before a quote), and the
// autostart command built from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::client::ui {

// `argument` as one argument of a command line: unchanged when it is not empty and holds no blank, tab,
// line break or double quote; otherwise inside double quotes, each quote escaped with a backslash and every
// run of backslashes before a quote (or before the closing quote) doubled.
std::wstring QuoteCommandLineArgument(std::wstring_view argument);

// The autostart command: the program's absolute path in double quotes (a Windows path holds no quote), then
// each argument after one blank, quoted as above so that the next start splits it back unchanged.
std::wstring BuildAutostartCommand(std::wstring_view absolute_program, const std::vector<std::wstring>& arguments);

}  // namespace com::velmora::client::ui
