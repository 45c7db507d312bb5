/*
 * Draws numbered I420 test pictures and measures finished ones, by the PSNR between two or by the
 * mean of each plane. The functions keep no state between calls, so the same size and n give the
 * same picture. Planes are walked by their stride, which may be wider than the picture, and chroma
 * sizes are rounded up so odd widths and heights are covered.
 */
#include "webrtc/mock/frame_tools.h"

#include <libyuv.h>

#include <cmath>
#include <cstdlib>

namespace webrtc::test {

scoped_refptr<I420Buffer> MakePatternFrame(int width, int height, int n) {
    auto b = I420Buffer::Create(width, height);
    // Eight bars of fixed colour in the upper half, a diagonal gradient moving with n in the lower half.
    static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                        {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}};
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b->MutableDataY() + static_cast<ptrdiff_t>(y) * b->StrideY();
        // For x below width, x * 8 / width stays within 0 to 7; at width 640 each bar is 80 pixels
        // wide. The gradient is a triangle wave: the remainder less 220 has a magnitude of at most
        // 220, so luma stays within 16 to 236 and fits a byte.
        for (int x = 0; x < width; ++x)
            row[x] = y < height / 2 ? kBars[x * 8 / width][0] : static_cast<uint8_t>(16 + std::abs((x + y + 4 * n) % 440 - 220));
    }
    for (int y = 0; y < (height + 1) / 2; ++y) {
        uint8_t* u = b->MutableDataU() + static_cast<ptrdiff_t>(y) * b->StrideU();
        uint8_t* v = b->MutableDataV() + static_cast<ptrdiff_t>(y) * b->StrideV();
        for (int x = 0; x < (width + 1) / 2; ++x) {
            // Chroma row y stands for luma rows 2y and 2y + 1, so coordinates are doubled to meet
            // the same bar edges as the luma.
            if (y * 2 < height / 2) {
                u[x] = kBars[x * 2 * 8 / width][1];
                v[x] = kBars[x * 2 * 8 / width][2];
            } else {
                u[x] = static_cast<uint8_t>(64 + ((x + n) % 128));
                v[x] = static_cast<uint8_t>(64 + ((y + n) % 128));
            }
        }
    }
    return b;
}

double I420Psnr(const I420BufferInterface& a, const I420BufferInterface& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 0;
    const double psnr = libyuv::I420Psnr(a.DataY(), a.StrideY(), a.DataU(), a.StrideU(), a.DataV(), a.StrideV(), b.DataY(),
                                         b.StrideY(), b.DataU(), b.StrideU(), b.DataV(), b.StrideV(), a.width(), a.height());
    // libyuv caps its result at 128, which it gives for planes without any difference.
    return psnr >= 128 ? 99 : psnr;
}

PlaneMeans MeansOf(const I420BufferInterface& b) {
    auto mean = [](const uint8_t* p, int stride, int w, int h) {
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sum += p[static_cast<ptrdiff_t>(y) * stride + x];
        return sum / (static_cast<double>(w) * h);
    };
    return {mean(b.DataY(), b.StrideY(), b.width(), b.height()), mean(b.DataU(), b.StrideU(), b.ChromaWidth(), b.ChromaHeight()),
            mean(b.DataV(), b.StrideV(), b.ChromaWidth(), b.ChromaHeight())};
}

}  // namespace webrtc::test
