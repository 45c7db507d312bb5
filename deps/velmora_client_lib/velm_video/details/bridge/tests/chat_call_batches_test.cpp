// A chat room's call events as the chat library hands them over: batches kept in files, each given to
// vl3client_handleMatrixEvent and reaching the library's own screen-share manager, and what the manager made of
// them: streams announced, ended and changed, join requests reaching our stream, the owner's offer answered back
// through the host's chat sender, our view closed when the owner leaves. The texts are other users': every line
// a batch leaves in the log is bounded and holds no ICE password.
#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>

#include "stream_loopback_fixture.h"
#include "velmora_client_lib/velm_video/details/capture/capture_base.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

constexpr int32_t kChat = 5;
constexpr const char* kRoom = "!room:chat.example";
constexpr const char* kMe = "@me:chat.example";
constexpr const char* kAnn = "@ann:chat.example";
// A line quoting another user's text takes at most 512 bytes of it, its lead and the cut's mark aside.
constexpr size_t kLongestLine = 640;
// The ICE passwords of the offer the fixtures carry (aiortc's, as the WebRTC layer's SDP tests keep it).
const std::vector<std::string> kOfferPasswords = {"BOHS64YRuLavjPjGT39KZy", "4dpd29evWEKfP1fVsJLl4i"};

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(VELMORA_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t hand_over(const std::string& text)
{
    return vl3client_handleMatrixEvent(kChat, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

video::PeerIdentifierMatrix peer(const std::string& owner, const std::string& key, const std::string& other_user,
                                 const std::string& other_device)
{
    return video::PeerIdentifierMatrix{{kChat, kRoom, owner, key}, other_user, other_device};
}

// The session events the host receives (onScreenshareSessionEvent), from the manager's threads.
struct Session_Event {
    uint64_t session;
    std::string name;
    json payload;
};
struct Session_Events {
    std::mutex lock;
    std::vector<Session_Event> events;
    static Session_Events& instance()
    {
        static Session_Events records;
        return records;
    }
    static void add(uint64_t session, const char* name, const char* text)
    {
        auto& self = instance();
        std::lock_guard guard(self.lock);
        self.events.push_back({session, name, json::parse(text)});
    }
    std::vector<Session_Event> take()
    {
        std::lock_guard guard(lock);
        return std::exchange(events, {});
    }
};

// A window capturer that never delivers a frame: a published stream needs one, its offer none.
class Still_Capturer : public video::CaptureBase {
public:
    Still_Capturer() : CaptureBase(nullptr) {}
    bool SelectSource(int64_t) override { return true; }
    void SetPaused(bool) override {}
    void SetMaxFramerate(int64_t) override {}
    double GetCaptureTime() override { return 0; }
};

class Chat_Call_Batches_Test : public Stream_Loopback_Fixture {
protected:
    void SetUp() override
    {
        Stream_Loopback_Fixture::SetUp();
        Session_Events::instance().take();
        ui.onScreenshareSessionEvent = &Session_Events::add;
        start_library([this](video::Signalling_Sender sender) {
            video::ScreenshareManager::Options options;
            options.ice_local_addresses = {"127.0.0.1"};
            options.capturers.desktop = [](int32_t, int64_t, std::optional<int64_t>, bool,
                                           std::shared_ptr<video::CaptureSinkInterface> sink, auto, auto) {
                auto capturer = std::make_shared<Still_Capturer>();
                capturer->SetCaptureSink(std::move(sink));
                return std::shared_ptr<video::CaptureBase>(capturer);
            };
            manager = video::ScreenshareManager::Create(&ui, &uiRare, std::move(sender), options);
            return manager;
        });
    }

    // Our stream s1 in the room.
    std::shared_ptr<video::SessionOutbound> publish()
    {
        std::promise<std::shared_ptr<video::SessionOutbound>> created;
        video::Capture_Source source;
        source.type = 3;
        source.source_id = "-2";
        source.quality = {2'000'000, 320, 180, 30, 0, 0};
        manager->CreateOutboundSession(source, [&](uint32_t, auto session) { created.set_value(session); });
        auto session = created.get_future().get();
        if (!session) return nullptr;
        session->SetConfig(video::read_stream_config({{"name", "mine"}, {"type", 3}, {"bitrate", 2000000}, {"access", 1},
                                                      {"mode", 0}, {"viewerLimit", 4}, {"audio", false}}));
        session->SetSessionIdentifier(video::StreamIdentifierMatrix(peer(kMe, "s1", "", "")));
        return session;
    }

    // Our view of Ann's stream s1, which has asked to join.
    std::shared_ptr<video::SessionInbound> watch()
    {
        std::promise<std::shared_ptr<video::SessionInbound>> created;
        manager->GetOrCreateInboundSession(peer(kAnn, "s1", kAnn, "ANNDEV"),
                                           [&](uint32_t, auto session) { created.set_value(session); });
        auto session = created.get_future().get();
        if (session) session->InitPeerConnection();
        return session;
    }

    // The "cmd" of the stream events the interface received, in order.
    static std::vector<std::string> interface_events(std::vector<json>* payloads = nullptr)
    {
        std::vector<std::string> names;
        for (const auto& text : g_host.takeJsonMessages()) {
            const json message = json::parse(text);
            const std::string cmd = message.value("cmd", "");
            if (cmd.rfind("stream", 0) != 0) continue;
            names.push_back(cmd);
            if (payloads) payloads->push_back(message["payload"]);
        }
        return names;
    }

    std::shared_ptr<video::ScreenshareManager> manager;
};

TEST_F(Chat_Call_Batches_Test, EachBatchReachesTheManagerAndLeavesOnlyBoundedLinesWithoutIcePasswords)
{
    std::shared_ptr<video::SessionOutbound> ours;
    std::shared_ptr<video::SessionInbound> view;
    const auto ann_stream = video::peer_identifier_json(peer(kAnn, "s1", kAnn, "ANNDEV"));
    const std::vector<std::string> none;
    struct Row {
        const char* fixture;
        std::function<void()> before;
        std::vector<std::string> interface;  // the stream events the interface receives, in order
        std::optional<std::vector<std::string>> session;  // the session events, in order (none: the row's own check)
        std::vector<std::string> logged;                   // debug lines the batch leaves, each by its start
        std::function<void(const std::vector<json>& interface, const std::vector<Session_Event>& session)> after;
    };
    const std::vector<Row> rows = {
        // Deleted before created before updated; events of other kinds, an unknown name of 2008 bytes and args
        // text that is not JSON are each logged and passed over.
        {"room_call_state.json", nullptr, {"streamStopped", "streamStarted", "streamUpdated"}, none,
         {"unknown matrix event m.room.message", "unknown matrix event vl.call." + std::string(56, 'x') + "... (2008 bytes)",
          "matrix event 3 (vl.call.join.request) skipped: its args are not JSON"},
         [&](const std::vector<json>& events, const auto&) {
             ASSERT_EQ(events.size(), 3u);
             EXPECT_EQ(events[0]["streamIdentifier"], video::peer_identifier_json(peer(kAnn, "s0", "", "")));
             EXPECT_EQ(events[1]["streamIdentifier"], ann_stream);
             EXPECT_EQ(events[1]["name"], "desktop");
             EXPECT_EQ(events[2]["name"], "slides");
         }},
        // Bob's request reaches our stream; Carl's names a stream we do not have.
        {"join_requests.json", [&] { ours = publish(); }, {}, std::vector<std::string>{"joinStreamRequest"},
         {"OnJoinRequest: no outbound session for the stream"},
         [&](const auto&, const std::vector<Session_Event>& events) {
             ASSERT_EQ(events.size(), 1u);
             EXPECT_EQ(events[0].session, ours->id());
             EXPECT_EQ(events[0].payload["streamIdentifier"], video::peer_identifier_json(peer(kMe, "s1", "@bob:chat.example", "BOBDEV")));
             EXPECT_EQ(events[0].payload["isRemove"], false);
         }},
        // Without our own user id no event of a viewer or owner is read.
        {"join_request_without_own_user.json", [&] { ours = publish(); }, {}, none,
         {"no sender or ownUserId for vl.call.join.request message"}, nullptr},
        // Ann's offer is answered through the host's chat sender; her candidate, which came before our answer,
        // waits for it.
        {"join_response_offer.json", [&] { view = watch(); }, {}, none, {},
         [&](const auto&, const auto&) {
             ASSERT_TRUE(eventually([] { return !g_host.calls().empty(); })) << "no answer went back to the room";
             // The answer, then our candidates as they are gathered: all of them to Ann's stream in the room.
             const auto calls = g_host.calls();
             std::vector<std::string> commands;
             for (const auto& sent : calls) {
                 EXPECT_EQ(sent.chatId, static_cast<uint32_t>(kChat));
                 const json call = json::parse(sent.text);
                 EXPECT_EQ(call["type"], "vl.call.signaling");
                 EXPECT_EQ(call["payload"]["streamIdentifier"], ann_stream);
                 commands.push_back(json::parse(call["payload"]["json"].get<std::string>())["cmd"]);
             }
             ASSERT_EQ(commands[0], "answer");
             EXPECT_EQ(std::count(commands.begin(), commands.end(), "iceCandidate"), static_cast<long>(commands.size() - 1));
             const json answer = json::parse(json::parse(calls[0].text)["payload"]["json"].get<std::string>());
             // Both of the offer's media are answered.
             const std::string sdp = answer["args"]["answer"].get<std::string>();
             EXPECT_NE(sdp.find("a=mid:0"), std::string::npos) << sdp;
             EXPECT_NE(sdp.find("a=mid:1"), std::string::npos) << sdp;
             EXPECT_EQ(view->GetStatus(), 3);
         }},
        // Carl leaving Ann's stream changes nothing; Ann leaving closes our view, which the room's deletion
        // then unlists.
        {"owner_left.json", [&] { view = watch(); }, {"streamStopped"}, std::nullopt, {},
         [&](const std::vector<json>& events, const std::vector<Session_Event>& session) {
             EXPECT_EQ(view->GetStatus(), 0);
             EXPECT_TRUE(manager->GetSessionsJson()["inbound"].empty());
             ASSERT_EQ(events.size(), 1u);
             EXPECT_EQ(events[0]["streamIdentifier"], video::peer_identifier_json(peer(kAnn, "s1", "", "")));
             ASSERT_FALSE(session.empty());
             for (const auto& e : session) EXPECT_EQ(e.session, view->id()) << e.name;
             EXPECT_EQ(session.back().name, "closeSession");
             EXPECT_EQ(session.back().payload, (json{{"reason", 0}}));
         }},
        // A response that is not an object is refused; its text, an offer of 2.5 kB, is quoted cut.
        {"array_payload.json", [&] { view = watch(); }, {}, none, {"failed to parse vl.call.join.response payload [{"},
         [&](const auto&, const auto&) { EXPECT_EQ(view->GetStatus(), 1); }},
        {"cut_off_batch.txt", nullptr, {}, none, {"failed to parse matrix event {\"ownUserId\""}, nullptr},
        {"events_only.json", nullptr, {}, none, {"failed to parse matrix event " + fixture("events_only.json")}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        if (row.before) row.before();
        const std::string batch = fixture(row.fixture);
        ASSERT_FALSE(batch.empty());
        sink.clear();
        interface_events();
        Session_Events::instance().take();
        {
            std::lock_guard guard(g_host.lock);
            g_host.chatCalls.clear();
        }

        EXPECT_EQ(hand_over(batch), 0u);
        std::vector<json> interface;
        EXPECT_EQ(interface_events(&interface), row.interface);
        const auto session = Session_Events::instance().take();
        std::vector<std::string> session_names;
        for (const auto& e : session) session_names.push_back(e.name);
        if (row.session) {
            EXPECT_EQ(session_names, *row.session);
        }
        if (row.after) row.after(interface, session);

        const auto lines = sink.snapshot();
        for (const std::string& start : row.logged) {
            const auto count = std::count_if(lines.begin(), lines.end(), [&](const auto& e) {
                return e.level == logging::LogLevel_DEBUG && e.message.rfind(start, 0) == 0;
            });
            EXPECT_EQ(count, 1) << start;
        }
        for (const auto& e : lines) {
            EXPECT_LE(e.message.size(), kLongestLine) << e.message.substr(0, 200);
            for (const auto& password : kOfferPasswords) EXPECT_EQ(e.message.find(password), std::string::npos) << e.message;
            EXPECT_EQ(e.message.find("sharing my screen now"), std::string::npos) << e.message;
        }

        if (ours) manager->CloseSession(ours->id(), 0, nullptr, false);
        if (view) manager->CloseSession(view->id(), 0, nullptr, false);
        ours = nullptr;
        view = nullptr;
    }
}

// What the entry answers itself: the manager reads whatever bytes it is given, and only a missing text of some
// length is the caller's error.
TEST_F(Chat_Call_Batches_Test, TheEntryAnswersForItsArgumentsNotForTheBatch)
{
    const uint8_t text[] = {'{', '}', 'x'};
    const uint8_t nothing[] = {0};
    struct Case {
        const char* name;
        const uint8_t* bytes;
        uint64_t length;
        uint32_t code;
        const char* logged;  // the one debug line, or none
    };
    const Case cases[] = {
        {"no text of some length", nullptr, 3, 1538, nullptr},
        {"no text", nullptr, 0, 0, "failed to parse matrix event "},
        {"an empty text", nothing, 0, 0, "failed to parse matrix event "},
        {"only the length given", text, 2, 0, "failed to parse matrix event {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        EXPECT_EQ(vl3client_handleMatrixEvent(kChat, c.bytes, c.length), c.code);
        const auto logged = sink.messages(logging::LogLevel_DEBUG, "");
        EXPECT_EQ(logged, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
    ASSERT_EQ(vl3client_destroyClientLib(), 0u);
    EXPECT_EQ(hand_over(fixture("room_call_state.json")), 1801u);
}

}  // namespace
}  // namespace com::velmora::client_test
