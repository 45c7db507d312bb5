// The library as a host starts it makes its own screen-share manager: on an X desktop (Xvfb with openbox)
// windows and screens can be shared, and cameras too (the V4L2 device list is there, empty without a camera).
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "pattern_window.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace {

// Guards g_messages. The callback may come on a thread of the library while a test thread uses the
// list.
std::mutex g_mutex;
std::vector<std::string> g_messages;

void on_json(const char* text)
{
    std::lock_guard lock(g_mutex);
    // Stores a copy, so nothing depends on how long the library keeps its text.
    g_messages.emplace_back(text);
}

TEST(Screenshare_Desktop, TheLibrarysOwnManagerAnswersWhatTheDesktopCanShare)
{
    // Declared first, so the desktop is there before the library starts and goes away after the
    // library is destroyed.
    velmora_test::X11_Capture_Desktop x11;
    ClientUIFunctions ui{};
    ui.onJsonMessageEvent = on_json;
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(vl3client_initClientLib(&ui, &rare, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(vl3client_getScreenshareSupport("rc"), 0u);
    // A lone brace is not complete JSON, and the manager refuses it. The library keeps working.
    EXPECT_EQ(vl3client_setFFmpegUserData("{"), 1538u);
    // Destroyed before the lock is taken. Holding g_mutex here could block a callback that the
    // library is waiting for.
    EXPECT_EQ(vl3client_destroyClientLib(), 0u);
    std::lock_guard lock(g_mutex);
    // The audio layer reports its devices through the same callback.
    std::vector<nlohmann::json> answers;
    // Keeps the wanted answer alone. The empty default lets messages without a cmd pass through
    // the filter instead of throwing.
    for (const auto& m : g_messages)
        if (auto message = nlohmann::json::parse(m); message.value("cmd", "") == "getScreenshareSupport") answers.push_back(message);
    ASSERT_EQ(answers.size(), 1u);
    const auto& message = answers[0];
    EXPECT_EQ(message["payload"],
              (nlohmann::json{{"cameras", true}, {"screens", true}, {"wayland", false}, {"windows", true}}));
}

TEST(Screenshare_Desktop, TheLibrarysOwnManagerHearsARoomsCallEvents)
{
    velmora_test::X11_Capture_Desktop x11;
    ClientUIFunctions ui{};
    ui.onJsonMessageEvent = on_json;
    ClientUIFunctionsRare rare{};
    {
        std::lock_guard lock(g_mutex);
        // The list is shared by the tests of this process, so the messages of an earlier one are
        // dropped before the library starts.
        g_messages.clear();
    }
    ASSERT_EQ(vl3client_initClientLib(&ui, &rare, 0, nullptr, nullptr), 0u);
    const std::string batch =
        R"({"ownUserId":"@me","events":[{"cmd":"vl.call","sender":"@ann","args":{"roomId":"!r","userId":"@ann","timestamp":1,)"
        R"("created":{"s1":{"name":"desk","type":2,"bitrate":1,"access":0,"mode":0,"viewerLimit":0,"audio":false,)"
        R"("matrixData":{"deviceId":"D","id":"m","expires":0}}}}}]})";
    // The 4 is the chat id and comes back as chatId in the stream identifier below. The length
    // goes along explicitly.
    EXPECT_EQ(vl3client_handleMatrixEvent(4, reinterpret_cast<const uint8_t*>(batch.data()), batch.size()), 0u);
    EXPECT_EQ(vl3client_destroyClientLib(), 0u);
    std::lock_guard lock(g_mutex);
    std::vector<nlohmann::json> started;
    for (const auto& m : g_messages)
        if (auto message = nlohmann::json::parse(m); message.value("cmd", "") == "streamStarted") started.push_back(message);
    // One created stream in the batch gives one message, even though the test ends the library
    // directly afterwards.
    ASSERT_EQ(started.size(), 1u);
    // The name and the stream key s1 come straight from the batch; the other user and device are
    // those of the sender's entry.
    EXPECT_EQ(started[0]["payload"]["name"], "desk");
    EXPECT_EQ(started[0]["payload"]["streamIdentifier"],
              (nlohmann::json{{"chatId", 4}, {"roomId", "!r"}, {"userId", "@ann"}, {"id", "s1"}, {"otherUserId", "@ann"}, {"otherDeviceId", "D"}}));
}

}  // namespace
