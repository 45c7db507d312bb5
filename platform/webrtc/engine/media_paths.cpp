#include "webrtc/engine/media_paths.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video-event.h>
#include <opus/opus.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "velmlog/src/lib/log.h"
#include "webrtc/api/video_codecs/rate_allocation.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/engine/peer_connection.h"

namespace webrtc::engine {

using com::velmora::logging::logMessage;

namespace {

constexpr size_t kMaxRtpPayload = 1200;
constexpr uint32_t kMinRate = 30'000;
constexpr uint32_t kDefaultRate = 2'000'000;
constexpr int kOpusFrame = 960;  // 20 ms at 48 kHz

uint32_t RandomSsrc() {
    static std::mutex m;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard lock(m);
    return std::uniform_int_distribution<uint32_t>(1, 0xfffffffe)(gen);
}

// Whether an fmtp parameter can be a caps field: names take letters, digits and "-", and a value that would
// need quoting inside the caps text is left out.
bool IsCapsParameter(const std::string& key, const std::string& value) {
    return !key.empty() &&
           std::all_of(key.begin(), key.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-'; }) &&
           value.find_first_of("\",;\\") == std::string::npos;
}

// The fmtp and rtcp-fb parts of a codec as webrtcbin's caps fields.
std::string CapsFields(const sdp::Codec& c) {
    std::string s;
    for (const auto& [k, v] : c.parameters)
        if (IsCapsParameter(k, v)) s += "," + k + "=(string)\"" + v + "\"";
    for (const auto& fb : c.feedback) {
        if (fb == "nack") s += ",rtcp-fb-nack=(boolean)true";
        else if (fb == "nack pli") s += ",rtcp-fb-nack-pli=(boolean)true";
        else if (fb == "ccm fir") s += ",rtcp-fb-ccm-fir=(boolean)true";
        else if (fb == "transport-cc") s += ",rtcp-fb-transport-cc=(boolean)true";
    }
    return s;
}

// The jitter buffer that the stream of webrtcbin's source pad `pad` comes out of (a reference the caller drops),
// or null: upstream through the ghost pads, and from each element's sink pad to the one before it (rtpbin's
// payload-type demuxer, its FEC decoder) until the jitter buffer.
GstElement* JitterBufferOf(GstPad* pad) {
    GstPad* p = GST_PAD(gst_object_ref(pad));
    for (int step = 0; p && step < 8; ++step) {
        if (GST_IS_GHOST_PAD(p)) {
            GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(p));
            gst_object_unref(p);
            p = target;
            continue;
        }
        GstElement* e = gst_pad_get_parent_element(p);
        gst_object_unref(p);
        p = nullptr;
        if (!e) break;
        GstElementFactory* factory = gst_element_get_factory(e);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "rtpjitterbuffer") == 0) return e;
        if (GstPad* sink = gst_element_get_static_pad(e, "sink")) {
            p = gst_pad_get_peer(sink);
            gst_object_unref(sink);
        }
        gst_object_unref(e);
    }
    if (p) gst_object_unref(p);
    return nullptr;
}

}  // namespace

uint32_t NextSendRate(uint32_t current, uint32_t max_bps, double loss, double elapsed_s) {
    double next = current;
    if (loss > 0.10)
        next = current * (1.0 - loss / 2.0);
    else if (loss < 0.02)
        next = current * (1.0 + 0.08 * std::clamp(elapsed_s, 0.0, 10.0));
    next = std::min<double>(next, max_bps);
    return static_cast<uint32_t>(std::max<double>(next, kMinRate));
}

// ---- Send path ---------------------------------------------------------------------------------------------

SendPath::SendPath(GstElement* pipeline, GstElement* webrtcbin, const CodecEntry& codec, sdp::Codec negotiated,
                   const Environment& env, VideoEncoderFactory* encoders, std::unique_ptr<VideoEncoder> encoder, uint32_t ssrc,
                   uint32_t rtx_ssrc)
    : pipeline_(pipeline), webrtcbin_(webrtcbin), entry_(codec), negotiated_(std::move(negotiated)), env_(env),
      encoders_(encoders), ssrc_(ssrc ? ssrc : RandomSsrc()), rtx_ssrc_(rtx_ssrc ? rtx_ssrc : RandomSsrc()), encoder_(std::move(encoder)) {
    std::lock_guard lock(mutex_);
    UpdateRegistration();
}

SendPath::~SendPath() {
    std::lock_guard lock(mutex_);
    // The encoder goes first: one shared with other connections delivers their frames to every registered
    // path from their threads, and a delivery must not meet elements this path has already let go.
    if (encoder_) {
        if (registered_) encoder_->RegisterEncodeCompleteCallback(nullptr);
        registered_ = false;
        encoder_->Release();
        encoder_.reset();
    }
    if (unlinked_)
        for (GstElement* e : {appsrc_, payloader_, filter_})
            if (e) gst_object_unref(e);
    if (opus_) opus_encoder_destroy(opus_);
    if (pad_) gst_object_unref(pad_);
}

SdpVideoFormat FormatOf(const sdp::Codec& codec) {
    SdpVideoFormat format(codec.name);
    for (const auto& [k, v] : codec.parameters) format.parameters[k] = v;
    return format;
}

std::string RtpCapsOf(const CodecEntry& entry, const sdp::Codec& codec) {
    // RTP caps name the encoding in capitals; a description may write it in any case ("opus" from a browser or
    // aiortc), and webrtcbin compares the two as they are, so an answer would find no transceiver to send with.
    std::string name = codec.name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string caps = std::string("application/x-rtp,media=") + (entry.video ? "video" : "audio") +
                       ",encoding-name=" + name + ",payload=" + std::to_string(codec.payload_type) +
                       ",clock-rate=" + std::to_string(entry.clock_rate);
    if (!entry.video) caps += ",encoding-params=(string)" + std::to_string(entry.channels);
    return caps + CapsFields(codec);
}

std::string SendPath::RtpCaps() const { return RtpCapsOf(entry_, negotiated_); }

GstPad* SendPath::Link(const std::string& pad_name) {
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtcbin_), "sink_%u");
    GstPad* pad = gst_element_request_pad(webrtcbin_, templ, pad_name.empty() ? nullptr : pad_name.c_str(), nullptr);
    if (!pad) return nullptr;
    GstPad* linked = Link(pad);
    gst_object_unref(pad);
    return linked;
}

GstPad* SendPath::Unlink() {
    std::lock_guard lock(mutex_);
    if (!pad_ || unlinked_) return nullptr;
    unlinked_ = true;
    // No delivery reaches the path once the encoder let it go (a shared one delivers from other threads).
    UpdateRegistration();
    // appsrc's streaming thread goes on pushing what it holds until its state changes: a buffer meeting the
    // unlinked pad would stop it with "Internal data stream error" (not-linked), posted on the pipeline's bus.
    // What comes after this point is dropped instead.
    GstPad* src = gst_element_get_static_pad(filter_, "src");
    gst_pad_add_probe(src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    gst_pad_unlink(src, pad_);
    gst_object_unref(src);
    for (GstElement* e : {appsrc_, payloader_, filter_}) {
        if (!e) continue;
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_ref(e);  // kept until the path goes: a frame may still be on its way in
        gst_bin_remove(GST_BIN(pipeline_), e);
    }
    return static_cast<GstPad*>(gst_object_ref(pad_));
}

uint16_t SendPath::NextSeq() {
    std::lock_guard lock(mutex_);
    if (!payloader_) return seq_;
    // The payloader's "seqnum" is the number of the last packet it pushed.
    guint last = 0;
    g_object_get(payloader_, "seqnum", &last, nullptr);
    return static_cast<uint16_t>(last + 1);
}

GstPad* SendPath::Link(GstPad* pad) {
    GstCaps* rtp_caps = gst_caps_from_string(RtpCaps().c_str());
    if (!rtp_caps) return nullptr;
    appsrc_ = gst_element_factory_make("appsrc", nullptr);
    filter_ = gst_element_factory_make("capsfilter", nullptr);
    if (entry_.payloader) payloader_ = gst_element_factory_make(entry_.payloader, nullptr);
    if (!appsrc_ || !filter_ || (entry_.payloader && !payloader_)) {
        gst_caps_unref(rtp_caps);
        return nullptr;
    }
    g_object_set(appsrc_, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "max-bytes", (guint64)8 << 20, nullptr);
    g_object_set(filter_, "caps", rtp_caps, nullptr);
    if (payloader_) {
        GstCaps* enc = gst_caps_from_string(entry_.encoded_caps);
        g_object_set(appsrc_, "caps", enc, nullptr);
        gst_caps_unref(enc);
        g_object_set(payloader_, "ssrc", ssrc_, "pt", static_cast<guint>(negotiated_.payload_type), "mtu", (guint)kMaxRtpPayload + 12, nullptr);
        if (first_seq_) g_object_set(payloader_, "seqnum-offset", static_cast<gint>(*first_seq_), nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(payloader_), "picture-id-mode")) g_object_set(payloader_, "picture-id-mode", 2, nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(payloader_), "config-interval")) g_object_set(payloader_, "config-interval", -1, nullptr);
        // Packetization mode 0 allows single NAL units only: no aggregation (our encoder keeps each unit within
        // the payload size, so none is fragmented either).
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(payloader_), "aggregate-mode") && negotiated_.Param("packetization-mode") == "0")
            g_object_set(payloader_, "aggregate-mode", 0, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), appsrc_, payloader_, filter_, nullptr);
        gst_element_link_many(appsrc_, payloader_, filter_, nullptr);
    } else {
        // RTP of our own packing: its caps say the SSRC, which webrtcbin announces.
        GstCaps* own = gst_caps_copy(rtp_caps);
        gst_caps_set_simple(own, "ssrc", G_TYPE_UINT, ssrc_, nullptr);
        g_object_set(appsrc_, "caps", own, nullptr);
        g_object_set(filter_, "caps", own, nullptr);
        gst_caps_unref(own);
        gst_bin_add_many(GST_BIN(pipeline_), appsrc_, filter_, nullptr);
        gst_element_link(appsrc_, filter_);
    }
    gst_caps_unref(rtp_caps);
    pad_ = static_cast<GstPad*>(gst_object_ref(pad));
    GstPad* src = gst_element_get_static_pad(filter_, "src");
    const bool linked = gst_pad_link(src, pad_) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    if (!linked) return nullptr;
    if (payloader_) {
        // The payloader counts RTP time from a base of its own: its packets get the frames' own timestamps back.
        GstPad* pay_src = gst_element_get_static_pad(payloader_, "src");
        gst_pad_add_probe(pay_src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          reinterpret_cast<GstPadProbeCallback>(&SendPath::OnPayloaded), this, nullptr);
        gst_pad_add_probe(pay_src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                          reinterpret_cast<GstPadProbeCallback>(&SendPath::OnPayloaderCaps), this, nullptr);
        gst_object_unref(pay_src);
    }
    // Key-frame requests (from the receiver's PLI or FIR) travel upstream to the source.
    GstPad* app_src = gst_element_get_static_pad(appsrc_, "src");
    gst_pad_add_probe(app_src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, reinterpret_cast<GstPadProbeCallback>(&SendPath::OnUpstreamEvent), this,
                      nullptr);
    gst_object_unref(app_src);
    gst_element_sync_state_with_parent(appsrc_);
    if (payloader_) gst_element_sync_state_with_parent(payloader_);
    gst_element_sync_state_with_parent(filter_);
    return pad_;
}

int SendPath::OnPayloaded(GstPad*, void* data, void* self) {
    auto* info = static_cast<GstPadProbeInfo*>(data);
    auto* p = static_cast<SendPath*>(self);
    const uint32_t first = p->first_rtp_base_.load();
    auto restamp = [&](GstBuffer* b) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(b, GST_MAP_WRITE, &rtp)) return;
        // PTS was made from the frame's timestamp: the inverse gives it back exactly.
        const uint64_t ticks = gst_util_uint64_scale_round(GST_BUFFER_PTS(b), static_cast<guint64>(p->entry_.clock_rate), GST_SECOND);
        gst_rtp_buffer_set_timestamp(&rtp, first + static_cast<uint32_t>(ticks));
        gst_rtp_buffer_unmap(&rtp);
    };
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* b = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        restamp(b);
        GST_PAD_PROBE_INFO_DATA(info) = b;
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        const guint n = gst_buffer_list_length(list);
        for (guint i = 0; i < n; ++i) {
            GstBuffer* b = gst_buffer_list_get_writable(list, i);
            restamp(b);
        }
        GST_PAD_PROBE_INFO_DATA(info) = list;
    }
    return GST_PAD_PROBE_OK;
}

// A payloader describes the stream it sees (rtph264pay: packetization mode 1 whatever it sends), while
// webrtcbin takes only what was negotiated: the payloader is asked for its caps with the negotiated parameters
// left out, and the caps it offers and sets get the negotiated values.
int SendPath::OnPayloaderCaps(GstPad* pad, void* data, void* self) {
    auto* info = static_cast<GstPadProbeInfo*>(data);
    auto* p = static_cast<SendPath*>(self);
    const auto negotiated = [p](GstCaps* caps) {
        GstCaps* out = gst_caps_copy(caps);
        for (guint i = 0; i < gst_caps_get_size(out); ++i)
            for (const auto& [k, v] : p->negotiated_.parameters)
                if (IsCapsParameter(k, v)) gst_structure_set(gst_caps_get_structure(out, i), k.c_str(), G_TYPE_STRING, v.c_str(), nullptr);
        return out;
    };
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (!ev || GST_EVENT_TYPE(ev) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(ev, &caps);
        GstCaps* out = negotiated(caps);
        GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(out);
        gst_caps_unref(out);
        gst_event_unref(ev);
        return GST_PAD_PROBE_OK;
    }
    GstQuery* q = GST_PAD_PROBE_INFO_QUERY(info);
    if (!q) return GST_PAD_PROBE_OK;
    if (GST_QUERY_TYPE(q) != GST_QUERY_CAPS) return GST_PAD_PROBE_OK;
    const auto without_negotiated = [p](GstCaps* caps) {
        GstCaps* out = gst_caps_copy(caps);
        for (guint i = 0; i < gst_caps_get_size(out); ++i)
            for (const auto& [k, v] : p->negotiated_.parameters) gst_structure_remove_field(gst_caps_get_structure(out, i), k.c_str());
        return out;
    };
    if (info->type & GST_PAD_PROBE_TYPE_PUSH) {
        // The payloader's own values in the filter would leave nothing of the peer's caps.
        GstCaps* filter = nullptr;
        gst_query_parse_caps(q, &filter);
        if (!filter) return GST_PAD_PROBE_OK;
        GstCaps* open = without_negotiated(filter);
        gst_structure_set(gst_query_writable_structure(q), "filter", GST_TYPE_CAPS, open, nullptr);
        gst_caps_unref(open);
    } else {
        GstCaps* result = nullptr;
        gst_query_parse_caps_result(q, &result);
        if (!result) return GST_PAD_PROBE_OK;
        GstCaps* open = without_negotiated(result);
        gst_query_set_caps_result(q, open);
        gst_caps_unref(open);
    }
    return GST_PAD_PROBE_OK;
}

int SendPath::OnUpstreamEvent(GstPad*, void* info, void* self) {
    GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(static_cast<GstPadProbeInfo*>(info));
    if (ev && gst_video_event_is_force_key_unit(ev)) {
        auto* p = static_cast<SendPath*>(self);
        p->key_answers_.Request();
        if (p->counters_.key_requests++ == 0) logMessage(std::string("Sending ") + p->entry_.name + ": the receiver asked for a key frame", 3, "", 0);
    }
    return GST_PAD_PROBE_OK;
}

void SendPath::SetLimits(std::optional<int> max_bitrate_bps, std::optional<double> max_framerate) {
    std::lock_guard lock(mutex_);
    max_bps_ = max_bitrate_bps;
    if (max_framerate && *max_framerate > 0) max_fps_ = *max_framerate;
    target_bps_ = max_bps_ ? static_cast<uint32_t>(std::max(*max_bps_, static_cast<int>(kMinRate))) : kDefaultRate;
    codec_.maxBitrate = target_bps_ / 1000;
    ApplyRates();
}

void SendPath::OnLossReport(double fraction_lost, double elapsed_s) {
    std::lock_guard lock(mutex_);
    const uint32_t max = max_bps_ ? static_cast<uint32_t>(*max_bps_) : kDefaultRate;
    target_bps_ = NextSendRate(target_bps_, max, fraction_lost, elapsed_s);
    ApplyRates();
}

void SendPath::ApplyRates() {
    // Rates reach the encoder once it is set up for the first frame's size (EnsureEncoder applies them then).
    if (!encoder_ || width_ == 0) return;
    encoder_->SetRates(VideoEncoder::RateControlParameters(SimulcastRateAllocator(codec_).Allocate({target_bps_, max_fps_}), max_fps_));
}

bool SendPath::EnsureEncoder(const VideoFrame& frame) {
    if (encoder_ && frame.width() == width_ && frame.height() == height_) return true;
    if (!encoder_) {
        const SdpVideoFormat format = FormatOf(negotiated_);
        encoder_ = encoders_ ? encoders_->Create(env_, format) : nullptr;
        if (!encoder_) {
            logMessage("No encoder for " + format.ToString(), 1, "", 0);
            return false;
        }
        registered_ = false;
        UpdateRegistration();
    }
    VideoCodec& codec = codec_;
    codec.codecType = PayloadStringToCodecType(negotiated_.name);
    codec.width = static_cast<uint16_t>(frame.width());
    codec.height = static_cast<uint16_t>(frame.height());
    codec.maxFramerate = static_cast<uint32_t>(max_fps_);
    codec.startBitrate = target_bps_ / 1000;
    codec.maxBitrate = (max_bps_ ? static_cast<uint32_t>(*max_bps_) : kDefaultRate) / 1000;
    // The encoder chooses its threads from the picture and these cores.
    const VideoEncoder::Settings settings(VideoEncoder::Capabilities(false), codecs::AvailableCores(), kMaxRtpPayload);
    if (encoder_->InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK) {
        logMessage("The encoder refused " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()), 1, "", 0);
        encoder_.reset();
        registered_ = false;
        return false;
    }
    width_ = frame.width();
    height_ = frame.height();
    ApplyRates();
    key_requested_ = true;
    return true;
}

void SendPath::OnFrame(const VideoFrame& frame) {
    if (!active_ || !entry_.video) return;
    std::lock_guard lock(mutex_);
    if (unlinked_) return;
    if (!EnsureEncoder(frame)) return;
    VideoFrame f = frame;
    // Frames without an RTP timestamp get one from their capture time.
    if (f.rtp_timestamp() == 0 && f.timestamp_us() != 0) f.set_rtp_timestamp(static_cast<uint32_t>(f.timestamp_us() * 9 / 100));
    // The receiver's requests are answered at a bounded rate (see KeyFrameAnswerPacer); the path's own at once.
    const bool key = key_requested_.exchange(false) | key_answers_.KeyFrameNow(TimeMicros());
    std::vector<VideoFrameType> types{key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
    const int32_t r = encoder_->Encode(f, &types);
    if (r == WEBRTC_VIDEO_CODEC_OK) return;
    key_requested_ = true;
    // An encoder that was released under the path (a shared one whose other users all went away) is set up
    // again with the next frame.
    if (r == WEBRTC_VIDEO_CODEC_UNINITIALIZED) width_ = height_ = 0;
}

void SendPath::SetActive(bool active) {
    std::lock_guard lock(mutex_);
    if (active && !active_) key_requested_ = true;  // the receiver has missed what was not sent
    active_ = active;
    UpdateRegistration();
}

void SendPath::UpdateRegistration() {
    const bool wanted = encoder_ && active_ && !unlinked_;
    if (!encoder_ || wanted == registered_) return;
    encoder_->RegisterEncodeCompleteCallback(wanted ? this : nullptr);
    registered_ = wanted;
}

EncodedImageCallback::Result SendPath::OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*) {
    // Called from inside Encode: this path's, under mutex_, or for an encoder shared by several connections
    // another path's, on its thread (the shared encoder delivers one image at a time, and not after this path
    // unregistered, which Unlink and the destructor do before they let anything go).
    const bool key = image._frameType == VideoFrameType::kVideoFrameKey;
    if (counters_.frames++ == 0)
        logMessage(std::string("Sending ") + entry_.name + ": first frame encoded, " + std::to_string(image._encodedWidth) + "x" +
                       std::to_string(image._encodedHeight) + (key ? ", a key frame" : ", not a key frame"),
                   3, "", 0);
    if (key) {
        counters_.key_frames++;
        key_answers_.OnKeyFrame(TimeMicros());
    }
    if (!entry_.payloader) {
        if (std::string(entry_.name) == "AV1") {
            auto payloads = av1::Packetize(image.data(), image.size(), kMaxRtpPayload, key);
            if (payloads.empty()) {
                logMessage("The AV1 encoder gave a temporal unit that does not parse", 2, "", 0);
                return Result(Result::ERROR_SEND_FAILED);
            }
            PushRtpPayloads(payloads, image.RtpTimestamp());
        } else {
            // The pass-through codec: one packet per frame.
            PushRtpPayloads({std::vector<uint8_t>(image.data(), image.data() + image.size())}, image.RtpTimestamp());
        }
    } else {
        PushEncoded(image.data(), image.size(), image.RtpTimestamp(), key);
    }
    return Result(Result::OK);
}

void SendPath::PushEncoded(const uint8_t* data, size_t size, uint32_t rtp_ts, bool key) {
    if (!first_rtp_) {
        first_rtp_ = rtp_ts;
        first_rtp_base_ = rtp_ts;
    }
    GstBuffer* b = gst_buffer_new_memdup(data, size);
    const uint32_t ticks = rtp_ts - *first_rtp_;
    GST_BUFFER_PTS(b) = gst_util_uint64_scale(ticks, GST_SECOND, static_cast<guint64>(entry_.clock_rate));
    GST_BUFFER_DTS(b) = GST_BUFFER_PTS(b);
    if (!key) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), b);
}

void SendPath::PushRtpPayloads(const std::vector<std::vector<uint8_t>>& payloads, uint32_t rtp_ts) {
    if (!first_rtp_) {
        first_rtp_ = rtp_ts;
        seq_ = first_seq_ ? *first_seq_ : static_cast<uint16_t>(RandomSsrc());
    }
    const uint32_t ticks = rtp_ts - *first_rtp_;
    const GstClockTime pts = gst_util_uint64_scale(ticks, GST_SECOND, static_cast<guint64>(entry_.clock_rate));
    for (size_t i = 0; i < payloads.size(); ++i) {
        GstBuffer* b = gst_rtp_buffer_new_allocate(static_cast<guint>(payloads[i].size()), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(b, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_payload_type(&rtp, static_cast<guint8>(negotiated_.payload_type));
        gst_rtp_buffer_set_ssrc(&rtp, ssrc_);
        gst_rtp_buffer_set_seq(&rtp, seq_++);
        gst_rtp_buffer_set_timestamp(&rtp, rtp_ts);
        gst_rtp_buffer_set_marker(&rtp, i + 1 == payloads.size());
        std::memcpy(gst_rtp_buffer_get_payload(&rtp), payloads[i].data(), payloads[i].size());
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(b) = pts;
        gst_app_src_push_buffer(GST_APP_SRC(appsrc_), b);
    }
}

void SendPath::OnData(const void* data, int bits, int rate, size_t channels, size_t frames) {
    if (!active_ || entry_.video || bits != 16 || rate != 48000 || channels < 1 || channels > 2) return;
    std::lock_guard lock(mutex_);
    if (!opus_) {
        int err = 0;
        opus_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
        if (!opus_) return;
        opus_encoder_ctl(opus_, OPUS_SET_BITRATE(64000));
        opus_encoder_ctl(opus_, OPUS_SET_INBAND_FEC(1));
    }
    const auto* in = static_cast<const int16_t*>(data);
    for (size_t i = 0; i < frames; ++i) {
        pcm_.push_back(in[i * channels]);
        pcm_.push_back(in[i * channels + (channels - 1)]);
    }
    while (pcm_.size() >= 2 * kOpusFrame) {
        unsigned char packet[1500];
        const int n = opus_encode(opus_, pcm_.data(), kOpusFrame, packet, sizeof packet);
        pcm_.erase(pcm_.begin(), pcm_.begin() + 2 * kOpusFrame);
        if (n > 0) PushEncoded(packet, static_cast<size_t>(n), audio_rtp_, true);
        audio_rtp_ += kOpusFrame;
    }
}

// ---- Receive path ------------------------------------------------------------------------------------------

// Takes the decoder's frames to the remote track.
class ReceivePath::DecodedSink final : public DecodedImageCallback {
public:
    explicit DecodedSink(ReceivePath* path) : path_(path) {}
    int32_t Decoded(VideoFrame& frame) override {
        if (path_->counters_.frames++ == 0)
            logMessage(std::string("Receiving ") + path_->entry_.name + ": first frame decoded, " + std::to_string(frame.width()) +
                           "x" + std::to_string(frame.height()),
                       3, "", 0);
        if (path_->video_) path_->video_->Deliver(frame);
        return 0;
    }

private:
    ReceivePath* path_;
};

ReceivePath::ReceivePath(GstElement* pipeline, const CodecEntry& codec, sdp::Codec negotiated, const Environment& env,
                         VideoDecoderFactory* decoders, scoped_refptr<RemoteVideoTrack> video, scoped_refptr<AudioTrack> audio,
                         uint32_t ssrc)
    : pipeline_(pipeline), entry_(codec), negotiated_(std::move(negotiated)), env_(env), decoders_(decoders),
      video_(std::move(video)), audio_(std::move(audio)), ssrc_(ssrc) {}

ReceivePath::~ReceivePath() {
    // A sample that still comes (the pipeline stops before its paths go) finds no path. The path keeps its own
    // reference on the sink: a replaced path whose removal was still queued when the connection closed goes
    // after the pipeline, which took the sink with it.
    if (appsink_) {
        g_signal_handlers_disconnect_by_data(appsink_, this);
        gst_object_unref(appsink_);
    }
    std::lock_guard lock(mutex_);
    if (decoder_) decoder_->Release();
    if (opus_) opus_decoder_destroy(opus_);
    if (head_) gst_object_unref(head_);
    if (jitterbuffer_) gst_object_unref(jitterbuffer_);
}

void ReceivePath::Unlink() {
    if (unlinked_) return;
    unlinked_ = true;
    if (head_) {
        if (GstPad* peer = gst_pad_get_peer(head_)) {
            gst_pad_add_probe(peer, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              +[](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
            gst_pad_unlink(peer, head_);
            gst_object_unref(peer);
        }
    }
    if (appsink_) g_signal_handlers_disconnect_by_data(appsink_, this);
    for (GstElement** e : {&depay_, &appsink_}) {
        if (!*e) continue;
        if (GST_OBJECT_PARENT(*e) == GST_OBJECT(pipeline_)) {
            gst_element_set_state(*e, GST_STATE_NULL);  // waits for its streaming thread to leave the path
            gst_bin_remove(GST_BIN(pipeline_), *e);
            if (e == &appsink_) gst_object_unref(*e);  // the path's own reference
        } else if (e == &appsink_) {
            gst_object_unref(*e);  // made, never added: the path's reference is its only one
        } else {
            gst_object_unref(gst_object_ref_sink(*e));  // made, never added
        }
        *e = nullptr;
    }
}

bool ReceivePath::Link(GstPad* src) {
    const bool linked = LinkElements(src);
    if (!linked) Unlink();
    if (linked && entry_.video) jitterbuffer_ = JitterBufferOf(src);
    return linked;
}

void ReceivePath::SetRetransmissionRequests(bool on) {
    if (jitterbuffer_) g_object_set(jitterbuffer_, "do-retransmission", on, nullptr);
}

bool ReceivePath::LinkElements(GstPad* src) {
    if (entry_.video) {
        const SdpVideoFormat format = FormatOf(negotiated_);
        decoder_ = decoders_ ? decoders_->Create(env_, format) : nullptr;
        if (!decoder_) {
            logMessage("No decoder for " + format.ToString(), 1, "", 0);
            return false;
        }
        VideoDecoder::Settings s;
        s.set_codec_type(PayloadStringToCodecType(negotiated_.name));
        s.set_number_of_cores(2);
        if (!decoder_->Configure(s)) return false;
        decoded_ = std::make_unique<DecodedSink>(this);
        decoder_->RegisterDecodeCompleteCallback(decoded_.get());
    } else {
        int err = 0;
        opus_ = opus_decoder_create(48000, 2, &err);
        if (!opus_) return false;
    }
    appsink_ = gst_element_factory_make("appsink", nullptr);
    if (!appsink_) return false;
    gst_object_ref_sink(appsink_);  // the path's own reference, beside the pipeline's
    g_object_set(appsink_, "emit-signals", TRUE, "sync", FALSE, "async", FALSE, "max-buffers", 200u, "drop", FALSE, nullptr);
    g_signal_connect(appsink_, "new-sample", G_CALLBACK(&ReceivePath::OnSample), this);
    if (entry_.video && entry_.encoded_caps) {
        // The form our decoders take (rtph264depay would otherwise hand out its first: AVC without start codes).
        GstCaps* caps = gst_caps_from_string(entry_.encoded_caps);
        g_object_set(appsink_, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    if (entry_.depayloader) {
        depay_ = gst_element_factory_make(entry_.depayloader, nullptr);
        if (!depay_) return false;
        // After a lost packet the frames that follow refer to one that never came: a decoder draws them on what it
        // has, as smeared blocks and without an error, until the next key frame, which the sender sends only when
        // asked. The depayloader holds them back from the loss on and asks for one.
        if (entry_.video && g_object_class_find_property(G_OBJECT_GET_CLASS(depay_), "wait-for-keyframe") &&
            g_object_class_find_property(G_OBJECT_GET_CLASS(depay_), "request-keyframe"))
            g_object_set(depay_, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), depay_, appsink_, nullptr);
        gst_element_link(depay_, appsink_);
        head_ = gst_element_get_static_pad(depay_, "sink");
    } else {
        gst_bin_add(GST_BIN(pipeline_), appsink_);
        head_ = gst_element_get_static_pad(appsink_, "sink");
    }
    // The RTP timestamps of the packets, for the frames the depayloader makes of them.
    gst_pad_add_probe(head_, GST_PAD_PROBE_TYPE_BUFFER, reinterpret_cast<GstPadProbeCallback>(&ReceivePath::OnRtp), this, nullptr);
    if (entry_.video)
        gst_pad_add_probe(head_, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_UPSTREAM | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          reinterpret_cast<GstPadProbeCallback>(&ReceivePath::OnHeadEvent), this, nullptr);
    if (gst_pad_link(src, head_) != GST_PAD_LINK_OK) return false;
    if (depay_) gst_element_sync_state_with_parent(depay_);
    gst_element_sync_state_with_parent(appsink_);
    return true;
}

void ReceivePath::RequestKeyFrame() {
    if (!head_ || !entry_.video || AsksNoMoreKeyFrames()) return;
    if (key_requests_.Request(TimeMicros())) SendKeyFrameRequest();
}

void ReceivePath::SendKeyFrameRequest() {
    // Sent into the jitter buffer's pad, past our head's probe, which paces the depayloader's requests alone.
    GstPad* peer = head_ ? gst_pad_get_peer(head_) : nullptr;
    if (!peer) return;
    counters_.key_requests++;
    gst_pad_send_event(peer, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(peer);
}

int ReceivePath::OnHeadEvent(GstPad*, void* data, void* self) {
    auto* info = static_cast<GstPadProbeInfo*>(data);
    auto* p = static_cast<ReceivePath*>(self);
    GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (!ev) return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_UPSTREAM) {
        if (!gst_video_event_is_force_key_unit(ev)) return GST_PAD_PROBE_OK;
        if (p->AsksNoMoreKeyFrames() || !p->key_requests_.Request(TimeMicros())) return GST_PAD_PROBE_DROP;
        p->counters_.key_requests++;
        return GST_PAD_PROBE_OK;
    }
    // The jitter buffer gave up on a packet (its retransmission did not come in time either). The installed
    // VP9 depayloader's handling of this event uses an event it no longer holds (GStreamer-CRITICAL, and a
    // risk of worse), so no depayloader gets it: the path itself holds the depayloader's frames back until a
    // key frame, which it asks for. The depayloader still sees the gap in the sequence numbers and drops the
    // frame it was making.
    if (GST_EVENT_TYPE(ev) != GST_EVENT_CUSTOM_DOWNSTREAM || !gst_event_has_name(ev, "GstRTPPacketLost") || !p->depay_)
        return GST_PAD_PROBE_OK;
    // Said once a wait for a key frame: a path that loses more than its retransmissions mend shows in the log.
    if (!p->awaiting_key_.exchange(true))
        logMessage(std::string("Receiving ") + p->entry_.name + ": a packet never came, the pictures wait for a key frame", 3, "", 0);
    p->RequestKeyFrame();
    return GST_PAD_PROBE_DROP;
}

void ReceivePath::CheckPictures() {
    if (!entry_.video || unlinked_) return;
    const uint64_t packets = packets_.load(), frames = counters_.frames.load();
    const bool arrived = packets != checked_packets_;
    const bool stalled = arrived && packets_before_ && frames == checked_frames_;
    packets_before_ = arrived;
    checked_packets_ = packets;
    checked_frames_ = frames;
    if (stalled && !stalled_)
        logMessage(std::string("Receiving ") + entry_.name + ": packets arrive but no picture comes out, key frames requested", 3, "", 0);
    stalled_ = stalled;
    if (stalled) RequestKeyFrame();
}

int ReceivePath::OnRtp(GstPad*, void* info, void* self) {
    auto* p = static_cast<ReceivePath*>(self);
    p->packets_.fetch_add(1, std::memory_order_relaxed);
    if (p->entry_.video && !p->AsksNoMoreKeyFrames() && p->key_requests_.Due(TimeMicros())) p->SendKeyFrameRequest();
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(static_cast<GstPadProbeInfo*>(info));
    if (!p->depay_ || !b) return GST_PAD_PROBE_OK;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(b, GST_MAP_READ, &rtp)) {
        std::lock_guard lock(p->mutex_);
        p->rtp_of_pts_[GST_BUFFER_PTS(b)] = gst_rtp_buffer_get_timestamp(&rtp);
        while (p->rtp_of_pts_.size() > 256) p->rtp_of_pts_.erase(p->rtp_of_pts_.begin());
        gst_rtp_buffer_unmap(&rtp);
    }
    return GST_PAD_PROBE_OK;
}

int ReceivePath::OnSample(GstElement* sink, void* self) {
    auto* p = static_cast<ReceivePath*>(self);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return GST_FLOW_OK;
    GstBuffer* b = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (b && gst_buffer_map(b, &map, GST_MAP_READ)) {
        if (!p->entry_.video) {
            p->DecodeAudio(map.data, map.size);
        } else if (p->depay_) {
            uint32_t ts = 0;
            {
                std::lock_guard lock(p->mutex_);
                auto it = p->rtp_of_pts_.find(GST_BUFFER_PTS(b));
                if (it != p->rtp_of_pts_.end()) ts = it->second;
            }
            // The picture size the depayloader read from the stream (VP9's scalability structure), as an RTP
            // receiver hands it to its decoder; 0 where the caps carry none.
            int width = 0, height = 0;
            if (GstCaps* caps = gst_sample_get_caps(sample); caps && gst_caps_get_size(caps) > 0) {
                const GstStructure* st = gst_caps_get_structure(caps, 0);
                if (!gst_structure_get_int(st, "width", &width) || !gst_structure_get_int(st, "height", &height))
                    width = height = 0;
            }
            const bool key = !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
            if (key) p->awaiting_key_ = false;
            if (!p->awaiting_key_) p->Decode(map.data, map.size, ts, key, width, height);
        } else {
            // Our own packing: RTP straight from webrtcbin.
            GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
            if (gst_rtp_buffer_map(b, GST_MAP_READ, &rtp)) {
                const auto* payload = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
                const size_t size = gst_rtp_buffer_get_payload_len(&rtp);
                const bool marker = gst_rtp_buffer_get_marker(&rtp);
                const uint32_t ts = gst_rtp_buffer_get_timestamp(&rtp);
                const uint16_t seq = gst_rtp_buffer_get_seq(&rtp);
                std::optional<std::vector<uint8_t>> unit;
                bool key = false;
                {
                    std::lock_guard lock(p->mutex_);
                    const bool gap = p->last_seq_ && static_cast<uint16_t>(*p->last_seq_ + 1) != seq;
                    p->last_seq_ = seq;
                    if (std::string(p->entry_.name) == "AV1") {
                        if (gap) p->av1_.Reset();
                        std::string why;
                        unit = p->av1_.Add(payload, size, marker, &why, ts);
                        if (!why.empty() && p->av1_refusals_.Note(why))
                            logMessage("AV1 RTP refused: " + why + " (logged once for this stream; " +
                                           std::to_string(p->av1_refusals_.count()) + " refusals so far)",
                                       2, "", 0);
                        key = p->av1_.last_was_key();
                    } else {
                        // A frame of another timestamp, or one past the bound, starts over: a sender that never
                        // sets the marker bit must not grow the frame without end.
                        if (gap || ts != p->unit_ts_ || p->unit_.size() + size > av1::kMaxUnitBytes) p->unit_.clear();
                        p->unit_ts_ = ts;
                        p->unit_.insert(p->unit_.end(), payload, payload + size);
                        if (marker) {
                            unit = std::move(p->unit_);
                            p->unit_.clear();
                        }
                    }
                }
                gst_rtp_buffer_unmap(&rtp);
                if (unit) p->Decode(unit->data(), unit->size(), ts, key);
            }
        }
        gst_buffer_unmap(b, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void ReceivePath::Decode(const uint8_t* data, size_t size, uint32_t rtp_ts, bool key, int width, int height) {
    EncodedImage image;
    image.SetEncodedData(EncodedImageBuffer::Create(data, size));
    image.SetRtpTimestamp(rtp_ts);
    image._encodedWidth = static_cast<uint32_t>(width);
    image._encodedHeight = static_cast<uint32_t>(height);
    image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    if (key) key_requests_.OnKeyFrame();
    if (!receiving_.exchange(true))
        logMessage(std::string("Receiving ") + entry_.name + ": first frame received" + (key ? ", a key frame" : ", not a key frame"), 3,
                   "", 0);
    int32_t r;
    {
        std::lock_guard lock(mutex_);
        r = decoder_->Decode(image, false, 0);
    }
    if (r == WEBRTC_VIDEO_CODEC_OK) {
        refused_ = false;
        backing_off_ = false;
        key_requests_.OnKeyFrameDecoded(false);
    }
    if ((r == WEBRTC_VIDEO_CODEC_REFUSED_FORMAT || r == WEBRTC_VIDEO_CODEC_REFUSED_BUDGET) && !refused_.exchange(true))
        logMessage(std::string("Receiving ") + entry_.name + ": the decoder refuses the stream (" +
                       (r == WEBRTC_VIDEO_CODEC_REFUSED_FORMAT ? "a format it does not show" : "pictures past its budget") +
                       "); no more key frames are asked for until a frame decodes",
                   2, "", 0);
    if (key && r == WEBRTC_VIDEO_CODEC_ERROR) {
        key_requests_.OnKeyFrameDecoded(true);
        if (key_requests_.interval_us() > kMinKeyFrameRequestIntervalUs && !backing_off_.exchange(true))
            logMessage(std::string("Receiving ") + entry_.name + ": " + std::to_string(kFailedKeyFramesBeforeBackOff) +
                           " key frames in a row did not decode; key frames are asked for less often",
                       2, "", 0);
    }
    if (r == WEBRTC_VIDEO_CODEC_ERROR) {
        if (counters_.decode_errors++ == 0)
            logMessage(std::string("Receiving ") + entry_.name + ": a frame did not decode, key frame requested", 3, "", 0);
        RequestKeyFrame();
    }
}

void ReceivePath::DecodeAudio(const uint8_t* data, size_t size) {
    int16_t pcm[5760 * 2];
    int n;
    {
        std::lock_guard lock(mutex_);
        n = opus_decode(opus_, data, static_cast<opus_int32>(size), pcm, 5760, 0);
    }
    if (n <= 0 || !audio_) return;
    counters_.frames++;
    // The track's sinks get 10 ms blocks.
    for (int off = 0; off + 480 <= n; off += 480) audio_->Deliver(pcm + off * 2, 48000, 2, 480, std::nullopt);
}

}  // namespace webrtc::engine
