/*
 * Folds only A to Z, whatever the locale, and compares lengths too: "Host" equals "hOST" but not
 * "host1".
 */
#include "sync/server_host.h"

#include <algorithm>

namespace com::velmora::client::ui::sync {

bool same_host(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace com::velmora::client::ui::sync
