#include "windows/desktop/command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace com::velmora::client::ui {

std::vector<std::wstring> split_command_line(std::wstring_view command_line) {
  std::vector<std::wstring> arguments;
  if (command_line.empty()) return arguments;
  const std::wstring text(command_line);  // the splitter needs a terminated text
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(text.c_str(), &count);
  if (!parts) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(parts[i]);
  LocalFree(parts);
  return arguments;
}

}  // namespace com::velmora::client::ui
