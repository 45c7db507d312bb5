#include "windows/desktop/common/file_name_rules.h"

#include <set>
#include <string>

namespace com::velmora::client::ui {
namespace {

// Built once on first use; a function-local static is initialised thread-safely. Upper case: a name is
// compared in upper case, as Windows opens these devices whatever the case.
const std::set<std::string, std::less<>>& ReservedDeviceNames() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> table = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* port : {"COM", "LPT"}) {
      for (char digit = '0'; digit <= '9'; ++digit) table.insert(std::string(port) + digit);
      // The superscript digits one, two and three in UTF-8.
      for (const char* superscript : {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"}) table.insert(std::string(port) + superscript);
    }
    return table;
  }();
  return names;
}

}  // namespace

bool IsValidFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;  // NUL included
  }
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (ReservedDeviceNames().contains(base)) return false;
  return name.back() != '.' && name.back() != ' ';
}

}  // namespace com::velmora::client::ui
