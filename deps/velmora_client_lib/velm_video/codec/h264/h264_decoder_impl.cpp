/*
 * Turns H.264 images into I420 frames with an instance made and destroyed through functions looked
 * up in the OpenH264 library. Decode() returns an error until Configure() has succeeded and a
 * callback is registered, in either order. Each image's stamps are remembered before decoding, so
 * that a picture that comes out can be matched to the image it came from. Release() destroys the
 * instance and forgets the stamps but keeps the callback, so a later Configure() can carry on with
 * it.
 */
#include "velmora_client_lib/velm_video/codec/h264/h264_decoder_impl.h"

#include <cstring>
#include <mutex>
#include <string>

#include "velmora_client_lib/velm_video/codec/h264/openh264_symbols.h"

namespace com::velmora::video::codec {
namespace {

using openh264::library_function;
using openh264::warn;

// Bounds the stamp history: the 17th image pushes out the stamps of the first.
constexpr size_t kRecentStamps = 16;

using CreateDecoderFunction = long (*)(ISVCDecoder**);
using DestroyDecoderFunction = void (*)(ISVCDecoder*);

// Gives `decoder` back to the library; without the library's function the instance can only be dropped.
void destroy_decoder(ISVCDecoder* decoder)
{
    if (const auto destroy = library_function<DestroyDecoderFunction>("WelsDestroyDecoder"))
        destroy(decoder);
    else
        warn("Failed to get WelsDestroyDecoder function");
}

}  // namespace

H264DecoderImpl::H264DecoderImpl() = default;

H264DecoderImpl::~H264DecoderImpl() { Release(); }

bool H264DecoderImpl::Configure(const webrtc::VideoDecoder::Settings& settings)
{
    // Release() takes decoder_guard_ itself and std::shared_mutex is not recursive, so this must
    // run before the lock below. A wrong codec type returns before it and leaves a running decoder
    // untouched.
    if (settings.codec_type() != webrtc::kVideoCodecH264 || Release() != webrtc::WEBRTC_VIDEO_CODEC_OK) return false;
    if (!openh264::library_loaded()) return false;
    std::unique_lock lock(decoder_guard_);
    const auto create = library_function<CreateDecoderFunction>("WelsCreateDecoder");
    if (!create) {
        warn("Failed to get WelsCreateDecoder function");
        return false;
    }
    ISVCDecoder* decoder = nullptr;
    const long created = create(&decoder);
    if (created != 0 || !decoder) {
        warn("OpenH264 decoder creation failed: " + std::to_string(created));
        return false;
    }
    // Zeroed first, so every field not set here reaches the library as zero rather than as stack
    // garbage.
    SDecodingParam params;
    std::memset(&params, 0, sizeof(params));
    params.uiTargetDqLayer = 255;
    // Lost slices are concealed by copying from an earlier picture.
    params.eEcActiveIdc = ERROR_CON_SLICE_COPY;
    params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    const long initialized = decoder->Initialize(&params);
    if (initialized != 0) {
        warn("OpenH264 decoder initialization failed: " + std::to_string(initialized));
        // The instance is still held by the local pointer alone, so it is given back here;
        // decoder_ stays null and Decode() keeps answering uninitialized.
        destroy_decoder(decoder);
        return false;
    }
    decoder_ = decoder;
    logging::logMessage("H264DecoderImpl created.", logging::LogLevel_INFO, "", 0);
    return true;
}

int32_t H264DecoderImpl::Decode(const webrtc::EncodedImage& input, bool, int64_t)
{
    // Held until the callback returns, so the instance can't be destroyed during a decode. The
    // callback must therefore not call Configure() or Release(), which want the same mutex
    // exclusively.
    std::shared_lock lock(decoder_guard_);
    if (!decoder_) {
        warn("H264DecoderImpl::Decode not initialized.");
        return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    }
    if (!decoded_image_callback_) {
        warn("Configure() has been called, but no callback function was set with RegisterDecodeCompleteCallback()");
        return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    }
    if (!input.GetEncodedData() || !input.data() || input.size() == 0) {
        warn("H264DecoderImpl::Decode no image data.");
        return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }

    SBufferInfo buffer_info;
    std::memset(&buffer_info, 0, sizeof(buffer_info));
    // OpenH264 hands this value back as uiOutYuvTimeStamp with the picture it belongs to, which is
    // the key for the lookup below.
    buffer_info.uiInBsTimeStamp = input.RtpTimestamp();
    {
        std::lock_guard stamps(stamps_mutex_);
        recent_stamps_.emplace_back(input.RtpTimestamp(), input.ntp_time_ms_);
        if (recent_stamps_.size() > kRecentStamps) recent_stamps_.pop_front();
    }
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    const DECODING_STATE state =
        decoder_->DecodeFrameNoDelay(input.data(), static_cast<int>(input.size()), planes, &buffer_info);
    if (state != dsErrorFree) {
        warn("OpenH264 DecodeFrameNoDelay error: " + std::to_string(static_cast<int>(state)));
        return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    // No error, but no finished picture either: nothing is delivered, and the stamps stay queued
    // for a later call.
    if (buffer_info.iBufferStatus != 1) {
        warn("Decode incomplete.");
        return webrtc::WEBRTC_VIDEO_CODEC_OK;
    }

    // OpenH264 reports two strides, one for luma and one shared by both chroma planes, hence
    // iStride[1] twice in the copy. The copy is needed because the planes belong to the decoder,
    // which reuses them.
    const SSysMEMBuffer& picture = buffer_info.UsrData.sSystemBuffer;
    webrtc::scoped_refptr<webrtc::I420Buffer> buffer;
    if (picture.iWidth > 0 && picture.iHeight > 0 && buffer_info.pDst[0] && buffer_info.pDst[1] && buffer_info.pDst[2])
        buffer = webrtc::I420Buffer::Copy(picture.iWidth, picture.iHeight, buffer_info.pDst[0], picture.iStride[0],
                                          buffer_info.pDst[1], picture.iStride[1], buffer_info.pDst[2], picture.iStride[1]);
    if (!buffer) {
        warn("Failed to create I420 buffer from decoded frame.");
        return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }
    // The picture's own image: the one whose RTP stamp OpenH264 carried through to it.
    const auto rtp_timestamp = static_cast<uint32_t>(buffer_info.uiOutYuvTimeStamp);
    // Falls back to the current image's time if the stamp has left the history. If an RTP stamp
    // occurs twice, the newer entry wins, since the loop runs to the end.
    int64_t ntp_time_ms = input.ntp_time_ms_;
    {
        std::lock_guard stamps(stamps_mutex_);
        for (const auto& [rtp, ntp] : recent_stamps_)
            if (rtp == rtp_timestamp) ntp_time_ms = ntp;
    }
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(buffer)
                                   .set_rtp_timestamp(rtp_timestamp)
                                   .set_ntp_time_ms(ntp_time_ms)
                                   .build();
    decoded_image_callback_->Decoded(frame, std::nullopt, std::nullopt);
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback)
{
    decoded_image_callback_ = callback;
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::Release()
{
    // Waits for running decodes to finish. The order, decoder_guard_ and then stamps_mutex_, is
    // the one Decode() uses, so the two can't deadlock.
    std::unique_lock lock(decoder_guard_);
    if (decoder_) destroy_decoder(decoder_);
    decoder_ = nullptr;
    std::lock_guard stamps(stamps_mutex_);
    // Stamps of the old stream must not match pictures of the next one.
    recent_stamps_.clear();
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

webrtc::VideoDecoder::DecoderInfo H264DecoderImpl::GetDecoderInfo() const
{
    webrtc::VideoDecoder::DecoderInfo info;
    info.implementation_name = ImplementationName();
    info.is_hardware_accelerated = false;
    return info;
}

const char* H264DecoderImpl::ImplementationName() const { return "OpenH264"; }

}  // namespace com::velmora::video::codec
