#include "windows/soundbackend_was/common/was_device_events.h"

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

namespace com::velmora::audio::was {

std::optional<Event_Value> default_changed_event(int32_t flow, int32_t role, const char** complaint)
{
    if (role != 2) return std::nullopt;  // only the communications default matters to a voice client
    if (flow == 0) return Event_Value{NOTIFY_DEFAULTDEVICECHANGED, DEVICETYPE_PLAYBACK};
    if (flow == 1) return Event_Value{NOTIFY_DEFAULTDEVICECHANGED, DEVICETYPE_CAPTURE};
    if (complaint) *complaint = "Unknown flow";
    return std::nullopt;
}

Event_Value added_event()
{
    return {NOTIFY_DEVICEADDED, 0};
}

Event_Value removed_event()
{
    return {NOTIFY_DEVICEREMOVED, 0};
}

std::optional<Event_Value> state_changed_event(uint32_t state, const char** complaint)
{
    switch (state) {
    case 1: return Event_Value{NOTIFY_DEVICESTATECHANGED, DEVICESTATE_AVAILABLE};
    case 2:
    case 4: return Event_Value{NOTIFY_DEVICESTATECHANGED, DEVICESTATE_UNAVAILABLE};
    case 8: return Event_Value{NOTIFY_DEVICESTATECHANGED, DEVICESTATE_UNPLUGGED};
    default:
        if (complaint) *complaint = "Unknown state";
        return std::nullopt;
    }
}

std::optional<Event_Value> property_changed_event(bool device_format_key)
{
    if (!device_format_key) return std::nullopt;
    return Event_Value{NOTIFY_DEVICESTATECHANGED, DEVICESTATE_NEED_REOPEN};
}

bool Device_Event_Queue::push(bool has_receiver, Device_Event event)
{
    if (!has_receiver) return false;
    m_events.push_back(std::move(event));
    return true;
}

std::optional<Device_Event> Device_Event_Queue::pop()
{
    if (m_events.empty()) return std::nullopt;
    Device_Event event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

}  // namespace com::velmora::audio::was
