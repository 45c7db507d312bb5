#include "windows/desktop/common/command_line_quoting.h"

namespace com::velmora::client::ui {

std::wstring QuoteCommandLineArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes stand for themselves unless a quote follows them: then each must be doubled, and the quote
    // escaped.
    const size_t doubled = c == L'"' ? backslashes * 2 + 1 : backslashes;
    quoted.append(doubled, L'\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring BuildAutostartCommand(std::wstring_view absolute_program, const std::vector<std::wstring>& arguments) {
  std::wstring command = L"\"";
  command.append(absolute_program);
  command.push_back(L'"');
  for (const auto& argument : arguments) {
    command.push_back(L' ');
    command += QuoteCommandLineArgument(argument);
  }
  return command;
}

}  // namespace com::velmora::client::ui
