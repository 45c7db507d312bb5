#include "windows/desktop/common/file_name_rules.h"

#include <set>
#include <string>

namespace com::velmora::client::ui {
namespace {

// Built once on first use; a function-local static is initialised thread-safely.
const std::set<std::string, std::less<>>& ReservedDeviceNames() {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> table = {"CON", "PRN", "AUX", "NUL"};
    for (char digit = '1'; digit <= '9'; ++digit) {
      table.insert(std::string("COM") + digit);
      table.insert(std::string("LPT") + digit);
    }
    return table;
  }();
  return names;
}

}  // namespace

bool IsValidFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos) return false;
  if (ReservedDeviceNames().contains(name.substr(0, name.find('.')))) return false;
  return name.back() != '.' && name.back() != ' ';
}

}  // namespace com::velmora::client::ui
