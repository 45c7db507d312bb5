/*
 * Encodes each video frame into one H.264 stream per simulcast size, with a separate OpenH264
 * instance for each. InitEncode() builds parallel vectors that share one index, where 0 is the
 * largest stream, the reverse of WebRTC's simulcast order. SetRates() then splits the bitrate and
 * switches streams on or off, and a stream switched on asks for a key frame. Encode() scales the
 * picture down from stream to stream, encodes those that are sending and passes each result to the
 * registered callback. Release() empties all the vectors together, and InitEncode() runs it before
 * building anew.
 */
#include "velmora_client_lib/velm_video/codec/h264/h264_encoder_impl.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/h264/openh264_symbols.h"
#include "webrtc/api/check.h"
#include "webrtc/codecs/realtime_config.h"

namespace com::velmora::video::codec {
namespace {

using openh264::library_function;
using openh264::library_loaded;
using openh264::warn;


using CreateEncoderFunction = int (*)(ISVCEncoder**);
using DestroyEncoderFunction = void (*)(ISVCEncoder*);

// Used for the warning about a failed conversion. The switch has no default, so a compiler that
// checks enum coverage can point out a new type; a value outside the enum still ends at "unknown".
const char* buffer_type_name(webrtc::VideoFrameBuffer::Type type)
{
    using Type = webrtc::VideoFrameBuffer::Type;
    switch (type) {
        case Type::kNative: return "kNative";
        case Type::kI420: return "kI420";
        case Type::kI420A: return "kI420A";
        case Type::kI422: return "kI422";
        case Type::kI444: return "kI444";
        case Type::kI010: return "kI010";
        case Type::kI210: return "kI210";
        case Type::kNV12: return "kNV12";
    }
    return "unknown";
}

// The bytes of one raw I420 picture: the first buffer of a stream holds a whole frame.
size_t i420_size(int width, int height)
{
    // Chroma sides round up, so odd sizes keep their last column and row: 5x3 has 15 luma bytes
    // and two chroma planes of 3x2, 27 in all.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
    return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma;
}

webrtc::VideoFrameType frame_type_of(EVideoFrameType type)
{
    switch (type) {
        case videoFrameTypeIDR: return webrtc::VideoFrameType::kVideoFrameKey;
        case videoFrameTypeI:
        case videoFrameTypeP:
        case videoFrameTypeSkip:
        case videoFrameTypeIPMixed: return webrtc::VideoFrameType::kVideoFrameDelta;
        default: return webrtc::VideoFrameType::kEmptyFrame;
    }
}

// Every NAL unit of every layer of `info`, start codes included, into a new buffer of exactly that size.
void gather_nal_units(const SFrameBSInfo& info, webrtc::EncodedImage& image)
{
    // The first pass only adds up lengths, so that the buffer can be allocated once at its final
    // size. The checks stop the process on a negative length or a sum that would overflow, either
    // of which would make the copy below run past the buffer.
    size_t required_capacity = 0;
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
        const SLayerBSInfo& layerInfo = info.sLayerInfo[layer];
        for (int nal = 0; nal < layerInfo.iNalCount; ++nal) {
            RTC_CHECK(layerInfo.pNalLengthInByte[nal] >= 0);
            RTC_CHECK(static_cast<size_t>(layerInfo.pNalLengthInByte[nal]) <=
                      std::numeric_limits<size_t>::max() - required_capacity);
            required_capacity += static_cast<size_t>(layerInfo.pNalLengthInByte[nal]);
        }
    }
    auto buffer = webrtc::EncodedImageBuffer::Create(required_capacity);
    size_t size = 0;
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
        const SLayerBSInfo& layerInfo = info.sLayerInfo[layer];
        size_t layer_length = 0;
        // The NAL units of a layer lie one after another in pBsBuf, so a single copy of their
        // summed length takes them all: lengths 10, 20 and 70 become one copy of 100 bytes.
        for (int nal = 0; nal < layerInfo.iNalCount; ++nal) layer_length += static_cast<size_t>(layerInfo.pNalLengthInByte[nal]);
        if (layer_length) std::memcpy(buffer->data() + size, layerInfo.pBsBuf, layer_length);
        size += layer_length;
    }
    // The image gets a fresh buffer on each call, so data handed out with an earlier picture is
    // not overwritten. With no layers or only empty ones the size is 0, which Encode() takes as a
    // skipped frame.
    image.SetEncodedData(buffer);
    image.set_size(size);
}

}  // namespace

// Picks the thread count from picture size and cores, and gives 1 if no limit is set. With a limit
// of 8, 1920x1080 (2073600 pixels) gets 8 threads on 9 cores; on 8 cores it falls through to the
// next test and gets 4. 1280x720 gets 4 from 3 cores up, while 640x480 is not above the last bound
// and gets 1.
int openh264_thread_count(std::optional<int> thread_limit, int width, int height, int cores)
{
    if (!thread_limit) return 1;
    // Widened before multiplying, so large sizes can't overflow int.
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels >= 1920LL * 960 && cores >= 9) return std::min(*thread_limit, 8);
    if (pixels > 1280LL * 960 && cores >= 6) return std::min(*thread_limit, 4);
    if (pixels > 640LL * 480 && cores >= 3) return std::min(*thread_limit, 4);
    return 1;
}

int number_of_simulcast_streams(const webrtc::VideoCodec& codec)
{
    // A count of 0 means no simulcast and is read as one stream.
    const int streams = std::clamp<int>(codec.numberOfSimulcastStreams, 1, webrtc::kMaxSimulcastStreams);
    unsigned max_sum = 0;
    for (int i = 0; i < streams; ++i) max_sum += codec.simulcastStream[i].maxBitrate;
    // If no stream has a maximum bitrate, the simulcast entries are taken as not filled in: three
    // streams with maxima 0, 0, 0 count as one.
    return max_sum == 0 ? 1 : streams;
}

// Requires streams ordered from smallest to largest, the last one matching the codec's own size
// and all sharing one aspect ratio, frame rate and temporal layer count. Encode() relies on the
// order, as it only ever scales downwards. Equal widths in neighbouring streams are accepted.
bool valid_simulcast_parameters(const webrtc::VideoCodec& codec, int streams)
{
    if (streams < 1 || streams > webrtc::kMaxSimulcastStreams) return false;
    const auto& top = codec.simulcastStream[streams - 1];
    if (top.width != codec.width || top.height != codec.height) return false;
    for (int i = 0; i < streams; ++i) {
        const auto& s = codec.simulcastStream[i];
        if (s.width <= 0 || s.height <= 0) return false;
        // Compares aspect ratios by cross-multiplying, which needs no rounding. Under 1280x720,
        // 640x360 passes (460800 on both sides), while 426x240 is refused (307200 against 306720).
        if (static_cast<long>(codec.width) * s.height != static_cast<long>(codec.height) * s.width) return false;
    }
    for (int i = 1; i < streams; ++i) {
        const auto& lower = codec.simulcastStream[i - 1];
        const auto& s = codec.simulcastStream[i];
        if (s.width < lower.width) return false;
        if (std::fabs(s.maxFramerate - lower.maxFramerate) > 1e-9f) return false;
        if (s.numberOfTemporalLayers != lower.numberOfTemporalLayers) return false;
    }
    return true;
}

// Returns nothing for counts other than 1 to 3; InitEncode() then leaves that stream without a
// scalability controller.
std::optional<webrtc::ScalabilityMode> temporal_scalability_mode(int temporal_layers)
{
    switch (temporal_layers) {
    case 1: return webrtc::ScalabilityMode::kL1T1;
    case 2: return webrtc::ScalabilityMode::kL1T2;
    case 3: return webrtc::ScalabilityMode::kL1T3;
    default: return std::nullopt;
    }
}

// Asks for a key frame only on the change from off to on, because the receiver has nothing recent
// to predict from after a pause. Repeating true, as each SetRates() call does, asks for nothing
// new.
void H264EncoderImpl::OpenH264StreamState::SetSending(bool send)
{
    if (send && !sending) key_frame_request = true;
    sending = send;
}

H264EncoderImpl::H264EncoderImpl(const webrtc::Environment& env, const webrtc::H264EncoderSettings& settings)
    : env_(env), packetization_mode_(settings.packetization_mode)
{
    // Room for the largest stream count is taken once, so the resizes in InitEncode() don't
    // reallocate. The downscaled buffers need one less, since the largest stream reads the input
    // frame directly.
    encoders_.reserve(webrtc::kMaxSimulcastStreams);
    pictures_.reserve(webrtc::kMaxSimulcastStreams);
    downscaled_buffers_.reserve(webrtc::kMaxSimulcastStreams - 1);
    configurations_.reserve(webrtc::kMaxSimulcastStreams);
    encoded_images_.reserve(webrtc::kMaxSimulcastStreams);
    svc_controllers_.reserve(webrtc::kMaxSimulcastStreams);
    scalability_modes_.reserve(webrtc::kMaxSimulcastStreams);
    tl0sync_limit_.reserve(webrtc::kMaxSimulcastStreams);
}

H264EncoderImpl::~H264EncoderImpl() { Release(); }

int H264EncoderImpl::InitEncode(const webrtc::VideoCodec* codec_settings, const webrtc::VideoEncoder::Settings& settings)
{
    // These checks come before Release(), so refused arguments leave a running encoder as it was.
    // Failures further down leave nothing configured.
    if (!codec_settings || codec_settings->codecType != webrtc::kVideoCodecH264 || codec_settings->maxFramerate == 0 ||
        codec_settings->width < 1 || codec_settings->height < 1)
        return webrtc::WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    if (const int released = Release(); released != webrtc::WEBRTC_VIDEO_CODEC_OK) return released;
    if (!library_loaded()) return webrtc::WEBRTC_VIDEO_CODEC_ERROR;

    const int streams = number_of_simulcast_streams(*codec_settings);
    if (streams > 1 && !valid_simulcast_parameters(*codec_settings, streams))
        return webrtc::WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;

    const size_t n = static_cast<size_t>(streams);
    downscaled_buffers_.resize(n - 1);
    encoders_.resize(n);
    pictures_.resize(n);
    configurations_.resize(n);
    encoded_images_.resize(n);
    svc_controllers_.resize(n);
    scalability_modes_.resize(n);
    tl0sync_limit_.resize(n);

    max_payload_size_ = settings.max_payload_size;
    number_of_cores_ = settings.number_of_cores;
    encoder_thread_limit_ = settings.encoder_thread_limit;
    codec_ = *codec_settings;
    if (codec_.numberOfSimulcastStreams == 0) {
        // The loop below takes its sizes from simulcastStream, so without simulcast entry 0 must
        // carry the codec's own size.
        codec_.simulcastStream[0].width = codec_.width;
        codec_.simulcastStream[0].height = codec_.height;
    }

    const auto create = library_function<CreateEncoderFunction>("WelsCreateSVCEncoder");
    if (!create) {
        warn("Failed to get WelsCreateSVCEncoder function");
        Release();
        return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
    }

    for (size_t i = 0; i < n; ++i) {
        // Turns the order round: with three streams, i = 0, 1, 2 gives simulcast index 2, 1, 0, so
        // the largest comes first and each later one can be scaled from its predecessor.
        const size_t idx = n - 1 - i;
        const webrtc::SimulcastStream& s = codec_.simulcastStream[idx];
        ISVCEncoder* encoder = nullptr;
        if (create(&encoder) != 0 || !encoder) {
            warn("Failed to create OpenH264 encoder");
            Release();
            return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
        }
        // Stored before anything else can fail, so that the Release() calls below also give this
        // instance back.
        encoders_[i] = encoder;

        OpenH264StreamState& state = configurations_[i];
        state.simulcast_idx = static_cast<int>(idx);
        // Stays off until SetRates() at the end finds a bitrate for the stream; that change from
        // off to on is what requests the first key frame.
        state.sending = false;
        state.width = s.width;
        state.height = s.height;
        state.max_frame_rate = static_cast<float>(codec_.maxFramerate);
        state.num_temporal_layers = std::max<int>(std::as_const(codec_).H264().numberOfTemporalLayers, s.numberOfTemporalLayers);
        if (i > 0) {
            // The chroma stride rounds up for odd widths: 321 gives 161. Slot i - 1 belongs to
            // stream i, as stream 0 has no scaled buffer.
            const int half = (state.width + 1) / 2;
            downscaled_buffers_[i - 1] = webrtc::I420Buffer::Create(state.width, state.height, state.width, half, half);
        }
        // Kilobits to bits per second: 300 becomes 300000. Every stream is initialized with the
        // full start rate, and the allocator's split replaces it below.
        state.target_bps = codec_.startBitrate * 1000;

        SEncParamExt params;
        // Reads encoders_[i] and configurations_[i], so both must be filled in by now.
        BuildEncoderParams(i, params);
        if (encoder->InitializeExt(&params) != 0) {
            warn("Failed to initialize OpenH264 encoder");
            Release();
            return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
        }
        int video_format = videoFormatI420;
        encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &video_format);

        webrtc::EncodedImage& image = encoded_images_[i];
        image.SetEncodedData(webrtc::EncodedImageBuffer::Create(i420_size(s.width, s.height)));
        image._encodedWidth = static_cast<uint32_t>(s.width);
        image._encodedHeight = static_cast<uint32_t>(s.height);
        image.set_size(0);

        // One above the highest temporal id, so the first picture of any upper layer counts as a
        // sync point in Encode().
        tl0sync_limit_[i] = static_cast<uint8_t>(state.num_temporal_layers);
        scalability_modes_[i] = temporal_scalability_mode(state.num_temporal_layers);
        if (scalability_modes_[i]) {
            svc_controllers_[i] = webrtc::CreateScalabilityStructure(*scalability_modes_[i]);
            if (!svc_controllers_[i]) {
                warn("Failed to create scalability structure");
                Release();
                return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
            }
        }
    }

    // Divides the start bitrate among the streams. It runs after the loop because SetRates()
    // touches every encoder and state.
    webrtc::SimulcastRateAllocator allocator(codec_);
    const auto allocation = allocator.Allocate(
        webrtc::VideoBitrateAllocationParameters(codec_.startBitrate * 1000, static_cast<double>(codec_.maxFramerate)));
    SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, static_cast<double>(codec_.maxFramerate)));
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

// Asks the live encoder for its current parameters rather than returning what was requested. An
// index out of range or an empty slot gives a zeroed structure.
SEncParamExt H264EncoderImpl::EncoderParams(size_t i) const
{
    SEncParamExt params{};
    if (i < encoders_.size() && encoders_[i]) encoders_[i]->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params);
    return params;
}

void H264EncoderImpl::BuildEncoderParams(size_t i, SEncParamExt& params) const
{
    const OpenH264StreamState& state = configurations_[i];
    // Must come first, as it fills the whole structure and would wipe out the settings below.
    encoders_[i]->GetDefaultParams(&params);
    const bool realtime_video = codec_.mode == webrtc::VideoCodecMode::kRealtimeVideo;
    switch (codec_.mode) {
        case webrtc::VideoCodecMode::kRealtimeVideo: params.iUsageType = CAMERA_VIDEO_REAL_TIME; break;
        case webrtc::VideoCodecMode::kScreensharing: params.iUsageType = SCREEN_CONTENT_REAL_TIME; break;
    }
    params.iPicWidth = state.width;
    params.iPicHeight = state.height;
    params.iTargetBitrate = static_cast<int>(state.target_bps);
    // Leaves the encoder with a target rate but no separate ceiling.
    params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    params.iRCMode = RC_BITRATE_MODE;
    params.fMaxFrameRate = state.max_frame_rate;
    // Lets rate control drop pictures to hold the target. Encode() then sees empty output and
    // moves on without calling back.
    params.bEnableFrameSkip = true;
    // Key frames at the start, on request and at the long interval alone: each costs many frames' bytes, and a
    // receiver that lost one asks. A scene change would make one too (a window switched to, in a share).
    params.uiIntraPeriod = webrtc::codecs::kKeyFrameIntervalFrames;
    params.bEnableSceneChangeDetect = false;
    params.uiMaxNalSize = 0;
    // Uses the picture size set above, so those assignments must stay ahead of it.
    params.iMultipleThreadIdc =
        static_cast<unsigned short>(openh264_thread_count(encoder_thread_limit_, params.iPicWidth, params.iPicHeight, number_of_cores_));
    params.bUseLoadBalancing = true;
    params.iComplexityMode = LOW_COMPLEXITY;
    params.bEnableDenoise = false;
    params.bEnableBackgroundDetection = false;
    params.bEnableSSEI = true;
    // On for camera video, off for screen content.
    params.bEnableAdaptiveQuant = realtime_video;
    // The same QP range, 22 to 45, is reported as scaling thresholds by GetEncoderInfo(); change
    // both together.
    params.iMaxQp = 45;
    params.iMinQp = 22;

    // Only spatial layer 0 is used, because each simulcast size has its own encoder. It repeats
    // the picture-level values, so it has to be filled in after them.
    SSpatialLayerConfig& layer = params.sSpatialLayers[0];
    layer.iVideoWidth = params.iPicWidth;
    layer.iVideoHeight = params.iPicHeight;
    layer.fFrameRate = params.fMaxFrameRate;
    layer.iSpatialBitrate = params.iTargetBitrate;
    layer.iMaxSpatialBitrate = params.iMaxBitrate;
    // OpenH264 makes one temporal layer whatever the stream asks; the scalability controller notices.
    params.iTemporalLayerNum = 1;
    switch (packetization_mode_) {
        case webrtc::H264PacketizationMode::NonInterleaved:
            // One slice per picture, of whatever size: this mode allows a NAL unit to be split
            // over several packets.
            layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
            layer.sSliceArgument.uiSliceNum = 1;
            break;
        case webrtc::H264PacketizationMode::SingleNalUnit:
            // Here a NAL unit has to fit one packet, so the encoder starts a new slice whenever
            // the payload limit would be passed. max_payload_size_ must be set before this runs,
            // which InitEncode() sees to.
            layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
            layer.sSliceArgument.uiSliceNum = 1;
            layer.sSliceArgument.uiSliceSizeConstraint = static_cast<unsigned>(max_payload_size_);
            logging::logMessage("Encoder is configured with NALU constraint: " + std::to_string(max_payload_size_) + " bytes",
                                logging::LogLevel_INFO, "", 0);
            break;
    }
}

int32_t H264EncoderImpl::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback)
{
    encoded_image_callback_ = callback;
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

// Works on a half-built encoder too: slots InitEncode() had not reached are null and are passed
// over. A second call finds empty vectors and does nothing. The callback stays registered.
int32_t H264EncoderImpl::Release()
{
    if (!encoders_.empty()) {
        const auto destroy = library_function<DestroyEncoderFunction>("WelsDestroySVCEncoder");
        // Instances made by the library can only be given back to it.
        if (!destroy) logging::logMessage("Failed to get WelsDestroySVCEncoder function", logging::LogLevel_CRITICAL, "", 0);
        while (!encoders_.empty()) {
            ISVCEncoder* openh264_encoder = encoders_.back();
            if (openh264_encoder) {
                // Uninitialize() has to precede destroy; if it reports a failure, the process
                // stops here.
                RTC_CHECK(0 == openh264_encoder->Uninitialize());
                destroy(openh264_encoder);
            }
            encoders_.pop_back();
        }
    }
    downscaled_buffers_.clear();
    configurations_.clear();
    encoded_images_.clear();
    pictures_.clear();
    tl0sync_limit_.clear();
    svc_controllers_.clear();
    scalability_modes_.clear();
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

// Applies a new bitrate split and frame rate. Calls before InitEncode() or with a rate below 1 fps
// change nothing, and a total bitrate of 0 pauses every stream while keeping its last settings.
void H264EncoderImpl::SetRates(const webrtc::VideoEncoder::RateControlParameters& parameters)
{
    if (encoders_.empty()) {
        warn("SetRates() while uninitialized.");
        return;
    }
    if (parameters.framerate_fps < 1.0) {
        std::ostringstream text;
        text << "Invalid frame rate: " << parameters.framerate_fps;
        warn(text.str());
        return;
    }
    if (parameters.bitrate.get_sum_bps() == 0) {
        for (auto& state : configurations_) state.SetSending(false);
        return;
    }
    // Drops the fraction: 29.97 is kept here as 29, while the streams get 29.97. The check for at
    // least 1 fps above keeps this from becoming 0.
    codec_.maxFramerate = static_cast<uint32_t>(parameters.framerate_fps);
    const size_t n = encoders_.size();
    for (size_t i = 0; i < n; ++i) {
        OpenH264StreamState& state = configurations_[i];
        // The allocation is in simulcast order, so the index is reversed again: of three streams,
        // stream 0 reads layer 2.
        state.target_bps = parameters.bitrate.GetSpatialLayerSum(n - 1 - i);
        state.max_frame_rate = static_cast<float>(parameters.framerate_fps);
        // A stream without a share of the bitrate is paused on its own, and its encoder keeps the
        // rates it had.
        if (state.target_bps) {
            state.SetSending(true);
            SBitrateInfo target_bitrate;
            std::memset(&target_bitrate, 0, sizeof(target_bitrate));
            target_bitrate.iLayer = SPATIAL_LAYER_ALL;
            target_bitrate.iBitrate = static_cast<int>(state.target_bps);
            encoders_[i]->SetOption(ENCODER_OPTION_BITRATE, &target_bitrate);
            float frame_rate = state.max_frame_rate;
            encoders_[i]->SetOption(ENCODER_OPTION_FRAME_RATE, &frame_rate);
        } else {
            state.SetSending(false);
        }
    }
}

int32_t H264EncoderImpl::Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* frame_types)
{
    if (encoders_.empty()) return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (!encoded_image_callback_) {
        warn("InitEncode() has been called, but a callback function has not been set with "
             "RegisterEncodeCompleteCallback()");
        return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    }
    const auto input = frame.video_frame_buffer();
    // A null buffer and a failed conversion both end in the warning below, which must not ask a
    // null buffer for its type.
    webrtc::scoped_refptr<webrtc::I420BufferInterface> frame_buffer = input ? input->ToI420() : nullptr;
    if (!frame_buffer) {
        warn(std::string("Failed to convert ") + (input ? buffer_type_name(input->type()) : "null") +
             " image to I420. Can't encode frame.");
        return webrtc::WEBRTC_VIDEO_CODEC_ENCODER_FAILURE;
    }
    // Both types have the three planes read below; the alpha plane of I420A is not encoded.
    RTC_CHECK(frame_buffer->type() == webrtc::VideoFrameBuffer::Type::kI420 ||
              frame_buffer->type() == webrtc::VideoFrameBuffer::Type::kI420A);

    // One sending stream with an open request makes all sending streams produce a key frame. This
    // is worked out before the loop, because the loop clears the requests one by one.
    bool send_key_frame = false;
    for (const auto& state : configurations_)
        if (state.key_frame_request && state.sending) send_key_frame = true;

    const size_t n = encoders_.size();
    for (size_t i = 0; i < n; ++i) {
        OpenH264StreamState& state = configurations_[i];
        SSourcePicture& picture = pictures_[i];
        // Pictures are prepared even for paused streams, since the next smaller stream scales from
        // this one. The tests that skip a stream must therefore stay below the scaling.
        std::memset(&picture, 0, sizeof(picture));
        picture.iPicWidth = state.width;
        picture.iPicHeight = state.height;
        picture.iColorFormat = videoFormatI420;
        picture.uiTimeStamp = frame.ntp_time_ms();
        if (i == 0) {
            picture.iStride[0] = frame_buffer->StrideY();
            picture.iStride[1] = frame_buffer->StrideU();
            picture.iStride[2] = frame_buffer->StrideV();
            // The cast is there because SSourcePicture has non-const plane pointers; the frame
            // serves as input only.
            picture.pData[0] = const_cast<uint8_t*>(frame_buffer->DataY());
            picture.pData[1] = const_cast<uint8_t*>(frame_buffer->DataU());
            picture.pData[2] = const_cast<uint8_t*>(frame_buffer->DataV());
        } else {
            // Each stream is scaled from the one above it, which is already at most twice its size.
            const SSourcePicture& above = pictures_[i - 1];
            webrtc::I420Buffer& target = *downscaled_buffers_[i - 1];
            picture.iStride[0] = target.StrideY();
            picture.iStride[1] = target.StrideU();
            picture.iStride[2] = target.StrideV();
            picture.pData[0] = target.MutableDataY();
            picture.pData[1] = target.MutableDataU();
            picture.pData[2] = target.MutableDataV();
            libyuv::I420Scale(above.pData[0], above.iStride[0], above.pData[1], above.iStride[1], above.pData[2],
                              above.iStride[2], above.iPicWidth, above.iPicHeight, picture.pData[0], picture.iStride[0],
                              picture.pData[1], picture.iStride[1], picture.pData[2], picture.iStride[2], picture.iPicWidth,
                              picture.iPicHeight, libyuv::kFilterBox);
        }

        if (!state.sending) continue;
        if (frame_types && i < frame_types->size() && (*frame_types)[i] == webrtc::VideoFrameType::kEmptyFrame) continue;

        const size_t simulcast_idx = static_cast<size_t>(state.simulcast_idx);
        const bool requested_key = frame_types && simulcast_idx < frame_types->size() &&
                                   (*frame_types)[simulcast_idx] == webrtc::VideoFrameType::kVideoFrameKey;
        const bool key_frame = send_key_frame || requested_key;
        if (key_frame) {
            encoders_[i]->ForceIntraFrame(true, -1);
            // Cleared only for a stream that gets this far, so a paused stream keeps its request
            // until it sends again.
            state.key_frame_request = false;
        }

        SFrameBSInfo info;
        std::memset(&info, 0, sizeof(info));
        std::vector<webrtc::ScalableVideoController::LayerFrameConfig> layer_frames;
        if (svc_controllers_[i]) {
            // The controller plans the picture before it is encoded, and must know whether a key
            // frame was asked for. Its modes here have one spatial layer, hence exactly one entry.
            layer_frames = svc_controllers_[i]->NextFrameConfig(key_frame);
            RTC_CHECK(layer_frames.size() == 1);
        }

        const int result = encoders_[i]->EncodeFrame(&picture, &info);
        if (result != 0) {
            warn("OpenH264 frame encoding failed, EncodeFrame returned " + std::to_string(result) + ".");
            // Ends the whole call: smaller streams get no picture for this frame, while larger
            // ones have already been delivered.
            return webrtc::WEBRTC_VIDEO_CODEC_ERROR;
        }

        webrtc::EncodedImage& image = encoded_images_[i];
        image._encodedWidth = static_cast<uint32_t>(state.width);
        image._encodedHeight = static_cast<uint32_t>(state.height);
        image.SetRtpTimestamp(frame.rtp_timestamp());
        image.SetColorSpace(frame.color_space());
        image._frameType = frame_type_of(info.eFrameType);
        image.SetSimulcastIndex(state.simulcast_idx);
        image.ntp_time_ms_ = frame.ntp_time_ms();
        image.capture_time_ms_ = frame.render_time_ms();
        image.rotation_ = frame.rotation();

        gather_nal_units(info, image);
        if (image.size() == 0) {
            warn("Encoder skipped frame, size is 0");
            // Nothing is delivered for this stream, but the remaining ones are still encoded.
            continue;
        }
        h264_bitstream_parser_.ParseBitstream(image.data(), image.size());
        // The QP is read back from the finished bitstream, and -1 marks it as unknown if the
        // parser finds none.
        image.qp_ = h264_bitstream_parser_.GetLastSliceQp().value_or(-1);

        webrtc::CodecSpecificInfo codec_specific;
        codec_specific.codecType = webrtc::kVideoCodecH264;
        codec_specific.codecSpecific.H264 = webrtc::CodecSpecificInfoH264();
        codec_specific.codecSpecific.H264.packetization_mode = packetization_mode_;
        // Remains so for streams with a single temporal layer.
        codec_specific.codecSpecific.H264.temporal_idx = webrtc::kNoTemporalIdx;
        codec_specific.codecSpecific.H264.idr_frame = info.eFrameType == videoFrameTypeIDR;
        codec_specific.codecSpecific.H264.base_layer_sync = false;
        if (state.num_temporal_layers > 1) {
            const uint8_t tid = info.sLayerInfo[0].uiTemporalId;
            codec_specific.codecSpecific.H264.temporal_idx = tid;
            // Marks the first picture of an upper layer since the last base picture, when no lower
            // upper layer came in between. With three layers the limit starts at 3: id 2 is a sync
            // and lowers it to 2, id 1 is a sync and lowers it to 1, another id 2 is not, and id 0
            // sets it back to 3.
            codec_specific.codecSpecific.H264.base_layer_sync = tid > 0 && tid < tl0sync_limit_[i];
            if (svc_controllers_[i]) {
                if (image._frameType == webrtc::VideoFrameType::kVideoFrameKey) {
                    // The encoder can make a key frame nobody asked for, for instance at the intra
                    // period. Planning again as a key frame restarts the controller's pattern, so
                    // that its expected id fits the picture.
                    layer_frames = svc_controllers_[i]->NextFrameConfig(true);
                    RTC_CHECK(layer_frames.size() == 1);
                }
                if (layer_frames[0].temporal_id != tid) {
                    warn("Encoder produced a frame with temporal id " + std::to_string(tid) + ", expected " +
                         std::to_string(layer_frames[0].temporal_id) + ".");
                    // Leaves before the callback and before the sync limit changes, so this
                    // picture counts for neither.
                    continue;
                }
                image.SetTemporalIndex(tid);
            }
            if (codec_specific.codecSpecific.H264.base_layer_sync) tl0sync_limit_[i] = tid;
            if (tid == 0) tl0sync_limit_[i] = static_cast<uint8_t>(state.num_temporal_layers);
        }
        // The mode is announced only if a controller planned the picture.
        if (svc_controllers_[i]) codec_specific.scalability_mode = scalability_modes_[i];
        // Runs on the calling thread, once per delivered stream and from the largest to the
        // smallest.
        encoded_image_callback_->OnEncodedImage(image, &codec_specific);
    }
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

webrtc::VideoEncoder::EncoderInfo H264EncoderImpl::GetEncoderInfo() const
{
    webrtc::VideoEncoder::EncoderInfo info;
    info.implementation_name = "OpenH264";
    // Low and high QP thresholds for WebRTC's quality scaler, equal to the encoder's own limits in
    // BuildEncoderParams().
    info.scaling_settings = webrtc::VideoEncoder::ScalingSettings(22, 45);
    info.supports_native_handle = false;
    info.has_trusted_rate_controller = true;
    info.is_hardware_accelerated = false;
    info.supports_simulcast = true;
    // Matches what Encode() works on; other formats cost a conversion through ToI420().
    info.preferred_pixel_formats = {webrtc::VideoFrameBuffer::Type::kI420};
    return info;
}

}  // namespace com::velmora::video::codec
