/*
 * Encodes WebRTC frames with one libavcodec context per simulcast layer. InitEncode turns the
 * codec settings into layers and then opens scalers and contexts for them; layer 0 has the size of
 * the input, and with n layers, layer i is simulcast stream n-1-i. Encode references or wraps the
 * picture, crops and converts it, scales it for the further layers, sends it to each context and
 * collects packets, which are grouped by pts into images for the registered callback. SetRates
 * changes the layers' rates, in place or by reopening the contexts. The packet queue and the
 * codec-specific record are shared by the layers, so one layer is drained before the next is sent.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_encoder_base.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "velmora_client_lib/velm_video/codec/ffmpeg_log.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_encoder_impl.h"
#include "velmora_client_lib/velm_video/codec/hw_device.h"
#include "velmora_client_lib/velm_video/codec/option_documents.h"
#include "velmora_client_lib/velm_video/codec/pixel_formats.h"
#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"
#include "webrtc/codecs/coder_common.h"

namespace com::velmora::video::codec {

namespace {

constexpr int kOk = webrtc::WEBRTC_VIDEO_CODEC_OK;
constexpr int kError = webrtc::WEBRTC_VIDEO_CODEC_ERROR;
constexpr int kUninitialized = webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;

using ffmpeg_detail::debug;
using ffmpeg_detail::error_text;
using ffmpeg_detail::warn;

const char* buffer_type_name(webrtc::VideoFrameBuffer::Type type)
{
    switch (type) {
    case webrtc::VideoFrameBuffer::Type::kNative: return "kNative";
    case webrtc::VideoFrameBuffer::Type::kI420: return "kI420";
    case webrtc::VideoFrameBuffer::Type::kI420A: return "kI420A";
    case webrtc::VideoFrameBuffer::Type::kI422: return "kI422";
    case webrtc::VideoFrameBuffer::Type::kI444: return "kI444";
    case webrtc::VideoFrameBuffer::Type::kI010: return "kI010";
    case webrtc::VideoFrameBuffer::Type::kI210: return "kI210";
    case webrtc::VideoFrameBuffer::Type::kNV12: return "kNV12";
    }
    return "unknown";
}

// A reference over `data` that keeps the WebRTC buffer alive for as long as libavcodec holds the frame: an
// encoder with a look-ahead may still read the pixels after Encode returned.
void release_webrtc_buffer(void* opaque, uint8_t*) { delete static_cast<webrtc::scoped_refptr<webrtc::VideoFrameBuffer>*>(opaque); }

// The heap-allocated holder adds one reference to the WebRTC buffer, and libavutil gives it back
// through release_webrtc_buffer when the last AVBufferRef goes. The read-only flag justifies the
// const_cast: av_frame_make_writable copies such a buffer instead of letting anyone write into the
// caller's pixels.
AVBufferRef* keep_alive_reference(const webrtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer, const uint8_t* data,
                                  size_t size)
{
    auto* holder = new webrtc::scoped_refptr<webrtc::VideoFrameBuffer>(buffer);
    AVBufferRef* ref = av_buffer_create(const_cast<uint8_t*>(data), size, release_webrtc_buffer, holder,
                                        AV_BUFFER_FLAG_READONLY);
    // The free callback does not run when av_buffer_create fails, so the holder, and the reference
    // it has taken, must be dropped here.
    if (!ref) delete holder;
    return ref;
}

// A frame over the I420 planes of `buffer`, no pixels copied.
std::unique_ptr<AVFrame, AVFrameDeleter> wrap_i420(const webrtc::scoped_refptr<webrtc::I420BufferInterface>& buffer,
                                                   bool* buffers_failed)
{
    std::unique_ptr<AVFrame, AVFrameDeleter> frame(av_frame_alloc());
    if (!frame) return frame;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = buffer->width();
    frame->height = buffer->height();
    const uint8_t* planes[3] = {buffer->DataY(), buffer->DataU(), buffer->DataV()};
    const int strides[3] = {buffer->StrideY(), buffer->StrideU(), buffer->StrideV()};
    const int rows[3] = {buffer->height(), buffer->ChromaHeight(), buffer->ChromaHeight()};
    // Each plane gets its own reference to the same WebRTC buffer, so the memory lives until the
    // last plane is released. Sizes follow the stride rather than the width: 640x360 with strides
    // 640 and 320 gives 230400 bytes for Y and 57600 each for U and V.
    for (int p = 0; p < 3; ++p) {
        frame->data[p] = const_cast<uint8_t*>(planes[p]);
        frame->linesize[p] = strides[p];
        frame->buf[p] = keep_alive_reference(buffer, planes[p], static_cast<size_t>(strides[p]) * rows[p]);
        // The two failures are told apart for the caller: a null frame means the AVFrame itself
        // was not allocated, a set flag means a plane could not be referenced and the frame must
        // not be used.
        if (!frame->buf[p]) {
            *buffers_failed = true;
            return frame;
        }
    }
    return frame;
}

// Null stands for either failure, of the AVFrame or of its pixel buffer, so callers need a single
// check. Alignment 0 lets libavutil choose the one that suits the CPU.
std::unique_ptr<AVFrame, AVFrameDeleter> allocate_frame(int format, int width, int height)
{
    std::unique_ptr<AVFrame, AVFrameDeleter> frame(av_frame_alloc());
    if (!frame) return frame;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) frame.reset();
    return frame;
}

// Sizes and formats are fixed when the scaler is made, so a change of either needs a new one. The
// result can be null, and the caller owns it as a raw pointer.
SwsContext* make_scaler(int source_width, int source_height, int source_format, int width, int height, int format)
{
    return sws_getContext(source_width, source_height, static_cast<AVPixelFormat>(source_format), width, height,
                          static_cast<AVPixelFormat>(format), SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
}

// A tenth of the allocation, held between 10000 and 1000000 bits per second: 500000 gives 50000,
// 50000 gives 5000 and is raised to 10000, 20000000 gives 2000000 and is cut to 1000000.
uint32_t headroom(uint32_t allocated_bps)
{
    const auto deduction = static_cast<int64_t>(static_cast<float>(allocated_bps) * 0.1f);
    return static_cast<uint32_t>(std::clamp<int64_t>(deduction, 10000, 1000000));
}

}  // namespace

// What remains for the encoder after the headroom, with a floor of 30000: 500000 becomes 450000,
// while 35000 leaves 25000 and becomes 30000. The subtraction is signed because a small allocation
// goes below zero; 0 gives -10000, which unsigned arithmetic would turn into a huge rate.
uint32_t layer_target_bitrate(uint32_t allocated_bps)
{
    const int64_t target = static_cast<int64_t>(allocated_bps) - headroom(allocated_bps);
    return static_cast<uint32_t>(std::max<int64_t>(target, 30000));
}

// Only the step from not sending to sending asks for a key frame, since a receiver cannot start on
// a delta frame. Calling it again with true leaves the request as it was, so SetRates may do so on
// every change without forcing key frames.
void EncoderLayerConfig::SetSending(bool send)
{
    if (send && !sending) key_frame_request = true;
    sending = send;
}

// Only the options that differ from the probed defaults are kept for the contexts. The containers
// reserve room for the largest simulcast count, and downscaled_ one place fewer because layer 0 is
// encoded without scaling.
FFmpegEncoderBase::FFmpegEncoderBase(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env)
    : coder_(std::move(coder)), env_(env), options_(changed_options(coder_->merged_options, coder_->probed_options))
{
    layers_.reserve(webrtc::kMaxSimulcastStreams);
    contexts_.reserve(webrtc::kMaxSimulcastStreams);
    images_.reserve(webrtc::kMaxSimulcastStreams);
    controllers_.reserve(webrtc::kMaxSimulcastStreams);
    downscaled_.reserve(webrtc::kMaxSimulcastStreams - 1);
}

// Release leaves the packet queue alone, so the queue is emptied separately.
FFmpegEncoderBase::~FFmpegEncoderBase()
{
    Release();
    FreePendingPackets();
}

// The pointer is kept, not owned. Encode refuses frames while it is null, and EmitImage relies on
// that check when it calls it.
int32_t FFmpegEncoderBase::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback)
{
    callback_ = callback;
    return kOk;
}

// Drops what CreateEncoder builds and keeps layers_, the chosen formats and the rates. That lets
// Encode rebuild the contexts for a new pixel format without another InitEncode.
void FFmpegEncoderBase::FreeCodecState()
{
    contexts_.clear();
    device_.reset();
    free_sws_context(input_scaler_);
    converted_.reset();
    downscaled_.clear();
    // The vector holds raw pointers, so clearing it without this loop would leak the scalers.
    for (auto& scaler : downscalers_) free_sws_context(scaler);
    downscalers_.clear();
    rtp_timestamps_.clear();
    images_.clear();
    controllers_.clear();
    modes_.clear();
}

// With the contexts and layers gone, Encode answers "uninitialised". The rates in rates_ survive,
// and the next InitEncode starts from them.
int32_t FFmpegEncoderBase::Release()
{
    FreeCodecState();
    layers_.clear();
    return kOk;
}

void FFmpegEncoderBase::FreePendingPackets() { pending_.clear(); }

// The three hooks are empty here: without a codec class filling them, the generic context fields
// set in this code apply alone.
void FFmpegEncoderBase::SetupCodecContext(AVCodecContext*, size_t, size_t) {}
void FFmpegEncoderBase::FillCodecSpecificInfo(webrtc::CodecSpecificInfo&) {}
void FFmpegEncoderBase::ApplyRates(AVCodecContext*, const EncoderLayerConfig&, uint32_t, uint32_t, float) {}

webrtc::VideoEncoder::EncoderInfo FFmpegEncoderBase::GetEncoderInfo() const
{
    EncoderInfo info;
    info.implementation_name = "FFmpeg (" + coder_->name + ")";
    // A description without a hardware configuration is one of libavcodec's software encoders.
    info.is_hardware_accelerated = coder_->hw_config != nullptr;
    info.supports_native_handle = false;
    // One instance serves all the streams itself, with a context for each.
    info.supports_simulcast = true;
    info.preferred_pixel_formats = {webrtc::VideoFrameBuffer::Type::kI420};
    // Any size is accepted because Encode crops odd rows and columns off to fit the chroma grid.
    info.requested_resolution_alignment = 1;
    return info;
}

// Everything earlier is released first, so a failed call leaves no old encoder running either. The
// core count has to be stored before CreateEncoder, because SetupContext derives the thread count
// from it.
int FFmpegEncoderBase::InitEncode(const webrtc::VideoCodec* codec_settings, const Settings& settings)
{
    Release();
    max_payload_size_ = settings.max_payload_size;
    cores_ = settings.number_of_cores;
    if (const int result = SetupStreamConfigurations(codec_settings); result != kOk) return result;
    const int created = CreateEncoder();
    // Whatever failed, nothing half built may serve a frame: Encode answers "uninitialised" until the next
    // InitEncode succeeds.
    if (created != kOk) Release();
    return created;
}

// Fills layers_ from the settings without opening anything. A refused parameter returns before
// CreateEncoder, so the contexts stay empty and Encode keeps refusing frames.
int FFmpegEncoderBase::SetupStreamConfigurations(const webrtc::VideoCodec* codec_settings)
{
    if (!codec_settings || codec_settings->codecType != CodecType() || codec_settings->maxFramerate == 0 ||
        codec_settings->width == 0 || codec_settings->height == 0)
        return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    const int n = number_of_simulcast_streams(*codec_settings);
    if (n >= 2 && !valid_simulcast_parameters(*codec_settings, n))
        return webrtc::WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
    layers_.resize(static_cast<size_t>(n));
    codec_settings_ = *codec_settings;
    // Without simulcast entries the picture's own size goes into stream 0, so the loop below reads
    // its sizes from one place in both cases.
    if (codec_settings_.numberOfSimulcastStreams == 0) {
        codec_settings_.simulcastStream[0].width = codec_settings_.width;
        codec_settings_.simulcastStream[0].height = codec_settings_.height;
    }
    // Rates from an earlier SetRates or InitEncode are kept; the start bitrate is shared out only
    // when there are none. It comes in kilobits, hence the factor: 300 becomes 300000.
    if (!rates_) {
        webrtc::SimulcastRateAllocator allocator(codec_settings_);
        const double fps = codec_settings_.maxFramerate;
        rates_ = RateControlParameters(
            allocator.Allocate(webrtc::VideoBitrateAllocationParameters(codec_settings_.startBitrate * 1000, fps)), fps);
    }
    // The chroma subsampling gives the grid that a layer's size must fit: 4:2:0 has a shift of 1
    // both ways and so steps of 2, 4:4:4 has steps of 1. An unknown format falls back to 1, which
    // cuts nothing.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(coder_->sw_pixel_format));
    const int step_x = descriptor ? 1 << descriptor->log2_chroma_w : 1;
    const int step_y = descriptor ? 1 << descriptor->log2_chroma_h : 1;
    for (int i = 0; i < n; ++i) {
        // The order is reversed: with three streams, layer 0 is stream 2 and layer 2 is stream 0.
        // CreateEncoder and SetRates use the same n-1-i, so the three must change together.
        const int idx = n - 1 - i;
        const webrtc::SimulcastStream& s = codec_settings_.simulcastStream[idx];
        EncoderLayerConfig& layer = layers_[static_cast<size_t>(i)];
        layer.simulcast_index = idx;
        // Cleared first so that SetSending below sees a start and requests a key frame, even if
        // the layer object is reused.
        layer.sending = false;
        layer.width = s.width;
        layer.height = s.height;
        // Rounded down to the chroma step: 641 wide with a step of 2 becomes 640. The full size is
        // kept beside it, as Encode checks frames against the full size and crops by the
        // difference.
        layer.aligned_width = align_to(s.width, step_x, false);
        layer.aligned_height = align_to(s.height, step_y, false);
        layer.target_bitrate = layer_target_bitrate(rates_->bitrate.GetSpatialLayerSum(static_cast<size_t>(idx)));
        layer.max_frame_rate = static_cast<float>(rates_->framerate_fps);
        if (const int result = SetupLayerConfig(static_cast<size_t>(i), static_cast<size_t>(idx)); result != 0) {
            warn("Failed to setup codec configurations for stream " + std::to_string(i));
            return result;
        }
        layer.SetSending(layer.target_bitrate != 0);
    }
    return kOk;
}

// Sets up the step from the input's pixel format to the encoder's, at layer 0's cut size on both
// sides, so only the format changes. True without a scaler means that no conversion is needed;
// Encode makes the same comparison of formats before it uses converted_.
bool FFmpegEncoderBase::PrepareInputConversion()
{
    free_sws_context(input_scaler_);
    converted_.reset();
    if (input_format_ == sw_format_ || layers_.empty()) return true;
    const std::string& name = coder_->name;
    const EncoderLayerConfig& top = layers_[0];
    input_scaler_ =
        make_scaler(top.aligned_width, top.aligned_height, input_format_, top.aligned_width, top.aligned_height, sw_format_);
    if (!input_scaler_) {
        warn("Failed to create sws context for encoder " + name);
        return false;
    }
    converted_ = allocate_frame(sw_format_, top.aligned_width, top.aligned_height);
    if (!converted_) {
        warn("Failed to allocate converted AVFrame for encoder " + name);
        return false;
    }
    return true;
}

// Builds all the state for the layers already in layers_. It can return an error with part of it
// in place, and both callers then call Release.
int FFmpegEncoderBase::CreateEncoder()
{
    const size_t n = layers_.size();
    contexts_.resize(n);
    images_.resize(n);
    controllers_.resize(n);
    modes_.resize(n);
    // Both callers free the codec state first, and there is always at least one layer.
    downscaled_.resize(n - 1);
    // The entries start as null, so FreeCodecState can walk the whole list even when creation
    // stopped halfway.
    downscalers_.assign(n - 1, nullptr);

    const std::string& name = coder_->name;
    // The lookup is kept across Release, since the coder and its name do not change for this
    // object.
    if (!av_codec_) av_codec_ = avcodec_find_encoder_by_name(name.c_str());
    if (!av_codec_) {
        warn("Failed to find encoder with name:" + name);
        return kError;
    }
    // A description without a hardware configuration is one of libavcodec's software encoders: no device.
    if (coder_->hw_config && !device_) {
        device_.reset(create_hw_device(coder_->hw_config->device_type));
        if (!device_) {
            warn("Failed to create hardware device context");
            return kError;
        }
    }
    // Encode may already have chosen a format to suit its input; the coder's default fills in only
    // when none is set.
    if (sw_format_ == AV_PIX_FMT_NONE) sw_format_ = coder_->sw_pixel_format;
    if (sw_format_ == AV_PIX_FMT_NONE) {
        warn("Software pixel format is not set for encoder " + name);
        return kError;
    }
    if (!PrepareInputConversion()) return kError;

    for (size_t i = 0; i < n; ++i) {
        if (SetupContext(i, n - 1 - i) != kOk) {
            warn("Failed to initialize encoder");
            return kError;
        }
        const EncoderLayerConfig& layer = layers_[i];
        if (i > 0) {
            const EncoderLayerConfig& top = layers_[0];
            downscaled_[i - 1] = allocate_frame(sw_format_, layer.aligned_width, layer.aligned_height);
            if (!downscaled_[i - 1]) {
                warn("Failed to allocate downscaled frame buffer");
                return kError;
            }
            // Each smaller layer is scaled straight from layer 0's picture and not from its
            // neighbour, so scaling losses do not add up.
            downscalers_[i - 1] = make_scaler(top.aligned_width, top.aligned_height, sw_format_, layer.aligned_width,
                                              layer.aligned_height, sw_format_);
        }
        images_[i].set_size(0);
        // A layer whose temporal layers give no mode gets no controller, and EmitImage then leaves
        // the scalability mode untouched.
        modes_[i] = temporal_scalability_mode(layer.temporal_layers);
        if (modes_[i]) {
            controllers_[i] = webrtc::CreateScalabilityStructure(*modes_[i]);
            if (!controllers_[i]) {
                warn("Failed to create scalability structure");
                return kError;
            }
        }
    }
    return kOk;
}

// Opens the context of layer i, for CreateEncoder and again when SetRates has to reopen. Replacing
// the old context drops any picture it still held. All fields and options are set before
// avcodec_open2, which reads them as it opens the encoder.
int FFmpegEncoderBase::SetupContext(size_t i, size_t stream)
{
    const std::string& name = coder_->name;
    if (!av_codec_) {
        warn("av_codec_ is not set, cannot setup encoder " + name);
        return kError;
    }
    // If the allocation fails the slot stays null, which Encode checks before it uses the context.
    contexts_[i].reset(avcodec_alloc_context3(av_codec_));
    if (!contexts_[i]) {
        warn("Failed to allocate AVCodecContext for encoder " + name);
        return kError;
    }
    AVCodecContext* c = contexts_[i].get();
    EncoderLayerConfig& layer = layers_[i];
    c->width = layer.aligned_width;
    c->height = layer.aligned_height;
    // libavcodec takes the coded size for the encoded one when both are set; the encoder codes the cut size.
    c->coded_width = layer.aligned_width;
    c->coded_height = layer.aligned_height;
    const AVCodecHWConfig* hw = coder_->hw_config;
    // With a frames context the encoder reads pictures from device memory, and Encode uploads each
    // one into a frame of this pool. sw_format_ is the pixel layout used for that upload.
    // Otherwise the context gets only the device, if there is one.
    if (hw && (hw->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX)) {
        BufferRefOwner frames(create_hw_frames_context(device_.get(), hw->pix_fmt, sw_format_, layer.aligned_width,
                                                       layer.aligned_height));
        if (!frames) return kError;
        av_buffer_unref(&c->hw_frames_ctx);
        // The context takes a reference of its own, because `frames` gives up its reference at the
        // end of this block.
        c->hw_frames_ctx = av_buffer_ref(frames.get());
        if (!c->hw_frames_ctx) return kError;
    } else if (device_) {
        c->hw_device_ctx = av_buffer_ref(device_.get());
    }
    // Whole frames per second, at least 1, so the time base never has a zero denominator: 29.97
    // becomes 29 and 0.5 becomes 1. Encode counts pts in frames, so one tick is one frame.
    const int fps = std::max(1, static_cast<int>(layer.max_frame_rate));
    c->time_base = {1, fps};
    c->framerate = {fps, 1};
    c->sw_pix_fmt = static_cast<AVPixelFormat>(sw_format_);
    c->pix_fmt = hw ? hw->pix_fmt : static_cast<AVPixelFormat>(sw_format_);
    // Records what the context is opened with. SetRates compares against these values and not
    // against the last request.
    layer.applied_target_bitrate = layer.target_bitrate;
    layer.applied_frame_rate = layer.max_frame_rate;
    // The maximum equals the average, and the buffer set below holds one second at that rate, so a
    // burst has to be made up for within about a second. The buffer size is an int, hence the cap
    // at INT_MAX.
    c->rc_max_rate = layer.target_bitrate;
    c->bit_rate = layer.target_bitrate;
    // Without a buffer to measure it over, encoders drop the maximum (libx264 says so and ignores it).
    c->rc_buffer_size = static_cast<int>(std::min<uint32_t>(layer.target_bitrate, INT_MAX));
    // A layer gets its maximum with the first rate change; until then libavcodec's own tolerance stands rather
    // than a negative one.
    if (layer.max_bitrate > layer.target_bitrate)
        c->bit_rate_tolerance = static_cast<int32_t>(layer.max_bitrate - layer.target_bitrate);
    c->slices = 1;
    if (!hw) {
        // A software encoder left to itself takes threads by the machine's cores, and libx264's frame threads
        // hold back a frame each: the threads follow the picture, and split each frame.
        c->thread_count = webrtc::codecs::RealtimeEncoderThreads(layer.aligned_width, layer.aligned_height, fps, cores_);
        c->thread_type = FF_THREAD_SLICE;
    }
    debug("Setting up encoder parameters for stream " + std::to_string(i) + "options: " + options_.dump());
    // The configured options go in before the codec's hook, so the hook can still override them.
    // They live in the encoder's private data, which can be set by name only if the encoder has an
    // option class.
    if (c->priv_data && av_codec_->priv_class) apply_option_document(c->priv_data, options_);
    SetupCodecContext(c, i, stream);
    return avcodec_open2(c, av_codec_, nullptr) < 0 ? kError : kOk;
}

// Encodes one frame on every layer that is sending. Packets the encoders have ready reach the
// callback before this returns; an encoder that looks ahead may deliver this picture's packets
// during a later call.
int32_t FFmpegEncoderBase::Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* frame_types)
{
    if (!callback_) {
        warn("InitEncode() has been called, but a callback function has not been set with "
             "RegisterEncodeCompleteCallback()");
        return kUninitialized;
    }
    if (contexts_.empty() || layers_.empty()) return kUninitialized;
    // Kept as the fallback for an image whose pts finds no entry in rtp_timestamps_.
    last_rtp_timestamp_ = frame.rtp_timestamp();

    // The picture to encode is always a reference of our own: cropping it leaves the caller's frame alone.
    std::unique_ptr<AVFrame, AVFrameDeleter> source;
    int input_format = AV_PIX_FMT_YUV420P;
    const auto buffer = frame.video_frame_buffer();
    if (!buffer) return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    if (buffer->type() == VLAVBuffer::kType) {
        const AVFrame* wrapped = static_cast<const VLAVBuffer*>(buffer.get())->GetFrame();
        source.reset(av_frame_alloc());
        if (!source || !wrapped || av_frame_ref(source.get(), wrapped) < 0) {
            warn("Failed to allocate AVFrame");
            return kError;
        }
        input_format = source->format;
        // The buffer's own references do not hold its memory; this one does, for every copy libavcodec makes.
        av_buffer_unref(&source->opaque_ref);
        source->opaque_ref = keep_alive_reference(buffer, wrapped->data[0], 0);
        if (!source->opaque_ref) {
            warn("Failed to create AVFrame buffers");
            return kError;
        }
    } else {
        const auto i420 = buffer->ToI420();
        if (!i420) {
            warn(std::string("Failed to convert ") + buffer_type_name(buffer->type()) +
                 " image to I420. Can't encode frame.");
            return webrtc::WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
        }
        bool buffers_failed = false;
        source = wrap_i420(i420, &buffers_failed);
        if (!source) {
            warn("Failed to allocate AVFrame");
            return kError;
        }
        if (buffers_failed) {
            warn("Failed to create AVFrame buffers");
            return kError;
        }
    }

    // Runs only when the input's format changes. A format the encoder accepts is passed through,
    // any other is converted to the coder's default: I420 into an encoder that takes only NV12
    // goes through converted_. input_format_ is stored first because PrepareInputConversion
    // compares it with sw_format_.
    if (input_format != input_format_) {
        input_format_ = input_format;
        const auto& accepted = coder_->pixel_formats;
        const int wanted = std::find(accepted.begin(), accepted.end(), input_format) != accepted.end()
                               ? input_format
                               : coder_->sw_pixel_format;
        // The pixel format is fixed when a context is opened, so a new one means rebuilding the
        // contexts. If it stays the same, only the input scaler is replaced and the encoders run
        // on.
        if (wanted != sw_format_) {
            sw_format_ = wanted;
            FreeCodecState();
            if (CreateEncoder() != kOk) {
                // Nothing half built may serve later frames: they are refused until the next InitEncode.
                Release();
                return kError;
            }
        } else if (!PrepareInputConversion()) {
            Release();
            return kError;
        }
    }
    if (contexts_.empty()) return kUninitialized;

    const EncoderLayerConfig& top = layers_[0];
    // The input is not scaled to fit: it must have layer 0's full size, before the cut to the
    // chroma grid.
    if (source->width != top.width || source->height != top.height) {
        warn("Frame of " + std::to_string(source->width) + "x" + std::to_string(source->height) +
             " does not match the configured " + std::to_string(top.width) + "x" + std::to_string(top.height));
        return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    if (top.width != top.aligned_width || top.height != top.aligned_height) {
        // Cuts at the bottom and right edges, so the first pixel stays where it is. A 641x361
        // frame on a 640x360 layer loses one column and one row.
        source->crop_bottom = static_cast<size_t>(top.height - top.aligned_height);
        source->crop_right = static_cast<size_t>(top.width - top.aligned_width);
        if (av_frame_apply_cropping(source.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
            warn("Failed to crop frame");
            return kError;
        }
    }

    // A pending request on one sending layer makes a key frame on all the layers encoded in this
    // call. A key frame asked for through frame_types concerns its own stream only.
    bool key_frame_needed = false;
    for (const auto& layer : layers_) key_frame_needed |= layer.sending && layer.key_frame_request;

    AVFrame* picture = source.get();
    if (input_format_ != sw_format_) {
        if (!input_scaler_ || !converted_) {
            warn("sws context or convert buffer undefined");
            return kError;
        }
        // An encoder may still hold the buffer from an earlier frame. Making it writable gives
        // this frame a new buffer in that case, so pixels not yet encoded are not overwritten.
        if (av_frame_make_writable(converted_.get()) < 0 || convert_frame(converted_.get(), picture, input_scaler_) != 0) {
            warn("Failed to convert frame");
            return kError;
        }
        picture = converted_.get();
    }

    // The counter serves as pts and, modulo 65536, as the key to the RTP timestamp, which
    // EmitImage looks up again from the packet's pts. The modulo bounds the map: frame 65537
    // replaces the entry of frame 1.
    ++frame_counter_;
    picture->pts = static_cast<int64_t>(frame_counter_);
    rtp_timestamps_[static_cast<uint16_t>(frame_counter_ % 65536)] = frame.rtp_timestamp();

    // The record's codec part is a union: the member of this codec starts from its defaults.
    codec_specific_.codecType = CodecType();
    switch (codec_specific_.codecType) {
    case webrtc::kVideoCodecVP9: codec_specific_.codecSpecific.VP9 = webrtc::CodecSpecificInfoVP9(); break;
    case webrtc::kVideoCodecH264: codec_specific_.codecSpecific.H264 = webrtc::CodecSpecificInfoH264(); break;
    default: codec_specific_.codecSpecific.VP8 = webrtc::CodecSpecificInfoVP8(); break;
    }
    FillCodecSpecificInfo(codec_specific_);

    for (size_t i = 0; i < layers_.size(); ++i) {
        AVFrame* layer_picture = picture;
        if (i > 0) {
            if (!downscaled_[i - 1] || !downscalers_[i - 1]) {
                warn("Downscaled frame or sws context undefined");
                return kError;
            }
            // The same protection as for converted_: the previous picture of this layer may still
            // be in the encoder's hands.
            if (av_frame_make_writable(downscaled_[i - 1].get()) < 0 ||
                convert_frame(downscaled_[i - 1].get(), picture, downscalers_[i - 1]) != 0) {
                warn("Failed to scale frame");
                return kError;
            }
            layer_picture = downscaled_[i - 1].get();
        }
        EncoderLayerConfig& layer = layers_[i];
        if (!layer.sending) continue;
        // The frame types are per simulcast stream, for skipping as for key frames.
        const auto simulcast = static_cast<size_t>(layer.simulcast_index);
        if (frame_types && simulcast < frame_types->size() &&
            (*frame_types)[simulcast] == webrtc::VideoFrameType::kEmptyFrame)
            continue;
        const bool key_frame = key_frame_needed || (frame_types && simulcast < frame_types->size() &&
                                                    (*frame_types)[simulcast] == webrtc::VideoFrameType::kVideoFrameKey);
        AVCodecContext* context = contexts_[i].get();
        if (!context) return kUninitialized;  // a reopening after a rate change failed to allocate it
        layer_picture->pict_type = key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        SetKeyFrame(context, key_frame);
        // Cleared only once the layer gets this far, so a layer skipped above keeps its request
        // for a later frame.
        if (key_frame) layer.key_frame_request = false;

        std::unique_ptr<AVFrame, AVFrameDeleter> hw_frame;
        if (context->hw_frames_ctx) {
            hw_frame.reset(av_frame_alloc());
            if (!hw_frame) {
                warn("Failed to allocate AVFrame for encoder");
                return kError;
            }
            if (av_hwframe_get_buffer(context->hw_frames_ctx, hw_frame.get(), 0) < 0) {
                warn("Failed to get hardware frame buffer for encoder");
                return kError;
            }
            if (av_hwframe_transfer_data(hw_frame.get(), layer_picture, 0) < 0) {
                warn("Failed to transfer data to hardware frame for encoder");
                return kError;
            }
            // The transfer copies pixels and not frame properties, so the picture type, and the
            // pts below, are set on the hardware frame by hand.
            hw_frame->pict_type = layer_picture->pict_type;
        }
        AVFrame* to_send = hw_frame ? hw_frame.get() : layer_picture;
        to_send->pts = static_cast<int64_t>(frame_counter_);
        images_[i].SetColorSpace(frame.color_space());

        // EAGAIN from sending means that the encoder's output must be collected before it takes
        // more, so the packets are fetched and the same picture is sent again. Collecting has to
        // end in EAGAIN, meaning the encoder is drained for now; any other result, end of stream
        // included, is an error here.
        for (;;) {
            const int sent = avcodec_send_frame(context, to_send);
            if (sent != 0 && sent != AVERROR(EAGAIN)) {
                warn("Failed to encode frame: " + error_text(sent));
                return kError;
            }
            const int collected = CollectPackets(i);
            if (collected != AVERROR(EAGAIN)) {
                warn("Failed to drain encoder: " + error_text(collected));
                return kError;
            }
            if (sent == 0) break;
        }
    }
    return kOk;
}

int FFmpegEncoderBase::ReceivePacket(AVCodecContext* context, AVPacket* packet)
{
    return avcodec_receive_packet(context, packet);
}

// Fetches packets until the encoder has no more and joins neighbours with the same pts into one
// image. With pts 7, 7, 8 the arrival of 8 emits the two packets of 7, and the closing EAGAIN
// emits 8. That last flush also empties the shared queue for the next layer. Returns the code that
// ended the loop, never 0.
int FFmpegEncoderBase::CollectPackets(size_t layer)
{
    AVCodecContext* context = contexts_[layer].get();
    for (;;) {
        PacketOwner packet(av_packet_alloc());
        if (!packet) return AVERROR(ENOMEM);
        const int received = ReceivePacket(context, packet.get());
        if (received != 0) {
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) EmitImage(layer);
            return received;
        }
        // Empty, corrupt and discardable packets are left out and do not end the group being
        // collected.
        if (packet->size <= 0 || (packet->flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD))) continue;
        // For the first packet the queue is empty and EmitImage returns at once, so this only
        // records the pts of the new group.
        if (pending_.empty() || packet->pts != pending_pts_) {
            EmitImage(layer);
            pending_pts_ = packet->pts;
        }
        pending_.push_back(std::move(packet));
    }
}

void FFmpegEncoderBase::EmitImage(size_t i)
{
    if (pending_.empty()) return;
    const EncoderLayerConfig& layer = layers_[i];
    webrtc::EncodedImage& image = images_[i];
    image._encodedWidth = static_cast<uint32_t>(layer.width);
    image._encodedHeight = static_cast<uint32_t>(layer.height);
    const AVPacket* first = pending_.front().get();
    // Must give the same key as Encode. The unsigned cast keeps the remainder in range for a
    // negative pts: -1 gives 65535.
    const auto entry = rtp_timestamps_.find(static_cast<uint16_t>(static_cast<uint64_t>(first->pts) % 65536));
    // The fallback moves on by one each time, so two unmatched images in a row do not share a
    // timestamp.
    image.SetRtpTimestamp(entry != rtp_timestamps_.end() ? entry->second : last_rtp_timestamp_++);
    const bool key = (first->flags & AV_PKT_FLAG_KEY) != 0;
    image._frameType = key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    image.SetSimulcastIndex(layer.simulcast_index);

    // The sizes are summed first so that the image is one contiguous buffer: packets of 1200 and
    // 800 bytes make 2000, the second copied at offset 1200.
    size_t total = 0;
    for (const auto& packet : pending_) total += static_cast<size_t>(packet->size);
    auto data = webrtc::EncodedImageBuffer::Create(total);
    size_t offset = 0;
    for (const auto& packet : pending_) {
        std::memcpy(data->data() + offset, packet->data, static_cast<size_t>(packet->size));
        offset += static_cast<size_t>(packet->size);
    }
    image.SetEncodedData(data);
    image.set_size(total);

    ProcessEncodedImage(image, first, codec_specific_, i);
    if (controllers_[i]) {
        // The pattern advances with every image; our layer's records carry only the mode.
        controllers_[i]->NextFrameConfig(key);
        codec_specific_.scalability_mode = modes_[i];
    }
    callback_->OnEncodedImage(image, &codec_specific_);
    // `first` points into the queue, so the queue is emptied only after ProcessEncodedImage has
    // used it.
    FreePendingPackets();
}

// Stores the new rates in every layer, then decides whether the encoders must hear of them. Rates
// equal to the last ones and frame rates below 1 are turned away before anything changes.
void FFmpegEncoderBase::SetRates(const RateControlParameters& parameters)
{
    if (contexts_.empty()) {
        warn("SetRates() while uninitialized.");
        return;
    }
    if (parameters.framerate_fps < 1.0) {
        warn("Invalid frame rate: " + std::to_string(parameters.framerate_fps));
        return;
    }
    if (rates_ && rates_->bitrate == parameters.bitrate && rates_->framerate_fps == parameters.framerate_fps) return;
    rates_ = parameters;

    bool changed = false;
    const size_t n = contexts_.size();
    const auto fps = static_cast<float>(parameters.framerate_fps);
    for (size_t i = 0; i < n && i < layers_.size(); ++i) {
        EncoderLayerConfig& layer = layers_[i];
        layer.target_bitrate = layer_target_bitrate(parameters.bitrate.GetSpatialLayerSum(n - 1 - i));
        // A tenth above the target, 1100000 for 1000000. ApplyRatesInPlace takes the difference as
        // the tolerance.
        layer.max_bitrate = static_cast<uint32_t>(layer.target_bitrate * 1.1);
        layer.max_frame_rate = fps;
        // One layer past the threshold is enough to update them all, so the test stops there while
        // the loop goes on storing rates.
        if (!changed) {
            if (layer.applied_target_bitrate) {
                const uint32_t applied = *layer.applied_target_bitrate;
                const int64_t difference = std::llabs(static_cast<int64_t>(applied) - layer.target_bitrate);
                // The frame rate must move by more than 10, or the bitrate by more than 200000 and
                // also more than a tenth. From 1000000, 1150000 is too small a step and 1300000
                // counts; from 5000000, 5300000 is only 6 percent and does not.
                changed = !layer.applied_frame_rate || std::fabs(*layer.applied_frame_rate - fps) > 10 ||
                          (difference > 200000 && applied != 0 && static_cast<double>(difference) / applied > 0.1);
            } else {
                changed = true;
            }
        }
        layer.SetSending(true);
    }
    // An encoder that takes every change in place skips the threshold.
    if (CanUpdateRates() && AlwaysUpdateRates()) {
        ApplyRatesInPlace();
        return;
    }
    // The applied values stay as they were, so small steps add up: three rises of 90000 from
    // 1000000 pass the threshold at the third, with 270000.
    if (!changed) return;
    if (!CanUpdateRates()) {
        debug("Rate change above threshold, reinitializing encoders");
        for (size_t i = 0; i < n; ++i)
            if (SetupContext(i, n - 1 - i) != kOk) warn("Failed to re-initialize encoder");
        return;
    }
    ApplyRatesInPlace();
    debug("Rate change above threshold, updating rates");
}

// Writes each layer's stored rates into its open context and records them as applied, then lets
// the codec's hook pass them on to the encoder.
void FFmpegEncoderBase::ApplyRatesInPlace()
{
    for (size_t i = 0; i < contexts_.size() && i < layers_.size(); ++i) {
        EncoderLayerConfig& layer = layers_[i];
        AVCodecContext* context = contexts_[i].get();
        if (!context) continue;
        layer.applied_target_bitrate = layer.target_bitrate;
        layer.applied_frame_rate = layer.max_frame_rate;
        context->rc_max_rate = layer.target_bitrate;
        context->bit_rate = layer.target_bitrate;
        context->rc_buffer_size = static_cast<int>(std::min<uint32_t>(layer.target_bitrate, INT_MAX));
        // Unsigned, so max_bitrate must not be below the target; SetRates sets both just before
        // calling this.
        const uint32_t tolerance = layer.max_bitrate - layer.target_bitrate;
        context->bit_rate_tolerance = static_cast<int>(tolerance);
        // The fraction is dropped, 29.97 giving 29. It cannot reach 0, as SetRates refuses frame
        // rates below 1.
        context->framerate = {static_cast<int>(layer.max_frame_rate), 1};
        ApplyRates(context, layer, layer.target_bitrate, tolerance, layer.max_frame_rate);
    }
}

}  // namespace com::velmora::video::codec
