// The V4L2 camera list: the video nodes that are capture devices, their names and unique ids, and their capture
// modes in the formats the capture module converts (YUYV, NV12, Motion-JPEG), all asked through the device seam.
// Whatever a device answers is outside input: names are cut at their field and made valid UTF-8, sizes, rates
// and counts are bounded, and modes that make no sense are left out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/capture/v4l2_device.h"
#include "webrtc/capture/video_capture.h"

namespace webrtc {

// Bounds on what a device may answer.
inline constexpr int kV4l2MaxDimension = 16384;
inline constexpr int kV4l2MaxFps = 1000;
inline constexpr size_t kV4l2MaxModes = 1024;

// A node that is a capture device, with its name (the card) and unique id: the bus information, or the path when
// that is empty or an earlier node of the list already has it (a device with several capture nodes).
struct V4l2_Capture_Node {
    std::string path;
    std::string unique_id;
    std::string name;
};

// The nodes that open and describe themselves as capture devices with streaming I/O, in node order.
std::vector<V4l2_Capture_Node> ListV4l2CaptureNodes(I_V4l2_Device& device);
// Whether the open descriptor is a capture device with streaming I/O (the node's own capabilities when it
// reports them); its card and bus information when it is.
struct V4l2_Identity {
    std::string card;
    std::string bus_info;
};
bool QueryV4l2CaptureDevice(I_V4l2_Device& device, int fd, V4l2_Identity* identity);
// The capture modes of the open descriptor: for each format we convert, each frame size (discrete, or the common
// sizes within a stepwise or continuous range) and each frame rate, in the device's order, without repeats.
std::vector<VideoCaptureCapability> EnumerateV4l2Modes(I_V4l2_Device& device, int fd);
// The video type of a pixel format (kUnknown for the ones not converted) and the pixel formats to ask for a
// video type, in order (none for a type not captured).
VideoType V4l2VideoType(uint32_t pixel_format);
std::vector<uint32_t> V4l2PixelFormats(VideoType type);
// The index of the mode nearest `requested` (size first, then rate; a raw format before Motion-JPEG when both
// fit as well), or -1 when there are none.
int32_t BestMatchedV4l2Mode(const std::vector<VideoCaptureCapability>& modes, const VideoCaptureCapability& requested);

class V4l2DeviceInfo : public VideoCaptureModule::DeviceInfo {
public:
    explicit V4l2DeviceInfo(std::shared_ptr<I_V4l2_Device> device);

    // The capture devices, listed at the first call of this or GetDeviceName and kept while the object lives,
    // so that indexes stay what they were counted as (a new object sees the devices plugged in since).
    uint32_t NumberOfDevices() override;
    // The device's name and unique id, asked of the device again: -1 when it no longer opens or answers, when
    // the index is beyond the list or when a text does not fit its buffer (with its NUL). The product id is empty.
    int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id, uint32_t unique_id_length,
                          char* product_id = nullptr, uint32_t product_id_length = 0) override;
    // The device's modes, asked afresh; -1 for a unique id no device has or a device that does not open.
    int32_t NumberOfCapabilities(const char* unique_id) override;
    // From the modes last asked for this device (asked now when another device's were).
    int32_t GetCapability(const char* unique_id, uint32_t index, VideoCaptureCapability& capability) override;
    int32_t GetBestMatchedCapability(const char* unique_id, const VideoCaptureCapability& requested,
                                     VideoCaptureCapability& resulting) override;

private:
    void ListLocked();
    // The modes of the device with this unique id into the cache; false when there is no such device.
    bool RefreshModesLocked(const std::string& unique_id);

    const std::shared_ptr<I_V4l2_Device> device_;
    std::mutex mutex_;
    std::vector<V4l2_Capture_Node> nodes_;
    bool listed_ = false;
    std::string modes_of_;
    bool modes_valid_ = false;
    std::vector<VideoCaptureCapability> modes_;
};

}  // namespace webrtc
