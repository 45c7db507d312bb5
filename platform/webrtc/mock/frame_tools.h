// Test frames and their comparison: a moving colour-bar pattern with a frame number burnt into it, and the
// PSNR of two I420 pictures.
#pragma once

#include <cstdint>

#include "webrtc/api/video/video_frame.h"

namespace webrtc::test {

// A width x height picture of colour bars and a gradient that shifts with `n`, so consecutive frames differ.
scoped_refptr<I420Buffer> MakePatternFrame(int width, int height, int n);

// PSNR in dB of the luma and chroma planes of b against a (same size); 99 for identical pictures.
double I420Psnr(const I420BufferInterface& a, const I420BufferInterface& b);

// The mean of each plane: Y, U, V.
struct PlaneMeans {
    double y, u, v;
};
PlaneMeans MeansOf(const I420BufferInterface& b);

}  // namespace webrtc::test
