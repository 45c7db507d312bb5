// The floors' own coders: a libvpx encoder with the realtime settings our send path gives it and a libvpx
// decoder of the same codec, called directly, and the screen's grab converted to I420 with libyuv.
#pragma once

#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "webrtc/api/video/video_frame.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/realtime_config.h"

namespace velmora_bench {

// The cores our send path tells its encoder it may use.
inline int SendPathCores() { return webrtc::codecs::AvailableCores(); }

class Vpx_Coders {
public:
    // `cores` as our send path passes them to its encoder.
    Vpx_Coders(webrtc::VideoCodecType type, int width, int height, int fps, int bitrate_bps, int cores) : type_(type)
    {
        webrtc::VideoCodec codec;
        codec.codecType = type;
        codec.width = static_cast<uint16_t>(width);
        codec.height = static_cast<uint16_t>(height);
        codec.maxFramerate = static_cast<uint32_t>(fps);
        codec.startBitrate = static_cast<unsigned>(bitrate_bps / 1000);
        codec.maxBitrate = static_cast<unsigned>(bitrate_bps / 1000);
        const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), cores, 1200);
        vpx_codec_enc_cfg_t cfg;
        const bool vp8 = type == webrtc::kVideoCodecVP8;
        ok_ = webrtc::codecs::VpxRealtimeConfig(type, codec, settings, &cfg) &&
              vpx_codec_enc_init(&encoder_, vp8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx(), &cfg, 0) == VPX_CODEC_OK;
        if (!ok_) return;
        webrtc::codecs::VpxRealtimeControls(type, &encoder_);
        // Our receive path's decoder: two cores.
        vpx_codec_dec_cfg_t dec_cfg{};
        dec_cfg.threads = 2;
        ok_ = vpx_codec_dec_init(&decoder_, vp8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx(), &dec_cfg, 0) == VPX_CODEC_OK;
        duration_ = static_cast<unsigned long>(90000 / fps);
    }
    ~Vpx_Coders()
    {
        vpx_codec_destroy(&encoder_);
        vpx_codec_destroy(&decoder_);
    }
    Vpx_Coders(const Vpx_Coders&) = delete;
    Vpx_Coders& operator=(const Vpx_Coders&) = delete;
    bool ok() const { return ok_; }

    // Encodes frame `index` (a key frame when asked); the encoded frames that come out, in order (none on an
    // error).
    std::vector<std::vector<uint8_t>> Encode(const webrtc::I420BufferInterface& frame, int64_t index, bool key)
    {
        vpx_image_t img;
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(frame.width()), static_cast<unsigned>(frame.height()), 1,
                     const_cast<uint8_t*>(frame.DataY()));
        webrtc::codecs::PointAtPlanes(img, frame);
        std::vector<std::vector<uint8_t>> out;
        if (vpx_codec_encode(&encoder_, &img, index * duration_, duration_, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) !=
            VPX_CODEC_OK)
            return out;
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&encoder_, &it)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            const auto* bytes = static_cast<const uint8_t*>(pkt->data.frame.buf);
            out.emplace_back(bytes, bytes + pkt->data.frame.sz);
        }
        return out;
    }

    // Decodes one encoded frame; the last picture that comes out (valid until the next call), null when none.
    const vpx_image_t* Decode(const std::vector<uint8_t>& encoded)
    {
        vpx_codec_decode(&decoder_, encoded.data(), static_cast<unsigned>(encoded.size()), nullptr, 0);
        const vpx_image_t* last = nullptr;
        vpx_codec_iter_t out = nullptr;
        while (const vpx_image_t* picture = vpx_codec_get_frame(&decoder_, &out)) last = picture;
        return last;
    }

    // Encodes frame `index` (a key frame when asked) and decodes what comes out; the last picture's size, 0x0
    // when none was decoded.
    std::pair<unsigned, unsigned> EncodeDecode(const webrtc::I420BufferInterface& frame, int64_t index, bool key)
    {
        std::pair<unsigned, unsigned> size{0, 0};
        for (const auto& encoded : Encode(frame, index, key))
            if (const vpx_image_t* picture = Decode(encoded)) size = {picture->d_w, picture->d_h};
        return size;
    }

private:
    const webrtc::VideoCodecType type_;
    vpx_codec_ctx_t encoder_{}, decoder_{};
    unsigned long duration_ = 3000;
    bool ok_ = false;
};

// BGRA rows `stride` bytes apart into `i420` (of the same size).
inline void ToI420(const uint8_t* bgra, int stride, webrtc::I420Buffer& i420)
{
    libyuv::ARGBToI420(bgra, stride, i420.MutableDataY(), i420.StrideY(), i420.MutableDataU(), i420.StrideU(),
                       i420.MutableDataV(), i420.StrideV(), i420.width(), i420.height());
}

}  // namespace velmora_bench
