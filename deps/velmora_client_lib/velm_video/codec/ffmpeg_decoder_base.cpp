/*
 * Decodes WebRTC images with an FFmpeg decoder and hands I420 pictures to the registered callback.
 * Configure only records the settings: the first image, or one with a new size, makes Decode call
 * SetUpFor, which releases the old state and has OpenContext build the codec context. Each image
 * then goes in as one packet, and DrainDecoder takes out the finished pictures, downloading or
 * converting those that are not already 4:2:0 in memory. Subclasses steer this through virtual
 * hooks for header parsing, extradata and context set-up. A callback must be registered before
 * Decode, and Release returns the object to the state where the next image sets everything up
 * again.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_decoder_base.h"

#include <climits>
#include <cstring>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "velmora_client_lib/velm_video/codec/ffmpeg_log.h"
#include "velmora_client_lib/velm_video/codec/hw_device.h"
#include "velmora_client_lib/velm_video/codec/option_documents.h"
#include "velmora_client_lib/velm_video/codec/pixel_formats.h"
#include "webrtc/api/ref_count.h"

namespace com::velmora::video::codec {

namespace {

// The values of WebRTC's own video codec return codes, so callers can compare them directly.
constexpr int32_t kOk = 0;
constexpr int32_t kError = -1;
constexpr int32_t kBadParameter = -4;
constexpr int32_t kUninitialized = -7;

using ffmpeg_detail::debug;
using ffmpeg_detail::error_text;
using ffmpeg_detail::now_ms;
using ffmpeg_detail::warn;

// libavutil gives null for a format it does not know, AV_PIX_FMT_NONE included; the fallback text
// lets callers build a std::string from the result.
const char* format_name(int format)
{
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "NONE";
}

// WebRTC's I420 view of a decoded picture: the AVFrame's own planes, kept alive by the shared frame.
class AVFrameI420Buffer : public webrtc::I420BufferInterface {
public:
    // Shares ownership, so the planes stay valid for as long as WebRTC holds the buffer, even
    // after the decoder has been released.
    explicit AVFrameI420Buffer(std::shared_ptr<AVFrame> frame) : frame_(std::move(frame)) {}
    int width() const override { return frame_->width; }
    int height() const override { return frame_->height; }
    int StrideY() const override { return frame_->linesize[0]; }
    int StrideU() const override { return frame_->linesize[1]; }
    int StrideV() const override { return frame_->linesize[2]; }
    const uint8_t* DataY() const override { return frame_->data[0]; }
    const uint8_t* DataU() const override { return frame_->data[1]; }
    const uint8_t* DataV() const override { return frame_->data[2]; }

private:
    std::shared_ptr<AVFrame> frame_;
};

}  // namespace

// av_frame_free drops the frame's buffer references as well as the struct; it clears only this
// local copy of the pointer.
void AVFrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }

// Keeps the configured options whose "value" differs from the default's, so that only real changes
// are applied to the codec. With a configured value of 4 and a default of 4 the entry is dropped;
// with a default of 2 it stays. Entries without a default, or without a "value" on both sides,
// stay too, and a configured document that is not an object gives an empty one.
nlohmann::json changed_options(const nlohmann::json& configured, const nlohmann::json& defaults)
{
    nlohmann::json result = configured.is_object() ? configured : nlohmann::json::object();
    if (!defaults.is_object()) return result;
    for (auto it = result.begin(); it != result.end();) {
        const auto other = defaults.find(it.key());
        if (other != defaults.end() && it->is_object() && other->is_object() && it->contains("value") &&
            other->contains("value") && (*it)["value"] == (*other)["value"])
            it = result.erase(it);
        else
            ++it;
    }
    return result;
}

// The coder description is dereferenced here and throughout, so it must not be null.
FFmpegDecoderBase::FFmpegDecoderBase(std::shared_ptr<CoderInfo> coder)
    : coder_(std::move(coder)),
      options_(changed_options(coder_->merged_options, coder_->probed_options)),
      implementation_name_("FFmpeg (" + coder_->name + ")")
{
}

// A call from a destructor resolves to this class's Release, as any subclass part is already gone.
FFmpegDecoderBase::~FFmpegDecoderBase() { Release(); }

// Opens nothing: the context waits for an image, whose header may change the size or supply the
// extradata. SetUpFor calls this again with settings_ itself, so the assignment must tolerate
// being given its own member.
bool FFmpegDecoderBase::Configure(const Settings& settings)
{
    settings_ = settings;
    width_ = settings.max_render_width();
    height_ = settings.max_render_height();
    aligned_width_ = align_to(width_, 2, true);
    aligned_height_ = align_to(height_, 2, true);
    return true;
}

int32_t FFmpegDecoderBase::RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback)
{
    callback_ = callback;
    return kOk;
}

// Drops what belongs to one opened decoder. The callback, settings, sizes and the looked-up codec
// stay, so a later Decode can set up again without a new Configure. With context_ null, SetUpFor
// cannot take its early return.
int32_t FFmpegDecoderBase::Release()
{
    context_.reset();
    free_sws_context(scaler_);
    received_.reset();
    download_.reset();
    device_.reset();
    packet_.reset();
    color_space_.reset();
    qp_.reset();
    return kOk;
}

webrtc::VideoDecoder::DecoderInfo FFmpegDecoderBase::GetDecoderInfo() const
{
    DecoderInfo info;
    info.implementation_name = implementation_name_;
    // True only while a device is held, so it is false before the first image has been set up and
    // after Release.
    info.is_hardware_accelerated = static_cast<bool>(device_);
    FillDecoderInfo(info);
    return info;
}

const char* FFmpegDecoderBase::ImplementationName() const { return implementation_name_.c_str(); }

// Defaults of the hooks: nothing extra on the context, no header information, no extradata, a
// generic codec type. Without header information SetUpFor relies on the sizes the image itself
// carries.
void FFmpegDecoderBase::SetupCodecContext(AVCodecContext*, const Settings&) {}
ImageHeaderInfo FFmpegDecoderBase::ParseImageHeader(const webrtc::EncodedImage&) { return {}; }
bool FFmpegDecoderBase::NeedsExtradata() const { return false; }
std::vector<uint8_t> FFmpegDecoderBase::ExtractExtradata(const webrtc::EncodedImage&) { return {}; }
void FFmpegDecoderBase::OnFrameDecoded(webrtc::VideoFrame::Builder&, const AVFrame*, const AVCodecContext*) {}
webrtc::VideoCodecType FFmpegDecoderBase::CodecType() const { return webrtc::kVideoCodecGeneric; }
void FFmpegDecoderBase::FillDecoderInfo(DecoderInfo&) const {}

// Feeds one image and delivers the finished pictures through the callback before returning.
int32_t FFmpegDecoderBase::Decode(const webrtc::EncodedImage& image, bool, int64_t)
{
    if (!callback_) return kUninitialized;
    if (!image.GetEncodedData() || !image.data() || image.size() == 0) return kBadParameter;
    if (!SetUpFor(image)) {
        // Nothing half set up may serve the next image: it runs the whole set-up again.
        Release();
        warn("Failed to configure decoder " + coder_->name);
        return kUninitialized;
    }
    // AVPacket holds its size as an int, so a larger image would be cut by the cast below.
    if (image.size() > static_cast<size_t>(INT_MAX)) return kError;
    // The packet only borrows the image's bytes. It carries no buffer reference, so libavcodec
    // copies the data if it must keep it beyond the send, and the const_cast leads to no write.
    packet_->data = const_cast<uint8_t*>(image.data());
    packet_->size = static_cast<int>(image.size());
    // The RTP timestamp travels as the pts and is cut back to 32 bits when the picture comes out.
    packet_->pts = image.RtpTimestamp();
    decode_start_ms_ = now_ms();
    // Must follow SetUpFor, whose Release clears the colour space. An image without one keeps the
    // last known value.
    if (image.color_space()) color_space_ = image.color_space();

    // EAGAIN from the send means the decoder has output waiting: draining makes room and the same
    // packet is sent again. Once the packet is accepted, one more drain delivers what is ready and
    // the loop ends. EAGAIN from the drain is the normal end, meaning more input is needed.
    for (;;) {
        const int sent = avcodec_send_packet(context_.get(), packet_.get());
        if (sent != 0 && sent != AVERROR(EAGAIN)) {
            warn("Failed to decode frame: " + error_text(sent));
            return kError;
        }
        const int drained = DrainDecoder();
        if (drained != 0 && drained != AVERROR(EAGAIN)) {
            warn("Failed to drain decoder: " + error_text(drained));
            return kError;
        }
        if (sent == 0) return kOk;
    }
}

// Makes the decoder ready for this image, reusing the open context while the size is unchanged. On
// false the members may be half built; Decode then releases them.
bool FFmpegDecoderBase::SetUpFor(const webrtc::EncodedImage& image)
{
    const ImageHeaderInfo header = ParseImageHeader(image);
    if (header.qp) qp_ = header.qp;
    // The header's size counts only when both sides are known; otherwise the image's own fields
    // are used. A zero there means unknown: with 1280x720 open, an image marked 0x0 keeps the
    // context, while one marked 640x360 rebuilds it.
    const int width = header.width && header.height ? *header.width : static_cast<int>(image._encodedWidth);
    const int height = header.width && header.height ? *header.height : static_cast<int>(image._encodedHeight);
    if (width != 0 && height != 0 && (width != width_ || height != height_)) {
        // Stored in the settings because Configure below reads the sizes back from them.
        settings_.set_max_render_resolution(width, height);
        width_ = width;
        height_ = height;
        aligned_width_ = align_to(width, 2, true);
        aligned_height_ = align_to(height, 2, true);
    } else if (context_) {
        return true;
    }

    Release();
    // The image that opens the decoder reports its own header's QP too.
    if (header.qp) qp_ = header.qp;
    if (!Configure(settings_)) return false;
    const std::string& name = coder_->name;
    // Looked up once and kept across Release; the codec description is static data of libavcodec
    // and is not owned here.
    if (!av_codec_) av_codec_ = avcodec_find_decoder_by_name(name.c_str());
    if (!av_codec_) {
        warn("Failed to find decoder with name:" + name);
        return false;
    }
    // A description without a hardware configuration is one of libavcodec's software decoders: no device.
    if (coder_->hw_config && !device_) {
        device_.reset(create_hw_device(coder_->hw_config->device_type));
        if (!device_) {
            warn("Failed to create hardware device context");
            return false;
        }
    }
    if (coder_->sw_pixel_format == AV_PIX_FMT_NONE) {
        warn("Software pixel format is not set for decoder " + name);
        return false;
    }
    received_.reset(av_frame_alloc());
    download_.reset(av_frame_alloc());
    if (!received_ || !download_) {
        warn("Failed to allocate AVFrame for decoder " + name);
        return false;
    }
    // The frame that receives hardware pictures which are not plain 4:2:0, in the coder's software
    // format.
    download_->format = coder_->sw_pixel_format;
    download_->width = aligned_width_;
    download_->height = aligned_height_;
    debug("Dimensions: " + std::to_string(aligned_width_) + "x" + std::to_string(aligned_height_));
    if (av_frame_get_buffer(download_.get(), 0) < 0) {
        warn("Failed to allocate converted AVFrame buffer for decoder" + name);
        return false;
    }
    if (coder_->sw_pixel_format != AV_PIX_FMT_YUV420P) {
        // Source and target sizes are equal, so this converts only the pixel format, for example
        // NV12 to planar 4:2:0. A coder that already yields planar 4:2:0 leaves scaler_ unset.
        scaler_ = sws_getContext(aligned_width_, aligned_height_, static_cast<AVPixelFormat>(coder_->sw_pixel_format),
                                 aligned_width_, aligned_height_, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr,
                                 nullptr, nullptr);
        if (!scaler_) {
            warn("Failed to create sws context for decoder " + name);
            return false;
        }
    }
    packet_.reset(av_packet_alloc());
    if (!packet_ || !OpenContext(image)) {
        warn("Failed to initialize decoder");
        return false;
    }
    return true;
}

// Every field, option and the extradata must be in place before avcodec_open2, which reads them.
bool FFmpegDecoderBase::OpenContext(const webrtc::EncodedImage& image)
{
    const std::string& name = coder_->name;
    context_.reset(avcodec_alloc_context3(av_codec_));
    if (!context_) {
        warn("Failed to allocate codec context for decoder " + name);
        return false;
    }
    AVCodecContext* c = context_.get();
    c->framerate = {0, 1};
    c->time_base = {1, 30};
    c->width = c->coded_width = aligned_width_;
    c->height = c->coded_height = aligned_height_;
    c->pix_fmt = c->sw_pix_fmt = static_cast<AVPixelFormat>(coder_->sw_pixel_format);
    c->thread_count = settings_.number_of_cores();
    // Slice threads work within one picture; frame threads would hold pictures back, adding delay
    // to a live stream.
    c->thread_type = FF_THREAD_SLICE;
    // AVGetFormat is static and finds its decoder through this pointer, so the object must stay at
    // its address while the context lives.
    c->opaque = this;
    if (coder_->hw_config) {
        c->get_format = [](AVCodecContext* context, const AVPixelFormat* offered) {
            return static_cast<AVPixelFormat>(AVGetFormat(context, reinterpret_cast<const int*>(offered)));
        };
        // Without the frames-context method the codec needs only the device, and the context gets
        // its own reference to it. With that method, AVGetFormat supplies a frames context
        // instead.
        if (!(coder_->hw_config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX))
            c->hw_device_ctx = av_buffer_ref(device_.get());
    }
    debug("Setting up decoder parameters for stream options: " + options_.dump());
    if (c->priv_data && av_codec_->priv_class) apply_option_document(c->priv_data, options_);
    // Runs after the common fields and options, so a subclass can override them.
    SetupCodecContext(c, settings_);

    if (NeedsExtradata()) {
        const std::vector<uint8_t> extradata = ExtractExtradata(image);
        // An image that yields no extradata, such as a VP9 stream joined between key frames, fails
        // the set-up. Decode releases everything, and the following images try again until one
        // provides it.
        if (extradata.empty()) return false;
        // The context takes ownership and libavcodec frees this memory, so it must come from
        // av_malloc. The zeroed padding is required because bitstream readers may read past the
        // end.
        c->extradata = static_cast<uint8_t*>(av_malloc(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return false;
        std::memcpy(c->extradata, extradata.data(), extradata.size());
        std::memset(c->extradata + extradata.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        c->extradata_size = static_cast<int>(extradata.size());
    }
    return avcodec_open2(c, av_codec_, nullptr) >= 0;
}

// Chooses the hardware format while decoding. AV_PIX_FMT_NONE refuses all offers, so a hardware
// coder does not slip into software decoding here.
int FFmpegDecoderBase::AVGetFormat(AVCodecContext* context, const int* offered)
{
    const int chosen = first_hw_pixel_format(offered);
    if (chosen == AV_PIX_FMT_NONE) return AV_PIX_FMT_NONE;
    auto* self = static_cast<FFmpegDecoderBase*>(context->opaque);
    if (!self || !self->device_ || !self->coder_->hw_config) return AV_PIX_FMT_NONE;
    if (!(self->coder_->hw_config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX)) return chosen;
    debug(std::string("AVGetFormat, format: ") + format_name(chosen) + ", sw_format: " + format_name(context->sw_pix_fmt) +
          ", width: " + std::to_string(context->width) + ", height: " + std::to_string(context->height));
    BufferRefOwner frames(
        create_hw_frames_context(self->device_.get(), chosen, context->sw_pix_fmt, context->width, context->height));
    if (!frames) return AV_PIX_FMT_NONE;
    // libavcodec can ask again when the stream changes, so an earlier frames context is dropped
    // first. The context then holds its own reference and the local owner gives up its one on
    // return.
    av_buffer_unref(&context->hw_frames_ctx);
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    return context->hw_frames_ctx ? chosen : AV_PIX_FMT_NONE;
}

// Delivers pictures until libavcodec returns a non-zero code, which is passed on: EAGAIN when it
// needs more input, otherwise an end or an error.
int FFmpegDecoderBase::DrainDecoder()
{
    const std::string& name = coder_->name;
    for (;;) {
        // Allocated before the receive so that a replacement for received_ is at hand when that
        // frame is given away.
        std::unique_ptr<AVFrame, AVFrameDeleter> next(av_frame_alloc());
        if (!next) return AVERROR(ENOMEM);
        const int received = avcodec_receive_frame(context_.get(), received_.get());
        if (received != 0) return received;

        const bool hardware = coder_->hw_config && received_->format == coder_->hw_config->pix_fmt;
        const bool plain = context_->sw_pix_fmt == AV_PIX_FMT_YUV420P && received_->format == AV_PIX_FMT_YUV420P;
        // Read now, because received_ is emptied or given away before the picture is built.
        const int64_t pts = received_->pts;
        std::shared_ptr<AVFrame> picture;
        if (hardware || !plain) {
            next->format = AV_PIX_FMT_YUV420P;
            next->width = received_->width;
            next->height = received_->height;
            if (const int error = av_frame_get_buffer(next.get(), 0); error < 0) {
                warn("Failed to allocate converted AVFrame buffer for decoder" + name);
                return error;
            }
            const AVFrame* source = received_.get();
            if (hardware) {
                // A plain 4:2:0 download lands in the output; anything else goes through the download frame.
                AVFrame* target = context_->sw_pix_fmt == AV_PIX_FMT_YUV420P ? next.get() : download_.get();
                if (target == download_.get()) {
                    // Emptied so that the transfer allocates fresh buffers; unref also resets the
                    // format, which therefore has to be set again.
                    av_frame_unref(download_.get());
                    download_->format = context_->sw_pix_fmt;
                }
                const int error = av_hwframe_transfer_data(target, received_.get(), 0);
                // Gives the hardware surface back early, on failure too, since the data is now in
                // the target.
                av_frame_unref(received_.get());
                if (error < 0) {
                    warn("Failed to transfer data from hardware frame for decoder " + name + ": " + error_text(error));
                    return error;
                }
                source = target;
            }
            // A direct download already sits in next and needs no conversion. An NV12 download, or
            // a software picture in another format, is converted here.
            if (source != next.get() && convert_frame(next.get(), source, scaler_) != 0) {
                av_frame_unref(received_.get());
                return AVERROR(EINVAL);
            }
            av_frame_unref(received_.get());
            picture.reset(next.release(), AVFrameDeleter());
        } else {
            // A 4:2:0 picture in memory goes out as it is; the fresh frame takes its place.
            picture.reset(received_.release(), AVFrameDeleter());
            received_ = std::move(next);
        }

        auto buffer = webrtc::scoped_refptr<webrtc::I420BufferInterface>(
            new webrtc::RefCountedObject<AVFrameI420Buffer>(picture));
        // A colour space sent with an image wins; otherwise the codec context's is taken once and
        // kept until an image brings one or Release clears it.
        if (!color_space_) color_space_ = color_space_from_ffmpeg(context_.get());
        webrtc::VideoFrame::Builder builder;
        builder.set_video_frame_buffer(buffer)
            .set_rtp_timestamp(static_cast<uint32_t>(pts))
            .set_color_space(color_space_);
        // Last chance for a subclass to add to the frame before it is built.
        OnFrameDecoded(builder, picture.get(), context_.get());
        webrtc::VideoFrame frame = builder.build();
        // Runs inside Decode, on its thread. The elapsed time counts from the current Decode call,
        // and the QP is the last one a header gave.
        callback_->Decoded(frame, static_cast<int32_t>(now_ms() - decode_start_ms_), qp_);
    }
}

}  // namespace com::velmora::video::codec
