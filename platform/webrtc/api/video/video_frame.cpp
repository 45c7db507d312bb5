/*
 * Allocates, copies, scales and converts I420 and NV12 pixel buffers, leaving the pixel work to
 * libyuv. I420Buffer puts its three planes into one aligned block and finds them by offsets fixed
 * in the constructor, which the other I420 operations here rely on through the accessors. Chroma
 * sizes round up, so odd widths and heights keep their last column and row.
 */
#include "webrtc/api/video/video_frame.h"

#include <libyuv.h>

#include <cstdlib>
#include <cstring>

#include "webrtc/api/check.h"

namespace webrtc {

namespace {
constexpr size_t kAlign = 64;
// The mask works only while kAlign is a power of two. 100 becomes 128, and 128 stays 128.
size_t AlignUp(size_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

const I420BufferInterface* VideoFrameBuffer::GetI420() const {
    // The cast trusts type(), so a class that reports kI420 or kI420A must derive from
    // I420BufferInterface.
    return (type() == Type::kI420 || type() == Type::kI420A) ? static_cast<const I420BufferInterface*>(this) : nullptr;
}

const NV12BufferInterface* VideoFrameBuffer::GetNV12() const {
    return type() == Type::kNV12 ? static_cast<const NV12BufferInterface*>(this) : nullptr;
}

// The block comes from aligned_alloc and has to be released with free, not delete.
void I420Buffer::Free::operator()(uint8_t* p) const { std::free(p); }

I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
    : width_(width), height_(height), stride_y_(stride_y), stride_u_(stride_u), stride_v_(stride_v) {
    RTC_CHECK(width > 0 && height > 0 && stride_y >= width && stride_u >= (width + 1) / 2 && stride_v >= (width + 1) / 2);
    const size_t ch = static_cast<size_t>((height + 1) / 2);
    // With height 50 and strides 100, 50 and 50, Y takes 5000 bytes rounded to 5056 and U 1250
    // rounded to 1280, so V starts at 6336 and the total is 7616. Rounding the last plane as well
    // keeps the total a multiple of the alignment, as aligned_alloc expects.
    u_offset_ = AlignUp(static_cast<size_t>(stride_y) * height);
    v_offset_ = u_offset_ + AlignUp(static_cast<size_t>(stride_u) * ch);
    const size_t total = v_offset_ + AlignUp(static_cast<size_t>(stride_v) * ch);
    data_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, total)));
    RTC_CHECK(data_ != nullptr);
}

scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
    // Strides are rounded up too, so every row starts on a 64-byte boundary, not just every plane.
    // The pixels are left uninitialised.
    const int s = static_cast<int>(AlignUp(static_cast<size_t>(width)));
    const int c = static_cast<int>(AlignUp(static_cast<size_t>((width + 1) / 2)));
    return Create(width, height, s, c, c);
}

scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y, int stride_u, int stride_v) {
    return make_ref_counted<I420Buffer>(width, height, stride_y, stride_u, stride_v);
}

scoped_refptr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& s) {
    return Copy(s.width(), s.height(), s.DataY(), s.StrideY(), s.DataU(), s.StrideU(), s.DataV(), s.StrideV());
}

scoped_refptr<I420Buffer> I420Buffer::Copy(int width, int height, const uint8_t* y, int stride_y, const uint8_t* u,
                                           int stride_u, const uint8_t* v, int stride_v) {
    // The copy gets strides of its own, whatever the source's were.
    auto b = Create(width, height);
    libyuv::I420Copy(y, stride_y, u, stride_u, v, stride_v, b->MutableDataY(), b->StrideY(), b->MutableDataU(),
                     b->StrideU(), b->MutableDataV(), b->StrideV(), width, height);
    return b;
}

void I420Buffer::SetBlack(I420Buffer* b) {
    // Black is luma 0 with both chroma planes at their neutral 128; zero chroma would show as
    // green.
    libyuv::I420Rect(b->MutableDataY(), b->StrideY(), b->MutableDataU(), b->StrideU(), b->MutableDataV(), b->StrideV(),
                     0, 0, b->width(), b->height(), 0, 128, 128);
}

void I420Buffer::ScaleFrom(const I420BufferInterface& s) {
    // The whole source is stretched to fit, so a different aspect ratio distorts the picture.
    libyuv::I420Scale(s.DataY(), s.StrideY(), s.DataU(), s.StrideU(), s.DataV(), s.StrideV(), s.width(), s.height(),
                      MutableDataY(), StrideY(), MutableDataU(), StrideU(), MutableDataV(), StrideV(), width(), height(),
                      libyuv::kFilterBox);
}

NV12Buffer::NV12Buffer(int width, int height)
    : width_(width), height_(height), stride_y_(width), stride_uv_(((width + 1) / 2) * 2) {
    RTC_CHECK(width > 0 && height > 0);
    // U and V share a row in pairs: 5x3 has a chroma stride of 6 and two chroma rows, giving 15 +
    // 12 = 27 bytes.
    data_.resize(static_cast<size_t>(stride_y_) * height + static_cast<size_t>(stride_uv_) * ((height + 1) / 2));
}

scoped_refptr<NV12Buffer> NV12Buffer::Create(int width, int height) { return make_ref_counted<NV12Buffer>(width, height); }

scoped_refptr<I420BufferInterface> NV12BufferInterface::ToI420() {
    auto b = I420Buffer::Create(width(), height());
    libyuv::NV12ToI420(DataY(), StrideY(), DataUV(), StrideUV(), b->MutableDataY(), b->StrideY(), b->MutableDataU(),
                       b->StrideU(), b->MutableDataV(), b->StrideV(), width(), height());
    return b;
}

}  // namespace webrtc
