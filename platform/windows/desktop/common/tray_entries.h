// The notification-area icon's rules that need no system call: the popup menu's entries with their command
// ids (the exit entry and its separator fixed, each added entry 40002 plus the number of entries before it),
// what the menu shows when it opens, and which click a mouse message of the icon is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace com::velmora::client::ui {

enum class Tray_Click_Button { Left = 0, Middle = 1, Right = 2 };
enum class Tray_Click_Type { Down = 0, Up = 1, DoubleClick = 2 };

// The button and kind of a mouse message (WM_LBUTTONDOWN 0x0201 ... WM_MBUTTONDBLCLK 0x0209); nothing for any
// other message.
std::optional<std::pair<Tray_Click_Button, Tray_Click_Type>> TrayClickOf(uint32_t message);

// One item of the menu as it is shown.
struct Tray_Menu_Item {
  int id = 0;
  bool separator = false;
  bool enabled = false;
  std::string label;  // empty for a separator
  bool operator==(const Tray_Menu_Item&) const = default;
};

class Tray_Entries {
 public:
  static constexpr int kExitSeparatorId = 40000;
  static constexpr int kExitId = 40001;
  static constexpr int kFirstEntryId = 40002;

  // A disabled entry with the id 40002 + the number of entries, inserted before the entry at `position`, or
  // appended when `position` is -1 or not below the count. A label of exactly "SEP" makes a separator. After a
  // removal a later id can repeat one still held: changes and commands then reach the first entry with it.
  int Add(std::string label, std::string second_text, std::function<void()> callback, int position);
  // Of the first entry with the id; an unknown id changes nothing.
  void SetEnabled(int id, bool enabled);
  void SetLabel(int id, std::string label);
  // Erases the first entry with the id, keeping the others' order; false when there is none.
  bool Remove(int id);
  // Runs the callback of the first entry with the id; false when no entry has it, it is a separator or its
  // callback is empty.
  bool Run(int id) const;
  // The menu in order, then, with an exit entry, a separator 40000 and the always enabled exit item 40001.
  std::vector<Tray_Menu_Item> Menu(const std::optional<std::string>& exit_label) const;

 private:
  struct Entry {
    bool enabled = false;
    std::function<void()> callback;
    std::string second_text;  // kept with the entry, never shown
    std::string label;
    int id = 0;
  };
  Entry* Find(int id);
  std::vector<Entry> m_entries;
};

}  // namespace com::velmora::client::ui
