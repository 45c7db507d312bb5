// The senders of "vlclient_event" [name, values...] to the page of every attached browser whose main frame
// shows the web UI: the binding object's broadcastEvent family. They run on whatever thread reports (the
// account, sync and library threads among them): each send takes a copy of the attached browsers under the
// lock that the UI thread's changes take, then sends without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/property_map_values.h"
#include "cef/browser.h"

namespace com::velmora::client::ui {

class EventBroadcaster {
 public:
  // Whether a main frame's URL is the web UI's main page (the main context's event-target check).
  using TargetCheck = std::function<bool(const std::string& url)>;

  explicit EventBroadcaster(TargetCheck isEventTarget) : m_isEventTarget(std::move(isEventTarget)) {}

  // UI thread. Adding leaves the no-browser flag as it is; removing sets it to whether none is left.
  void addBrowser(cef::Ref_Ptr<cef::Browser> browser);
  void removeBrowser(const cef::Browser& browser);
  // The attached browsers in the order of sending (a copy taken under the lock).
  std::vector<cef::Ref_Ptr<cef::Browser>> browsers() const;
  // True once the last attached browser was removed.
  bool noBrowsers() const { return m_noBrowsers.load(std::memory_order_acquire); }

  // [name]
  void broadcastEvent(const std::string& name) const;
  // [name, an enumeration's number]
  template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
  void broadcastEventWithValues(const std::string& name, E value) const {
    broadcastEventWithValues(name, static_cast<int32_t>(value));
  }
  // [name, the two enumerations' numbers]
  template <class E, class F, std::enable_if_t<std::is_enum_v<E> && std::is_enum_v<F>, int> = 0>
  void broadcastEventWithValues(const std::string& name, E first, F second) const {
    broadcastEventWithValues(name, static_cast<int32_t>(first), static_cast<int32_t>(second));
  }
  void broadcastEventWithValues(const std::string& name, int32_t value) const;
  void broadcastEventWithValues(const std::string& name, int32_t first, int32_t second) const;
  // [name, dictionary]
  void broadcastEventWithValues(const std::string& name, const PropertyMap& map) const;
  // [name, list of strings]
  void broadcastEventWithValues(const std::string& name, const std::vector<std::string>& texts) const;
  // [name, text]
  void broadcastEventWithValues(const std::string& name, const std::string& text) const;
  // [name, text, the value as variantToCefValue makes it]
  void broadcastEventWithValues(const std::string& name, const std::string& text, const VariantType& value) const;
  // [name, list of dictionaries]
  // [name, number] with the number as a double.
  void broadcastEventWithNumber(const std::string& name, double value) const;
  void broadcastEventWithMaps(const std::string& name, const std::vector<PropertyMap>& maps) const;
  // [name, values...], each as variantToCefValue makes it (the chat events' integers and texts).
  void broadcastEventWithList(const std::string& name, const std::vector<VariantType>& values) const;

 private:
  // Fills entries from 1 on, then sends a copy to every web-UI page; nothing once no browser is left.
  void broadcast(const std::string& name, size_t values, const std::function<void(cef::List_Value&)>& fill) const;

  const TargetCheck m_isEventTarget;
  mutable std::mutex m_lock;
  std::map<int, cef::Ref_Ptr<cef::Browser>> m_browsers;   // by identifier, the order of sending
  std::atomic<bool> m_noBrowsers{false};
};

}  // namespace com::velmora::client::ui
