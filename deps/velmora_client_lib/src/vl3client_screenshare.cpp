// The screen-share functions of the plain interface: capture support, the H.264 and FFmpeg codec settings, the
// streams' STUN hosts, the thumbnails of shareable sources, chat-network events and the renderers' subscriber
// commands, each handed to the library's screen-share manager. Answers that are not return values go out as
// JSON texts through onJsonMessageEvent.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/clientlib_messages.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::clientlib {

using nlohmann::json;

// Initialisation check (1801) and the manager's presence (1, with a warning), then `operation` on the manager.
template <class Operation>
uint32_t with_screenshare(Operation&& operation)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    video::I_Screenshare_Manager* manager = library->screenshare_manager();
    if (manager == nullptr) {
        logging::logMessage("screenshare manager is uninitialized", logging::LogLevel_WARNING, "ClientLib", 0);
        return ERROR_undefined;
    }
    return operation(*library, *manager);
}

// Hands a JSON message to onJsonMessageEvent, when the library and the member are there. Source titles come
// from other programs: bytes that are not UTF-8 are replaced rather than losing the whole message.
void send_json_message(const json& message)
{
    ClientLibPrivate* library = library_instance();
    if (library == nullptr) return;
    const auto member = library->functions().onJsonMessageEvent;
    if (member == nullptr) return;
    member(message.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

json available_sources_json(const video::Source_List<video::SourceInfoCamera>& cameras,
                            const video::Source_List<video::SourceInfoScreenOrWindow>& screens,
                            const video::Source_List<video::SourceInfoScreenOrWindow>& windows)
{
    const auto kind = [](const auto& list) {
        json out{{"error", 0}, {"arr", json::array()}};
        if (const auto* error = std::get_if<uint32_t>(&list)) {
            out["error"] = *error;
        } else {
            for (const auto& source : std::get<0>(list)) video::write_json(out["arr"].emplace_back(), source);
        }
        return out;
    };
    return json{{"cmd", "availableScreenShareSources"},
                {"payload",
                 {{"cameras", kind(cameras)},
                  {"screens", kind(screens)},
                  {"windows", kind(windows)}}}};
}

}  // namespace com::velmora::clientlib

using namespace com::velmora;
using namespace com::velmora::clientlib;

extern "C" {

uint32_t vl3client_getScreenshareSupport(const char* returnCode)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (returnCode == nullptr) return ERROR_parameter_invalid;
        const video::Screenshare_Support support = manager.support();
        send_json_message(json{{"cmd", "getScreenshareSupport"},
                               {"payload",
                                {{"windows", support.windows},
                                 {"screens", support.screens},
                                 {"cameras", support.cameras},
                                 {"wayland", support.wayland}}},
                               {"error", 0},
                               {"returnCode", returnCode}});
        return ERROR_ok;
    });
}

uint32_t vl3client_setOpenH264Support(int32_t enabled)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        manager.set_openh264_support(enabled != 0);
        return ERROR_ok;
    });
}

uint32_t vl3client_setOpenH264LibraryPath(const char* path)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (path == nullptr) return ERROR_parameter_invalid;
        manager.set_openh264_library_path(path);
        return ERROR_ok;
    });
}

uint32_t vl3client_setStunHosts(const char* hosts)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (hosts == nullptr) return ERROR_parameter_invalid;
        manager.set_stun_hosts(hosts);
        return ERROR_ok;
    });
}

uint32_t vl3client_setFFmpegUserData(const char* text)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (text == nullptr) return ERROR_parameter_invalid;
        return manager.set_ffmpeg_user_data(text);
    });
}

uint32_t vl3client_setAvailableSourcesWithScreenshotsOptions(int32_t intervalMs, int32_t maxWidth, int32_t maxHeight,
                                                            int32_t lossless, float quality)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        video::Thumbnail_Options options;
        options.intervalMs = intervalMs;
        options.maxWidth = std::clamp(maxWidth, -1, 16383);
        options.maxHeight = std::clamp(maxHeight, -1, 16383);
        options.lossless = lossless != 0;
        // A NaN quality compares false both ways; it is taken as the lowest.
        options.quality = quality > 0.0f ? std::min(quality, 100.0f) : 0.0f;
        manager.thumbnail_capturer().set_options(options);
        return ERROR_ok;
    });
}

uint32_t vl3client_setSubscribedScreenshotWhitelist(bool screensEnabled, const uint64_t* screenIds,
                                                    uint64_t screenCount, bool windowsEnabled,
                                                    const uint64_t* windowIds, uint64_t windowCount)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if ((screenCount != 0 && screenIds == nullptr) || (windowCount != 0 && windowIds == nullptr)) {
            return ERROR_parameter_invalid;
        }
        std::vector<uint64_t> screens(screenIds, screenIds + (screenIds ? screenCount : 0));
        std::vector<uint64_t> windows(windowIds, windowIds + (windowIds ? windowCount : 0));
        manager.thumbnail_capturer().set_whitelists(screensEnabled, std::move(screens), windowsEnabled,
                                                    std::move(windows));
        return ERROR_ok;
    });
}

uint32_t vl3client_subscribeAvailableSourcesWithScreenshots(void)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        manager.thumbnail_capturer().subscribe(
            [](const video::Source_List<video::SourceInfoCamera>& cameras,
               const video::Source_List<video::SourceInfoScreenOrWindow>& screens,
               const video::Source_List<video::SourceInfoScreenOrWindow>& windows) {
                send_json_message(available_sources_json(cameras, screens, windows));
            });
        return ERROR_ok;
    });
}

uint32_t vl3client_unsubscribeAvailableSourcesWithScreenshots(void)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        return manager.thumbnail_capturer().unsubscribe() ? ERROR_ok : ERROR_undefined;
    });
}

uint32_t vl3client_handleMatrixEvent(int32_t chatConnectionId, const uint8_t* event, uint64_t length)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (event == nullptr && length != 0) return ERROR_parameter_invalid;
        manager.handle_matrix_event(
            chatConnectionId,
            std::string_view(reinterpret_cast<const char*>(event), event ? static_cast<size_t>(length) : 0));
        return ERROR_ok;
    });
}

uint32_t vl3client_sessionSubscriberCommand(const struct vl_session_subscriber_command_t* command)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (command == nullptr) return ERROR_parameter_invalid;
        manager.session_subscriber_command(*command);
        return ERROR_ok;
    });
}

uint32_t vl3client_addSessionSubscriber(const struct vl_session_subscriber_command_t* command,
                                        struct vl_session_subscriber_command_t* subscriber)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (command == nullptr || subscriber == nullptr) return ERROR_parameter_invalid;
        return manager.add_session_subscriber(*command, *subscriber);
    });
}

uint32_t vl3client_removeSessionSubscriber(const struct vl_session_subscriber_command_t* command)
{
    return with_screenshare([&](ClientLibPrivate&, video::I_Screenshare_Manager& manager) -> uint32_t {
        if (command == nullptr) return ERROR_parameter_invalid;
        return manager.remove_session_subscriber(*command);
    });
}

}  // extern "C"
