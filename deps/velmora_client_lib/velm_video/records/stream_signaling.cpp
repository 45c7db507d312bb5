#include "velmora_client_lib/velm_video/records/stream_signaling.h"

#include <string_view>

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

std::string without_ice_passwords(std::string text)
{
    static constexpr std::string_view kKey = "ice-pwd:";
    static constexpr std::string_view kCut = "(cut)";
    for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
        const size_t value = at + kKey.size();
        size_t end = value;
        // The value runs to its line's end: a line break, its JSON escape, or the end of the JSON string.
        while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '"' &&
               !(text[end] == '\\' && end + 1 < text.size() && (text[end + 1] == 'r' || text[end + 1] == 'n')))
            ++end;
        text.replace(value, end - value, kCut);
        at = value + kCut.size();
    }
    return text;
}

}  // namespace com::velmora::video::payload
