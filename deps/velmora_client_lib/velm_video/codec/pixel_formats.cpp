#include "velmora_client_lib/velm_video/codec/pixel_formats.h"

#include <memory>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <libyuv.h>

namespace com::velmora::video::codec {
namespace {

constexpr AVPixelFormat kFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_ABGR, AV_PIX_FMT_BGRA};

struct Frame_Free {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame_Ptr = std::unique_ptr<AVFrame, Frame_Free>;

// The intermediate picture of a convert-then-scale path: the caller's scratch frame when it fits, else a
// frame of this call only (held in `owned`).
AVFrame* intermediate(AVFrame* scratch, AVPixelFormat format, int width, int height, Frame_Ptr& owned)
{
    if (scratch && scratch->format == format && scratch->width == width && scratch->height == height &&
        scratch->data[0])
        return scratch;
    owned.reset(av_frame_alloc());
    if (!owned) return nullptr;
    owned->format = format;
    owned->width = width;
    owned->height = height;
    if (av_frame_get_buffer(owned.get(), 64) != 0) return nullptr;
    return owned.get();
}

int i420_scale(const AVFrame* s, AVFrame* d)
{
    return libyuv::I420Scale(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->data[2], s->linesize[2],
                             s->width, s->height, d->data[0], d->linesize[0], d->data[1], d->linesize[1],
                             d->data[2], d->linesize[2], d->width, d->height, libyuv::kFilterLinear);
}

int nv12_scale(const AVFrame* s, AVFrame* d)
{
    return libyuv::NV12Scale(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->width, s->height,
                             d->data[0], d->linesize[0], d->data[1], d->linesize[1], d->width, d->height,
                             libyuv::kFilterLinear);
}

// Same-size conversions of the libyuv pairs; 1 when the pair is not one of them.
int same_size_convert(const AVFrame* s, AVFrame* d)
{
    const int w = s->width, h = s->height;
    const int from = s->format, to = d->format;
    if (from == AV_PIX_FMT_YUV420P && to == AV_PIX_FMT_NV12)
        return libyuv::I420ToNV12(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->data[2],
                                  s->linesize[2], d->data[0], d->linesize[0], d->data[1], d->linesize[1], w, h);
    if (from == AV_PIX_FMT_NV12 && to == AV_PIX_FMT_YUV420P)
        return libyuv::NV12ToI420(s->data[0], s->linesize[0], s->data[1], s->linesize[1], d->data[0],
                                  d->linesize[0], d->data[1], d->linesize[1], d->data[2], d->linesize[2], w, h);
    // libyuv's ARGB readers never look at the fourth byte: BGR0 (padding there) reads as BGRA.
    const bool bgra = from == AV_PIX_FMT_BGRA || from == AV_PIX_FMT_BGR0;
    if (bgra && to == AV_PIX_FMT_NV12)
        return libyuv::ARGBToNV12(s->data[0], s->linesize[0], d->data[0], d->linesize[0], d->data[1],
                                  d->linesize[1], w, h);
    if (bgra && to == AV_PIX_FMT_YUV420P)
        return libyuv::ARGBToI420(s->data[0], s->linesize[0], d->data[0], d->linesize[0], d->data[1],
                                  d->linesize[1], d->data[2], d->linesize[2], w, h);
    return 1;
}

bool libyuv_pair(int from, int to)
{
    const bool yuv_to = to == AV_PIX_FMT_YUV420P || to == AV_PIX_FMT_NV12;
    return yuv_to && (from == AV_PIX_FMT_YUV420P || from == AV_PIX_FMT_NV12 || from == AV_PIX_FMT_BGRA ||
                      from == AV_PIX_FMT_BGR0);
}

int64_t option(const SwsContext* context, const char* name)
{
    int64_t value = -1;
    if (av_opt_get_int(const_cast<SwsContext*>(context), name, 0, &value) < 0) return -1;
    return value;
}

}  // namespace

int pixel_format_to_av(int index)
{
    return index >= 0 && index < 4 ? kFormats[index] : AV_PIX_FMT_NONE;
}

std::optional<int> av_to_pixel_format(int av_format)
{
    for (int i = 0; i < 4; ++i)
        if (kFormats[i] == av_format) return i;
    return std::nullopt;
}

int pixel_format_buffer_size(int index, int width, int height, int alignment)
{
    return av_image_get_buffer_size(static_cast<AVPixelFormat>(pixel_format_to_av(index)), width, height,
                                    alignment);
}

bool sws_context_fits(const SwsContext* context, const AVFrame* source, const AVFrame* destination)
{
    if (!context || !source || !destination) return false;
    // swscale keeps a source whose fourth byte is padding as the alpha form of its format (and fills alpha
    // itself): such a context reads back that form.
    int source_format = source->format;
    switch (source_format) {
    case AV_PIX_FMT_BGR0: source_format = AV_PIX_FMT_BGRA; break;
    case AV_PIX_FMT_RGB0: source_format = AV_PIX_FMT_RGBA; break;
    case AV_PIX_FMT_0RGB: source_format = AV_PIX_FMT_ARGB; break;
    case AV_PIX_FMT_0BGR: source_format = AV_PIX_FMT_ABGR; break;
    default: break;
    }
    return option(context, "srcw") == source->width && option(context, "srch") == source->height &&
           option(context, "src_format") == source_format && option(context, "dstw") == destination->width &&
           option(context, "dsth") == destination->height && option(context, "dst_format") == destination->format;
}

int convert_frame(AVFrame* destination, const AVFrame* source, SwsContext* context, AVFrame* scratch)
{
    if (!destination || !source || source->width <= 0 || source->height <= 0 || destination->width <= 0 ||
        destination->height <= 0)
        return -1;
    const int from = source->format, to = destination->format;
    const bool same_size = source->width == destination->width && source->height == destination->height;
    if (libyuv_pair(from, to)) {
        int result;
        if (from == to)
            result = to == AV_PIX_FMT_NV12 ? nv12_scale(source, destination) : i420_scale(source, destination);
        else if (same_size)
            result = same_size_convert(source, destination);
        else {
            Frame_Ptr owned;
            AVFrame* middle = intermediate(scratch, static_cast<AVPixelFormat>(to), source->width, source->height,
                                           owned);
            if (!middle) return -1;
            result = same_size_convert(source, middle);
            if (result == 0)
                result = to == AV_PIX_FMT_NV12 ? nv12_scale(middle, destination) : i420_scale(middle, destination);
        }
        return result == 0 ? 0 : -1;
    }
    SwsContext* own = nullptr;
    if (!sws_context_fits(context, source, destination)) {
        own = sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(from), destination->width,
                             destination->height, static_cast<AVPixelFormat>(to),
                             SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!own) return -1;
        context = own;
    }
    const int rows = sws_scale(context, source->data, source->linesize, 0, source->height, destination->data,
                               destination->linesize);
    if (own) sws_freeContext(own);
    return rows > 0 ? 0 : -1;
}

namespace {

// The codec's published list, ended by -1, or null. libavcodec 59 publishes it in AVCodec::pix_fmts.
const int* published_formats(const AVCodec* codec)
{
    return codec && codec->pix_fmts ? reinterpret_cast<const int*>(codec->pix_fmts) : nullptr;
}

int best_of_list(const int* formats, int wanted)
{
    return avcodec_find_best_pix_fmt_of_list(reinterpret_cast<const AVPixelFormat*>(formats),
                                             static_cast<AVPixelFormat>(wanted), 0, nullptr);
}

bool in_range(int value, std::initializer_list<std::pair<int, int>> ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const auto& r) { return value >= r.first && value <= r.second; });
}

}  // namespace

std::vector<int> av_list_to_pixel_formats(const std::vector<int>& av_formats)
{
    std::vector<int> indexes;
    for (const int format : av_formats)
        if (const auto index = av_to_pixel_format(format)) indexes.push_back(*index);
    return indexes;
}

std::optional<int> pixel_format_plane_layout(webrtc::VideoFrameBuffer::Type type)
{
    if (type == webrtc::VideoFrameBuffer::Type::kI420) return 0;
    if (type == webrtc::VideoFrameBuffer::Type::kNV12) return 1;
    return std::nullopt;
}

std::vector<int> supported_pixel_formats(const AVCodec* codec)
{
    std::vector<int> formats;
    if (const int* list = published_formats(codec))
        for (; *list != AV_PIX_FMT_NONE; ++list) formats.push_back(*list);
    return formats;
}

int choose_pixel_format(const int* formats, int wanted)
{
    if (!formats) return AV_PIX_FMT_NONE;
    for (const int* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == wanted) return wanted;
    return best_of_list(formats, wanted);
}

int choose_pixel_format(const AVCodec* codec, int wanted) { return choose_pixel_format(published_formats(codec), wanted); }

int choose_preferred_pixel_format(const int* formats, const std::vector<int>& preferred)
{
    if (!formats) return AV_PIX_FMT_NONE;
    auto best = preferred.end();
    for (const int* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        const auto at = std::find(preferred.begin(), preferred.end(), *f);
        if (at < best) best = at;
    }
    if (best != preferred.end()) return *best;
    return best_of_list(formats, preferred.empty() ? AV_PIX_FMT_YUV420P : preferred.front());
}

int choose_preferred_pixel_format(const AVCodec* codec, const std::vector<int>& preferred)
{
    return choose_preferred_pixel_format(published_formats(codec), preferred);
}

const AVCodecHWConfig* find_frames_hw_config(const AVCodec* codec)
{
    if (!codec) return nullptr;
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (!config || (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX)) return config;
    }
}

int align_to(int value, int alignment, bool round_up)
{
    if (alignment < 2) return value;
    return round_up ? (value + alignment - 1) & ~(alignment - 1) : value & ~(alignment - 1);
}

webrtc::ColorSpace color_space_from_ffmpeg(const AVCodecContext* context)
{
    using webrtc::ColorSpace;
    ColorSpace space;
    if (!context) return space;
    const int primaries = context->color_primaries;
    const int transfer = context->color_trc;
    const int matrix = context->colorspace;
    space.primaries = static_cast<ColorSpace::PrimaryID>(in_range(primaries, {{1, 2}, {4, 12}, {22, 22}}) ? primaries : 2);
    space.transfer = static_cast<ColorSpace::TransferID>(in_range(transfer, {{1, 2}, {4, 18}}) ? transfer : 2);
    space.matrix = static_cast<ColorSpace::MatrixID>(in_range(matrix, {{0, 2}, {4, 11}}) ? matrix : 2);
    space.range = context->color_range == AVCOL_RANGE_MPEG  ? ColorSpace::RangeID::kLimited
                  : context->color_range == AVCOL_RANGE_JPEG ? ColorSpace::RangeID::kFull
                                                             : ColorSpace::RangeID::kInvalid;
    return space;
}

void free_sws_context(SwsContext*& context)
{
    sws_freeContext(context);
    context = nullptr;
}

}  // namespace com::velmora::video::codec
