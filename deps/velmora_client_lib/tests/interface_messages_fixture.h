// The library with the host's reply and chat-sender callbacks recorded, a recording transport, fake audio,
// the stand-in stream command builders and handler, and a recording screen-share manager: the fixture of the
// interface message tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "clientlib_fixture.h"
#include "mock/recording_screenshare.h"
#include "mock/recording_stream_commands.h"
#include "velmora_client_lib/src/clientlib_messages.h"

namespace com::velmora::client_test {

struct Host_Record {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> replies;  // reply text, tag
    std::vector<std::string> jsonMessages;                     // onJsonMessageEvent texts
    struct Chat_Call {
        uint32_t chatId;
        std::string text;
        std::string requestId;
    };
    std::vector<Chat_Call> chatCalls;
    std::function<void(const Chat_Call&)> onChat;  // runs inside the host's chat sender

    // Swaps in an empty vector under the lock, so each reply is handed out once and a second call
    // returns only what arrived since.
    auto takeReplies() {
        std::lock_guard guard(lock);
        return std::exchange(replies, {});
    }
    auto takeJsonMessages() {
        std::lock_guard guard(lock);
        return std::exchange(jsonMessages, {});
    }
    // Returns a copy and leaves the list in place, unlike the take functions, so repeated calls
    // see the same entries plus newer ones.
    auto calls() {
        std::lock_guard guard(lock);
        return chatCalls;
    }
};
inline Host_Record g_host;

class Fake_Audio : public audio::I_Audio {
public:
    void refreshAllDeviceLists() override { ++refreshes; }
    std::atomic<int> refreshes{0};
};

class Fake_Video_Queries : public video::I_Video_Queries {
public:
    video::Capturable_Source_Info resolve_capturable_source(const video::Capture_Source& source) override {
        return {source, "resolved " + source.source_id};
    }
    std::variant<std::monostate, uint32_t, std::vector<nlohmann::json>> list_capture_windows() override {
        return windows;
    }
    std::vector<video::VideoCaptureCapability> camera_capabilities(const std::string&) override {
        // Takes precedence over `capabilities`: while negativeCount is set, the list is not
        // returned even if it is filled.
        if (negativeCount) throw std::length_error("negative number of camera capabilities");
        return capabilities;
    }
    std::pair<int32_t, std::string> openh264_load_state() override { return {-2, "no download"}; }

    // Holds std::monostate until a test assigns a number or a list of windows.
    std::variant<std::monostate, uint32_t, std::vector<nlohmann::json>> windows;
    std::vector<video::VideoCaptureCapability> capabilities;
    bool negativeCount = false;
};

class Interface_Messages_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        // g_host outlives each test, so leftovers are dropped here. This call takes the
        // non-recursive mutex itself and therefore stays outside the locked block below.
        g_host.takeReplies();
        {
            std::lock_guard guard(g_host.lock);
            g_host.chatCalls.clear();
            g_host.onChat = nullptr;
        }
        g_host.takeJsonMessages();
        ui.onJsonMessageEvent = [](const char* text) {
            std::lock_guard guard(g_host.lock);
            g_host.jsonMessages.emplace_back(text);
        };
        ui.onMessageResponseEvent = [](const char* text, const char* tag) {
            std::lock_guard guard(g_host.lock);
            g_host.replies.emplace_back(text, tag);
        };
        ui.onSendCallToMatrix = [](uint32_t chatId, const char* text, const char* requestId) {
            Host_Record::Chat_Call call{chatId, text, requestId};
            // The hook is copied under the lock but run after its release, so it may call
            // g_host.calls() or takeReplies() without deadlocking. The call is recorded first, so
            // the hook already finds it in calls().
            std::function<void(const Host_Record::Chat_Call&)> onChat;
            {
                std::lock_guard guard(g_host.lock);
                g_host.chatCalls.push_back(call);
                onChat = g_host.onChat;
            }
            if (onChat) onChat(call);
        };
    }

    // The library with the recording transport, fake audio, the stand-in stream command builders and handler.
    void start(bool withChatSender = true, bool withBuilders = true, bool withScreenshare = true) {
        if (!withChatSender) ui.onSendCallToMatrix = nullptr;
        // Restarts the numbering, so the first connection after every start() uses streamsOf[1].
        handlersMade = 0;
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.transport = recording_transport_factory(record);
        neighbours.wallClock = [this] { return wallSeconds.load(); };
        neighbours.audio = &audio;
        if (withBuilders) neighbours.streamCommands = builders;
        neighbours.streamCommandHandler = [this](video::I_Connection_Video&, std::function<void(const char*)>,
                                                 std::shared_ptr<video::I_Screenshare_Manager>) {
            // Connections are numbered 1, 2, ... in the order they are made: the n-th knows streamsOf[n].
            return std::make_unique<Recording_Stream_Command_Handler>(subscriptionSwitches,
                                                                      streamsOf[++handlersMade]);
        };
        if (withScreenshare) {
            neighbours.screenshareFactory = [this](video::Signalling_Sender sender) {
                // Every call returns the same manager, so a later call replaces the sender stored
                // by an earlier one.
                screenshare->signalling = std::move(sender);
                return screenshare;
            };
            neighbours.videoQueries = queries;
        }
        // A failed ASSERT only leaves start(); the calling test carries on unless it checks for
        // the failure.
        ASSERT_EQ(clientlib::init_client_lib(&ui, &uiRare, 0, nullptr, nullptr, std::move(neighbours)), 0u);
    }

    static uint32_t post(const std::string& text, const char* tag = "tag") {
        return vl3client_postMessage(text.c_str(), tag);
    }

    // The return code of the only command sent so far, which must start with `word`.
    std::string sentReturnCode(const std::string& word) {
        const auto texts = record->texts();
        EXPECT_EQ(texts.size(), 1u);
        if (texts.size() != 1) return {};
        EXPECT_EQ(texts[0].rfind(word + " ", 0), 0u) << texts[0];
        std::smatch match;
        const std::regex code(" return_code=([A-Za-z0-9]{5})$");
        EXPECT_TRUE(std::regex_search(texts[0], match, code)) << texts[0];
        return match.size() > 1 ? match[1].str() : std::string();
    }

    clientlib::ClientLibPrivate& library() { return *clientlib::library_instance(); }

    Fake_Audio audio;
    std::shared_ptr<Recording_Screenshare> screenshare = std::make_shared<Recording_Screenshare>();
    std::shared_ptr<Fake_Video_Queries> queries = std::make_shared<Fake_Video_Queries>();
    // Keyed by connection number, starting at 1; fill an entry before its connection is made.
    std::map<int, std::vector<clientlib::Stream_Info>> streamsOf;
    int handlersMade = 0;
    std::shared_ptr<Recording_Stream_Commands> builders = std::make_shared<Recording_Stream_Commands>();
    std::atomic<int> subscriptionSwitches{0};
    velmora_test::Recording_Sink sink;
};

}  // namespace com::velmora::client_test
