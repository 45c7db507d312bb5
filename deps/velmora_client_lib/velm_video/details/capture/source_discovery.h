// What can be captured, asked of the platform afresh on every call: cameras with their capture modes, the
// windows and screens of the desktop, and the resolution of an outgoing stream's capture request into the
// source it will use. Every call makes and drops its own device list or capturer, so calls may run at once on
// any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "velmora_client_lib/velm_video/records/source_records.h"
#include "webrtc/capture/video_capture.h"
#include "webrtc/desktop/desktop_capturer.h"

namespace com::velmora::video {

// A listed window. `listed_id` is the id it was listed under; `proxy_id` a window captured in its place.
struct SourceWithProxy {
    webrtc::DesktopCapturer::Source source;
    int64_t listed_id = 0;
    std::optional<int64_t> proxy_id;
    bool minimized = false;
    bool supports_audio = false;
    bool active = false;
};

// Where the lists come from; the defaults are the platform's (the layer's device list and X11 capturers, the
// input focus and the windows' hidden or iconic state on the default X display).
struct SourceDiscoveryPlatform {
    std::function<std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo>()> device_info;
    std::function<std::unique_ptr<webrtc::DesktopCapturer>()> window_capturer;
    std::function<std::unique_ptr<webrtc::DesktopCapturer>()> screen_capturer;
    std::function<bool()> under_wayland;
    // Of the listed windows: the one with the input focus (none without a display), the minimised ones and the
    // proxies, by listed window, of those captured through another window (X11 has none).
    struct WindowStates {
        std::optional<int64_t> focused;
        std::vector<int64_t> minimized;
        std::map<int64_t, int64_t> proxies;
    };
    std::function<WindowStates(const std::vector<int64_t>& windows)> window_states;
    static const SourceDiscoveryPlatform& System();
};

using CameraList = std::variant<std::error_code, std::vector<SourceInfoCamera>>;
using ScreenOrWindowList = std::variant<std::error_code, std::vector<SourceInfoScreenOrWindow>>;

// Error 14 of the generic category when there is no device list. A camera whose name cannot be read is left
// out; the others keep their device index as `cameraId`.
CameraList list_cameras(const SourceDiscoveryPlatform& platform = SourceDiscoveryPlatform::System());
// The modes of the camera with this unique id, in index order (the ones that cannot be read left out); throws
// std::length_error for a device the list does not know.
std::vector<VideoCaptureCapability> get_camera_capabilities(
    const std::string& unique_id, const SourceDiscoveryPlatform& platform = SourceDiscoveryPlatform::System());
// In the capturer's order; empty under Wayland and on every failure.
std::vector<SourceWithProxy> list_window_sources(
    const SourceDiscoveryPlatform& platform = SourceDiscoveryPlatform::System());
// Sorted by id; never the error alternative.
ScreenOrWindowList list_windows(const SourceDiscoveryPlatform& platform = SourceDiscoveryPlatform::System());
// Sorted by id; error 1 of the library's category without a capturer or a list.
ScreenOrWindowList list_screens(const SourceDiscoveryPlatform& platform = SourceDiscoveryPlatform::System());
// Type 0 when nothing could be resolved; the request's quality and audio flag are always kept.
CapturableSourceInfo resolve_capture_source(
    const Capture_Settings& settings, const std::shared_ptr<I_Session_Outbound>& session,
    const SourceDiscoveryPlatform& platform = SourceDiscoveryPlatform::System());

}  // namespace com::velmora::video
