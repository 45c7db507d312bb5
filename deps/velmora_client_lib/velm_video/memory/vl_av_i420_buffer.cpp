/*
 * Presents a frame as three I420 planes, converting once in the constructor when the format is not
 * YUV420P. The accessors read whichever frame is left in frame_, so they need no case for the
 * source format. The release function is kept through a conversion and runs only in the
 * destructor.
 */
#include "velmora_client_lib/velm_video/memory/vl_av_i420_buffer.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/pixel_formats.h"

namespace com::velmora::video {

VLAVI420Buffer::VLAVI420Buffer(AVFrame_Ptr frame, uint64_t size, std::function<void()> on_release)
    : frame_(std::move(frame)), size_(size), on_release_(std::move(on_release))
{
    VL_ASSERT(frame_ && frame_->format != AV_PIX_FMT_NONE, "");
    if (frame_->format == AV_PIX_FMT_YUV420P) return;
    AVFrame_Ptr converted(av_frame_alloc());
    VL_ASSERT(converted, "");
    // av_frame_get_buffer sizes the planes from format, width and height, so these are set first.
    // Alignment 64 pads the rows: a width of 100 gives a luma stride of 128, so readers must step
    // by stride, not by width.
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = frame_->width;
    converted->height = frame_->height;
    VL_ASSERT(av_frame_get_buffer(converted.get(), 64) == 0, "");
    if (codec::convert_frame(converted.get(), frame_.get()) != 0)
        logging::logMessage("Failed to convert a frame to I420", logging::LogLevel_ERROR, "", 0);
    frame_ = std::move(converted);
}

VLAVI420Buffer::~VLAVI420Buffer()
{
    if (on_release_) on_release_();
}

int VLAVI420Buffer::width() const { return frame_->width; }
int VLAVI420Buffer::height() const { return frame_->height; }
int VLAVI420Buffer::StrideY() const { return frame_->linesize[0]; }
int VLAVI420Buffer::StrideU() const { return frame_->linesize[1]; }
int VLAVI420Buffer::StrideV() const { return frame_->linesize[2]; }
const uint8_t* VLAVI420Buffer::DataY() const { return frame_->data[0]; }
const uint8_t* VLAVI420Buffer::DataU() const { return frame_->data[1]; }
const uint8_t* VLAVI420Buffer::DataV() const { return frame_->data[2]; }

}  // namespace com::velmora::video
