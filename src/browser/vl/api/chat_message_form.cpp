#include "api/chat_message_form.h"

namespace com::velmora::client::ui {

ChatMessage chatMessageFromPropertyMap(const PropertyMap& map) {
  ChatMessage message;
  map.getString("content", message.content);
  map.getString("sender_name", message.sender_name);
  map.getString("sender_uuid", message.sender_uuid);
  map.getNumber("timestamp", message.timestamp);
  map.getNumber("message_type", message.message_type);
  return message;
}

PropertyMap chatMessageToPropertyMap(const ChatMessage& message) {
  return PropertyMap{{"content", message.content},
                     {"sender_name", message.sender_name},
                     {"sender_uuid", message.sender_uuid},
                     {"timestamp", message.timestamp},
                     {"id", message.id},
                     {"message_type", message.message_type}};
}

}  // namespace com::velmora::client::ui
