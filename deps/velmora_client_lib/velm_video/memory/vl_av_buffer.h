// A WebRTC frame buffer over an FFmpeg frame whose pixels live in a pooled block, in any of the four buffer
// pixel formats. Its type is -1, none of WebRTC's: the layer's own encoders and transformer take that as the
// mark of this class and use the FFmpeg frame as it is. The release function runs once, when the last
// reference goes, and gives the block back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "webrtc/api/video/video_frame.h"

struct AVFrame;
struct SwsContext;

namespace com::velmora::video {

class VLAVI420Buffer;

struct AVFrame_Free {
    void operator()(AVFrame* frame) const;
};
using AVFrame_Ptr = std::unique_ptr<AVFrame, AVFrame_Free>;

class VLAVBuffer : public webrtc::VideoFrameBuffer {
public:
    static constexpr Type kType = static_cast<Type>(-1);

    // A buffer over `data` (`capacity` pixel bytes of the block starting at `block`), laid out for the FFmpeg
    // format and size with rows unpadded; nothing when FFmpeg cannot build the frame or the picture does not
    // fit the capacity. Then the release function is not called: the caller still owns the block.
    static webrtc::scoped_refptr<VLAVBuffer> Create(void* block, uint8_t* data, uint64_t capacity, int av_format,
                                                    int width, int height, std::function<void()> on_release);

    Type type() const override { return kType; }
    int width() const override;
    int height() const override;
    webrtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override;

    AVFrame* GetFrame() const { return frame_.get(); }
    uint64_t GetSize() const { return size_; }
    // Converts the source's pixels into this buffer (scaled to its size): true on success. The scaling context
    // and the intermediate frame may be absent.
    bool ConvertFrom(const AVFrame* source, SwsContext* context, AVFrame* intermediate);
    // An I420 view: over the same pixels when this buffer is I420 (which then stays in use while the view
    // exists), else over a converted copy.
    webrtc::scoped_refptr<VLAVI420Buffer> ToVLAVI420();

protected:
    VLAVBuffer(AVFrame_Ptr frame, uint64_t size, std::function<void()> on_release);
    ~VLAVBuffer() override;

private:
    AVFrame_Ptr frame_;
    uint64_t size_;
    std::function<void()> on_release_;
};

}  // namespace com::velmora::video
