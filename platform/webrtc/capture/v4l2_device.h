// The seam between camera capture and the kernel's V4L2 devices: the few calls the device list and the capture
// module make (the /dev/video* nodes, open, ioctl, mmap, poll, munmap, close), the real device over the
// system calls, and the factory through which both reach a device, which tests replace with a fake one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace webrtc {

// One object serves every node and descriptor; its calls may come from any thread at once. Errors are answered
// as a negative errno instead of -1 with errno set.
class I_V4l2_Device {
public:
    virtual ~I_V4l2_Device() = default;
    // The paths of the video nodes ("/dev/video0", ...), in the order of their numbers.
    virtual std::vector<std::string> ListNodes() = 0;
    // A descriptor opened for reading and writing, non-blocking and closed on exec; or -errno.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;
    // 0, or -errno (an interrupted call is repeated, never answered).
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // A shared read-write mapping of `length` bytes at the buffer offset the device gave; null when it fails.
    virtual void* Mmap(int fd, size_t length, int64_t offset) = 0;
    virtual void Munmap(void* address, size_t length) = 0;
    // Waits up to `timeout_ms` for `events` on `fd`: the count of ready descriptors (1) with `revents` set, 0
    // after the timeout, or -errno.
    virtual int Poll(int fd, short events, int timeout_ms, short& revents) = 0;
};

// The kernel's devices.
std::shared_ptr<I_V4l2_Device> SystemV4l2Device();

using V4l2_Device_Factory = std::function<std::shared_ptr<I_V4l2_Device>()>;
// The device that VideoCaptureFactory's device lists and modules use: the factory's, the system's unless replaced
// (a factory that answers null leaves the platform without cameras: no device list, no modules).
std::shared_ptr<I_V4l2_Device> CreateV4l2Device();
// Replaces that factory (an empty one restores the system's) and answers the one it replaced. For tests; lists
// and modules already made keep the device they were made with.
V4l2_Device_Factory SetV4l2DeviceFactory(V4l2_Device_Factory factory);

}  // namespace webrtc
