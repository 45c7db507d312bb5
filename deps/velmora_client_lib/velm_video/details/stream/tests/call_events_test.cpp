// A chat room's call events reaching one screen-share manager: the room's call state announcing, changing and
// ending streams, a viewer's join request reaching our stream, the owner's answer and departure reaching our
// view of his, and the batch surviving events it cannot read.
#include <functional>
#include <future>

#include "allocation_counter.h"
#include "recording_log_sink.h"
#include "two_sessions.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

namespace {

using namespace stream_test;

// Two locks are at work here: `mutex` guards json_messages alone, while the reports are guarded by
// the mutex they carry, which on_session_event takes. Clear empties the reports before it takes
// `mutex`, so it does not call into them with that lock held.
struct Host {
    Reports reports;
    std::mutex mutex;
    std::vector<json> json_messages;  // {"cmd", "payload"} events to the interface
    void Clear()
    {
        reports.Clear();
        std::lock_guard lock(mutex);
        json_messages.clear();
    }
};
// Global because the handlers are plain functions in a table and get no pointer to a test: the
// template number N ties each handler to its host. The hosts outlive a test, so both fixtures
// clear what they use in SetUp, or events of the test before would be counted.
Host g_hosts[2];
// Host 0, the one that the manager of CallEvents reports to.
Host& g_host = g_hosts[0];

// The text is parsed inside the call, so the pointer is not kept. Text that is not JSON makes
// json::parse throw here, in the manager's call.
template <int N>
void on_json(const char* text)
{
    std::lock_guard lock(g_hosts[N].mutex);
    g_hosts[N].json_messages.push_back(json::parse(text));
}
template <int N>
void on_session_event(uint64_t id, const char* name, const char* text)
{
    auto& r = g_hosts[N].reports;
    {
        std::lock_guard lock(r.mutex);
        r.events.push_back({id, name, json::parse(text)});
    }
    // Notified after the lock's scope has ended, so a woken waiter does not run straight into a
    // mutex still held here.
    r.cv.notify_all();
}

// A manager whose interface events go to host N and whose signalling texts go to `sender`.
template <int N>
std::shared_ptr<ScreenshareManager> MakeManager(Signalling_Sender sender)
{
    ClientUIFunctions table{};
    table.onJsonMessageEvent = on_json<N>;
    table.onScreenshareSessionEvent = on_session_event<N>;
    ClientUIFunctionsRare rare{};
    ScreenshareManager::Options options;
    options.ice_local_addresses = {"127.0.0.1"};
    // Of its arguments the factory uses just the sink, and sets it before the capturer is
    // returned, so the manager gets a capturer that already knows where its frames go.
    options.capturers.desktop = [](int32_t, int64_t, std::optional<int64_t>, bool, std::shared_ptr<CaptureSinkInterface> sink, auto,
                                   auto) -> std::shared_ptr<CaptureBase> {
        auto capturer = std::make_shared<Recording_Capturer>();
        capturer->SetCaptureSink(std::move(sink));
        return capturer;
    };
    return ScreenshareManager::Create(&table, &rare, std::move(sender), options);
}

// Peer puts this id into its identifiers and the batches are delivered under it. The two must
// agree, or the identifiers the tests expect would not match the ones that come back, and sessions
// would not be found.
constexpr int32_t kChat = 5;

// The first two arguments name the stream by its owner and key, the next two the party at the
// other end. Bob watching our stream is Peer("@me", "s1", "@bob", "BOBDEV"); our view of Ann's
// stream is Peer("@ann", "s1", "@ann", "ANNDEV"), since there the other end is the owner. A stream
// taken by itself leaves both empty.
PeerIdentifierMatrix Peer(const std::string& owner, const std::string& key, const std::string& other_user,
                          const std::string& other_device, const std::string& room = "!room")
{
    PeerIdentifierMatrix peer;
    peer.chatId = kChat;
    peer.roomId = room;
    peer.userId = owner;
    peer.id = key;
    peer.otherUserId = other_user;
    peer.otherDeviceId = other_device;
    return peer;
}

// The device and id are derived from the name, so a test can tell whose settings arrived:
// Config("one") carries "DEVone" and "mone". Without matrix data the key is left out altogether,
// and a call state's stream with such settings is not announced.
json Config(const std::string& name, bool with_matrix_data = true)
{
    json config = {{"name", name}, {"type", 2}, {"bitrate", 1500000}, {"access", 1}, {"mode", 0}, {"viewerLimit", 4}, {"audio", true}};
    if (with_matrix_data) config["matrixData"] = {{"deviceId", "DEV" + name}, {"id", "m" + name}, {"expires", 99}};
    return config;
}

// With nullopt the batch has no "ownUserId" key at all, which is how a test plays a batch that
// does not say who we are. The default is the owner that Publish uses.
json Batch(std::vector<json> events, std::optional<std::string> own = "@me")
{
    json batch = {{"events", events}};
    if (own) batch["ownUserId"] = *own;
    return batch;
}

// Our own stream in a room, published from a hand-fed window.
std::shared_ptr<SessionOutbound> PublishIn(ScreenshareManager& manager, const StreamIdentifierMatrix& stream)
{
    // The session comes through a callback. get() blocks until the callback has set the value,
    // which also keeps `created` alive for the reference the callback holds. A null session is
    // handed to the caller as nullptr, so callers assert on the result before they use it.
    std::promise<std::shared_ptr<SessionOutbound>> created;
    Capture_Source source;
    source.type = 3;
    source.source_id = "-2";
    source.quality = {2'000'000, 320, 180, 30, 0, 0};
    manager.CreateOutboundSession(source, [&](uint32_t, auto session) { created.set_value(session); });
    auto session = created.get_future().get();
    if (!session) return nullptr;
    // The name "mine" is what the tests compare against to see whether a later call state changed
    // the settings. The identifier set next is what lets room events find this session.
    session->SetConfig(read_stream_config(Config("mine")));
    session->SetSessionIdentifier(stream);
    return session;
}

class CallEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_host.Clear();
        // What the manager wants to send is thrown away: these tests look at events coming in.
        // ChatRoomStream is the fixture that carries texts both ways.
        manager_ = MakeManager<0>([](const PeerIdentifier&, const std::string&) {});
    }
    void TearDown() override
    {
        // Our own reference has to go first: while the fixture holds the manager it cannot be
        // destroyed, and the wait below would be for nothing.
        manager_ = nullptr;
        // A task of the manager may hold it a little longer; it must not outlive the test.
        EXPECT_TRUE(ScreenshareManager::WaitForDestructions());
    }

    // Tests read events, log lines and most session state straight after this call without
    // waiting, so they depend on the batch being handled before OnMatrixEvents returns. Where an
    // effect comes later, they poll.
    void Deliver(const json& batch) { manager_->OnMatrixEvents(kChat, batch.dump()); }

    // Returns copies of the payloads in order of arrival, taken under the lock, so a test can
    // index them while the manager goes on reporting.
    std::vector<json> Events(const std::string& name)
    {
        std::lock_guard lock(g_host.mutex);
        std::vector<json> out;
        for (const auto& m : g_host.json_messages)
            if (m["cmd"] == name) out.push_back(m["payload"]);
        return out;
    }
    // Counts the JSON events of every name. Session events such as "joinStreamRequest" go to the
    // reports and are not included.
    size_t EventCount()
    {
        std::lock_guard lock(g_host.mutex);
        return g_host.json_messages.size();
    }
    // Counts debug lines that start with `prefix`: rfind with position 0 can match at the very
    // start only. A line at another level is not counted, so a result of 0 says nothing about
    // warnings. The count runs from the start of the test, or from the last log_.clear(), so it
    // adds up over several deliveries.
    int Logged(const std::string& prefix)
    {
        int n = 0;
        for (const auto& e : log_.snapshot()) n += e.level == com::velmora::logging::LogLevel_DEBUG && e.message.rfind(prefix, 0) == 0;
        return n;
    }

    std::shared_ptr<SessionOutbound> Publish(const std::string& key)
    {
        return PublishIn(*manager_, StreamIdentifierMatrix(Peer("@me", key, "", "")));
    }
    // Our view of another user's stream in the room.
    std::shared_ptr<SessionInbound> Watch(const PeerIdentifierMatrix& owner)
    {
        // Blocks until the callback has delivered the session, as PublishIn does. The view has no
        // peer connection yet; the tests start that themselves with InitPeerConnection.
        std::promise<std::shared_ptr<SessionInbound>> created;
        manager_->GetOrCreateInboundSession(owner, [&](uint32_t, auto session) { created.set_value(session); });
        return created.get_future().get();
    }

    velmora_test::Recording_Sink log_;
    std::shared_ptr<ScreenshareManager> manager_;
};

TEST_F(CallEvents, TheRoomsCallStateAnnouncesEndsAndChangesStreamsInThatOrder)
{
    // "created" and "updated" are objects from stream key to settings, "deleted" is an array of
    // keys. The order they are written in here is neither the order json stores its keys in, which
    // is sorted, nor the order expected below: ended, started, changed.
    json call = {{"roomId", "!room"},
                 {"userId", "@ann"},
                 {"timestamp", 1700000000000},
                 {"updated", {{"s2", Config("two")}, {"plain", Config("plain", false)}}},
                 {"created", {{"s1", Config("one")}, {"bare", Config("bare", false)}}},
                 {"deleted", {"gone"}}};
    // The payload travels as JSON text inside the event as often as as an object.
    Deliver(Batch({{{"cmd", "vl.call"}, {"args", call.dump()}, {"sender", "@ann"}}}));

    // Five streams are named but three events come out: "plain" and "bare" have no matrix data and
    // are passed over. This is an ASSERT because the next lines index the first three messages.
    ASSERT_EQ(EventCount(), 3u);
    {
        std::lock_guard lock(g_host.mutex);
        EXPECT_EQ(g_host.json_messages[0]["cmd"], "streamStopped");
        EXPECT_EQ(g_host.json_messages[1]["cmd"], "streamStarted");
        EXPECT_EQ(g_host.json_messages[2]["cmd"], "streamUpdated");
    }
    // An ended stream names no other user or device, and its reason is 0, whether or not we had a session.
    EXPECT_EQ(Events("streamStopped")[0],
              (json{{"reason", 0}, {"streamIdentifier", peer_identifier_json(Peer("@ann", "gone", "", ""))}}));
    // A started stream is reported as its settings plus an identifier. The other user is the owner
    // himself and the other device is taken from the matrix data, here "DEVone".
    json started = Config("one");
    started["streamIdentifier"] = peer_identifier_json(Peer("@ann", "s1", "@ann", "DEVone"));
    EXPECT_EQ(Events("streamStarted")[0], started);
    // Without a session of ours the change is the interface's, with every field present.
    json updated = Config("two");
    updated["streamIdentifier"] = peer_identifier_json(Peer("@ann", "s2", "@ann", "DEVtwo"));
    EXPECT_EQ(Events("streamUpdated")[0], updated);
    // Streams without matrix data are passed over without a failure line too.
    EXPECT_EQ(Logged("failed"), 0);
}

TEST_F(CallEvents, AChangeOfAStreamWeHoldUpdatesOurSessionAndAnEndedOneClosesIt)
{
    auto mine = Publish("s9");
    ASSERT_TRUE(mine);
    // Here the args travel as an object, where the test above sends them as text; both forms are
    // read.
    json call = {{"roomId", "!room"}, {"userId", "@me"}, {"timestamp", 1}, {"updated", {{"s9", Config("renamed")}}}};
    Deliver(Batch({{{"cmd", "vl.call"}, {"args", call}, {"sender", "@me"}}}));
    // The change went to the session we hold, so the interface is not told a second time. The new
    // device id below shows that the matrix data was replaced along with the name.
    EXPECT_TRUE(Events("streamUpdated").empty());
    ASSERT_TRUE(mine->GetConfig());
    EXPECT_EQ(mine->GetConfig()->name, "renamed");
    EXPECT_EQ(mine->GetConfig()->matrixData->deviceId, "DEVrenamed");

    Deliver(Batch({{{"cmd", "vl.call"}, {"args", {{"roomId", "!room"}, {"userId", "@me"}, {"timestamp", 2}, {"deleted", {"s9"}}}}, {"sender", "@me"}}}));
    EXPECT_TRUE(manager_->GetOutboundSessions().empty());
    // Closing our own session still tells the interface that the stream ended, once.
    EXPECT_EQ(Events("streamStopped").size(), 1u);
}

// A member's call state speaks for his own streams alone: one naming another user, or sent without a sender,
// announces, changes and ends nothing, and our own stream stays.
TEST_F(CallEvents, ACallStateInAnotherUsersNameIsDropped)
{
    auto mine = Publish("s9");
    ASSERT_TRUE(mine);
    // Each of the three lists would leave its own trace if the state were applied: "created" an
    // event, "updated" another name on our session, "deleted" a missing session.
    const json call = {{"roomId", "!room"},
                       {"userId", "@me"},
                       {"timestamp", 5},
                       {"created", {{"s1", Config("fake")}}},
                       {"updated", {{"s9", Config("renamed")}}},
                       {"deleted", {"s9"}}};
    // The null json stands for an event with no "sender" key at all, not for one whose sender is
    // null.
    for (const json& sender : {json("@mallory"), json()}) {
        SCOPED_TRACE(sender.dump());
        json event = {{"cmd", "vl.call"}, {"args", call}};
        if (!sender.is_null()) event["sender"] = sender;
        Deliver(Batch({event}));
        EXPECT_EQ(EventCount(), 0u);
        ASSERT_EQ(manager_->GetOutboundSessions().size(), 1u);
        EXPECT_EQ(mine->GetConfig()->name, "mine");
    }
    // Checked after the loop because the log is not cleared between the two senders: each reason
    // must appear exactly once over both rounds.
    EXPECT_EQ(Logged("vl.call state of @me dropped: sent by @mallory"), 1);
    EXPECT_EQ(Logged("vl.call state of @me dropped: no sender"), 1);
}

std::string Repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Nested(3) is "[[[]]]": valid JSON whose one remarkable trait is its depth, so a refusal can be
// put down to the nesting.
std::string Nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(CallEvents, ABatchSurvivesEventsItCannotRead)
{
    // This readable event follows the broken one in most cases. Its "streamStopped" shows that the
    // batch went on: `stopped` is 1 where just the bad event is skipped and 0 where the whole
    // batch is refused. An event without args costs the whole batch, while args that do not parse
    // cost that event alone.
    const json good = {{"cmd", "vl.call"}, {"args", {{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 3}, {"deleted", {"k"}}}}, {"sender", "@u"}};
    struct Case {
        const char* name;
        std::string text;
        int stopped;       // "streamStopped" events that still arrive
        std::string logged;  // the one line expected
    };
    // The expected text is the start of the line, not all of it. Long names are cut at 64 bytes
    // and followed by their full length: 300 letters x give 64 of them and "(300 bytes)"; thirty
    // three-byte letters make 90 bytes, of which 21 letters, 63 bytes, fit whole. In the last case
    // the offer alone has kMaxSignalingTextBytes, so the JSON around it takes the text past the
    // bound.
    const Case cases[] = {
        {"not JSON", "{\"events\": [", 0, "failed to parse matrix event {\"events\": ["},
        {"no events", json{{"ownUserId", "@me"}}.dump(), 0, "failed to parse matrix event "},
        {"an event without args", Batch({{{"cmd", "vl.call"}}, good}).dump(), 0, "failed to parse matrix event "},
        {"args text that is not JSON", Batch({{{"cmd", "vl.call"}, {"args", "{nope"}}, good}).dump(), 1,
         "matrix event 0 (vl.call) skipped: its args are not JSON"},
        {"args text that is not JSON, of an event with a long name",
         Batch({{{"cmd", std::string(300, 'x')}, {"args", "{nope"}}, good}).dump(), 1,
         "matrix event 0 (" + std::string(64, 'x') + "... (300 bytes)) skipped: its args are not JSON"},
        {"an unknown event", Batch({{{"cmd", "vl.dance"}, {"args", {}}}, good}).dump(), 1, "unknown matrix event vl.dance"},
        // A cut never splits a letter: 64 bytes fall inside the 22nd of these three-byte ones.
        {"an unknown event with a long name of three-byte letters", Batch({{{"cmd", Repeated("\u20ac", 30)}, {"args", {}}}, good}).dump(), 1,
         "unknown matrix event " + Repeated("\u20ac", 21) + "... (90 bytes)"},
        {"an unreadable call state", Batch({{{"cmd", "vl.call"}, {"args", {{"roomId", 7}}}}, good}).dump(), 1,
         "failed to parse vl.call payload {\"roomId\":7}"},
        // A call state is read as a whole: a stream without its settings drops all of it; the next event still runs.
        {"a stream without its settings",
         Batch({{{"cmd", "vl.call"}, {"args", {{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 3}, {"deleted", {"a"}}, {"created", {{"x", 5}}}}}},
                good})
             .dump(),
         1, "failed to parse vl.call payload "},
        {"a timestamp beyond any integer", Batch({{{"cmd", "vl.call"}, {"args", {{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 1e300}}}}, good}).dump(),
         1, "failed to parse vl.call payload "},
        // Nesting without bound would run off the stack as the values are copied: refused unread.
        {"a batch nested past its bound", R"({"events":[{"cmd":"vl.call","args":)" + Nested(100000) + "}]}", 0,
         "failed to parse matrix event "},
        {"args text nested past its bound", Batch({{{"cmd", "vl.call"}, {"args", Nested(100000)}}, good}).dump(), 1,
         "matrix event 0 (vl.call) skipped: its args are nested too deep"},
        {"signalling nested past its bound",
         Batch({{{"cmd", "vl.call.signaling"},
                 {"args", {{"id", "s1"}, {"roomId", "!r"}, {"userId", "@u"}, {"senderDeviceId", "D"}, {"version", 0},
                           {"json", R"({"cmd":"offer","args":)" + Nested(100000) + "}"}}},
                 {"sender", "@u"}},
                good})
             .dump(),
         1, "failed to parse vl.call.signaling payload "},
        {"signalling past a signalling text's size",
         Batch({{{"cmd", "vl.call.signaling"},
                 {"args", {{"id", "s1"}, {"roomId", "!r"}, {"userId", "@u"}, {"senderDeviceId", "D"}, {"version", 0},
                           {"json", json{{"cmd", "offer"}, {"args", {{"offer", std::string(payload::kMaxSignalingTextBytes, 'x')}}}}.dump()}}},
                 {"sender", "@u"}},
                good})
             .dump(),
         1, "failed to parse vl.call.signaling payload "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(g_host.mutex);
            g_host.json_messages.clear();
        }
        // A sink of its own for each case, so the count below holds this case's lines alone.
        velmora_test::Recording_Sink log;
        manager_->OnMatrixEvents(kChat, c.text);
        EXPECT_EQ(Events("streamStopped").size(), static_cast<size_t>(c.stopped));
        int lines = 0, matching = 0;
        for (const auto& e : log.snapshot()) {
            ++lines;
            if (e.level == com::velmora::logging::LogLevel_DEBUG && e.message.rfind(c.logged, 0) == 0) ++matching;
            // An event's args text is named, never repeated.
            EXPECT_EQ(e.message.find("{nope"), std::string::npos) << e.message;
        }
        // Lines of every level are counted here, so a stray warning, or any line about the
        // readable event, fails the case as well.
        EXPECT_EQ(lines, 1);
        EXPECT_EQ(matching, 1);
    }
}

TEST_F(CallEvents, AViewersJoinRequestReachesOurStreamOnlyWithASenderAndOurOwnId)
{
    auto mine = Publish("s1");
    ASSERT_TRUE(mine);
    // The version is a bool here and a number in the other tests; both are accepted. The args name
    // the stream's owner, "@me", while the viewer is known from the event's sender and
    // "senderDeviceId".
    const json request = {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@me"}, {"senderDeviceId", "BOBDEV"}, {"version", true}, {"remove", false}};
    Deliver(Batch({{{"cmd", "vl.call.join.request"}, {"args", request}, {"sender", "@bob"}}}, std::nullopt));
    Deliver(Batch({{{"cmd", "vl.call.join.request"}, {"args", request}}}));
    // One line for the batch without our own id and one for the event without a sender: either one
    // missing is enough to refuse the request.
    EXPECT_EQ(Logged("no sender or ownUserId for vl.call.join.request message "), 2);
    EXPECT_TRUE(g_host.reports.Payloads("joinStreamRequest").empty());

    Deliver(Batch({{{"cmd", "vl.call.join.request"}, {"args", request}, {"sender", "@bob"}}}));
    const auto requests = g_host.reports.Payloads("joinStreamRequest");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["streamIdentifier"], peer_identifier_json(Peer("@me", "s1", "@bob", "BOBDEV")));
    EXPECT_EQ(requests[0]["isRemove"], false);

    json unreadable = request;
    unreadable["remove"] = "no";
    Deliver(Batch({{{"cmd", "vl.call.join.request"}, {"args", unreadable}, {"sender", "@bob"}}}));
    // A "remove" that is not a bool refuses the request as a whole, so the count of requests below
    // stays at the one from before.
    EXPECT_EQ(Logged("failed to parse vl.call.join.request payload "), 1);
    EXPECT_EQ(g_host.reports.Payloads("joinStreamRequest").size(), 1u);
}

TEST_F(CallEvents, TheOwnersAnswerReachesOurViewOfHisStream)
{
    const auto owner = Peer("@ann", "s1", "@ann", "ANNDEV");
    auto view = Watch(owner);
    ASSERT_TRUE(view);
    view->InitPeerConnection();
    // A refusal finds our view by the owner's room, user and stream key: it fails and is closed.
    Deliver(Batch({{{"cmd", "vl.call.join.response"},
                    {"args", {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@ann"}, {"senderDeviceId", "ANNDEV"}}},
                    {"sender", "@ann"}}}));
    // The response has neither a decision nor an offer, and that counts as a refusal. The status
    // is waited for, up to ten seconds, because it does not have to change before Deliver returns.
    ASSERT_TRUE(g_host.reports.WaitFor([&](Reports&) { return view->GetStatus() == -1; }, 10s));
    // The session may leave the list later than its status changes, so this polls for at most 100
    // times 50 ms, five seconds, and stops as soon as the list is empty.
    for (int i = 0; i < 100 && !manager_->GetSessionsJson()["inbound"].empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(manager_->GetSessionsJson()["inbound"].empty());
    // A response that is not an object is refused; an empty one is handed on with its defaults (and finds no
    // session of an empty room).
    Deliver(Batch({{{"cmd", "vl.call.join.response"}, {"args", json::array()}, {"sender", "@ann"}}}));
    EXPECT_EQ(Logged("failed to parse vl.call.join.response payload []"), 1);
    Deliver(Batch({{{"cmd", "vl.call.join.response"}, {"args", json::object()}, {"sender", "@ann"}}}));
    EXPECT_EQ(Logged("OnStreamSignalingMessage: no session for the stream"), 1);

}

TEST_F(CallEvents, TheOwnersDepartureClosesOurViewWhichStaysListedUntilTheRoomDeletesTheStream)
{
    auto view = Watch(Peer("@ann", "s1", "@ann", "ANNDEV"));
    ASSERT_TRUE(view);
    view->InitPeerConnection();
    // The device "X" is not the "ANNDEV" our view was opened with, and the departure still closes
    // it below: it is the sender that has to match the owner, not the device.
    const json left = {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@ann"}, {"senderDeviceId", "X"}, {"version", 1}, {"reason", 3.7}};
    // Someone else's departure from Ann's stream changes nothing.
    Deliver(Batch({{{"cmd", "vl.call.left"}, {"args", left}, {"sender", "@carl"}}}));
    EXPECT_EQ(view->GetStatus(), 1);
    // Ann's own: our view closes with her reason (3.7 read as 3, a failure), and stays listed.
    Deliver(Batch({{{"cmd", "vl.call.left"}, {"args", left}, {"sender", "@ann"}}}));
    EXPECT_EQ(view->GetStatus(), -1);
    // Unlike a refused join, which takes the view off the list, the owner's departure leaves it
    // there in its failed state. The room deleting the stream is what removes it.
    EXPECT_EQ(manager_->GetSessionsJson()["inbound"].size(), 1u);
    Deliver(Batch({{{"cmd", "vl.call"}, {"args", {{"roomId", "!room"}, {"userId", "@ann"}, {"timestamp", 4}, {"deleted", {"s1"}}}}, {"sender", "@ann"}}}));
    EXPECT_EQ(manager_->GetSessionsJson()["inbound"].size(), 0u);
}

TEST_F(CallEvents, AViewerLeavingOurStreamIsRemovedFromIt)
{
    auto mine = Publish("s1");
    ASSERT_TRUE(mine);
    const json request = {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@me"}, {"senderDeviceId", "BOBDEV"}, {"version", 0}, {"remove", false}};
    Deliver(Batch({{{"cmd", "vl.call.join.request"}, {"args", request}, {"sender", "@bob"}}}));
    ASSERT_EQ(g_host.reports.Payloads("joinStreamRequest").size(), 1u);
    std::promise<uint32_t> admitted;
    // Admitting the viewer is answered through a callback; code 0 means success. The identifier
    // has to name the same viewer as the request: the sender and his device.
    mine->ResolveJoinRequest(Peer("@me", "s1", "@bob", "BOBDEV"), true, [&](uint32_t code, uint64_t, const std::string&) { admitted.set_value(code); });
    ASSERT_EQ(admitted.get_future().get(), 0u);
    auto viewers = [&] { return manager_->GetSessionsJson()["outbound"][0]["viewers"].size(); };
    ASSERT_EQ(viewers(), 1u);
    const json left = {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@me"}, {"senderDeviceId", "BOBDEV"}, {"version", 0}, {"reason", 0}};
    Deliver(Batch({{{"cmd", "vl.call.left"}, {"args", left}, {"sender", "@bob"}}}));
    EXPECT_EQ(Logged("failed to parse vl.call.left"), 0);
    // The viewer is removed some time after the event is handled, so the count is polled for up to
    // five seconds.
    for (int i = 0; i < 100 && viewers() != 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(viewers(), 0u);
    // A reason that is not a number is refused.
    json bad = left;
    bad["reason"] = "x";
    Deliver(Batch({{{"cmd", "vl.call.left"}, {"args", bad}, {"sender", "@bob"}}}));
    EXPECT_EQ(Logged("failed to parse vl.call.left payload "), 1);
    // Neither the viewer's departure nor the unreadable one ended our stream.
    EXPECT_EQ(manager_->GetOutboundSessions().size(), 1u);
}

TEST_F(CallEvents, SignallingReachesTheStreamsSessionAndUnreadableSignallingIsLogged)
{
    // No session exists in this test. The "no session" line for the good text is the sign that it
    // was read and got as far as the lookup, while the unreadable text and the one without a
    // sender stop before that.
    const json base = {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@ann"}, {"senderDeviceId", "D"}, {"version", 0}};
    json bad = base;
    bad["json"] = "{not json";
    Deliver(Batch({{{"cmd", "vl.call.signaling"}, {"args", bad}, {"sender", "@ann"}}}));
    EXPECT_EQ(Logged("failed to parse vl.call.signaling payload "), 1);
    json good = base;
    good["json"] = json{{"cmd", "candidate"}, {"args", {{"candidate", "c"}}}}.dump();
    Deliver(Batch({{{"cmd", "vl.call.signaling"}, {"args", good}, {"sender", "@ann"}}}));
    EXPECT_EQ(Logged("OnStreamSignalingMessage: no session for the stream"), 1);
    Deliver(Batch({{{"cmd", "vl.call.signaling"}, {"args", good}}}));
    EXPECT_EQ(Logged("no sender or ownUserId for vl.call.signaling"), 1);
}

// Offers reach the log only at debug and without their ICE passwords, whichever path they came by.
TEST_F(CallEvents, LoggedSignallingKeepsNoIcePassword)
{
    const std::string offer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=ice-ufrag:Uf7\r\na=ice-pwd:TopSecret+pw/0123456789\r\n";
    const json base = {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@ann"}, {"senderDeviceId", "D"}};
    // The offer sits in JSON text inside the payload, so its line ends are already escaped here
    // and escaped once more when the payload is dumped to the log. In the join response they are
    // escaped once, and in the event's name not at all, so the end of the password looks different
    // from case to case.
    json bad_signalling = base;
    bad_signalling["version"] = "one";
    bad_signalling["json"] = json{{"cmd", "offer"}, {"args", {{"offer", offer}}}}.dump();
    json bad_response = base;
    bad_response["decision"] = "yes";
    bad_response["offer"] = offer;
    struct Case {
        const char* name;
        std::function<void()> deliver;
        const char* line;  // the debug line that carries the offer
    };
    const Case cases[] = {
        {"a server peer's offer", [&] { manager_->OnStreamSignalingJson(PeerIdentifierServer{{1, "S"}, 7}, {{"cmd", "offer"}, {"args", {{"offer", offer}}}}); },
         "OnStreamSignalingMessage from 7 to S: "},
        {"unreadable room signalling", [&] { Deliver(Batch({{{"cmd", "vl.call.signaling"}, {"args", bad_signalling}, {"sender", "@ann"}}})); },
         "failed to parse vl.call.signaling payload "},
        {"an unreadable join response", [&] { Deliver(Batch({{{"cmd", "vl.call.join.response"}, {"args", bad_response}, {"sender", "@ann"}}})); },
         "failed to parse vl.call.join.response payload "},
        {"a batch that does not read", [&] { manager_->OnMatrixEvents(kChat, "[" + json(offer).dump()); }, "failed to parse matrix event "},
        // Its name is another user's text too: cut inside the password, which goes all the same.
        {"an unknown event named with an offer", [&] { Deliver(Batch({{{"cmd", "x " + offer}, {"args", {}}}})); }, "unknown matrix event "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, lines of the case before would be searched and counted again.
        log_.clear();
        c.deliver();
        int carrying = 0;
        for (const auto& e : log_.snapshot()) {
            // Checked on each line, also on those that do not start with the expected text, so a
            // second line that repeats the offer fails too.
            EXPECT_EQ(e.message.find("TopSecret"), std::string::npos) << e.message;
            if (e.message.rfind(c.line, 0) != 0) continue;
            ++carrying;
            EXPECT_EQ(e.level, com::velmora::logging::LogLevel_DEBUG);
            EXPECT_NE(e.message.find("a=ice-ufrag:Uf7"), std::string::npos) << e.message;
            // In the event's name 60 bytes come before the password, so the cut at 64 leaves just
            // "TopS" of it. The search for "TopSecret" above cannot see that remainder; this check
            // does. The user name fragment is kept, as the line above expects.
            EXPECT_NE(e.message.find("a=ice-pwd:(cut)"), std::string::npos) << e.message;
        }
        EXPECT_EQ(carrying, 1);
    }
}

// A server's signalling text, up to a quarter of a megabyte, goes to the log at debug: at a level that writes
// no debug line, no line is made of it.
TEST_F(CallEvents, ASignallingDebugLineIsMadeOnlyWhenDebugLinesAreWritten)
{
    using namespace com::velmora::logging;
    // 204800 bytes, so the delivery must allocate at least that much at debug and less than 51200
    // bytes at warning.
    const std::string offer(200 * 1024, 'o');
    ExpectLineMadeOnlyWhenWritten(LogLevel_WARNING, LogLevel_DEBUG, offer.size(), [&]() -> std::function<void()> {
        // The message is made here, outside the counted part, and once for each delivery, because
        // the delivery moves it away. A copy of the offer would itself cost 204800 bytes and fail
        // the pass at warning. The shared pointer keeps the lambda copyable, which std::function
        // requires.
        auto message = std::make_shared<payload::Stream_Signaling_Commands_Base>(
            payload::Stream_Signaling_Commands_Base{"offer", {{"offer", offer}}});
        return [this, message] { manager_->OnStreamSignalingMessage(PeerIdentifierServer{{1, "S"}, 7}, std::move(*message)); };
    });
}

// Ann publishes in a room and Bob watches, each with a manager of his own; the only path between them is the
// room, which the test plays: every signalling text goes over as a "vl.call.signaling" event of the sender.
class ChatRoomStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto& h : g_hosts) h.Clear();
        relay_ = TwoSessions::Start("Relay");
        // bob_ is still null at this point. Carry takes the member by reference and looks at it
        // when the task runs, so the manager assigned further down is the one that gets the text.
        ann_ = MakeManager<0>([this](const PeerIdentifier& to, const std::string& text) {
            EXPECT_EQ(to, PeerIdentifier(Peer("@ann", "s1", "@bob", "BOBDEV")));
            Carry(bob_, "@ann", "ANNDEV", "@bob", text);
        });
        bob_ = MakeManager<1>([this](const PeerIdentifier& to, const std::string& text) {
            // Both directions name Ann's stream; what differs is the other end, which is Bob for
            // Ann and Ann herself for Bob.
            EXPECT_EQ(to, PeerIdentifier(Peer("@ann", "s1", "@ann", "ANNDEV")));
            Carry(ann_, "@bob", "BOBDEV", "@ann", text);
        });
    }
    void TearDown() override
    {
        // The relay goes first: its tasks read ann_ and bob_ from its own thread, and must not run
        // while these are being reset.
        relay_->Stop();
        ann_ = nullptr;
        bob_ = nullptr;
    }

    static json Event(const std::string& cmd, const std::string& sender, json args)
    {
        return {{"cmd", cmd}, {"sender", sender}, {"args", std::move(args)}};
    }
    // The user is Ann whoever sends the event, because these fields name the stream by its owner.
    // The device is the sender's.
    static json About(const std::string& device)
    {
        return {{"id", "s1"}, {"roomId", "!room"}, {"userId", "@ann"}, {"senderDeviceId", device}, {"version", 1}};
    }
    void Carry(std::shared_ptr<ScreenshareManager>& to, const std::string& sender, const std::string& device, const std::string& own,
               const std::string& text)
    {
        json args = About(device);
        args["json"] = text;
        // As text, the way rooms carry it.
        const std::string batch = Batch({Event("vl.call.signaling", sender, args.dump())}, own).dump();
        // Delivered from the relay's thread, not from inside the sending manager's callback, so
        // one manager's call does not run nested in the other's. The batch is copied into the
        // task, since it is gone when Carry returns; a manager that is not there is skipped.
        relay_->PostTask([&to, batch] {
            if (to) to->OnMatrixEvents(kChat, batch);
        });
    }

    std::shared_ptr<webrtc::Thread> relay_;
    std::shared_ptr<ScreenshareManager> ann_;
    std::shared_ptr<ScreenshareManager> bob_;
};

TEST_F(ChatRoomStream, AViewerJoinsThroughTheRoomWatchesAndLeaves)
{
    auto published = PublishIn(*ann_, StreamIdentifierMatrix(Peer("@ann", "s1", "", "")));
    ASSERT_TRUE(published);
    // Bob learns of the stream from the room's call state.
    json config = Config("ann");
    // Config("ann") would give "DEVann". The device has to be the one that Ann's signalling and
    // Bob's view use.
    config["matrixData"]["deviceId"] = "ANNDEV";
    bob_->OnMatrixEvents(kChat, Batch({Event("vl.call", "@ann", {{"roomId", "!room"}, {"userId", "@ann"}, {"timestamp", 1}, {"created", {{"s1", config}}}})},
                                      "@bob")
                                    .dump());
    std::promise<std::shared_ptr<SessionInbound>> watching;
    bob_->GetOrCreateInboundSession(Peer("@ann", "s1", "@ann", "ANNDEV"), [&](uint32_t, auto s) { watching.set_value(s); });
    auto view = watching.get_future().get();
    ASSERT_TRUE(view);
    view->InitPeerConnection();

    json request = About("BOBDEV");
    request["remove"] = false;
    ann_->OnMatrixEvents(kChat, Batch({Event("vl.call.join.request", "@bob", request)}, "@ann").dump());
    ASSERT_EQ(g_hosts[0].reports.Payloads("joinStreamRequest").size(), 1u);
    std::promise<std::pair<uint32_t, std::string>> resolved;
    // Admitting Bob yields the offer that his connection starts from. It goes to him in the join
    // response below, while the signalling texts that follow go through Carry.
    published->ResolveJoinRequest(Peer("@ann", "s1", "@bob", "BOBDEV"), true,
                                  [&](uint32_t code, uint64_t, const std::string& offer) { resolved.set_value({code, offer}); });
    auto [code, offer] = resolved.get_future().get();
    ASSERT_EQ(code, 0u);
    json response = About("ANNDEV");
    response["decision"] = true;
    response["offer"] = offer;
    bob_->OnMatrixEvents(kChat, Batch({Event("vl.call.join.response", "@ann", response)}, "@bob").dump());
    // Waits on Bob's reports, since the connection is set up on other threads while the relay
    // carries texts both ways.
    ASSERT_TRUE(g_hosts[1].reports.WaitFor(TwoSessions::Connected)) << "Bob never connected through the room";
    EXPECT_EQ(g_hosts[0].reports.Payloads("streamClientJoined").size(), 1u);
    EXPECT_EQ(ann_->GetSessionsJson()["outbound"][0]["viewers"].size(), 1u);

    // Bob leaves: Ann's stream loses its viewer.
    json left = About("BOBDEV");
    left["reason"] = 0;
    ann_->OnMatrixEvents(kChat, Batch({Event("vl.call.left", "@bob", left)}, "@ann").dump());
    for (int i = 0; i < 100 && ann_->GetSessionsJson()["outbound"][0]["viewers"].size() != 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ann_->GetSessionsJson()["outbound"][0]["viewers"].size(), 0u);
    // Ann ends the stream: Bob's view is gone and his interface told.
    bob_->OnMatrixEvents(kChat, Batch({Event("vl.call", "@ann", {{"roomId", "!room"}, {"userId", "@ann"}, {"timestamp", 2}, {"deleted", {"s1"}}})},
                                      "@bob")
                                    .dump());
    // Read without polling: the view is off Bob's list by the time the event has been handled.
    EXPECT_TRUE(bob_->GetSessionsJson()["inbound"].empty());
    std::lock_guard lock(g_hosts[1].mutex);
    // Just the two call states reach Bob's interface as JSON events; the join response and the
    // signalling add none.
    ASSERT_EQ(g_hosts[1].json_messages.size(), 2u);
    EXPECT_EQ(g_hosts[1].json_messages[0]["cmd"], "streamStarted");
    EXPECT_EQ(g_hosts[1].json_messages[1]["cmd"], "streamStopped");
}

}  // namespace
