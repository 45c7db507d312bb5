// The video layer's four buffer pixel formats and FFmpeg's, image sizes, and the conversion and scaling of one
// FFmpeg frame into another (libyuv for the common pairs, libswscale for the rest). No state.
#pragma once

#include <optional>

struct AVFrame;
struct SwsContext;

namespace com::velmora::video::codec {

// Buffer pixel format index: 0 I420, 1 NV12, 2 ABGR, 3 BGRA; the FFmpeg formats 0, 23, 27, 28. Any other index
// gives AV_PIX_FMT_NONE (-1).
int pixel_format_to_av(int index);
std::optional<int> av_to_pixel_format(int av_format);

// FFmpeg's image buffer size for the index's format; an unknown index gives FFmpeg's (negative) error.
int pixel_format_buffer_size(int index, int width, int height, int alignment);

// True when `context` was made for exactly the source's and the destination's width, height and format.
bool sws_context_fits(const SwsContext* context, const AVFrame* source, const AVFrame* destination);

// Converts the source's pixels into the destination's size and format: 0 on success, -1 on failure. The
// scratch frame, when it already has the intermediate format and the source's size, holds the intermediate
// picture of a convert-then-scale path (else a temporary one is made for the call); the scaling context is
// used when it fits these frames (else one is made for the call).
int convert_frame(AVFrame* destination, const AVFrame* source, SwsContext* context = nullptr,
                  AVFrame* scratch = nullptr);

}  // namespace com::velmora::video::codec
