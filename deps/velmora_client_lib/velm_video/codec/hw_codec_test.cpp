/*
 * Tries one FFmpeg coder configuration for real and describes it only when the trial works.
 * test_hw_config picks a software format, attaches the device or a frames context, gives decoders
 * other than H.264 their extradata, opens the codec and sends one frame or packet through it. A
 * failed step returns null; success merges the coder's private options with the layer's presets
 * into a CoderInfo. During the trial FFmpeg calls back into get_hw_format, which finds the
 * borrowed device through the context's opaque pointer.
 */
#include "velmora_client_lib/velm_video/codec/hw_codec_test.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/av1_reader.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/codec_registry.h"
#include "velmora_client_lib/velm_video/codec/hw_device.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_owners.h"
#include "velmora_client_lib/velm_video/codec/option_documents.h"
#include "velmora_client_lib/velm_video/codec/pixel_formats.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

namespace com::velmora::video::codec {

namespace {

// Sequence and picture parameter sets (Baseline, level 1.0, 16x16) and one IDR slice.
constexpr uint8_t kH264Sample[] = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xc0, 0x0a, 0xdd, 0xf8, 0x88, 0x8c, 0x04, 0x40, 0x00, 0x00,
    0x03, 0x00, 0x40, 0x00, 0x00, 0x03, 0x00, 0xa3, 0xc4, 0x89, 0xe0, 0x00, 0x00, 0x00, 0x01, 0x68,
    0xce, 0x0f, 0x2c, 0x80, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x5f, 0x10, 0x88, 0xe1, 0x0f,
    0xc2, 0x50, 0x02, 0x80, 0x32, 0x14, 0x78, 0x79, 0x65, 0x97, 0xfc, 0x1a, 0x06, 0xdf, 0x77, 0x80,
};
// One 2x2 key frame.
constexpr uint8_t kVp8Sample[] = {
    0x50, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x02, 0x00, 0x02, 0x00, 0x0b, 0xc7, 0x08, 0x85, 0x85, 0x88,
    0x99, 0x84, 0x88, 0x3f, 0x82, 0x00, 0x0c, 0x0c, 0x94, 0x1e, 0x06, 0x80, 0xcd, 0xb4, 0x91, 0x02,
    0xd8, 0x2a, 0x37, 0xc0,
};
// A 128x128 key frame of profile 0, and one AV1 temporal unit (temporal delimiter, sequence header of
// profile 0 at 128x128, one frame), both encoded from a grey picture.
constexpr uint8_t kVp9Sample[] = {
    0x82, 0x49, 0x83, 0x42, 0x00, 0x07, 0xf0, 0x07, 0xf6, 0x00, 0x38, 0x24, 0x1c, 0x18, 0x4a, 0x00,
    0x00, 0x30, 0x60, 0x00, 0x00, 0x13, 0xb8, 0x18, 0x00, 0x02, 0x6a, 0x84, 0x00,
};
constexpr uint8_t kAv1Sample[] = {
    0x12, 0x00, 0x0a, 0x0a, 0x00, 0x00, 0x00, 0x03, 0x37, 0xff, 0xe6, 0xd7, 0xc8, 0x02, 0x32, 0x0e,
    0x10, 0x00, 0x90, 0x00, 0x00, 0x00, 0xa0, 0x00, 0x20, 0x01, 0xb5, 0x34, 0xcc, 0x0a,
};

void debug(const std::string& text) { logging::logMessage(text, logging::LogLevel_DEBUG, "", 0); }

// What the contexts of a trial carry as their opaque pointer, for the get_format callback.
struct HwConfigContext {
    AVBufferRef* device;  // borrowed
    const AVCodecHWConfig* hw_config;
    int width;
    int height;
};

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FrameOwner = std::unique_ptr<AVFrame, FrameFree>;

// Never null, so callers can append the result to a std::string; FFmpeg returns null for a type it
// does not know.
const char* device_type_name(int type)
{
    const char* name = av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(type));
    return name ? name : "unknown";
}

const char* format_name(int format)
{
    const char* name = format == AV_PIX_FMT_NONE ? nullptr : av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "NONE";
}

bool has_frames_method(const AVCodecHWConfig* config)
{
    return config && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX);
}

// The layer's id of an FFmpeg codec id; FFmpeg's own for codecs the layer has no coder of.
int layer_codec_id(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_H264:
        return kCodecIdH264;
    case AV_CODEC_ID_VP8:
        return kCodecIdVp8;
    case AV_CODEC_ID_VP9:
        return kCodecIdVp9;
    case AV_CODEC_ID_AV1:
        return kCodecIdAv1;
    default:
        return id;
    }
}

// The context frees this buffer with FFmpeg's allocator, so it must come from av_malloc. The old
// extradata is released only once the new copy exists: when the allocation fails, the context is
// unchanged.
bool set_extradata(AVCodecContext* context, const uint8_t* data, size_t size)
{
    auto* buffer = static_cast<uint8_t*>(av_malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!buffer) return false;
    std::memcpy(buffer, data, size);
    // FFmpeg's bitstream readers may read past the end of the data, so zeroed padding must follow
    // it. The padding is not counted: for 12 bytes of data, extradata_size is 12.
    std::memset(buffer + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_freep(&context->extradata);
    context->extradata = buffer;
    context->extradata_size = static_cast<int>(size);
    return true;
}

bool set_extradata(AVCodecContext* context, const std::vector<uint8_t>& data)
{
    return set_extradata(context, data.data(), data.size());
}

// Fills the decoder's extradata from the codec's sample through its parser: false when the test fails.
bool prepare_extradata(AVCodecContext* context, const AVCodec* codec, int codec_id)
{
    const std::string name = codec->name;
    ParserOwner parser(av_parser_init(codec->id));
    if (!parser) {
        debug("Failed to allocate parser for codec " + name);
        return false;
    }
    const auto [sample, sample_size] = sample_packet_for_codec(codec_id);
    if (!sample) return true;  // no sample: no extradata
    PacketOwner packet(av_packet_alloc());
    if (!packet) {
        debug("Failed to allocate packet for codec " + name);
        return false;
    }
    size_t at = 0;
    // The parser may take the sample in pieces, and a call may consume input without giving a
    // frame. If the first call takes 20 of 29 bytes, the second starts at byte 20 with 9 left. A
    // call that consumes nothing ends the loop.
    while (at < sample_size) {
        uint8_t* out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(parser.get(), context, &out, &out_size, sample + at,
                                          static_cast<int>(sample_size - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used <= 0) break;
        at += static_cast<size_t>(used);
        if (!out || out_size <= 0) continue;
        std::vector<uint8_t> extradata;
        // `out` points into the sample or the parser's own buffer and holds only until the next
        // parse call, so decoder_extradata copies what it keeps at once.
        const auto found = decoder_extradata(codec_id, out, static_cast<size_t>(out_size), extradata);
        if (found == ExtradataResult::kFailed) return false;
        if (found == ExtradataResult::kTaken && set_extradata(context, extradata)) break;
    }
    // A parser holds back its last frame until the stream ends: flush it.
    if (!context->extradata) {
        uint8_t* out = nullptr;
        int out_size = 0;
        av_parser_parse2(parser.get(), context, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        std::vector<uint8_t> extradata;
        if (out && out_size > 0) {
            const auto found = decoder_extradata(codec_id, out, static_cast<size_t>(out_size), extradata);
            if (found == ExtradataResult::kFailed) return false;
            if (found == ExtradataResult::kTaken) set_extradata(context, extradata);
        }
    }
    if (!context->extradata || context->extradata_size <= 0) {
        debug("Failed to extract extradata for codec " + name);
        return false;
    }
    return true;
}

bool try_decode(AVCodecContext* context, const AVCodec* codec, int codec_id)
{
    const std::string name = codec->name;
    PacketOwner packet(av_packet_alloc());
    if (!packet) return false;
    // FFmpeg's own "h264" and "av1" decoders only decode through a hardware accelerator chosen at run time,
    // which is not the coder the probe looks for.
    if (name == "h264" || name == "av1") return false;
    const auto [sample, sample_size] = sample_packet_for_codec(codec_id);
    // The packet borrows the static sample and has no buffer of its own, so freeing it leaves the
    // array alone. A codec without a sample gives null and 0, which FFmpeg takes as the end of the
    // stream.
    packet->data = const_cast<uint8_t*>(sample);
    packet->size = static_cast<int>(sample_size);
    if (avcodec_send_packet(context, packet.get()) < 0) {
        debug("Failed to send packet to decoder for codec " + name);
        return false;
    }
    FrameOwner frame(av_frame_alloc());
    if (!frame) return false;
    const int received = avcodec_receive_frame(context, frame.get());
    // EAGAIN means the decoder wants more input before it gives a picture, and EOF that it has
    // been drained. Either can follow a single packet on a working decoder, so only other errors
    // fail the trial.
    if (received < 0 && received != AVERROR_EOF && received != AVERROR(EAGAIN)) {
        debug("Failed to receive frame from decoder for codec " + name);
        return false;
    }
    return true;
}

bool try_encode(AVCodecContext* context, const AVCodec* codec, int sw_format)
{
    const std::string name = codec->name;
    FrameOwner frame(av_frame_alloc());
    if (!frame) return false;
    // The trial frame has the context's size: a smaller one would have the coder read past its planes.
    frame->format = sw_format;
    frame->width = context->width;
    frame->height = context->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    FrameOwner hw_frame;
    AVFrame* sent = frame.get();
    // With a frames context the encoder takes surfaces, not memory: one comes from the context's
    // pool and the software picture is uploaded into it.
    if (context->hw_frames_ctx) {
        hw_frame.reset(av_frame_alloc());
        if (!hw_frame) return false;
        if (av_hwframe_get_buffer(context->hw_frames_ctx, hw_frame.get(), 0) != 0) {
            debug("Failed to get hardware frame buffer for codec " + name);
            return false;
        }
        if (av_hwframe_transfer_data(hw_frame.get(), frame.get(), 0) != 0) {
            debug("Failed to transfer data from software frame to hardware frame for codec " + name);
            return false;
        }
        sent = hw_frame.get();
    }
    if (avcodec_send_frame(context, sent) < 0) {
        debug("Failed to send frame to encoder for codec " + name);
        return false;
    }
    // The encoder took its own reference when the frame was sent, so this one can go; the surface
    // returns to the pool once the encoder drops its own.
    hw_frame.reset();
    PacketOwner packet(av_packet_alloc());
    if (!packet) return false;
    const int received = avcodec_receive_packet(context, packet.get());
    if (received < 0 && received != AVERROR_EOF && received != AVERROR(EAGAIN)) {
        debug("Failed to receive packet from encoder for codec " + name);
        return false;
    }
    return true;
}

}  // namespace

// Clears `extradata` first, so kSkipped and kFailed leave it empty. Only AV1 can fail and only VP9
// can skip; prepare_extradata ends the trial on the first and goes on to the next parser output on
// the second.
ExtradataResult decoder_extradata(int codec_id, const uint8_t* data, size_t size, std::vector<uint8_t>& extradata)
{
    extradata.clear();
    if (codec_id == kCodecIdAv1) {
        char text[256];
        Av1Error error{text, sizeof text};
        // Each step moves by header plus payload. For an OBU at byte 2 with offset 2 and obu_size
        // 10, bytes 2 to 13 are one unit and the next starts at 14.
        for (size_t at = 0; at < size;) {
            int type = 0, temporal = 0, spatial = 0;
            size_t offset = 0, obu_size = 0;
            if (av1_get_next_obu(data + at, size - at, &type, &offset, &obu_size, &temporal, &spatial, &error) != 0) {
                debug(std::string("[av1] Error parsing OBU: ") + text);
                break;  // an OBU that cannot be delimited ends the walk
            }
            // The header bytes are kept with the payload, so the result is itself a run of OBUs
            // that a decoder can parse. Other types, such as a temporal delimiter (2) or a whole
            // frame (6), are stepped over.
            if (type == 1 || type == 3 || type == 5)
                extradata.insert(extradata.end(), data + at, data + at + offset + obu_size);
            at += offset + obu_size;
        }
        // OBUs collected before a parse error still count: failure means that none of the wanted
        // types came first.
        if (extradata.empty()) {
            debug("[av1] No extradata found in packet");
            return ExtradataResult::kFailed;
        }
        return ExtradataResult::kTaken;
    }
    if (codec_id == kCodecIdVp9) {
        const auto header = webrtc::ParseUncompressedVp9Header(data, size);
        // The header size comes from parsed data, so it is checked against the packet before the
        // copy below; a size of 0 would leave nothing to give a decoder.
        if (!header || !header->is_keyframe || header->uncompressed_header_size == 0 ||
            header->uncompressed_header_size > size)
            return ExtradataResult::kSkipped;
        extradata.assign(data, data + header->uncompressed_header_size);
        return ExtradataResult::kTaken;
    }
    extradata.assign(data, data + size);
    return ExtradataResult::kTaken;
}

std::pair<const uint8_t*, size_t> sample_packet_for_codec(int codec_id)
{
    switch (codec_id) {
    case kCodecIdH264:
        return {kH264Sample, sizeof kH264Sample};
    case kCodecIdVp8:
        return {kVp8Sample, sizeof kVp8Sample};
    case kCodecIdVp9:
        return {kVp9Sample, sizeof kVp9Sample};
    case kCodecIdAv1:
        return {kAv1Sample, sizeof kAv1Sample};
    default:
        return {nullptr, 0};
    }
}

// FFmpeg calls this while it sets up decoding, and may call it again when the stream's parameters
// change. AV_PIX_FMT_NONE tells it that no offered format is usable, so decoding fails instead of
// going on in software.
int get_hw_format(AVCodecContext* context, const int* offered)
{
    const auto* config = static_cast<const HwConfigContext*>(context ? context->opaque : nullptr);
    if (!config || !config->device || !offered) return AV_PIX_FMT_NONE;
    const int chosen = first_hw_pixel_format(offered);
    if (has_frames_method(config->hw_config)) {
        // The surfaces must cover the coded size, which can exceed the visible one: H.264 codes
        // 1080 progressive lines as 1088, a multiple of 16.
        AVBufferRef* frames =
            create_hw_frames_context(config->device, chosen, context->sw_pix_fmt, context->coded_width, context->coded_height);
        if (!frames) return AV_PIX_FMT_NONE;
        // The context owns its frames reference, so one from an earlier call is dropped before the
        // new one moves in. A failed creation has already returned and leaves the old one in
        // place.
        av_buffer_unref(&context->hw_frames_ctx);
        context->hw_frames_ctx = frames;
    }
    const AVCodecHWConfig* hw = config->hw_config;
    debug(std::string("GetFormat cbk") + " for codec " + (context->codec ? context->codec->name : "") +
          " with device type " + (hw ? device_type_name(hw->device_type) : "none") + " and hw pixel format " +
          (hw ? format_name(hw->pix_fmt) : "NONE") + ", sw format: " + format_name(context->sw_pix_fmt));
    return chosen;
}

std::shared_ptr<CoderInfo> test_hw_config(const AVCodec* codec, AVBufferRef* device, const AVCodecHWConfig* hw_config,
                                          int width, int height)
{
    if (!codec) return nullptr;
    const std::string name = codec->name;
    const int codec_id = layer_codec_id(codec->id);

    std::vector<int> formats = supported_pixel_formats(codec);
    int sw_format = choose_preferred_pixel_format(codec, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12});
    // The software format describes pictures in ordinary memory, so it cannot be the hardware
    // surface format itself. When no other choice is left, NV12 is used and also added to the
    // formats reported for the coder.
    if (sw_format == AV_PIX_FMT_NONE || (hw_config && sw_format == hw_config->pix_fmt)) {
        formats.push_back(AV_PIX_FMT_NV12);
        sw_format = AV_PIX_FMT_NV12;
    }
    const bool is_encoder = av_codec_is_encoder(codec) != 0;
    // Declared before the context so that it is destroyed after it: the context's opaque pointer
    // refers to this local until the context is freed.
    HwConfigContext config_context{device, hw_config, width, height};

    CodecContextOwner context(avcodec_alloc_context3(codec));
    if (!context) {
        debug("Failed to allocate codec context for codec " + name);
        return nullptr;
    }
    context->width = width;
    context->height = height;
    // An encoder that takes a frames context must have it before it opens, so it is built here; a
    // decoder learns its formats from the stream and gets its frames context in get_hw_format.
    if (is_encoder && has_frames_method(hw_config) && device) {
        bool init_failed = false;
        BufferRefOwner frames(create_hw_frames_context(device, hw_config->pix_fmt, sw_format, width, height, &init_failed));
        if (init_failed)
            debug("Failed to initialize frames context for codec " + name + " with device type " +
                  device_type_name(hw_config->device_type));
        if (!frames) return nullptr;
        context->hw_frames_ctx = frames.take();
        context->pix_fmt = hw_config->pix_fmt;
    } else {
        // Without a hardware configuration the coder runs on the software format, with no device.
        if (hw_config && device) context->hw_device_ctx = av_buffer_ref(device);
        // A hardware decoder starts with the software format and lets the callback settle the real
        // one; an encoder has no such negotiation and is given the hardware format at once.
        context->pix_fmt = static_cast<AVPixelFormat>(is_encoder && hw_config ? hw_config->pix_fmt : sw_format);
    }
    context->sw_pix_fmt = static_cast<AVPixelFormat>(sw_format);
    context->time_base = {1, 30};
    context->framerate = {30, 1};
    context->opaque = &config_context;
    // A software coder keeps FFmpeg's own format choice: the hardware one would refuse every software format.
    if (hw_config)
        context->get_format = [](AVCodecContext* c, const AVPixelFormat* offered) {
            return static_cast<AVPixelFormat>(get_hw_format(c, reinterpret_cast<const int*>(offered)));
        };

    // Extradata must be in place before avcodec_open2, where decoders may read it. H.264 goes
    // without, as its sample carries the parameter sets in the stream.
    if (!is_encoder && codec_id != kCodecIdH264 && !prepare_extradata(context.get(), codec, codec_id)) return nullptr;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    if (is_encoder ? !try_encode(context.get(), codec, sw_format) : !try_decode(context.get(), codec, codec_id))
        return nullptr;

    auto hidden = get_hidden_option_names(codec_id, is_encoder, name);
    const nlohmann::json extra = get_extra_options(codec_id, is_encoder, name);
    // Private data starts with its AVClass only for codecs that have one.
    nlohmann::json probed = codec->priv_class && context->priv_data ? describe_private_options(context->priv_data, {})
                                                                    : nlohmann::json::object();
    // Three views of the options are kept: `probed` as the opened coder reports them, `merged`
    // with the layer's presets on top, and `visible` without the hidden names. A hidden option
    // with a preset thus keeps its value in `merged` although it is gone from `visible`.
    nlohmann::json merged = probed;
    update_option_values(merged, extra, {}, true);
    nlohmann::json visible = merged;
    for (const auto& hidden_name : hidden) visible.erase(hidden_name);
    return std::make_shared<CoderInfo>(name, codec->long_name ? codec->long_name : name, true, hw_config,
                                       context->sw_pix_fmt, std::move(formats), std::move(visible), std::move(merged),
                                       std::move(probed), std::move(hidden));
}

}  // namespace com::velmora::video::codec
