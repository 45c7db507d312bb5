// Where a video session lives (a voice server connection or a chat room) and which participant of it a
// message is about, with their JSON forms. Readers never fail: a value that fits neither form is empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace com::velmora::video {

struct StreamIdentifierServer {
    uint64_t scHandlerId = 0;     // the server connection that carries the session
    std::string serverSessionId;  // the session's id on that server
    bool operator==(const StreamIdentifierServer&) const = default;
};

struct StreamIdentifierMatrix {
    uint32_t chatId = 0;  // the chat connection
    std::string roomId;
    std::string userId;
    std::string id;       // the session's id
    bool operator==(const StreamIdentifierMatrix&) const = default;
};

// A whole session: none, on a voice server, or in a chat room.
using StreamIdentifier = std::variant<std::monostate, StreamIdentifierServer, StreamIdentifierMatrix>;

struct PeerIdentifierServer : StreamIdentifierServer {
    uint16_t clientId = 0;  // the other participant on the server
    bool operator==(const PeerIdentifierServer&) const = default;
};

struct PeerIdentifierMatrix : StreamIdentifierMatrix {
    std::string otherUserId;
    std::string otherDeviceId;
    bool operator==(const PeerIdentifierMatrix&) const = default;
};

// One participant of a session.
using PeerIdentifier = std::variant<std::monostate, PeerIdentifierServer, PeerIdentifierMatrix>;

// Writers: the alternative's keys; an empty identifier writes an empty object.
nlohmann::json stream_identifier_json(const StreamIdentifier& identifier);
nlohmann::json peer_identifier_json(const PeerIdentifier& identifier);

// Readers: the server form when its keys are there with usable types, else the chat form, else empty. Numbers
// take the JSON library's ordinary conversion (cut to the field's width).
StreamIdentifier read_stream_identifier(const nlohmann::json& value);
PeerIdentifier read_peer_identifier(const nlohmann::json& value);

// The pixel-format name of a video type number: "I420", "NV12", ...; "unknown" for any number not named.
const char* pixel_format_name(int32_t videoType);
// The video type number of a pixel-format name ("NV12" 13); 0 for a name not in the table, "unknown" included.
int32_t video_type_from_name(std::string_view name);

}  // namespace com::velmora::video
