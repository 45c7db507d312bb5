#include "velmora_client_lib/velm_video/records/stream_signaling.h"

namespace com::velmora::video::payload {

std::string signaling_text(const Stream_Signaling_Commands_Base& message)
{
    // nlohmann's objects keep their keys sorted, so the text is the same for the same message.
    nlohmann::json j = nlohmann::json::object();
    j["cmd"] = message.cmd;
    j["args"] = message.args;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Stream_Signaling_Commands_Base> read_signaling_text(const std::string& text, std::string* error)
{
    auto fail = [&](const char* why) -> std::optional<Stream_Signaling_Commands_Base> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (text.size() > kMaxSignalingTextBytes) return fail("signaling text too long");
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return fail("signaling text is not JSON");
    if (!j.is_object()) return fail("signaling text is not a JSON object");
    auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string()) return fail("signaling text has no string \"cmd\"");
    Stream_Signaling_Commands_Base message;
    message.cmd = cmd->get<std::string>();
    if (auto args = j.find("args"); args != j.end()) message.args = *args;
    return message;
}

}  // namespace com::velmora::video::payload
