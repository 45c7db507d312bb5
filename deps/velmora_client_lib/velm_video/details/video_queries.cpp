/*
 * Holds no state of its own: each query calls the source discovery functions or the OpenH264
 * loader and hands the result on, reshaped where the interface wants another form.
 */
#include "velmora_client_lib/velm_video/details/video_queries.h"

#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"

namespace com::velmora::video {

Capturable_Source_Info Video_Queries::resolve_capturable_source(const Capture_Source& source)
{
    Capturable_Source_Info out{source, {}};
    const auto resolved = resolve_capture_source(make_capture_settings(source), nullptr);
    if (auto* window = std::get_if<SourceInfoScreenOrWindow>(&resolved.source)) out.name = window->title;
    // A camera's name comes from matching its device id against the camera list; when the listing
    // gives an error or no id matches, the name stays empty.
    if (auto* camera = std::get_if<CameraSelection>(&resolved.source)) {
        const auto listed = list_cameras();
        if (auto* cameras = std::get_if<std::vector<SourceInfoCamera>>(&listed))
            for (const auto& c : *cameras)
                if (c.uniqueName == camera->uniqueDeviceId) out.name = c.name;
    }
    return out;
}

std::variant<std::monostate, uint32_t, std::vector<nlohmann::json>> Video_Queries::list_capture_windows()
{
    auto listed = list_windows();
    // A failed listing goes back as the bare error number without its category, so an empty vector
    // means that the listing worked and found no windows.
    if (auto* error = std::get_if<std::error_code>(&listed)) return static_cast<uint32_t>(error->value());
    std::vector<nlohmann::json> out;
    for (auto& window : std::get<std::vector<SourceInfoScreenOrWindow>>(listed)) {
        nlohmann::json entry = nlohmann::json::object();
        write_json(entry, std::move(window));
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<VideoCaptureCapability> Video_Queries::camera_capabilities(const std::string& uniqueName)
{
    return get_camera_capabilities(uniqueName);
}

std::pair<int32_t, std::string> Video_Queries::openh264_load_state()
{
    auto [status, message] = codec::OpenH264DynamicLib::Instance().GetStatusAndMessage();
    return {static_cast<int32_t>(status), message};
}

}  // namespace com::velmora::video
