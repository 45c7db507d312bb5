// Camera capture as the video layer calls it: the device list with each device's capabilities, and the capture
// module that hands frames to a sink. The factory's are the V4L2 ones (v4l2_device_info.h,
// v4l2_capture_module.h), over the device seam of v4l2_device.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "webrtc/api/ref_count.h"
#include "webrtc/api/video/video_frame.h"

namespace webrtc {

enum class VideoType { kUnknown, kI420, kIYUV, kRGB24, kBGR24, kARGB, kABGR, kRGB565, kYUY2, kYV12, kUYVY, kMJPEG, kNV21, kBGRA, kNV12 };

struct VideoCaptureCapability {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFPS = 0;
    VideoType videoType = VideoType::kUnknown;
    bool interlaced = false;
    bool operator==(const VideoCaptureCapability&) const = default;
};

class VideoCaptureModule : public RefCountInterface {
public:
    class DeviceInfo {
    public:
        virtual ~DeviceInfo() = default;
        virtual uint32_t NumberOfDevices() = 0;
        // Name, unique id and product id of device `index` into the buffers given; 0 on success, -1 otherwise.
        virtual int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id, uint32_t unique_id_length,
                                      char* product_id = nullptr, uint32_t product_id_length = 0) = 0;
        virtual int32_t NumberOfCapabilities(const char* unique_id) = 0;
        virtual int32_t GetCapability(const char* unique_id, uint32_t index, VideoCaptureCapability& capability) = 0;
        // The capability nearest `requested`, its index; -1 when the device has none.
        virtual int32_t GetBestMatchedCapability(const char* unique_id, const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting) = 0;
    };
    virtual void RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) = 0;
    virtual void DeRegisterCaptureDataCallback() = 0;
    virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
    virtual int32_t StopCapture() = 0;
    virtual const char* CurrentDeviceName() const = 0;
    virtual bool CaptureStarted() = 0;
    virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
};

class VideoCaptureFactory {
public:
    // The capture module of the device with this unique id, or null when no capture device has it.
    static scoped_refptr<VideoCaptureModule> Create(const char* unique_id);
    // The device list (the caller owns it): on a machine without cameras it lists none; null only when a test's
    // device factory answers no device (v4l2_device.h).
    static VideoCaptureModule::DeviceInfo* CreateDeviceInfo();
};

}  // namespace webrtc
