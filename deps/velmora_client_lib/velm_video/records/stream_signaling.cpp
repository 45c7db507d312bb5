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

std::optional<nlohmann::json> read_bounded_json(std::string_view text, size_t max_bytes, int max_depth, std::string* error)
{
    auto fail = [&](const char* why) -> std::optional<nlohmann::json> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (text.size() > max_bytes) return fail("too long");
    // Brackets outside strings: a scan of the bytes, cheaper than a callback on every value the parser makes.
    // Text that is not JSON is left to the parser to refuse.
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return fail("nested too deep");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (j.is_discarded()) return fail("not JSON");
    return j;
}

std::optional<Stream_Signaling_Commands_Base> read_signaling_text(const std::string& text, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<Stream_Signaling_Commands_Base> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::string why;
    auto read = read_bounded_json(text, kMaxSignalingTextBytes, kMaxSignalingDepth, &why);
    if (!read) return fail(why == "not JSON" ? "signaling text is not JSON" : "signaling text " + why);
    nlohmann::json& j = *read;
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
