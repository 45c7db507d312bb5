// Endpoint notifications as device events, and their queue.
#include <gtest/gtest.h>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"
#include "windows/soundbackend_was/common/was_device_events.h"

namespace com::velmora::audio::was {
namespace {

TEST(WasDeviceEvents, DefaultChangesCountOnlyForTheCommunicationsRole)
{
    const char* complaint = nullptr;
    EXPECT_EQ(default_changed_event(0, 2, &complaint), (Event_Value{NOTIFY_DEFAULTDEVICECHANGED, DEVICETYPE_PLAYBACK}));
    EXPECT_EQ(default_changed_event(1, 2, &complaint), (Event_Value{NOTIFY_DEFAULTDEVICECHANGED, DEVICETYPE_CAPTURE}));
    EXPECT_EQ(default_changed_event(0, 0, &complaint), std::nullopt);  // console
    EXPECT_EQ(default_changed_event(1, 1, &complaint), std::nullopt);  // multimedia
    EXPECT_EQ(complaint, nullptr);
    EXPECT_EQ(default_changed_event(2, 2, &complaint), std::nullopt);
    EXPECT_STREQ(complaint, "Unknown flow");
}

TEST(WasDeviceEvents, StatesAndProperties)
{
    const char* complaint = nullptr;
    const struct {
        uint32_t state;
        int32_t value;
    } cases[] = {{1, DEVICESTATE_AVAILABLE}, {2, DEVICESTATE_UNAVAILABLE}, {4, DEVICESTATE_UNAVAILABLE},
                 {8, DEVICESTATE_UNPLUGGED}};
    for (const auto& c : cases)
        EXPECT_EQ(state_changed_event(c.state, &complaint), (Event_Value{NOTIFY_DEVICESTATECHANGED, c.value})) << c.state;
    EXPECT_EQ(state_changed_event(16, &complaint), std::nullopt);
    EXPECT_STREQ(complaint, "Unknown state");
    EXPECT_EQ(property_changed_event(true), (Event_Value{NOTIFY_DEVICESTATECHANGED, DEVICESTATE_NEED_REOPEN}));
    EXPECT_EQ(property_changed_event(false), std::nullopt);
    EXPECT_EQ(added_event(), (Event_Value{NOTIFY_DEVICEADDED, 0}));
    EXPECT_EQ(removed_event(), (Event_Value{NOTIFY_DEVICEREMOVED, 0}));
}

TEST(WasDeviceEvents, QueueKeepsArrivalOrderAndDropsWithoutReceiver)
{
    Device_Event_Queue queue;
    EXPECT_FALSE(queue.push(false, {3, "gone", 0}));
    EXPECT_TRUE(queue.push(true, {2, "a", 0}));
    EXPECT_TRUE(queue.push(true, {4, "b", 8}));
    EXPECT_TRUE(queue.push(true, {1, "c", 2}));
    EXPECT_EQ(queue.pop(), (Device_Event{2, "a", 0}));
    EXPECT_EQ(queue.pop(), (Device_Event{4, "b", 8}));
    EXPECT_EQ(queue.pop(), (Device_Event{1, "c", 2}));
    EXPECT_EQ(queue.pop(), std::nullopt);
}

}  // namespace
}  // namespace com::velmora::audio::was
