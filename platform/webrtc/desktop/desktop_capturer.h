// Desktop capture as the video layer calls it: screen and window capturers with their source lists, the mouse
// cursor and its monitor, the capture options and the delegated source list. The factories give the X11
// implementations (x11/), or null without a display or under Wayland.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/desktop/desktop_frame.h"

namespace webrtc {

class DelegatedSourceListController {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void OnSelection() = 0;
        virtual void OnCancelled() = 0;
        virtual void OnError() = 0;
    };
    virtual ~DelegatedSourceListController() = default;
    virtual void Observe(Observer* observer) = 0;
    virtual void EnsureVisible() = 0;
    virtual void EnsureHidden() = 0;
};

// What capturers are made with; `CreateDefault` gives the platform's defaults.
class DesktopCaptureOptions {
public:
    static DesktopCaptureOptions CreateDefault() { return DesktopCaptureOptions(); }
    bool use_update_notifications() const { return use_update_notifications_; }
    void set_use_update_notifications(bool v) { use_update_notifications_ = v; }
    bool disable_effects() const { return disable_effects_; }
    void set_disable_effects(bool v) { disable_effects_ = v; }
    bool detect_updated_region() const { return detect_updated_region_; }
    void set_detect_updated_region(bool v) { detect_updated_region_ = v; }
    bool allow_pipewire() const { return allow_pipewire_; }
    void set_allow_pipewire(bool v) { allow_pipewire_ = v; }

private:
    bool use_update_notifications_ = false;
    bool disable_effects_ = true;
    bool detect_updated_region_ = false;
    bool allow_pipewire_ = false;
};

class DesktopCapturer {
public:
    enum class Result { SUCCESS, ERROR_TEMPORARY, ERROR_PERMANENT, MAX_VALUE = ERROR_PERMANENT };
    using SourceId = intptr_t;
    static constexpr SourceId kFullDesktopScreenId = -1;
    static constexpr SourceId kInvalidScreenId = -2;

    class Callback {
    public:
        virtual ~Callback() = default;
        // Before each capture.
        virtual void OnFrameCaptureStart() {}
        // The capture's result: a frame on SUCCESS, null otherwise.
        virtual void OnCaptureResult(Result result, std::unique_ptr<DesktopFrame> frame) = 0;
    };

    struct Source {
        SourceId id = 0;
        std::string title;
        int64_t display_id = -1;
    };
    using SourceList = std::vector<Source>;

    virtual ~DesktopCapturer() = default;
    // Starts capturing; frames go to `callback`, which must outlive the capturer.
    virtual void Start(Callback* callback) = 0;
    virtual void SetSharedMemoryFactory(std::unique_ptr<SharedMemoryFactory> factory) {}
    // Captures one frame; the result reaches the callback (before the call returns or later).
    virtual void CaptureFrame() = 0;
    virtual void SetExcludedWindow(SourceId window) {}
    virtual bool GetSourceList(SourceList* sources) { return true; }
    virtual bool SelectSource(SourceId id) { return false; }
    virtual bool FocusOnSelectedSource() { return false; }
    virtual bool IsOccluded(const DesktopVector& pos) { return false; }
    virtual void SetMaxFrameRate(uint32_t max_frame_rate) {}
    virtual DelegatedSourceListController* GetDelegatedSourceListController() { return nullptr; }

    // Capturers of the screens and of the windows, or null when none can be made.
    static std::unique_ptr<DesktopCapturer> CreateScreenCapturer(const DesktopCaptureOptions& options);
    static std::unique_ptr<DesktopCapturer> CreateWindowCapturer(const DesktopCaptureOptions& options);
    // The capturer whose source the user picks in the desktop portal's own picker (Wayland). This build has
    // no portal picker: always null.
    static std::unique_ptr<DesktopCapturer> CreateGenericCapturer(const DesktopCaptureOptions& options);
    // True under a Wayland session (XDG_SESSION_TYPE "wayland", or WAYLAND_DISPLAY set without DISPLAY).
    static bool IsRunningUnderWayland();
};

// A cursor picture (4 bytes a pixel) with its hot spot.
class MouseCursor {
public:
    MouseCursor() = default;
    MouseCursor(std::unique_ptr<DesktopFrame> image, const DesktopVector& hotspot) : image_(std::move(image)), hotspot_(hotspot) {}
    static MouseCursor* CopyOf(const MouseCursor& cursor);
    const DesktopFrame* image() const { return image_.get(); }
    const DesktopVector& hotspot() const { return hotspot_; }
    void set_image(std::unique_ptr<DesktopFrame> image) { image_ = std::move(image); }
    void set_hotspot(const DesktopVector& h) { hotspot_ = h; }

private:
    std::unique_ptr<DesktopFrame> image_;
    DesktopVector hotspot_;
};

class MouseCursorMonitor {
public:
    enum Mode { SHAPE_ONLY, SHAPE_AND_POSITION };
    class Callback {
    public:
        virtual ~Callback() = default;
        // A new cursor shape; the callee owns it.
        virtual void OnMouseCursor(MouseCursor* cursor) = 0;
        // The cursor's position in desktop coordinates (those of the frames' `top_left`).
        virtual void OnMouseCursorPosition(const DesktopVector& position) {}
    };
    virtual ~MouseCursorMonitor() = default;
    virtual void Init(Callback* callback, Mode mode) = 0;
    // Reports the shape (when it changed) and, in SHAPE_AND_POSITION, the position.
    virtual void Capture() = 0;

    // Monitors of a window's or a screen's cursor, or null when none can be made.
    static std::unique_ptr<MouseCursorMonitor> Create(const DesktopCaptureOptions& options);
    static MouseCursorMonitor* CreateForScreen(const DesktopCaptureOptions& options, DesktopCapturer::SourceId screen);
    static MouseCursorMonitor* CreateForWindow(const DesktopCaptureOptions& options, DesktopCapturer::SourceId window);
};

}  // namespace webrtc
