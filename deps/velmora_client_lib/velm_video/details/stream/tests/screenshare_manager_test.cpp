// Two screen-share managers of one process, each with its own threads, factory and codecs: A publishes a
// captured window, B watches it, their signalling texts carried between them by a relay thread; and the
// manager's own rules for ids, duplicate viewers, lists, events, codec options, the STUN hosts of its sessions
// and its teardown.
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

#include "two_managers.h"
#include "webrtc/capture/v4l2_device.h"
#include "webrtc/mock/fake_v4l2_device.h"
#include "webrtc/mock/stun_server.h"

namespace {

using namespace stream_test;

// The thread names of this process.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dir) {
        dirent* entry = readdir(dir);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    if (dir) closedir(dir);
    return names;
}

TEST_F(Managers, AWatcherOfAnotherManagerGetsThePublishedPicture)
{
    std::shared_ptr<SessionInbound> inbound;
    ASSERT_NO_FATAL_FAILURE(Join(inbound));
    auto& a_reports = g_hosts[0].reports;
    auto& b_reports = g_hosts[1].reports;
    EXPECT_EQ(TwoSessions::Statuses(b_reports), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(a_reports.Payloads("streamClientJoined").size(), 1u);

    vl_session_subscriber_command_t reply;
    ASSERT_EQ(b_->add_session_subscriber(TwoSessions::AddSubscriberCommand(inbound->id()), reply), 0u);
    for (int n = 0; n < 300; ++n) {
        capturer_->Push(PatternFrame(n));
        std::this_thread::sleep_for(33ms);
        std::lock_guard lock(b_reports.mutex);
        if (std::count(b_reports.subscriber_records.begin(), b_reports.subscriber_records.end(),
                       VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) > 0)
            break;
    }
    {
        std::lock_guard lock(b_reports.mutex);
        EXPECT_GT(std::count(b_reports.subscriber_records.begin(), b_reports.subscriber_records.end(),
                             VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER),
                  0);
    }
    const auto sessions = a_->GetSessionsJson();
    ASSERT_EQ(sessions["outbound"].size(), 1u);
    EXPECT_EQ(sessions["outbound"][0]["captureStatus"], 4);
    EXPECT_EQ(sessions["outbound"][0]["viewers"].size(), 1u);
    EXPECT_EQ(b_->GetSessionsJson()["inbound"].size(), 1u);
    // Both report statistics every two seconds.
    auto stats = [](Reports& r) {
        return std::any_of(r.events.begin(), r.events.end(), [](const Event& e) { return e.name == "streamStatsReport"; });
    };
    EXPECT_TRUE(a_reports.WaitFor(stats, 10s));
    EXPECT_TRUE(b_reports.WaitFor(stats, 10s));

    // B leaves, and the server tells A so: A's viewer goes.
    std::optional<uint32_t> b_closed;
    b_->CloseSession(inbound->id(), 0, [&](uint32_t c, const auto& which) {
        b_closed = c;
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<SessionInbound>>(which));
    }, false);
    EXPECT_EQ(b_closed, 0u);
    EXPECT_TRUE(b_->GetSessionsJson()["inbound"].empty());
    inbound = nullptr;
    std::promise<uint32_t> left;
    a_->RemoveViewer(ViewerAtA(), [&](uint32_t c) { left.set_value(c); });
    EXPECT_EQ(left.get_future().get(), 0u);
    EXPECT_EQ(a_reports.Payloads("streamClientLeft").size(), 1u);
}

// The host hands the managers the setting's text; the streams of the sessions made afterwards ask its server.
TEST_F(Managers, TheStreamsOfNewSessionsAskTheSettingsStunServer)
{
    webrtc::test::StunServer stun;
    ASSERT_TRUE(stun.WaitForLog("UDP listener opened on")) << stun.Log();
    const std::string setting = "[::1, 127.0.0.1:" + std::to_string(stun.port());
    for (I_Screenshare_Manager* manager : {a_.get(), b_.get()}) manager->set_stun_hosts(setting);
    std::shared_ptr<SessionInbound> inbound;
    ASSERT_NO_FATAL_FAILURE(Join(inbound));
    EXPECT_TRUE(stun.WaitForLog("handle_turn_binding")) << stun.Log();
}

TEST_F(Managers, IdsAreSharedByBothKindsAndARequestWithoutSourceDrawsNone)
{
    std::optional<uint32_t> code;
    a_->CreateOutboundSession(Capture_Source{}, [&](uint32_t c, auto session) {
        code = c;
        EXPECT_FALSE(session);
    });
    EXPECT_EQ(code, 1538u) << "answered before returning";
    auto outbound = Publish();
    ASSERT_TRUE(outbound);
    EXPECT_EQ(outbound->id(), 1u);
    std::promise<std::shared_ptr<SessionInbound>> created;
    a_->GetOrCreateInboundSession(PeerIdentifierServer{{1, "other"}, 9}, [&](uint32_t, auto s) { created.set_value(s); });
    auto inbound = created.get_future().get();
    ASSERT_TRUE(inbound);
    EXPECT_EQ(inbound->id(), 2u);

    // A listed identifier: the listed session, or 5632 for a creation.
    std::shared_ptr<SessionInbound> again;
    a_->GetOrCreateInboundSession(PeerIdentifierServer{{1, "other"}, 4}, [&](uint32_t c, auto s) {
        EXPECT_EQ(c, 0u);
        again = s;
    });
    EXPECT_EQ(again, inbound);
    std::optional<uint32_t> duplicate;
    a_->CreateInboundSession(PeerIdentifierServer{{1, "other"}, 9}, [&](uint32_t c, auto) { duplicate = c; });
    EXPECT_EQ(duplicate, 5632u);

    // Two requests racing through their tasks: one session.
    std::promise<uint32_t> first, second;
    a_->CreateInboundSession(PeerIdentifierServer{{2, "race"}, 1}, [&](uint32_t c, auto) { first.set_value(c); });
    a_->CreateInboundSession(PeerIdentifierServer{{2, "race"}, 1}, [&](uint32_t c, auto) { second.set_value(c); });
    EXPECT_EQ(std::set<uint32_t>({first.get_future().get(), second.get_future().get()}), (std::set<uint32_t>{0u, 5632u}));

    // The sessions of connection 1 go; the other connection's stay.
    a_->RemoveSessionsOfConnection(1);
    const auto left = a_->GetSessionsJson();
    EXPECT_TRUE(left["outbound"].empty());
    ASSERT_EQ(left["inbound"].size(), 1u);
    EXPECT_EQ(left["inbound"][0]["idData"]["serverSessionId"], "race");
    EXPECT_EQ(b_->GetSessionsJson(), (json{{"inbound", json::array()}, {"outbound", json::array()}}));
}

TEST_F(Managers, EventsAndCodecOptionsReachTheInterface)
{
    a_->SendEvent("x", {{"a", 1}});
    a_->SendEvent("title", {{"t", std::string("bad \xff byte")}});
    {
        std::lock_guard lock(g_hosts[0].mutex);
        ASSERT_EQ(g_hosts[0].json_messages.size(), 2u);
        EXPECT_EQ(g_hosts[0].json_messages[0], R"({"cmd":"x","payload":{"a":1}})");
        EXPECT_EQ(g_hosts[0].json_messages[1], "{\"cmd\":\"title\",\"payload\":{\"t\":\"bad \xEF\xBF\xBD byte\"}}");
    }
    EXPECT_EQ(a_->InitFFmpegCodecs("{"), 1538u);
    EXPECT_EQ(a_->GetScreenshareSupport().wayland, a_->GetScreenshareSupport().wayland);
    EXPECT_EQ(a_->session_subscriber_command(TwoSessions::AddSubscriberCommand(99)), 1538u);
    std::optional<uint32_t> removed;
    a_->RemoveViewer(ViewerAtA(), [&](uint32_t c) { removed = c; });
    EXPECT_EQ(removed, 0u) << "no session: answered at once";
    // Not a command: dropped.
    a_->OnStreamSignalingJson(ViewerAtA(), json::array());
    std::optional<uint32_t> closed;
    a_->CloseSession(uint64_t{77}, 0, [&](uint32_t c, const auto& which) {
        closed = c;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(which));
    }, false);
    EXPECT_EQ(closed, 0u);

    // The codec service reports to the manager made last, and each change reaches its interface.
    auto coder_events = [] {
        std::vector<json> out;
        std::lock_guard lock(g_hosts[1].mutex);
        for (const auto& m : g_hosts[1].json_messages)
            if (auto j = json::parse(m); j["cmd"] == "ffmpegCodersChanged") out.push_back(j["payload"]);
        return out;
    };
    b_->SetOpenH264Enabled(true);
    auto events = coder_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].dump().find("Cisco H264 Encoder"), std::string::npos) << "listed while not loaded";
    b_->SetOpenH264Enabled(false);
    events = coder_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].dump().find("Cisco H264 Encoder"), std::string::npos);
    b_->SetFFmpegCoderOverwrites(json::object());
    EXPECT_EQ(coder_events().size(), 3u);
}

// The switch changes the codecs a session may offer: on every call, also one that repeats the value, each running
// session of that manager, watching or publishing, offers its peer anew and the peer answers; the other
// manager's sessions offer nothing.
TEST_F(Managers, SwitchingOpenH264RenegotiatesEverySessionOfTheManager)
{
    std::shared_ptr<SessionInbound> first, second;
    ASSERT_NO_FATAL_FAILURE(Join(first, "S"));
    ASSERT_NO_FATAL_FAILURE(Join(second, "T"));
    const std::vector<PeerIdentifier> peers_of[2] = {{ViewerAtA("S"), ViewerAtA("T")}, {PublisherAtB("S"), PublisherAtB("T")}};
    // Per host: the texts of this command it sent to each of its peers; the caller holds the reports' lock.
    const auto sent = [&](int host, const std::string& cmd) {
        std::vector<int> counts;
        for (const auto& peer : peers_of[host]) {
            int n = 0;
            for (const auto& [to, m] : g_hosts[host].reports.signalled) n += to == peer && m.cmd == cmd;
            counts.push_back(n);
        }
        return counts;
    };
    const auto sent_now = [&](int host, const std::string& cmd) {
        std::lock_guard lock(g_hosts[host].reports.mutex);
        return sent(host, cmd);
    };
    const auto plus_one = [](std::vector<int> counts) {
        for (auto& n : counts) ++n;
        return counts;
    };
    const struct {
        int host;  // the manager switched: 0 is A with the two publishing sessions, 1 is B with the two watching
        bool enabled;
    } switches[] = {{0, true}, {1, false}, {1, false}};
    for (const auto& [host, enabled] : switches) {
        SCOPED_TRACE(testing::Message() << "host " << host << " set to " << enabled);
        const int other = 1 - host;
        const auto offers = sent_now(host, "offer");
        const auto answers = sent_now(other, "answer");
        const auto other_offers = sent_now(other, "offer");
        (host == 0 ? a_ : b_)->SetOpenH264Enabled(enabled);
        EXPECT_TRUE(g_hosts[other].reports.WaitFor([&](Reports&) { return sent(other, "answer") == plus_one(answers); }, 10s))
            << "offers " << testing::PrintToString(sent_now(host, "offer")) << " after " << testing::PrintToString(offers)
            << ", answers " << testing::PrintToString(sent_now(other, "answer"));
        EXPECT_EQ(sent_now(host, "offer"), plus_one(offers)) << "one offer per session";
        EXPECT_EQ(sent_now(other, "offer"), other_offers);
    }
    std::lock_guard lock(g_hosts[1].reports.mutex);
    EXPECT_EQ(StatusOf(g_hosts[1].reports, first->id()), 4);
    EXPECT_EQ(StatusOf(g_hosts[1].reports, second->id()), 4);
}

// What the machine can capture is probed once per manager and kept: a camera plugged in afterwards is not
// reported by it (nor does the thumbnail capturer probe again), while a manager asking for the first time sees it.
TEST_F(Managers, TheSupportRecordIsProbedOnceAndKeptForTheManagersLife)
{
    std::mutex mutex;
    std::shared_ptr<webrtc::I_V4l2_Device> camera;  // no camera device until one is plugged in
    int probes = 0;
    struct Restore {
        webrtc::V4l2_Device_Factory previous;
        ~Restore() { webrtc::SetV4l2DeviceFactory(std::move(previous)); }
    } restore{webrtc::SetV4l2DeviceFactory([&]() -> std::shared_ptr<webrtc::I_V4l2_Device> {
        std::lock_guard lock(mutex);
        ++probes;
        return camera;
    })};
    const auto probed = [&] {
        std::lock_guard lock(mutex);
        return probes;
    };
    const Screenshare_Support first = a_->GetScreenshareSupport();
    EXPECT_FALSE(first.cameras);
    EXPECT_EQ(probed(), 1);
    {
        std::lock_guard lock(mutex);
        camera = std::make_shared<webrtc::test::Fake_V4l2_Device>();
    }
    I_Screenshare_Manager& facade = *a_;
    for (const Screenshare_Support again : {a_->GetScreenshareSupport(), facade.support()}) {
        EXPECT_EQ(std::tie(again.windows, again.screens, again.cameras, again.wayland),
                  std::tie(first.windows, first.screens, first.cameras, first.wayland));
    }
    ASSERT_TRUE(a_->GetThumbnailCapturer());
    EXPECT_EQ(probed(), 1) << "the record is reused, not probed again";
    EXPECT_TRUE(b_->GetScreenshareSupport().cameras);
    EXPECT_EQ(probed(), 2);
}

// Every session of a manager is made with one factory: the one its start-up made, whose reference the start-up
// dropped at once. Callers asking at once all get it, and it outlives all of their references.
TEST_F(Managers, CallersAskingAtOnceGetTheOneFactoryTheManagerKeeps)
{
    constexpr int kCallers = 8;
    std::vector<webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>> got(kCallers);
    std::latch all_ready(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            all_ready.arrive_and_wait();
            got[i] = a_->GetPeerConnectionFactory();
        });
    for (auto& t : callers) t.join();
    for (const auto& f : got) {
        ASSERT_TRUE(f);
        EXPECT_EQ(f.get(), got[0].get());
    }
    EXPECT_NE(got[0].get(), b_->GetPeerConnectionFactory().get()) << "each manager has its own";
    // With the manager's reference alone left the factory lives on: the next caller gets the same one.
    const auto* kept = got[0].get();
    got.clear();
    EXPECT_EQ(a_->GetPeerConnectionFactory().get(), kept);
    // Making a viewer session asks for the factory again and leaves the same one in place.
    std::promise<std::shared_ptr<SessionInbound>> created;
    a_->GetOrCreateInboundSession(PeerIdentifierServer{{4, "other"}, 2}, [&](uint32_t, auto s) { created.set_value(s); });
    auto inbound = created.get_future().get();
    ASSERT_TRUE(inbound);
    EXPECT_EQ(a_->GetPeerConnectionFactory().get(), kept);
}

TEST_F(Managers, DestroyingAManagerLeavesNoThreadAndASessionHeldElsewhereUsable)
{
    auto outbound = Publish();
    ASSERT_TRUE(outbound);
    auto watched = Watch();
    ASSERT_TRUE(watched);
    a_ = nullptr;
    b_ = nullptr;
    // The sessions' callables find their managers gone and do nothing.
    outbound->AddBan({"a", 1, "x"});
    EXPECT_FALSE(outbound->GetSessionInfo().empty());
    watched->Close(2);
    outbound = nullptr;
    watched = nullptr;
    // A joined thread can stay listed a moment after its join returned (the kernel lets its task go after
    // waking the joiner), so the list is read until it is clear, for a few seconds at most.
    const auto still_running = [] {
        std::vector<std::string> running;
        for (const auto& name : thread_names())
            for (const char* video : {"VideoSignaling", "VideoNet", "VideoWork", "AudioCapturin"})
                if (name.rfind(video, 0) == 0u) running.push_back(name);
        return running;
    };
    auto running = still_running();
    for (int i = 0; i < 50 && !running.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        running = still_running();
    }
    EXPECT_TRUE(running.empty()) << testing::PrintToString(running) << " still running";
}

TEST_F(Managers, AManagerLetGoInsideItsOwnTaskIsDestroyedOffItsThreads)
{
    a_ = nullptr;
    b_ = nullptr;
    // The answer to a creation runs on the manager's signaling thread: the owner letting go there leaves that
    // task with the last reference, and the manager cannot stop its own thread. The capture is refused, so
    // no session holds anything of the manager's.
    refuse_capture_ = true;
    auto own = Make<0>([](const PeerIdentifier&, const std::string&) {});
    std::promise<uint32_t> answered;
    own->CreateOutboundSession(PickedWindow(), [&](uint32_t code, auto) {
        own = nullptr;
        answered.set_value(code);
    });
    EXPECT_NE(answered.get_future().get(), 0u);
    const auto video_threads = [] {
        size_t n = 0;
        for (const auto& name : thread_names())
            for (const char* video : {"VideoSignaling", "VideoNet", "VideoWork", "AudioCapturin"})
                n += name.rfind(video, 0) == 0;
        return n;
    };
    for (int i = 0; i < 200 && video_threads() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(video_threads(), 0u) << "the manager and its threads are gone";
}

// An owner about to end lets go of its manager while one of the manager's tasks still holds it; the wait
// returns once that task is done and the manager destroyed, and says so; a wait shorter than the task says
// the manager is still alive.
TEST_F(Managers, AnOwnerLettingGoWaitsUntilTheManagerItsTaskHeldIsDestroyed)
{
    a_ = nullptr;
    b_ = nullptr;
    ASSERT_TRUE(ScreenshareManager::WaitForDestructions());
    refuse_capture_ = true;
    struct Case {
        std::chrono::milliseconds held;
        std::chrono::milliseconds limit;
        bool destroyed;
    };
    for (const Case c : {Case{300ms, 10s, true}, Case{1500ms, 50ms, false}}) {
        SCOPED_TRACE(c.limit.count());
        auto own = Make<0>([](const PeerIdentifier&, const std::string&) {});
        std::promise<void> started;
        std::atomic<bool> finished{false};
        own->CreateOutboundSession(PickedWindow(), [&, held = c.held](uint32_t, auto) {
            started.set_value();
            std::this_thread::sleep_for(held);
            finished = true;
        });
        started.get_future().get();
        own = nullptr;  // the task holds the last reference now
        EXPECT_EQ(ScreenshareManager::WaitForDestructions(c.limit), c.destroyed);
        EXPECT_EQ(finished.load(), c.destroyed);
        EXPECT_TRUE(ScreenshareManager::WaitForDestructions());
        EXPECT_TRUE(finished);
    }
}

}  // namespace
