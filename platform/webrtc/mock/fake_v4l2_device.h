// A fake V4L2 device behind the camera seam (webrtc/capture/v4l2_device.h) for tests: nodes with the
// capabilities, formats, frame sizes and rates a test gives, mmap buffers of its own memory that a test's frames
// are copied into at each dequeue, faults on any call, and a node that goes away. It counts what the capture code
// opened and mapped, so a test sees that everything was released.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/capture/v4l2_device.h"

namespace webrtc::test {

struct Fake_V4l2_Size {
    uint32_t width = 0, height = 0;
    // Discrete rates (interval 1/fps); empty: the format's rates.
    std::vector<uint32_t> rates;
};

struct Fake_V4l2_Format {
    uint32_t pixel_format = 0;
    // Discrete sizes, or a range instead.
    std::vector<Fake_V4l2_Size> sizes;
    std::optional<v4l2_frmsize_stepwise> size_range;
    // The rates of sizes without their own, or a range of intervals for every size instead.
    std::vector<uint32_t> rates;
    std::optional<v4l2_frmival_stepwise> interval_range;
};

struct Fake_V4l2_Node {
    std::string path;  // "/dev/videoN"
    std::string card, bus_info;  // copied into their fields, cut at the field's size (no NUL then)
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    uint32_t device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<Fake_V4l2_Format> formats;
    // What REQBUFS answers as the count (nullopt: as asked).
    std::optional<uint32_t> buffer_count;
    // What QUERYBUF answers as the length (nullopt: the format's image size).
    std::optional<uint32_t> buffer_length;
    // Bytes a line beyond the packed length (YUYV and NV12).
    uint32_t line_padding = 0;
    // False: S_PARM answers ENOTTY.
    bool rate_control = true;
    // False: ENUM_FRAMESIZES answers EINVAL at once, and TRY_FMT is how sizes are found.
    bool enumerates_sizes = true;
};

class Fake_V4l2_Device : public I_V4l2_Device {
public:
    // The calls that are not ioctls, as the fault hook sees them.
    static constexpr unsigned long kOpen = 1, kMmap = 2, kPoll = 3;

    Fake_V4l2_Device() = default;
    ~Fake_V4l2_Device() override;

    void AddNode(Fake_V4l2_Node node);
    // Asked before each call on a node (`call` is the ioctl request or kOpen, kMmap, kPoll): an errno fails the
    // call with it, 0 lets it run.
    void SetFault(std::function<int(const std::string& path, unsigned long call)> fault);
    // A frame for the node's next dequeue: as many of `bytes` as fit are copied into the buffer, and `bytes_used`
    // (the size of `bytes` when not given) is answered; `flags` are added to the buffer's.
    void PushFrame(const std::string& path, std::vector<uint8_t> bytes, std::optional<uint32_t> bytes_used = {},
                   uint32_t flags = 0);
    // The node goes away: no longer listed or opened; its descriptors answer ENODEV and poll answers POLLERR.
    void Unplug(const std::string& path);

    // Waits until the node's pushed frames have all been dequeued and queued again (false after the timeout).
    bool WaitFramesTaken(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int OpenDescriptors() const;
    int Opens() const;
    int Mappings() const;
    // Unmaps of memory the fake did not hand out (or with another length) and closes of descriptors not open.
    int Misuses() const;
    bool Streaming(const std::string& path) const;
    // The buffers the node's device holds (allocated by REQBUFS and not yet freed).
    size_t Buffers(const std::string& path) const;
    // The format last set (S_FMT) and the frame interval last set (S_PARM).
    v4l2_pix_format Format(const std::string& path) const;
    v4l2_fract Interval(const std::string& path) const;

    std::vector<std::string> ListNodes() override;
    int Open(const std::string& path) override;
    void Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(int fd, size_t length, int64_t offset) override;
    void Munmap(void* address, size_t length) override;
    int Poll(int fd, short events, int timeout_ms, short& revents) override;

private:
    struct Frame {
        std::vector<uint8_t> bytes;
        uint32_t bytes_used;
        uint32_t flags;
    };
    struct Buffer {
        std::unique_ptr<uint8_t[]> memory;
        uint32_t length = 0;
        uint32_t offset = 0;
        bool queued = false;
        int mappings = 0;
    };
    struct Node {
        Fake_V4l2_Node config;
        bool unplugged = false;
        v4l2_pix_format format{};
        v4l2_fract interval{1, 30};
        std::vector<Buffer> buffers;
        std::vector<Buffer> retired;  // freed while still mapped: kept until unmapped
        std::deque<uint32_t> queue;   // queued buffer indexes, in order
        int owner = -1;               // the descriptor that allocated the buffers
        bool streaming = false;
        std::deque<Frame> frames;
        int in_flight = 0;  // frames dequeued and not yet queued again
    };
    Node* NodeOfLocked(int fd);
    const Node& NodeLocked(const std::string& path) const;
    int FaultLocked(const std::string& path, unsigned long call, std::unique_lock<std::mutex>& lock);
    int IoctlLocked(int fd, Node& node, unsigned long request, void* arg);
    // The format a request would get: the pixel format substituted and the size fitted as a driver does.
    v4l2_pix_format FitFormat(const Node& node, const v4l2_pix_format& asked) const;
    const Fake_V4l2_Format* FormatOf(const Node& node, uint32_t pixel_format) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::function<int(const std::string&, unsigned long)> fault_;
    std::map<std::string, Node> nodes_;
    std::vector<std::string> order_;
    std::map<int, std::string> fds_;
    int next_fd_ = 100;
    int opens_ = 0;
    int mappings_ = 0;
    int misuses_ = 0;
};

}  // namespace webrtc::test
