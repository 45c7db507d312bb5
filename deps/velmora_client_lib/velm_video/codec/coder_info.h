// The description of one video encoder or decoder, shared by the codec manager's tables, the registry
// lookups, the coders built from it and the SFU broadcaster; and the two built-in OpenH264 descriptions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct AVCodecHWConfig;  // FFmpeg's; only ever held by pointer here

namespace com::velmora::video::codec {

struct CoderInfo {
    CoderInfo(std::string name, std::string display_name, bool probed, const AVCodecHWConfig* hw_config,
              int sw_pixel_format, std::vector<int> pixel_formats, nlohmann::json visible_options,
              nlohmann::json merged_options, nlohmann::json probed_options,
              std::vector<std::string> hidden_option_names)
        : name(std::move(name)), display_name(std::move(display_name)), probed(probed), hw_config(hw_config),
          sw_pixel_format(sw_pixel_format), pixel_formats(std::move(pixel_formats)),
          visible_options(std::move(visible_options)), merged_options(std::move(merged_options)),
          probed_options(std::move(probed_options)), hidden_option_names(std::move(hidden_option_names)) {}

    // FFmpeg codec name ("h264_nvenc", "libdav1d"), or "openh264" / "software" for the built-in ones; the
    // registry looks entries up by it, byte for byte.
    const std::string name;
    const std::string display_name;
    // True for coders the codec manager found by probing FFmpeg.
    const bool probed;
    // The hardware configuration the coder was probed with (not owned); null for software coders.
    const AVCodecHWConfig* const hw_config;
    const int sw_pixel_format;  // FFmpeg AVPixelFormat; 0 for the built-in descriptions
    const std::vector<int> pixel_formats;
    // Set while the description is made; once the codec manager has handed it out it is never written again
    // (new values come in a new description), so a coder may copy them without a lock.
    nlohmann::json visible_options;
    nlohmann::json merged_options;
    const nlohmann::json probed_options;
    const std::vector<std::string> hidden_option_names;
    // The encoder takes the video transformer's frame buffers as they are, without an I420 copy.
    bool native_buffers = false;
};

// The built-in OpenH264 descriptions ("openh264"), alive from static initialisation to exit.
extern const std::shared_ptr<CoderInfo> kOpenH264EncoderInfo;
extern const std::shared_ptr<CoderInfo> kOpenH264DecoderInfo;

}  // namespace com::velmora::video::codec
