/*
 * Checks how cameras, windows and screens are listed and how a capture request is resolved to one
 * of them. Platform holds plain test data and turns it into a SourceDiscoveryPlatform, whose
 * functions hand out fake device lists and capturers; the functions under test take that platform
 * as their last argument. Lists come back as a variant of entries or an error code, so std::get
 * doubles as a check of which one it is. The last test leaves the platform argument out and works
 * on real windows on an X11 desktop.
 */
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/clientlib_error_category.h"

namespace com::velmora::video {
namespace {

struct Fake_Camera {
    std::string name, unique_id;
    // Makes GetDeviceName return -1 for this device, although it still counts in NumberOfDevices.
    bool name_fails = false;
    int32_t capability_count = 0;
    // Indices below capability_count for which GetCapability returns -1.
    std::vector<int32_t> failing_capabilities;
};

class Fake_Device_Info : public webrtc::VideoCaptureModule::DeviceInfo {
public:
    explicit Fake_Device_Info(std::vector<Fake_Camera> cameras) : cameras_(std::move(cameras)) {}
    uint32_t NumberOfDevices() override { return static_cast<uint32_t>(cameras_.size()); }
    int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id, uint32_t unique_id_length,
                          char*, uint32_t) override {
        const Fake_Camera& c = cameras_.at(index);
        if (c.name_fails) return -1;
        // The buffers come zero-filled: the fake copies without a terminator.
        EXPECT_EQ(name[name_length - 1], '\0');
        EXPECT_EQ(name_length, 256u);
        EXPECT_EQ(unique_id_length, 1024u);
        // At most the buffer's length is copied, so a 300 character name fills all 256 bytes and
        // leaves no zero at the end. The caller has to end the text itself.
        std::memcpy(name, c.name.data(), std::min<size_t>(c.name.size(), name_length));
        std::memcpy(unique_id, c.unique_id.data(), std::min<size_t>(c.unique_id.size(), unique_id_length));
        return 0;
    }
    int32_t NumberOfCapabilities(const char* unique_id) override {
        // The whole id is compared, and an unknown one gives -1 rather than 0, so a caller can
        // tell it from a camera without capabilities.
        for (const auto& c : cameras_)
            if (c.unique_id == unique_id) return c.capability_count;
        return -1;
    }
    int32_t GetCapability(const char* unique_id, uint32_t index, webrtc::VideoCaptureCapability& capability) override {
        for (const auto& c : cameras_) {
            if (c.unique_id != unique_id) continue;
            const auto& failing = c.failing_capabilities;
            if (std::find(failing.begin(), failing.end(), static_cast<int32_t>(index)) != failing.end()) return -1;
            // The width shows which index was asked for: 0 gives 640, 1 gives 1280 and 2 gives
            // 1920.
            capability.width = 640 * static_cast<int32_t>(index + 1);
            capability.height = 480;
            capability.maxFPS = 30;
            capability.videoType = webrtc::VideoType::kMJPEG;
            return 0;
        }
        return -1;
    }
    int32_t GetBestMatchedCapability(const char*, const webrtc::VideoCaptureCapability&,
                                     webrtc::VideoCaptureCapability&) override {
        return -1;
    }

private:
    std::vector<Fake_Camera> cameras_;
};

class Fake_Capturer : public webrtc::DesktopCapturer {
public:
    Fake_Capturer(SourceList sources, bool fails) : sources_(std::move(sources)), fails_(fails) {}
    void Start(Callback*) override {}
    void CaptureFrame() override {}
    bool GetSourceList(SourceList* sources) override {
        // The output list is left untouched on failure, so the caller has only the return value to
        // go by.
        if (fails_) return false;
        *sources = sources_;
        return true;
    }

private:
    SourceList sources_;
    bool fails_;
};

// A platform with these cameras, windows and screens; a list that is absent has no device list or capturer.
struct Platform {
    std::optional<std::vector<Fake_Camera>> cameras;
    std::optional<webrtc::DesktopCapturer::SourceList> windows, screens;
    bool windows_fail = false, screens_fail = false, wayland = false;
    std::optional<int64_t> focused;
    std::vector<int64_t> minimized;

    SourceDiscoveryPlatform make() const {
        SourceDiscoveryPlatform p;
        // The functions hold this and read the fields when they are called. The Platform must
        // therefore outlive what make() returns, and a change to a field also shows through a
        // platform made earlier.
        p.device_info = [this]() -> std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> {
            if (!cameras) return nullptr;
            return std::make_unique<Fake_Device_Info>(*cameras);
        };
        p.window_capturer = [this]() -> std::unique_ptr<webrtc::DesktopCapturer> {
            if (!windows) return nullptr;
            return std::make_unique<Fake_Capturer>(*windows, windows_fail);
        };
        p.screen_capturer = [this]() -> std::unique_ptr<webrtc::DesktopCapturer> {
            if (!screens) return nullptr;
            return std::make_unique<Fake_Capturer>(*screens, screens_fail);
        };
        p.under_wayland = [this] { return wayland; };
        p.window_states = [this](const std::vector<int64_t>&) {
            // The ids asked about are ignored: the same focused and minimised windows are reported
            // for any list.
            return SourceDiscoveryPlatform::WindowStates{focused, minimized};
        };
        return p;
    }
};

std::vector<int64_t> ids(const ScreenOrWindowList& list) {
    std::vector<int64_t> out;
    // std::get throws if the list holds an error code, so a test that uses this helper also fails
    // when listing failed.
    for (const auto& e : std::get<std::vector<SourceInfoScreenOrWindow>>(list)) out.push_back(e.sourceId);
    return out;
}

TEST(SourceDiscoveryCameras, ListsNamedDevicesWithTheirIndex) {
    Platform platform;
    // The second device fails its name query, and the texts of the third are longer than the 256
    // and 1024 byte buffers.
    platform.cameras = {{{"Front", "usb-1"}, {"Broken", "usb-2", true}, {std::string(300, 'n'), std::string(1100, 'u')}}};
    const auto p = platform.make();
    const auto cameras = std::get<std::vector<SourceInfoCamera>>(list_cameras(p));
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0], (SourceInfoCamera{"Front", "usb-1", 0, {}}));
    // The failing device leaves a gap; over-long texts are cut to the buffers.
    EXPECT_EQ(cameras[1].cameraId, 2u);
    // One byte of each buffer is kept for the terminator: 256 - 1 = 255 and 1024 - 1 = 1023
    // characters remain.
    EXPECT_EQ(cameras[1].name, std::string(255, 'n'));
    EXPECT_EQ(cameras[1].uniqueName, std::string(1023, 'u'));

    platform.cameras.reset();
    // Without a device list the result is an error, not an empty list; a caller can tell this from
    // a machine with no cameras.
    EXPECT_EQ(std::get<std::error_code>(list_cameras(platform.make())), std::error_code(14, std::generic_category()));
}

TEST(SourceDiscoveryCameras, CapabilitiesSkipFailedQueriesAndUnknownDevicesThrow) {
    Platform platform;
    // Three capabilities of which index 1 fails: the result holds indices 0 and 2, with widths 640
    // and 1920.
    platform.cameras = {{{"Front", "usb-1", false, 3, {1}}}};
    const auto p = platform.make();
    const auto modes = get_camera_capabilities("usb-1", p);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0], (VideoCaptureCapability{640, 480, 30, static_cast<int32_t>(webrtc::VideoType::kMJPEG), false}));
    EXPECT_EQ(modes[1].width, 1920);
    // The fake answers -1 to the count for this id, which must come out as an exception and not as
    // an empty list.
    EXPECT_THROW(get_camera_capabilities("usb-9", p), std::length_error);
    platform.cameras.reset();
    // With no device list at all the answer is empty and nothing is thrown, unlike the unknown id
    // above.
    EXPECT_TRUE(get_camera_capabilities("usb-1", platform.make()).empty());
}

TEST(SourceDiscoveryWindows, SortedByIdWithOnlyTheFocusedOneActive) {
    Platform platform;
    // The ids are out of order and one is negative, so the expected order -5, 3, 7 shows a signed
    // comparison.
    platform.windows = webrtc::DesktopCapturer::SourceList{{7, "seven", 0}, {-5, "minus five", 0}, {3, "three", 1}};
    platform.focused = 3;
    const auto p = platform.make();
    const auto listed = list_windows(p);
    EXPECT_EQ(ids(listed), (std::vector<int64_t>{-5, 3, 7}));
    for (const auto& w : std::get<std::vector<SourceInfoScreenOrWindow>>(listed)) {
        EXPECT_EQ(w.active, w.sourceId == 3) << w.sourceId;
        EXPECT_FALSE(w.minimized);
        EXPECT_FALSE(w.supportsAudio);
        EXPECT_FALSE(w.proxyId);
    }
    // The raw list keeps the capturer's order and the listed id.
    const auto raw = list_window_sources(p);
    // list_window_sources returns entry 1 as the capturer gave it, -5, where the sorted list above
    // has 3.
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[1].source.title, "minus five");
    EXPECT_EQ(raw[1].listed_id, -5);

    platform.focused.reset();   // no display
    const auto unfocused = list_windows(platform.make());
    for (const auto& w : std::get<std::vector<SourceInfoScreenOrWindow>>(unfocused)) EXPECT_FALSE(w.active);
}

TEST(SourceDiscoveryFailures, EmptyListsErrorsAndTheirLogLines) {
    velmora_test::Recording_Sink lines;
    struct Case {
        const char* name;
        Platform platform;
        bool screens_error;
        std::vector<std::string> warnings;
    };
    const webrtc::DesktopCapturer::SourceList some{{1, "one", 0}};
    std::vector<Case> cases;
    // Under Wayland both lists are empty without an error or a warning, even though the capturers
    // here would deliver a source.
    cases.push_back({"wayland", Platform{{}, some, some, false, false, true}, false, {}});
    // A missing window capturer gives an empty list in silence, while a missing screen capturer is
    // an error with a warning.
    cases.push_back({"no capturers", Platform{}, true, {"Failed to get sources from screen_capturer!"}});
    // Here both capturers exist but fail. Each one logs its warning, yet only the screen list
    // returns an error; the window list is just empty.
    cases.push_back({"failing lists", Platform{{}, some, some, true, true}, true,
                     {"Failed to get sources from window_capturer!", "Failed to get sources from screen_capturer!"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is shared by the cases, so the lines of the case before must go first.
        lines.clear();
        const auto p = c.platform.make();
        EXPECT_TRUE(ids(list_windows(p)).empty());
        const auto screens = list_screens(p);
        if (c.screens_error)
            EXPECT_EQ(std::get<std::error_code>(screens), clientlib::clientlib_error_code(1));
        else
            EXPECT_TRUE(ids(screens).empty());
        // The messages are compared in order, which is why windows are listed before screens
        // above.
        EXPECT_EQ(lines.messages(logging::LogLevel_WARNING, ""), c.warnings);
    }
}

TEST(SourceDiscoveryScreens, SortedAndAlwaysActiveWithAudio) {
    Platform platform;
    // An entry with id -1 and no title is kept like any other and sorts before 0.
    platform.screens = webrtc::DesktopCapturer::SourceList{{0, "DP-1", 0}, {-1, "", -1}};
    const auto listed = list_screens(platform.make());
    EXPECT_EQ(ids(listed), (std::vector<int64_t>{-1, 0}));
    for (const auto& s : std::get<std::vector<SourceInfoScreenOrWindow>>(listed)) {
        EXPECT_TRUE(s.supportsAudio);
        EXPECT_TRUE(s.active);
    }
}

TEST(SourceDiscoveryResolve, RequestsResolveToTheirSources) {
    Platform platform;
    platform.cameras = {{{"Front", "usb-1"}, {"Broken", "usb-2", true}}};
    platform.windows = webrtc::DesktopCapturer::SourceList{{7, "seven", 0}};
    platform.screens = webrtc::DesktopCapturer::SourceList{{0, "DP-1", 0}};
    const auto p = platform.make();
    Capture_Quality quality;
    // A value set here lets the loop below see that the quality is passed on, also for requests
    // that resolve to nothing.
    quality.fps = 15;
    const auto settings = [&](int32_t type, std::variant<std::monostate, CameraSelection, int64_t> source) {
        return Capture_Settings{type, quality, std::move(source), true};
    };
    // The fake camera reports no capabilities, so this also shows that the chosen mode is handed
    // on without being matched against the device.
    const CameraSelection front{"usb-1", {1280, 720, 30, 0, false}};
    struct Case {
        const char* name;
        Capture_Settings request;
        int32_t type;
        size_t alternative;   // the index in CapturableSourceInfo::source
    };
    // Type 0 with alternative 0 means that nothing was found. The ids -2 and -3 are special: they
    // resolve to alternatives of their own and are in neither list. Window and screen ids are
    // looked up apart, so 7 is found as a window but not as a screen.
    const std::vector<Case> cases = {
        {"window", settings(3, int64_t{7}), 3, 2},
        {"unknown window", settings(3, int64_t{8}), 0, 0},
        {"screen", settings(2, int64_t{0}), 2, 2},
        {"screen by a window id", settings(2, int64_t{7}), 0, 0},
        {"portal", settings(2, int64_t{-2}), 2, 3},
        {"keep", settings(3, int64_t{-3}), 3, 4},
        {"no id", settings(2, std::monostate{}), 0, 0},
        {"camera", settings(1, front), 1, 1},
        {"camera id one character longer", settings(1, CameraSelection{"usb-1x", {}}), 0, 0},
        {"camera id one character shorter", settings(1, CameraSelection{"usb-", {}}), 0, 0},
        {"camera whose name fails", settings(1, CameraSelection{"usb-2", {}}), 0, 0},
        {"camera by a number", settings(1, int64_t{0}), 0, 0},
        {"session without one", settings(4, int64_t{7}), 0, 0},
        {"unknown type", settings(9, int64_t{7}), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CapturableSourceInfo r = resolve_capture_source(c.request, nullptr, p);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.source.index(), c.alternative);
        EXPECT_EQ(r.quality, quality);
        // Each request asks for audio, and the flag must survive even where no source is found.
        EXPECT_TRUE(r.captureAudio);
    }
    const auto window = resolve_capture_source(settings(3, int64_t{7}), nullptr, p);
    EXPECT_EQ(std::get<SourceInfoScreenOrWindow>(window.source).title, "seven");
    EXPECT_EQ(std::get<CameraSelection>(resolve_capture_source(settings(1, front), nullptr, p).source), front);

    // Under Wayland listed ids resolve to nothing, but the portal needs no list.
    platform.wayland = true;
    const auto wayland = platform.make();
    EXPECT_EQ(resolve_capture_source(settings(3, int64_t{7}), nullptr, wayland).type, 0);
    EXPECT_EQ(resolve_capture_source(settings(2, int64_t{-2}), nullptr, wayland).type, 2);
}

}  // namespace
}  // namespace com::velmora::video

// On a real desktop (Xvfb with openbox) the platform's own lists.
#include <chrono>
#include <thread>

#include "desktop_session.h"
#include "pattern_window.h"
#include "test_tools.h"

namespace com::velmora::video {
namespace {

TEST(SourceDiscoveryDesktop, TheFocusedWindowIsActiveAndScreensAreListed) {
    using namespace std::chrono_literals;
    velmora_test::X11_Capture_Desktop x11;
    velmora_test::Desktop_Session& desktop = x11.desktop;
    std::vector<std::unique_ptr<velmora_test::Desktop_Session::Program>> programs;
    std::vector<int64_t> windows;
    for (const char* title : {"First", "Second"}) {
        programs.emplace_back();
        // The program is stored through the last argument; programs keeps it, and with it the
        // window, open for the whole test.
        const auto id = static_cast<int64_t>(velmora_test::open_pattern_window(
            desktop, VELMORA_X_PATTERN_WINDOW, {"--title", title, "--size", "200x100"}, programs.back()));
        ASSERT_NE(id, 0) << title;
        windows.push_back(id);
    }
    // The window opened first is activated after the second one exists, so the active flag has to
    // follow the focus and not the order of opening.
    velmora_test::run_process({"/usr/bin/env", "DISPLAY=" + desktop.display(), "xdotool", "windowactivate", "--sync",
                               std::to_string(windows[0])},
                              {}, 30s);
    std::map<int64_t, SourceInfoScreenOrWindow> listed;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        // Each round starts afresh, so a window or state seen in an earlier listing cannot satisfy
        // the checks after the loop.
        listed.clear();
        const auto list = list_windows();
        std::vector<int64_t> order;
        for (const auto& w : std::get<std::vector<SourceInfoScreenOrWindow>>(list)) {
            listed[w.sourceId] = w;
            order.push_back(w.sourceId);
        }
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        // count() comes before the lookup because operator[] would insert an empty entry for a
        // window that is not listed yet.
        if (listed.count(windows[0]) && listed.count(windows[1]) && listed[windows[0]].active) break;
        std::this_thread::sleep_for(100ms);
    }
    // The loop also ends after 30 seconds without success; these checks then stop the test before
    // operator[] can make up an entry.
    ASSERT_EQ(listed.count(windows[0]), 1u);
    ASSERT_EQ(listed.count(windows[1]), 1u);
    EXPECT_EQ(listed[windows[0]].title, "First");
    EXPECT_TRUE(listed[windows[0]].active);
    EXPECT_FALSE(listed[windows[1]].active);

    EXPECT_EQ(ids(list_screens()), (std::vector<int64_t>{-1, 0}));
    Capture_Settings request{2, {}, int64_t{0}, false};
    EXPECT_EQ(resolve_capture_source(request, nullptr).type, 2);
    // The programs end while the desktop they draw on is still running.
    programs.clear();
}

}  // namespace
}  // namespace com::velmora::video
