// The share benchmarks' reference: two bare webrtcbin pipelines in one process doing a share's media work. The
// sender captures the screen's 1920x1080 area at 30 fps with ximagesrc, converts it to I420 and encodes it with
// GStreamer's vp9enc at our realtime settings and the threads our send path's encoder takes; ICE stays on
// 127.0.0.1, DTLS as webrtcbin does it; the receiver's jitter buffer holds webrtcbin's fixed 200 ms (what our
// layer gave every stream before its delays followed the path) and vp9dec decodes. Offer, answer and candidates
// are handed over in the process, so the pair pays no server's relays. Include after GStreamer's headers (with
// GST_USE_UNSTABLE_API) and share_library.h.
#pragma once

#include <gst/video/video.h>
#include <nice/agent.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "vpx_floor.h"
#include "webrtc/codecs/coder_common.h"

namespace velmora_bench::share {

// Construction only builds the two pipelines and connects the callbacks, and Run starts them. From
// there the sender's negotiation signal leads to an offer, the offer to an answer, and the traded
// candidates to a connection. The receiver's new pad then gets a decoding tail whose sink reports
// each picture. The callbacks run on GStreamer's threads with a raw pointer to this object, which
// is therefore neither copied nor moved.
class Bare_Pair {
public:
    // Each decoded picture: its I420 luma rows `stride` bytes apart, on the receiver's streaming thread.
    using Picture = std::function<void(const uint8_t* luma, int stride, int width, int height)>;

    // Builds without starting anything. On failure it fills error_ and returns before a_ is set,
    // which Run later takes as its sign to give up. The capture's endx and endy are inclusive,
    // hence the minus one: a width of 1920 ends at column 1919.
    explicit Bare_Pair(const std::string& display, Picture on_picture = {}) : on_picture_(std::move(on_picture))
    {
        GError* error = nullptr;
        // The screen's area the window fills (a window partly off the screen is refused by XShm).
        const std::string send = "ximagesrc display-name=" + display + " startx=0 starty=0 endx=" + std::to_string(kWidth - 1) +
                                 " endy=" + std::to_string(kHeight - 1) +
                                 " use-damage=false show-pointer=false ! video/x-raw,framerate=30/1 ! videoconvert ! "
                                 "video/x-raw,format=I420 ! vp9enc deadline=1 cpu-used=7 end-usage=cbr target-bitrate=" +
                                 std::to_string(kBitrate) + " lag-in-frames=0 threads=" +
                                 std::to_string(webrtc::codecs::RealtimeEncoderThreads(kWidth, kHeight, kFps, SendPathCores())) +
                                 " row-mt=true tile-columns=1 "
                                 "aq-mode=3 keyframe-max-dist=3000 min-quantizer=2 max-quantizer=56 ! rtpvp9pay pt=98 ! "
                                 "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000 ! "
                                 "webrtcbin name=w bundle-policy=max-bundle latency=" +
                                 std::to_string(kLatencyMs);
        sender_ = gst_parse_launch(send.c_str(), &error);
        if (error) {
            error_ = error->message;
            g_error_free(error);
            return;
        }
        // A description of one element gives that element, not a pipeline: the receiver is put together here.
        receiver_ = gst_pipeline_new(nullptr);
        // A new element comes with a floating reference. The bin takes that one over below, so the
        // extra gst_object_ref leaves b_ a reference of its own for the destructor to release.
        b_ = gst_element_factory_make("webrtcbin", nullptr);
        if (!b_) {
            error_ = "no webrtcbin";
            return;
        }
        g_object_set(b_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", kLatencyMs, nullptr);
        gst_bin_add(GST_BIN(receiver_), GST_ELEMENT(gst_object_ref(b_)));
        a_ = gst_bin_get_by_name(GST_BIN(sender_), "w");
        // Both ends get the loopback address before any state change, because candidate gathering
        // uses the addresses the agent has by then. With a local address added by hand, libnice
        // does not go through the machine's interfaces itself.
        for (GstElement* w : {a_, b_}) {
            GstWebRTCICE* ice = nullptr;
            g_object_get(w, "ice-agent", &ice, nullptr);
            NiceAgent* agent = nullptr;
            // The property is looked up first since g_object_get on an unknown one only logs a
            // warning. Without it the agent stays null and the address step is skipped.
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
        // Only the sender makes offers and only the receiver gets pads for incoming media, so
        // these two signals are connected on one side each.
        g_signal_connect(a_, "on-negotiation-needed", G_CALLBACK(&Bare_Pair::OnNegotiationNeeded), this);
        g_signal_connect(b_, "pad-added", G_CALLBACK(&Bare_Pair::OnPadAdded), this);
    }
    ~Bare_Pair()
    {
        // The pipelines go to NULL before any reference is dropped: this stops the streaming
        // threads that call back into this object, and an element must be in NULL when its last
        // reference goes.
        for (GstElement* p : {sender_, receiver_})
            if (p) gst_element_set_state(p, GST_STATE_NULL);
        for (GstElement* e : {a_, b_, sender_, receiver_})
            if (e) gst_object_unref(e);
    }
    Bare_Pair(const Bare_Pair&) = delete;
    Bare_Pair& operator=(const Bare_Pair&) = delete;

    // Both pipelines started; ms to the first decoded frame at the receiver, -1 when none came in 30 s.
    double Run()
    {
        if (!a_ || !b_) return -1;
        // Set before either pipeline starts, as the callbacks measure from it and read it without
        // its write being under the mutex.
        start_ = Clock::now();
        // The receiver starts first, so that it is already running when the sender's offer is
        // handed to it.
        gst_element_set_state(receiver_, GST_STATE_PLAYING);
        gst_element_set_state(sender_, GST_STATE_PLAYING);
        std::unique_lock lock(mutex_);
        // The predicate looks at the stored time, so a picture that arrives before the wait begins
        // is not missed. After a timeout the value is still -1 and is returned as it is.
        changed_.wait_for(lock, 30s, [&] { return decoded_ms_ >= 0; });
        return decoded_ms_;
    }
    // ICE checks started to the connection up, at the sender.
    double TransportMs()
    {
        std::lock_guard lock(mutex_);
        // Both times count from start_, so their difference leaves the start-up out: checking at
        // 120 ms and connected at 165 ms give 45. If either state was not seen, the result is -1.
        return checking_ms_ >= 0 && connected_ms_ >= 0 ? connected_ms_ - checking_ms_ : -1;
    }
    const std::string& error() const { return error_; }

    // Typed guint because it also goes through the variadic g_object_set, which reads the argument
    // in the property's own type.
    static constexpr guint kLatencyMs = 200;

private:
    static void OnNegotiationNeeded(GstElement* w, Bare_Pair* self)
    {
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer data) {
                auto* self = static_cast<Bare_Pair*>(data);
                GstWebRTCSessionDescription* offer = nullptr;
                // gst_structure_get hands out a copy of the description, so it outlives the
                // promise released next and has to be freed here.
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
        // The offer has to be in place before create-answer, since the answer is made against it.
        g_signal_emit_by_name(b_, "set-remote-description", offer, nullptr);
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer data) {
                auto* self = static_cast<Bare_Pair*>(data);
                GstWebRTCSessionDescription* answer = nullptr;
                gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
                gst_promise_unref(p);
                if (!answer) return;
                // The answer is local to the receiver and remote to the sender, the mirror image
                // of the offer.
                g_signal_emit_by_name(self->b_, "set-local-description", answer, nullptr);
                g_signal_emit_by_name(self->a_, "set-remote-description", answer, nullptr);
                gst_webrtc_session_description_free(answer);
            },
            this, nullptr);
        g_signal_emit_by_name(b_, "create-answer", nullptr, promise);
    }
    static void OnCandidate(GstElement* w, guint mline, gchar* candidate, Bare_Pair* self)
    {
        // Connected on both elements, so the emitting one decides the direction: a candidate
        // always goes to the opposite end.
        g_signal_emit_by_name(w == self->a_ ? self->b_ : self->a_, "add-ice-candidate", mline, candidate);
    }
    static void OnIceState(GstElement* w, GParamSpec*, Bare_Pair* self)
    {
        if (w != self->a_) return;
        GstWebRTCICEConnectionState state{};
        g_object_get(w, "ice-connection-state", &state, nullptr);
        std::lock_guard lock(self->mutex_);
        // A negative value means not seen yet, so only the first entry into the state counts and a
        // later return to checking does not move the time.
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
    static void OnPicture(GstElement*, GstBuffer* buffer, GstPad* pad, Bare_Pair* self)
    {
        {
            // The lock ends with this block, before on_picture_ is called: a callback that asks
            // for TransportMs would otherwise block on the same mutex.
            std::lock_guard lock(self->mutex_);
            if (self->decoded_ms_ < 0) self->decoded_ms_ = ms_since(self->start_);
            self->changed_.notify_all();
        }
        if (!self->on_picture_) return;
        GstCaps* caps = gst_pad_get_current_caps(pad);
        GstVideoInfo info;
        const bool known = caps && gst_video_info_from_caps(&info, caps);
        if (caps) gst_caps_unref(caps);
        GstVideoFrame frame;
        if (!known || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return;
        // Plane 0 is the luma. The pointer is valid only until the unmap below, so a callback must
        // copy what it wants to keep.
        self->on_picture_(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                          GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame));
        gst_video_frame_unmap(&frame);
    }
    static void OnPadAdded(GstElement*, GstPad* pad, Bare_Pair* self)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        GError* error = nullptr;
        // TRUE gives the bin ghost pads for its unlinked ends, which is where the "sink" pad
        // fetched below comes from. The handoff signal is off by default, and sync=false reports
        // pictures as they are decoded instead of at their presentation time.
        GstElement* tail = gst_parse_bin_from_description("rtpvp9depay ! vp9dec ! fakesink name=end signal-handoffs=true sync=false",
                                                          TRUE, &error);
        if (error) {
            g_error_free(error);
            return;
        }
        GstElement* end = gst_bin_get_by_name(GST_BIN(tail), "end");
        g_signal_connect(end, "handoff", G_CALLBACK(&Bare_Pair::OnPicture), self);
        gst_object_unref(end);
        // The bin takes over the tail's floating reference, so the tail is not released here.
        gst_bin_add(GST_BIN(self->receiver_), tail);
        GstPad* sink = gst_element_get_static_pad(tail, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        // An element added to a running pipeline does not follow its state by itself. Without this
        // the tail would stay in NULL, nothing would be decoded and Run would time out.
        gst_element_sync_state_with_parent(tail);
    }

    // Fixed at construction, so the streaming thread reads it without the lock.
    const Picture on_picture_;
    GstElement* sender_ = nullptr;
    GstElement* receiver_ = nullptr;
    GstElement* a_ = nullptr;
    GstElement* b_ = nullptr;
    std::string error_;
    // Guards the three times below, which are written on GStreamer's threads and read by the
    // caller of Run and TransportMs.
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point start_;
    double checking_ms_ = -1, connected_ms_ = -1, decoded_ms_ = -1;
};

}  // namespace velmora_bench::share
