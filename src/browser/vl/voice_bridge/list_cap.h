// How much of one list a server sends the bridge gathers before it drops the rest. A server decides how long
// its lists are and how long their texts; an event or answer beyond the page's message cap would never arrive,
// and memory would grow for as long as the connection lasts. A cut list says so to the page.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace com::velmora::client::ui {

class ListCap {
 public:
  static constexpr size_t kMaxEntries = 20000;
  static constexpr size_t kMaxBytes = size_t{8} << 20;
  // What an entry costs besides its texts (its numbers and the page's keys).
  static constexpr size_t kEntryOverhead = 64;

  // Counts one more entry with these texts; false, and the list marked cut, when it does not fit.
  bool admit(std::initializer_list<std::string_view> texts) {
    size_t size = kEntryOverhead;
    for (const auto text : texts) size += text.size();
    if (m_cut || m_entries >= kMaxEntries || size > kMaxBytes - m_bytes) {
      m_cut = true;
      return false;
    }
    ++m_entries;
    m_bytes += size;
    return true;
  }
  bool cut() const { return m_cut; }
  // A new list begins.
  void reset() { *this = ListCap(); }

 private:
  size_t m_entries = 0;
  size_t m_bytes = 0;
  bool m_cut = false;
};

}  // namespace com::velmora::client::ui
