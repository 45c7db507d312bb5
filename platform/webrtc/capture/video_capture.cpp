#include "webrtc/capture/video_capture.h"

#include "webrtc/capture/v4l2_capture_module.h"
#include "webrtc/capture/v4l2_device.h"
#include "webrtc/capture/v4l2_device_info.h"

namespace webrtc {

// Cameras are V4L2 devices, reached through the device that CreateV4l2Device answers (the kernel's unless a
// test replaced it).
scoped_refptr<VideoCaptureModule> VideoCaptureFactory::Create(const char* unique_id) {
    return CreateV4l2CaptureModule(CreateV4l2Device(), unique_id);
}

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo() {
    auto device = CreateV4l2Device();
    return device ? new V4l2DeviceInfo(std::move(device)) : nullptr;
}

}  // namespace webrtc
