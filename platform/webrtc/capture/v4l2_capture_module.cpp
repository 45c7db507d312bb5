/*
 * Captures video from a V4L2 device on a thread of its own and hands each picture to a sink as
 * I420. StartCapture opens and sets up the device under api_mutex_ and then starts the thread,
 * which polls, dequeues a buffer, converts and delivers it, and queues the buffer again. The
 * descriptor and the mapped buffers are set up before the thread starts and released after it is
 * joined, so the thread reads them without that lock. The sink has its own mutex and can be
 * changed while capture runs. When the device is lost the thread ends by itself, but the
 * descriptor and buffers stay until the next stop or start.
 */
#include "webrtc/capture/v4l2_capture_module.h"

#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libyuv/convert.h"
#include "velmlog/src/lib/log.h"
#include "webrtc/api/units.h"

namespace webrtc {
namespace {

using com::velmora::logging::logMessage;
constexpr int32_t kLogError = 1, kLogDebug = 3;
// The rate asked for a capability without one.
constexpr int kDefaultFps = 30;
// Failed dequeues in a row after which the device counts as gone.
constexpr int kMaxFailedDequeues = 50;
// A capture time the device stamps further from now than this is not believed: the frame is stamped now.
constexpr int64_t kMaxStampAgeUs = 1'000'000;

// The device calls answer errors as negative errno values, hence the sign change.
std::string Reason(int error) { return std::strerror(-error); }

// Whether the bytes hold `lines` lines of `line_bytes` each, `stride` apart, starting at `offset`.
bool Holds(size_t size, size_t offset, size_t stride, size_t lines, size_t line_bytes) {
    if (lines == 0) return offset <= size;
    // The last line needs only its own bytes, not a full stride: 720 lines of 1280 bytes at a
    // stride of 1344 need 1344 * 719 + 1280 = 967616 bytes.
    const size_t need = offset + stride * (lines - 1) + line_bytes;
    return need <= size;
}

}  // namespace

// The result is a new picture that keeps no pointer into data, so the caller can give the source
// buffer back at once. On failure it is null and the reason goes to why, which may be null. The
// stride matters only for the raw formats.
scoped_refptr<I420Buffer> V4l2FrameToI420(uint32_t pixel_format, int width, int height, int stride, const uint8_t* data,
                                          size_t size, std::string* why) {
    const auto fail = [&](std::string reason) -> scoped_refptr<I420Buffer> {
        if (why) *why = std::move(reason);
        return nullptr;
    };
    if (!data || size == 0) return fail("an empty frame");
    switch (pixel_format) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_NV12: {
        // Checked before the casts to size_t, where a negative size would turn into a huge one.
        if (width < 1 || height < 1 || width > kV4l2MaxDimension || height > kV4l2MaxDimension) return fail("a bad size");
        const bool yuyv = pixel_format == V4L2_PIX_FMT_YUYV;
        const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
        const size_t line = yuyv ? w * 2 : w;
        if (stride < 0 || static_cast<size_t>(stride) < line) return fail("a stride shorter than a line");
        const size_t s = static_cast<size_t>(stride);
        // NV12 stores a U and a V byte for every two columns, and an odd width rounds up: 5
        // columns take 6 bytes.
        const size_t chroma_line = (w + 1) / 2 * 2;
        // The NV12 chroma plane starts right after h strided luma lines and has half as many
        // lines, rounded up. At 640x480 with stride 640 it starts at 307200 and the frame needs
        // 460800 bytes.
        const bool holds = yuyv ? Holds(size, 0, s, h, line)
                                : Holds(size, 0, s, h, line) && Holds(size, s * h, s, (h + 1) / 2, chroma_line);
        if (!holds) return fail(std::to_string(size) + " bytes, too short for " + std::to_string(width) + "x" +
                                std::to_string(height));
        auto buffer = I420Buffer::Create(width, height);
        const int result =
            yuyv ? libyuv::YUY2ToI420(data, stride, buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                                      buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), width, height)
                 : libyuv::NV12ToI420(data, stride, data + s * h, stride, buffer->MutableDataY(), buffer->StrideY(),
                                      buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                                      buffer->StrideV(), width, height);
        if (result != 0) return fail("a conversion that failed");
        return buffer;
    }
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: {
        int jpeg_width = 0, jpeg_height = 0;
        if (libyuv::MJPGSize(data, size, &jpeg_width, &jpeg_height) != 0) return fail("a JPEG that does not parse");
        // Only the stream's own size: a header may claim any size, and the picture is made before it decodes.
        if (jpeg_width != width || jpeg_height != height)
            return fail("a JPEG of " + std::to_string(jpeg_width) + "x" + std::to_string(jpeg_height) + " in a " +
                        std::to_string(width) + "x" + std::to_string(height) + " stream");
        auto buffer = I420Buffer::Create(jpeg_width, jpeg_height);
        // Source and destination sizes are the same, so the picture is not scaled.
        if (libyuv::MJPGToI420(data, size, buffer->MutableDataY(), buffer->StrideY(), buffer->MutableDataU(),
                               buffer->StrideU(), buffer->MutableDataV(), buffer->StrideV(), jpeg_width, jpeg_height,
                               jpeg_width, jpeg_height) != 0)
            return fail("a JPEG that does not decode");
        return buffer;
    }
    default: return fail("a format that is not converted");
    }
}

// Only stores its arguments; the device is first opened by StartCapture.
V4l2CaptureModule::V4l2CaptureModule(std::shared_ptr<I_V4l2_Device> device, std::string unique_id)
    : device_(std::move(device)), unique_id_(std::move(unique_id)) {}

V4l2CaptureModule::~V4l2CaptureModule() { StopCapture(); }

// The sink is kept as a plain pointer and must stay alive until it is deregistered or replaced.
void V4l2CaptureModule::RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) {
    std::lock_guard lock(sink_mutex_);
    sink_ = sink;
}

// Deliver and Drop hold the same mutex while they call the sink, so this waits for a call in
// progress, and the old sink gets no call after it returns.
void V4l2CaptureModule::DeRegisterCaptureDataCallback() {
    std::lock_guard lock(sink_mutex_);
    sink_ = nullptr;
}

int32_t V4l2CaptureModule::StartCapture(const VideoCaptureCapability& capability) {
    std::lock_guard lock(api_mutex_);
    if (started_) {
        // Compared with what was asked for, not with what the device settled on, so repeating a
        // request is a no-op even when the device chose another size. Started but not running
        // means the thread ended by itself or was stopped from the sink; that session is then
        // cleaned up and a new one opened.
        if (capability == requested_ && running_) return 0;
        StopLocked();
    }
    // A failed open can leave the descriptor, some mappings or the buffer request behind, which
    // ReleaseLocked undoes.
    if (!OpenLocked(capability)) {
        ReleaseLocked();
        return -1;
    }
    requested_ = capability;
    // Has to be cleared before the thread starts: StopLocked leaves it true, and the loop would
    // end at once.
    stop_ = false;
    running_ = true;
    dropped_ = 0;
    failed_dequeues_ = 0;
    started_ = true;
    thread_ = std::thread([this] { CaptureLoop(); });
    thread_id_ = thread_.get_id();
    return 0;
}

int32_t V4l2CaptureModule::StopCapture() {
    // Checked before api_mutex_ is taken, because a stop on another thread holds that mutex while
    // it waits for this thread to end.
    if (thread_id_ == std::this_thread::get_id()) {
        // From the sink, on the capture thread: it cannot wait for itself. It ends after this frame; the release
        // is the next stop's from another thread (or the destructor's).
        stop_ = true;
        running_ = false;
        return -1;
    }
    // Once this returns the thread has been joined, so no further frame comes from it.
    std::lock_guard lock(api_mutex_);
    StopLocked();
    return 0;
}

const char* V4l2CaptureModule::CurrentDeviceName() const { return unique_id_.c_str(); }

// Turns false as soon as the capture thread loses the device, although started_ stays true until
// the next stop.
bool V4l2CaptureModule::CaptureStarted() { return running_; }

// Gives the size, rate and type the device settled on, which can differ from the request. It fails
// only when nothing is started, so it still answers after the device was lost.
int32_t V4l2CaptureModule::CaptureSettings(VideoCaptureCapability& settings) {
    std::lock_guard lock(api_mutex_);
    if (!started_) return -1;
    settings = settings_;
    return 0;
}

// Needs api_mutex_ held and no capture thread running. On false it leaves what it has acquired so
// far in the members, for the caller to release. The order is fixed by the device: format and rate
// first, then buffers, and streaming last.
bool V4l2CaptureModule::OpenLocked(const VideoCaptureCapability& capability) {
    const std::string camera = "Camera " + unique_id_;
    const std::vector<uint32_t> formats = V4l2PixelFormats(capability.videoType);
    if (formats.empty()) {
        logMessage(camera + ": video type " + std::to_string(static_cast<int>(capability.videoType)) +
                       " is not captured",
                   kLogError, "", 0);
        return false;
    }
    if (capability.width < 1 || capability.height < 1 || capability.width > kV4l2MaxDimension ||
        capability.height > kV4l2MaxDimension) {
        logMessage(camera + ": no capture at " + std::to_string(capability.width) + "x" +
                       std::to_string(capability.height),
                   kLogError, "", 0);
        return false;
    }
    // The node may have another number since the module was made.
    const std::vector<V4l2_Capture_Node> nodes = ListV4l2CaptureNodes(*device_);
    const auto node = std::find_if(nodes.begin(), nodes.end(),
                                   [&](const V4l2_Capture_Node& n) { return n.unique_id == unique_id_; });
    if (node == nodes.end()) {
        logMessage(camera + " is not there", kLogError, "", 0);
        return false;
    }
    path_ = node->path;
    const std::string where = camera + " (" + path_ + ")";
    const auto failed = [&](const char* step, int error) {
        logMessage(where + ": " + step + " failed: " + Reason(error), kLogError, "", 0);
        return false;
    };
    const int fd = device_->Open(path_);
    if (fd < 0) return failed("open", fd);
    // Stored at once, so that any later failure still gets the descriptor closed.
    fd_ = fd;
    if (!QueryV4l2CaptureDevice(*device_, fd_, nullptr)) {
        logMessage(where + " is not a capture device with streaming", kLogError, "", 0);
        return false;
    }

    // The format: the first of the type's pixel formats the device takes as it is.
    v4l2_format format{};
    bool taken = false;
    int result = 0;
    for (uint32_t pixel_format : formats) {
        // Built anew for each try, because VIDIOC_S_FMT writes the device's answer into the
        // struct.
        format = v4l2_format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(capability.width);
        format.fmt.pix.height = static_cast<uint32_t>(capability.height);
        format.fmt.pix.pixelformat = pixel_format;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        result = device_->Ioctl(fd_, VIDIOC_S_FMT, &format);
        // A driver may accept the call and still put in another pixel format, which counts as a
        // refusal here. A changed size is accepted and checked below.
        if (result == 0 && format.fmt.pix.pixelformat == pixel_format) {
            taken = true;
            break;
        }
    }
    // This is the result of the last format tried: an error there is reported as such, while a
    // success with another pixel format goes on to the message below.
    if (result != 0) return failed("VIDIOC_S_FMT", result);
    if (!taken) {
        logMessage(where + " does not take video type " + std::to_string(static_cast<int>(capability.videoType)),
                   kLogError, "", 0);
        return false;
    }
    const v4l2_pix_format& pix = format.fmt.pix;
    if (pix.width < 1 || pix.height < 1 || pix.width > static_cast<uint32_t>(kV4l2MaxDimension) ||
        pix.height > static_cast<uint32_t>(kV4l2MaxDimension)) {
        logMessage(where + " answered a size of " + std::to_string(pix.width) + "x" + std::to_string(pix.height),
                   kLogError, "", 0);
        return false;
    }
    // From here on the device's answer counts, since its frames have that size and not the
    // requested one.
    pixel_format_ = pix.pixelformat;
    width_ = static_cast<int>(pix.width);
    height_ = static_cast<int>(pix.height);
    // The line length it answers when that holds a line and is not absurd; otherwise the packed one.
    const uint32_t line = pixel_format_ == V4L2_PIX_FMT_YUYV ? pix.width * 2 : pix.width;
    // For YUYV 640 wide the packed line is 1280 bytes, so answers from 1280 to 9216 are kept, and
    // 0 becomes 1280.
    stride_ = static_cast<int>(pix.bytesperline >= line && pix.bytesperline <= line * 4 + 4096 ? pix.bytesperline : line);

    // The rate; a driver without rate control (ENOTTY) keeps its own.
    const int fps = capability.maxFPS > 0 ? std::min(capability.maxFPS, kV4l2MaxFps) : kDefaultFps;
    int actual_fps = fps;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // V4L2 takes the time per frame, the inverse of the rate: 30 frames per second is 1/30 s.
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps);
    result = device_->Ioctl(fd_, VIDIOC_S_PARM, &parm);
    if (result != 0 && result != -ENOTTY) return failed("VIDIOC_S_PARM", result);
    if (result == 0) {
        const v4l2_fract& f = parm.parm.capture.timeperframe;
        if (f.numerator > 0 && f.denominator > 0) {
            // Rounds to the nearest whole rate: 1001/30000 s per frame gives (30000 + 500) / 1001
            // = 30. The 64-bit sum cannot overflow. An answer out of range leaves the requested
            // rate in the settings.
            const uint64_t rounded = (uint64_t{f.denominator} + f.numerator / 2) / f.numerator;
            if (rounded >= 1 && rounded <= static_cast<uint64_t>(kV4l2MaxFps)) actual_fps = static_cast<int>(rounded);
        }
    }

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    result = device_->Ioctl(fd_, VIDIOC_REQBUFS, &request);
    if (result != 0) return failed("VIDIOC_REQBUFS", result);
    // Set before the count is checked, so that buffers of a refused count are given back too.
    buffers_requested_ = true;
    // The driver may grant another number than the one asked for, and the loop below relies on its
    // answer.
    if (request.count < 1 || request.count > kMaxBufferCount) {
        logMessage(where + " answered " + std::to_string(request.count) + " buffers", kLogError, "", 0);
        return false;
    }
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        result = device_->Ioctl(fd_, VIDIOC_QUERYBUF, &buffer);
        if (result != 0) return failed("VIDIOC_QUERYBUF", result);
        if (buffer.length == 0 || buffer.length > kMaxBufferBytes) {
            logMessage(where + " answered a buffer of " + std::to_string(buffer.length) + " bytes", kLogError, "", 0);
            return false;
        }
        void* address = device_->Mmap(fd_, buffer.length, buffer.m.offset);
        if (!address) {
            logMessage(where + ": mmap of buffer " + std::to_string(index) + " failed", kLogError, "", 0);
            return false;
        }
        // Added right after mapping, so a failure at a later buffer still unmaps this one. The
        // position in buffers_ equals the driver's index, which CaptureOne uses to find the
        // memory.
        buffers_.push_back(Buffer{address, buffer.length});
    }
    // The driver fills only queued buffers, so all of them are handed over before streaming
    // starts.
    for (uint32_t index = 0; index < buffers_.size(); ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        result = device_->Ioctl(fd_, VIDIOC_QBUF, &buffer);
        if (result != 0) return failed("VIDIOC_QBUF", result);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    result = device_->Ioctl(fd_, VIDIOC_STREAMON, &type);
    if (result != 0) return failed("VIDIOC_STREAMON", result);
    streaming_ = true;

    settings_ = VideoCaptureCapability{width_, height_, actual_fps, V4l2VideoType(pixel_format_), false};
    return true;
}

// Needs api_mutex_ held and must not run on the capture thread, which it joins. It does no harm
// when nothing was started.
void V4l2CaptureModule::StopLocked() {
    stop_ = true;
    // The thread uses the descriptor and the mapped memory until it ends, so the join comes before
    // the release. The loop sees stop_ after the current frame or poll, so an idle camera delays
    // this by about one poll timeout at most.
    if (thread_.joinable()) thread_.join();
    thread_id_ = std::thread::id();
    running_ = false;
    started_ = false;
    ReleaseLocked();
}

// Undoes any partly finished open: each step has its own condition and resets its state, so a
// second call does nothing. Errors of the device are ignored, as the descriptor is closed in any
// case.
void V4l2CaptureModule::ReleaseLocked() {
    if (fd_ >= 0 && streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        device_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    streaming_ = false;
    // Unmapped before the driver is asked to free the buffers, which it can refuse while they are
    // mapped.
    for (const Buffer& buffer : buffers_) device_->Munmap(buffer.address, buffer.length);
    buffers_.clear();
    if (fd_ >= 0 && buffers_requested_) {
        // The device's buffers go with the descriptor too; asking for none frees them at once.
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        device_->Ioctl(fd_, VIDIOC_REQBUFS, &request);
    }
    buffers_requested_ = false;
    if (fd_ >= 0) device_->Close(fd_);
    fd_ = -1;
}

// Runs on the capture thread until a stop is asked for or the device is lost. The poll timeout
// makes it look at stop_ even when no frames arrive.
void V4l2CaptureModule::CaptureLoop() {
    while (!stop_) {
        short revents = 0;
        const int ready = device_->Poll(fd_, POLLIN, kPollTimeoutMs, revents);
        if (ready == -EINTR || ready == 0) continue;
        if (ready < 0) return Lost("poll failed: " + Reason(ready));
        // Tested before POLLIN, so an error ends the capture even when a frame is reported with
        // it.
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) return Lost("poll reports an error");
        if (!(revents & POLLIN)) continue;
        if (!CaptureOne()) return;
    }
}

// Returns false only after Lost, when the loop has to end. A dropped frame returns true and
// capture goes on.
bool V4l2CaptureModule::CaptureOne() {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    const int result = device_->Ioctl(fd_, VIDIOC_DQBUF, &buffer);
    // No frame is ready after all; this is neither a drop nor a failed dequeue.
    if (result == -EAGAIN) return true;
    if (result == -ENODEV) {
        Lost("the device is gone");
        return false;
    }
    if (result != 0) {
        // A successful dequeue resets the count, so only failures in a row add up: the first 49
        // each drop a frame, the 50th ends the capture.
        if (++failed_dequeues_ >= kMaxFailedDequeues) {
            Lost("VIDIOC_DQBUF failed " + std::to_string(failed_dequeues_) + " times: " + Reason(result));
            return false;
        }
        Drop("VIDIOC_DQBUF failed: " + Reason(result));
        return true;
    }
    failed_dequeues_ = 0;
    if (buffer.index >= buffers_.size()) {
        // Not one of ours: nothing to read and nothing to queue again.
        Drop("buffer " + std::to_string(buffer.index) + " of " + std::to_string(buffers_.size()));
        return true;
    }
    const Buffer& mapped = buffers_[buffer.index];
    // None of these branches returns, so the buffer is queued again below whatever becomes of its
    // frame; otherwise the driver would run out of buffers. The check against the mapped length
    // keeps the conversion from reading past the mapping.
    if (buffer.flags & V4L2_BUF_FLAG_ERROR) Drop("a frame the device marked as damaged");
    else if (buffer.bytesused == 0) Drop("an empty frame");
    else if (buffer.bytesused > mapped.length)
        Drop(std::to_string(buffer.bytesused) + " bytes used of a buffer of " + std::to_string(mapped.length));
    else Deliver(mapped, buffer.bytesused, buffer.timestamp, buffer.flags);

    // Queued only after Deliver has made its own picture, since the device may overwrite the
    // memory from then on.
    v4l2_buffer again{};
    again.index = buffer.index;
    again.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    again.memory = V4L2_MEMORY_MMAP;
    const int queued = device_->Ioctl(fd_, VIDIOC_QBUF, &again);
    if (queued == -ENODEV) {
        Lost("the device is gone");
        return false;
    }
    // Any other failure leaves this buffer out of the queue, and capture goes on with the rest.
    if (queued != 0)
        logMessage("Camera " + unique_id_ + ": VIDIOC_QBUF failed: " + Reason(queued), kLogDebug, "", 0);
    return true;
}

void V4l2CaptureModule::Deliver(const Buffer& mapped, size_t bytes_used, const timeval& stamp, uint32_t flags) {
    std::string why;
    auto picture = V4l2FrameToI420(pixel_format_, width_, height_, stride_, static_cast<const uint8_t*>(mapped.address),
                                   bytes_used, &why);
    if (!picture) return Drop(why);
    // The device's capture time when it stamps on the monotonic clock (that of TimeMicros) and the stamp is
    // plausible; the time of dequeueing otherwise.
    const int64_t now = TimeMicros();
    int64_t captured = now;
    // The limit on the seconds keeps the multiplication by a million below from overflowing.
    if ((flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC && stamp.tv_sec >= 0 &&
        stamp.tv_usec >= 0 && stamp.tv_usec < 1'000'000 && stamp.tv_sec < INT64_MAX / 1'000'000 - 1) {
        const int64_t stamped = int64_t{stamp.tv_sec} * 1'000'000 + stamp.tv_usec;
        // With now at 5000000, a stamp of 4200000 is used, while 3900000 is over a second old and
        // gives way to now, as does a stamp in the future.
        if (stamped > 0 && stamped <= now && now - stamped <= kMaxStampAgeUs) captured = stamped;
    }
    const VideoFrame frame = VideoFrame::Builder()
                                 .set_video_frame_buffer(picture)
                                 .set_timestamp_us(captured)
                                 .set_rotation(kVideoRotation_0)
                                 .build();
    // Taken only after the conversion, so registering a sink does not wait for that work, just for
    // the sink's own handling of the frame.
    std::lock_guard lock(sink_mutex_);
    if (sink_) sink_->OnFrame(frame);
}

// Counts since the last start. The sink hears of every drop, including those that are not logged.
void V4l2CaptureModule::Drop(const std::string& why) {
    ++dropped_;
    // Every frame of a broken stream would be a line: the first ten, then every hundredth.
    if (dropped_ <= 10 || dropped_ % 100 == 0)
        logMessage("Camera " + unique_id_ + ": frame dropped, " + why + " (" + std::to_string(dropped_) +
                       " dropped so far)",
                   kLogDebug, "", 0);
    std::lock_guard lock(sink_mutex_);
    if (sink_) sink_->OnDiscardedFrame();
}

// Only marks the capture as ended. The release is left to StopLocked, which must first join this
// thread.
void V4l2CaptureModule::Lost(const std::string& why) {
    // Said before it shows as stopped: whoever sees the capture stopped finds the reason already in the log.
    logMessage("Camera " + unique_id_ + " (" + path_ + ") stopped delivering: " + why, kLogError, "", 0);
    running_ = false;
}

// Returns null when an argument is null or no capture node has this id at the moment. The device
// is not opened for streaming here, and StartCapture looks for the node again.
scoped_refptr<VideoCaptureModule> CreateV4l2CaptureModule(std::shared_ptr<I_V4l2_Device> device, const char* unique_id) {
    if (!device || !unique_id) return nullptr;
    const std::vector<V4l2_Capture_Node> nodes = ListV4l2CaptureNodes(*device);
    if (std::none_of(nodes.begin(), nodes.end(), [&](const V4l2_Capture_Node& n) { return n.unique_id == unique_id; }))
        return nullptr;
    // The device is moved only here, after the listing above has used it.
    return scoped_refptr<VideoCaptureModule>(new RefCountedObject<V4l2CaptureModule>(std::move(device), unique_id));
}

}  // namespace webrtc
