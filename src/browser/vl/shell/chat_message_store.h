// The text messages of conversations, kept in the table "ChatMessages" of the settings database and
// handed back page by page. A conversation is named by (identity, server UUID, unique id); its messages are
// numbered 1, 2, 3, ... in the order they were saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/settings_database.h"

namespace com::velmora::client::ui {

struct ChatMessage {
  int64_t id = -1;  // -1 until stored; ignored by AddMessage
  int64_t timestamp = 0;
  std::string sender_uuid;
  std::string sender_name;
  std::string content;
  int32_t message_type = 0;
};

struct ChatMessagePage {
  int64_t highest_id = 0;
  std::vector<ChatMessage> messages;
};

class ChatMessageStore {
 public:
  explicit ChatMessageStore(SettingsDatabase& database) : m_database(database) {}

  // Saves the message under the conversation's next id (creating the table on first use) in one
  // transaction, so saves from several threads or processes never share an id. Returns the id, or -1 when
  // nothing was stored. SQLite errors throw SQLite::Exception.
  int64_t AddMessage(const std::string& identity, const std::string& server_uuid, const std::string& unique_id,
                     const ChatMessage& message);
  // Up to `count` messages with ids above `start`, in the order they were saved, and the conversation's
  // highest id. start -1 means the newest `count`; a window that would run past the newest message is moved
  // back to end at it. Without the table: highest id 0, no messages, nothing created.
  ChatMessagePage GetMessages(const std::string& identity, const std::string& server_uuid,
                              const std::string& unique_id, int64_t start, int64_t count);

 private:
  SettingsDatabase& m_database;
};

}  // namespace com::velmora::client::ui
