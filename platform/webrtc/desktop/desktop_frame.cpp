/*
 * Copies pixels and metadata between frames and builds the frames that own their memory, on the
 * heap or in a shared block. The base class holds only a raw pointer to the pixels, while the
 * derived class holds the owner, so the pixels live as long as the frame.
 */
#include "webrtc/desktop/desktop_frame.h"

#include <cstring>

namespace webrtc {

void DesktopFrame::CopyPixelsFrom(const DesktopFrame& src, const DesktopVector& src_pos, const DesktopRect& dest) {
    if (!DesktopRect::MakeSize(size_).ContainsRect(dest)) return;
    if (!DesktopRect::MakeSize(src.size()).ContainsRect(DesktopRect::MakeOriginSize(src_pos, dest.size()))) return;
    // Goes row by row because the strides may differ and `dest` may be narrower than either frame.
    for (int y = 0; y < dest.height(); ++y)
        std::memcpy(GetFrameDataAtPos(DesktopVector(dest.left(), dest.top() + y)), src.GetFrameDataAtPos(DesktopVector(src_pos.x(), src_pos.y() + y)),
                    static_cast<size_t>(dest.width()) * kBytesPerPixel);
}

// Size, stride and the pixel pointers stay this frame's own.
void DesktopFrame::CopyFrameInfoFrom(const DesktopFrame& o) {
    top_left_ = o.top_left_;
    dpi_ = o.dpi_;
    capture_time_ms_ = o.capture_time_ms_;
    capturer_id_ = o.capturer_id_;
    may_contain_cursor_ = o.may_contain_cursor_;
    updated_region_ = o.updated_region_;
}

namespace {
size_t Bytes(DesktopSize s) {
    // Widened before multiplying: 40000x40000 needs 6.4 billion bytes, more than an int holds.
    return s.is_empty() ? 0 : static_cast<size_t>(s.width()) * static_cast<size_t>(s.height()) * DesktopFrame::kBytesPerPixel;
}
}  // namespace

BasicDesktopFrame::BasicDesktopFrame(DesktopSize size) : BasicDesktopFrame(size, std::make_unique<uint8_t[]>(Bytes(size))) {}

// The base is initialised first, so `pixels.get()` is read before the move empties `pixels`. An
// empty size becomes 0x0 with stride 0.
BasicDesktopFrame::BasicDesktopFrame(DesktopSize size, std::unique_ptr<uint8_t[]> pixels)
    : DesktopFrame(size.is_empty() ? DesktopSize() : size, size.is_empty() ? 0 : size.width() * kBytesPerPixel, pixels.get(), nullptr),
      pixels_(std::move(pixels)) {}

std::unique_ptr<DesktopFrame> BasicDesktopFrame::CopyOf(const DesktopFrame& frame) {
    auto copy = std::make_unique<BasicDesktopFrame>(frame.size());
    // The copy's rows are packed, whatever the stride of `frame`.
    copy->CopyPixelsFrom(frame, DesktopVector(), DesktopRect::MakeSize(frame.size()));
    copy->CopyFrameInfoFrom(frame);
    return copy;
}

SharedMemoryDesktopFrame::SharedMemoryDesktopFrame(DesktopSize size, std::unique_ptr<SharedMemory> memory)
    : DesktopFrame(size, size.width() * kBytesPerPixel, static_cast<uint8_t*>(memory->data()), memory.get()),
      memory_(std::move(memory)) {}

std::unique_ptr<DesktopFrame> SharedMemoryDesktopFrame::Create(DesktopSize size, SharedMemoryFactory* factory) {
    const size_t bytes = Bytes(size);
    // An empty size is turned down before the factory is asked.
    if (!factory || bytes == 0) return nullptr;
    std::unique_ptr<SharedMemory> memory = factory->CreateSharedMemory(bytes);
    if (!memory || !memory->data() || memory->size() < bytes) return nullptr;
    // Uses `new` because `std::make_unique` cannot reach the private constructor.
    return std::unique_ptr<DesktopFrame>(new SharedMemoryDesktopFrame(size, std::move(memory)));
}

}  // namespace webrtc
