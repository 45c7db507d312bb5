/*
 * Saves chat messages in one SQLite table and reads them back a page at a time. Saving and paging
 * both lock the shared database's mutex before fetching its connection and hold it until they
 * return. Both start from the conversation's highest id: a save adds one to it, a page is placed
 * against it. The table is created by the first save, so reading has to cope with its absence.
 */
#include "shell/chat_message_store.h"

#include <cstdint>

#include <SQLiteCpp/SQLiteCpp.h>

namespace com::velmora::client::ui {

namespace {

constexpr char kTable[] = "ChatMessages";
// No key or unique constraint guards id, so its uniqueness within a conversation rests on
// AddMessage's numbering. The column is also separate from SQLite's own rowid.
constexpr char kCreateTable[] =
    "CREATE TABLE ChatMessages (id INTEGER unsigned NOT NULL,identity TEXT NOT NULL,server_uuid TEXT NOT NULL,"
    "unique_id TEXT NOT NULL,timestamp INTEGER unsigned NOT NULL,sender_uuid TEXT,sender_name TEXT,"
    "content TEXT NOT NULL,message_type INTEGER)";
constexpr char kMaxId[] =
    "SELECT MAX(id) FROM ChatMessages WHERE identity = :identity AND server_uuid = :server_uuid AND "
    "unique_id = :unique_id";

// The placeholder names must match in each statement passed here, since binding an unknown name
// throws.
void BindConversation(SQLite::Statement& statement, const std::string& identity, const std::string& server_uuid,
                      const std::string& unique_id) {
  statement.bind(":identity", identity);
  statement.bind(":server_uuid", server_uuid);
  statement.bind(":unique_id", unique_id);
}

// The table must already exist, or preparing the query throws.
int64_t HighestId(SQLite::Database& db, const std::string& identity, const std::string& server_uuid,
                  const std::string& unique_id) {
  SQLite::Statement query(db, kMaxId);
  BindConversation(query, identity, server_uuid, unique_id);
  if (!query.executeStep()) return 0;
  return query.getColumn(0).getInt64();  // NULL (no messages) reads as 0
}

}  // namespace

int64_t ChatMessageStore::AddMessage(const std::string& identity, const std::string& server_uuid,
                                     const std::string& unique_id, const ChatMessage& message) {
  std::lock_guard lock(m_database.m_mutex);
  SQLite::Database& db = m_database.Connection();
  int64_t id = -1;
  m_database.InImmediateTransaction([&] {
    if (!db.tableExists(kTable)) db.exec(kCreateTable);
    // Reading the maximum in the same transaction as the insert keeps another writer from taking
    // the number in between. With ids 1 to 7 stored this gives 8; in an empty conversation, 0 + 1
    // = 1.
    const int64_t next = HighestId(db, identity, server_uuid, unique_id) + 1;
    SQLite::Statement insert(db,
                             "INSERT INTO ChatMessages (id, identity, server_uuid, unique_id, timestamp, sender_uuid, "
                             "sender_name, content, message_type) VALUES(:id, :identity, :server_uuid, :unique_id, "
                             ":timestamp, :sender_uuid, :sender_name, :content, :message_type)");
    insert.bind(":id", next);
    BindConversation(insert, identity, server_uuid, unique_id);
    insert.bind(":timestamp", message.timestamp);
    insert.bind(":sender_uuid", message.sender_uuid);
    insert.bind(":sender_name", message.sender_name);
    insert.bind(":content", message.content);
    insert.bind(":message_type", message.message_type);
    // Leaves only the lambda; id stays -1 and AddMessage returns that.
    if (insert.exec() == 0) return;
    // Looks the row up by rowid, which is unique across the table, whereas the same id recurs in
    // other conversations.
    SQLite::Statement readback(db, "SELECT * from ChatMessages WHERE rowid = " + std::to_string(db.getLastInsertRowid()));
    if (readback.executeStep()) id = readback.getColumn("id").getInt64();
  });
  return id;
}

ChatMessagePage ChatMessageStore::GetMessages(const std::string& identity, const std::string& server_uuid,
                                              const std::string& unique_id, int64_t start, int64_t count) {
  std::lock_guard lock(m_database.m_mutex);
  SQLite::Database& db = m_database.Connection();
  ChatMessagePage page;
  // Must come before HighestId, which cannot run without the table.
  if (!db.tableExists(kTable)) return page;
  page.highest_id = HighestId(db, identity, server_uuid, unique_id);
  // In 128 bits: the page's numbers must not overflow whatever it asks for.
  const __int128 back_from_newest = static_cast<__int128>(page.highest_id) - count;
  __int128 adjusted = start;
  if (start == -1) {
    // With highest id 10 and count 3 this gives 7, so ids 8 to 10 follow; a count above 10 gives
    // 0, the whole conversation.
    adjusted = back_from_newest > 0 ? back_from_newest : 0;
  } else if (static_cast<__int128>(start) + count > page.highest_id) {
    // With highest id 10, start 8 and count 5, 13 passes the end, so start becomes 5 and the page
    // holds 6 to 10.
    adjusted = back_from_newest;  // may be negative: then the page starts at the first message
  }
  // Clamps before narrowing, because the bound parameter is 64-bit.
  start = adjusted < INT64_MIN ? INT64_MIN : adjusted > INT64_MAX ? INT64_MAX : static_cast<int64_t>(adjusted);
  SQLite::Statement query(db,
                          "SELECT * from ChatMessages WHERE identity = :identity AND server_uuid = :server_uuid AND "
                          "unique_id = :unique_id AND id > :start_id LIMIT :count");
  BindConversation(query, identity, server_uuid, unique_id);
  query.bind(":start_id", start);
  query.bind(":count", count);
  while (query.executeStep()) {
    ChatMessage message;
    // Columns are read by name, so the order SELECT * yields them in does not matter.
    message.id = query.getColumn("id").getInt64();
    message.timestamp = query.getColumn("timestamp").getInt64();
    message.sender_uuid = query.getColumn("sender_uuid").getString();
    message.sender_name = query.getColumn("sender_name").getString();
    message.content = query.getColumn("content").getString();
    message.message_type = query.getColumn("message_type").getInt();
    page.messages.push_back(std::move(message));
  }
  return page;
}

}  // namespace com::velmora::client::ui
