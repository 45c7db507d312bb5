// AV1: a realtime libaom encoder (CBR, no lag, key frames on request) and a dav1d decoder with one frame of
// delay at most, which copies each 8-bit 4:2:0 picture out.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cstring>

#include "velmlog/src/lib/log.h"
#include "webrtc/codecs/av1_sequence_check.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/picture_pool.h"
#include "webrtc/codecs/realtime_config.h"

namespace webrtc {

namespace {

using com::velmora::logging::logMessage;

class LibaomAv1Encoder final : public VideoEncoder {
public:
    ~LibaomAv1Encoder() override { Release(); }

    int InitEncode(const VideoCodec* codec, const Settings& settings) override {
        if (int r = codecs::CheckSingleStreamSettings(codec, kVideoCodecAV1)) return r;
        Release();
        if (!codecs::AomRealtimeConfig(*codec, settings, &cfg_)) return WEBRTC_VIDEO_CODEC_ERROR;
        if (aom_codec_enc_init(&ctx_, aom_codec_av1_cx(), &cfg_, 0) != AOM_CODEC_OK) {
            logMessage(std::string("libaom encoder init failed: ") + aom_codec_error(&ctx_), 1, "", 0);
            return WEBRTC_VIDEO_CODEC_ERROR;
        }
        initialized_ = true;
        codecs::AomRealtimeControls(&ctx_, cfg_.g_threads);
        force_key_ = true;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override {
        callback_ = cb;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Release() override {
        if (initialized_) aom_codec_destroy(&ctx_);
        initialized_ = false;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
        if (!initialized_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        if (types && !types->empty() && (*types)[0] == VideoFrameType::kEmptyFrame) return WEBRTC_VIDEO_CODEC_OK;
        auto i420 = codecs::I420Of(frame);
        if (!i420) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        if (static_cast<unsigned>(i420->width()) != cfg_.g_w || static_cast<unsigned>(i420->height()) != cfg_.g_h) {
            cfg_.g_w = static_cast<unsigned>(i420->width());
            cfg_.g_h = static_cast<unsigned>(i420->height());
            if (aom_codec_enc_config_set(&ctx_, &cfg_) != AOM_CODEC_OK) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
            force_key_ = true;
        }
        aom_image_t img;
        aom_img_wrap(&img, AOM_IMG_FMT_I420, static_cast<unsigned>(i420->width()), static_cast<unsigned>(i420->height()), 1,
                     const_cast<uint8_t*>(i420->DataY()));
        codecs::PointAtPlanes(img, *i420);
        const bool key = force_key_ || codecs::WantsKeyFrame(types);
        const unsigned long duration = static_cast<unsigned long>(90000 / std::max(1.0, fps_));
        if (aom_codec_encode(&ctx_, &img, frame.rtp_timestamp(), duration, key ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK) {
            logMessage(std::string("libaom encode failed: ") + aom_codec_error(&ctx_), 2, "", 0);
            return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
        }
        force_key_ = false;
        // One temporal unit per frame (no lag): the packets are its OBUs, concatenated.
        std::vector<uint8_t> unit;
        bool is_key = false;
        aom_codec_iter_t iter = nullptr;
        while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx_, &iter)) {
            if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
            const auto* p = static_cast<const uint8_t*>(pkt->data.frame.buf);
            unit.insert(unit.end(), p, p + pkt->data.frame.sz);
            is_key |= (pkt->data.frame.flags & AOM_FRAME_IS_KEY) != 0;
        }
        if (unit.empty()) {
            callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
            return WEBRTC_VIDEO_CODEC_OK;
        }
        int qp = -1;
        aom_codec_control(&ctx_, AOME_GET_LAST_QUANTIZER, &qp);
        EncodedImage image = codecs::MakeEncodedImage(frame, unit.data(), unit.size(), cfg_.g_w, cfg_.g_h, is_key, qp);
        CodecSpecificInfo info;
        info.codecType = kVideoCodecAV1;
        info.scalability_mode = ScalabilityMode::kL1T1;
        callback_->OnEncodedImage(image, &info);
        return WEBRTC_VIDEO_CODEC_OK;
    }

    void SetRates(const RateControlParameters& p) override {
        if (!initialized_) return;
        const auto r = codecs::RatesOf(p);
        fps_ = r.fps;
        if (cfg_.rc_target_bitrate == r.kbps) return;
        cfg_.rc_target_bitrate = r.kbps;
        aom_codec_enc_config_set(&ctx_, &cfg_);
    }

    EncoderInfo GetEncoderInfo() const override {
        EncoderInfo info;
        info.implementation_name = "libaom";
        info.scaling_settings = ScalingSettings(40, 205);
        info.preferred_pixel_formats = {VideoFrameBuffer::Type::kI420};
        return info;
    }

private:
    aom_codec_ctx_t ctx_{};
    aom_codec_enc_cfg_t cfg_{};
    bool initialized_ = false;
    bool force_key_ = true;
    double fps_ = 30;
    EncodedImageCallback* callback_ = nullptr;
};

class Dav1dDecoder final : public VideoDecoder {
public:
    ~Dav1dDecoder() override { Release(); }

    bool Configure(const Settings& settings) override {
        Release();
        Dav1dSettings s;
        dav1d_default_settings(&s);
        s.n_threads = std::clamp(settings.number_of_cores(), 1, 4);
        s.max_frame_delay = 1;  // a picture for every temporal unit, at once
        s.all_layers = 0;
        // Only 8-bit 4:2:0 pictures reach dav1d (the sequence check in Decode), so the bound in bytes is this
        // many pixels.
        s.frame_size_limit = static_cast<unsigned>(codecs::kMaxPictureSide * codecs::kMaxPictureSide);
        // That bound is a picture's; dav1d keeps up to eight reference pictures besides the one it decodes (and
        // one more for film grain): they all come from the pool, whose budget bounds them together.
        s.allocator.cookie = &pictures_;
        s.allocator.alloc_picture_callback = &Dav1dDecoder::TakePicture;
        s.allocator.release_picture_callback = &Dav1dDecoder::GivePicture;
        settings_ = s;
        if (dav1d_open(&ctx_, &settings_) != 0) return false;
        refused_sequence_ = false;
        return true;
    }

    int32_t Decode(const EncodedImage& input, bool, int64_t) override {
        if (!ctx_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        if (!input.data() || input.size() == 0) return WEBRTC_VIDEO_CODEC_ERROR;
        std::string why;
        switch (av1::CheckSequenceHeaders(input.data(), input.size(), &why)) {
            case av1::SequenceCheck::kMalformed: return WEBRTC_VIDEO_CODEC_ERROR;
            case av1::SequenceCheck::kNotShown:
                // Its frames, and those that follow without a new sequence header, are never handed to dav1d.
                if (!refused_sequence_) logMessage("An AV1 stream of " + why + " pictures cannot be shown; it is dropped", 2, "", 0);
                refused_sequence_ = true;
                return WEBRTC_VIDEO_CODEC_REFUSED_FORMAT;
            case av1::SequenceCheck::kShown: refused_sequence_ = false; break;
            case av1::SequenceCheck::kNone:
                if (refused_sequence_) return WEBRTC_VIDEO_CODEC_REFUSED_FORMAT;
                break;
        }
        Dav1dData data{};
        uint8_t* dst = dav1d_data_create(&data, input.size());
        if (!dst) return WEBRTC_VIDEO_CODEC_ERROR;
        std::memcpy(dst, input.data(), input.size());
        Dav1dPicture pic{};
        bool have_picture = false;
        // dav1d takes the data in steps; while it is full it wants a picture taken out first.
        while (data.sz > 0) {
            const int r = dav1d_send_data(ctx_, &data);
            if (r == DAV1D_ERR(EAGAIN)) {
                if (have_picture) dav1d_picture_unref(&pic);  // an older picture: the newest is shown
                have_picture = dav1d_get_picture(ctx_, &pic) == 0;
                if (!have_picture) {
                    dav1d_data_unref(&data);
                    return WEBRTC_VIDEO_CODEC_ERROR;
                }
                continue;
            }
            if (r < 0) {
                dav1d_data_unref(&data);
                if (have_picture) dav1d_picture_unref(&pic);
                return AfterError();
            }
        }
        if (!have_picture) {
            const int r = dav1d_get_picture(ctx_, &pic);
            if (r == DAV1D_ERR(EAGAIN)) return WEBRTC_VIDEO_CODEC_OK;
            if (r < 0) return AfterError();
        }
        if (pic.p.bpc != 8 || pic.p.layout != DAV1D_PIXEL_LAYOUT_I420) {
            dav1d_picture_unref(&pic);
            return WEBRTC_VIDEO_CODEC_REFUSED_FORMAT;
        }
        auto buffer = I420Buffer::Copy(pic.p.w, pic.p.h, static_cast<const uint8_t*>(pic.data[0]), static_cast<int>(pic.stride[0]),
                                       static_cast<const uint8_t*>(pic.data[1]), static_cast<int>(pic.stride[1]),
                                       static_cast<const uint8_t*>(pic.data[2]), static_cast<int>(pic.stride[1]));
        std::optional<uint8_t> qp;
        if (pic.frame_hdr) qp = static_cast<uint8_t>(pic.frame_hdr->quant.yac);
        dav1d_picture_unref(&pic);
        VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(buffer)
                               .set_rtp_timestamp(input.RtpTimestamp())
                               .set_ntp_time_ms(input.ntp_time_ms_)
                               .build();
        callback_->Decoded(frame, std::nullopt, qp);
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
        callback_ = cb;
        return WEBRTC_VIDEO_CODEC_OK;
    }
    int32_t Release() override {
        if (ctx_) dav1d_close(&ctx_);
        ctx_ = nullptr;
        pictures_.Trim();
        return WEBRTC_VIDEO_CODEC_OK;
    }
    DecoderInfo GetDecoderInfo() const override { return {"dav1d", false}; }
    const char* ImplementationName() const override { return "dav1d"; }

private:
    // A picture laid out as dav1d lays out its own: each plane's rows a multiple of 128 samples wide (and the
    // picture as many rows high), the strides a multiple of 64 bytes, not of 1024 (rows that far apart would
    // share cache sets), the chroma planes sharing a stride.
    static int TakePicture(Dav1dPicture* p, void* pool) {
        const int high = p->p.bpc > 8;
        const ptrdiff_t width = (p->p.w + 127) & ~127, height = (p->p.h + 127) & ~127;
        const bool chroma = p->p.layout != DAV1D_PIXEL_LAYOUT_I400;
        const int half_rows = p->p.layout == DAV1D_PIXEL_LAYOUT_I420, half_width = p->p.layout != DAV1D_PIXEL_LAYOUT_I444;
        ptrdiff_t luma_stride = width << high, chroma_stride = chroma ? luma_stride >> half_width : 0;
        if ((luma_stride & 1023) == 0) luma_stride += DAV1D_PICTURE_ALIGNMENT;
        if (chroma && (chroma_stride & 1023) == 0) chroma_stride += DAV1D_PICTURE_ALIGNMENT;
        const auto luma_bytes = static_cast<size_t>(luma_stride * height);
        const auto chroma_bytes = static_cast<size_t>(chroma_stride * (height >> half_rows));
        uint8_t* data = static_cast<codecs::PicturePool*>(pool)->Take(luma_bytes + 2 * chroma_bytes);
        if (!data) return DAV1D_ERR(ENOMEM);
        p->data[0] = data;
        p->data[1] = chroma ? data + luma_bytes : nullptr;
        p->data[2] = chroma ? data + luma_bytes + chroma_bytes : nullptr;
        p->stride[0] = luma_stride;
        p->stride[1] = chroma_stride;
        p->allocator_data = data;
        return 0;
    }
    static void GivePicture(Dav1dPicture* p, void* pool) {
        static_cast<codecs::PicturePool*>(pool)->Give(static_cast<const uint8_t*>(p->allocator_data));
    }
    // A picture the pool refused leaves the frame's slots with the pictures they had, which the frames after it
    // would take for its own: dav1d starts afresh (its pictures given back), and the stream with its next key
    // frame. What Decode answers: the refusal, or the plain error of a frame that did not decode.
    int32_t AfterError() {
        if (!pictures_.TakeRefused()) return WEBRTC_VIDEO_CODEC_ERROR;
        if (!refused_held_)
            logMessage("An AV1 stream would make the decoders hold more than " + std::to_string(pictures_.budget() >> 20) +
                           " MiB of pictures (the viewer's budget for all its streams; reference slots each keep one); its frames are "
                           "dropped until the next key frame",
                       2, "", 0);
        refused_held_ = true;
        dav1d_close(&ctx_);
        pictures_.Trim();
        if (dav1d_open(&ctx_, &settings_) != 0) ctx_ = nullptr;
        return WEBRTC_VIDEO_CODEC_REFUSED_BUDGET;
    }

    codecs::PicturePool pictures_;  // outlives ctx_, which gives its pictures back as it closes
    Dav1dSettings settings_{};      // what ctx_ was opened with
    Dav1dContext* ctx_ = nullptr;
    bool refused_sequence_ = false;  // the stream's last sequence header declared pictures that are not shown
    bool refused_held_ = false;      // a picture past the pool's budget was refused, logged once
    DecodedImageCallback* callback_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> CreateLibaomAv1Encoder(const Environment&) { return std::make_unique<LibaomAv1Encoder>(); }
std::unique_ptr<VideoDecoder> CreateDav1dDecoder() { return std::make_unique<Dav1dDecoder>(); }
std::unique_ptr<VideoDecoder> CreateDav1dDecoder(const Environment&) { return CreateDav1dDecoder(); }

namespace {
class BuiltinEncoderFactory final : public VideoEncoderFactory {
public:
    std::vector<SdpVideoFormat> GetSupportedFormats() const override {
        return {SdpVideoFormat("VP8"), SdpVideoFormat("VP9", {{"profile-id", "0"}}), SdpVideoFormat("AV1", {{"profile", "0"}})};
    }
    std::unique_ptr<VideoEncoder> Create(const Environment& env, const SdpVideoFormat& f) override {
        if (!IsCodecInList(GetSupportedFormats(), f)) return nullptr;
        switch (PayloadStringToCodecType(f.name)) {
            case kVideoCodecVP8: return CreateVp8Encoder(env);
            case kVideoCodecVP9: return CreateVp9Encoder(env);
            case kVideoCodecAV1: return CreateLibaomAv1Encoder(env);
            default: return nullptr;
        }
    }
};
class BuiltinDecoderFactory final : public VideoDecoderFactory {
public:
    std::vector<SdpVideoFormat> GetSupportedFormats() const override {
        return {SdpVideoFormat("VP8"), SdpVideoFormat("VP9", {{"profile-id", "0"}}), SdpVideoFormat("AV1", {{"profile", "0"}})};
    }
    std::unique_ptr<VideoDecoder> Create(const Environment& env, const SdpVideoFormat& f) override {
        if (!IsCodecInList(GetSupportedFormats(), f)) return nullptr;
        switch (PayloadStringToCodecType(f.name)) {
            case kVideoCodecVP8: return CreateVp8Decoder(env);
            case kVideoCodecVP9: return VP9Decoder::Create();
            case kVideoCodecAV1: return CreateDav1dDecoder(env);
            default: return nullptr;
        }
    }
};
}  // namespace

std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory() { return std::make_unique<BuiltinEncoderFactory>(); }
std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory() { return std::make_unique<BuiltinDecoderFactory>(); }

}  // namespace webrtc
