// VP8 and VP9 over libvpx: one realtime encoder per stream (CBR, error resilient, key frames on request) and
// a decoder that copies each picture out of libvpx's buffers.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <vpx/vpx_frame_buffer.h>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/picture_pool.h"
#include "webrtc/codecs/realtime_config.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"
#include "webrtc/codecs/vpx_frame_bound.h"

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

// The picture of a decoded image as I420: 4:2:0 in 8 bits copied; the other samplings (4:2:2, 4:4:4, 4:4:0)
// and depths (10 and 12 bits) of profiles 1 to 3 converted; null for a format libvpx does not give.
scoped_refptr<I420Buffer> I420OfImage(const vpx_image_t& img) {
    const int w = static_cast<int>(img.d_w), h = static_cast<int>(img.d_h);
    if (img.fmt == VPX_IMG_FMT_I420)
        return I420Buffer::Copy(w, h, img.planes[0], img.stride[0], img.planes[1], img.stride[1], img.planes[2], img.stride[2]);
    const bool high = (img.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0;
    const int sampling = img.fmt & ~VPX_IMG_FMT_HIGHBITDEPTH;
    if (sampling != VPX_IMG_FMT_I420 && sampling != VPX_IMG_FMT_I422 && sampling != VPX_IMG_FMT_I444 && sampling != VPX_IMG_FMT_I440)
        return nullptr;
    if (high && (img.bit_depth <= 8 || img.bit_depth > 16)) return nullptr;
    const int cw = img.x_chroma_shift ? (w + 1) / 2 : w, ch = img.y_chroma_shift ? (h + 1) / 2 : h;
    const uint8_t* planes[3] = {img.planes[0], img.planes[1], img.planes[2]};
    int strides[3] = {img.stride[0], img.stride[1], img.stride[2]};
    std::vector<uint8_t> narrowed;
    if (high) {
        // Each plane in 8 bits first (libyuv counts a 16-bit plane's stride in samples).
        narrowed.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
        uint8_t* to = narrowed.data();
        for (int i = 0; i < 3; ++i) {
            const int pw = i ? cw : w, ph = i ? ch : h;
            libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t*>(img.planes[i]), img.stride[i] / 2, to, pw,
                                      1 << (24 - img.bit_depth), pw, ph);
            planes[i] = to;
            strides[i] = pw;
            to += static_cast<size_t>(pw) * ph;
        }
    }
    auto out = I420Buffer::Create(w, h);
    libyuv::CopyPlane(planes[0], strides[0], out->MutableDataY(), out->StrideY(), w, h);
    uint8_t* const chroma[2] = {out->MutableDataU(), out->MutableDataV()};
    const int chroma_strides[2] = {out->StrideU(), out->StrideV()};
    for (int i = 0; i < 2; ++i)
        libyuv::ScalePlane(planes[i + 1], strides[i + 1], cw, ch, chroma[i], chroma_strides[i], (w + 1) / 2, (h + 1) / 2, libyuv::kFilterBox);
    return out;
}

// What libvpx holds for a stream beside the pool's pictures, for the largest picture of `picture_bytes` its frames
// declared: its state per block (mode info, segment and loop-filter maps, contexts), and for VP8, which takes no
// pool, its four pictures with their borders too.
int64_t LibvpxOwnBytes(VideoCodecType type, int64_t picture_bytes) {
    const int64_t state = picture_bytes * codecs::kLibvpxStatePerPictureBytePercent / 100;
    return type == kVideoCodecVP8 ? state + 4 * picture_bytes / 16 * 17 : state;
}

class LibvpxDecoder final : public VP9Decoder {
public:
    explicit LibvpxDecoder(VideoCodecType type) : type_(type) {}
    ~LibvpxDecoder() override { Release(); }

    bool Configure(const Settings& settings) override {
        Release();
        threads_ = static_cast<unsigned>(std::clamp(settings.number_of_cores(), 1, 4));
        return Open();
    }

    int32_t Decode(const EncodedImage& input, bool, int64_t) override {
        if (!initialized_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        if (!input.data() || input.size() == 0) return WEBRTC_VIDEO_CODEC_ERROR;
        vp9::References refs = refs_;
        const auto bytes = type_ == kVideoCodecVP8 ? std::optional(vp8::KeyFramePictureBytes(input.data(), input.size()))
                                                   : vp9::LargestPictureBytes(input.data(), input.size(), refs);
        if (!bytes) {
            if (!refused_index_)
                logMessage("A VP9 superframe whose index does not match its frames is dropped (and so are later ones)", 2, "", 0);
            refused_index_ = true;
            return WEBRTC_VIDEO_CODEC_ERROR;
        }
        if (*bytes > codecs::kMaxDecodedBytes) {
            // libvpx would size its buffers for the picture before finding anything wrong with the frame.
            if (*bytes != refused_bytes_)
                logMessage("A video frame whose picture takes " + std::to_string(*bytes >> 20) + " MiB is larger than the decoder takes (" +
                               std::to_string(codecs::kMaxDecodedBytes >> 20) + " MiB); it is dropped", 2, "", 0);
            refused_bytes_ = *bytes;
            return WEBRTC_VIDEO_CODEC_REFUSED_BUDGET;
        }
        // What libvpx holds of its own comes from the viewer's budget too: a stream past it is refused before
        // libvpx sizes itself for it.
        if (const int64_t own = LibvpxOwnBytes(type_, *bytes); own > own_reserved_) {
            if (!budget_->Take(own - own_reserved_)) return RefusePastBudget();
            own_reserved_ = own;
        }
        const uint8_t* data = input.data();
        size_t size = input.size();
        if (type_ == kVideoCodecVP9 && !vp9::SuperframeIndexSize(data, size)) {
            // Given a frame without an index, libvpx decodes whatever follows where the frame's data ends as
            // another frame, whose size nobody checked: an index of one frame ends the data there.
            wrapped_.assign(data, data + size);
            constexpr uint8_t kMarker = 0xc0 | (3 << 3);  // one frame, four bytes for its size
            wrapped_.push_back(kMarker);
            for (int b = 0; b < 4; ++b) wrapped_.push_back(static_cast<uint8_t>(size >> (8 * b)));
            wrapped_.push_back(kMarker);
            data = wrapped_.data();
            size = wrapped_.size();
        }
        const bool decoded = vpx_codec_decode(&ctx_, data, static_cast<unsigned>(size), nullptr, 0) == VPX_CODEC_OK;
        // A frame that failed may have left its format and sizes in the decoder, or not.
        refs_ = decoded ? refs : vp9::EitherOf(refs_, refs);
        // A picture refused leaves the frame's slots with the pictures they had, which the frames after it would
        // take for its own.
        if (pictures_.TakeRefused()) return RefusePastBudget();
        if (!decoded) return WEBRTC_VIDEO_CODEC_ERROR;
        vpx_codec_iter_t iter = nullptr;
        vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter);
        if (!img) return WEBRTC_VIDEO_CODEC_OK;  // nothing to show (a frame the encoder marked invisible)
        auto buffer = I420OfImage(*img);
        if (!buffer) {
            if (img->fmt != refused_format_)
                logMessage("A VP9 picture of format " + std::to_string(img->fmt) + " and depth " + std::to_string(img->bit_depth) +
                               " cannot be shown; it is dropped", 2, "", 0);
            refused_format_ = img->fmt;
            return WEBRTC_VIDEO_CODEC_REFUSED_FORMAT;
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
        Close();
        pictures_.Trim();
        return WEBRTC_VIDEO_CODEC_OK;
    }
    DecoderInfo GetDecoderInfo() const override { return {"libvpx", false}; }
    const char* ImplementationName() const override { return "libvpx"; }

private:
    bool Open() {
        vpx_codec_dec_cfg_t cfg{};
        cfg.threads = threads_;
        vpx_codec_iface_t* iface = type_ == kVideoCodecVP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
        if (vpx_codec_dec_init(&ctx_, iface, &cfg, 0) != VPX_CODEC_OK) return false;
        initialized_ = true;
        // VP9 keeps a picture for each reference slot a frame refreshed with a picture of its own: its pictures
        // come from the pool, whose budget bounds them all together. (VP8 keeps its four pictures at the key
        // frame's size, within the same budget, and takes no callbacks.)
        if (type_ == kVideoCodecVP9 &&
            vpx_codec_set_frame_buffer_functions(&ctx_, &LibvpxDecoder::TakePicture, &LibvpxDecoder::GivePicture, &pictures_) != VPX_CODEC_OK) {
            Close();
            return false;
        }
        return true;
    }
    // A stream past the viewer's budget: the decoder starts afresh (its pictures and what libvpx held of its own
    // given back), and the stream with its next key frame that fits.
    int32_t RefusePastBudget() {
        if (!refused_held_)
            logMessage(std::string("A ") + (type_ == kVideoCodecVP8 ? "VP8" : "VP9") + " stream would make the decoders hold more than " +
                           std::to_string(budget_->bytes() >> 20) +
                           " MiB (the viewer's budget for all its streams; reference slots each keep a picture); its frames are dropped "
                           "until the next key frame",
                       2, "", 0);
        refused_held_ = true;
        Close();
        pictures_.Trim();
        Open();
        return WEBRTC_VIDEO_CODEC_REFUSED_BUDGET;
    }
    // Destroys libvpx's decoder, which gives back its pictures and what it held of its own.
    void Close() {
        if (initialized_) vpx_codec_destroy(&ctx_);
        initialized_ = false;
        refs_ = {};
        budget_->Give(own_reserved_);
        own_reserved_ = 0;
    }
    static int TakePicture(void* pool, size_t bytes, vpx_codec_frame_buffer_t* fb) {
        fb->data = static_cast<codecs::PicturePool*>(pool)->Take(bytes);
        if (!fb->data) return -1;
        fb->size = bytes;
        fb->priv = fb->data;
        return 0;
    }
    static int GivePicture(void* pool, vpx_codec_frame_buffer_t* fb) {
        static_cast<codecs::PicturePool*>(pool)->Give(static_cast<const uint8_t*>(fb->priv));
        fb->priv = nullptr;
        return 0;
    }

    const VideoCodecType type_;
    const std::shared_ptr<codecs::PictureBudget> budget_ = codecs::ViewerPictureBudget();
    codecs::PicturePool pictures_{budget_};  // outlives ctx_, which gives its pictures back as it is destroyed
    int64_t own_reserved_ = 0;               // taken from budget_ for what libvpx holds of its own
    vpx_codec_ctx_t ctx_{};
    unsigned threads_ = 1;
    bool initialized_ = false;
    bool refused_held_ = false;  // a picture past the pool's budget was refused, logged once
    vp9::References refs_;        // the format and reference sizes that later VP9 frames are decoded with
    int64_t refused_bytes_ = 0;   // the picture bytes of the last frame refused as too large, logged once
    bool refused_index_ = false;  // a superframe with a wrong index was refused, logged once
    std::vector<uint8_t> wrapped_;  // a VP9 frame with its index of one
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
