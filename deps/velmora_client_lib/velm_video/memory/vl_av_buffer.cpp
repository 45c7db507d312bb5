/*
 * Wraps memory that FFmpeg does not own in a reference-counted AVFrame, so that codec and WebRTC
 * code can share one picture without copying it. Create lays out the planes over the given bytes,
 * ConvertFrom fills them, and ToI420 hands out views through ToVLAVI420. Each view holds a
 * reference to its source buffer, so the release function waits for the views as well as for
 * direct users.
 */
#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "velmora_client_lib/velm_video/codec/pixel_formats.h"
#include "velmora_client_lib/velm_video/memory/vl_av_i420_buffer.h"

namespace com::velmora::video {

void AVFrame_Free::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

webrtc::scoped_refptr<VLAVBuffer> VLAVBuffer::Create(void* block, uint8_t* data, uint64_t capacity,
                                                     int av_format, int width, int height,
                                                     std::function<void()> on_release)
{
    if (!data || width <= 0 || height <= 0) return nullptr;
    const auto format = static_cast<AVPixelFormat>(av_format);
    // Alignment 1 means rows without padding, as in av_image_fill_arrays below: a 640x480 I420
    // picture needs 640*480*3/2 = 460800 bytes. A negative result is an FFmpeg error and must be
    // caught before the unsigned cast.
    const int need = av_image_get_buffer_size(format, width, height, 1);
    if (need < 0 || static_cast<uint64_t>(need) > capacity) return nullptr;
    AVFrame_Ptr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->opaque = block;
    // The pool owns the memory, not FFmpeg: the reference frees nothing.
    frame->buf[0] = av_buffer_create(data, static_cast<size_t>(capacity), [](void*, uint8_t*) {}, nullptr, 0);
    // With buf[0] set the frame counts as reference-counted, so av_frame_clone shares these
    // pixels; without it a clone would allocate and copy.
    if (!frame->buf[0]) return nullptr;
    if (av_image_fill_arrays(frame->data, frame->linesize, data, format, width, height, 1) < 0) return nullptr;
    return webrtc::scoped_refptr<VLAVBuffer>(
        new webrtc::RefCountedObject<VLAVBuffer>(std::move(frame), capacity, std::move(on_release)));
}

VLAVBuffer::VLAVBuffer(AVFrame_Ptr frame, uint64_t size, std::function<void()> on_release)
    : frame_(std::move(frame)), size_(size), on_release_(std::move(on_release))
{
}

VLAVBuffer::~VLAVBuffer()
{
    if (on_release_) on_release_();
}

int VLAVBuffer::width() const
{
    return frame_->width;
}

int VLAVBuffer::height() const
{
    return frame_->height;
}

webrtc::scoped_refptr<webrtc::I420BufferInterface> VLAVBuffer::ToI420()
{
    return ToVLAVI420();
}

bool VLAVBuffer::ConvertFrom(const AVFrame* source, SwsContext* context, AVFrame* intermediate)
{
    return codec::convert_frame(frame_.get(), source, context, intermediate) == 0;
}

webrtc::scoped_refptr<VLAVI420Buffer> VLAVBuffer::ToVLAVI420()
{
    AVFrame_Ptr clone(av_frame_clone(frame_.get()));
    if (!clone) return nullptr;
    clone->opaque = frame_->opaque;
    // The view keeps this buffer, and so its block, in use.
    webrtc::scoped_refptr<VLAVBuffer> self(this);
    // The callback holds self even when the view converts to pixels of its own, so the block is
    // not given back before the view is gone.
    return webrtc::scoped_refptr<VLAVI420Buffer>(new webrtc::RefCountedObject<VLAVI420Buffer>(
        std::move(clone), size_, [self = std::move(self)]() mutable { self = nullptr; }));
}

}  // namespace com::velmora::video
