// The V4L2 capture module: one camera, streamed through mmap buffers on a thread of its own, each frame converted
// to I420 with libyuv (YUYV, NV12, Motion-JPEG) and handed to the registered sink with its capture time. The
// device is reached only through the seam of v4l2_device.h. Every length a device answers is bounded: a frame
// that does not fit its buffer, is shorter than its format needs or does not decode is dropped (a debug line,
// and the sink's OnDiscardedFrame), never read beyond.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webrtc/api/video/video_frame.h"
#include "webrtc/capture/v4l2_device.h"
#include "webrtc/capture/v4l2_device_info.h"
#include "webrtc/capture/video_capture.h"

namespace webrtc {

// The I420 picture of one captured frame of `size` bytes at `data` in the pixel format `pixel_format` (YUYV and
// NV12 with `stride` bytes a line; Motion-JPEG only when its header gives that size). Null, with the reason in
// `why` when it is given, for a frame that is too short, does not decode, has another size or another format.
scoped_refptr<I420Buffer> V4l2FrameToI420(uint32_t pixel_format, int width, int height, int stride, const uint8_t* data,
                                          size_t size, std::string* why = nullptr);

class V4l2CaptureModule : public VideoCaptureModule {
public:
    // The camera with this unique id, found among the capture nodes again at every start.
    V4l2CaptureModule(std::shared_ptr<I_V4l2_Device> device, std::string unique_id);

    void RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) override;
    // Once it returns, no frame goes to the sink it removed.
    void DeRegisterCaptureDataCallback() override;
    // Opens the camera, sets the capability's format and rate, maps and queues the buffers, starts streaming and
    // the capture thread: 0, or -1 with everything released again. Started already: 0 for the same capability,
    // a restart for another one.
    int32_t StartCapture(const VideoCaptureCapability& capability) override;
    // Ends the capture thread, streaming, the mappings and the descriptor; 0, also when nothing runs. From the
    // sink's OnFrame (the capture thread) it only ends the thread after that frame and answers -1.
    int32_t StopCapture() override;
    // The unique id.
    const char* CurrentDeviceName() const override;
    // True from a successful start until the stop or until the device goes away.
    bool CaptureStarted() override;
    // What the device took (size, rate, type) while started; -1 otherwise.
    int32_t CaptureSettings(VideoCaptureCapability& settings) override;

    // The longest the capture thread waits for a frame before it looks whether it is to stop, in milliseconds.
    static constexpr int kPollTimeoutMs = 50;
    // The buffers asked of the device, and the most it may answer with.
    static constexpr uint32_t kBufferCount = 4;
    static constexpr uint32_t kMaxBufferCount = 32;
    // The largest buffer mapped: a 16384-square frame of YUYV.
    static constexpr size_t kMaxBufferBytes = size_t{kV4l2MaxDimension} * kV4l2MaxDimension * 2;

protected:
    ~V4l2CaptureModule() override;

private:
    struct Buffer {
        void* address = nullptr;
        size_t length = 0;
    };
    // The steps of a start; false after logging the one that failed (the caller releases).
    bool OpenLocked(const VideoCaptureCapability& capability);
    void StopLocked();
    // Streaming off, the mappings, the device's buffers and the descriptor, as far as they were made.
    void ReleaseLocked();
    void CaptureLoop();
    // One frame from the device; false when the device is gone.
    bool CaptureOne();
    void Deliver(const Buffer& buffer, size_t bytes_used, const timeval& timestamp, uint32_t flags);
    void Drop(const std::string& why);
    void Lost(const std::string& why);

    const std::shared_ptr<I_V4l2_Device> device_;
    const std::string unique_id_;

    std::mutex api_mutex_;  // orders starts, stops and the settings
    std::string path_;
    int fd_ = -1;
    bool buffers_requested_ = false;
    bool streaming_ = false;
    std::vector<Buffer> buffers_;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
    bool started_ = false;  // a start succeeded and no stop followed (the thread may have ended on a lost device)
    VideoCaptureCapability requested_;
    VideoCaptureCapability settings_;
    // The format the device took; read by the capture thread only while it runs.
    uint32_t pixel_format_ = 0;
    int width_ = 0, height_ = 0, stride_ = 0;

    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    uint64_t dropped_ = 0;    // capture thread only
    int failed_dequeues_ = 0;  // capture thread only

    std::mutex sink_mutex_;  // held while a frame is delivered
    VideoSinkInterface<VideoFrame>* sink_ = nullptr;
};

// The module of the capture device with this unique id, or null when none has it (or the id is null).
scoped_refptr<VideoCaptureModule> CreateV4l2CaptureModule(std::shared_ptr<I_V4l2_Device> device, const char* unique_id);

}  // namespace webrtc
