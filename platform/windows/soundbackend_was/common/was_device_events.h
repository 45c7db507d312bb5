// Endpoint notifications turned into the host's device events, and the queue that holds them until the
// backend's event thread delivers them (in arrival order, one at a time). The queue does no locking of its
// own: the backend guards it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace com::velmora::audio::was {

struct Device_Event {
    int32_t kind = 0;
    std::string device_id;
    int32_t value = 0;
    bool operator==(const Device_Event&) const = default;
};

// The kind and value of a notification; nullopt when it yields no event. Flows: 0 render, 1 capture;
// roles: 0 console, 1 multimedia, 2 communications; states: 1 active, 2 disabled, 4 not present, 8
// unplugged. An unknown flow or state sets `complaint` ("Unknown flow", "Unknown state").
struct Event_Value {
    int32_t kind;
    int32_t value;
    bool operator==(const Event_Value&) const = default;
};
std::optional<Event_Value> default_changed_event(int32_t flow, int32_t role, const char** complaint);
Event_Value added_event();
Event_Value removed_event();
std::optional<Event_Value> state_changed_event(uint32_t state, const char** complaint);
// `device_format_key`: the property key is the engine's device format.
std::optional<Event_Value> property_changed_event(bool device_format_key);

class Device_Event_Queue {
public:
    // Appends when someone receives events (`has_receiver`); otherwise the event is dropped. True when kept.
    bool push(bool has_receiver, Device_Event event);
    // The oldest event, removed; nullopt when none waits.
    std::optional<Device_Event> pop();
    size_t size() const { return m_events.size(); }
    void clear() { m_events.clear(); }

private:
    std::deque<Device_Event> m_events;
};

}  // namespace com::velmora::audio::was
