#include "windows/desktop/common/tray_entries.h"

#include <algorithm>

namespace com::velmora::client::ui {

namespace {
const char kSeparatorLabel[] = "SEP";
}

std::optional<std::pair<Tray_Click_Button, Tray_Click_Type>> TrayClickOf(uint32_t message) {
  // The system numbers them by button (left, right, middle), each as down, up, double click.
  if (message < 0x0201 || message > 0x0209) return std::nullopt;
  static const Tray_Click_Button kButtons[] = {Tray_Click_Button::Left, Tray_Click_Button::Right,
                                               Tray_Click_Button::Middle};
  const uint32_t index = message - 0x0201;
  return std::make_pair(kButtons[index / 3], static_cast<Tray_Click_Type>(index % 3));
}

int Tray_Entries::Add(std::string label, std::string second_text, std::function<void()> callback, int position) {
  Entry entry;
  entry.callback = std::move(callback);
  entry.second_text = std::move(second_text);
  entry.label = std::move(label);
  entry.id = kFirstEntryId + static_cast<int>(m_entries.size());
  const int id = entry.id;
  if (position < 0 || static_cast<size_t>(position) >= m_entries.size())
    m_entries.push_back(std::move(entry));
  else
    m_entries.insert(m_entries.begin() + position, std::move(entry));
  return id;
}

Tray_Entries::Entry* Tray_Entries::Find(int id) {
  const auto found = std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry& e) { return e.id == id; });
  return found == m_entries.end() ? nullptr : &*found;
}

void Tray_Entries::SetEnabled(int id, bool enabled) {
  if (Entry* entry = Find(id)) entry->enabled = enabled;
}

void Tray_Entries::SetLabel(int id, std::string label) {
  if (Entry* entry = Find(id)) entry->label = std::move(label);
}

bool Tray_Entries::Remove(int id) {
  Entry* entry = Find(id);
  if (entry == nullptr) return false;
  m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
  return true;
}

bool Tray_Entries::Run(int id) const {
  for (const Entry& entry : m_entries) {
    if (entry.id != id) continue;
    // A separator is never a command, whatever callback it was given.
    if (entry.label == kSeparatorLabel || !entry.callback) return false;
    entry.callback();
    return true;
  }
  return false;
}

std::vector<Tray_Menu_Item> Tray_Entries::Menu(const std::optional<std::string>& exit_label) const {
  std::vector<Tray_Menu_Item> items;
  for (const Entry& entry : m_entries) {
    if (entry.label == kSeparatorLabel)
      items.push_back({entry.id, true, false, {}});
    else
      items.push_back({entry.id, false, entry.enabled, entry.label});
  }
  if (exit_label) {
    items.push_back({kExitSeparatorId, true, false, {}});
    items.push_back({kExitId, false, true, *exit_label});
  }
  return items;
}

}  // namespace com::velmora::client::ui
