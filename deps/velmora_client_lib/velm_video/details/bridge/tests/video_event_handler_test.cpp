// The per-connection video event handler inside the library, driven by server lines through the recording
// transport: the stream registry, the channel tracking with its stream-information requests, the events to
// the interface, the answers to waiting requests and the calls into the stream sessions.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "velmora_client_lib/tests/clientlib_fixture.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"
#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

std::string identifier_text(const video::PeerIdentifier& identifier)
{
    return video::peer_identifier_json(identifier).dump();
}

// The interface's message callback is a plain function: its texts go to one process-wide list.
struct Event_Record {
    std::mutex lock;
    std::vector<json> events;
    static Event_Record& instance()
    {
        static Event_Record record;
        return record;
    }
    static void add(const char* text)
    {
        auto& self = instance();
        std::lock_guard guard(self.lock);
        self.events.push_back(json::parse(text));
    }
    std::vector<json> take()
    {
        std::lock_guard guard(lock);
        return std::exchange(events, {});
    }
};

class Recording_Sessions final : public video::I_Stream_Sessions {
public:
    void apply_update(const video::StreamIdentifier& key, const video::payload::Updated_Session_Notify&) override
    {
        add("apply_update " + video::stream_identifier_json(key).dump());
    }
    void remove_client(const video::PeerIdentifier& viewer) override { add("remove_client " + identifier_text(viewer)); }
    void client_gone(uint64_t connection, uint16_t client) override
    {
        add("client_gone " + std::to_string(connection) + " " + std::to_string(client));
    }
    void end_inbound_session(const video::StreamIdentifier& key, std::optional<int32_t> reason, bool own) override
    {
        add("end_inbound_session " + video::stream_identifier_json(key).dump() + " " +
            std::to_string(reason.value_or(-1)) + (own ? " own" : " other"));
    }
    void on_join_request(const video::PeerIdentifier& viewer, bool remove) override
    {
        add("on_join_request " + identifier_text(viewer) + (remove ? " remove" : " join"));
    }
    void on_signaling_message(const video::PeerIdentifier& peer,
                              video::payload::Stream_Signaling_Commands_Base message) override
    {
        add("on_signaling_message " + identifier_text(peer) + " " + message.cmd + " " + message.args.dump());
    }
    void on_signaling_json(const video::PeerIdentifier& peer, const json& message) override
    {
        add("on_signaling_json " + identifier_text(peer) + " " + message.dump());
    }
    std::vector<std::string> take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_lines, {});
    }

private:
    void add(std::string line)
    {
        std::lock_guard guard(m_lock);
        m_lines.push_back(std::move(line));
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

std::string stream_group(uint16_t client, const std::string& session, int viewer = 0)
{
    return "clid=" + std::to_string(client) + " id=" + session + " name=" + session +
           " type=2 accessibility=1 mode=0 viewer=" + std::to_string(viewer) + " bitrate=100 viewer_limit=0 audio=1";
}

std::string started(uint16_t client, const std::string& session)
{
    return "notifystreamstarted clid=" + std::to_string(client) + " id=" + session + " name=" + session +
           " type=2 access=1 mode=0 bitrate=100 viewer_limit=0 audio=1";
}

class Video_Event_Handler_Test : public Library_Test {
protected:
    void SetUp() override
    {
        Library_Test::SetUp();
        Event_Record::instance().take();
        ui.onJsonMessageEvent = &Event_Record::add;
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.transport = recording_transport_factory(record);
        neighbours.wallClock = [this] { return wallSeconds.load(); };
        neighbours.streamCommandHandler =
            video::video_event_handler_factory([this](const auto&) { return sessions; });
        neighbours.streamCommands = std::make_shared<video::Stream_Commands>();
        ASSERT_EQ(clientlib::init_client_lib(&ui, &uiRare, 0, nullptr, nullptr, std::move(neighbours)), 0u);
        id = connected();
        // Own client 5 in the Lobby (1) with clients 7 and 8; client 9 in channel 2.
        deliver(id, "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_default=1 channel_flag_permanent=1|"
                    "cid=2 cpid=0 channel_name=Other channel_flag_permanent=1");
        deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=me");
        deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=a|clid=8 client_nickname=b");
        deliver(id, "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=c");
        deliver(id, "channellistfinished");
        ASSERT_EQ(handler(id)->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);
        record->clearSent();
        Event_Record::instance().take();
    }

    std::vector<std::string> sent()
    {
        std::vector<std::string> out = record->texts();
        record->clearSent();
        return out;
    }
    // The one command sent since the last look, with its return code replaced by "RC"; the code in `code`.
    std::string sent_request(std::string* code)
    {
        const auto texts = sent();
        if (texts.size() != 1) return "sent " + std::to_string(texts.size()) + " commands";
        std::smatch match;
        if (!std::regex_search(texts[0], match, std::regex(" return_code=(\\w+)$"))) return texts[0];
        *code = match[1];
        return texts[0].substr(0, match.position(0)) + " return_code=RC";
    }
    std::vector<json> events() { return Event_Record::instance().take(); }
    // The registry's streams as "client:session", in a fixed order.
    std::vector<std::string> registry()
    {
        std::vector<std::string> out;
        for (const auto& stream : handler(id)->streamInfos()) {
            const auto& peer = std::get<video::PeerIdentifierServer>(stream.streamIdentifier);
            out.push_back(std::to_string(peer.clientId) + ":" + peer.serverSessionId);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    video::PeerIdentifier peer_of(uint16_t client, const std::string& session)
    {
        video::PeerIdentifierServer peer;
        peer.scHandlerId = id;
        peer.serverSessionId = session;
        peer.clientId = client;
        return peer;
    }
    json peer_json(uint16_t client, const std::string& session)
    {
        return video::peer_identifier_json(peer_of(client, session));
    }
    json event(const std::string& name, json payload, const std::string& returnCode = {})
    {
        json out = {{"cmd", name}, {"connectionId", id}, {"payload", std::move(payload)}};
        if (!returnCode.empty()) out["returnCode"] = returnCode;
        return out;
    }

    std::shared_ptr<Recording_Sessions> sessions = std::make_shared<Recording_Sessions>();
    uint64_t id = 0;
};

TEST_F(Video_Event_Handler_Test, SubscribingFetchesOnlyTheClientsWithoutAListAndReplacesTheirStreams)
{
    // Moves while not subscribed ask nothing.
    deliver(id, "notifyclientmoved ctid=1 reasonid=0 clid=9");
    EXPECT_TRUE(sent().empty());
    // 8 announces a stream: stored and reported.
    deliver(id, started(8, "s8"));
    ASSERT_EQ(events().size(), 1u);

    ASSERT_EQ(handler(id)->setStreamInfoSubscribed(true), 0u);
    std::string code;
    EXPECT_EQ(sent_request(&code), "requeststreaminfo clid=7|clid=9 return_code=RC");
    // A second switch-on while subscribed asks nothing.
    ASSERT_EQ(handler(id)->setStreamInfoSubscribed(true), 0u);
    EXPECT_TRUE(sent().empty());

    deliver(id, "notifystreaminfo " + stream_group(7, "a", 2) + "|" + stream_group(7, "b") + " return_code=" + code);
    const auto got = events();
    ASSERT_EQ(got.size(), 1u);  // the answer's callback reports; no "streamInfo"
    EXPECT_EQ(got[0]["cmd"], "streamInfoReplace");
    EXPECT_EQ(got[0]["payload"]["clientIds"], json({7, 9}));  // 9 too, although it has no stream
    ASSERT_EQ(got[0]["payload"]["info"].size(), 2u);
    EXPECT_EQ(got[0]["payload"]["info"][0]["streamIdentifier"], peer_json(7, "a"));
    EXPECT_EQ(got[0]["payload"]["info"][0]["viewer"], 2);
    EXPECT_FALSE(got[0].contains("returnCode"));
    EXPECT_EQ(registry(), (std::vector<std::string>{"7:a", "7:b", "8:s8"}));

    // An unasked list merges client by client: 7 gets exactly the new streams, 8 keeps its own.
    deliver(id, "notifystreaminfo " + stream_group(7, "c") + "|" + stream_group(7, "d") + "|" + stream_group(9, "e"));
    const auto info = events();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["cmd"], "streamInfo");
    EXPECT_EQ(info[0]["payload"]["info"].size(), 3u);
    EXPECT_EQ(registry(), (std::vector<std::string>{"7:c", "7:d", "8:s8", "9:e"}));
}

TEST_F(Video_Event_Handler_Test, ChannelMovesKeepTheRegistryToTheOwnChannel)
{
    ASSERT_EQ(handler(id)->setStreamInfoSubscribed(true), 0u);
    std::string code;
    EXPECT_EQ(sent_request(&code), "requeststreaminfo clid=7|clid=8 return_code=RC");
    deliver(id, "notifystreaminfo " + stream_group(7, "a") + "|" + stream_group(8, "b") + " return_code=" + code);
    events();

    // 9 leaves the server from another channel: nothing changes; 8 leaves from ours: its list goes at once.
    deliver(id, "notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=9");
    deliver(id, "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=8");
    EXPECT_EQ(registry(), (std::vector<std::string>{"7:a"}));
    EXPECT_TRUE(sent().empty());

    // A newcomer to our channel is fetched by the batch that brought it.
    deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=10 client_nickname=d");
    EXPECT_EQ(sent_request(&code), "requeststreaminfo clid=10 return_code=RC");

    // The own client switches channels: the registry empties and the new channel is fetched whole.
    deliver(id, "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=11 client_nickname=e");
    EXPECT_TRUE(sent().empty());
    deliver(id, "notifyclientmoved ctid=2 reasonid=0 clid=5");
    EXPECT_TRUE(registry().empty());
    EXPECT_EQ(sent_request(&code), "requeststreaminfo clid=11 return_code=RC");

    // Unsubscribed, a switch back empties the registry but asks nothing.
    ASSERT_EQ(handler(id)->setStreamInfoSubscribed(false), 0u);
    deliver(id, "notifystreaminfo " + stream_group(11, "z"));
    deliver(id, "notifyclientmoved ctid=1 reasonid=0 clid=5");
    EXPECT_TRUE(registry().empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(Video_Event_Handler_Test, OwnStreamsAreNotStoredAndReturnCodesAnswerTheirCallerInsteadOfAnEvent)
{
    std::vector<std::pair<unsigned, json>> answers;
    auto& pending = handler(id)->getReturnCodeManager();
    auto keep = [&answers](unsigned error, const std::string&, const json& value) { answers.emplace_back(error, value); };
    pending.add(keep, "setup1");

    deliver(id, started(5, "mine") + " return_code=setup1");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 0u);
    EXPECT_EQ(answers[0].second["streamIdentifier"], peer_json(5, "mine"));
    EXPECT_EQ(answers[0].second["name"], "mine");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(registry().empty());

    // Another client's stream, twice: both stored with no viewers, both reported.
    deliver(id, started(7, "a"));
    deliver(id, started(7, "b"));
    const auto got = events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["cmd"], "streamStarted");
    EXPECT_EQ(got[1]["payload"]["streamIdentifier"], peer_json(7, "b"));
    EXPECT_EQ(registry(), (std::vector<std::string>{"7:a", "7:b"}));
    EXPECT_EQ(handler(id)->findStreamInfo(7, "b")->viewer, 0);
    EXPECT_FALSE(handler(id)->findStreamInfo(7, "zz"));

    // A stop with a return code is still an event and answers nobody.
    pending.add(keep, "stop1");
    deliver(id, "notifystreamstopped clid=7 id=a reason=3 return_code=stop1");
    EXPECT_EQ(events(), std::vector<json>{event("streamStopped", {{"streamIdentifier", peer_json(7, "a")}, {"reason", 3}},
                                                 "stop1")});
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_TRUE(pending.contains("stop1"));
    EXPECT_EQ(registry(), (std::vector<std::string>{"7:b"}));
    EXPECT_EQ(sessions->take(),
              std::vector<std::string>{"end_inbound_session " +
                                       video::stream_identifier_json(video::StreamIdentifierServer{id, "a"}).dump() +
                                       " 3 other"});
}

// A stream announced again, by a notification or in a list, is one stream with the later settings; a client's
// streams are kept up to a bound.
TEST_F(Video_Event_Handler_Test, AStreamAnnouncedAgainIsListedOnceAndAClientsListIsBounded)
{
    deliver(id, started(7, "a"));
    deliver(id, "notifystreamstarted clid=7 id=a name=again type=2 access=1 mode=0 bitrate=100 viewer_limit=0 audio=1");
    EXPECT_EQ(registry(), (std::vector<std::string>{"7:a"}));
    EXPECT_EQ(handler(id)->findStreamInfo(7, "a")->config.name, "again");
    EXPECT_EQ(events().size(), 2u);  // each announcement still reaches the interface

    deliver(id, "notifystreaminfo " + stream_group(9, "b", 1) + "|" + stream_group(9, "b", 4));
    EXPECT_EQ(registry(), (std::vector<std::string>{"7:a", "9:b"}));
    EXPECT_EQ(handler(id)->findStreamInfo(9, "b")->viewer, 4);

    const size_t bound = video::Video_Event_Handler::kMaxStreamsPerClient;
    for (size_t i = 0; i < bound + 5; ++i) deliver(id, started(8, "s" + std::to_string(i)));
    std::string list = "notifystreaminfo ";
    for (size_t i = 0; i < bound + 5; ++i) list += (i ? "|" : "") + stream_group(9, "t" + std::to_string(i));
    deliver(id, list);
    size_t eights = 0, nines = 0;
    for (const auto& stream : registry()) {
        eights += stream.rfind("8:", 0) == 0;
        nines += stream.rfind("9:", 0) == 0;
    }
    EXPECT_EQ(eights, bound);
    EXPECT_EQ(nines, bound);
    EXPECT_TRUE(handler(id)->findStreamInfo(8, "s0"));  // the first ones stay
    EXPECT_FALSE(handler(id)->findStreamInfo(8, "s" + std::to_string(bound)));
}

TEST_F(Video_Event_Handler_Test, UpdatesFollowOnlyKnownStreamsOfKnownClients)
{
    deliver(id, started(7, "a"));
    events();
    // 7 is known but has no stream "x": nothing at all happens.
    deliver(id, "notifystreamupdated clid=7 id=x name=renamed");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(sessions->take().empty());

    deliver(id, "notifystreamupdated clid=7 id=a audio=0");
    const auto stream = handler(id)->findStreamInfo(7, "a");
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->config.audio);
    EXPECT_EQ(stream->config.name, "a");  // the rest stays
    EXPECT_EQ(stream->config.bitrate, 100u);
    EXPECT_EQ(events(), std::vector<json>{event("streamUpdated", {{"audio", false}, {"streamIdentifier", peer_json(7, "a")}})});

    // A client without a list: the session is updated and the interface told; with a return code, answered.
    deliver(id, "notifystreamupdated clid=8 id=q name=n");
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(sessions->take().size(), 2u);
    std::vector<json> answers;
    handler(id)->getReturnCodeManager().add([&](unsigned, const std::string&, const json& v) { answers.push_back(v); },
                                            "u1");
    deliver(id, "notifystreamupdated clid=8 id=q name=n return_code=u1");
    EXPECT_EQ(answers, std::vector<json>{json()});
    EXPECT_TRUE(events().empty());
}

TEST_F(Video_Event_Handler_Test, ClientsLeavingStreamsAndPeerMessagesReachTheSessions)
{
    const std::string key7 = video::stream_identifier_json(video::StreamIdentifierServer{id, "s"}).dump();
    deliver(id, "notifystreamclientleft clid=7 id=s reason=1");
    deliver(id, "notifystreamclientleft clid=5 id=s reason=1");
    deliver(id, "notifystreamclientleft clid=5 id=s reason=2");
    deliver(id, "notifystreamclientjoined clid=7 id=s return_code=j1");
    deliver(id, "notifystreamattendees id=u1|id=u2");
    deliver(id, "notifyjoinstreamrequest clid=7 id=s msg=hi is_remove=0");
    deliver(id, "notifyrespondjoinstreamrequest clid=7 id=s decision=1 offer=v=0\\sx");
    deliver(id, "notifystreamsignaling clid=7 id=s json={\"cmd\":\"candidate\"}");

    EXPECT_EQ(sessions->take(), (std::vector<std::string>{
                                    "remove_client " + identifier_text(peer_of(7, "s")),
                                    "end_inbound_session " + key7 + " 2 own",
                                    "on_join_request " + identifier_text(peer_of(7, "s")) + " join",
                                    "on_signaling_message " + identifier_text(peer_of(7, "s")) +
                                        " joinResponse {\"decision\":true,\"offer\":\"v=0 x\"}",
                                    "on_signaling_json " + identifier_text(peer_of(7, "s")) +
                                        " {\"cmd\":\"candidate\"}",
                                }));
    const json left7 = {{"streamIdentifier", peer_json(7, "s")}, {"reason", 1}};
    const json left5 = {{"streamIdentifier", peer_json(5, "s")}, {"reason", 1}};
    const json left5b = {{"streamIdentifier", peer_json(5, "s")}, {"reason", 2}};
    EXPECT_EQ(events(), (std::vector<json>{
                            event("streamClientLeft", left7),
                            event("streamClientLeft", left5),
                            event("streamClientLeft", left5b),
                            event("streamClientJoined", {{"streamIdentifier", peer_json(7, "s")}}, "j1"),
                            event("streamAttendees", {{"ids", {"u1", "u2"}}}),
                        }));
}

// A client that leaves the server or the own channel watches none of the own streams any more: the sessions hear it
// at once, as the server may say nothing else of it. Moves that keep it in the channel or bring it in, and clients
// elsewhere, are no such news. The lines come in turn (the Lobby, 1, is the own channel).
TEST_F(Video_Event_Handler_Test, AClientLeavingTheServerOrTheChannelIsGoneFromTheOwnStreams)
{
    const struct {
        const char* line;
        std::vector<uint16_t> gone;
    } steps[] = {
        {"notifycliententerview cfid=0 ctid=2 reasonid=0 clid=10 client_nickname=d", {}},
        {"notifyclientmoved ctid=1 reasonid=0 clid=10", {}},
        {"notifyclientmoved ctid=2 reasonid=0 clid=7", {7}},
        {"notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=7", {}},
        {"notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=9", {}},
        {"notifyclientleftview cfid=1 ctid=0 reasonid=3 reasonmsg=timeout clid=8|clid=10", {8, 10}},
    };
    for (const auto& step : steps) {
        deliver(id, step.line);
        std::vector<std::string> expected;
        for (const uint16_t client : step.gone) expected.push_back("client_gone " + std::to_string(id) + " " + std::to_string(client));
        EXPECT_EQ(sessions->take(), expected) << step.line;
    }
}

TEST_F(Video_Event_Handler_Test, ASubscriptionWhileAnotherThreadHoldsTheConnectionAndMovesAClientEnds)
{
    // The notification thread holds the connection's lock while a client enters (the handler's lock is taken
    // inside it); the message thread switches the subscription on, which reads the channel from the
    // connection. Neither may wait for the other while holding its own lock.
    std::promise<void> holding;
    std::promise<void> release;
    std::thread notification([&] {
        auto lock = handler(id)->lockModel();
        holding.set_value();
        release.get_future().wait();
        deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=12 client_nickname=f");
    });
    holding.get_future().wait();
    auto subscribed = std::async(std::launch::async, [&] { return handler(id)->setStreamInfoSubscribed(true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    ASSERT_EQ(subscribed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(subscribed.get(), 0u);
    notification.join();
    // The subscription read the channel after the newcomer was in it.
    std::string code;
    EXPECT_EQ(sent_request(&code), "requeststreaminfo clid=7|clid=8|clid=12 return_code=RC");
}

}  // namespace
}  // namespace com::velmora::client_test
