// The records in which a chat room's call events reach the client: a batch of events, each with its command
// word, arguments and sender, and a room's call state listing the streams created, updated and ended there.
// The client only reads them. Readers raise the JSON library's errors (403 missing member, 302 wrong kind) for
// the caller to log and drop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/records/stream_settings.h"

namespace com::velmora::video {

// A batch's text from the chat library is refused past this size or nesting before it is read: other users
// write it, and copying or writing a value recurses once per level. A batch holds a few events, each at most a
// signalling text's size; a room's call state nests seven levels deep.
constexpr size_t kMaxChatBatchBytes = 1024 * 1024;
constexpr int kMaxChatEventDepth = 16;

struct Chat_Event {
    std::string cmd;
    nlohmann::json args;  // any value, kept as it came
    std::optional<std::string> sender;
    bool operator==(const Chat_Event&) const = default;
};

struct Chat_Event_Batch {
    std::vector<Chat_Event> events;  // in the order they came
    std::optional<std::string> ownUserId;
    bool operator==(const Chat_Event_Batch&) const = default;
};

// The streams of one room as one participant (`userId`, their owner) reports them, by stream key.
struct Room_Call_State {
    std::string roomId;
    uint64_t timestamp = 0;
    std::string userId;
    std::map<std::string, Stream_Config> created;
    std::map<std::string, Stream_Config> updated;
    std::vector<std::string> deleted;
    bool operator==(const Room_Call_State&) const = default;
};

Chat_Event read_chat_event(const nlohmann::json& value);
Chat_Event_Batch read_chat_event_batch(const nlohmann::json& value);
Room_Call_State read_room_call_state(const nlohmann::json& value);

}  // namespace com::velmora::video
