/*
 * Builds the two OpenH264 descriptions, which share the name "openh264" and so lead to the same
 * registry entry; the create function called with them decides between encoder and decoder.
 */
#include "velmora_client_lib/velm_video/codec/coder_info.h"

namespace com::velmora::video::codec {

namespace {
// Marked as not probed and without a hardware configuration.
std::shared_ptr<CoderInfo> built_in(const char* name, const char* display_name)
{
    return std::make_shared<CoderInfo>(name, display_name, false, nullptr, 0, std::vector<int>{0},
                                       nlohmann::json::object(), nlohmann::json::object(),
                                       nlohmann::json::object(), std::vector<std::string>{});
}
}  // namespace

const std::shared_ptr<CoderInfo> kOpenH264EncoderInfo = built_in("openh264", "Cisco H264 Encoder (Software)");
const std::shared_ptr<CoderInfo> kOpenH264DecoderInfo = built_in("openh264", "Cisco H264 Decoder (Software)");

}  // namespace com::velmora::video::codec
