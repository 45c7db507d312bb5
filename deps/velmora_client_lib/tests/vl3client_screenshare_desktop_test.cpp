// The library as a host starts it makes its own screen-share manager: on an X desktop (Xvfb with openbox)
// without a camera, windows and screens can be shared and cameras cannot.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "pattern_window.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_messages;

void on_json(const char* text)
{
    std::lock_guard lock(g_mutex);
    g_messages.emplace_back(text);
}

TEST(Screenshare_Desktop, TheLibrarysOwnManagerAnswersWhatTheDesktopCanShare)
{
    velmora_test::X11_Capture_Desktop x11;
    ClientUIFunctions ui{};
    ui.onJsonMessageEvent = on_json;
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(vl3client_initClientLib(&ui, &rare, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(vl3client_getScreenshareSupport("rc"), 0u);
    EXPECT_EQ(vl3client_setFFmpegUserData("{"), 1538u);
    EXPECT_EQ(vl3client_destroyClientLib(), 0u);
    std::lock_guard lock(g_mutex);
    // The audio layer reports its devices through the same callback.
    std::vector<nlohmann::json> answers;
    for (const auto& m : g_messages)
        if (auto message = nlohmann::json::parse(m); message.value("cmd", "") == "getScreenshareSupport") answers.push_back(message);
    ASSERT_EQ(answers.size(), 1u);
    const auto& message = answers[0];
    EXPECT_EQ(message["payload"],
              (nlohmann::json{{"cameras", false}, {"screens", true}, {"wayland", false}, {"windows", true}}));
}

}  // namespace
