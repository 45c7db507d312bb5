// A screen-share manager with the platform's own capturers on a real desktop (Xvfb with openbox): a window
// shared by its listed id runs a capture whose frames reach the session's subscriber, switches to another window
// in place, and a screen share runs too.
#include "desktop_session.h"
#include "pattern_window.h"
#include "two_sessions.h"
#include "velmora_client_lib/velm_video/details/capture/desktop_capturer.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

namespace {

using namespace stream_test;

Reports g_reports;
std::vector<uint32_t> g_pair_sizes;  // the front block's bytes of each front/back buffer pair, under the mutex

void on_json(const char*) {}
void on_session_event(uint64_t id, const char* name, const char* text)
{
    {
        std::lock_guard lock(g_reports.mutex);
        g_reports.events.push_back({id, name, json::parse(text)});
    }
    g_reports.cv.notify_all();
}
void on_subscriber_records(const vl_session_subscriber_command_t* record, uint64_t*, uint64_t)
{
    {
        std::lock_guard lock(g_reports.mutex);
        g_reports.subscriber_records.push_back(record->type);
        if (record->type == VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER)
            g_pair_sizes.push_back(record->on_front_back_buffer.size_1);
    }
    g_reports.cv.notify_all();
}

class ScreenshareDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reports.Clear();
        {
            std::lock_guard lock(g_reports.mutex);
            g_reports.subscriber_records.clear();
            g_pair_sizes.clear();
        }
        ClientUIFunctions table{};
        table.onJsonMessageEvent = on_json;
        table.onScreenshareSessionEvent = on_session_event;
        ClientUIFunctionsRare rare{};
        rare.onSessionSubscriberCommandsEvent = on_subscriber_records;
        ScreenshareManager::Options options;
        options.ice_local_addresses = {"127.0.0.1"};
        manager_ = ScreenshareManager::Create(&table, &rare, {}, options);
    }
    void TearDown() override
    {
        manager_ = nullptr;
        EXPECT_TRUE(ScreenshareManager::WaitForDestructions());
    }

    int64_t Open(std::unique_ptr<velmora_test::Desktop_Session::Program>& program, const char* title, const char* size)
    {
        return static_cast<int64_t>(velmora_test::open_pattern_window(
            x11_.desktop, VELMORA_X_PATTERN_WINDOW, {"--title", title, "--size", size, "--moving"}, program));
    }
    static Capture_Source Source(int32_t type, int64_t id)
    {
        Capture_Source source;
        source.type = type;
        source.source_id = std::to_string(id);
        source.quality = {2'000'000, 320, 180, 30, 0, 0};
        return source;
    }
    std::pair<uint32_t, std::shared_ptr<SessionOutbound>> Share(const Capture_Source& source)
    {
        std::promise<std::pair<uint32_t, std::shared_ptr<SessionOutbound>>> created;
        manager_->CreateOutboundSession(source, [&](uint32_t code, auto session) { created.set_value({code, session}); });
        return created.get_future().get();
    }
    // Frames reach a subscriber of the session: the count of front/back buffer records grows past `after`.
    static bool FramesArrive(size_t after)
    {
        return g_reports.WaitFor([after](Reports& r) {
            return static_cast<size_t>(std::count(r.subscriber_records.begin(), r.subscriber_records.end(),
                                                  VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER)) > after;
        }, 20s);
    }
    // A front/back buffer pair of another size than `size` reaches the subscriber: the frames of a source of
    // another size. (Counting records would race: the new source's pair can come before the count is read, and
    // the pair first sent can come again to a subscriber added meanwhile.)
    static bool FramesOfAnotherSizeArrive(uint32_t size)
    {
        return g_reports.WaitFor([size](Reports&) {
            return std::any_of(g_pair_sizes.begin(), g_pair_sizes.end(), [size](uint32_t s) { return s != size; });
        }, 20s);
    }
    static uint32_t LastPairSize()
    {
        std::lock_guard lock(g_reports.mutex);
        return g_pair_sizes.empty() ? 0 : g_pair_sizes.back();
    }

    velmora_test::X11_Capture_Desktop x11_;
    std::shared_ptr<ScreenshareManager> manager_;
};

TEST_F(ScreenshareDesktop, AWindowShareCapturesFramesAndSwitchesToAnotherWindowInPlace)
{
    std::unique_ptr<velmora_test::Desktop_Session::Program> first_program, second_program;
    const int64_t first = Open(first_program, "First", "320x240");
    const int64_t second = Open(second_program, "Second", "200x100");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);

    auto [code, session] = Share(Source(3, first));
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetCaptureStatus(), 4);
    const auto capturer = session->capturer_for_testing();
    ASSERT_TRUE(std::dynamic_pointer_cast<DesktopCapturer>(capturer)) << "the platform's desktop capturer";

    vl_session_subscriber_command_t reply;
    ASSERT_EQ(manager_->add_session_subscriber(TwoSessions::AddSubscriberCommand(session->id()), reply), 0u);
    ASSERT_TRUE(FramesArrive(0)) << "the window's frames reach the session's subscriber";
    EXPECT_TRUE(capturer->AreFramesFlowing());
    EXPECT_FALSE(g_reports.Payloads("update").empty());

    const uint32_t first_size = LastPairSize();
    std::promise<int32_t> switched;
    Capturable_Source_Info other{Source(3, second), "Second"};
    session->switch_source(other, [&](int32_t status) { switched.set_value(status); });
    EXPECT_EQ(switched.get_future().get(), 4);
    EXPECT_EQ(session->capturer_for_testing(), capturer) << "the same capturer, switched to the other window";
    ASSERT_TRUE(FramesOfAnotherSizeArrive(first_size)) << "frames of the other window";
    EXPECT_TRUE(capturer->AreFramesFlowing());

    std::promise<std::pair<uint32_t, ScreenshareManager::Closed>> closed;
    manager_->CloseSession(session->id(), 0, [&](uint32_t c, const auto& s) { closed.set_value({c, s}); }, false);
    EXPECT_EQ(closed.get_future().get().first, 0u);
}

TEST_F(ScreenshareDesktop, AScreenShareRunsAndAMissingWindowIsRefused)
{
    auto [code, session] = Share(Source(2, -1));
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetCaptureStatus(), 4);
    vl_session_subscriber_command_t reply;
    ASSERT_EQ(manager_->add_session_subscriber(TwoSessions::AddSubscriberCommand(session->id()), reply), 0u);
    EXPECT_TRUE(FramesArrive(0));

    // A window id nobody lists resolves to no source: the share fails without a session.
    auto [missing_code, missing] = Share(Source(3, 0x3fffff0));
    EXPECT_NE(missing_code, 0u);
    EXPECT_FALSE(missing);
}

}  // namespace
