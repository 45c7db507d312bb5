// The I420 view of a frame buffer that the rest of WebRTC gets when it asks for I420. A frame in another
// format is converted into pixels of the view's own; the release function runs at destruction either way.
#pragma once

#include <functional>

#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"

namespace com::velmora::video {

class VLAVI420Buffer : public webrtc::I420BufferInterface {
public:
    int width() const override;
    int height() const override;
    int StrideY() const override;
    int StrideU() const override;
    int StrideV() const override;
    const uint8_t* DataY() const override;
    const uint8_t* DataU() const override;
    const uint8_t* DataV() const override;
    const AVFrame* GetFrame() const { return frame_.get(); }
    uint64_t GetSize() const { return size_; }

protected:
    // `frame` must exist and have a format: the video layer only ever makes views of its own buffers.
    VLAVI420Buffer(AVFrame_Ptr frame, uint64_t size, std::function<void()> on_release);
    ~VLAVI420Buffer() override;

private:
    AVFrame_Ptr frame_;
    uint64_t size_;
    std::function<void()> on_release_;
};

}  // namespace com::velmora::video
