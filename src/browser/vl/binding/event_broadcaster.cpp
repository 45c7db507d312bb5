/*
 * Builds one message per event and sends a copy of it to the main frame of each attached browser
 * that passes the target check. The broadcastEvent variants differ only in how many entries they
 * ask for and in the function that fills them; broadcast does the rest. The browser map is shared
 * between threads under m_lock, while the no-browser flag is read without it.
 */
#include "binding/event_broadcaster.h"

namespace com::velmora::client::ui {

// A null browser is ignored, and a browser with an identifier already present replaces the stored
// one.
void EventBroadcaster::addBrowser(cef::Ref_Ptr<cef::Browser> browser) {
  if (!browser) return;
  const int id = browser->identifier();
  std::lock_guard<std::mutex> lock(m_lock);
  m_browsers[id] = std::move(browser);
}

void EventBroadcaster::removeBrowser(const cef::Browser& browser) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_browsers.erase(browser.identifier());
  // Set while the lock is still held, so the flag matches the map as this removal left it.
  m_noBrowsers.store(m_browsers.empty(), std::memory_order_release);
}

// The copied references keep each browser object alive for the sender, even if it is removed from
// the map meanwhile.
std::vector<cef::Ref_Ptr<cef::Browser>> EventBroadcaster::browsers() const {
  std::vector<cef::Ref_Ptr<cef::Browser>> out;
  std::lock_guard<std::mutex> lock(m_lock);
  out.reserve(m_browsers.size());
  for (const auto& [id, browser] : m_browsers) out.push_back(browser);
  return out;
}

void EventBroadcaster::broadcast(const std::string& name, size_t values,
                                 const std::function<void(cef::List_Value&)>& fill) const {
  if (noBrowsers()) return;
  auto message = cef::Process_Message::create("vlclient_event");
  auto list = message->argument_list();
  // Entry 0 is the name, so two values such as 7 and 9 make a list of three, with 7 at entry 1 and
  // 9 at entry 2.
  list->set_size(1 + values);
  list->set_string(0, name);
  if (fill) fill(*list);
  for (const auto& browser : browsers()) {
    auto frame = browser->main_frame();
    // Without a target check nothing is sent; calling an empty std::function would throw.
    if (!frame || !m_isEventTarget || !m_isEventTarget(frame->url())) continue;
    // Each frame gets its own copy, as the original is needed again for the next browser.
    frame->send_process_message(cef::Process_Id::Renderer, message->copy());
  }
}

void EventBroadcaster::broadcastEvent(const std::string& name) const { broadcast(name, 0, nullptr); }

void EventBroadcaster::broadcastEventWithValues(const std::string& name, int32_t value) const {
  broadcast(name, 1, [value](cef::List_Value& l) { l.set_int(1, value); });
}

void EventBroadcaster::broadcastEventWithValues(const std::string& name, int32_t first, int32_t second) const {
  broadcast(name, 2, [first, second](cef::List_Value& l) {
    l.set_int(1, first);
    l.set_int(2, second);
  });
}

void EventBroadcaster::broadcastEventWithValues(const std::string& name, const PropertyMap& map) const {
  // Capturing by reference is enough here, because broadcast runs the filler before it returns.
  broadcast(name, 1, [&map](cef::List_Value& l) { l.set_dictionary(1, propertyMapToDictionary(map)); });
}

void EventBroadcaster::broadcastEventWithValues(const std::string& name, const std::vector<std::string>& texts) const {
  broadcast(name, 1, [&texts](cef::List_Value& l) { listSetValue(l, 1, texts); });
}

void EventBroadcaster::broadcastEventWithValues(const std::string& name, const std::string& text) const {
  broadcast(name, 1, [&text](cef::List_Value& l) { l.set_string(1, text); });
}

void EventBroadcaster::broadcastEventWithValues(const std::string& name, const std::string& text,
                                                const VariantType& value) const {
  broadcast(name, 2, [&](cef::List_Value& l) {
    l.set_string(1, text);
    l.set_value(2, variantToCefValue(value));
  });
}

void EventBroadcaster::broadcastEventWithNumber(const std::string& name, double value) const {
  broadcast(name, 1, [value](cef::List_Value& l) { l.set_double(1, value); });
}

void EventBroadcaster::broadcastEventWithMaps(const std::string& name, const std::vector<PropertyMap>& maps) const {
  broadcast(name, 1, [&maps](cef::List_Value& l) { l.set_list(1, propertyMapsToList(maps)); });
}

void EventBroadcaster::broadcastEventWithList(const std::string& name, const std::vector<VariantType>& values) const {
  // values[0] goes to entry 1; an empty vector sends the name alone, as broadcastEvent does.
  broadcast(name, values.size(), [&values](cef::List_Value& l) {
    for (size_t i = 0; i < values.size(); ++i) l.set_value(i + 1, variantToCefValue(values[i]));
  });
}

}  // namespace com::velmora::client::ui
