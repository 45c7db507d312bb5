// A publishing and a watching session of one process with the manager's threads, the publisher capturing a
// hand-fed source; their signalling texts go through a relay thread, as a voice server would carry them.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "track_media.h"
#include "velmora_client_lib/velm_video/details/capture/audio_capture_manager.h"
#include "velmora_client_lib/velm_video/details/capture/source_gatherer.h"
#include "velmora_client_lib/velm_video/details/stream/session_inbound.h"
#include "velmora_client_lib/velm_video/details/stream/session_outbound.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace stream_test {

using nlohmann::json;

// One send_event call as a session made it; the payload is a copy, so a test may read it after the
// session has moved on.
struct Event {
    uint64_t session;
    std::string name;
    json payload;
};

// What one side reported, in order.
struct Reports {
    // Guards the three vectors below: the sessions' callbacks append from their own threads while
    // the test reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> events;
    std::vector<std::pair<PeerIdentifier, Message>> signalled;
    // Clear leaves this one alone, so the records add up over a whole test.
    std::vector<uint32_t> subscriber_records;  // record types through the subscriber sink

    // The predicate runs with the mutex held, so it must read the vectors directly: calling
    // Payloads, Sent or Statuses from it would lock the same mutex twice. The result is false when
    // the limit passes with the predicate still unmet.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return pred(*this); });
    }
    std::vector<json> Payloads(const std::string& name)
    {
        std::lock_guard lock(mutex);
        std::vector<json> out;
        for (const auto& e : events)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    // Counts texts of this command to all recipients together, so two viewers sent one offer each
    // give 2.
    int Sent(const std::string& cmd)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& [to, m] : signalled) n += m.cmd == cmd;
        return n;
    }
    // Called between two phases of a test, so that a later WaitFor or Sent does not match what an
    // earlier phase left behind.
    void Clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
        signalled.clear();
    }
};

// A capturer that records what the session asks of it and hands on the frames the test pushes.
class Recording_Capturer : public Pattern_Capturer {
public:
    // The request is recorded before the answer is chosen, so with select_ok false a refused
    // source still appears in `selected`.
    bool SelectSource(int64_t source_id, std::optional<int64_t> proxy_id) override
    {
        std::lock_guard lock(mutex);
        selected.emplace_back(source_id, proxy_id);
        return select_ok;
    }
    void SetMaxFramerate(int64_t millihertz) override { framerate = millihertz; }
    void SetPaused(bool p) override { paused = p; }
    void Fail() { CaptureError(); }
    // Guards `selected` and the read of select_ok; framerate and paused are atomics and need no
    // lock.
    std::mutex mutex;
    std::vector<std::pair<int64_t, std::optional<int64_t>>> selected;
    std::atomic<int64_t> framerate{0};
    std::atomic<bool> paused{false};
    bool select_ok = true;
};

// A desktop listing with the windows and minimised ones the test sets, as the source gatherer polls it.
class Listing : public webrtc::DesktopCapturer {
public:
    // Holds a copy of the list: a later change to Desktop::windows shows only in a Listing made
    // after it.
    explicit Listing(SourceList sources) : sources_(std::move(sources)) {}
    void Start(Callback*) override {}
    void CaptureFrame() override {}
    bool GetSourceList(SourceList* sources) override
    {
        *sources = sources_;
        return true;
    }

private:
    SourceList sources_;
};

// The desktop a test edits under `mutex`. The functions from platform() capture `this`, so it must
// outlive whatever holds them.
struct Desktop {
    std::mutex mutex;
    webrtc::DesktopCapturer::SourceList windows{{42, "pattern", -1}, {43, "other", -1}};
    std::vector<int64_t> minimized;
    SourceDiscoveryPlatform platform()
    {
        // The device and screen functions hand back null, which leaves the window listing as the
        // one source of entries.
        SourceDiscoveryPlatform p;
        p.device_info = [] { return nullptr; };
        p.window_capturer = [this] {
            std::lock_guard lock(mutex);
            return std::make_unique<Listing>(windows);
        };
        p.screen_capturer = [] { return nullptr; };
        p.under_wayland = [] { return false; };
        // Ignores which windows were asked about and returns the whole minimised list, so a test
        // can name an id there that is not in `windows`.
        p.window_states = [this](const std::vector<int64_t>&) {
            std::lock_guard lock(mutex);
            return SourceDiscoveryPlatform::WindowStates{std::nullopt, minimized};
        };
        return p;
    }
};

class TwoSessions : public ::testing::Test {
public:
    // The viewer's identifier at the publisher, and the publisher's at the viewer.
    static PeerIdentifier Viewer(uint16_t client = 7) { return PeerIdentifierServer{{1, "session"}, client}; }
    // Differs from a viewer's identifier just in the client number, 3 against the default 7; a
    // further viewer needs another number, such as Viewer(8), or their routes would collide.
    static PeerIdentifier Publisher() { return PeerIdentifierServer{{1, "session"}, 3}; }

    // The threads come first because the buffer manager, gatherer, audio capture and factory are
    // built on them. Only the signalling thread gets clock_, so a hand-moved clock does not affect
    // delayed tasks on the others.
    void SetUp() override
    {
        signaling_ = Start("VideoSignaling", clock_);
        network_ = Start("VideoNet");
        work_ = Start("VideoWork");
        audio_ = Start("AudioCapturingThread");
        relay_ = Start("Relay");
        buffers_ = BufferManager::Create(network_, {}, {});
        // One generator serves the publisher and the viewers, so their session ids never coincide
        // within a test.
        ids_ = std::make_shared<IncrementingIdGenerator>();
        gatherer_ = SourceGatherer::Create(work_, desktop_.platform());
        audio_capture_ = AudioCaptureManager::Create(audio_);
        viewer_factory_ = webrtc::CreatePeerConnectionFactory(nullptr, work_.get(), signaling_.get(), webrtc::CreateDummyAudioDeviceModule(),
                                                              webrtc::CreateBuiltinAudioEncoderFactory(),
                                                              webrtc::CreateBuiltinAudioDecoderFactory(), nullptr, nullptr, nullptr, nullptr);
        viewer_factory_->SetOptions({.ice_local_addresses = {"127.0.0.1"}});
    }

    void TearDown() override
    {
        // The sessions' threads go on routing texts while this runs: the relay stops before the publisher it
        // hands texts to is let go, and the viewers' routes are emptied under their lock.
        if (relay_) relay_->Stop();
        inbound_ = nullptr;
        std::vector<std::pair<PeerIdentifier, std::shared_ptr<SessionInbound>>> inbounds;
        {
            std::lock_guard lock(route_mutex_);
            // Swapped out so that the sessions are destroyed after route_mutex_ is released:
            // FromPublisher takes that mutex on other threads, and a destructor waiting for such a
            // thread would otherwise deadlock.
            inbounds.swap(inbounds_);
        }
        inbounds.clear();
        outbound_ = nullptr;
        // The factory was given bare pointers to the work and signalling threads, so it goes
        // before they stop.
        viewer_factory_ = nullptr;
        // Tasks still queued hold only weak references; the threads stop after the sessions are gone.
        for (auto* t : {&relay_, &audio_, &work_, &network_, &signaling_})
            if (*t) (*t)->Stop();
    }

    static std::shared_ptr<webrtc::Thread> Start(const char* name, std::shared_ptr<com::velmora::I_Timer_Clock> clock = nullptr)
    {
        auto thread = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create(std::move(clock)));
        thread->SetName(name, nullptr);
        thread->Start();
        return thread;
    }

    // The callbacks keep a reference to `reports`, which must outlive the session. The fixture's
    // own Reports are declared after its session pointers and so are destroyed first, which is why
    // TearDown has to drop the sessions itself.
    SessionBaseDependencies Base(Reports& reports)
    {
        SessionBaseDependencies d;
        d.buffer_manager = buffers_;
        // Keeps the record's type alone. As in send_event below, the inner scope frees the mutex
        // before the notify, so a woken waiter can take it at once.
        d.subscriber_sink = [&reports](const vl_session_subscriber_command_t& record, const uint64_t*, uint64_t) {
            {
                std::lock_guard lock(reports.mutex);
                reports.subscriber_records.push_back(record.type);
            }
            reports.cv.notify_all();
        };
        // A new generator per call, unlike ids_: subscriber ids are numbered separately for each
        // session.
        d.subscriber_id_generator = std::make_shared<IncrementingIdGenerator>();
        d.subscriber_thread = network_;
        d.id_generator = ids_;
        d.network_thread = network_;
        d.signaling_thread = signaling_;
        d.stun_hosts = stun_hosts_;
        d.send_event = [&reports](uint64_t id, const std::string& name, const json& payload) {
            {
                std::lock_guard lock(reports.mutex);
                reports.events.push_back({id, name, payload});
            }
            reports.cv.notify_all();
        };
        return d;
    }

    SessionOutboundDependencies OutboundDeps()
    {
        SessionOutboundDependencies d;
        // Assigns just the base part of the struct; the fields particular to a publisher follow.
        static_cast<SessionBaseDependencies&>(d) = Base(publisher_);
        d.send_signaling = [this](const PeerIdentifier& to, const std::string& text) { FromPublisher(to, text); };
        d.source_gatherer = gatherer_;
        d.audio_capture_manager = audio_capture_;
        d.work_thread = work_;
        d.audio_capturing_thread = audio_;
        d.audio_decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
        d.audio_device_module = webrtc::CreateDummyAudioDeviceModule();
        d.capturers.desktop = [this](int32_t, int64_t source_id, std::optional<int64_t> proxy, bool paused,
                                     std::shared_ptr<CaptureSinkInterface> sink, auto, auto) -> std::shared_ptr<CaptureBase> {
            // With desktop_ok_ false the session gets no capturer, and capturers_made_ does not
            // move.
            if (!desktop_ok_) return nullptr;
            auto capturer = std::make_shared<Recording_Capturer>();
            // The starting source goes through SelectSource too, so `selected` begins with it and
            // a later switch is the second entry.
            capturer->SelectSource(source_id, proxy);
            capturer->SetPaused(paused);
            capturer->SetCaptureSink(std::move(sink));
            ++capturers_made_;
            // A second reference to the newest capturer, so the test can still inspect it after
            // the session has let go of it.
            last_capturer_ = capturer;
            return capturer;
        };
        d.ice_local_addresses = {"127.0.0.1"};
        return d;
    }

    SessionInboundDependencies InboundDeps(Reports& reports, PeerIdentifier viewer)
    {
        SessionInboundDependencies d;
        static_cast<SessionBaseDependencies&>(d) = Base(reports);
        // The viewer's identifier is copied into the callback because the text names just its
        // destination; FromViewer needs to know who sent it.
        d.send_signaling = [this, viewer](const PeerIdentifier& to, const std::string& text) { FromViewer(viewer, to, text); };
        d.stream_identifier = Publisher();
        // The request is only noted: the session stays alive until its owners drop it.
        d.close_session = [this](uint64_t id) { closes_.push_back(id); };
        d.peer_connection_factory = viewer_factory_;
        return d;
    }

    // The title is "pattern" whatever the id, so it agrees with the listing for window 42 but not
    // for 43, which is listed as "other".
    static CapturableSourceInfo Window(int64_t id, int32_t fps = 30, bool minimized = false)
    {
        CapturableSourceInfo info;
        info.type = 3;
        info.quality = {2'000'000, 320, 180, fps, 0, 0};
        SourceInfoScreenOrWindow window;
        window.sourceId = id;
        window.title = "pattern";
        window.minimized = minimized;
        info.source = window;
        return info;
    }

    // The publisher with a running window capture.
    void Publish()
    {
        outbound_ = SessionOutbound::Create(ids_->Next(), OutboundDeps());
        ASSERT_TRUE(outbound_);
        Stream_Config config;
        config.name = "screen";
        config.bitrate = 2'000'000;
        config.audio = true;
        outbound_->SetConfig(config);
        Applied(Window(42));
        ASSERT_EQ(outbound_->GetCaptureStatus(), 4);
    }

    // Applies a source on the signalling thread, as the manager does.
    void Applied(const CapturableSourceInfo& info)
    {
        // Capturing by reference is sound because the call blocks until the task has run.
        signaling_->BlockingCall([&] { outbound_->ApplySourceInfo(info); });
        Flush();
    }

    // Lets the tasks queued on the signalling thread and the relay run.
    void Flush()
    {
        for (int i = 0; i < 3; ++i) {
            signaling_->BlockingCall([] {});
            relay_->BlockingCall([] {});
        }
    }

    std::shared_ptr<SessionInbound> MakeViewer(Reports& reports, PeerIdentifier viewer)
    {
        auto session = SessionInbound::Create(ids_->Next(), InboundDeps(reports, viewer));
        std::lock_guard lock(route_mutex_);
        // Until this entry exists, a text addressed to the viewer is recorded but delivered to
        // nobody. The list holds its own reference, so dropping the returned pointer does not end
        // the session.
        inbounds_.emplace_back(viewer, session);
        return session;
    }

    // The viewer asks, the publisher accepts, and the offer goes back as the server carries the answer.
    std::tuple<uint32_t, uint64_t, std::string> Join(const std::shared_ptr<SessionInbound>& session, PeerIdentifier viewer)
    {
        // The request has to be lodged before it can be resolved, and the viewer's connection is
        // set up before the offer can reach it.
        outbound_->OnJoinStreamRequest(viewer, false);
        session->InitPeerConnection();
        std::promise<std::tuple<uint32_t, uint64_t, std::string>> resolved;
        outbound_->ResolveJoinRequest(viewer, true, [&](uint32_t code, uint64_t id, const std::string& offer) {
            resolved.set_value({code, id, offer});
        });
        // Waits without a limit for the callback, which writes to this frame's promise and may run
        // on another thread.
        auto result = resolved.get_future().get();
        // Code 0 means there is an offer to hand over; with another code the viewer hears nothing
        // and the caller examines the result. The answer goes straight to Deliver, so
        // block_to_viewer_ does not stop it and Sent("joinResponse") does not count it.
        if (std::get<0>(result) == 0)
            Deliver(session, Message{"joinResponse", {{"decision", true}, {"offer", std::get<2>(result)}}});
        return result;
    }

    void Deliver(const std::shared_ptr<SessionInbound>& session, const Message& m)
    {
        // Posting keeps the viewer from being entered inside the publisher's own callback. The
        // task holds a weak reference, so a text still queued when the session ends is dropped and
        // does not prolong its life.
        relay_->PostTask([this, weak = std::weak_ptr<SessionInbound>(session), m] {
            if (auto s = weak.lock()) s->OnStreamSignalingMessage(Publisher(), m, [this, weak](std::optional<Message> reply) {
                if (!reply) return;
                auto s = weak.lock();
                if (s) FromViewerMessage(s, *reply);
            });
        });
    }

    // The publisher's text to a viewer: delivered to that viewer's session.
    void FromPublisher(const PeerIdentifier& to, const std::string& text)
    {
        auto parsed = payload::read_signaling_text(text);
        ASSERT_TRUE(parsed) << text;
        {
            // Recorded before the blocking check below, so Sent also counts texts that
            // block_to_viewer_ then withholds.
            std::lock_guard lock(publisher_.mutex);
            publisher_.signalled.emplace_back(to, *parsed);
        }
        publisher_.cv.notify_all();
        std::shared_ptr<SessionInbound> target;
        {
            std::lock_guard lock(route_mutex_);
            // The loop does not stop at a match: if two sessions were registered under one
            // identifier, the later one gets the text.
            for (auto& [viewer, session] : inbounds_)
                if (viewer == to) target = session;
        }
        if (target && !block_to_viewer_) Deliver(target, *parsed);
    }

    // A viewer's text to the publisher, which knows the viewer by its own identifier.
    void FromViewer(const PeerIdentifier& viewer, const PeerIdentifier& to, const std::string& text)
    {
        EXPECT_EQ(to, Publisher());
        auto parsed = payload::read_signaling_text(text);
        ASSERT_TRUE(parsed) << text;
        {
            // Texts from all viewers are gathered here, including those of a session whose events
            // go to second_viewer_.
            std::lock_guard lock(viewer_reports_.mutex);
            viewer_reports_.signalled.emplace_back(to, *parsed);
        }
        viewer_reports_.cv.notify_all();
        // Holds a client number, with 0 for no blocking: 7 drops the texts of Viewer(7) while
        // those of Viewer(8) pass. The dropped text has already been recorded.
        if (block_from_viewer_ && viewer == Viewer(block_from_viewer_)) return;
        relay_->PostTask([this, viewer, m = *parsed] {
            // The publisher's reply returns as text through FromPublisher, so it is recorded and
            // can be blocked like any other text.
            if (outbound_) outbound_->OnStreamSignalingMessage(viewer, m, [this, viewer](std::optional<Message> reply) {
                if (reply) FromPublisher(viewer, payload::signaling_text(*reply));
            });
        });
    }

    // Carries a viewer's reply to the publisher, finding the identifier by the session pointer. It
    // bypasses FromViewer, so it is neither recorded nor blocked, and the null callback ends the
    // exchange here. A session no longer in the list has its reply dropped.
    void FromViewerMessage(const std::shared_ptr<SessionInbound>& session, const Message& m)
    {
        std::lock_guard lock(route_mutex_);
        for (auto& [viewer, s] : inbounds_)
            if (s == session) relay_->PostTask([this, viewer = viewer, m] {
                    if (outbound_) outbound_->OnStreamSignalingMessage(viewer, m, nullptr);
                });
    }

    // The viewer's statuses as "update" reported them; the Locked form for WaitFor's predicates.
    static std::vector<int> StatusesLocked(const Reports& reports)
    {
        std::vector<int> out;
        for (const auto& e : reports.events)
            if (e.name == "update" && e.payload.contains("status")) out.push_back(e.payload["status"].get<int>());
        return out;
    }
    static std::vector<int> Statuses(Reports& reports)
    {
        std::lock_guard lock(reports.mutex);
        return StatusesLocked(reports);
    }
    // Looks at the latest status, not the history: statuses 1, 4 satisfy it, while 4, 5 do not. It
    // takes no lock, so it can be passed to WaitFor as it is.
    static bool Connected(Reports& r)
    {
        auto s = StatusesLocked(r);
        return !s.empty() && s.back() == 4;
    }

    static vl_session_subscriber_command_t AddSubscriberCommand(uint64_t session)
    {
        vl_session_subscriber_command_t c;
        // Zeroes the whole record, so the fields not set below hold 0 and not leftover stack
        // bytes.
        std::memset(&c, 0, sizeof c);
        c.version = 1;
        c.type = VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER;
        c.length = subscriber_command_length(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
        c.session_id = session;
        return c;
    }

    // Declared ahead of gatherer_, whose platform functions point into it, so it is destroyed
    // later.
    Desktop desktop_;
    // The signalling thread's clock for delayed tasks (null: the monotonic one); set before SetUp.
    std::shared_ptr<com::velmora::I_Timer_Clock> clock_;
    // Read when a session's dependencies are built; a change afterwards does not reach sessions
    // already made.
    std::vector<std::string> stun_hosts_;
    std::shared_ptr<webrtc::Thread> signaling_, network_, work_, audio_, relay_;
    std::shared_ptr<BufferManager> buffers_;
    std::shared_ptr<IncrementingIdGenerator> ids_;
    std::shared_ptr<SourceGatherer> gatherer_;
    std::shared_ptr<AudioCaptureManager> audio_capture_;
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> viewer_factory_;
    // Relay tasks read this pointer without a lock, so it may change only while none of them can
    // be running.
    std::shared_ptr<SessionOutbound> outbound_;
    std::shared_ptr<SessionInbound> inbound_;
    std::mutex route_mutex_;
    std::vector<std::pair<PeerIdentifier, std::shared_ptr<SessionInbound>>> inbounds_;
    Reports publisher_;
    Reports viewer_reports_;
    Reports second_viewer_;
    std::vector<uint64_t> closes_;
    bool desktop_ok_ = true;
    // Withholds texts to all viewers at once, whereas block_from_viewer_ picks out a single
    // client.
    std::atomic<bool> block_to_viewer_{false};
    std::atomic<uint16_t> block_from_viewer_{0};
    std::atomic<int> capturers_made_{0};
    std::shared_ptr<Recording_Capturer> last_capturer_;
};

}  // namespace stream_test
