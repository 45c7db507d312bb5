/*
 * Emulates V4L2 capture nodes in memory, with Open, Ioctl and Poll reporting errors as negative
 * errno values. A test adds nodes and pushes frames; the capture code opens a node, requests, maps
 * and queues buffers, starts streaming, then polls and dequeues. Each dequeue joins the oldest
 * queued buffer with the oldest pushed frame. The descriptor that allocated the buffers owns the
 * node's queue until it frees them or closes. One mutex guards all of this state, and one
 * condition variable wakes Poll and WaitFramesTaken when it changes.
 */
#include "webrtc/mock/fake_v4l2_device.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace webrtc::test {
namespace {

// Buffer offsets are this far apart, as a driver's page-aligned cookies are.
constexpr uint32_t kOffsetStep = 0x100000;

void CopyField(uint8_t* field, size_t size, const std::string& text) {
    // Zeroing first means a shorter text leaves no old bytes behind it; a longer one is cut to the
    // field size.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

Fake_V4l2_Device::~Fake_V4l2_Device() = default;

void Fake_V4l2_Device::AddNode(Fake_V4l2_Node node) {
    std::lock_guard lock(mutex_);
    // Copied before the node is moved into the state, since the path is still needed for order_
    // below.
    const std::string path = node.path;
    Node& state = nodes_[path];
    state.config = std::move(node);
    if (!state.config.formats.empty()) {
        // The initial format asks for size 0x0, which FitFormat turns into the first listed size
        // or the lower bounds of the range. It reads state.config, so the config has to be in
        // place by now.
        v4l2_pix_format asked{};
        asked.pixelformat = state.config.formats.front().pixel_format;
        state.format = FitFormat(state, asked);
    }
    // Adding a known path again replaces its config but keeps its place in the listing.
    if (std::find(order_.begin(), order_.end(), path) == order_.end()) order_.push_back(path);
}

void Fake_V4l2_Device::SetFault(std::function<int(const std::string&, unsigned long)> fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
}

void Fake_V4l2_Device::PushFrame(const std::string& path, std::vector<uint8_t> bytes, std::optional<uint32_t> bytes_used,
                                 uint32_t flags) {
    std::lock_guard lock(mutex_);
    // Taken before the bytes are moved away. A caller can pass a bytes_used that differs from the
    // real size, and DQBUF then reports that number.
    const auto used = bytes_used.value_or(static_cast<uint32_t>(bytes.size()));
    nodes_.at(path).frames.push_back(Frame{std::move(bytes), used, flags});
    changed_.notify_all();
}

void Fake_V4l2_Device::Unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The node stays in the map, so open descriptors can still be closed. From here on ListNodes
    // skips it, Open gives ENOENT, Ioctl gives ENODEV and Poll reports POLLERR.
    nodes_.at(path).unplugged = true;
    changed_.notify_all();
}

bool Fake_V4l2_Device::WaitFramesTaken(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const Node& node = nodes_.at(path);
    // An empty frame list isn't enough: a dequeued frame may still be in use until its buffer is
    // queued again or the stream stops. With one frame pushed, DQBUF sets in_flight to 1 and the
    // next QBUF brings it back to 0, which ends the wait.
    return changed_.wait_for(lock, timeout, [&] { return node.frames.empty() && node.in_flight == 0; });
}

int Fake_V4l2_Device::OpenDescriptors() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(fds_.size());
}

int Fake_V4l2_Device::Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

int Fake_V4l2_Device::Mappings() const {
    std::lock_guard lock(mutex_);
    // Includes mappings of buffers that outlived their descriptor, so a mapping left over after
    // Close still shows.
    return mappings_;
}

int Fake_V4l2_Device::Misuses() const {
    std::lock_guard lock(mutex_);
    return misuses_;
}

bool Fake_V4l2_Device::Streaming(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return NodeLocked(path).streaming;
}

size_t Fake_V4l2_Device::Buffers(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return NodeLocked(path).buffers.size();
}

v4l2_pix_format Fake_V4l2_Device::Format(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return NodeLocked(path).format;
}

v4l2_fract Fake_V4l2_Device::Interval(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return NodeLocked(path).interval;
}

// The caller holds mutex_. A path that was never added makes at() throw std::out_of_range.
const Fake_V4l2_Device::Node& Fake_V4l2_Device::NodeLocked(const std::string& path) const { return nodes_.at(path); }

// The caller holds mutex_. Null means that the descriptor was never opened or is already closed.
Fake_V4l2_Device::Node* Fake_V4l2_Device::NodeOfLocked(int fd) {
    const auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : &nodes_.at(it->second);
}

// Runs the fault hook for one call and returns its positive errno, or 0 to go on; callers negate
// it. The call is an ioctl request number, or kOpen, kMmap or kPoll for the others.
int Fake_V4l2_Device::FaultLocked(const std::string& path, unsigned long call, std::unique_lock<std::mutex>& lock) {
    if (!fault_) return 0;
    // The hook is copied and run with the mutex released, so it may itself call Unplug, PushFrame
    // or SetFault without deadlock. Other threads can change the device meanwhile.
    auto fault = fault_;
    lock.unlock();
    const int error = fault(path, call);
    lock.lock();
    return error;
}

std::vector<std::string> Fake_V4l2_Device::ListNodes() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const std::string& path : order_)
        if (!nodes_.at(path).unplugged) paths.push_back(path);
    return paths;
}

int Fake_V4l2_Device::Open(const std::string& path) {
    std::unique_lock lock(mutex_);
    const auto it = nodes_.find(path);
    if (it == nodes_.end() || it->second.unplugged) return -ENOENT;
    if (const int error = FaultLocked(path, kOpen, lock)) return -error;
    // Numbers come from a counter and aren't recycled here, so a call on a closed descriptor
    // misses in fds_ instead of reaching a newer one. One path can be open several times.
    const int fd = next_fd_++;
    fds_[fd] = path;
    ++opens_;
    return fd;
}

void Fake_V4l2_Device::Close(int fd) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfLocked(fd);
    if (!node) {
        // An unknown descriptor or a second close is counted for the test to check rather than
        // reported to the caller.
        ++misuses_;
        return;
    }
    // Closing a descriptor that doesn't own the queue leaves streaming and buffers untouched.
    if (node->owner == fd) {
        // The queue goes with its owner; buffers still mapped stay until they are unmapped.
        node->streaming = false;
        node->queue.clear();
        for (Buffer& buffer : node->buffers)
            if (buffer.mappings > 0) node->retired.push_back(std::move(buffer));
        // Moving a mapped buffer to retired keeps its memory at the same address, so the pointer
        // from Mmap stays valid and Munmap can still find it. Buffers without mappings are freed
        // here.
        node->buffers.clear();
        node->owner = -1;
    }
    fds_.erase(fd);
    changed_.notify_all();
}

const Fake_V4l2_Format* Fake_V4l2_Device::FormatOf(const Node& node, uint32_t pixel_format) const {
    for (const Fake_V4l2_Format& format : node.config.formats)
        if (format.pixel_format == pixel_format) return &format;
    return nullptr;
}

// Adjusts a request to what the node offers instead of refusing it, as TRY_FMT and S_FMT do. An
// unknown pixel format becomes the node's first one; a node without formats gives an all-zero
// result.
v4l2_pix_format Fake_V4l2_Device::FitFormat(const Node& node, const v4l2_pix_format& asked) const {
    v4l2_pix_format pix{};
    const Fake_V4l2_Format* format = FormatOf(node, asked.pixelformat);
    if (!format && !node.config.formats.empty()) format = &node.config.formats.front();
    if (!format) return pix;
    pix.pixelformat = format->pixel_format;
    pix.width = asked.width;
    pix.height = asked.height;
    if (format->size_range) {
        const v4l2_frmsize_stepwise& r = *format->size_range;
        // Each dimension is limited on its own: with a range of 160 to 1920, a width of 4000
        // becomes 1920.
        pix.width = std::clamp(pix.width, r.min_width, r.max_width);
        pix.height = std::clamp(pix.height, r.min_height, r.max_height);
    } else if (!format->sizes.empty()) {
        // A discrete size must match in both dimensions, or the first listed size is used.
        const auto same = std::find_if(format->sizes.begin(), format->sizes.end(), [&](const Fake_V4l2_Size& s) {
            return s.width == asked.width && s.height == asked.height;
        });
        const Fake_V4l2_Size& size = same != format->sizes.end() ? *same : format->sizes.front();
        pix.width = size.width;
        pix.height = size.height;
    }
    pix.field = V4L2_FIELD_NONE;
    const uint32_t padding = node.config.line_padding;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV:
        // Two bytes per pixel: 640x480 without padding gives lines of 1280 bytes and an image of
        // 614400.
        pix.bytesperline = pix.width * 2 + padding;
        pix.sizeimage = pix.bytesperline * pix.height;
        break;
    case V4L2_PIX_FMT_NV12:
        pix.bytesperline = pix.width + padding;
        // A full luma plane plus half as many chroma rows, rounded up for odd heights. 640x480
        // without padding gives 640 * (480 + 240) = 460800; a height of 5 counts 5 + 3 rows.
        pix.sizeimage = pix.bytesperline * (pix.height + (pix.height + 1) / 2);
        break;
    default:
        pix.bytesperline = 0;
        // Other formats have no fixed line length, so this is only an upper bound for the buffer,
        // at least 4096: 32x32 would give 2048 and is raised.
        pix.sizeimage = std::max<uint32_t>(pix.width * pix.height * 2, 4096);
        break;
    }
    return pix;
}

int Fake_V4l2_Device::Ioctl(int fd, unsigned long request, void* arg) {
    std::unique_lock lock(mutex_);
    Node* node = NodeOfLocked(fd);
    if (!node) return -EBADF;
    if (node->unplugged) return -ENODEV;
    if (const int error = FaultLocked(fds_.at(fd), request, lock)) return -error;
    const int result = IoctlLocked(fd, *node, request, arg);
    // Queuing a buffer or starting or stopping the stream changes what Poll and WaitFramesTaken
    // wait for, so both have to look again.
    changed_.notify_all();
    return result;
}

// Carries out one request with mutex_ held by Ioctl, which has already dealt with bad descriptors,
// unplugged nodes and injected faults. Returns 0 or a negative errno; a request without a case
// gives ENOTTY.
int Fake_V4l2_Device::IoctlLocked(int fd, Node& node, unsigned long request, void* arg) {
    const Fake_V4l2_Node& config = node.config;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = v4l2_capability{};
        CopyField(cap->driver, sizeof cap->driver, "fake");
        CopyField(cap->card, sizeof cap->card, config.card);
        CopyField(cap->bus_info, sizeof cap->bus_info, config.bus_info);
        cap->capabilities = config.capabilities;
        cap->device_caps = config.device_caps;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(arg);
        // Callers count the index up from 0 until EINVAL marks the end of the list.
        if (description->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description->index >= config.formats.size())
            return -EINVAL;
        description->pixelformat = config.formats[description->index].pixel_format;
        CopyField(description->description, sizeof description->description, "fake format");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        const Fake_V4l2_Format* format = FormatOf(node, size->pixel_format);
        if (!format || !config.enumerates_sizes) return -EINVAL;
        if (format->size_range) {
            // A range is a single entry, so index 1 already ends the enumeration.
            if (size->index != 0) return -EINVAL;
            // V4L2 treats a step of 1 in both directions as a continuous range and has a type of
            // its own for it.
            const bool continuous = format->size_range->step_width == 1 && format->size_range->step_height == 1;
            size->type = continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
            size->stepwise = *format->size_range;
            return 0;
        }
        if (size->index >= format->sizes.size()) return -EINVAL;
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = format->sizes[size->index].width;
        size->discrete.height = format->sizes[size->index].height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        const Fake_V4l2_Format* format = FormatOf(node, interval->pixel_format);
        if (!format) return -EINVAL;
        const std::vector<uint32_t>* rates = &format->rates;
        if (format->size_range) {
            const v4l2_frmsize_stepwise& r = *format->size_range;
            if (interval->width < r.min_width || interval->width > r.max_width || interval->height < r.min_height ||
                interval->height > r.max_height)
                return -EINVAL;
        } else {
            const auto size = std::find_if(format->sizes.begin(), format->sizes.end(), [&](const Fake_V4l2_Size& s) {
                return s.width == interval->width && s.height == interval->height;
            });
            if (size == format->sizes.end()) return -EINVAL;
            // Rates given for a size take precedence over those of the whole format.
            if (!size->rates.empty()) rates = &size->rates;
        }
        if (format->interval_range) {
            if (interval->index != 0) return -EINVAL;
            interval->type = V4L2_FRMIVAL_TYPE_STEPWISE;
            interval->stepwise = *format->interval_range;
            return 0;
        }
        if (interval->index >= rates->size()) return -EINVAL;
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // V4L2 speaks of the time per frame, so a rate of 30 is reported as 1/30 second.
        interval->discrete = v4l2_fract{1, (*rates)[interval->index]};
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        if (request == VIDIOC_G_FMT) {
            format->fmt.pix = node.format;
            return 0;
        }
        // Buffers get their length from the current format, so it can't change while they exist.
        // TRY_FMT stores nothing and is allowed at any time.
        if (request == VIDIOC_S_FMT && (node.streaming || !node.buffers.empty())) return -EBUSY;
        format->fmt.pix = FitFormat(node, format->fmt.pix);
        if (request == VIDIOC_S_FMT) node.format = format->fmt.pix;
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        if (!config.rate_control) return -ENOTTY;
        auto* parm = static_cast<v4l2_streamparm*>(arg);
        if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        const v4l2_fract asked = parm->parm.capture.timeperframe;
        // A zero in either part is no usable interval and keeps the old one. The answer below
        // reports the interval in force, not the one asked for.
        if (request == VIDIOC_S_PARM && asked.numerator > 0 && asked.denominator > 0) node.interval = asked;
        parm->parm.capture = v4l2_captureparm{};
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = node.interval;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* request_buffers = static_cast<v4l2_requestbuffers*>(arg);
        if (request_buffers->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request_buffers->memory != V4L2_MEMORY_MMAP)
            return -EINVAL;
        // Only one descriptor at a time can hold the buffers; a second one gets EBUSY until the
        // owner frees them or closes.
        if (node.owner >= 0 && node.owner != fd) return -EBUSY;
        if (node.streaming) return -EBUSY;
        // Replacing the buffers frees their memory, so mappings must be gone first, including
        // those left over from an earlier owner.
        if (!node.retired.empty()) return -EBUSY;
        for (const Buffer& buffer : node.buffers)
            if (buffer.mappings > 0) return -EBUSY;
        node.buffers.clear();
        node.queue.clear();
        // Ownership ends before the count is looked at. A request for 0 therefore frees the queue,
        // lets another descriptor claim it and makes S_FMT possible again.
        node.owner = -1;
        if (request_buffers->count == 0) return 0;
        // The node's config can override the count, as a driver may grant another number: asked
        // for 4 with buffer_count 2, the caller reads back 2 and gets two buffers.
        const uint32_t count = config.buffer_count.value_or(request_buffers->count);
        request_buffers->count = count;
        const uint32_t length = config.buffer_length.value_or(node.format.sizeimage);
        // A count the capture code must refuse is answered without allocating anything.
        if (count > 64) return 0;
        for (uint32_t i = 0; i < count; ++i) {
            Buffer buffer;
            buffer.length = length;
            // The offset is only a key by which Mmap finds the buffer: the third one has 2 *
            // 0x100000 = 0x200000.
            buffer.offset = i * kOffsetStep;
            if (length > 0) buffer.memory = std::make_unique<uint8_t[]>(length);
            node.buffers.push_back(std::move(buffer));
        }
        if (count > 0) node.owner = fd;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (node.owner != fd || buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->memory != V4L2_MEMORY_MMAP ||
            buffer->index >= node.buffers.size())
            return -EINVAL;
        Buffer& b = node.buffers[buffer->index];
        if (request == VIDIOC_QUERYBUF) {
            buffer->length = b.length;
            buffer->m.offset = b.offset;
            buffer->flags = b.queued ? V4L2_BUF_FLAG_QUEUED : 0;
            return 0;
        }
        // A buffer that is already queued can't be queued twice, or one index would be filled
        // again while the caller reads it.
        if (b.queued) return -EINVAL;
        b.queued = true;
        node.queue.push_back(buffer->index);
        // The buffers queued before streaming starts were never dequeued, so the count stays at 0
        // for them instead of going negative.
        if (node.in_flight > 0) --node.in_flight;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (node.owner != fd || !node.streaming) return -EINVAL;
        // Needs both a queued buffer and a waiting frame, the same condition under which Poll
        // reports POLLIN. The call never blocks.
        if (node.queue.empty() || node.frames.empty()) return -EAGAIN;
        const uint32_t index = node.queue.front();
        node.queue.pop_front();
        Buffer& b = node.buffers[index];
        b.queued = false;
        Frame frame = std::move(node.frames.front());
        node.frames.pop_front();
        ++node.in_flight;
        // The copy stops at the buffer's end, whatever the frame's size or its bytes_used says.
        std::memcpy(b.memory.get(), frame.bytes.data(), std::min<size_t>(frame.bytes.size(), b.length));
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        *buffer = v4l2_buffer{};
        buffer->index = index;
        buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer->memory = V4L2_MEMORY_MMAP;
        buffer->bytesused = frame.bytes_used;
        buffer->length = b.length;
        buffer->m.offset = b.offset;
        buffer->flags = frame.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        buffer->timestamp.tv_sec = now.tv_sec;
        // The timestamp holds microseconds, so 1500000 ns become 1500.
        buffer->timestamp.tv_usec = now.tv_nsec / 1000;
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return -EINVAL;
        if (request == VIDIOC_STREAMON) {
            if (node.owner != fd || node.buffers.empty()) return -EINVAL;
            node.streaming = true;
            return 0;
        }
        if (node.owner != fd) return -EINVAL;
        node.streaming = false;
        // Stopping returns all buffers to the caller, who must queue them again before the next
        // start. Pushed frames that weren't dequeued stay waiting.
        node.queue.clear();
        for (Buffer& b : node.buffers) b.queued = false;
        node.in_flight = 0;
        return 0;
    }
    default: return -ENOTTY;
    }
}

void* Fake_V4l2_Device::Mmap(int fd, size_t length, int64_t offset) {
    std::unique_lock lock(mutex_);
    Node* node = NodeOfLocked(fd);
    if (!node || node->unplugged) return nullptr;
    if (FaultLocked(fds_.at(fd), kMmap, lock)) return nullptr;
    for (Buffer& buffer : node->buffers) {
        // Offset and length must both match what QUERYBUF reported. A buffer of length 0 has no
        // memory and can't be mapped.
        if (buffer.offset != offset || buffer.length != length || !buffer.memory) continue;
        // Counted per buffer, because one buffer may be mapped more than once and is released only
        // after the last unmapping.
        ++buffer.mappings;
        ++mappings_;
        return buffer.memory.get();
    }
    return nullptr;
}

// Has no descriptor to go by, so it looks for the address in the current and retired buffers of
// all nodes. A wrong length, an unknown address or one unmapping too many ends up counted as a
// misuse.
void Fake_V4l2_Device::Munmap(void* address, size_t length) {
    std::lock_guard lock(mutex_);
    for (auto& [path, node] : nodes_) {
        for (Buffer& buffer : node.buffers) {
            if (buffer.memory.get() != address) continue;
            if (buffer.length != length || buffer.mappings == 0) break;
            --buffer.mappings;
            --mappings_;
            return;
        }
        for (auto it = node.retired.begin(); it != node.retired.end(); ++it) {
            if (it->memory.get() != address) continue;
            if (it->length != length || it->mappings == 0) break;
            --mappings_;
            // The last unmapping frees a retired buffer, and once none are left REQBUFS works on
            // the node again.
            if (--it->mappings == 0) node.retired.erase(it);
            return;
        }
    }
    ++misuses_;
}

int Fake_V4l2_Device::Poll(int fd, short events, int timeout_ms, short& revents) {
    std::unique_lock lock(mutex_);
    Node* node = NodeOfLocked(fd);
    if (!node) return -EBADF;
    if (const int error = FaultLocked(fds_.at(fd), kPoll, lock)) return -error;
    // Evaluated with the mutex held, once at the start and again after each wake-up, so revents
    // always matches the latest state. A stopped stream or unplugged node ends the wait with
    // POLLERR, and Poll still returns 1.
    const auto ready = [&] {
        revents = 0;
        if (node->unplugged || !node->streaming) revents = POLLERR;
        else if (!node->queue.empty() && !node->frames.empty()) revents = static_cast<short>(events & POLLIN);
        return revents != 0;
    };
    if (changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) return 1;
    // The time ran out with nothing ready, and revents was left at 0 by the last check.
    return 0;
}

}  // namespace webrtc::test
