#include "webrtc/capture/video_capture.h"

namespace webrtc {

// No camera capture yet: the V4L2 module comes with the capture work.
scoped_refptr<VideoCaptureModule> VideoCaptureFactory::Create(const char*) { return nullptr; }
VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo() { return nullptr; }

}  // namespace webrtc
