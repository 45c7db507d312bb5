// The screen-share functions of the plain interface on a recording screen-share manager, and the signalling
// sender the library gives that manager: what reaches the manager, what the host receives through
// onJsonMessageEvent and onSendCallToMatrix, and what reaches a voice server.
#include <gtest/gtest.h>

#include "interface_messages_fixture.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

class Screenshare_Functions_Test : public Interface_Messages_Test {};

TEST_F(Screenshare_Functions_Test, WithoutAManagerEveryFunctionButTheChatResultAnswersUndefined) {
    // The last argument leaves the screen-share manager out; the first two keep the defaults of
    // the other tests' intent, a host that is otherwise complete.
    start(true, true, false);
    // Any address that is not null will do: without a manager the functions refuse before a
    // command could be used. The object behind it is no command.
    vl_session_subscriber_command_t* command = reinterpret_cast<vl_session_subscriber_command_t*>(&sink);
    // The text in each pair names the call in a failure message, since the loop below is the same
    // for all of them.
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"support", [] { return vl3client_getScreenshareSupport("rc"); }},
        {"openh264", [] { return vl3client_setOpenH264Support(1); }},
        {"openh264 path", [] { return vl3client_setOpenH264LibraryPath("/x"); }},
        {"stun hosts", [] { return vl3client_setStunHosts("h"); }},
        {"ffmpeg", [] { return vl3client_setFFmpegUserData(""); }},
        {"options", [] { return vl3client_setAvailableSourcesWithScreenshotsOptions(1, 2, 3, 0, 4.0f); }},
        {"whitelist", [] { return vl3client_setSubscribedScreenshotWhitelist(false, nullptr, 0, false, nullptr, 0); }},
        {"subscribe", [] { return vl3client_subscribeAvailableSourcesWithScreenshots(); }},
        {"unsubscribe", [] { return vl3client_unsubscribeAvailableSourcesWithScreenshots(); }},
        {"matrix event", [] { return vl3client_handleMatrixEvent(1, nullptr, 0); }},
        {"subscriber command", [&] { return vl3client_sessionSubscriberCommand(command); }},
        {"add subscriber", [&] { return vl3client_addSessionSubscriber(command, command); }},
        {"remove subscriber", [&] { return vl3client_removeSessionSubscriber(command); }},
    };
    for (const auto& [what, call] : calls) {
        // Cleared before each call, so the comparison demands exactly one warning per call and not
        // merely one somewhere.
        sink.clear();
        EXPECT_EQ(call(), 1u) << what;
        EXPECT_EQ(sink.messages(logging::LogLevel_WARNING, "ClientLib"), Lines{"screenshare manager is uninitialized"})
            << what;
    }
    // The exception named in the title: reporting a chat result needs no manager, and an id that
    // was never handed out is accepted with 0.
    EXPECT_EQ(vl3client_sendCallToMatrixResult(1, "", "abcde"), 0u);
}

TEST_F(Screenshare_Functions_Test, SupportMessage) {
    start();
    // The return code contains a quotation mark, which has to come out escaped for the message to
    // remain valid JSON.
    ASSERT_EQ(vl3client_getScreenshareSupport("r\"1"), 0u);
    // Turns all four flags around compared with the first answer, so a value that is fixed or
    // taken from an earlier call would show.
    screenshare->supportAnswer = {false, true, false, true};
    ASSERT_EQ(vl3client_getScreenshareSupport("r2"), 0u);
    // Both messages are compared as exact text. That works because the JSON library writes the
    // keys of an object in sorted order.
    EXPECT_EQ(g_host.takeJsonMessages(),
              (Lines{R"({"cmd":"getScreenshareSupport","error":0,"payload":{"cameras":true,"screens":false,)"
                     R"("wayland":false,"windows":true},"returnCode":"r\"1"})",
                     R"({"cmd":"getScreenshareSupport","error":0,"payload":{"cameras":false,"screens":true,)"
                     R"("wayland":true,"windows":false},"returnCode":"r2"})"}));
    // A null return code is refused, while the call itself has nothing else that could be wrong.
    EXPECT_EQ(vl3client_getScreenshareSupport(nullptr), 1538u);
}

TEST_F(Screenshare_Functions_Test, ThumbnailOptionsAreKeptInRange) {
    start();
    // The values as the host passes them, followed by the options the manager should end up with.
    struct Case {
        int32_t interval, width, height, lossless;
        float quality;
        video::Thumbnail_Options stored;
    };
    // The first row goes beyond the ranges: width 20000 is cut to 16383, height -5 becomes -1 and
    // quality 150 becomes 100. The second has a quality of -3, stored as 0, and width and height
    // at the limits, which stay. The interval is kept as given, even -7, and a lossless value of 2
    // counts as true.
    for (const Case& c : std::vector<Case>{
             {0, 20000, -5, 1, 150.0f, {0, 16383, -1, true, 100.0f}},
             {2000, -1, 16383, 0, -3.0f, {2000, -1, 16383, false, 0.0f}},
             {-7, 352, 198, 2, 25.5f, {-7, 352, 198, true, 25.5f}},
         }) {
        ASSERT_EQ(vl3client_setAvailableSourcesWithScreenshotsOptions(c.interval, c.width, c.height, c.lossless,
                                                                       c.quality),
                  0u);
        const auto& stored = *screenshare->thumbnails.options;
        EXPECT_EQ(stored.intervalMs, c.stored.intervalMs);
        EXPECT_EQ(stored.maxWidth, c.stored.maxWidth);
        EXPECT_EQ(stored.maxHeight, c.stored.maxHeight);
        EXPECT_EQ(stored.lossless, c.stored.lossless);
        EXPECT_EQ(stored.quality, c.stored.quality);
    }
    // Screens come with a list of two ids, windows with none. The unused window list may be null
    // because its count is 0.
    const uint64_t screens[] = {5, 6};
    ASSERT_EQ(vl3client_setSubscribedScreenshotWhitelist(true, screens, 2, false, nullptr, 0), 0u);
    EXPECT_EQ(screenshare->thumbnails.whitelists->screens, (std::vector<uint64_t>{5, 6}));
    EXPECT_TRUE(screenshare->thumbnails.whitelists->windows.empty());
    // Null together with a count of 1 promises an entry that can't be read, and is refused.
    EXPECT_EQ(vl3client_setSubscribedScreenshotWhitelist(true, nullptr, 1, false, nullptr, 0), 1538u);
}

TEST_F(Screenshare_Functions_Test, OneSubscriptionAtATime) {
    start();
    // There is nothing to end yet, so this answers 1, the same as the second unsubscribe at the
    // end.
    EXPECT_EQ(vl3client_unsubscribeAvailableSourcesWithScreenshots(), 1u);
    ASSERT_EQ(vl3client_subscribeAvailableSourcesWithScreenshots(), 0u);
    // The second call returns 0 as well; the host learns of the refusal through the message, with
    // error 1796 in all three lists.
    ASSERT_EQ(vl3client_subscribeAvailableSourcesWithScreenshots(), 0u);
    const std::string refused =
        R"({"cmd":"availableScreenShareSources","payload":{"cameras":{"arr":[],"error":1796},)"
        R"("screens":{"arr":[],"error":1796},"windows":{"arr":[],"error":1796}}})";
    // One message for two subscriptions: the accepted one sends nothing until sources are
    // reported.
    EXPECT_EQ(g_host.takeJsonMessages(), Lines{refused});

    // The first subscription keeps its updates.
    video::SourceInfoCamera camera{"Cam", "usb-1", 2, {{640, 480, 30, 1, false}, {1, 1, 1, 14, true}}};
    video::SourceInfoScreenOrWindow screen;
    screen.title = "Screen \xff";  // not UTF-8: replaced, the message still goes out
    screen.displayId = 1;
    // Source ids are written as text in the message, so -2 has to appear as "-2". The screen has
    // neither proxyId nor screenshot set, and both keys are then missing from its entry.
    screen.sourceId = -2;
    screen.active = true;
    video::SourceInfoScreenOrWindow window;
    window.title = "Editor";
    window.sourceId = 77;
    window.proxyId = 78;
    // The picture is given by its own size and by the size of the source; the message keeps the
    // two apart as w, h and original_w, original_h.
    window.screenshot = video::SourceScreenshot{"UklGRg==", 160, 90, 1920, 1080};
    // Calls the update function the manager holds, as a real source scan would. It has to belong
    // to the first subscription still.
    screenshare->thumbnails.active(std::vector<video::SourceInfoCamera>{camera},
                                   std::vector<video::SourceInfoScreenOrWindow>{screen},
                                   std::vector<video::SourceInfoScreenOrWindow>{window});
    // A number in place of the camera list stands for an error: the message gets an empty list
    // with error 3 while the other two lists report 0.
    screenshare->thumbnails.active(uint32_t{3}, std::vector<video::SourceInfoScreenOrWindow>{},
                                   std::vector<video::SourceInfoScreenOrWindow>{});
    // The invalid byte 0xff arrives as the three bytes of U+FFFD. They stand in an ordinary
    // literal between the raw ones, because a raw literal would keep the backslashes as text.
    EXPECT_EQ(g_host.takeJsonMessages(),
              (Lines{R"({"cmd":"availableScreenShareSources","payload":{"cameras":{"arr":[{"cameraId":2,)"
                     R"("capabilities":[{"h":480,"interlaced":false,"maxFPS":30,"pixelFormat":"I420","w":640},)"
                     R"({"h":1,"interlaced":true,"maxFPS":1,"pixelFormat":"unknown","w":1}],"name":"Cam",)"
                     R"("uniqueName":"usb-1"}],"error":0},"screens":{"arr":[{"active":true,"displayId":1,)"
                     R"("minimized":false,"sourceId":"-2","supportsAudio":false,"title":"Screen )"
                     "\xef\xbf\xbd"
                     R"("}],"error":0},"windows":{"arr":[{"active":false,"displayId":0,"minimized":false,)"
                     R"("proxyId":"78","screenshot":{"h":90,"original_h":1080,"original_w":1920,"w":160,)"
                     R"("webp":"UklGRg=="},"sourceId":"77","supportsAudio":false,"title":"Editor"}],"error":0}}})",
                     R"({"cmd":"availableScreenShareSources","payload":{"cameras":{"arr":[],"error":3},)"
                     R"("screens":{"arr":[],"error":0},"windows":{"arr":[],"error":0}}})"}));

    EXPECT_EQ(vl3client_unsubscribeAvailableSourcesWithScreenshots(), 0u);
    EXPECT_EQ(vl3client_unsubscribeAvailableSourcesWithScreenshots(), 1u);
}

TEST_F(Screenshare_Functions_Test, ForwardsToTheManager) {
    start();
    // Makes the recording manager refuse, so the 1538 below is its answer handed through.
    screenshare->ffmpegAnswer = 1538;
    EXPECT_EQ(vl3client_setFFmpegUserData("{"), 1538u);
    // A negative number is not zero and therefore means on, as the journal shows.
    EXPECT_EQ(vl3client_setOpenH264Support(-3), 0u);
    EXPECT_EQ(vl3client_setOpenH264LibraryPath("/cache/libopenh264.so"), 0u);
    EXPECT_EQ(vl3client_setStunHosts("a.example.net, 127.0.0.1:3479"), 0u);
    // Refused before the manager is asked: the journal at the end has a single entry for the
    // hosts.
    EXPECT_EQ(vl3client_setStunHosts(nullptr), 1538u);
    // Three bytes, of which the call below names two. The x must not appear in the journal, which
    // shows that the length counts and no end mark is looked for.
    const uint8_t event[] = {'{', '}', 'x'};
    EXPECT_EQ(vl3client_handleMatrixEvent(3, event, 2), 0u);
    EXPECT_EQ(vl3client_handleMatrixEvent(3, nullptr, 2), 1538u);
    auto* command = reinterpret_cast<const vl_session_subscriber_command_t*>(event);
    // Tells the two calls apart: a subscriber command returns 0 even when the manager refuses,
    // while removing a subscriber returns the manager's 1538.
    screenshare->subscriberAnswer = 1538;
    EXPECT_EQ(vl3client_sessionSubscriberCommand(command), 0u);
    EXPECT_EQ(vl3client_sessionSubscriberCommand(nullptr), 1538u);
    EXPECT_EQ(vl3client_removeSessionSubscriber(command), 1538u);
    EXPECT_EQ(vl3client_addSessionSubscriber(command, nullptr), 1538u);
    // The calls with a null argument left no entry, so they ended in the interface. The others
    // appear once each and in order.
    EXPECT_EQ(screenshare->journal.take(), (Lines{"ffmpeg user data {", "openh264 on", "openh264 path /cache/libopenh264.so",
                                                  "stun hosts a.example.net, 127.0.0.1:3479", "matrix 3 {}",
                                                  "subscriber command", "remove subscriber"}));
}

// ---- The signalling sender ------------------------------------------------------------------------------------

TEST_F(Screenshare_Functions_Test, SignallingToAServerStreamIsOneCommandWithoutReturnCode) {
    start();
    const uint64_t id = connected();
    const std::string ice = "{\"candidate\":\"a=ice-pwd:secret\"}";
    // Drops the log lines of the connecting phase, since the check below compares the complete
    // list of INFO lines.
    sink.clear();
    // The parts are the connection, the stream s1 and the client 3; the last two turn up in the
    // command as id and clid.
    screenshare->signalling(video::PeerIdentifierServer{{id, "s1"}, 3}, ice);
    screenshare->signalling(video::PeerIdentifierServer{{99, "s1"}, 3}, ice);  // no such connection: dropped
    screenshare->signalling(video::PeerIdentifier{}, ice);                      // nothing named: dropped
    EXPECT_EQ(record->texts(),
              Lines{"streamsignaling id=s1 clid=3 json={\"candidate\":\"a=ice-pwd:secret\"}"});
    // The text carries ICE credentials: the log names the route and the size only.
    EXPECT_EQ(sink.messages(logging::LogLevel_INFO, ""),
              (Lines{"sendSignalingCommand: server, 32 bytes", "sendSignalingCommand: server, 32 bytes",
                     "sendSignalingCommand: none, 32 bytes"}));
}

TEST_F(Screenshare_Functions_Test, SignallingToAChatStreamGoesThroughTheHostOnce) {
    start();
    // The inner part names the stream by chat, room, user and id; the rest names the other side by
    // user and device. All six end up in streamIdentifier.
    const video::PeerIdentifierMatrix chat{{7, "!r", "@me", "s"}, "@you", "D"};
    screenshare->signalling(chat, "sdp é");
    const auto calls = g_host.calls();
    // Stops if there is no call, since calls[0] is read from here on.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].chatId, 7u);
    EXPECT_EQ(calls[0].text, R"({"payload":{"json":"sdp é","streamIdentifier":{"chatId":7,"id":"s","otherDeviceId":"D",)"
                             R"("otherUserId":"@you","roomId":"!r","userId":"@me"}},"type":"vl.call.signaling"})");
    // The id differs from call to call, so its form is tested and the value is taken from the call
    // itself afterwards.
    EXPECT_TRUE(std::regex_match(calls[0].requestId, std::regex("[A-Za-z0-9]{5}")));
    // A sent request stays on record under its id until the host reports the result, which then
    // removes it.
    auto& pending = library().peer_message_manager();
    EXPECT_TRUE(pending.contains(calls[0].requestId));
    EXPECT_EQ(vl3client_sendCallToMatrixResult(1, "", calls[0].requestId.c_str()), 0u);
    EXPECT_FALSE(pending.contains(calls[0].requestId));
    EXPECT_TRUE(g_host.takeReplies().empty());

    // A lone 0xc3 begins a UTF-8 character that never ends. The JSON library throws on it while
    // writing the text, and the exception reaches the caller.
    EXPECT_THROW(screenshare->signalling(chat, "\xc3"), json::type_error);
    // Still the one call from before: the failure comes before the host is asked.
    EXPECT_EQ(g_host.calls().size(), 1u);
}

TEST_F(Screenshare_Functions_Test, SignallingWithoutAChatSenderIsDropped) {
    // The first argument leaves out the host's chat callback, so a chat stream has no way out and
    // the text is dropped without an exception.
    start(false);
    screenshare->signalling(video::PeerIdentifierMatrix{{7, "!r", "@me", "s"}, "@you", "D"}, "sdp");
    EXPECT_TRUE(g_host.calls().empty());
}

}  // namespace
}  // namespace com::velmora::client_test
