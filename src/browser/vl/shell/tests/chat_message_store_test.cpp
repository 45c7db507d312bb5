/*
 * Runs the chat message store on a real settings database in a temporary folder. The tests save
 * through AddMessage and read back either through GetMessages or with SQL on the file itself,
 * which shows what was really stored. They pin down how ids are given out for each conversation,
 * how a page is cut, and how saves behave across threads and inside a transaction scope.
 */
#include <thread>

#include <gtest/gtest.h>

#include "shell/chat_message_store.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;
using shell_test::Sqlite;

namespace {

class ChatStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_db.Open(m_file)); }

  // Needs a conversation that is still empty, as it expects the ids to run from 1. Message n gets
  // id n, timestamp 999 + n and the text "message n".
  void Fill(const std::string& unique_id, int count) {
    for (int i = 0; i < count; ++i) {
      ChatMessage message;
      message.timestamp = 1000 + i;
      message.sender_uuid = "uuid";
      message.sender_name = "name";
      message.content = "message " + std::to_string(i + 1);
      message.message_type = 2;
      ASSERT_EQ(m_store.AddMessage("me", "server", unique_id, message), i + 1);
    }
  }

  // The first and last id of a page. {0, 0} stands for an empty page and cannot be mistaken for a
  // real one, since ids begin at 1.
  std::pair<int64_t, int64_t> IdRange(const ChatMessagePage& page) {
    if (page.messages.empty()) return {0, 0};
    return {page.messages.front().id, page.messages.back().id};
  }

  // The order of these members matters: the file path is built from the folder, and the store
  // refers to the database. Destruction runs backwards, so the store goes before the database and
  // the database before the folder.
  velmora_test::Temp_Dir m_dir;
  fs::path m_file = m_dir.path() / "settings.db";
  SettingsDatabase m_db;
  ChatMessageStore m_store{m_db};
};

}  // namespace

// A start of 0 or more skips that many of the oldest messages, and -1 asks for the newest page.
// With 120 messages, start 10 and count 50 give ids 11 to 60. Start 100 would leave only 20, so
// the page moves back to 71 to 120 and stays full. A conversation shorter than the count comes
// back whole.
TEST_F(ChatStore, PagesEndAtTheNewestMessage) {
  Fill("c120", 120);
  Fill("c30", 30);
  struct Case {
    const char* conversation;
    int64_t start, count;
    std::pair<int64_t, int64_t> ids;
    size_t size;
  } cases[] = {
      {"c120", -1, 50, {71, 120}, 50},  {"c30", -1, 50, {1, 30}, 30},  {"c120", 100, 50, {71, 120}, 50},
      {"c120", 10, 50, {11, 60}, 50},   {"c30", 10, 50, {1, 30}, 30},  {"c120", 0, 0, {0, 0}, 0},
      {"c120", 119, 1, {120, 120}, 1},  {"none", -1, 50, {0, 0}, 0},
  };
  for (const auto& c : cases) {
    const ChatMessagePage page = m_store.GetMessages("me", "server", c.conversation, c.start, c.count);
    EXPECT_EQ(page.messages.size(), c.size) << c.conversation << " " << c.start << " " << c.count;
    EXPECT_EQ(IdRange(page), c.ids) << c.conversation << " " << c.start << " " << c.count;
    // The highest id is that of the conversation, not of the page: it is 120 also for the page
    // that ends at 60 and for the one with count 0.
    EXPECT_EQ(page.highest_id, std::string(c.conversation) == "c120" ? 120 : std::string(c.conversation) == "c30" ? 30 : 0);
  }
  const auto page = m_store.GetMessages("me", "server", "c30", -1, 1);
  ASSERT_EQ(page.messages.size(), 1u);
  const ChatMessage& m = page.messages[0];
  // Message 30 was saved with i = 29, hence 1000 + 29.
  EXPECT_EQ(m.timestamp, 1029);
  EXPECT_EQ(m.content, "message 30");
  EXPECT_EQ(m.sender_uuid, "uuid");
  EXPECT_EQ(m.message_type, 2);
  // Numbers at the ends of their range neither overflow nor crash.
  EXPECT_EQ(m_store.GetMessages("me", "server", "c30", INT64_MAX, INT64_MAX).messages.size(), 30u);
  EXPECT_EQ(m_store.GetMessages("me", "server", "c30", INT64_MIN, 5).messages.size(), 5u);
}

// The last save changes the server instead of the unique id, and that too starts a count of its
// own at 1.
TEST_F(ChatStore, ConversationsDifferingOnlyInUniqueIdAreApart) {
  ChatMessage message;
  message.content = "x";
  EXPECT_EQ(m_store.AddMessage("me", "server", "a", message), 1);
  EXPECT_EQ(m_store.AddMessage("me", "server", "b", message), 1);
  EXPECT_EQ(m_store.AddMessage("me", "server", "a", message), 2);
  EXPECT_EQ(m_store.AddMessage("me", "other", "a", message), 1);
  EXPECT_EQ(m_store.GetMessages("me", "server", "a", -1, 10).messages.size(), 2u);
  EXPECT_EQ(m_store.GetMessages("me", "server", "b", -1, 10).highest_id, 1);
}

// Reading from a fresh database must leave it as it was; the table comes with the first save.
TEST_F(ChatStore, NoTableMeansNothingAndCreatesNothing) {
  const ChatMessagePage page = m_store.GetMessages("me", "server", "a", -1, 50);
  EXPECT_EQ(page.highest_id, 0);
  EXPECT_TRUE(page.messages.empty());
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM sqlite_master WHERE name = 'ChatMessages';"), "0\n");
}

TEST_F(ChatStore, EmptySendersAreEmptyTexts) {
  ChatMessage message;
  message.content = "hello";
  ASSERT_EQ(m_store.AddMessage("me", "server", "a", message), 1);
  // quote() prints NULL for a null and '' for an empty text, so the two cannot be confused here.
  EXPECT_EQ(Sqlite(m_file, "SELECT quote(sender_uuid), quote(sender_name), quote(content) FROM ChatMessages;"),
            "''|''|'hello'\n");
  EXPECT_EQ(Sqlite(m_file, "SELECT sql FROM sqlite_master WHERE name = 'ChatMessages';"),
            "CREATE TABLE ChatMessages (id INTEGER unsigned NOT NULL,identity TEXT NOT NULL,server_uuid TEXT NOT NULL,"
            "unique_id TEXT NOT NULL,timestamp INTEGER unsigned NOT NULL,sender_uuid TEXT,sender_name TEXT,"
            "content TEXT NOT NULL,message_type INTEGER)\n");
}

TEST_F(ChatStore, TwoThreadsSavingAtOnceGetDistinctIds) {
  auto save = [&](const std::string& who) {
    for (int i = 0; i < 500; ++i) {
      ChatMessage message;
      message.content = who;
      m_store.AddMessage("me", "server", "shared", message);
    }
  };
  std::thread a(save, "a");
  std::thread b(save, "b");
  a.join();
  b.join();
  // Two threads with 500 saves each: 1000 distinct ids from 1 to 1000 mean that no id was given
  // twice and none was left out.
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*), count(DISTINCT id), min(id), max(id) FROM ChatMessages;"), "1000|1000|1|1000\n");
}

TEST_F(ChatStore, ASaveInsideAScopeIsPartOfIt) {
  ChatMessage message;
  message.content = "in scope";
  {
    // The second save must already see the first one's row to get id 2. The block ends the scope
    // before the rows are counted through the file.
    SettingsDatabaseTX scope(m_db);
    EXPECT_EQ(m_store.AddMessage("me", "server", "a", message), 1);
    EXPECT_EQ(m_store.AddMessage("me", "server", "a", message), 2);
  }
  EXPECT_EQ(Sqlite(m_file, "SELECT count(*) FROM ChatMessages;"), "2\n");
}
