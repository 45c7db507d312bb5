// The video layer's four buffer pixel formats and FFmpeg's, image sizes, and the conversion and scaling of one
// FFmpeg frame into another (libyuv for the common pairs, libswscale for the rest). No state.
#pragma once

#include <optional>
#include <vector>

#include "webrtc/api/video/video_frame.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecHWConfig;
struct AVFrame;
struct SwsContext;

namespace com::velmora::video::codec {

// Buffer pixel format index: 0 I420, 1 NV12, 2 ABGR, 3 BGRA; the FFmpeg formats 0, 23, 27, 28. Any other index
// gives AV_PIX_FMT_NONE (-1).
int pixel_format_to_av(int index);
std::optional<int> av_to_pixel_format(int av_format);

// The indexes of the formats in `av_formats` that have one, in order.
std::vector<int> av_list_to_pixel_formats(const std::vector<int>& av_formats);

// The index of a WebRTC buffer's plane layout: I420 0, NV12 1, any other nothing.
std::optional<int> pixel_format_plane_layout(webrtc::VideoFrameBuffer::Type type);

// The pixel formats the codec publishes (empty when it publishes none).
std::vector<int> supported_pixel_formats(const AVCodec* codec);

// For a codec's published formats (or a list ended by -1): -1 without a list; the wanted format when listed,
// else FFmpeg's best match for it over the list, without alpha.
int choose_pixel_format(const AVCodec* codec, int wanted);
int choose_pixel_format(const int* formats, int wanted);
// The listed format that comes earliest in `preferred`; when none is listed, FFmpeg's best match for the first
// preferred format (yuv420p when `preferred` is empty); -1 without a list.
int choose_preferred_pixel_format(const AVCodec* codec, const std::vector<int>& preferred);
int choose_preferred_pixel_format(const int* formats, const std::vector<int>& preferred);

// The codec's first hardware configuration with a frames context, or null.
const AVCodecHWConfig* find_frames_hw_config(const AVCodec* codec);

// `value` rounded up or down to a multiple of `alignment` (a power of two); alignments below 2 change nothing.
int align_to(int value, int alignment, bool round_up);

// The colour space of a codec context's colour fields; code points WebRTC does not name become unspecified.
webrtc::ColorSpace color_space_from_ffmpeg(const AVCodecContext* context);

// FFmpeg's image buffer size for the index's format; an unknown index gives FFmpeg's (negative) error.
int pixel_format_buffer_size(int index, int width, int height, int alignment);

// True when `context` was made for exactly the source's and the destination's width, height and format (a
// format with a padding byte and its alpha form are one to swscale).
bool sws_context_fits(const SwsContext* context, const AVFrame* source, const AVFrame* destination);

// Frees the context and clears the holder.
void free_sws_context(SwsContext*& context);

// Converts the source's pixels into the destination's size and format: 0 on success, -1 on failure. The
// scratch frame, when it already has the intermediate format and the source's size, holds the intermediate
// picture of a convert-then-scale path (else a temporary one is made for the call); the scaling context is
// used when it fits these frames (else one is made for the call).
int convert_frame(AVFrame* destination, const AVFrame* source, SwsContext* context = nullptr,
                  AVFrame* scratch = nullptr);

}  // namespace com::velmora::video::codec
