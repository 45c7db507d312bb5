// What can be captured (a camera with its capture modes, a screen or window with its optional thumbnail), what
// an outgoing stream asks for (Capture_Settings, made from the interface's Capture_Source) and what that request
// resolves to (CapturableSourceInfo), with the JSON forms the page reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/records/stream_settings.h"

namespace com::velmora::video {

class I_Session_Outbound;

// One capture mode of a camera. `videoType` is the capture format number (see pixel_format_name).
struct VideoCaptureCapability {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFPS = 0;
    int32_t videoType = 0;
    bool interlaced = false;
    bool operator==(const VideoCaptureCapability&) const = default;
};

struct SourceInfoCamera {
    std::string name;
    std::string uniqueName;  // the device id a camera is opened by
    uint32_t cameraId = 0;   // the device's index in the device list
    std::vector<VideoCaptureCapability> capabilities;
    bool operator==(const SourceInfoCamera&) const = default;
};

// A source's thumbnail: the WebP image as standard Base64 text, its size and the size of the captured source.
struct SourceScreenshot {
    std::string webp;
    int32_t w = 0;
    int32_t h = 0;
    int32_t original_w = 0;
    int32_t original_h = 0;
    bool operator==(const SourceScreenshot&) const = default;
};

struct SourceInfoScreenOrWindow {
    std::string title;
    int64_t sourceId = 0;
    std::optional<int64_t> proxyId;
    int64_t displayId = 0;
    bool minimized = false;
    bool supportsAudio = false;
    bool active = false;
    std::optional<SourceScreenshot> screenshot;
    bool operator==(const SourceInfoScreenOrWindow&) const = default;
};

// The camera an outgoing stream asks for and the mode it would like.
struct CameraSelection {
    std::string uniqueDeviceId;
    VideoCaptureCapability requestedCapability;
    bool operator==(const CameraSelection&) const = default;
};

// Reserved sources of a resolved capture: the desktop portal picks the screen or window (id -2), or the
// source being captured stays (id -3).
struct PortalPickedSource {
    bool operator==(const PortalPickedSource&) const = default;
};
struct KeepCurrentSource {
    bool operator==(const KeepCurrentSource&) const = default;
};

// The capture source an outgoing stream uses. type: 1 camera, 2 screen, 3 window, 4 the source of another
// outgoing session (taken over through the session pointer); 0 unresolved.
struct CapturableSourceInfo {
    int32_t type = 0;
    Capture_Quality quality;
    std::variant<std::monostate, CameraSelection, SourceInfoScreenOrWindow, PortalPickedSource, KeepCurrentSource,
                 std::shared_ptr<I_Session_Outbound>>
        source;
    bool captureAudio = false;
};

// The request form of a Capture_Source: a camera request, a screen or window id, or nothing to resolve.
struct Capture_Settings {
    int32_t type = 0;
    Capture_Quality quality;
    std::variant<std::monostate, CameraSelection, int64_t> source;
    bool captureAudio = false;
    bool operator==(const Capture_Settings&) const = default;
};

// Never fails: an id that is not a whole number, or a type other than 1 to 3, leaves the source empty, and an
// unknown pixel-format name asks for video type 0.
Capture_Settings make_capture_settings(const Capture_Source& source);

// Writers set the record's keys in `out`. Ids of screens and windows are written as decimal text (the page's
// numbers cannot hold every 64-bit id); absent proxy ids and thumbnails leave no key.
void write_json(nlohmann::json& out, const VideoCaptureCapability& record);
void write_json(nlohmann::json& out, const SourceInfoCamera& record);
void write_json(nlohmann::json& out, const SourceInfoScreenOrWindow& record);
// The same JSON, the thumbnail text moved out of a record the caller is done with (lists of large thumbnails).
void write_json(nlohmann::json& out, SourceInfoScreenOrWindow&& record);
void write_json(nlohmann::json& out, const CameraSelection& record);
// A source that is neither a camera nor a listed screen or window is written as a fixed placeholder screen.
void write_json(nlohmann::json& out, const CapturableSourceInfo& record);

}  // namespace com::velmora::video
