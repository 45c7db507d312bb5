// The channel passwords a user entered: protected under a key of the secret store, kept per server in the
// settings database between runs, and what a connection's record loads, answers and saves of them, through
// the real voice library connected to the test voice server. The keyring itself is a gnome-keyring daemon on a
// session bus of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "bridge_loopback.h"
#include "desktop_session.h"
#include "keyring_session.h"
#include "prompting_keyring.h"
#include "log_capture.h"
#include "shell/main_context.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "test_tools.h"
#include "voice_bridge/channel_password_vault.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/mock/earlier_build_item.h"
#include "voice_bridge/mock/memory_secret_store.h"
#include "voice_bridge/mock/waiting_secret_store.h"
#include "voice_bridge/secret_store_linux.h"
#include "velmora_common_lib/src/io_context_worker.h"

#include <libsecret/secret.h>

namespace com::velmora::client::ui::clientlib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Bridge_Loopback_Test;
using testing::Log_Capture;
using Key = ChannelPasswordVault::Key;

const std::string kPassword = "p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x8E\xA7";  // "pässwörd 🎧"

void runInline(std::function<void()> task) { task(); }

using velmora_test::Keyring_Session;
using velmora_test::Scoped_Environment;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

const std::string kSomeServer = "serverA+identifier=";
const std::string kOtherServer = "serverB+identifier=";

Key keyOf(uint8_t fill) {
  Key key;
  key.fill(fill);
  return key;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the protected form ----

TEST(ChannelPasswordVault, AProtectedPasswordOpensOnlyForItsKeyServerAndChannel) {
  const Key key = keyOf(7);
  const std::string stored = ChannelPasswordVault::protect(key, kSomeServer, 5, kPassword);
  EXPECT_TRUE(ChannelPasswordVault::isProtectedForm(stored));
  EXPECT_EQ(stored.find(kPassword), std::string::npos);
  EXPECT_EQ(ChannelPasswordVault::unprotect(key, kSomeServer, 5, stored), kPassword);
  // A fresh nonce each time: the same password never gives the same text.
  EXPECT_NE(ChannelPasswordVault::protect(key, kSomeServer, 5, kPassword), stored);
  EXPECT_EQ(ChannelPasswordVault::unprotect(keyOf(8), kSomeServer, 5, stored), std::nullopt);
  EXPECT_EQ(ChannelPasswordVault::unprotect(key, kSomeServer, 6, stored), std::nullopt);
  EXPECT_EQ(ChannelPasswordVault::unprotect(key, kOtherServer, 5, stored), std::nullopt);
  // The server identifier and the channel are kept apart in the associated data.
  EXPECT_EQ(ChannelPasswordVault::unprotect(key, kSomeServer + "5", 0, ChannelPasswordVault::protect(key, kSomeServer, 50, "x")),
            std::nullopt);
}

TEST(ChannelPasswordVault, TamperedOrMalformedProtectedTextsDoNotOpen) {
  const Key key = keyOf(1);
  const std::string stored = ChannelPasswordVault::protect(key, kSomeServer, 5, "secret");
  std::string flipped = stored;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string truncated = stored.substr(0, stored.size() - 4);
  for (const std::string& text : {flipped, truncated, std::string("vlpw1:"), std::string("vlpw1:AAAA"),
                                  std::string("vlpw1:") + "!" + stored.substr(6), stored + "\n"}) {
    EXPECT_EQ(ChannelPasswordVault::unprotect(key, kSomeServer, 5, text), std::nullopt) << text;
  }
  // Only the prefix claims the protected form; everything else is a plain password.
  EXPECT_FALSE(ChannelPasswordVault::isProtectedForm("vlpw"));
  EXPECT_FALSE(ChannelPasswordVault::isProtectedForm("VLPW1:abc"));
  EXPECT_EQ(ChannelPasswordVault::unprotect(key, kSomeServer, 5, "plain"), std::nullopt);
  // The empty password has a protected form too.
  EXPECT_EQ(ChannelPasswordVault::unprotect(key, kSomeServer, 5, ChannelPasswordVault::protect(key, kSomeServer, 5, "")), "");
}

TEST(ChannelPasswordVault, TheKeyIsMadeOnceAndFoundAgainAndWithoutAStoreThereIsNone) {
  auto store = std::make_shared<Memory_Secret_Store>();
  ChannelPasswordVault first(store);
  EXPECT_EQ(first.waitForKey(std::chrono::milliseconds(1)), std::nullopt);  // not started
  first.start(runInline);
  first.start(runInline);
  const auto key = first.waitForKey(std::chrono::seconds(20));
  ASSERT_TRUE(key);
  EXPECT_EQ(store->lookups.load(), 2) << "none, the keyring asked to unlock, none again";
  ASSERT_TRUE(store->item(ChannelPasswordVault::kItemName));
  EXPECT_EQ(Base64DecodeToBytes(*store->item(ChannelPasswordVault::kItemName)).size(), 32u);
  ChannelPasswordVault second(store);
  second.start(runInline);
  EXPECT_EQ(second.waitForKey(std::chrono::seconds(20)), key);

  Log_Capture log;
  auto unreachable = std::make_shared<Memory_Secret_Store>();
  unreachable->unreachable = true;
  ChannelPasswordVault none(unreachable);
  none.start(runInline);
  EXPECT_EQ(none.waitForKey(std::chrono::seconds(20)), std::nullopt);
  int warnings = 0;
  for (const auto& line : log.lines()) warnings += line.rfind("warning Channel passwords: no secret store", 0) == 0;
  EXPECT_EQ(warnings, 1);
  // A poster that never runs the lookup: the wait ends at its bound.
  ChannelPasswordVault stuck(store);
  std::function<void()> kept;
  stuck.start([&](std::function<void()> task) { kept = std::move(task); });
  EXPECT_EQ(stuck.waitForKey(std::chrono::milliseconds(50)), std::nullopt);
  kept();
  EXPECT_EQ(stuck.waitForKey(std::chrono::seconds(20)), key);
}

// Where this profile has no key of its own: a key kept under another name (the shared one of an earlier build,
// one of another profile's name, as this profile's folder before it moved) becomes its own only where the stored
// passwords open with it; a new profile gets a key of its own, as does one whose passwords open under no key the
// keyring holds (they are lost already); and no new key goes where what is stored cannot be read.
TEST(ChannelPasswordVault, AKeyUnderAnotherNameIsTakenOnlyWhereTheStoredPasswordsOpenWithIt) {
  enum class Kept { shared, other_profile };
  struct Case {
    const char* name;
    Kept kept;
    std::optional<uint8_t> storedUnder;  // the key the stored password was protected under; none stored
    bool readable = true;                // what is stored can be read
    std::optional<uint8_t> taken;        // the key the vault has then; none: it goes without
  };
  const Case cases[] = {
      {"a new profile beside the earlier build's shared key", Kept::shared, std::nullopt, true, std::nullopt},
      {"a profile of the earlier build", Kept::shared, 1, true, 1},
      {"this profile's folder before it moved", Kept::other_profile, 1, true, 1},
      {"another profile beside a new one", Kept::other_profile, std::nullopt, true, std::nullopt},
      {"passwords that no key the keyring holds opens", Kept::other_profile, 3, true, std::nullopt},
      {"what is stored cannot be read", Kept::shared, 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keyring = std::make_shared<Memory_Secret_Store>();
    const std::string kept = Base64Encode(keyOf(1).data(), keyOf(1).size());
    if (c.kept == Kept::shared) {
      keyring->put_shared(ChannelPasswordVault::kItemName, kept);
    } else {
      Memory_Secret_Store(*keyring, "/home/person/old-home/.config/Velmora/Default")
          .store(ChannelPasswordVault::kItemName, "", kept);
    }
    std::vector<Protected_Password> stored;
    if (c.storedUnder) stored.push_back({kSomeServer, 5, ChannelPasswordVault::protect(keyOf(*c.storedUnder), kSomeServer, 5, kPassword)});
    ChannelPasswordVault vault(keyring, {}, [&]() -> std::optional<std::vector<Protected_Password>> {
      if (!c.readable) return std::nullopt;
      return stored;
    });
    vault.start(runInline);
    const std::optional<Key> key = vault.waitForKey(std::chrono::seconds(20));
    if (c.taken) {
      EXPECT_EQ(key, keyOf(*c.taken));
      EXPECT_EQ(keyring->item(ChannelPasswordVault::kItemName), kept) << "now this profile's own";
    } else if (c.readable) {
      ASSERT_TRUE(key);
      EXPECT_NE(*key, keyOf(1)) << "a key of its own";
      EXPECT_EQ(keyring->item(ChannelPasswordVault::kItemName), Base64Encode(key->data(), key->size()));
    } else {
      EXPECT_EQ(key, std::nullopt);
      EXPECT_EQ(keyring->item(ChannelPasswordVault::kItemName), std::nullopt) << "nothing stored";
    }
  }
}

// The process's vault looks its key up on a thread of its own: not on the main context's I/O worker, where the
// HTTP clients, transfers and integrations run and which a keyring waiting on its prompt held. So it needs no
// main context (there was no key without one), and its stop ends a lookup still waiting.
TEST(ChannelPasswordVault, TheProcessVaultLooksItsKeyUpOnAThreadOfItsOwn) {
  Keyring_Session keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.daemon_errors();
  Scoped_Environment env;
  env.set("HOME", keyring.home().string());
  env.set("XDG_CONFIG_HOME", (keyring.home() / ".config").string());
  ASSERT_EQ(MainContext::Get(), nullptr);
  setChannelPasswordVault(nullptr);
  const std::optional<Key> key = getChannelPasswordVault()->waitForKey(velmora_test::kKeyringAnswers);
  EXPECT_TRUE(key.has_value()) << "no key without the main context";
  stopChannelPasswordVault();
  setChannelPasswordVault(nullptr);

  // A lookup waiting on its prompt holds its own thread alone: a task given with the key waits there, not on its
  // caller, and the stop ends the wait.
  auto waiting = std::make_shared<ChannelPasswordVault>(std::make_shared<Waiting_Secret_Store>());
  waiting->startOnOwnThread();
  std::promise<std::thread::id> ran_on;
  waiting->withKey([&](const std::optional<Key>& k) {
    EXPECT_FALSE(k.has_value());
    ran_on.set_value(std::this_thread::get_id());
  }, std::chrono::seconds(1));
  auto on = ran_on.get_future();
  EXPECT_EQ(on.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "it ran on its caller";
  waiting->stop();
  ASSERT_EQ(on.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(on.get(), std::this_thread::get_id());
}

// ---- the desktop's keyring ----

// ---- a connection's record ----

class Channel_Passwords : public Bridge_Loopback_Test {
 protected:
  void SetUp() override {
    Bridge_Loopback_Test::SetUp();
    ASSERT_TRUE(database.Open(dir.path() / "settings.db"));
    Connection::useSettingsDatabase(&database);
    useStore(std::make_shared<Memory_Secret_Store>());
  }
  void TearDown() override {
    Bridge_Loopback_Test::TearDown();
    Connection::useSettingsDatabase(nullptr);
    setChannelPasswordVault(nullptr);
  }

  void useStore(std::shared_ptr<ISecretStore> store) {
    auto vault = std::make_shared<ChannelPasswordVault>(std::move(store));
    vault->start(runInline);
    setChannelPasswordVault(vault);
  }

  // A server with channels 5, 6 and 9 (password flag 1) and 7 (flag 0); its identifier (the hash of its key)
  // follows from the seed.
  static std::unique_ptr<velmora_test::Voice_Server_Process> serverOf(int seed) {
    return startServer(
        {{"seed", seed},
         {"after_initserver",
          {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
           "|cid=5 cpid=0 channel_name=Five channel_flag_permanent=1 channel_flag_password=1"
           "|cid=6 cpid=0 channel_name=Six channel_flag_permanent=1 channel_flag_password=1"
           "|cid=7 cpid=0 channel_name=Seven channel_flag_permanent=1 channel_flag_password=0"
           "|cid=9 cpid=0 channel_name=Nine channel_flag_permanent=1 channel_flag_password=1",
           "channellistfinished"}}});
  }

  // The server's unique identifier, from a connection that caches and stores nothing.
  std::string uidOf(velmora_test::Voice_Server_Process& server) {
    const uint64_t id = connectTo(server);
    std::string uid;
    withRecord(id, [&](Connection& c) { uid = c.getServerUniqueId(); });
    endRecord(id);
    EXPECT_FALSE(uid.empty());
    return uid;
  }

  // Connected and its record initialised, as the status handling does at status 2 and 4.
  uint64_t connectTo(velmora_test::Voice_Server_Process& server) {
    const uint64_t id = connect(server);
    EXPECT_TRUE(events.connections.with(id, [](Connection& c) {
      c.onConnected(true);
      c.onEstablished();
    }));
    return id;
  }
  template <class F>
  void withRecord(uint64_t id, F&& f) {
    EXPECT_TRUE(events.connections.with(id, std::forward<F>(f)));
  }
  std::optional<std::string> cached(uint64_t id, uint64_t channel) {
    std::optional<std::string> out;
    withRecord(id, [&](Connection& c) { out = c.getCachedPassword(channel); });
    return out;
  }
  // The record leaves the store: its passwords are saved.
  void endRecord(uint64_t id) {
    EXPECT_TRUE(events.connections.erase(id));
    vl3client_stopConnection(id, "");
    vl3client_destroyServerConnectionHandler(id);
  }

  // What the sqlite3 program reads or writes of the file (waiting, as the client does, while a write holds it).
  std::string sqlite(const std::string& statement) {
    auto r = velmora_test::run_process(
        {"sqlite3", "-cmd", ".timeout 10000", (dir.path() / "settings.db").string(), statement});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string storedRecord(const std::string& uid) {
    return sqlite("SELECT value FROM cache_servers WHERE key='" + uid + "'");
  }
  void writeRecord(const std::string& uid, const std::string& text) {
    database.SetValueTx(Connection::kPasswordStore, "placeholder", "x");  // the store exists
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    sqlite("INSERT OR REPLACE INTO cache_servers (timestamp, key, value) VALUES (0, '" + uid + "', '" + quoted + "')");
  }
  // Every byte of the database's files.
  std::string databaseBytes() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir.path())) all += readFile(entry.path());
    return all;
  }

  // Whether Python's own JSON reader reads both texts as the same value.
  static bool sameJsonToPython(const std::string& a, const std::string& b) {
    const auto r = velmora_test::run_process(
        {"/usr/bin/python3", "-c", "import json, sys; sys.exit(json.loads(sys.argv[1]) != json.loads(sys.argv[2]))", a, b});
    return r.exit_code == 0;
  }

  velmora_test::Temp_Dir dir;
  SettingsDatabase database;
};

TEST_F(Channel_Passwords, APasswordIsSavedProtectedAndLoadedOnTheNextConnection) {
  auto store = std::make_shared<Memory_Secret_Store>();
  useStore(store);
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  uint64_t id = connectTo(*server);
  withRecord(id, [&](Connection& c) {
    EXPECT_EQ(c.getServerUniqueId(), kServerA);
    c.setCachedPassword(5, kPassword);
    c.setCachedPassword(7, "flag-zero");
  });
  endRecord(id);
  const json record = json::parse(storedRecord(kServerA));
  const std::string protectedFive = record["channels"]["5"]["password"];
  EXPECT_EQ(protectedFive.rfind("vlpw1:", 0), 0u);
  EXPECT_EQ(databaseBytes().find(kPassword), std::string::npos);
  EXPECT_EQ(databaseBytes().find("flag-zero"), std::string::npos);

  id = connectTo(*server);
  EXPECT_EQ(cached(id, 5), kPassword);
  // Flag "0": no value, though one is cached; flag "1" and nothing cached: the empty text.
  EXPECT_EQ(cached(id, 7), std::nullopt);
  EXPECT_EQ(cached(id, 6), "");
  EXPECT_EQ(cached(id, 4242), std::nullopt);
  withRecord(id, [](Connection& c) {
    c.setCachedPassword(5, "");  // changes nothing
    c.removeCachedPassword(7);
  });
  EXPECT_EQ(cached(id, 5), kPassword);
  endRecord(id);
  const json again = json::parse(storedRecord(kServerA));
  EXPECT_EQ(again, json::parse(R"({"channels":{"5":{"password":")" +
                               again["channels"]["5"]["password"].get<std::string>() + R"("},"7":{}}})"));
}

TEST_F(Channel_Passwords, APlainRecordLoadsAndIsSavedProtected) {
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  writeRecord(kServerA, R"({"channels":{"5":{"password":"plain one"}},"other":1})");
  const uint64_t id = connectTo(*server);
  EXPECT_EQ(cached(id, 5), "plain one");
  endRecord(id);
  const json record = json::parse(storedRecord(kServerA));
  EXPECT_EQ(record["other"], 1);
  EXPECT_EQ(record["channels"]["5"]["password"].get<std::string>().rfind("vlpw1:", 0), 0u);
  EXPECT_EQ(databaseBytes().find("plain one"), std::string::npos);
}

TEST_F(Channel_Passwords, AProtectedValueMovedToAnotherChannelOrServerIsNotLoaded) {
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  uint64_t id = connectTo(*server);
  withRecord(id, [](Connection& c) { c.setCachedPassword(5, kPassword); });
  endRecord(id);
  const std::string protectedFive = json::parse(storedRecord(kServerA))["channels"]["5"]["password"];
  // Moved to channel 6 of the same server.
  writeRecord(kServerA, json({{"channels", {{"6", {{"password", protectedFive}}}}}}).dump());
  {
    Log_Capture log;
    id = connectTo(*server);
    EXPECT_EQ(cached(id, 6), "");
    EXPECT_EQ(cached(id, 5), "");
    bool warned = false;
    for (const auto& line : log.lines()) {
      warned |= line.find("channel 6 does not authenticate") != std::string::npos;
      EXPECT_EQ(line.find(protectedFive), std::string::npos) << line;
    }
    EXPECT_TRUE(warned);
    endRecord(id);
  }
  // Copied into another server's record.
  auto other = serverOf(2);
  const std::string kServerB = uidOf(*other);
  ASSERT_NE(kServerA, kServerB);
  writeRecord(kServerB, json({{"channels", {{"5", {{"password", protectedFive}}}}}}).dump());
  id = connectTo(*other);
  EXPECT_EQ(cached(id, 5), "");
  endRecord(id);
}

TEST_F(Channel_Passwords, WithoutASecretStoreNothingProtectedIsReadAndTheRecordStaysAsItWas) {
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  uint64_t id = connectTo(*server);
  withRecord(id, [](Connection& c) { c.setCachedPassword(5, kPassword); });
  endRecord(id);
  const std::string before = storedRecord(kServerA);

  Log_Capture log;
  auto unreachable = std::make_shared<Memory_Secret_Store>();
  unreachable->unreachable = true;
  useStore(unreachable);
  id = connectTo(*server);
  EXPECT_EQ(cached(id, 5), "");
  withRecord(id, [](Connection& c) { c.setCachedPassword(6, "session only"); });
  EXPECT_EQ(cached(id, 6), "session only");
  endRecord(id);
  EXPECT_EQ(storedRecord(kServerA), before);
  EXPECT_EQ(databaseBytes().find("session only"), std::string::npos);
  int warnings = 0;
  for (const auto& line : log.lines()) warnings += line.rfind("warning", 0) == 0;
  EXPECT_EQ(warnings, 1);
}

TEST_F(Channel_Passwords, ANewKeyDropsTheOldValuesAtTheNextSave) {
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  uint64_t id = connectTo(*server);
  withRecord(id, [](Connection& c) { c.setCachedPassword(5, kPassword); });
  endRecord(id);
  useStore(std::make_shared<Memory_Secret_Store>());  // a reset keyring: a new key
  id = connectTo(*server);
  EXPECT_EQ(cached(id, 5), "");
  withRecord(id, [](Connection& c) { c.setCachedPassword(6, "new"); });
  endRecord(id);
  const json record = json::parse(storedRecord(kServerA));
  EXPECT_EQ(record["channels"]["5"], json::object());
  id = connectTo(*server);
  EXPECT_EQ(cached(id, 6), "new");
  EXPECT_EQ(cached(id, 5), "");
  endRecord(id);
}

// What the record loads of a stored text, and what it writes back when channel 5 is cached.
TEST_F(Channel_Passwords, StoredRecordsLoadAndSaveByTheirShape) {
  struct Case {
    const char* stored;
    std::vector<uint64_t> loaded;  // the channels that have a password afterwards
    const char* saved;             // the record after the end; {P}: the protected cached password of 5
  };
  const Case cases[] = {
      // Only whole unsigned numbers name channels; a channel without "password" is skipped.
      {R"({"channels":{"5":{"password":"five"},"x":{"password":"a"},"-3":{"password":"b"},"6":{"k":1}}})", {5},
       R"({"channels":{"5":{"password":"{P}"},"x":{},"-3":{},"6":{"k":1}}})"},
      // A password that is no text: nothing loads.
      {R"({"channels":{"5":{"password":"five"},"6":{"password":12}}})", {},
       R"({"channels":{"5":{"password":"{P}"},"6":{}}})"},
      // Other members of the channel and of the record stay; channel 9's old password goes.
      {R"({"channels":{"5":{"password":"old","icon":3},"9":{"password":"nine"}},"top":[1,2]})", {5, 9},
       R"({"channels":{"5":{"password":"{P}","icon":3},"9":{}},"top":[1,2]})"},
      // Unparsable and ill-shaped records: the cached password goes into a fresh "channels", what parsed stays.
      {R"({"channels":)", {}, R"({"channels":{"5":{"password":"{P}"}}})"},
      {R"([1,2])", {}, R"({"channels":{"5":{"password":"{P}"}}})"},
      {R"({"channels":"text","a":true})", {}, R"({"a":true,"channels":{"5":{"password":"{P}"}}})"},
      {R"({"channels":{"5":"text","6":{"password":"six"}}})", {6}, R"({"channels":{"5":{"password":"{P}"},"6":{}}})"},
  };
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    writeRecord(kServerA, c.stored);
    const uint64_t id = connectTo(*server);
    for (uint64_t channel : {5, 6, 9}) {
      const bool loaded = std::find(c.loaded.begin(), c.loaded.end(), channel) != c.loaded.end();
      EXPECT_EQ(cached(id, channel) != "", loaded) << channel;
    }
    withRecord(id, [&](Connection& r) {
      r.removeCachedPassword(9);
      r.removeCachedPassword(6);
      r.setCachedPassword(5, "cached five");
    });
    endRecord(id);
    json saved = json::parse(storedRecord(kServerA));
    const std::string protectedFive = saved["channels"]["5"]["password"];
    EXPECT_EQ(ChannelPasswordVault::unprotect(*getChannelPasswordVault()->waitForKey(std::chrono::seconds(5)),
                                              kServerA, 5, protectedFive),
              "cached five");
    std::string expected = c.saved;
    expected.replace(expected.find("{P}"), 3, protectedFive);
    EXPECT_EQ(saved, json::parse(expected));
    EXPECT_TRUE(sameJsonToPython(storedRecord(kServerA), expected));
  }
}

TEST_F(Channel_Passwords, NothingIsWrittenWithoutAServerIdentifierOrWithNothingCachedAndNothingStored) {
  {
    Connection neverConnected(77);
    neverConnected.setCachedPassword(5, "x");
  }
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  const uint64_t id = connectTo(*server);
  endRecord(id);
  EXPECT_EQ(database.TryGetValue(Connection::kPasswordStore, ""), std::nullopt);
  EXPECT_EQ(database.TryGetValue(Connection::kPasswordStore, kServerA), std::nullopt);
}

// The file-transfer speed limits the user set ("json_blobs", "filetransfer") reach the library's instance at
// connect, read back from the library: a missing blob changes nothing, anything else the blob's numbers (a limit
// below the library's least stored as that least), or no limit for what is no number.
// A keyring that answers only once the test lets it, as one waiting for its unlock prompt.
class Gated_Secret_Store : public Memory_Secret_Store {
 public:
  std::optional<std::string> lookup(const std::string& name, Owner owner) override {
    {
      std::unique_lock lock(m_gate_mutex);
      m_gate.wait(lock, [&] { return m_open; });
    }
    return Memory_Secret_Store::lookup(name, owner);
  }
  void open() {
    {
      std::lock_guard lock(m_gate_mutex);
      m_open = true;
    }
    m_gate.notify_all();
  }

 private:
  std::mutex m_gate_mutex;
  std::condition_variable m_gate;
  bool m_open = false;
};

// While the keyring waits for its prompt, connecting and disconnecting go on at once: the protected passwords
// are opened, and the session's saved, on the vault's worker once the key comes, and nothing is lost.
TEST_F(Channel_Passwords, AKeyringWaitingForItsPromptHoldsUpNeitherConnectNorDisconnect) {
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  // A first run with the keyring at hand saves a protected password; the next run's keyring holds its key.
  auto store = std::make_shared<Memory_Secret_Store>();
  useStore(store);
  uint64_t id = connectTo(*server);
  withRecord(id, [](Connection& c) { c.setCachedPassword(5, kPassword); });
  endRecord(id);
  auto next = std::make_shared<Gated_Secret_Store>();
  next->store(ChannelPasswordVault::kItemName, "", *store->item(ChannelPasswordVault::kItemName));

  {
    com::velmora::IoContextWorker worker;   // the vault's worker; it outlives the vault's tasks
    struct Opener {
      Gated_Secret_Store& store;
      ~Opener() { store.open(); }   // whatever happens, the worker's lookup ends
    } opener{*next};
    auto vault = std::make_shared<ChannelPasswordVault>(next);
    vault->start([&worker](std::function<void()> task) { boost::asio::post(worker.GetIoContext(), std::move(task)); });
    setChannelPasswordVault(vault);
    id = connectTo(*server);
    EXPECT_EQ(cached(id, 5), "");   // still behind the prompt
    withRecord(id, [](Connection& c) { c.setCachedPassword(6, "typed meanwhile"); });
    endRecord(id);
    next->open();
    ASSERT_TRUE(waitUntil([&] { return json::parse(storedRecord(kServerA), nullptr, false).value("channels", json()).contains("6"); },
                          std::chrono::seconds(30)))
        << storedRecord(kServerA);
    vault->stop();   // nothing more goes to the worker, which ends with this scope
  }
  // Both are there for the next run, protected.
  useStore(next);
  id = connectTo(*server);
  EXPECT_EQ(cached(id, 5), kPassword);
  EXPECT_EQ(cached(id, 6), "typed meanwhile");
  endRecord(id);
  EXPECT_EQ(databaseBytes().find("typed meanwhile"), std::string::npos);
}

// A worker the test drives: what the vault posts waits until the test runs it.
class Queued_Worker {
 public:
  ChannelPasswordVault::Poster poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
    };
  }
  size_t pending() {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
  }
  void runAll() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_tasks;
};

// Passwords are saved while the connection is established and calm, as they change; the end of the
// connection (its loss) finds nothing left to save and gives the vault's worker, and the keyring, nothing.
TEST_F(Channel_Passwords, PasswordsAreSavedAsTheyChangeOnAnEstablishedConnectionAndItsEndHasNothingLeft) {
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  Queued_Worker worker;
  auto store = std::make_shared<Memory_Secret_Store>();
  auto vault = std::make_shared<ChannelPasswordVault>(store);
  vault->start(worker.poster());
  setChannelPasswordVault(vault);
  worker.runAll();   // the key lookup
  const auto key = vault->waitForKey(std::chrono::seconds(20));
  ASSERT_TRUE(key);
  const auto opened = [&](uint64_t channel) -> std::optional<std::string> {
    const json record = json::parse(storedRecord(kServerA), nullptr, false);
    if (!record.is_object() || !record.contains("channels")) return std::nullopt;
    const json& channels = record["channels"];
    const auto entry = channels.find(std::to_string(channel));
    if (entry == channels.end() || !entry->contains("password")) return std::nullopt;
    return ChannelPasswordVault::unprotect(*key, kServerA, channel, (*entry)["password"].get<std::string>());
  };

  // Set while the connection is still being set up: kept for the moment it is established.
  uint64_t id = connect(*server);
  withRecord(id, [](Connection& c) {
    c.onConnected(true);
    c.setCachedPassword(5, kPassword);
  });
  EXPECT_EQ(worker.pending(), 0u);
  withRecord(id, [](Connection& c) { c.onEstablished(); });
  EXPECT_EQ(worker.pending(), 1u);
  // Changes while that save waits go with it.
  withRecord(id, [](Connection& c) {
    c.setCachedPassword(6, "six");
    c.removeCachedPassword(9);   // none cached: no change
  });
  EXPECT_EQ(worker.pending(), 1u);
  worker.runAll();
  EXPECT_EQ(opened(5), kPassword);
  EXPECT_EQ(opened(6), "six");
  // A join sets the password it used again: no change, no save. A removal is saved as it comes.
  withRecord(id, [](Connection& c) { c.setCachedPassword(5, kPassword); });
  EXPECT_EQ(worker.pending(), 0u);
  withRecord(id, [](Connection& c) { c.removeCachedPassword(6); });
  EXPECT_EQ(worker.pending(), 1u);
  worker.runAll();
  EXPECT_EQ(opened(6), std::nullopt);
  const std::string saved = storedRecord(kServerA);

  // The connection is lost: nothing goes to the worker, the record stays.
  endRecord(id);
  EXPECT_EQ(worker.pending(), 0u);
  EXPECT_EQ(storedRecord(kServerA), saved);
  // A connection that ends before it was established saves its change at the end; nothing is lost.
  id = connect(*server);
  withRecord(id, [](Connection& c) { c.onConnected(true); });
  worker.runAll();   // the saved ones opened
  withRecord(id, [](Connection& c) { c.setCachedPassword(9, "nine"); });
  endRecord(id);
  EXPECT_EQ(worker.pending(), 1u);
  worker.runAll();
  EXPECT_EQ(opened(9), "nine");
  EXPECT_EQ(opened(5), kPassword);
  EXPECT_EQ(store->lookups.load(), 2) << "none, the keyring asked to unlock, none again";
  vault->stop();
}

// Without a reachable keyring the vault tells (the page, in the program) once that the passwords last this
// session; a keyring at hand, or a lookup that the quit cancelled, tells nothing.
TEST_F(Channel_Passwords, TheSessionOnlyNoticeComesOnceAndOnlyWithoutAKeyring) {
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  struct Case {
    const char* name;
    bool reachable;
    bool stoppedFirst;   // stop() before the lookup ran (the program's quit)
    int notices;
  };
  const Case cases[] = {
      {"no keyring", false, false, 1},
      {"a keyring", true, false, 0},
      {"the quit", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log_Capture log;
    auto store = std::make_shared<Memory_Secret_Store>();
    store->unreachable = !c.reachable;
    std::atomic<int> notices{0};
    Queued_Worker worker;
    auto vault = std::make_shared<ChannelPasswordVault>(store, [&] { ++notices; });
    vault->start(worker.poster());
    setChannelPasswordVault(vault);
    if (c.stoppedFirst) vault->stop();
    worker.runAll();
    // Two connections, each with a password of its own, and both lost.
    for (uint64_t channel : {5, 6}) {
      const uint64_t id = connectTo(*server);
      withRecord(id, [&](Connection& r) { r.setCachedPassword(channel, "typed"); });
      EXPECT_EQ(cached(id, channel), "typed");
      endRecord(id);
      worker.runAll();
    }
    EXPECT_EQ(notices.load(), c.notices);
    EXPECT_EQ(store->lookups.load(), c.reachable ? 2 : 1) << "once per vault (a proved none asks twice)";
    EXPECT_EQ(database.TryGetValue(Connection::kPasswordStore, kServerA).has_value(), c.reachable);
    if (c.reachable) database.RemoveKey(Connection::kPasswordStore, kServerA);
    vault->stop();
  }
}

TEST_F(Channel_Passwords, TheSpeedLimitsOfTheSettingsReachTheLibraryAtConnect) {
  constexpr uint64_t kNone = ~uint64_t{0};
  struct Case {
    const char* blob;  // nullptr: no blob
    uint64_t upload, download;
  };
  const Case cases[] = {
      {nullptr, 70000, 80000},
      {"[]", kNone, kNone},
      {R"({"upload_speed":1000,"download_speed":"x"})", 5760, kNone},
      {R"({"upload_speed":"x","download_speed":9000})", kNone, kNone},
      {R"({"upload_speed":100000.9,"download_speed":200000})", 100000, 200000},
      {"not json", kNone, kNone},
  };
  auto server = serverOf(1);
  database.SetValueTx("json_blobs", "placeholder", "x");  // the store exists
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob ? c.blob : "no blob");
    ASSERT_EQ(vl3client_setInstanceUploadLimit(70000), 0u);
    ASSERT_EQ(vl3client_setInstanceDownloadLimit(80000), 0u);
    if (c.blob) {
      database.SetValueTx("json_blobs", "filetransfer", c.blob);
    } else {
      database.RemoveKey("json_blobs", "filetransfer");
    }
    const uint64_t id = connectTo(*server);
    uint64_t upload = 0, download = 0;
    EXPECT_EQ(vl3client_getInstanceUploadLimit(&upload), 0u);
    EXPECT_EQ(vl3client_getInstanceDownloadLimit(&download), 0u);
    EXPECT_EQ(upload, c.upload);
    EXPECT_EQ(download, c.download);
    endRecord(id);
  }
}

// A lookup that gives no key while the keyring holds one (its unlock prompt dismissed) never has a new key stored
// over it: neither at another profile's first start (a second installation, the demo's, which cannot tell what the
// locked keyring holds and goes without a key too) nor at this profile's own start, which then keeps what is typed
// for the session; also where the key is still the one item an earlier build kept for all profiles. The saved
// passwords open once the keyring answers, the shared key taken as this profile's.
TEST_F(Channel_Passwords, AKeyringThatAnswersNoneNeverHasTheKeyOfTheSavedPasswordsReplaced) {
  auto server = serverOf(1);
  struct Case {
    const char* name;
    bool anotherProfile;  // else this profile starts while the keyring answers none
    bool sharedKey;       // this profile's key is the shared item of an earlier build
    bool keyMeanwhile;    // the start while the keyring answers none has a key
  };
  const Case cases[] = {
      {"another profile's first start", true, false, false},
      {"this profile's start", false, false, false},
      {"another profile's first start, the key shared", true, true, false},
      {"this profile's start, the key shared", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keyring = std::make_shared<Memory_Secret_Store>();
    useStore(keyring);
    uint64_t id = connectTo(*server);
    withRecord(id, [](Connection& r) { r.setCachedPassword(5, kPassword); });
    endRecord(id);
    const std::optional<std::string> key = keyring->item(ChannelPasswordVault::kItemName);
    ASSERT_TRUE(key);
    if (c.sharedKey) {
      keyring->forget(ChannelPasswordVault::kItemName);
      keyring->put_shared(ChannelPasswordVault::kItemName, *key);
    }

    keyring->answers_none = true;
    auto during = c.anotherProfile ? std::make_shared<Memory_Secret_Store>(*keyring, "/home/person/second/.config")
                                   : keyring;
    auto vault = std::make_shared<ChannelPasswordVault>(during);
    vault->start(runInline);
    EXPECT_EQ(vault->waitForKey(std::chrono::seconds(20)).has_value(), c.keyMeanwhile);
    keyring->answers_none = false;
    if (c.anotherProfile) {
      EXPECT_NE(during->item(ChannelPasswordVault::kItemName), key) << "no copy of this profile's key";
    }

    useStore(keyring);
    id = connectTo(*server);
    EXPECT_EQ(cached(id, 5), kPassword);
    endRecord(id);
    EXPECT_EQ(keyring->item(ChannelPasswordVault::kItemName), key);
    EXPECT_EQ(keyring->item(ChannelPasswordVault::kItemName, ISecretStore::Owner::shared),
              c.sharedKey ? key : std::nullopt);
  }
}

// The keyring on a private bus: the vault's key is one item there, found by secret-tool, and a password saved
// through a connection opens again on the next one.
TEST_F(Channel_Passwords, TheKeyLivesInTheDesktopKeyring) {
  {
    // No bus at all: the store cannot be reached.
    Scoped_Environment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
    SecretStore_Linux store(dir.path());
    EXPECT_THROW(store.lookup("anything", ISecretStore::Owner::profile), Secret_Store_Error);
  }
  Keyring_Session keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.daemon_errors();
  auto store = std::make_shared<SecretStore_Linux>(dir.path());
  EXPECT_EQ(store->lookup(ChannelPasswordVault::kItemName, ISecretStore::Owner::profile), std::nullopt);
  useStore(store);
  auto server = serverOf(1);
  const std::string kServerA = uidOf(*server);
  uint64_t id = connectTo(*server);
  withRecord(id, [](Connection& c) { c.setCachedPassword(5, kPassword); });
  endRecord(id);
  auto search = velmora_test::run_process({"secret-tool", "search", "--all", SecretStore_Linux::kAttribute,
                                           ChannelPasswordVault::kItemName});
  EXPECT_EQ(search.exit_code, 0) << search.err;
  EXPECT_NE((search.out + search.err).find(std::string("attribute.name = ") + ChannelPasswordVault::kItemName),
            std::string::npos)
      << search.out << search.err;
  EXPECT_EQ(databaseBytes().find(kPassword), std::string::npos);
  // A vault of a new run finds the same key in the keyring.
  useStore(std::make_shared<SecretStore_Linux>(dir.path()));
  id = connectTo(*server);
  EXPECT_EQ(cached(id, 5), kPassword);
  endRecord(id);

  // The keyring locked, its unlock prompt failing (no display for it): the key is not given, the search sees it
  // held, and a vault of a new run goes without a key rather than make one; another profile holds none.
  const auto locked = velmora_test::run_process({"dbus-send", "--session", "--print-reply",
                                                 "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                 "org.freedesktop.Secret.Service.Lock",
                                                 "array:objpath:/org/freedesktop/secrets/collection/login"});
  ASSERT_EQ(locked.exit_code, 0) << locked.err;
  EXPECT_EQ(store->lookup(ChannelPasswordVault::kItemName, ISecretStore::Owner::profile), std::nullopt);
  EXPECT_TRUE(store->holds(ChannelPasswordVault::kItemName, ISecretStore::Owner::profile));
  EXPECT_FALSE(SecretStore_Linux(dir.path() / "another").holds(ChannelPasswordVault::kItemName,
                                                               ISecretStore::Owner::profile));
  ChannelPasswordVault next(std::make_shared<SecretStore_Linux>(dir.path()));
  next.start(runInline);
  EXPECT_EQ(next.waitForKey(std::chrono::seconds(20)), std::nullopt);
}

// A keyring that asks the person before it hands a secret out: each profile's items are its own, the item an
// earlier build kept for every profile is read and never written, and while the person refuses the reads a
// lookup answers none, while the search sees the items held without asking the person anything.
TEST(SecretStore_Linux, EachProfileHasItsOwnItemsAndASearchSeesTheRefusedOnesWithoutAPrompt) {
  velmora_test::Prompting_Keyring keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.errors();
  using Owner = ISecretStore::Owner;
  const std::string name = ChannelPasswordVault::kItemName;
  SecretStore_Linux mine(keyring.home() / "mine"), other(keyring.home() / "other");
  mine.store(name, "label", "mine");
  EXPECT_EQ(other.lookup(name, Owner::profile), std::nullopt);
  EXPECT_FALSE(other.holds(name, Owner::profile));
  EXPECT_EQ(other.lookup(name, Owner::shared), std::nullopt) << "a profile's item is not the shared one";
  EXPECT_FALSE(other.holds(name, Owner::shared));
  other.store(name, "label", "other");
  mine.store(name, "label", "mine again");
  EXPECT_EQ(mine.lookup(name, Owner::profile), "mine again");
  EXPECT_EQ(other.lookup(name, Owner::profile), "other");

  storeAsAnEarlierBuild(name, "shared");
  EXPECT_EQ(mine.lookup(name, Owner::shared), "shared");
  EXPECT_TRUE(mine.holds(name, Owner::shared));
  EXPECT_EQ(mine.lookup(name, Owner::profile), "mine again");

  ASSERT_TRUE(keyring.refuse_reads(true));
  EXPECT_EQ(mine.lookup(name, Owner::profile), std::nullopt);
  EXPECT_NE(keyring.log().find("Prompt"), std::string::npos) << keyring.log();
  const size_t before = keyring.log().size();
  EXPECT_TRUE(mine.holds(name, Owner::profile));
  EXPECT_TRUE(other.holds(name, Owner::shared));
  EXPECT_FALSE(SecretStore_Linux(keyring.home() / "third").holds(name, Owner::profile))
      << "the shared item is no profile's";
  const std::string searches = keyring.log().substr(before);
  EXPECT_EQ(searches.find("Unlock"), std::string::npos) << searches;
  EXPECT_EQ(searches.find("Prompt"), std::string::npos) << searches;
}

// Another profile's item behind refused reads: the store asks the person once to unlock it. Where the prompt is
// dismissed, the item counts as held and withheld and no secret is given; where the person unlocks, its secret is
// given. This profile's own item is never among the others'.
TEST(SecretStore_Linux, AnotherProfilesLockedItemIsGivenOnlyOnceThePersonUnlocksIt) {
  velmora_test::Prompting_Keyring keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.errors();
  const std::string name = ChannelPasswordVault::kItemName;
  SecretStore_Linux mine(keyring.home() / "mine");
  mine.store(name, "label", "mine");
  SecretStore_Linux(keyring.home() / "other").store(name, "label", "other");
  ASSERT_TRUE(keyring.refuse_reads(true));
  for (const bool unlocks : {false, true}) {
    SCOPED_TRACE(unlocks ? "the person unlocks" : "the prompt dismissed");
    ASSERT_TRUE(keyring.grant_unlock(unlocks));
    const size_t before = keyring.log().size();
    const ISecretStore::Others found = mine.others(name);
    const std::string calls = keyring.log().substr(before);
    EXPECT_NE(calls.find("Prompt"), std::string::npos) << calls;
    EXPECT_TRUE(found.held);
    EXPECT_EQ(found.withheld, !unlocks);
    EXPECT_EQ(found.secrets, unlocks ? std::vector<std::string>{"other"} : std::vector<std::string>{});
  }
}

// Only a profile whose id is new this start (a profile of a build before ids, or one whose id file was lost) can
// have kept a secret under another name: one that had its id searches, unlocks and reads no other profile's item.
TEST(SecretStore_Linux, AProfileThatHadItsIdAsksForNoOtherProfilesItems) {
  velmora_test::Prompting_Keyring keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.errors();
  const std::string name = ChannelPasswordVault::kItemName;
  SecretStore_Linux(keyring.home() / "other").store(name, "label", "other");
  const fs::path had_id = keyring.home() / "had-id", fresh = keyring.home() / "fresh";
  fs::create_directories(had_id);
  fs::create_directories(fresh);
  std::ofstream(had_id / kProfileIdFileName) << "00112233445566778899aabbccddeeff\n";
  const size_t before = keyring.log().size();
  const ISecretStore::Others none = SecretStore_Linux(had_id).others(name);
  EXPECT_FALSE(none.held);
  EXPECT_TRUE(none.secrets.empty());
  const std::string asked = keyring.log().substr(before);
  EXPECT_EQ(asked.find("SearchItems"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("GetSecrets"), std::string::npos) << asked;
  EXPECT_EQ(SecretStore_Linux(fresh).others(name).secrets, std::vector<std::string>{"other"});
}

// A store that matches nothing while it is locked (its whole database encrypted), as a password manager serving
// the Secret Service does: its "none" proves nothing, so the vault asks it to unlock once and reads again. Where
// the person unlocks, the saved key is found, never replaced; where the prompt is dismissed, the vault goes
// without a key and writes nothing.
TEST(SecretStore_Linux, AStoreThatCannotSearchWhileLockedIsUnlockedBeforeItsNoneCounts) {
  velmora_test::Prompting_Keyring keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.errors();
  velmora_test::Temp_Dir dir;
  const std::vector<Protected_Password> none;
  std::optional<Key> saved;
  {
    ChannelPasswordVault first(std::make_shared<SecretStore_Linux>(dir.path()), {}, [&] { return std::optional(none); });
    first.start(runInline);
    saved = first.waitForKey(std::chrono::seconds(60));
  }
  ASSERT_TRUE(saved);
  const std::vector<Protected_Password> stored = {
      {kSomeServer, 5, ChannelPasswordVault::protect(*saved, kSomeServer, 5, kPassword)}};
  ASSERT_TRUE(keyring.hide_while_locked(true));
  for (const bool unlocks : {false, true}) {
    SCOPED_TRACE(unlocks ? "the person unlocks" : "the prompt dismissed");
    ASSERT_TRUE(keyring.refuse_reads(true));
    ASSERT_TRUE(keyring.grant_unlock(unlocks));
    const size_t before = keyring.log().size();
    int notices = 0;
    ChannelPasswordVault vault(std::make_shared<SecretStore_Linux>(dir.path()), [&] { ++notices; },
                               [&] { return std::optional(stored); });
    vault.start(runInline);
    const std::optional<Key> key = vault.waitForKey(std::chrono::seconds(60));
    const std::string calls = keyring.log().substr(before);
    EXPECT_NE(calls.find("Prompt"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("CreateItem"), std::string::npos) << "nothing written: " << calls;
    EXPECT_EQ(key, unlocks ? saved : std::nullopt);
    EXPECT_EQ(notices, unlocks ? 0 : 1);
  }
  ASSERT_TRUE(keyring.refuse_reads(false));
  EXPECT_EQ(SecretStore_Linux(dir.path()).lookup(ChannelPasswordVault::kItemName, ISecretStore::Owner::profile),
            Base64Encode(saved->data(), saved->size()));
}

// GIO keeps one session-bus connection per process, bound to the first bus it met: like the keyring tests
// above, this one needs a process of its own (as ctest runs each test).
// A keyring whose one item is locked and whose unlock prompt never completes (a desktop waiting for the user):
// the lookup waits on the prompt until the store is cancelled, then fails; later calls fail at once.
TEST(SecretStore_Linux, ACancelEndsALookupWaitingOnAPromptThatNeverCompletes) {
  velmora_test::Desktop_Session desktop(velmora_test::Desktop_Session::Options{false, false, true});
  Scoped_Environment env;
  env.set("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address());
  auto service = desktop.start({"/usr/bin/python3", VELMORA_STUCK_SECRET_SERVICE});
  ASSERT_TRUE(waitUntil([&] { return service->out().find("ready") != std::string::npos; }, std::chrono::seconds(30)))
      << service->err();
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  SecretStore_Linux store(desktop.home());
  std::promise<std::string> outcome;
  std::thread lookup([&] {
    try {
      store.lookup(ChannelPasswordVault::kItemName, ISecretStore::Owner::profile);
      outcome.set_value("answered");
    } catch (const Secret_Store_Error& e) {
      outcome.set_value(std::string("failed: ") + e.what());
    }
  });
  auto ended = outcome.get_future();
  // The lookup reached the prompt and waits there.
  const bool prompted = waitUntil([&] { return service->out().find("Prompt") != std::string::npos; }, std::chrono::seconds(60));
  EXPECT_TRUE(prompted) << service->out() << service->err();
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  store.cancel();
  const bool done = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(done);
  if (!done) {
    lookup.detach();   // a lookup that never ends would hang the test program at the join
    return;
  }
  lookup.join();
  EXPECT_EQ(ended.get().rfind("failed: ", 0), 0u);
  EXPECT_THROW(store.store("x", "x", "x"), Secret_Store_Error);
  // libsecret keeps its service object, bound to this test's bus, for the process: the next test's bus is
  // another.
  secret_service_disconnect();
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
