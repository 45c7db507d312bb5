// The time from a sharer's Share to the viewer's first decoded frame, through the test voice server on loopback:
// one library, two connections in one channel (amy shares, Bob watches), driven with the page's own messages:
// amy makes and publishes the outbound session of the pattern window (1920x1080, moving, on a desktop of its
// own), Bob hears of the stream and asks to watch, amy lets him in, and Bob's view subscribes. The stream's
// connections stay on 127.0.0.1, as two programs on one machine keep them.
//   ours:      Share (the outbound session asked for) to the first frame in the view's buffers, wall time;
//              its stages from the library's debug lines (ms after Share): "join_ms" the request at amy,
//              "offer_ms" her first candidate (the offer is out), "ice_ms" ICE connected, "dtls_ms" the
//              connection up, "key_frame_ms" the first frame encoded (a key frame), "received_ms" and
//              "decoded_ms" at Bob, "view_ms" the frame in his view's buffers;
//   reference: two bare webrtcbin pipelines in this process doing the same media work: ximagesrc of the
//              window's 1920x1080 area at 30 fps, GStreamer's vp9enc with our realtime settings, ICE on 127.0.0.1, DTLS, the
//              same 200 ms jitter buffer, vp9dec; its offer, answer and candidates are handed over in the
//              process, so it pays none of the server's relays;
//   floor:     the unavoidable parts alone, each measured in the same run: the four one-way relays through the
//              server the share needs (stream announced, join request, offer, answer: two command round
//              trips), one XShm grab of the area with libyuv's conversion, a fresh libvpx VP9 encoder made with
//              our settings and its first (key) frame, that frame decoded, and the reference's own ICE checks
//              and DTLS handshake.
// Run twice: through the server as it relays at once, and through one that spends 50 ms on each stream message
// it relays ("relay_ms", one message after the other, as a busy server may); the floor then counts the four
// relays' own 50 ms each, and every further message the share sends through the server costs its 50 ms on top.
// Printed: "ours_ms", "reference_ms", "floor_ms", "of_reference", "of_floor", the stages and "signals" (the
// stream messages the two ends had from each other through the server by then). Target: ours_ms at
// most 1500, through either server. Wall time is the measure (a latency); the stages show where it goes.
#include <benchmark/benchmark.h>
#define GST_USE_UNSTABLE_API  // webrtcbin's own types
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "pattern_window.h"
#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/logbase.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"
#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/details/video_queries.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "voice_server_process.h"
#include "vpx_floor.h"

// Last: Xlib's macros (Status, None, ...) would rename words of the headers above.
#include "x_shm_grab.h"

namespace {

using namespace com::velmora;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr int kBitrate = 4'000'000;
constexpr char kRootPrivateHex[] = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// ---- what the library tells its host ----

struct Host {
    std::mutex lock;
    std::condition_variable changed;
    Clock::time_point share;  // the round's Share
    std::map<uint64_t, int> status;
    std::map<std::string, json> replies;
    std::vector<json> messages;
    std::vector<std::tuple<uint64_t, std::string, json>> session_events;
    std::vector<std::pair<double, std::string>> lines;  // debug lines, ms after Share
    const uint8_t* front = nullptr;
    const uint8_t* back = nullptr;
    std::set<std::string> answered;  // return codes the server answered
} g;

// Every library line at debug level or more severe, stamped as it is written.
class Line_Sink : public logging::LogBase {
public:
    Line_Sink() { attach(); }
    ~Line_Sink() override { detach(); }
    void flush() override {}
    void notify(void*) override {}
    void writeLine(const std::string& message, int32_t level, const std::string&, uint64_t, const std::string&,
                   const std::string&) override
    {
        if (level > logging::LogLevel_DEBUG) return;
        std::lock_guard guard(g.lock);
        g.lines.emplace_back(ms_since(g.share), message);
    }
};

void on_status(uint64_t id, int32_t status, uint32_t)
{
    std::lock_guard guard(g.lock);
    g.status[id] = status;
    g.changed.notify_all();
}
void on_server_error(uint64_t, const char*, uint32_t, const char* return_code, const char*)
{
    std::lock_guard guard(g.lock);
    if (return_code) g.answered.insert(return_code);
    g.changed.notify_all();
}
void on_json(const char* text)
{
    auto parsed = json::parse(text, nullptr, false);
    std::lock_guard guard(g.lock);
    g.messages.push_back(std::move(parsed));
    g.changed.notify_all();
}
void on_reply(const char* text, const char* tag)
{
    auto parsed = json::parse(text, nullptr, false);
    std::lock_guard guard(g.lock);
    g.replies[tag] = std::move(parsed);
    g.changed.notify_all();
}
void on_session_event(uint64_t id, const char* name, const char* text)
{
    auto parsed = json::parse(text, nullptr, false);
    std::lock_guard guard(g.lock);
    g.session_events.emplace_back(id, name, std::move(parsed));
    g.changed.notify_all();
}
void on_records(const vl_session_subscriber_command_t* record, uint64_t*, uint64_t)
{
    if (record->type != VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) return;
    std::lock_guard guard(g.lock);
    g.front = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_front_back_buffer.buffer_id_1));
    g.back = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_front_back_buffer.buffer_id_2));
    g.changed.notify_all();
}

// The frame number of a record in the view's pair (the writer changes it while we read).
uint16_t frame_number_at(const uint8_t* block, size_t offset)
{
    return static_cast<uint16_t>(__atomic_load_n(reinterpret_cast<const uint32_t*>(block + offset + 8), __ATOMIC_ACQUIRE));
}

int g_tag = 0;

template <class Done>
bool wait(Done done, std::chrono::milliseconds limit = 30s)
{
    std::unique_lock lock(g.lock);
    return g.changed.wait_for(lock, limit, done);
}

// A page message answered through the reply callback; its answer (null when none came).
json call(const json& message)
{
    const std::string tag = "t" + std::to_string(++g_tag);
    vl3client_postMessage(message.dump().c_str(), tag.c_str());
    std::unique_lock lock(g.lock);
    g.changed.wait_for(lock, 20s, [&] { return g.replies.count(tag) != 0; });
    return g.replies.count(tag) ? g.replies[tag] : json();
}
void post(const json& message) { vl3client_postMessage(message.dump().c_str(), ""); }

// The first debug line since Share containing `text` (after `after` ms), its time; -1 when none came.
double stage(const std::string& text, double after = 0)
{
    std::lock_guard guard(g.lock);
    for (const auto& [t, line] : g.lines)
        if (t >= after && line.find(text) != std::string::npos) return t;
    return -1;
}

// How many debug lines since Share contain `text`.
double lines_with(const std::string& text)
{
    std::lock_guard guard(g.lock);
    return static_cast<double>(std::count_if(g.lines.begin(), g.lines.end(),
                                             [&](const auto& l) { return l.second.find(text) != std::string::npos; }));
}

// ---- ours: the library through the test voice server ----

class Library_Share {
public:
    explicit Library_Share(uint16_t port)
    {
        ui_.onConnectionStatusChangedEvent = on_status;
        ui_.onJsonMessageEvent = on_json;
        ui_.onServerErrorEvent = on_server_error;
        ui_.onMessageResponseEvent = on_reply;
        ui_.onScreenshareSessionEvent = on_session_event;
        rare_.onSessionSubscriberCommandsEvent = on_records;
        // The program's own neighbours (vl3client_initClientLib) but its sound layer, which a share without
        // sound does not reach.
        clientlib::Client_Lib_Neighbours neighbours;
        video::ScreenshareManager::Options options;
        options.ice_local_addresses = {"127.0.0.1"};
        neighbours.screenshareFactory = [this, options](video::Signalling_Sender sender) {
            return video::ScreenshareManager::Create(&ui_, &rare_, std::move(sender), options);
        };
        neighbours.videoQueries = std::make_shared<video::Video_Queries>();
        neighbours.streamCommandHandler = video::video_event_handler_factory();
        neighbours.streamCommands = std::make_shared<video::Stream_Commands>();
        clientlib::init_client_lib(&ui_, &rare_, 0, nullptr, nullptr, std::move(neighbours));
        vl3client_createServerConnectionHandler(0, &amy_);
        vl3client_createServerConnectionHandler(0, &bob_);
        for (const auto& [id, nickname] : {std::pair{amy_, "amy"}, std::pair{bob_, "Bob"}}) {
            char* identity = nullptr;
            vl3client_createIdentity(&identity);
            vl3client_startConnection(id, identity, "127.0.0.1", port, nickname, nullptr, 0, "", "", "");
            freeMemory(identity);
            const uint64_t which = id;
            if (!wait([&] { return g.status[which] == 4; })) return;
        }
        connected_ = true;
    }
    ~Library_Share() { vl3client_destroyClientLib(); }
    bool connected() const { return connected_; }

    // A command of Bob's answered by the server under its return code: one command round trip through the
    // server, in ms.
    double RoundTrip()
    {
        const std::string code = "rt" + std::to_string(++g_tag);
        const auto start = Clock::now();
        if (vl3client_requestConnectionInfo(bob_, 2, code.c_str()) != 0) return -1;
        return wait([&] { return g.answered.count(code) != 0; }) ? ms_since(start) : -1;
    }

    // One share from Share to the first frame in Bob's view; false when a step never came.
    bool Run(int64_t window)
    {
        {
            std::lock_guard guard(g.lock);
            g.lines.clear();
            g.messages.clear();
            g.session_events.clear();
            g.front = g.back = nullptr;
            g.share = Clock::now();
        }
        const json quality = {{"bitrate", kBitrate}, {"width", kWidth}, {"height", kHeight}, {"fps", kFps},
                              {"cameraWidth", kWidth}, {"cameraHeight", kHeight}};
        const json created = call({{"cmd", "createOutboundSession"},
                                   {"payload",
                                    {{"type", 3}, {"source_id", std::to_string(window)}, {"quality", quality},
                                     {"wanted_capability_video_type", ""}, {"wanted_capability_interlaced", false},
                                     {"capture_audio", false}}}});
        if (!created.is_object() || created.value("err", 1) != 0) return false;
        outbound_ = created["payload"]["session"]["sessionId"].get<uint64_t>();
        const json published = call({{"cmd", "publishSession"},
                                     {"payload",
                                      {{"id", outbound_}, {"sessionIdentifier", {{"scHandlerId", amy_}, {"serverSessionId", ""}}},
                                       {"name", "Shared"}, {"type", 3}, {"bitrate", kBitrate}, {"access", 0}, {"mode", 0},
                                       {"viewerLimit", 0}, {"audio", false}}}});
        if (!published.is_object() || published.value("err", 1) != 0) return false;
        json started;
        if (!wait([&] {
                for (const auto& m : g.messages)
                    if (m.value("cmd", "") == "streamStarted" && m.value("connectionId", uint64_t{0}) == bob_) {
                        started = m;
                        return true;
                    }
                return false;
            }))
            return false;
        stream_ = started["payload"]["streamIdentifier"];
        post({{"cmd", "joinStreamRequest"},
              {"payload", {{"streamIdentifier", stream_}, {"msg", ""}, {"isRemove", false},
                           {"uiState", {{"muted", false}, {"volume", 1}, {"hidden", false}}}}}});
        json request;
        if (!wait([&] {
                for (const auto& [id, name, payload] : g.session_events)
                    if (id == outbound_ && name == "joinStreamRequest") {
                        request = payload;
                        return true;
                    }
                return false;
            }))
            return false;
        join_ms = ms_since(g.share);
        post({{"cmd", "joinStreamResponse"},
              {"payload", {{"id", outbound_}, {"streamIdentifier", request["streamIdentifier"]}, {"decision", true},
                           {"sendToPeer", true}}}});
        if (!wait([&] {
                for (const auto& [id, name, payload] : g.session_events)
                    if (name == "streamPublished" && payload.value("type", "") == "inbound") {
                        inbound_ = id;
                        return true;
                    }
                return false;
            }))
            return false;
        // Bob's view subscribes as soon as the page hears of the session.
        vl_session_subscriber_command_t add{}, reply{};
        add.version = 1;
        add.type = VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER;
        add.length = video::subscriber_command_length(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
        add.session_id = inbound_;
        vl3client_addSessionSubscriber(&add, &reply);
        view_ms = -1;
        for (const auto end = Clock::now() + 30s; Clock::now() < end && view_ms < 0;) {
            {
                std::lock_guard guard(g.lock);
                if (g.front && g.back && (frame_number_at(g.front, 8) != 0 || frame_number_at(g.back, 0) != 0))
                    view_ms = ms_since(g.share);
            }
            std::this_thread::sleep_for(1ms);
        }
        return view_ms >= 0;
    }

    // Bob leaves and amy stops, as their pages do; the next round starts afresh.
    void Stop()
    {
        if (inbound_) {
            post({{"cmd", "joinStreamRequest"},
                  {"payload", {{"streamIdentifier", stream_}, {"msg", ""}, {"isRemove", true}, {"uiState", json::object()}}}});
            post({{"cmd", "closeSession"}, {"payload", {{"id", inbound_}}}});
        }
        if (outbound_) post({{"cmd", "closeSession"}, {"payload", {{"id", outbound_}}}});
        inbound_ = outbound_ = 0;
        std::this_thread::sleep_for(1s);
    }

    double join_ms = -1, view_ms = -1;

private:
    ClientUIFunctions ui_{};
    ClientUIFunctionsRare rare_{};
    uint64_t amy_ = 0, bob_ = 0, outbound_ = 0, inbound_ = 0;
    json stream_;
    bool connected_ = false;
};

// ---- the reference: two bare webrtcbin pipelines ----

class Bare_Pair {
public:
    // The sender's pipeline: the window's area captured at 30 fps, I420, vp9enc with our realtime settings and
    // the threads our send path's encoder takes.
    explicit Bare_Pair(const std::string& display)
    {
        GError* error = nullptr;
        // The screen's area the window fills (a window partly off the screen is refused by XShm).
        const std::string send = "ximagesrc display-name=" + display + " startx=0 starty=0 endx=" + std::to_string(kWidth - 1) +
                                 " endy=" + std::to_string(kHeight - 1) +
                                 " use-damage=false show-pointer=false ! video/x-raw,framerate=30/1 ! videoconvert ! "
                                 "video/x-raw,format=I420 ! vp9enc deadline=1 cpu-used=7 end-usage=cbr target-bitrate=" +
                                 std::to_string(kBitrate) + " lag-in-frames=0 threads=" +
                                 std::to_string(webrtc::codecs::RealtimeEncoderThreads(kWidth, kHeight, kFps, velmora_bench::SendPathCores())) +
                                 " row-mt=true tile-columns=1 "
                                 "aq-mode=3 keyframe-max-dist=3000 min-quantizer=2 max-quantizer=56 ! rtpvp9pay pt=98 ! "
                                 "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000 ! "
                                 "webrtcbin name=w bundle-policy=max-bundle latency=200";
        sender_ = gst_parse_launch(send.c_str(), &error);
        if (error) {
            error_ = error->message;
            g_error_free(error);
            return;
        }
        // A description of one element gives that element, not a pipeline: the receiver is put together here.
        receiver_ = gst_pipeline_new(nullptr);
        b_ = gst_element_factory_make("webrtcbin", nullptr);
        if (!b_) {
            error_ = "no webrtcbin";
            return;
        }
        g_object_set(b_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 200u, nullptr);
        gst_bin_add(GST_BIN(receiver_), GST_ELEMENT(gst_object_ref(b_)));
        a_ = gst_bin_get_by_name(GST_BIN(sender_), "w");
        for (GstElement* w : {a_, b_}) {
            GstWebRTCICE* ice = nullptr;
            g_object_get(w, "ice-agent", &ice, nullptr);
            NiceAgent* agent = nullptr;
            if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                NiceAddress address;
                nice_address_init(&address);
                nice_address_set_from_string(&address, "127.0.0.1");
                nice_agent_add_local_address(agent, &address);
                g_object_unref(agent);
            }
            if (ice) gst_object_unref(ice);
            g_signal_connect(w, "on-ice-candidate", G_CALLBACK(&Bare_Pair::OnCandidate), this);
            g_signal_connect(w, "notify::ice-connection-state", G_CALLBACK(&Bare_Pair::OnIceState), this);
            g_signal_connect(w, "notify::connection-state", G_CALLBACK(&Bare_Pair::OnConnectionState), this);
        }
        g_signal_connect(a_, "on-negotiation-needed", G_CALLBACK(&Bare_Pair::OnNegotiationNeeded), this);
        g_signal_connect(b_, "pad-added", G_CALLBACK(&Bare_Pair::OnPadAdded), this);
    }
    ~Bare_Pair()
    {
        for (GstElement* p : {sender_, receiver_})
            if (p) gst_element_set_state(p, GST_STATE_NULL);
        for (GstElement* e : {a_, b_, sender_, receiver_})
            if (e) gst_object_unref(e);
    }

    // Both pipelines started; ms to the first decoded frame at the receiver, -1 when none came in 30 s.
    double Run()
    {
        if (!a_ || !b_) return -1;
        start_ = Clock::now();
        gst_element_set_state(receiver_, GST_STATE_PLAYING);
        gst_element_set_state(sender_, GST_STATE_PLAYING);
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return decoded_ms_ >= 0; });
        return decoded_ms_;
    }
    // ICE checks started to the connection up, at the sender.
    double TransportMs()
    {
        std::lock_guard lock(mutex_);
        return checking_ms_ >= 0 && connected_ms_ >= 0 ? connected_ms_ - checking_ms_ : -1;
    }
    const std::string& error() const { return error_; }

private:
    static void OnNegotiationNeeded(GstElement* w, Bare_Pair* self)
    {
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer data) {
                auto* self = static_cast<Bare_Pair*>(data);
                GstWebRTCSessionDescription* offer = nullptr;
                gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
                gst_promise_unref(p);
                if (!offer) return;
                g_signal_emit_by_name(self->a_, "set-local-description", offer, nullptr);
                self->Answer(offer);
                gst_webrtc_session_description_free(offer);
            },
            self, nullptr);
        g_signal_emit_by_name(w, "create-offer", nullptr, promise);
    }
    void Answer(GstWebRTCSessionDescription* offer)
    {
        g_signal_emit_by_name(b_, "set-remote-description", offer, nullptr);
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer data) {
                auto* self = static_cast<Bare_Pair*>(data);
                GstWebRTCSessionDescription* answer = nullptr;
                gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
                gst_promise_unref(p);
                if (!answer) return;
                g_signal_emit_by_name(self->b_, "set-local-description", answer, nullptr);
                g_signal_emit_by_name(self->a_, "set-remote-description", answer, nullptr);
                gst_webrtc_session_description_free(answer);
            },
            this, nullptr);
        g_signal_emit_by_name(b_, "create-answer", nullptr, promise);
    }
    static void OnCandidate(GstElement* w, guint mline, gchar* candidate, Bare_Pair* self)
    {
        g_signal_emit_by_name(w == self->a_ ? self->b_ : self->a_, "add-ice-candidate", mline, candidate);
    }
    static void OnIceState(GstElement* w, GParamSpec*, Bare_Pair* self)
    {
        if (w != self->a_) return;
        GstWebRTCICEConnectionState state{};
        g_object_get(w, "ice-connection-state", &state, nullptr);
        std::lock_guard lock(self->mutex_);
        if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING && self->checking_ms_ < 0) self->checking_ms_ = ms_since(self->start_);
    }
    static void OnConnectionState(GstElement* w, GParamSpec*, Bare_Pair* self)
    {
        if (w != self->a_) return;
        GstWebRTCPeerConnectionState state{};
        g_object_get(w, "connection-state", &state, nullptr);
        std::lock_guard lock(self->mutex_);
        if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && self->connected_ms_ < 0) self->connected_ms_ = ms_since(self->start_);
    }
    static void OnPadAdded(GstElement*, GstPad* pad, Bare_Pair* self)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GError* error = nullptr;
        GstElement* tail = gst_parse_bin_from_description("rtpvp9depay ! vp9dec ! fakesink name=end signal-handoffs=true sync=false",
                                                          TRUE, &error);
        if (error) {
            g_error_free(error);
            return;
        }
        GstElement* end = gst_bin_get_by_name(GST_BIN(tail), "end");
        g_signal_connect(end, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, Bare_Pair* self) {
                             std::lock_guard lock(self->mutex_);
                             if (self->decoded_ms_ < 0) self->decoded_ms_ = ms_since(self->start_);
                             self->changed_.notify_all();
                         }),
                         self);
        gst_object_unref(end);
        gst_bin_add(GST_BIN(self->receiver_), tail);
        GstPad* sink = gst_element_get_static_pad(tail, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        gst_element_sync_state_with_parent(tail);
    }

    GstElement* sender_ = nullptr;
    GstElement* receiver_ = nullptr;
    GstElement* a_ = nullptr;
    GstElement* b_ = nullptr;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point start_;
    double checking_ms_ = -1, connected_ms_ = -1, decoded_ms_ = -1;
};

// ---- the floor's media part: one frame grabbed, converted, key-frame encoded by a fresh encoder, decoded ----

double MediaFloorMs(const std::string& display)
{
    const auto start = Clock::now();
    velmora_bench::Shm_Grab grab(display, kWidth, kHeight);
    if (!grab.ok()) return -1;
    auto i420 = webrtc::I420Buffer::Create(kWidth, kHeight);
    velmora_bench::ToI420(grab.Grab(), grab.stride(), *i420);
    velmora_bench::Vpx_Coders coders(webrtc::kVideoCodecVP9, kWidth, kHeight, kFps, kBitrate, velmora_bench::SendPathCores());
    if (!coders.ok()) return -1;
    const auto decoded = coders.EncodeDecode(*i420, 0, true);
    const double used = ms_since(start);
    return decoded == std::pair<unsigned, unsigned>(kWidth, kHeight) ? used : -1;
}

void trust_test_root()
{
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

void BM_ShareFirstFrame(benchmark::State& state)
{
    velmora_test::X11_Capture_Desktop x11;
    std::unique_ptr<velmora_test::Desktop_Session::Program> program;
    const auto window = static_cast<int64_t>(velmora_test::open_pattern_window(
        x11.desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Shared", "--size", "1920x1080", "--at", "0,0", "--moving"},
        program));
    if (!window) return state.SkipWithError("the pattern window did not show");
    trust_test_root();
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 600;
    const json lobby = json::array(
        {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
         "notifycliententerview cfid=0 ctid=1 reasonid=0 clid={client_id} client_nickname={client_nickname} "
         "client_unique_identifier=client{client_id}=",
         "channellistfinished"});
    const auto relay_ms = state.range(0);
    options.config = {{"init", {{"level", 50}}},
                      {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", lobby}}},
                      {"streams", {{"shared_channel", {{"channel", 1}}}, {"relay_ms", relay_ms}}}};
    velmora_test::Voice_Server_Process server(options);

    Line_Sink sink;
    Library_Share library(server.port());
    if (!library.connected()) return state.SkipWithError("the connections did not come up");
    // The library's start-up work (its codec probe) is done when a person shares; the DTLS certificate is
    // made once the first round's share is published, on the factory's thread.
    std::this_thread::sleep_for(2s);

    std::map<std::string, double> sums;
    double ours = 0, reference = 0, floor = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        if (!library.Run(window)) return state.SkipWithError("the viewer got no frame");
        const std::map<std::string, double> stages = {
            {"join_ms", library.join_ms},
            {"offer_ms", stage("(sharing): first candidate gathered")},
            {"ice_ms", stage("(sharing): ICE connected")},
            {"dtls_ms", stage("(sharing): connected: ICE and DTLS")},
            {"key_frame_ms", stage(": first frame encoded, 1920x1080, a key frame")},
            {"received_ms", stage(": first frame received")},
            {"decoded_ms", stage(": first frame decoded, 1920x1080")},
            {"view_ms", library.view_ms},
        };
        // The stream messages both ends had from each other through the server by the first frame (each waits
        // its time at a slow one).
        sums["signals"] += lines_with("OnStreamSignalingMessage from");
        library.Stop();
        for (const auto& [name, value] : stages) {
            // Each stage has its line in the log, and the view gets the shared size.
            if (value < 0) return state.SkipWithError(("no log line of the stage " + name).c_str());
            sums[name] += value;
        }
        ours += library.view_ms;

        Bare_Pair bare(x11.desktop.display());
        if (!bare.error().empty()) return state.SkipWithError(("the reference did not start: " + bare.error()).c_str());
        const double bare_ms = bare.Run();
        if (bare_ms < 0) return state.SkipWithError("the reference got no frame");
        reference += bare_ms;

        double relays = 0;
        for (int i = 0; i < 2; ++i) relays += library.RoundTrip();
        const double media = MediaFloorMs(x11.desktop.display());
        if (media < 0 || relays < 0 || bare.TransportMs() < 0) return state.SkipWithError("a part of the floor failed");
        // The four relays the share needs wait their time at a slow server.
        relays += 4.0 * static_cast<double>(relay_ms);
        floor += relays + media + bare.TransportMs();
        sums["floor_relays_ms"] += relays;
        sums["floor_media_ms"] += media;
        sums["floor_transport_ms"] += bare.TransportMs();
        ++rounds;
    }
    const double n = static_cast<double>(rounds);
    for (const auto& [name, sum] : sums) state.counters[name] = sum / n;
    state.counters["ours_ms"] = ours / n;
    state.counters["reference_ms"] = reference / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["of_reference"] = ours / reference;
    state.counters["of_floor"] = ours / floor;
}
// The argument: the server's time for each stream message it relays, in ms.
BENCHMARK(BM_ShareFirstFrame)->ArgName("relay_ms")->Arg(0)->Arg(50)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 1 : 5)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    return velmora_bench::run_benchmarks(argc, argv);
}
