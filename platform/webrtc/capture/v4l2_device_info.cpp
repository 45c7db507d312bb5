/*
 * Finds the cameras among the video nodes, reads the modes each one offers and picks the mode
 * nearest to a request. The free functions query a device through I_V4l2_Device and keep nothing
 * between calls; V4l2DeviceInfo adds two caches on top, both guarded by its mutex. The device list
 * is made once and then kept, so indexes stay stable, while the modes are cached for one unique id
 * at a time. Descriptors are opened for a query and closed again before the result is used.
 * Answers from a driver are bounded, cleaned and stripped of duplicates before they reach a
 * caller.
 */
#include "webrtc/capture/v4l2_device_info.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace webrtc {
namespace {

// An enumeration normally ends when the driver refuses an index; these limits end it for a driver
// that never does.
constexpr uint32_t kMaxFormats = 64;
constexpr uint32_t kMaxSizes = 256;
constexpr uint32_t kMaxIntervals = 64;
// The rate of a size whose rates the device does not enumerate.
constexpr int kDefaultFps = 30;

// The sizes offered within a stepwise or continuous range, besides its largest, and the rates within a range
// of intervals, besides its fastest.
constexpr std::array<std::pair<int, int>, 14> kCommonSizes{{{160, 120},
                                                             {320, 180},
                                                             {320, 240},
                                                             {352, 288},
                                                             {640, 360},
                                                             {640, 480},
                                                             {800, 600},
                                                             {960, 540},
                                                             {1024, 768},
                                                             {1280, 720},
                                                             {1280, 960},
                                                             {1920, 1080},
                                                             {2560, 1440},
                                                             {3840, 2160}}};
// Kept in descending order, because FrameRates appends them as they stand and its list should run
// from fastest to slowest.
constexpr std::array<int, 9> kCommonRates{60, 50, 30, 25, 24, 20, 15, 10, 5};

// A fixed text field of a device answer: up to its first NUL or its end, with invalid UTF-8 and control
// characters replaced by '?'.
std::string CleanText(const uint8_t* field, size_t size) {
    // The field may be filled to its last byte without a NUL, so the search for one is bounded by
    // the field's size.
    const size_t length = strnlen(reinterpret_cast<const char*>(field), size);
    std::string text;
    text.reserve(length);
    size_t i = 0;
    while (i < length) {
        const uint8_t c = field[i];
        if (c < 0x80) {
            text.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
            ++i;
            continue;
        }
        size_t follow = 0;
        uint8_t low = 0x80, high = 0xbf;  // the allowed range of the first continuation byte
        // Stray continuation bytes, 0xc0, 0xc1 and anything above 0xf4 match no branch, so follow
        // stays 0 and the byte is rejected below.
        if (c >= 0xc2 && c <= 0xdf) follow = 1;
        else if (c >= 0xe0 && c <= 0xef) {
            follow = 2;
            // The narrowed ranges shut out overlong forms (after 0xe0 and 0xf0), surrogates (after
            // 0xed) and code points above U+10FFFF (after 0xf4).
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            follow = 3;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        }
        // A sequence cut off by the end of the field is invalid: with length 4, a 0xc3 at index 3
        // gives 3 + 1 < 4, which is false, and nothing past the end is read.
        bool valid = follow > 0 && i + follow < length;
        for (size_t k = 1; valid && k <= follow; ++k) {
            const uint8_t b = field[i + k];
            valid = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xbf);
        }
        if (!valid) {
            text.push_back('?');
            // Just the lead byte is given up; the bytes after it are judged afresh. The bytes e2
            // 28 a1 become "?(?", with the valid parenthesis kept.
            ++i;
            continue;
        }
        text.append(reinterpret_cast<const char*>(field + i), follow + 1);
        i += follow + 1;
    }
    return text;
}

// Frames a second of an interval, rounded; 0 when it is none or out of bounds.
int FpsOf(const v4l2_fract& interval) {
    if (interval.numerator == 0 || interval.denominator == 0) return 0;
    // Adding half the numerator rounds to nearest: 1001/30000 s gives (30000 + 500) / 1001 = 30.
    // The sum is taken in 64 bits so that a huge denominator cannot wrap. An interval of 3 s gives
    // (1 + 1) / 3 = 0 and so counts as no rate.
    const uint64_t fps = (uint64_t{interval.denominator} + interval.numerator / 2) / interval.numerator;
    return fps >= 1 && fps <= kV4l2MaxFps ? static_cast<int>(fps) : 0;
}

// Checked on the unsigned values, before they are cast to int, so a huge answer cannot turn into a
// negative size.
bool SaneSize(uint32_t width, uint32_t height) {
    return width >= 1 && height >= 1 && width <= kV4l2MaxDimension && height <= kV4l2MaxDimension;
}

// The frame sizes of a pixel format.
std::vector<std::pair<int, int>> FrameSizes(I_V4l2_Device& device, int fd, uint32_t pixel_format) {
    std::vector<std::pair<int, int>> sizes;
    // Sizes out of bounds and repeated sizes are dropped here, so the callers below can add
    // whatever the driver says.
    const auto add = [&](uint32_t width, uint32_t height) {
        if (!SaneSize(width, height)) return;
        const std::pair<int, int> size{static_cast<int>(width), static_cast<int>(height)};
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
    };
    for (uint32_t index = 0; index < kMaxSizes; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = pixel_format;
        // A refusal at index 0 means that sizes are not enumerated and leads to the probing below;
        // at a later index it is the end of the list.
        if (device.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            add(size.discrete.width, size.discrete.height);
            continue;
        }
        if (size.type != V4L2_FRMSIZE_TYPE_STEPWISE && size.type != V4L2_FRMSIZE_TYPE_CONTINUOUS) break;
        // A range is the only answer: the common sizes it holds, then its largest.
        const v4l2_frmsize_stepwise& range = size.stepwise;
        // A step of 0 would make the remainders below divide by zero.
        const uint32_t step_width = std::max<uint32_t>(range.step_width, 1);
        const uint32_t step_height = std::max<uint32_t>(range.step_height, 1);
        for (const auto& [width, height] : kCommonSizes) {
            const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
            if (w < range.min_width || w > range.max_width || h < range.min_height || h > range.max_height) continue;
            // A size must lie on the driver's grid, counted from the minimum. With a minimum
            // height of 32 and a step of 16, 1080 is left out because 1048 % 16 is 8, while 720
            // stays because 688 is 43 steps.
            if ((w - range.min_width) % step_width != 0 || (h - range.min_height) % step_height != 0) continue;
            add(w, h);
        }
        add(range.max_width, range.max_height);
        break;
    }
    // Also reached when the driver did enumerate but none of its sizes was within bounds.
    if (sizes.empty()) {
        // No enumeration: the common sizes the driver takes unchanged.
        for (const auto& [width, height] : kCommonSizes) {
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            format.fmt.pix.width = static_cast<uint32_t>(width);
            format.fmt.pix.height = static_cast<uint32_t>(height);
            format.fmt.pix.pixelformat = pixel_format;
            format.fmt.pix.field = V4L2_FIELD_ANY;
            // VIDIOC_TRY_FMT negotiates without changing the device's current format. A driver may
            // answer success with an adjusted size or pixel format, hence the comparison that
            // follows.
            if (device.Ioctl(fd, VIDIOC_TRY_FMT, &format) != 0) break;
            if (format.fmt.pix.pixelformat == pixel_format && format.fmt.pix.width == static_cast<uint32_t>(width) &&
                format.fmt.pix.height == static_cast<uint32_t>(height))
                add(format.fmt.pix.width, format.fmt.pix.height);
        }
    }
    return sizes;
}

// The frame rates of a size, fastest first as most devices give them.
std::vector<int> FrameRates(I_V4l2_Device& device, int fd, uint32_t pixel_format, int width, int height) {
    std::vector<int> rates;
    const auto add = [&](int fps) {
        if (fps > 0 && std::find(rates.begin(), rates.end(), fps) == rates.end()) rates.push_back(fps);
    };
    for (uint32_t index = 0; index < kMaxIntervals; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixel_format;
        interval.width = static_cast<uint32_t>(width);
        interval.height = static_cast<uint32_t>(height);
        // A refusal at index 0 leaves the list empty, and the size then gets kDefaultFps.
        if (device.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            add(FpsOf(interval.discrete));
            continue;
        }
        if (interval.type != V4L2_FRMIVAL_TYPE_STEPWISE && interval.type != V4L2_FRMIVAL_TYPE_CONTINUOUS) break;
        // The shortest interval is the fastest rate; the common rates down to the longest one follow.
        const int fastest = FpsOf(interval.stepwise.min);
        int slowest = FpsOf(interval.stepwise.max);
        if (slowest == 0) slowest = 1;
        // Intervals from 1/30 s to 1/5 s give 30 here, then 25, 24, 20, 15, 10 and 5. If the
        // shortest interval is unusable, fastest is 0: add ignores it, no common rate is below it,
        // and the default rate applies.
        add(fastest);
        for (int fps : kCommonRates)
            if (fps < fastest && fps >= slowest) add(fps);
        break;
    }
    if (rates.empty()) rates.push_back(kDefaultFps);
    return rates;
}

}  // namespace

// Both JPEG formats map to one type, so the type alone does not tell which of them a device uses;
// V4l2PixelFormats gives both back, Motion-JPEG first. kUnknown makes EnumerateV4l2Modes skip a
// format.
VideoType V4l2VideoType(uint32_t pixel_format) {
    switch (pixel_format) {
    case V4L2_PIX_FMT_YUYV: return VideoType::kYUY2;
    case V4L2_PIX_FMT_NV12: return VideoType::kNV12;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return VideoType::kMJPEG;
    default: return VideoType::kUnknown;
    }
}

std::vector<uint32_t> V4l2PixelFormats(VideoType type) {
    switch (type) {
    case VideoType::kYUY2: return {V4L2_PIX_FMT_YUYV};
    case VideoType::kNV12: return {V4L2_PIX_FMT_NV12};
    case VideoType::kMJPEG: return {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG};
    default: return {};
    }
}

// Tells whether an open node can capture video by streaming. The identity is written only on
// success and may be null when the caller needs just the answer.
bool QueryV4l2CaptureDevice(I_V4l2_Device& device, int fd, V4l2_Identity* identity) {
    v4l2_capability capability{};
    if (device.Ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0) return false;
    // One physical device can have several nodes, and capabilities covers all of them. When
    // V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone; without that choice, a
    // camera's metadata node could pass for a capture node.
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
    if (identity) {
        identity->card = CleanText(capability.card, sizeof capability.card);
        identity->bus_info = CleanText(capability.bus_info, sizeof capability.bus_info);
    }
    return true;
}

// Opens every node in turn, and leaves out those that cannot be opened or do not capture. Unique
// ids are settled in list order, so the same nodes in the same order get the same ids.
std::vector<V4l2_Capture_Node> ListV4l2CaptureNodes(I_V4l2_Device& device) {
    std::vector<V4l2_Capture_Node> nodes;
    for (const std::string& path : device.ListNodes()) {
        const int fd = device.Open(path);
        if (fd < 0) continue;
        V4l2_Identity identity;
        const bool capture = QueryV4l2CaptureDevice(device, fd, &identity);
        device.Close(fd);
        if (!capture) continue;
        std::string unique_id = identity.bus_info;
        const bool taken = std::any_of(nodes.begin(), nodes.end(),
                                       [&](const V4l2_Capture_Node& node) { return node.unique_id == unique_id; });
        // The bus info names the hardware, not the node, so a second capture node of the same
        // camera would repeat it. If /dev/video0 and /dev/video2 share a bus info, the first gets
        // it as its id and the second gets "/dev/video2".
        if (unique_id.empty() || taken) unique_id = path;
        nodes.push_back(V4l2_Capture_Node{path, std::move(unique_id), std::move(identity.card)});
    }
    return nodes;
}

// Combines each known pixel format with its sizes and each size with its rates, in the driver's
// order. The descriptor stays open and belongs to the caller.
std::vector<VideoCaptureCapability> EnumerateV4l2Modes(I_V4l2_Device& device, int fd) {
    std::vector<VideoCaptureCapability> modes;
    std::vector<uint32_t> formats;
    for (uint32_t index = 0; index < kMaxFormats; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (device.Ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
        if (V4l2VideoType(description.pixelformat) == VideoType::kUnknown) continue;
        if (std::find(formats.begin(), formats.end(), description.pixelformat) == formats.end())
            formats.push_back(description.pixelformat);
    }
    for (uint32_t pixel_format : formats) {
        for (const auto& [width, height] : FrameSizes(device, fd, pixel_format)) {
            for (int fps : FrameRates(device, fd, pixel_format, width, height)) {
                VideoCaptureCapability mode;
                mode.width = width;
                mode.height = height;
                mode.maxFPS = fps;
                mode.videoType = V4l2VideoType(pixel_format);
                // A device with both JPEG formats yields the same mode twice, since both become
                // kMJPEG.
                if (std::find(modes.begin(), modes.end(), mode) != modes.end()) continue;
                // The limit cuts the list short instead of failing; the modes found so far are
                // still usable.
                if (modes.size() == kV4l2MaxModes) return modes;
                modes.push_back(mode);
            }
        }
    }
    return modes;
}

// Ranks modes by size difference first, then rate difference, then uncompressed before
// Motion-JPEG; a full tie keeps the earlier mode. For 1280x720 at 30, a Motion-JPEG mode of that
// size and rate (0, 0) beats YUYV at 10 frames (0, 20), and 640x480 loses at any rate with a size
// difference of 640 + 240 = 880. An empty list gives -1.
int32_t BestMatchedV4l2Mode(const std::vector<VideoCaptureCapability>& modes, const VideoCaptureCapability& requested) {
    int32_t best = -1;
    int64_t best_size = 0, best_rate = 0;
    bool best_mjpeg = false;
    for (size_t i = 0; i < modes.size(); ++i) {
        const VideoCaptureCapability& mode = modes[i];
        // Widened to 64 bits before subtracting, so no requested size can overflow the difference.
        const int64_t size = std::abs(int64_t{mode.width} - requested.width) + std::abs(int64_t{mode.height} - requested.height);
        // Without a requested rate the fastest is nearest.
        const int64_t rate = requested.maxFPS > 0 ? std::abs(int64_t{mode.maxFPS} - requested.maxFPS) : -int64_t{mode.maxFPS};
        const bool mjpeg = mode.videoType == VideoType::kMJPEG;
        // The rate counts only between equal size differences, and the format only when both are
        // equal.
        const bool better = best < 0 || size < best_size || (size == best_size && rate < best_rate) ||
                            (size == best_size && rate == best_rate && best_mjpeg && !mjpeg);
        if (!better) continue;
        best = static_cast<int32_t>(i);
        best_size = size;
        best_rate = rate;
        best_mjpeg = mjpeg;
    }
    return best;
}

V4l2DeviceInfo::V4l2DeviceInfo(std::shared_ptr<I_V4l2_Device> device) : device_(std::move(device)) {}

// The caller holds mutex_. Later calls reuse the first list, so an index stays with its camera for
// the lifetime of this object.
void V4l2DeviceInfo::ListLocked() {
    if (listed_) return;
    nodes_ = ListV4l2CaptureNodes(*device_);
    listed_ = true;
}

uint32_t V4l2DeviceInfo::NumberOfDevices() {
    std::lock_guard lock(mutex_);
    ListLocked();
    return static_cast<uint32_t>(nodes_.size());
}

// Reads the card name anew from the device, so a camera that has gone since the listing answers
// -1, while the unique id comes from the kept list.
int32_t V4l2DeviceInfo::GetDeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id,
                                      uint32_t unique_id_length, char* product_id, uint32_t product_id_length) {
    std::lock_guard lock(mutex_);
    ListLocked();
    if (index >= nodes_.size() || !name || !unique_id) return -1;
    const V4l2_Capture_Node& node = nodes_[index];
    const int fd = device_->Open(node.path);
    if (fd < 0) return -1;
    V4l2_Identity identity;
    const bool capture = QueryV4l2CaptureDevice(*device_, fd, &identity);
    device_->Close(fd);
    if (!capture) return -1;
    // Equal lengths fail too, because the terminating NUL needs a byte: a 31-character name needs
    // a buffer of 32. Both lengths are checked before either copy, so a failure leaves both
    // buffers untouched.
    if (identity.card.size() >= name_length || node.unique_id.size() >= unique_id_length) return -1;
    std::memcpy(name, identity.card.c_str(), identity.card.size() + 1);
    std::memcpy(unique_id, node.unique_id.c_str(), node.unique_id.size() + 1);
    if (product_id && product_id_length > 0) product_id[0] = '\0';
    return 0;
}

// Replaces the cached modes with those of the given camera; the caller holds mutex_. The cache is
// marked invalid first, so every early return leaves it unusable instead of pairing old modes with
// the new id.
bool V4l2DeviceInfo::RefreshModesLocked(const std::string& unique_id) {
    modes_valid_ = false;
    modes_.clear();
    modes_of_ = unique_id;
    // Lists the nodes again instead of using nodes_, as a camera plugged in again may have come
    // back under another path.
    const std::vector<V4l2_Capture_Node> nodes = ListV4l2CaptureNodes(*device_);
    const auto node = std::find_if(nodes.begin(), nodes.end(),
                                   [&](const V4l2_Capture_Node& n) { return n.unique_id == unique_id; });
    if (node == nodes.end()) return false;
    const int fd = device_->Open(node->path);
    if (fd < 0) return false;
    if (QueryV4l2CaptureDevice(*device_, fd, nullptr)) {
        modes_ = EnumerateV4l2Modes(*device_, fd);
        // Set even when no mode was found: an empty list is a valid answer and gives a count of 0,
        // not -1.
        modes_valid_ = true;
    }
    device_->Close(fd);
    return modes_valid_;
}

// Always asks the device again, which makes this the call that renews the modes; GetCapability
// then reads by index from the list counted here.
int32_t V4l2DeviceInfo::NumberOfCapabilities(const char* unique_id) {
    if (!unique_id) return -1;
    std::lock_guard lock(mutex_);
    if (!RefreshModesLocked(unique_id)) return -1;
    return static_cast<int32_t>(modes_.size());
}

int32_t V4l2DeviceInfo::GetCapability(const char* unique_id, uint32_t index, VideoCaptureCapability& capability) {
    if (!unique_id) return -1;
    std::lock_guard lock(mutex_);
    // Modes cached for this id are reused, so walking the indexes does not reopen the camera each
    // time. Asking about another id replaces the cache.
    if ((!modes_valid_ || modes_of_ != unique_id) && !RefreshModesLocked(unique_id)) return -1;
    if (index >= modes_.size()) return -1;
    capability = modes_[index];
    return 0;
}

// The answer is an index into the cached modes, usable with GetCapability as long as they are not
// refreshed. With no modes it is -1, and resulting is left as it was.
int32_t V4l2DeviceInfo::GetBestMatchedCapability(const char* unique_id, const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting) {
    if (!unique_id) return -1;
    std::lock_guard lock(mutex_);
    if ((!modes_valid_ || modes_of_ != unique_id) && !RefreshModesLocked(unique_id)) return -1;
    const int32_t best = BestMatchedV4l2Mode(modes_, requested);
    if (best >= 0) resulting = modes_[static_cast<size_t>(best)];
    return best;
}

}  // namespace webrtc
