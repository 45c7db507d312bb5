// The signalling text between the two ends of a stream: {"args": arguments, "cmd": command name} as compact
// JSON with sorted keys. Texts come from peers: the reader refuses anything else with a reason, never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace com::velmora::video::payload {

struct Stream_Signaling_Commands_Base {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    bool operator==(const Stream_Signaling_Commands_Base&) const = default;
};

// Signalling texts longer than this are refused before they are parsed (an offer with every codec and
// candidate stays far below it).
constexpr size_t kMaxSignalingTextBytes = 256 * 1024;
// Arrays and objects nest at most this deep in a signalling text (the outermost value counts as 1): a command
// needs two or three levels, and copying or writing a value recurses once per level.
constexpr int kMaxSignalingDepth = 8;

// `text` as JSON (comments not allowed) when it is at most `max_bytes` long and nests at most `max_depth` deep;
// otherwise nothing, with `error` "too long", "nested too deep" or "not JSON". Both bounds are checked on the
// bytes before any value is built, so a text from a peer never costs more than its bounds allow.
std::optional<nlohmann::json> read_bounded_json(std::string_view text, size_t max_bytes, int max_depth,
                                                std::string* error = nullptr);

std::string signaling_text(const Stream_Signaling_Commands_Base& message);
// The message of `text`, or nothing with `error` saying why: too long, nested too deep, not JSON, not an
// object, no string "cmd". A missing "args" reads as an empty object.
std::optional<Stream_Signaling_Commands_Base> read_signaling_text(const std::string& text, std::string* error = nullptr);

// `text` with the value of every "ice-pwd:" attribute cut, for the log: SDP as it is, or inside JSON text
// (where its line breaks are escapes). Anyone who reads the log must not be able to answer the connection's
// checks; the ufrag stays, it only names the session.
std::string without_ice_passwords(std::string text);

}  // namespace com::velmora::video::payload
