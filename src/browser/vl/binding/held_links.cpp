/*
 * Queues links up to a fixed limit and hands the whole queue to the first page that registers with
 * a frame.
 */
#include "binding/held_links.h"

#include <algorithm>
#include <iterator>

namespace com::velmora::client::ui {

bool HeldLinks::listening() const {
  return std::any_of(m_listening.begin(), m_listening.end(),
                     [](const auto& entry) { return entry.second && entry.second->is_valid(); });
}

bool HeldLinks::hold(std::string link) {
  // With eight links kept, a ninth removes the first and the result is false.
  const bool dropped = m_links.size() >= kCapacity;
  if (dropped) m_links.pop_front();
  m_links.push_back(std::move(link));
  return !dropped;
}

void HeldLinks::pageLoads(int browser) { m_listening.erase(browser); }

std::vector<std::string> HeldLinks::pageListens(int browser, cef::Ref_Ptr<cef::Frame> frame) {
  // Without a frame nothing is registered and the links stay kept.
  if (!frame) return {};
  m_listening[browser] = std::move(frame);
  std::vector<std::string> links(std::make_move_iterator(m_links.begin()), std::make_move_iterator(m_links.end()));
  // Moving the strings out leaves emptied elements behind, so the queue must be cleared too.
  m_links.clear();
  return links;
}

void HeldLinks::browserGone(int browser) { m_listening.erase(browser); }

}  // namespace com::velmora::client::ui
