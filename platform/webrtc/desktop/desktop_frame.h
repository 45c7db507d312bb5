// A captured desktop picture: 4 bytes a pixel (three colour bytes, then alpha, or padding the X server left
// as it was for a 24-bit drawable), rows `stride` bytes apart, in memory of its own, in shared memory from a
// factory or in the capturer's own X segment; with where it lies on the desktop, the region that
// changed since the previous frame and whether the cursor may already be in it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "webrtc/desktop/desktop_geometry.h"

namespace webrtc {

// A block of memory a capturer may write frames into, shareable with another process by its handle.
class SharedMemory {
public:
    using Handle = int;
    static constexpr Handle kInvalidHandle = -1;
    virtual ~SharedMemory() = default;
    void* data() const { return data_; }
    size_t size() const { return size_; }
    Handle handle() const { return handle_; }
    int id() const { return id_; }

protected:
    SharedMemory(void* data, size_t size, Handle handle, int id) : data_(data), size_(size), handle_(handle), id_(id) {}

private:
    void* data_;
    size_t size_;
    Handle handle_;
    int id_;
};

class SharedMemoryFactory {
public:
    virtual ~SharedMemoryFactory() = default;
    // A block of at least `size` bytes, or null.
    virtual std::unique_ptr<SharedMemory> CreateSharedMemory(size_t size) = 0;
};

// The parts of a frame that changed: rectangles as they were added (they may overlap).
class DesktopRegion {
public:
    void AddRect(const DesktopRect& rect)
    {
        if (!rect.is_empty()) rects_.push_back(rect);
    }
    void Clear() { rects_.clear(); }
    bool is_empty() const { return rects_.empty(); }
    const std::vector<DesktopRect>& rects() const { return rects_; }

private:
    std::vector<DesktopRect> rects_;
};

class DesktopFrame {
public:
    static constexpr int kBytesPerPixel = 4;
    virtual ~DesktopFrame() = default;
    DesktopFrame(const DesktopFrame&) = delete;
    DesktopFrame& operator=(const DesktopFrame&) = delete;

    const DesktopSize& size() const { return size_; }
    int stride() const { return stride_; }
    uint8_t* data() const { return data_; }
    SharedMemory* shared_memory() const { return shared_memory_; }
    // The frame's place on the desktop.
    DesktopRect rect() const { return DesktopRect::MakeOriginSize(top_left_, size_); }
    const DesktopVector& top_left() const { return top_left_; }
    void set_top_left(const DesktopVector& p) { top_left_ = p; }
    const DesktopVector& dpi() const { return dpi_; }
    void set_dpi(const DesktopVector& d) { dpi_ = d; }
    int64_t capture_time_ms() const { return capture_time_ms_; }
    void set_capture_time_ms(int64_t t) { capture_time_ms_ = t; }
    uint32_t capturer_id() const { return capturer_id_; }
    void set_capturer_id(uint32_t id) { capturer_id_ = id; }
    const DesktopRegion& updated_region() const { return updated_region_; }
    DesktopRegion* mutable_updated_region() { return &updated_region_; }
    bool may_contain_cursor() const { return may_contain_cursor_; }
    void set_may_contain_cursor(bool v) { may_contain_cursor_ = v; }
    // The first byte of the pixel at `p` (relative to the frame).
    uint8_t* GetFrameDataAtPos(const DesktopVector& p) const { return data_ + stride_ * p.y() + kBytesPerPixel * p.x(); }
    // Copies `rect` of `src` (frame coordinates of `src`) to `dest` of this frame; nothing when either lies
    // outside its frame.
    void CopyPixelsFrom(const DesktopFrame& src, const DesktopVector& src_pos, const DesktopRect& dest);
    // Takes the other frame's place, dpi, capture time, capturer id, updated region and cursor flag.
    void CopyFrameInfoFrom(const DesktopFrame& other);
    void MoveFrameInfoFrom(DesktopFrame* other) { CopyFrameInfoFrom(*other); }

protected:
    DesktopFrame(DesktopSize size, int stride, uint8_t* data, SharedMemory* shared_memory)
        : size_(size), stride_(stride), data_(data), shared_memory_(shared_memory) {}

private:
    DesktopSize size_;
    int stride_;
    uint8_t* data_;
    SharedMemory* shared_memory_;
    DesktopVector top_left_;
    DesktopVector dpi_;
    int64_t capture_time_ms_ = 0;
    uint32_t capturer_id_ = 0;
    bool may_contain_cursor_ = false;
    DesktopRegion updated_region_;
};

// A frame in heap memory of its own, zeroed.
class BasicDesktopFrame : public DesktopFrame {
public:
    explicit BasicDesktopFrame(DesktopSize size);
    // A copy of `frame`'s pixels and information.
    static std::unique_ptr<DesktopFrame> CopyOf(const DesktopFrame& frame);

private:
    BasicDesktopFrame(DesktopSize size, std::unique_ptr<uint8_t[]> pixels);
    std::unique_ptr<uint8_t[]> pixels_;
};

// A frame in a shared memory block, which it owns.
class SharedMemoryDesktopFrame : public DesktopFrame {
public:
    // A frame of `size` in a block from `factory`; null when the factory gives none or a block too small.
    static std::unique_ptr<DesktopFrame> Create(DesktopSize size, SharedMemoryFactory* factory);

private:
    SharedMemoryDesktopFrame(DesktopSize size, std::unique_ptr<SharedMemory> memory);
    std::unique_ptr<SharedMemory> memory_;
};

}  // namespace webrtc
