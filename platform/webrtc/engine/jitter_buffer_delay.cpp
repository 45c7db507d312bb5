/*
 * Gives each video jitter buffer inside a webrtcbin a ReceiveDelay that sets its latency. Watch
 * listens for new elements, and OnElementAdded puts a probe on the input of every rtpjitterbuffer.
 * The first RTP packet decides by payload type: for audio the probe goes away, for video
 * StartDelay runs, after which OnInput reports arriving packets and OnOutput the frames leaving.
 * The decision is made once, so SetVideoPayloadTypes has to run before a stream's first packet.
 * Callbacks hold the shared state by shared_ptr and so may outlive the JitterBufferDelays object.
 */
#include "webrtc/engine/jitter_buffer_delay.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstring>
#include <mutex>

#include "webrtc/api/thread.h"
#include "webrtc/engine/receive_delay.h"

namespace webrtc::engine {

// `loop` is set once in the constructor and then read without the lock; `video` can be replaced
// while streaming threads look types up, hence the mutex.
struct JitterBufferDelays::Shared {
    Thread* loop = nullptr;
    std::mutex mutex;
    std::set<int> video;  // under mutex

    bool IsVideo(int payload_type) {
        std::lock_guard lock(mutex);
        return video.count(payload_type) != 0;
    }
};

namespace {

constexpr char kDelayKey[] = "velmora-receive-delay";

// The jitter buffer's statistics and its retransmission setting, as its delay's inputs. No reference: the
// delay is stopped as the buffer is disposed, before anything of it is freed.
class BufferInputs final : public ReceiveDelay::Inputs {
public:
    explicit BufferInputs(GstElement* jitterbuffer) : jitterbuffer_(jitterbuffer) {}
    int64_t JitterUs() override { return StatUs("avg-jitter"); }
    int64_t RoundTripUs() override { return StatUs("rtx-rtt"); }
    bool Retransmission() override {
        gboolean on = FALSE;
        g_object_get(jitterbuffer_, "do-retransmission", &on, nullptr);
        return on;
    }

private:
    int64_t StatUs(const char* name) {
        GstStructure* stats = nullptr;
        g_object_get(jitterbuffer_, "stats", &stats, nullptr);
        guint64 ns = 0;
        // A missing structure, a missing field and GST_CLOCK_TIME_NONE all give 0, so callers
        // can't tell "unknown" from a real zero. Otherwise nanoseconds become whole microseconds:
        // 2,500,000 gives 2500.
        const bool known = stats && gst_structure_get_uint64(stats, name, &ns) && ns != GST_CLOCK_TIME_NONE;
        // g_object_get hands out a copy of the boxed structure, which is ours to free.
        if (stats) gst_structure_free(stats);
        return known ? static_cast<int64_t>(ns / 1000) : 0;
    }
    GstElement* const jitterbuffer_;
};

// What the input probe of one jitter buffer keeps (only its streaming thread touches it).
struct Stream {
    std::shared_ptr<JitterBufferDelays::Shared> connection;
    GstElement* jitterbuffer = nullptr;  // no reference: the probe goes with the buffer's pad
    bool decided = false;
    std::shared_ptr<ReceiveDelay> delay;
};

// GLib and GStreamer callbacks carry one plain pointer, so each registration gets its own
// heap-allocated shared_ptr. This is the matching destroy function: it releases that one share,
// not the object itself.
template <class T>
void DeleteShared(gpointer p) {
    delete static_cast<std::shared_ptr<T>*>(p);
}

// The RTP header fields the probes read; false for a buffer that is no RTP packet.
bool ReadRtp(GstBuffer* buffer, int* payload_type, uint16_t* seq, bool* marker) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false;
    *payload_type = gst_rtp_buffer_get_payload_type(&rtp);
    *seq = gst_rtp_buffer_get_seq(&rtp);
    *marker = gst_rtp_buffer_get_marker(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    return true;
}

// Calls `each` with every buffer of the probe's data (a buffer or a list).
template <class F>
void ForEachBuffer(GstPadProbeInfo* info, F each) {
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; list && i < gst_buffer_list_length(list); ++i) each(gst_buffer_list_get(list, i));
    } else if (GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info)) {
        each(b);
    }
}

constexpr auto kBufferProbes = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);

GstPadProbeReturn OnOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& delay = *static_cast<std::shared_ptr<ReceiveDelay>*>(data);
    ForEachBuffer(info, [&](GstBuffer* b) {
        int pt = 0;
        uint16_t seq = 0;
        bool marker = false;
        // The marker bit is set on the last packet of a video frame, so a frame sent as five
        // packets is reported once.
        if (ReadRtp(b, &pt, &seq, &marker) && marker) delay->OnFrameEmitted();
    });
    return GST_PAD_PROBE_OK;
}

// The stream's delay, started before the buffer takes its first packet.
void StartDelay(Stream& s) {
    GstElement* jb = s.jitterbuffer;
    // Setting a property the element's class lacks would log a GLib warning, so its presence is
    // checked first.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(jb), "faststart-min-packets"))
        g_object_set(jb, "faststart-min-packets", kStartPackets, nullptr);
    s.delay = ReceiveDelay::Start(s.connection->loop, std::make_unique<BufferInputs>(jb),
                                  [jb](int ms) { g_object_set(jb, "latency", static_cast<guint>(ms), nullptr); });
    // This share is the one Of() finds by key.
    g_object_set_data_full(G_OBJECT(jb), kDelayKey, new std::shared_ptr<ReceiveDelay>(s.delay), &DeleteShared<ReceiveDelay>);
    // Stopped as the buffer is disposed: an update running on the loop reads the buffer's statistics.
    g_object_weak_ref(
        G_OBJECT(jb),
        [](gpointer data, GObject*) {
            // A weak-reference callback has no destroy function, so it deletes its own share after
            // stopping the delay. The raw `jb` held by the inputs and the latency setter relies on
            // this Stop.
            auto* delay = static_cast<std::shared_ptr<ReceiveDelay>*>(data);
            (*delay)->Stop();
            delete delay;
        },
        new std::shared_ptr<ReceiveDelay>(s.delay));
    if (GstPad* src = gst_element_get_static_pad(jb, "src")) {
        gst_pad_add_probe(src, kBufferProbes, &OnOutput, new std::shared_ptr<ReceiveDelay>(s.delay), &DeleteShared<ReceiveDelay>);
        gst_object_unref(src);
    }
}

GstPadProbeReturn OnInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    Stream& s = **static_cast<std::shared_ptr<Stream>*>(data);
    bool audio = false;
    ForEachBuffer(info, [&](GstBuffer* b) {
        int pt = 0;
        uint16_t seq = 0;
        bool marker = false;
        // Once a list's first RTP packet proved to be audio, the rest of the list is skipped.
        // Buffers that aren't RTP are passed over without deciding anything.
        if (audio || !ReadRtp(b, &pt, &seq, &marker)) return;
        if (!s.decided) {
            s.decided = true;
            // Any payload type outside the video set counts as audio, including when the set is
            // still empty.
            audio = !s.connection->IsVideo(pt);
            if (audio) return;
            StartDelay(s);
        }
        // Reached for video streams alone, so `delay` has been set; the packet that started it is
        // counted too.
        s.delay->OnPacket(seq);
    });
    // Removing the probe lets the data through and frees the Stream through its destroy function.
    return audio ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
}

void OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // gst_element_get_factory returns a borrowed pointer, so there is nothing to unref, unlike the
    // pad below.
    if (!factory || strcmp(GST_OBJECT_NAME(factory), "rtpjitterbuffer") != 0) return;
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    if (!sink) return;
    auto stream = std::make_shared<Stream>();
    stream->connection = *static_cast<std::shared_ptr<JitterBufferDelays::Shared>*>(data);
    stream->jitterbuffer = element;
    gst_pad_add_probe(sink, kBufferProbes, &OnInput, new std::shared_ptr<Stream>(std::move(stream)), &DeleteShared<Stream>);
    gst_object_unref(sink);
}

}  // namespace

JitterBufferDelays::JitterBufferDelays(Thread* loop) : shared_(std::make_shared<Shared>()) { shared_->loop = loop; }

void JitterBufferDelays::Watch(GstElement* webrtcbin) {
    // "deep-element-added" also fires for elements added in nested bins. The closure's destroy
    // callback frees the share when the handler is disconnected or webrtcbin goes away.
    g_signal_connect_data(webrtcbin, "deep-element-added", G_CALLBACK(&OnElementAdded), new std::shared_ptr<Shared>(shared_),
                          [](gpointer p, GClosure*) { DeleteShared<Shared>(p); }, static_cast<GConnectFlags>(0));
}

void JitterBufferDelays::SetVideoPayloadTypes(std::set<int> payload_types) {
    std::lock_guard lock(shared_->mutex);
    // Replaces the whole set; streams already decided keep their outcome.
    shared_->video = std::move(payload_types);
}

// Null for a null buffer, for an audio one, and for a video one whose first packet hasn't arrived.
std::shared_ptr<ReceiveDelay> JitterBufferDelays::Of(GstElement* jitterbuffer) {
    if (!jitterbuffer) return nullptr;
    auto* delay = static_cast<std::shared_ptr<ReceiveDelay>*>(g_object_get_data(G_OBJECT(jitterbuffer), kDelayKey));
    return delay ? *delay : nullptr;
}

}  // namespace webrtc::engine
