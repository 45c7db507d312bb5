// A stored chat message in the page's form: the map that "saveChatMessage" receives and the maps that
// "getChatMessages" answers, with the keys "id", "timestamp", "sender_uuid", "sender_name", "content" and
// "message_type".
#pragma once

#include "shell/chat_message_store.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

// The page's message: "content", "sender_name" and "sender_uuid" when they hold texts; "timestamp" and
// "message_type" when they hold any number (a double truncated toward zero, wider integers cut to the
// field's width). Anything missing or of another kind keeps its start value (empty text, 0). "id" is never
// read: the result is always -1, the store numbers it.
ChatMessage chatMessageFromPropertyMap(const PropertyMap& map);
// All six keys: the texts as strings, "id" and "timestamp" as int64, "message_type" as int32.
PropertyMap chatMessageToPropertyMap(const ChatMessage& message);

}  // namespace com::velmora::client::ui
