// Two screen-share managers of one process, A publishing and B watching, each with its own threads, factory and
// codecs; each one's signalling texts reach the other through a relay thread, as the voice server carries them.
#pragma once

#include <optional>

#include "two_sessions.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

namespace stream_test {

// What one manager's interface tables received.
struct Host {
    Reports reports;
    std::mutex mutex;
    std::vector<std::string> json_messages;
    // The newest front/back pair a subscriber was told of (its blocks are this process's memory).
    std::optional<vl_session_subscriber_on_front_back_buffer_t> pair;
};
inline Host g_hosts[2];

template <int N>
void on_json(const char* text)
{
    std::lock_guard lock(g_hosts[N].mutex);
    g_hosts[N].json_messages.emplace_back(text);
}
template <int N>
void on_session_event(uint64_t id, const char* name, const char* text)
{
    auto& r = g_hosts[N].reports;
    {
        std::lock_guard lock(r.mutex);
        r.events.push_back({id, name, json::parse(text)});
    }
    r.cv.notify_all();
}
template <int N>
void on_subscriber_records(const vl_session_subscriber_command_t* record, uint64_t*, uint64_t)
{
    auto& r = g_hosts[N].reports;
    {
        std::lock_guard lock(r.mutex);
        r.subscriber_records.push_back(record->type);
    }
    if (record->type == VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) {
        std::lock_guard lock(g_hosts[N].mutex);
        g_hosts[N].pair = record->on_front_back_buffer;
    }
    r.cv.notify_all();
}

class Managers : public ::testing::Test {
protected:
    // A stream of server connection 1 as each end knows the other: B is client 7 at A, A client 3 at B.
    static PeerIdentifier ViewerAtA(const std::string& stream = "S") { return PeerIdentifierServer{{1, stream}, 7}; }
    static PeerIdentifier PublisherAtB(const std::string& stream = "S") { return PeerIdentifierServer{{1, stream}, 3}; }

    // A signalling text one manager sends, kept in its host's reports before the relay carries it.
    static void Sent(Reports& reports, const PeerIdentifier& to, const std::string& text)
    {
        auto message = payload::read_signaling_text(text);
        ASSERT_TRUE(message) << text;
        {
            std::lock_guard lock(reports.mutex);
            reports.signalled.emplace_back(to, *message);
        }
        reports.cv.notify_all();
    }
    static std::string StreamOf(const PeerIdentifier& peer)
    {
        const auto* server = std::get_if<PeerIdentifierServer>(&peer);
        return server ? server->serverSessionId : std::string();
    }

    void SetUp() override
    {
        for (auto& h : g_hosts) {
            std::lock_guard lock(h.mutex);
            h.json_messages.clear();
            h.pair.reset();
            h.reports.Clear();
            h.reports.subscriber_records.clear();
        }
        relay_ = TwoSessions::Start("Relay");
        a_ = Make<0>([this](const PeerIdentifier& to, const std::string& text) {
            const auto stream = StreamOf(to);
            EXPECT_EQ(to, ViewerAtA(stream));
            Sent(g_hosts[0].reports, to, text);
            relay_->PostTask([this, stream, text] {
                if (b_) b_->OnStreamSignalingJson(PublisherAtB(stream), json::parse(text));
            });
        });
        b_ = Make<1>([this](const PeerIdentifier& to, const std::string& text) {
            const auto stream = StreamOf(to);
            EXPECT_EQ(to, PublisherAtB(stream));
            Sent(g_hosts[1].reports, to, text);
            relay_->PostTask([this, stream, text] {
                if (a_) a_->OnStreamSignalingJson(ViewerAtA(stream), json::parse(text));
            });
        });
    }
    void TearDown() override
    {
        relay_->Stop();
        a_ = nullptr;
        b_ = nullptr;
        // A task of a manager may hold it a little longer; it must not outlive the test.
        EXPECT_TRUE(ScreenshareManager::WaitForDestructions());
    }

    template <int N>
    std::shared_ptr<ScreenshareManager> Make(Signalling_Sender sender)
    {
        ClientUIFunctions table{};
        table.onJsonMessageEvent = on_json<N>;
        table.onScreenshareSessionEvent = on_session_event<N>;
        ClientUIFunctionsRare rare{};
        rare.onSessionSubscriberCommandsEvent = on_subscriber_records<N>;
        ScreenshareManager::Options options;
        options.ice_local_addresses = {"127.0.0.1"};
        if (!platform_capture_) options.capturers.desktop = [this](int32_t, int64_t, std::optional<int64_t>, bool, std::shared_ptr<CaptureSinkInterface> sink, auto,
                                           auto) -> std::shared_ptr<CaptureBase> {
            if (refuse_capture_) return nullptr;
            auto capturer = std::make_shared<Recording_Capturer>();
            capturer->SetCaptureSink(std::move(sink));
            capturer_ = capturer;
            return capturer;
        };
        return ScreenshareManager::Create(&table, &rare, std::move(sender), options);
    }

    std::shared_ptr<SessionOutbound> Publish(const std::string& stream = "S")
    {
        std::promise<std::pair<uint32_t, std::shared_ptr<SessionOutbound>>> created;
        a_->CreateOutboundSession(source_, [&](uint32_t code, auto session) { created.set_value({code, session}); });
        auto [code, session] = created.get_future().get();
        EXPECT_EQ(code, 0u);
        if (!session) return nullptr;
        Stream_Config config;
        config.name = "window";
        session->SetConfig(config);
        session->SetSessionIdentifier(StreamIdentifierServer{1, stream});
        return session;
    }

    std::shared_ptr<SessionInbound> Watch(const std::string& stream = "S")
    {
        std::promise<std::pair<uint32_t, std::shared_ptr<SessionInbound>>> created;
        b_->GetOrCreateInboundSession(PublisherAtB(stream), [&](uint32_t code, auto session) { created.set_value({code, session}); });
        auto [code, session] = created.get_future().get();
        EXPECT_EQ(code, 0u);
        return session;
    }

    // A publishes the stream, B watches it, A lets B in: B's session connects.
    void Join(std::shared_ptr<SessionInbound>& inbound, const std::string& stream = "S")
    {
        auto outbound = Publish(stream);
        ASSERT_TRUE(outbound);
        EXPECT_EQ(outbound->GetCaptureStatus(), 4);
        inbound = Watch(stream);
        ASSERT_TRUE(inbound);
        inbound->InitPeerConnection();
        const size_t requests = g_hosts[0].reports.Payloads("joinStreamRequest").size();
        a_->OnJoinRequest(false, ViewerAtA(stream));
        ASSERT_EQ(g_hosts[0].reports.Payloads("joinStreamRequest").size(), requests + 1);
        std::promise<std::tuple<uint32_t, uint64_t, std::string>> resolved;
        outbound->ResolveJoinRequest(ViewerAtA(stream), true, [&](uint32_t c, uint64_t id, const std::string& o) {
            resolved.set_value({c, id, o});
        });
        auto [code, id, offer] = resolved.get_future().get();
        ASSERT_EQ(code, 0u);
        b_->OnStreamSignalingJson(PublisherAtB(stream), {{"cmd", "joinResponse"}, {"args", {{"decision", true}, {"offer", offer}}}});
        ASSERT_TRUE(g_hosts[1].reports.WaitFor([session = inbound->id()](Reports& r) { return StatusOf(r, session) == 4; }))
            << "B never connected to " << stream;
    }

    // The last status B's session reported, 0 before any; the caller holds the reports' lock.
    static int StatusOf(const Reports& r, uint64_t session)
    {
        int status = 0;
        for (const auto& e : r.events)
            if (e.session == session && e.name == "update" && e.payload.contains("status")) status = e.payload["status"].get<int>();
        return status;
    }

    std::shared_ptr<webrtc::Thread> relay_;
    std::shared_ptr<ScreenshareManager> a_;
    std::shared_ptr<ScreenshareManager> b_;
    std::shared_ptr<Recording_Capturer> capturer_;
    bool refuse_capture_ = false;
    // Set before SetUp: the managers capture with the platform's own capturers instead of the recording one.
    bool platform_capture_ = false;
    // What Publish shares.
    Capture_Source source_ = PickedWindow();

    // A window the capturer picks itself, at 320x180, 2 Mbit/s and 30 fps.
    static Capture_Source PickedWindow()
    {
        Capture_Source source;
        source.type = 3;
        source.source_id = "-2";
        source.quality = {2'000'000, 320, 180, 30, 0, 0};
        return source;
    }
};

}  // namespace stream_test
