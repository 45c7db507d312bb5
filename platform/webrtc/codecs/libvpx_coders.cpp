// VP8 and VP9 over libvpx: one realtime encoder per stream (CBR, error resilient, key frames on request) and
// a decoder that copies each picture out of libvpx's buffers.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <libyuv/convert.h>

#include <algorithm>
#include <thread>

#include "velmlog/src/lib/log.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/realtime_config.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

namespace webrtc {

namespace {

using com::velmora::logging::logMessage;

class LibvpxEncoder final : public VideoEncoder {
public:
    explicit LibvpxEncoder(VideoCodecType type) : type_(type) {}
    ~LibvpxEncoder() override { Release(); }

    int InitEncode(const VideoCodec* codec, const Settings& settings) override {
        if (int r = codecs::CheckSingleStreamSettings(codec, type_)) return r;
        Release();
        vpx_codec_iface_t* iface = type_ == kVideoCodecVP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
        if (!codecs::VpxRealtimeConfig(type_, *codec, settings, &cfg_)) return WEBRTC_VIDEO_CODEC_ERROR;
        if (vpx_codec_enc_init(&ctx_, iface, &cfg_, 0) != VPX_CODEC_OK) {
            logMessage(std::string("libvpx encoder init failed: ") + vpx_codec_error(&ctx_), 1, "", 0);
            return WEBRTC_VIDEO_CODEC_ERROR;
        }
        initialized_ = true;
        codecs::VpxRealtimeControls(type_, &ctx_);
        force_key_ = true;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override {
        callback_ = cb;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Release() override {
        if (initialized_) vpx_codec_destroy(&ctx_);
        initialized_ = false;
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
        if (!initialized_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        if (types && !types->empty() && (*types)[0] == VideoFrameType::kEmptyFrame) return WEBRTC_VIDEO_CODEC_OK;
        auto i420 = codecs::I420Of(frame);
        if (!i420) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
        if (static_cast<unsigned>(i420->width()) != cfg_.g_w || static_cast<unsigned>(i420->height()) != cfg_.g_h) {
            // A new size: libvpx takes a smaller or equal one in place; a larger needs a new encoder.
            cfg_.g_w = static_cast<unsigned>(i420->width());
            cfg_.g_h = static_cast<unsigned>(i420->height());
            if (vpx_codec_enc_config_set(&ctx_, &cfg_) != VPX_CODEC_OK) return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
            force_key_ = true;
        }
        vpx_image_t img;
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(i420->width()), static_cast<unsigned>(i420->height()), 1,
                     const_cast<uint8_t*>(i420->DataY()));
        codecs::PointAtPlanes(img, *i420);
        const bool key = force_key_ || codecs::WantsKeyFrame(types);
        const vpx_enc_frame_flags_t flags = key ? VPX_EFLAG_FORCE_KF : 0;
        const uint32_t duration = static_cast<uint32_t>(90000 / std::max(1.0, fps_));
        if (vpx_codec_encode(&ctx_, &img, frame.rtp_timestamp(), duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
            logMessage(std::string("libvpx encode failed: ") + vpx_codec_error(&ctx_), 2, "", 0);
            return WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
        }
        force_key_ = false;
        vpx_codec_iter_t iter = nullptr;
        bool produced = false;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx_, &iter)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            produced = true;
            int qp = -1;
            vpx_codec_control(&ctx_, VP8E_GET_LAST_QUANTIZER, &qp);
            EncodedImage image = codecs::MakeEncodedImage(frame, static_cast<const uint8_t*>(pkt->data.frame.buf), pkt->data.frame.sz,
                                                          cfg_.g_w, cfg_.g_h, (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0, qp);
            CodecSpecificInfo info;
            info.codecType = type_;
            if (type_ == kVideoCodecVP8) {
                info.codecSpecific.VP8 = CodecSpecificInfoVP8();
                info.codecSpecific.VP8.keyIdx = -1;
            } else {
                info.codecSpecific.VP9 = CodecSpecificInfoVP9();
                info.codecSpecific.VP9.inter_pic_predicted = image._frameType != VideoFrameType::kVideoFrameKey;
                info.codecSpecific.VP9.ss_data_available = image._frameType == VideoFrameType::kVideoFrameKey;
            }
            callback_->OnEncodedImage(image, &info);
        }
        if (!produced) callback_->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
        return WEBRTC_VIDEO_CODEC_OK;
    }

    void SetRates(const RateControlParameters& p) override {
        if (!initialized_) return;
        const auto r = codecs::RatesOf(p);
        fps_ = r.fps;
        if (cfg_.rc_target_bitrate == r.kbps) return;
        cfg_.rc_target_bitrate = r.kbps;
        vpx_codec_enc_config_set(&ctx_, &cfg_);
    }

    EncoderInfo GetEncoderInfo() const override {
        EncoderInfo info;
        info.implementation_name = "libvpx";
        info.has_trusted_rate_controller = false;
        info.scaling_settings = type_ == kVideoCodecVP8 ? ScalingSettings(29, 95) : ScalingSettings(149, 205);
        info.preferred_pixel_formats = {VideoFrameBuffer::Type::kI420};
        return info;
    }

private:
    const VideoCodecType type_;
    vpx_codec_ctx_t ctx_{};
    vpx_codec_enc_cfg_t cfg_{};
    bool initialized_ = false;
    bool force_key_ = true;
    double fps_ = 30;
    EncodedImageCallback* callback_ = nullptr;
};

// The largest picture size (width times height) that the frames in `data` declare: a VP8 key frame's, or each
// VP9 frame's that gives one (the frames of a superframe each); 0 when none does.
int64_t LargestDeclaredPixels(VideoCodecType type, const uint8_t* data, size_t size) {
    if (type == kVideoCodecVP8) {
        // A key frame: the frame tag (its lowest bit clear), the start code, then 14-bit width and height.
        if (size < 10 || (data[0] & 1) != 0 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return 0;
        const int width = (data[6] | data[7] << 8) & 0x3fff, height = (data[8] | data[9] << 8) & 0x3fff;
        return int64_t{width} * height;
    }
    auto pixels_of = [](const uint8_t* frame, size_t n) -> int64_t {
        const auto h = ParseUncompressedVp9Header(frame, n);
        return h ? int64_t{h->frame_width} * h->frame_height : 0;
    };
    // A superframe ends in an index: a marker byte, the frame sizes, the marker again.
    const uint8_t marker = size ? data[size - 1] : 0;
    if ((marker & 0xe0) != 0xc0) return pixels_of(data, size);
    const size_t frames = (marker & 7) + 1, bytes = ((marker >> 3) & 3) + 1, index = 2 + bytes * frames;
    if (size < index || data[size - index] != marker) return pixels_of(data, size);
    int64_t largest = 0;
    const uint8_t* p = data + size - index + 1;
    size_t offset = 0;
    for (size_t i = 0; i < frames; ++i) {
        size_t frame_size = 0;
        for (size_t b = 0; b < bytes; ++b) frame_size |= static_cast<size_t>(*p++) << (8 * b);
        if (frame_size > size - index - offset) break;
        largest = std::max(largest, pixels_of(data + offset, frame_size));
        offset += frame_size;
    }
    return largest;
}

// The picture of a decoded image as I420: profile 0 copied; the 4:2:2 and 4:4:4 planes of profile 1 and the
// 10-bit planes of profiles 2 and 3 converted; null for the others (4:4:0, 12-bit).
scoped_refptr<I420Buffer> I420OfImage(const vpx_image_t& img) {
    const int w = static_cast<int>(img.d_w), h = static_cast<int>(img.d_h);
    if (img.fmt == VPX_IMG_FMT_I420)
        return I420Buffer::Copy(w, h, img.planes[0], img.stride[0], img.planes[1], img.stride[1], img.planes[2], img.stride[2]);
    auto out = I420Buffer::Create(w, h);
    uint8_t *y = out->MutableDataY(), *u = out->MutableDataU(), *v = out->MutableDataV();
    const int sy = out->StrideY(), su = out->StrideU(), sv = out->StrideV();
    const bool high = (img.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0;
    if (high && img.bit_depth != 10) return nullptr;
    // libyuv counts the strides of 16-bit planes in samples.
    auto p16 = [&](int i) { return reinterpret_cast<const uint16_t*>(img.planes[i]); };
    auto s16 = [&](int i) { return img.stride[i] / 2; };
    int r = -1;
    switch (img.fmt) {
        case VPX_IMG_FMT_I422:
            r = libyuv::I422ToI420(img.planes[0], img.stride[0], img.planes[1], img.stride[1], img.planes[2], img.stride[2], y, sy, u, su, v, sv, w, h);
            break;
        case VPX_IMG_FMT_I444:
            r = libyuv::I444ToI420(img.planes[0], img.stride[0], img.planes[1], img.stride[1], img.planes[2], img.stride[2], y, sy, u, su, v, sv, w, h);
            break;
        case VPX_IMG_FMT_I42016:
            r = libyuv::I010ToI420(p16(0), s16(0), p16(1), s16(1), p16(2), s16(2), y, sy, u, su, v, sv, w, h);
            break;
        case VPX_IMG_FMT_I42216:
            r = libyuv::I210ToI420(p16(0), s16(0), p16(1), s16(1), p16(2), s16(2), y, sy, u, su, v, sv, w, h);
            break;
        case VPX_IMG_FMT_I44416:
            r = libyuv::I410ToI420(p16(0), s16(0), p16(1), s16(1), p16(2), s16(2), y, sy, u, su, v, sv, w, h);
            break;
        default: break;
    }
    return r == 0 ? out : nullptr;
}

class LibvpxDecoder final : public VP9Decoder {
public:
    explicit LibvpxDecoder(VideoCodecType type) : type_(type) {}
    ~LibvpxDecoder() override { Release(); }

    bool Configure(const Settings& settings) override {
        Release();
        vpx_codec_dec_cfg_t cfg{};
        cfg.threads = static_cast<unsigned>(std::clamp(settings.number_of_cores(), 1, 4));
        vpx_codec_iface_t* iface = type_ == kVideoCodecVP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
        if (vpx_codec_dec_init(&ctx_, iface, &cfg, 0) != VPX_CODEC_OK) return false;
        initialized_ = true;
        return true;
    }

    int32_t Decode(const EncodedImage& input, bool, int64_t) override {
        if (!initialized_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        if (!input.data() || input.size() == 0) return WEBRTC_VIDEO_CODEC_ERROR;
        if (const int64_t pixels = LargestDeclaredPixels(type_, input.data(), input.size()); pixels > codecs::kMaxDecodedPixels) {
            // libvpx would size its buffers for the picture before finding anything wrong with the frame.
            if (pixels != refused_pixels_)
                logMessage("A video frame of " + std::to_string(pixels) + " pixels is larger than the decoder takes; it is dropped", 2, "", 0);
            refused_pixels_ = pixels;
            return WEBRTC_VIDEO_CODEC_ERROR;
        }
        if (vpx_codec_decode(&ctx_, input.data(), static_cast<unsigned>(input.size()), nullptr, 0) != VPX_CODEC_OK)
            return WEBRTC_VIDEO_CODEC_ERROR;
        vpx_codec_iter_t iter = nullptr;
        vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter);
        if (!img) return WEBRTC_VIDEO_CODEC_OK;  // nothing to show (a frame the encoder marked invisible)
        auto buffer = I420OfImage(*img);
        if (!buffer) {
            if (img->fmt != refused_format_)
                logMessage("A VP9 picture of format " + std::to_string(img->fmt) + " and depth " + std::to_string(img->bit_depth) +
                               " cannot be shown; it is dropped", 2, "", 0);
            refused_format_ = img->fmt;
            return WEBRTC_VIDEO_CODEC_ERROR;
        }
        int qp = -1;
        vpx_codec_control(&ctx_, VPXD_GET_LAST_QUANTIZER, &qp);
        VideoFrame frame = VideoFrame::Builder()
                               .set_video_frame_buffer(buffer)
                               .set_rtp_timestamp(input.RtpTimestamp())
                               .set_ntp_time_ms(input.ntp_time_ms_)
                               .set_rotation(input.rotation_)
                               .build();
        callback_->Decoded(frame, std::nullopt, qp >= 0 ? std::optional<uint8_t>(static_cast<uint8_t>(qp)) : std::nullopt);
        return WEBRTC_VIDEO_CODEC_OK;
    }

    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
        callback_ = cb;
        return WEBRTC_VIDEO_CODEC_OK;
    }
    int32_t Release() override {
        if (initialized_) vpx_codec_destroy(&ctx_);
        initialized_ = false;
        return WEBRTC_VIDEO_CODEC_OK;
    }
    DecoderInfo GetDecoderInfo() const override { return {"libvpx", false}; }
    const char* ImplementationName() const override { return "libvpx"; }

private:
    const VideoCodecType type_;
    vpx_codec_ctx_t ctx_{};
    bool initialized_ = false;
    int64_t refused_pixels_ = 0;  // the size of the last frame refused as too large, logged once
    vpx_img_fmt_t refused_format_ = VPX_IMG_FMT_NONE;  // the last picture format that could not be converted
    DecodedImageCallback* callback_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> CreateVp8Encoder(const Environment&, Vp8EncoderSettings) {
    return std::make_unique<LibvpxEncoder>(kVideoCodecVP8);
}
std::unique_ptr<VideoDecoder> CreateVp8Decoder(const Environment&) { return std::make_unique<LibvpxDecoder>(kVideoCodecVP8); }
std::unique_ptr<VideoEncoder> CreateVp9Encoder(const Environment&, Vp9EncoderSettings) {
    return std::make_unique<LibvpxEncoder>(kVideoCodecVP9);
}
std::unique_ptr<VP9Decoder> VP9Decoder::Create() { return std::make_unique<LibvpxDecoder>(kVideoCodecVP9); }

}  // namespace webrtc
