// What one reading of the system's trusted root store yields: each certificate's DER bytes with its validity
// bounds, the time of the reading, and the system's texts when the store failed to open or to close. Times
// are Windows file times (100-nanosecond units since 1601), so that no bound is rounded before the check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace com::velmora::client::ui {

struct Root_Certificate {
  std::vector<uint8_t> der;
  uint64_t not_before = 0;
  uint64_t not_after = 0;
};

struct Root_Store_Contents {
  bool opened = false;
  std::string open_error;   // the system's text for the failed open; may be empty
  std::vector<Root_Certificate> certificates;   // in the store's order
  uint64_t now = 0;
  bool closed = true;
  std::string close_error;
};

}  // namespace com::velmora::client::ui
