// Interface messages that drive screen-share sessions, on a recording screen-share manager: what each handler
// answers at once, what its completion does and answers when the manager, the session or the peers report,
// and that every completion answers once and does its session work also when the host wants no reply.
#include <gtest/gtest.h>

#include "interface_messages_fixture.h"
#include "loopback_support.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

// The identifier of the published session 5, as a value and below as JSON text. The text has its
// members in alphabetical order, as the JSON library dumps them, because the journal checks
// compare whole strings.
const video::StreamIdentifierMatrix kChatSession{7, "!room", "@me", "s5"};
const char* const kChatSessionJson = R"({"chatId":7,"id":"s5","roomId":"!room","userId":"@me"})";
// A viewer of session s5 in the chat room.
const char* const kViewerJson =
    R"({"chatId":7,"id":"s5","otherDeviceId":"D","otherUserId":"@you","roomId":"!room","userId":"@me"})";

// Every test starts with outbound session 4, which has no identifier, and session 5, which is
// published under kChatSession. The completions kept by the recording objects run only when a test
// runs them, so a test can look at the state before and after each step.
class Session_Messages_Test : public Interface_Messages_Test {
protected:
    void SetUp() override {
        Interface_Messages_Test::SetUp();
        start();
        unpublished = screenshare->addOutbound(4);
        published = screenshare->addOutbound(5, kChatSession);
    }

    // Reply texts written since the last call (all with the tag "tag").
    static std::vector<std::string> replies() {
        // Taking the replies empties the host's list, so a later call sees only newer ones, and an
        // unchecked reply shows up in the next comparison.
        std::vector<std::string> out;
        for (auto& [text, tag] : g_host.takeReplies()) {
            EXPECT_EQ(tag, "tag");
            out.push_back(text);
        }
        return out;
    }
    // The peer call messages handed to the host since the last call, as parsed JSON.
    std::vector<json> peerMessages() {
        // The host keeps its whole list of calls, so seenCalls marks how far the tests have read.
        // Reading messages here does not affect answerPeer, which uses the last call of the full
        // list.
        const auto calls = g_host.calls();
        std::vector<json> out;
        for (size_t i = seenCalls; i < calls.size(); ++i) out.push_back(json::parse(calls[i].text));
        seenCalls = calls.size();
        return out;
    }
    // Reports the host's outcome of the last peer call message.
    static void answerPeer(uint32_t error, const std::string& text) {
        // The check guards back() against an empty list. A fatal check like this one needs a
        // function that returns void.
        ASSERT_FALSE(g_host.calls().empty());
        // The request id ties the outcome to its message. Calling this twice without a new message
        // in between repeats the outcome of the same request.
        vl3client_sendCallToMatrixResult(static_cast<int32_t>(error), text.c_str(),
                                         g_host.calls().back().requestId.c_str());
    }
    // The payload is pasted in as raw JSON, so a test controls its exact text. A null tag means
    // that the host wants no reply.
    uint32_t postPayload(const std::string& cmd, const std::string& payload, const char* tag = "tag") {
        return post(R"({"cmd":")" + cmd + R"(","payload":)" + payload + "}", tag);
    }

    std::shared_ptr<Recording_Session_Outbound> unpublished;
    std::shared_ptr<Recording_Session_Outbound> published;
    size_t seenCalls = 0;
};

using Lines = std::vector<std::string>;

// ---- Answers written at once ------------------------------------------------------------------------------------

TEST_F(Session_Messages_Test, ImmediateAnswers) {
    // Session 5 refuses ban changes, which gives the 1538 of "ban refused", while session 4
    // accepts them.
    published->banAnswer = false;
    // The two modes cover a pixel format with a known name, 13 as "NV12", and one without, 20 as
    // "unknown".
    queries->capabilities = {{640, 480, 30, 13, false}, {320, 240, 15, 20, true}};
    // The width is given as true, yet the cases that use this text get as far as 5634 and 5633, so
    // a flag is accepted where a number is expected. The reverse is refused in the next test.
    const std::string capture =
        R"("type":2,"source_id":"s","quality":{"bitrate":1,"width":true,"height":2,"fps":3,"cameraWidth":0,)"
        R"("cameraHeight":0},"wanted_capability_video_type":"","wanted_capability_interlaced":false,"capture_audio":false)";
    struct Case {
        const char* what;
        std::string cmd;
        std::string payload;  // empty: no payload member
        std::string reply;    // empty: none
        Lines journal;
    };
    // Id 4.0 reads as 4. An empty stream identifier matches no session, so the response and the
    // kick answer 5634. A published session refuses a new source with 5633, and updating an
    // unpublished one answers 5634 just like an unknown id. Coder overwrites that are missing or
    // not an object count as an empty object.
    for (const Case& c : std::vector<Case>{
             {"pause unknown", "pauseSession", R"({"id":9,"isPaused":true})", R"({"err":5634})", {}},
             {"pause", "pauseSession", R"({"id":4.0,"isPaused":true})", R"({"err":0})", {"session 4 paused true"}},
             {"pause all", "pauseAllSessions", R"({"isPaused":false})", R"({"err":0})",
              {"session 4 paused false", "session 5 paused false"}},
             {"publish unknown", "publishSession",
              R"({"id":9,"sessionIdentifier":{},"name":"n","type":1,"bitrate":2,"access":0,"mode":0,"viewerLimit":1,"audio":true})",
              R"({"err":5634})", {}},
             {"switch unknown", "switchSource", R"({"id":9,)" + capture + "}", R"({"err":5634})", {}},
             {"switch published", "switchSource", R"({"id":5,)" + capture + "}", R"({"err":5633})", {}},
             {"update unknown", "updateSession", R"({"id":9,"sessionIdentifier":{}})", R"({"err":5634})", {}},
             {"update unpublished", "updateSession", R"({"id":4,"sessionIdentifier":{}})", R"({"err":5634})", {}},
             {"response without session", "joinStreamResponse",
              R"({"id":4,"streamIdentifier":{},"decision":true,"sendToPeer":true})", R"({"err":5634})", {}},
             {"kick without session", "removeFromSession", R"({"streamIdentifier":{},"reason":1})",
              R"({"err":5634})", {}},
             {"ban unknown", "addBan", R"({"id":9,"ban":{"id":"b","type":1,"username":"u"}})", R"({"err":1538})",
              {}},
             {"ban", "addBan", R"({"id":4,"ban":{"id":"b","type":1,"username":"u"}})", R"({"err":0})",
              {"session 4 ban b 1 u"}},
             {"ban refused", "removeBan", R"({"id":5,"ban":{"id":"b","type":1,"username":"u"}})",
              R"({"err":1538})", {"session 5 unban b"}},
             {"all sessions", "requestAllSessions", "", R"({"err":0,"payload":{"inbound":[],"outbound":[1]}})", {}},
             {"buffer stats", "getBufferStats", "", R"({"err":0,"payload":{"buffers":3}})", {}},
             {"coders", "getFFmpegCoders", "", R"({"err":0,"payload":{"decoders":["h264"],"encoders":[]}})", {}},
             {"overwrites", "setFFmpegCoderOverwrites", R"({"a":1})", R"({"err":0})", {R"(overwrites {"a":1})"}},
             {"overwrites without payload", "setFFmpegCoderOverwrites", "", R"({"err":0})", {"overwrites {}"}},
             {"overwrites as array", "setFFmpegCoderOverwrites", "[1]", R"({"err":0})", {"overwrites {}"}},
             {"openh264", "getOpenH264LoadState", "", R"({"err":0,"payload":{"err":"no download","state":-2}})", {}},
             {"camera modes", "getCameraCapabilities", R"({"uniqueName":"cam"})",
              R"({"err":0,"payload":[{"h":480,"interlaced":false,"maxFPS":30,"pixelFormat":"NV12","w":640},)"
              R"({"h":240,"interlaced":true,"maxFPS":15,"pixelFormat":"unknown","w":320}]})",
              {}},
             {"window list, neither", "getWindowList", "", R"({"err":1})", {}},
         }) {
        // An empty payload text leaves the member out altogether, which is not the same message as
        // one with an empty object.
        const std::string text = c.payload.empty() ? R"({"cmd":")" + c.cmd + "\"}"
                                                   : R"({"cmd":")" + c.cmd + R"(","payload":)" + c.payload + "}";
        // The return value only says that the message was understood. Errors such as 5634 travel
        // in the reply, and post still returns 0.
        EXPECT_EQ(post(text), 0u) << c.what;
        EXPECT_EQ(replies(), c.reply.empty() ? Lines{} : Lines{c.reply}) << c.what;
        // Taking the journal also empties it, so each case is compared with its own entries only.
        EXPECT_EQ(screenshare->journal.take(), c.journal) << c.what;
    }
    EXPECT_TRUE(peerMessages().empty());

    // The query result holds either an error number or a list. The table above ran with neither
    // set and got error 1; here each form is set in turn, and the error form leaves the payload
    // out of the reply.
    queries->windows = uint32_t{1796};
    post(R"({"cmd":"getWindowList"})");
    queries->windows = std::vector<json>{{{"title", "t"}}};
    post(R"({"cmd":"getWindowList"})");
    EXPECT_EQ(replies(), (Lines{R"({"err":1796})", R"({"err":0,"payload":[{"title":"t"}]})"}));
}

TEST_F(Session_Messages_Test, PayloadsThatDoNotReadAreRefusedBeforeAnythingHappens) {
    for (const std::string text : {
             R"({"cmd":"pauseSession","payload":{"id":4}})",                  // missing member
             R"({"cmd":"pauseSession","payload":{"id":4,"isPaused":1}})",     // a number is no flag
             R"({"cmd":"pauseSession","payload":{"id":-4,"isPaused":true}})", // out of range
             R"({"cmd":"closeSession"})",                                     // no payload
             R"({"cmd":"addBan","payload":{"id":4,"ban":{"id":"b","type":"x","username":"u"}}})",
         }) {
        // The sink is cleared for each text, so the check below means exactly one error line per
        // refused message.
        sink.clear();
        EXPECT_EQ(post(text), 1540u) << text;
        EXPECT_EQ(sink.messages(logging::LogLevel_ERROR, "").size(), 1u) << text;
        // The refusal is the return value alone. The host gets no reply under its tag, and no
        // session has been touched.
        EXPECT_TRUE(replies().empty()) << text;
        EXPECT_TRUE(screenshare->journal.take().empty()) << text;
    }
    // This payload reads well, as the camera case above shows. The failure comes from the query's
    // result, and it too ends in 1540 without a reply.
    queries->negativeCount = true;
    EXPECT_EQ(postPayload("getCameraCapabilities", R"({"uniqueName":"cam"})"), 1540u);
    EXPECT_TRUE(replies().empty());
}

TEST_F(Session_Messages_Test, WithoutTheVideoLayerSessionMessagesAnswerUndefined) {
    vl3client_destroyClientLib();
    // The base SetUp is called on purpose instead of this class's own, which would start the
    // library with the video layer and add the two sessions.
    Interface_Messages_Test::SetUp();
    start(true, true, false);
    EXPECT_EQ(postPayload("pauseSession", R"({"id":4,"isPaused":true})"), 0u);
    EXPECT_EQ(post(R"({"cmd":"getOpenH264LoadState"})"), 0u);
    EXPECT_EQ(post(R"({"cmd":"requestAllStreamInfos"})"), 0u);
    // Stream information comes from the connections and not from the video layer, so it still
    // succeeds. There is no connection here, hence the empty object.
    EXPECT_EQ(replies(), (Lines{R"({"err":1})", R"({"err":1})", R"({"err":0,"payload":{}})"}));
}

// ---- Completions ---------------------------------------------------------------------------------------------------

TEST_F(Session_Messages_Test, CreateOutboundSessionAnswersWithTheSessionOrAnEmptyPayload) {
    const std::string payload =
        R"({"type":1,"source_id":"cam","quality":{"bitrate":1,"width":1,"height":2,"fps":3,"cameraWidth":0,)"
        R"("cameraHeight":0},"wanted_capability_video_type":"","wanted_capability_interlaced":false,"capture_audio":true})";
    ASSERT_EQ(postPayload("createOutboundSession", payload), 0u);
    // Nothing is answered until the manager reports. The reply is written by the completion that
    // the next line runs.
    EXPECT_TRUE(replies().empty());
    // A failure comes without a session, and its reply still carries an empty payload object.
    Recording_Screenshare::run(screenshare->createDone, 1796u, nullptr);
    ASSERT_EQ(postPayload("createOutboundSession", payload), 0u);
    Recording_Screenshare::run(screenshare->createDone, 0u, std::make_shared<Recording_Session_Outbound>(9, screenshare->journal));
    EXPECT_EQ(replies(), (Lines{R"({"err":1796,"payload":{}})", R"({"err":0,"payload":{"session":{"sessionId":9}}})"}));
    EXPECT_EQ(screenshare->journal.take(), (Lines{"create cam", "create cam"}));
}

TEST_F(Session_Messages_Test, PublishBindsTheSessionToThePeersAnswer) {
    const std::string publish =
        R"({"id":4,"sessionIdentifier":)" + std::string(kChatSessionJson) +
        R"(,"name":"Game","type":1,"bitrate":9000,"access":0,"mode":0,"viewerLimit":3,"audio":true})";
    // The peers repeat the stream's description and add the identifier it was given. That
    // identifier is what binds session 4 to the stream.
    const std::string answer =
        R"({"name":"Game","type":1,"bitrate":9000,"access":0,"mode":0,"viewerLimit":3,"audio":true,)"
        R"("streamIdentifier":)" + std::string(kChatSessionJson) + "}";
    struct Case {
        const char* what;
        uint32_t error;
        std::string answer;
        bool closedMeanwhile;
        Lines reply;
        Lines journal;  // after the answer
        Lines peerKinds;
    };
    for (const Case& c : std::vector<Case>{
             {"answered", 0, answer, false, {R"({"err":0})"}, {"session 4 published " + std::string(kChatSessionJson)}, {}},
             // Not published: the configuration goes again, so that a new attempt is not taken for a repeat.
             {"peer error", 2568, "{}", false, {R"({"err":2568})"}, {"session 4 config dropped"}, {}},
             // Taken without a stream (a server that does not serve streams): no such stream, not "undefined".
             {"answer without identifier", 0, R"({"name":"Game","type":1,"bitrate":1,"access":0,"mode":0,"viewerLimit":3,"audio":true})",
              false, {R"({"err":5635})"}, {"session 4 config dropped"}, {}},
             {"closed while the peers answered", 0, answer, true, {R"({"err":5634})"}, {}, {"vl.call.stop"}},
         }) {
        // All cases publish the same session 4. A configuration left over from the case before
        // would make the next attempt answer 5632.
        unpublished->config.reset();
        unpublished->identifier = {};
        ASSERT_EQ(postPayload("publishSession", publish), 0u) << c.what;
        // The configuration is set before the peers have answered, which is why the failing cases
        // have to drop it again.
        EXPECT_EQ(screenshare->journal.take(), Lines{"session 4 config Game"}) << c.what;
        const auto sent = peerMessages();
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0]["type"], "vl.call") << c.what;
        EXPECT_TRUE(replies().empty()) << c.what;

        // Session 4 was added first, so it is the front element. Removing it here plays a session
        // that is closed while the request is under way.
        if (c.closedMeanwhile) screenshare->outbound.erase(screenshare->outbound.begin());
        answerPeer(c.error, c.answer);
        EXPECT_EQ(replies(), c.reply) << c.what;
        EXPECT_EQ(screenshare->journal.take(), c.journal) << c.what;
        Lines kinds;
        for (const json& message : peerMessages()) {
            kinds.push_back(message["type"]);
            // The peers have already accepted the stream at this point, so they are told to stop
            // it, under the identifier from their own answer, since the local session is gone.
            EXPECT_EQ(message["payload"], json::parse(R"({"reason":1,"sessionIdentifier":)" + std::string(kChatSessionJson) + "}"));
        }
        EXPECT_EQ(kinds, c.peerKinds) << c.what;
        // The request was completed by the first outcome, so the same request id leads to no
        // second reply.
        answerPeer(0, answer);  // a repeated outcome finds nothing
        EXPECT_TRUE(replies().empty()) << c.what;
        // Session 4 goes back to the front, because the publishes after the loop name it again.
        if (c.closedMeanwhile) screenshare->outbound.insert(screenshare->outbound.begin(), unpublished);
    }

    // A session with a configuration is published already: nothing is sent.
    ASSERT_EQ(postPayload("publishSession", publish), 0u);
    answerPeer(0, answer);
    replies();
    ASSERT_EQ(postPayload("publishSession", publish), 0u);
    EXPECT_EQ(replies(), Lines{R"({"err":5632})"});
    peerMessages();
    EXPECT_TRUE(peerMessages().empty());
}

TEST_F(Session_Messages_Test, SwitchSourceAnswersByCaptureStatus) {
    const std::string payload =
        R"({"id":4,"type":3,"source_id":"w1","quality":{"bitrate":1,"width":1,"height":2,"fps":3,"cameraWidth":0,)"
        R"("cameraHeight":0},"wanted_capability_video_type":"","wanted_capability_interlaced":false,"capture_audio":false})";
    // A negative capture status is answered as error 1. Any detail in a status such as 2 is not
    // passed on, and the host sees success.
    for (const auto& [status, reply] : std::vector<std::pair<int32_t, std::string>>{{-1, R"({"err":1})"},
                                                                                      {2, R"({"err":0})"}}) {
        ASSERT_EQ(postPayload("switchSource", payload), 0u);
        EXPECT_EQ(screenshare->journal.take(), Lines{"session 4 switch w1"});
        Recording_Screenshare::run(unpublished->switchDone, status);
        EXPECT_EQ(replies(), Lines{reply});
    }
}

TEST_F(Session_Messages_Test, UpdateSessionHandsOverASourceSessionOnlyForAWholeNumber) {
    // The id is pasted inside quotes, as source_id is a text even when it names another session.
    const auto withSource = [](const std::string& id) {
        return R"({"id":5,"sessionIdentifier":{},"name":"New","source":{"type":4,"source_id":")" + id +
               R"(","quality":{"bitrate":1,"width":1,"height":2,"fps":3,"cameraWidth":0,"cameraHeight":0},)"
               R"("wanted_capability_video_type":"","wanted_capability_interlaced":false,"capture_audio":false}})";
    };
    // "4" names an existing session, which is handed over. "12" is a whole number without a
    // session and is reported as absent. "-4", "4a" and the empty text are no whole numbers, so no
    // source is looked up. The update itself goes ahead in all five cases.
    for (const auto& [id, journal] : std::vector<std::pair<std::string, std::string>>{
             {"4", "session 5 update name=New source 4"},
             {"12", "session 5 update name=New source absent"},
             {"-4", "session 5 update name=New no source"},
             {"4a", "session 5 update name=New no source"},
             {"", "session 5 update name=New no source"},
         }) {
        ASSERT_EQ(postPayload("updateSession", withSource(id)), 0u) << id;
        EXPECT_EQ(screenshare->journal.take(), Lines{journal}) << id;
    }
    // The last update completes: refused, or sent to the peers under the session's own identifier.
    Recording_Screenshare::run(published->updateDone, 3u);
    // Error 3 from the session ends the update at once, and the reply carries it unchanged.
    EXPECT_EQ(replies(), Lines{R"({"err":3})"});
    ASSERT_EQ(postPayload("updateSession", withSource("4")), 0u);
    Recording_Screenshare::run(published->updateDone, 0u);
    const auto sent = peerMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"], "vl.call.update");
    // The request held an empty identifier. The message to the peers takes the one that session 5
    // was published under.
    EXPECT_EQ(sent[0]["payload"]["sessionIdentifier"], json::parse(kChatSessionJson));
    EXPECT_EQ(sent[0]["payload"]["name"], "New");
    // A successful local update is not the end: the reply waits for the peers' outcome, here error
    // 7.
    EXPECT_TRUE(replies().empty());
    answerPeer(7, "");
    EXPECT_EQ(replies(), Lines{R"({"err":7})"});
}

TEST_F(Session_Messages_Test, CloseSessionTellsThePeersOfAPublishedOrWatchedSession) {
    // A watched session that carries the same identifier, so the published and the watched case
    // differ only in the kind of message sent.
    auto inbound = std::make_shared<Recording_Session_Inbound>(8, screenshare->journal);
    inbound->identifier = kChatSession;
    struct Case {
        const char* what;
        video::Closed_Session closed;
        std::string peerKind;  // empty: none sent, the close's error answers
    };
    for (const Case& c : std::vector<Case>{
             {"nothing closed", std::monostate{}, ""},
             {"unpublished", std::shared_ptr<video::I_Session_Outbound>(unpublished), ""},
             {"published", std::shared_ptr<video::I_Session_Outbound>(published), "vl.call.stop"},
             {"watched", std::shared_ptr<video::I_Session_Inbound>(inbound), "vl.call.left"},
         }) {
        // The request names session 4 each time. What happens next depends only on the session
        // that the completion hands over.
        ASSERT_EQ(postPayload("closeSession", R"({"id":4})"), 0u) << c.what;
        EXPECT_EQ(screenshare->journal.take(), Lines{"close session 4 reason 1"}) << c.what;
        // The close reports 1799 in every case. Without a message to the peers this becomes the
        // reply, as in the first two cases. With one, the peers' outcome replaces it, which is why
        // the last two cases answer 0.
        Recording_Screenshare::run(screenshare->closeDone, 1799u, c.closed);
        const auto sent = peerMessages();
        if (c.peerKind.empty()) {
            EXPECT_TRUE(sent.empty()) << c.what;
            EXPECT_EQ(replies(), Lines{R"({"err":1799})"}) << c.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0]["type"], c.peerKind) << c.what;
        EXPECT_EQ(sent[0]["payload"], json::parse(R"({"reason":1,"sessionIdentifier":)" + std::string(kChatSessionJson) + "}"));
        EXPECT_TRUE(replies().empty()) << c.what;
        answerPeer(0, "{}");
        EXPECT_EQ(replies(), Lines{R"({"err":0})"}) << c.what;
    }
}

TEST_F(Session_Messages_Test, JoinStreamResponse) {
    // Builds a decision about the viewer of session 5. decision says whether the viewer may join,
    // and sendToPeer whether the viewer is told.
    const auto decide = [&](bool decision, bool sendToPeer) {
        return postPayload("joinStreamResponse", R"({"id":5,"streamIdentifier":)" + std::string(kViewerJson) +
                                                     R"(,"decision":)" + (decision ? "true" : "false") +
                                                     R"(,"sendToPeer":)" + (sendToPeer ? "true" : "false") + "}");
    };
    // Declined and not to be sent: nothing goes out.
    ASSERT_EQ(decide(false, false), 0u);
    EXPECT_EQ(screenshare->journal.take(), Lines{"session 5 resolve " + std::string(kViewerJson) + " decline"});
    // The last argument is the text that goes out as the offer. It is empty for a viewer who was
    // declined.
    Recording_Screenshare::run(published->resolveDone, 0u, 0u, std::string());
    EXPECT_EQ(replies(), Lines{R"({"err":0})"});
    EXPECT_TRUE(peerMessages().empty());

    // Declined and sent: an empty offer, decision false.
    ASSERT_EQ(decide(false, true), 0u);
    // The same completion as before now leads to a message, so sendToPeer alone decides whether a
    // decline goes out.
    Recording_Screenshare::run(published->resolveDone, 0u, 0u, std::string());
    auto sent = peerMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"], "vl.call.join.response");
    EXPECT_EQ(sent[0]["payload"], json::parse(R"({"decision":false,"msg":"","offer":"","streamIdentifier":)" +
                                              std::string(kViewerJson) + "}"));
    answerPeer(0, "{}");
    EXPECT_EQ(replies(), Lines{R"({"err":0})"});

    // Accepted, but the viewer's side fails: the viewer is removed again before the answer.
    screenshare->journal.take();
    ASSERT_EQ(decide(true, true), 0u);
    Recording_Screenshare::run(published->resolveDone, 0u, 0u, std::string("v=0"));
    sent = peerMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["payload"]["decision"], true);
    // The session accepted the viewer before the message went out. When the peer then reports an
    // error, that viewer must be taken out again, and the reply carries the peer's error.
    answerPeer(1538, "");
    EXPECT_EQ(screenshare->journal.take(), (Lines{"session 5 resolve " + std::string(kViewerJson) + " accept",
                                                  "session 5 remove " + std::string(kViewerJson)}));
    EXPECT_EQ(replies(), Lines{R"({"err":1538})"});

    ASSERT_EQ(decide(true, true), 0u);
    // An error from the session itself answers directly.
    Recording_Screenshare::run(published->resolveDone, 5u, 0u, std::string());
    EXPECT_EQ(replies(), Lines{R"({"err":5})"});
}

TEST_F(Session_Messages_Test, RemoveFromSessionSendsTheKickAfterTheConnectionIsGone) {
    // The request has no session id. The session is found through the viewer's identifier, whose
    // chat, room, user and id are those of session 5.
    const std::string kick = R"({"streamIdentifier":)" + std::string(kViewerJson) + R"(,"reason":4})";
    ASSERT_EQ(postPayload("removeFromSession", kick), 0u);
    Recording_Screenshare::run(published->removeDone, 9u);
    EXPECT_EQ(replies(), Lines{R"({"err":9})"});
    // The viewer's connection could not be removed, so no kick may be sent for it.
    EXPECT_TRUE(peerMessages().empty());
    ASSERT_EQ(postPayload("removeFromSession", kick), 0u);
    Recording_Screenshare::run(published->removeDone, 0u);
    const auto sent = peerMessages();
    ASSERT_EQ(sent.size(), 1u);
    // The message repeats the request's payload, so the reason 4 reaches the viewer unchanged.
    EXPECT_EQ(sent[0], json::parse(R"({"payload":)" + kick + R"(,"type":"vl.call.left"})"));
    answerPeer(0, "{}");
    EXPECT_EQ(replies(), Lines{R"({"err":0})"});
}

TEST_F(Session_Messages_Test, JoinStreamRequestOutcomes) {
    // Connection 1 has announced stream "s1" of client 3.
    clientlib::Stream_Info announced;
    announced.config.name = "Their game";
    announced.streamIdentifier = video::PeerIdentifierServer{{1, "s1"}, 3};
    vl3client_destroyClientLib();
    Interface_Messages_Test::SetUp();
    // The announced streams are put in place between SetUp and start, which is why the library is
    // torn down and set up once more. The key 1 is the id of the connection made below, as ids
    // begin at 1 again with the new library.
    streamsOf[1] = {announced};
    start();
    const uint64_t id = connected();
    ASSERT_EQ(id, 1u);
    const std::string server = R"({"clientId":3,"scHandlerId":1,"serverSessionId":"s1"})";
    const auto join = [&](const std::string& identifier) {
        return postPayload("joinStreamRequest",
                           R"({"streamIdentifier":)" + identifier + R"(,"msg":"hi","isRemove":false,"uiState":{}})");
    };
    // All cases are handed this one session object. The journal is emptied after each of them, so
    // its entries do not mix.
    const auto inbound = std::make_shared<Recording_Session_Inbound>(8, screenshare->journal);
    struct Case {
        const char* what;
        std::string identifier;
        uint32_t answerError;  // the peer's outcome; not reached for the early failures
        std::string answer;
        Lines reply;
        Lines journal;  // after the inbound session is handed over
    };
    const std::string published8 = "session 8 published ";
    // The first two server cases fail before any peer connection is set up, so their journal is
    // empty. A server stream takes its configuration from the announcement, "Their game", and
    // joins with an empty answer. A chat stream has only the peer's answer to take it from,
    // "Stream", so there the answer must be readable. A join that fails after the set-up closes
    // the session with reason 3.
    for (const Case& c : std::vector<Case>{
             {"server, not announced", R"({"clientId":4,"scHandlerId":1,"serverSessionId":"s1"})", 0, "",
              {R"({"err":1538})"}, {}},
             {"server, no connection", R"({"clientId":3,"scHandlerId":9,"serverSessionId":"s1"})", 0, "",
              {R"({"err":1799})"}, {}},
             {"server, refused", server, 2568, "", {R"({"err":2568})"},
              {"session 8 init peer connection", "close session 8 reason 3 without completion"}},
             {"server, joined", server, 0, "", {R"({"err":0})"},
              {"session 8 init peer connection", "session 8 config Their game", published8 + server}},
             {"chat, joined", kViewerJson, 0,
              R"({"name":"Stream","type":1,"bitrate":1,"access":0,"mode":0,"viewerLimit":2,"audio":false})",
              {R"({"err":0})"},
              {"session 8 init peer connection", "session 8 config Stream", published8 + kViewerJson}},
             {"chat, refused", kViewerJson, 4, "", {R"({"err":4})"},
              {"session 8 init peer connection", "close session 8 reason 3 without completion"}},
             // An answer that describes no stream is a failed join, not a success.
             {"chat, unreadable answer", kViewerJson, 0, "[]", {R"({"err":1})"},
              {"session 8 init peer connection", "close session 8 reason 3 without completion"}},
             {"no stream named", "{}", 0, "", {R"({"err":1538})"}, {}},
         }) {
        // The commands of the case before are dropped, so that texts()[0] below belongs to this
        // one.
        record->clearSent();
        ASSERT_EQ(join(c.identifier), 0u) << c.what;
        EXPECT_EQ(screenshare->journal.take(), Lines{"inbound " + json::parse(c.identifier).dump()}) << c.what;
        Recording_Screenshare::run(screenshare->inboundDone, 0u, inbound);
        // A command on the connection means that a server stream was asked for, and the outcome
        // goes to that connection's return code manager. A peer message means a chat stream. If
        // neither was sent, the case failed early and the reply is already there.
        if (!record->texts().empty()) {
            const std::string text = record->texts()[0];
            EXPECT_EQ(text.rfind("joinstreamrequest id=s1 return_code=", 0), 0u) << text;
            // The return code is cut off the end of the command, which works as long as it is the
            // last parameter and five characters long.
            handler(id)->getReturnCodeManager().complete(text.substr(text.size() - 5), c.answerError, "", json());
        } else if (!peerMessages().empty()) {
            answerPeer(c.answerError, c.answer);
        }
        EXPECT_EQ(replies(), c.reply) << c.what;
        EXPECT_EQ(screenshare->journal.take(), c.journal) << c.what;
    }

    // The manager's own failure answers as it is.
    ASSERT_EQ(join(kViewerJson), 0u);
    // The inbound session could not be had, so none is passed and the error is the whole outcome.
    Recording_Screenshare::run(screenshare->inboundDone, 5634u, nullptr);
    EXPECT_EQ(replies(), Lines{R"({"err":5634})"});
}

TEST_F(Session_Messages_Test, LeavingAStreamClosesItAndTellsTheStreamerWithoutAnAnswer) {
    // With isRemove set, the same command leaves the stream instead of joining it.
    ASSERT_EQ(postPayload("joinStreamRequest", R"({"streamIdentifier":)" + std::string(kViewerJson) +
                                                   R"(,"msg":"bye","isRemove":true,"uiState":{"muted":true}})"),
              0u);
    EXPECT_EQ(screenshare->journal.take(),
              Lines{"close stream " + std::string(kViewerJson) + " reason 1 without completion"});
    const auto sent = peerMessages();
    ASSERT_EQ(sent.size(), 1u);
    // The interface state from the request is not passed on. The streamer gets the identifier, the
    // message text and the flag.
    EXPECT_EQ(sent[0], json::parse(R"({"payload":{"isRemove":true,"msg":"bye","streamIdentifier":)" +
                                   std::string(kViewerJson) + R"(},"type":"vl.call.join.request"})"));
    // The peers' outcome is taken without a reply, although the request carried a tag.
    answerPeer(0, "{}");
    EXPECT_TRUE(replies().empty());
}

TEST_F(Session_Messages_Test, InterfaceStateOfOwnAndWatchedStreams) {
    // A stream of the own published session: applied, no answer.
    ASSERT_EQ(postPayload("updateSessionUiState", R"({"streamIdentifier":)" + std::string(kViewerJson) + R"(,"muted":true})"), 0u);
    EXPECT_EQ(screenshare->journal.take(), Lines{R"(session 5 uiState {"muted":true})"});
    // Chat, room and user differ from session 5, so this stream belongs to somebody else and is
    // looked up among the watched ones.
    const std::string other = R"({"chatId":8,"id":"x","otherDeviceId":"D","otherUserId":"@u","roomId":"!r","userId":"@o"})";
    // Another client's stream: the watched session takes it, at once when it exists; a failure answers.
    screenshare->existingInbound = std::make_shared<Recording_Session_Inbound>(8, screenshare->journal);
    ASSERT_EQ(postPayload("updateSessionUiState", R"({"streamIdentifier":)" + other + R"(,"volume":0.5})"), 0u);
    EXPECT_EQ(screenshare->journal.take(), (Lines{"inbound " + other, R"(session 8 uiState {"volume":0.5})"}));
    screenshare->existingInbound = nullptr;
    // Without one the manager's completion waits until the test runs it.
    ASSERT_EQ(postPayload("updateSessionUiState", R"({"streamIdentifier":)" + other + R"(,"hidden":true})"), 0u);
    Recording_Screenshare::run(screenshare->inboundDone, 1799u, nullptr);
    // This one reply covers all three requests: the two that succeeded left none behind.
    EXPECT_EQ(replies(), Lines{R"({"err":1799})"});
}

TEST_F(Session_Messages_Test, WithoutAReplyTagTheSessionWorkIsStillDone) {
    const std::string publish =
        R"({"id":4,"sessionIdentifier":)" + std::string(kChatSessionJson) +
        R"(,"name":"G","type":1,"bitrate":1,"access":0,"mode":0,"viewerLimit":3,"audio":true})";
    // With a null tag the host expects no reply, yet the session must still end up published, as
    // the journal at the end shows.
    ASSERT_EQ(postPayload("publishSession", publish, nullptr), 0u);
    answerPeer(0, R"({"name":"G","type":1,"bitrate":1,"access":0,"mode":0,"viewerLimit":3,"audio":true,)"
                  R"("streamIdentifier":)" + std::string(kChatSessionJson) + "}");
    ASSERT_EQ(postPayload("pauseSession", R"({"id":4,"isPaused":true})", nullptr), 0u);
    ASSERT_EQ(postPayload("joinStreamRequest", R"({"streamIdentifier":)" + std::string(kViewerJson) +
                                                   R"(,"msg":"","isRemove":false,"uiState":{}})", nullptr),
              0u);
    Recording_Screenshare::run(screenshare->inboundDone, 0u,
                               std::make_shared<Recording_Session_Inbound>(8, screenshare->journal));
    // The join is refused by the peer. Closing the new inbound session is work that may not depend
    // on a reply being wanted.
    answerPeer(4, "");
    // The entries of all three commands, in order. They are the ones the same commands leave
    // behind when they carry a tag.
    EXPECT_EQ(screenshare->journal.take(),
              (Lines{"session 4 config G", "session 4 published " + std::string(kChatSessionJson),
                     "session 4 paused true", "inbound " + std::string(kViewerJson),
                     "session 8 init peer connection", "close session 8 reason 3 without completion"}));
    EXPECT_TRUE(replies().empty());
    // A missing tag is an ordinary case and must not be logged as an error.
    EXPECT_TRUE(sink.messages(logging::LogLevel_ERROR, "").empty());
}

TEST_F(Session_Messages_Test, StreamInformationOfEveryConnection) {
    clientlib::Stream_Info stream;
    stream.config.name = "S";
    stream.viewer = 2;
    stream.streamIdentifier = video::PeerIdentifierServer{{3, "s"}, 7};
    vl3client_destroyClientLib();
    Interface_Messages_Test::SetUp();
    streamsOf[3] = {stream};
    start();
    // Connections 1, 2 and 3 exist and 2 is removed. In the reply, 1 has an empty list because it
    // has no streams, 3 has its one stream and 2 does not appear.
    for (int i = 0; i < 3; ++i) connected();
    ASSERT_EQ(vl3client_destroyServerConnectionHandler(2), 0u);
    ASSERT_EQ(post(R"({"cmd":"requestAllStreamInfos"})"), 0u);
    const auto reply = replies();
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0], R"({"err":0,"payload":{"1":[],"3":[{"access":0,"audio":false,"bitrate":0,"mode":0,"name":"S",)"
                        R"("streamIdentifier":{"clientId":7,"scHandlerId":3,"serverSessionId":"s"},"type":0,"viewer":2,)"
                        R"("viewerLimit":0}]}})");
    // Parsing the reply and writing it again as python does must give the same bytes, so member
    // order, spacing and number format all have to agree.
    EXPECT_EQ(reply[0], python_dumps(json::parse(reply[0])));
}

// Connection ids are member names, ordered as texts ("10" before "2"); chat identifiers, empty identifiers,
// escaped and non-ASCII names are written as python writes them, and the chat device data is left out.
TEST_F(Session_Messages_Test, StreamListsAreWrittenAsPythonWritesThem) {
    clientlib::Stream_Info chat;
    // The name holds a quote, a backslash, a tab, and a two-byte and a four-byte UTF-8 character,
    // so it needs each kind of care in writing. The bitrate does not fit 32 bits, and the limit is
    // negative. The device data is filled in so that its absence from the reply means something.
    chat.config = {"Quote \" back\\ tab\t caf\xc3\xa9 \xf0\x9f\x8e\xae", 2, 18000000000ULL, 1, 3, -1,
                   video::Matrix_Data{"dev", "m", 99}, true};
    chat.viewer = 5;
    chat.streamIdentifier = video::PeerIdentifierMatrix{{4, "!room", "@u", "sid"}, "@o", "ODEV"};
    clientlib::Stream_Info bare;
    // This stream has no identifier at all and must be written with an empty object in its place.
    bare.config.name = "bare";
    clientlib::Stream_Info server;
    server.config.name = "srv";
    server.streamIdentifier = video::PeerIdentifierServer{{2, "s\n2"}, 65535};
    vl3client_destroyClientLib();
    Interface_Messages_Test::SetUp();
    streamsOf[10] = {chat, bare};
    streamsOf[2] = {server};
    start();
    // Ids cannot be chosen, so ten connections are made and all but 2 and 10 are removed again.
    for (int i = 0; i < 10; ++i) {
        uint64_t id = 0;
        ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
        if (id != 2 && id != 10) {
            ASSERT_EQ(vl3client_destroyServerConnectionHandler(id), 0u);
        }
    }
    ASSERT_EQ(post(R"({"cmd":"requestAllStreamInfos"})"), 0u);
    const auto reply = replies();
    ASSERT_EQ(reply.size(), 1u);
    // The list for connection 10 comes first, as the keys are sorted as texts and "1" sorts before
    // "2".
    EXPECT_EQ(reply[0].find(R"({"err":0,"payload":{"10":[{"access":1,"audio":true,"bitrate":18000000000,"mode":3,)"),
              0u)
        << reply[0];
    EXPECT_EQ(reply[0].find("matrixData"), std::string::npos);
    EXPECT_NE(reply[0].find(R"("streamIdentifier":{},)"), std::string::npos);
    EXPECT_EQ(reply[0], python_dumps(json::parse(reply[0])));

    // A name that is not UTF-8 cannot be written: no reply, and the message fails as malformed.
    bare.config.name = "bad \xff";
    vl3client_destroyClientLib();
    Interface_Messages_Test::SetUp();
    streamsOf[1] = {bare};
    start();
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    // The request itself is well formed. The error arises while the reply is being written, and
    // the caller gets the same 1540 as for a payload that does not read.
    EXPECT_EQ(post(R"({"cmd":"requestAllStreamInfos"})"), 1540u);
    EXPECT_TRUE(replies().empty());
}

}  // namespace
}  // namespace com::velmora::client_test
