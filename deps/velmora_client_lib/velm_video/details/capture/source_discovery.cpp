/*
 * Turns the answers of the device list, the desktop capturers and the X display into source
 * records. They are reached through the function table passed in, so a caller can replace them.
 * Windows are listed in layers: the capturer supplies them, one query for all their ids adds
 * focus, minimised state and proxies, and the result is then sorted and converted. Resolving an
 * ordinary screen, window or camera request lists the sources again and matches the id, so a
 * source that has gone stays unresolved. Nothing is kept between calls but the constant default
 * table.
 */
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/clientlib_error_category.h"

// Last: X11's headers define macros (None, Bool) that other headers' names clash with.
#include "webrtc/desktop/x11/x_utils.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace com::velmora::video {
namespace {

// Request types as the switch in resolve_capture_source takes them; 0 is left out because it marks
// an unresolved source.
constexpr int32_t kCamera = 1, kScreen = 2, kWindow = 3, kSession = 4;
constexpr int64_t kPortalPicked = -2, kKeepCurrent = -3;
// Both sizes count the closing NUL, so a name keeps at most 255 bytes and a unique id 1023.
constexpr size_t kNameLength = 256, kUniqueIdLength = 1024;

// A window is minimised when the window manager marks it hidden or its WM_STATE is iconic.
bool MinimizedX11Window(Display* display, Window window) {
    const Atom net_state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool minimized = false;
    // Xlib returns format 32 properties as an array of unsigned long, 8 bytes an item on 64-bit
    // Linux, hence the cast. The type is checked because a property of another type also returns
    // Success, but without items. At most 1024 atoms are read.
    if (XGetWindowProperty(display, window, net_state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success && data) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        if (type == XA_ATOM && format == 32) minimized = std::find(atoms, atoms + count, hidden) != atoms + count;
        XFree(data);
    }
    // Cleared because the first buffer has been freed; a stale pointer must not pass the check
    // below.
    data = nullptr;
    if (!minimized && XGetWindowProperty(display, window, wm_state, 0, 2, False, wm_state, &type, &format, &count,
                                         &after, &data) == Success && data) {
        // The state is the first item of WM_STATE, so one item is enough.
        if (type == wm_state && format == 32 && count >= 1)
            minimized = reinterpret_cast<const unsigned long*>(data)[0] == IconicState;
        XFree(data);
    }
    return minimized;
}

// Without a usable display the states stay empty, which reads as no focused and no minimised
// window. The connection lives for this call only, and proxies is not filled here.
SourceDiscoveryPlatform::WindowStates X11WindowStates(const std::vector<int64_t>& windows) {
    SourceDiscoveryPlatform::WindowStates states;
    const char* display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name) return states;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return states;
    {
        // Listed windows may close while they are asked about; those errors are of no interest.
        webrtc::x11::XErrorTrap trap(display);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // PointerRoot (1) and None (0) name no window.
        if (focus > PointerRoot) states.focused = static_cast<int64_t>(focus);
        for (int64_t window : windows)
            if (window > 0 && MinimizedX11Window(display, static_cast<Window>(window))) states.minimized.push_back(window);
    }
    // The block above has ended the error trap by now, while the connection it was given was still
    // open.
    XCloseDisplay(display);
    return states;
}

// Name and unique id of device `index`, cut at their first NUL; none when the query fails.
std::optional<std::pair<std::string, std::string>> DeviceName(webrtc::VideoCaptureModule::DeviceInfo& info,
                                                              uint32_t index) {
    std::array<char, kNameLength> name{};
    std::array<char, kUniqueIdLength> unique_id{};
    if (info.GetDeviceName(index, name.data(), name.size(), unique_id.data(), unique_id.size()) != 0)
        return std::nullopt;
    // The last byte stays NUL whatever the device list wrote before it.
    name.back() = '\0';
    unique_id.back() = '\0';
    return std::make_pair(std::string(name.data()), std::string(unique_id.data()));
}

SourceInfoScreenOrWindow ToScreenOrWindow(const SourceWithProxy& s) {
    SourceInfoScreenOrWindow info;
    info.title = s.source.title;
    info.sourceId = s.source.id;
    info.proxyId = s.proxy_id;
    info.displayId = s.source.display_id;
    info.minimized = s.minimized;
    info.supportsAudio = s.supports_audio;
    info.active = s.active;
    return info;
}

}  // namespace

const SourceDiscoveryPlatform& SourceDiscoveryPlatform::System() {
    // Built once, on first use, which is thread-safe for a function-local static. The entries
    // follow the field order of the struct: the window and screen capturers have the same type, so
    // swapping them would still compile.
    static const SourceDiscoveryPlatform platform{
        [] { return std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo>(webrtc::VideoCaptureFactory::CreateDeviceInfo()); },
        [] { return webrtc::DesktopCapturer::CreateWindowCapturer(webrtc::DesktopCaptureOptions::CreateDefault()); },
        [] { return webrtc::DesktopCapturer::CreateScreenCapturer(webrtc::DesktopCaptureOptions::CreateDefault()); },
        [] { return webrtc::DesktopCapturer::IsRunningUnderWayland(); },
        &X11WindowStates,
    };
    return platform;
}

CameraList list_cameras(const SourceDiscoveryPlatform& platform) {
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info = platform.device_info();
    if (!info) return std::make_error_code(std::errc::bad_address);   // 14
    std::vector<SourceInfoCamera> cameras;
    cameras.reserve(info->NumberOfDevices());
    for (uint32_t i = 0; i < info->NumberOfDevices(); ++i) {
        auto name = DeviceName(*info, i);
        // The record keeps the device index, not its position in the result: if device 1 of 0 to 2
        // cannot be read, the list holds the ids 0 and 2.
        if (!name) continue;
        cameras.push_back(SourceInfoCamera{std::move(name->first), std::move(name->second), i, {}});
    }
    return cameras;
}

std::vector<VideoCaptureCapability> get_camera_capabilities(const std::string& unique_id,
                                                            const SourceDiscoveryPlatform& platform) {
    std::vector<VideoCaptureCapability> capabilities;
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info = platform.device_info();
    // An empty result can therefore also mean that there was no device list; a negative count
    // throws instead.
    if (!info) return capabilities;
    const int32_t count = info->NumberOfCapabilities(unique_id.c_str());
    if (count < 0) throw std::length_error("no such camera: " + unique_id);
    capabilities.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        webrtc::VideoCaptureCapability c;
        // Skipping shifts the positions: with mode 1 of 0 to 2 unreadable, mode 2 comes second, so
        // a position is no mode index.
        if (info->GetCapability(unique_id.c_str(), static_cast<uint32_t>(i), c) != 0) continue;
        capabilities.push_back(VideoCaptureCapability{c.width, c.height, c.maxFPS, static_cast<int32_t>(c.videoType),
                                                      c.interlaced});
    }
    return capabilities;
}

std::vector<SourceWithProxy> list_window_sources(const SourceDiscoveryPlatform& platform) {
    std::vector<SourceWithProxy> windows;
    if (platform.under_wayland()) return windows;
    std::unique_ptr<webrtc::DesktopCapturer> capturer = platform.window_capturer();
    if (!capturer) return windows;
    webrtc::DesktopCapturer::SourceList sources;
    if (!capturer->GetSourceList(&sources)) {
        logging::logMessage("Failed to get sources from window_capturer!", logging::LogLevel_WARNING, "", 0);
        return windows;
    }
    std::vector<int64_t> ids;
    for (const auto& source : sources) ids.push_back(source.id);
    // Asked once for all windows, so the system table opens one X connection for the whole list
    // and not one for each window.
    const SourceDiscoveryPlatform::WindowStates states = platform.window_states(ids);
    windows.reserve(sources.size());
    for (auto& source : sources) {
        SourceWithProxy entry;
        entry.listed_id = source.id;
        entry.active = states.focused && *states.focused == static_cast<int64_t>(source.id);
        entry.minimized = std::find(states.minimized.begin(), states.minimized.end(), source.id) != states.minimized.end();
        if (auto proxy = states.proxies.find(source.id); proxy != states.proxies.end()) entry.proxy_id = proxy->second;
        // Moved last, as the lines above still read the source's id.
        entry.source = std::move(source);
        windows.push_back(std::move(entry));
    }
    return windows;
}

ScreenOrWindowList list_windows(const SourceDiscoveryPlatform& platform) {
    // A failed query gives an empty vector here, so callers cannot tell it from a desktop without
    // windows.
    std::vector<SourceWithProxy> windows = list_window_sources(platform);
    std::sort(windows.begin(), windows.end(), [](const SourceWithProxy& a, const SourceWithProxy& b) {
        return static_cast<int64_t>(a.source.id) < static_cast<int64_t>(b.source.id);
    });
    std::vector<SourceInfoScreenOrWindow> list;
    list.reserve(windows.size());
    for (const auto& w : windows) list.push_back(ToScreenOrWindow(w));
    return list;
}

ScreenOrWindowList list_screens(const SourceDiscoveryPlatform& platform) {
    std::vector<SourceInfoScreenOrWindow> list;
    // Wayland is no error here: the list is empty, while a capturer that is missing or fails
    // otherwise gives the error code below.
    if (platform.under_wayland()) return list;
    std::unique_ptr<webrtc::DesktopCapturer> capturer = platform.screen_capturer();
    webrtc::DesktopCapturer::SourceList sources;
    if (!capturer || !capturer->GetSourceList(&sources)) {
        // Said for a missing capturer too: otherwise the page's empty screen list has no trace in the log.
        logging::logMessage("Failed to get sources from screen_capturer!", logging::LogLevel_WARNING, "", 0);
        return clientlib::clientlib_error_code(1);
    }
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
        return static_cast<int64_t>(a.id) < static_cast<int64_t>(b.id);
    });
    list.reserve(sources.size());
    for (const auto& s : sources) {
        // In field order after the two ids: no proxy, not minimised, audio supported, active.
        // These are fixed for screens, whereas a listed window keeps its audio flag false.
        SourceWithProxy screen{s, s.id, std::nullopt, false, true, true};
        list.push_back(ToScreenOrWindow(screen));
    }
    return list;
}

CapturableSourceInfo resolve_capture_source(const Capture_Settings& settings,
                                            const std::shared_ptr<I_Session_Outbound>& session,
                                            const SourceDiscoveryPlatform& platform) {
    CapturableSourceInfo resolved;
    resolved.quality = settings.quality;
    resolved.captureAudio = settings.captureAudio;
    const auto resolve = [&](int32_t type, auto source) {
        resolved.type = type;
        resolved.source = std::move(source);
        return resolved;
    };
    switch (settings.type) {
    case kScreen:
    case kWindow: {
        const int64_t* id = std::get_if<int64_t>(&settings.source);
        if (!id) return resolved;
        // These two ids skip the listing, so they resolve under Wayland too, where the lists are
        // empty and any other id stays unresolved.
        if (*id == kKeepCurrent) return resolve(settings.type, KeepCurrentSource{});
        if (*id == kPortalPicked) return resolve(settings.type, PortalPickedSource{});
        ScreenOrWindowList list = settings.type == kScreen ? list_screens(platform) : list_windows(platform);
        const auto* entries = std::get_if<std::vector<SourceInfoScreenOrWindow>>(&list);
        if (!entries) return resolved;
        for (const auto& entry : *entries) {
            // With windows 17 and 42 listed, a request for 42 passes over 17 and resolves to the
            // fresh record of 42; a request for 99 reaches the unresolved return below.
            if (entry.sourceId != *id) continue;
            // Everything but the thumbnail, which a capture has no use for (made without copying it at all).
            SourceInfoScreenOrWindow chosen{entry.title,     entry.sourceId,      entry.proxyId, entry.displayId,
                                            entry.minimized, entry.supportsAudio, entry.active,  std::nullopt};
            return resolve(settings.type, std::move(chosen));
        }
        return resolved;
    }
    case kSession:
        if (session) return resolve(kSession, session);
        return resolved;
    case kCamera: {
        const auto* camera = std::get_if<CameraSelection>(&settings.source);
        if (!camera) return resolved;
        std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info = platform.device_info();
        if (!info) return resolved;
        for (uint32_t i = 0; i < info->NumberOfDevices(); ++i) {
            auto name = DeviceName(*info, i);
            // The device list only confirms that the camera is present: the result carries the
            // request's own selection. A device whose name cannot be read does not match.
            if (name && name->second == camera->uniqueDeviceId) return resolve(kCamera, *camera);
        }
        return resolved;
    }
    default:
        return resolved;
    }
}

}  // namespace com::velmora::video
