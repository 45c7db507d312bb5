// The capture and codec queries the library core's messages answer, over this machine's capture sources and
// the downloadable H.264 library.
#pragma once

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::video {

class Video_Queries : public I_Video_Queries {
public:
    // The source the configuration names, with its title (a window's or screen's) or device name (a camera's);
    // an empty name when nothing matches.
    Capturable_Source_Info resolve_capturable_source(const Capture_Source& source) override;
    std::variant<std::monostate, uint32_t, std::vector<nlohmann::json>> list_capture_windows() override;
    std::vector<VideoCaptureCapability> camera_capabilities(const std::string& uniqueName) override;
    std::pair<int32_t, std::string> openh264_load_state() override;
};

}  // namespace com::velmora::video
