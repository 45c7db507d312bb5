// What a person meets at a start, the same stored items each time: identities with their keys, a bookmark with
// its server password, a hotkey profile (the records the seal keeps), and a saved channel password (protected
// under the vault's key), over the real seal, vault and item storage, on each kind of keyring a desktop has and
// each road a profile takes. After every row every item opens, or, where the keyring stays shut, the start says
// so (the items unreadable, the passwords for this session only) and nothing is written over, and they open once
// the keyring does. Each row runs in a test process of its own: GIO binds a process to the first bus it meets.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <map>
#include <tuple>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keyring_session.h"
#include "prompting_keyring.h"
#include "shell/directories.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "sync/sync_controller.h"
#include "test_tools.h"
#include "voice_bridge/channel_password_vault.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/mock/earlier_build_item.h"
#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui::sync::test {
namespace {

namespace fs = std::filesystem;
using Key = ChannelPasswordVault::Key;

const std::string kServer = "serverA+identifier=";
constexpr uint64_t kChannel = 5;
const std::string kChannelPassword = "channel pässword";
const std::string kIdentityKey = "101V1:identity-with-its-private-key";
const std::string kServerPassword = "pw-4c7e91";

// What a start opened of the stored items.
struct Opened {
  bool items_unreadable = false;
  bool items_lost = false;  // a copy keeps records no secret opens; the start stores anew
  std::vector<std::string> identity_keys;
  std::vector<std::string> server_passwords;
  std::vector<std::string> hotkey_profiles;
  std::optional<std::string> channel_password;
  bool operator==(const Opened&) const = default;
};

Opened all_open() {
  Opened o;
  o.identity_keys = {kIdentityKey};
  o.server_passwords = {kServerPassword};
  o.hotkey_profiles = {"gaming"};
  o.channel_password = kChannelPassword;
  return o;
}

std::ostream& operator<<(std::ostream& out, const Opened& o) {
  out << (o.items_unreadable ? "unreadable" : "readable") << (o.items_lost ? " lost" : "") << " identities " << o.identity_keys.size()
      << " bookmarks " << o.server_passwords.size() << " hotkey profiles " << o.hotkey_profiles.size()
      << " channel password " << (o.channel_password ? "opens" : "none");
  return out;
}

// One profile: its configuration folder and settings database, started over the keyring as it stands.
class Profile {
 public:
  explicit Profile(fs::path folder) : m_folder(std::move(folder)) { reopen(); }

  const fs::path& folder() const { return m_folder; }
  // The keyring's items of this profile, named as this build names them (or as `earlier_name` says).
  std::shared_ptr<ISecretStore> store() const {
    if (earlier_name) return std::make_shared<SecretStore_Linux>(Profile_Name{m_folder, m_folder.string()});
    return std::make_shared<SecretStore_Linux>(m_folder);
  }

  // Stores the items of every kind; the channel password under the vault's key.
  void make_items() {
    auto sync = start_items();
    ASSERT_FALSE(sync->stored_items_unreadable());
    Identity identity;
    identity.name = "work";
    identity.identity = kIdentityKey;
    ASSERT_TRUE(sync->add_identity_item(identity));
    Bookmark bookmark;
    bookmark.name = "team server";
    bookmark.address = "voice.example.test";
    bookmark.server_password = kServerPassword;
    ASSERT_TRUE(sync->add_bookmark(bookmark));
    HotKeyProfile hotkeys;
    hotkeys.name = "gaming";
    hotkeys.hotkeys.resize(1);
    hotkeys.hotkeys[0].keys = {"keyboard:F1"};
    ASSERT_TRUE(sync->add_hotkey_profile_item(hotkeys));
    ASSERT_TRUE(sync->save());
    sync->shutdown();
    const std::optional<Key> key = vault()->waitForKey(velmora_test::kKeyringAnswers);
    ASSERT_TRUE(key);
    ASSERT_TRUE(m_db->SetValueTx(Connection::kPasswordStore, kServer,
                                 Connection::recordWithPasswords(std::nullopt, *key, kServer,
                                                                 {{kChannel, kChannelPassword}})));
  }

  // A start: what opens of the items, and of the saved channel password with the key the vault finds.
  Opened start() {
    Opened o;
    auto sync = start_items();
    o.items_unreadable = sync->stored_items_unreadable();
    o.items_lost = !sync->stored_items_set_aside().empty();
    if (add_at_start) {
      Bookmark added;
      added.name = "added at this start";
      added.address = "voice.example.test";
      added.server_password = kServerPassword;
      EXPECT_TRUE(sync->add_bookmark(added));
    }
    for (const Identity& i : sync->list_identities()) o.identity_keys.push_back(i.identity);
    for (const Bookmark& b : sync->list_bookmarks()) o.server_passwords.push_back(b.server_password);
    for (const HotKeyProfile& h : sync->list_hotkey_profiles()) o.hotkey_profiles.push_back(h.name);
    // What the start writes (an edit, the shutdown's save) goes over what it could read only.
    sync->save();
    sync->shutdown();
    if (const std::optional<Key> key = vault()->waitForKey(velmora_test::kKeyringAnswers)) {
      for (const Protected_Password& p : Connection::storedProtectedPasswords(*m_db))
        if (p.serverId == kServer && p.channelId == kChannel)
          o.channel_password = ChannelPasswordVault::unprotect(*key, p.serverId, p.channelId, p.stored);
    }
    return o;
  }

  // The stored rows of the item records.
  std::vector<std::pair<std::string, SettingsValue>> item_rows() { return m_db->GetAllValues("ProtobufItems"); }
  // The stored rows of the items and the channel passwords.
  std::vector<std::pair<std::string, SettingsValue>> rows() {
    auto rows = m_db->GetAllValues("ProtobufItems");
    for (auto& row : m_db->GetAllValues(Connection::kPasswordStore)) rows.push_back(std::move(row));
    return rows;
  }

  // The folder as a move leaves it (a renamed home, a package's refresh that copies it and removes the old one).
  void move_to(const fs::path& folder) {
    m_db.reset();
    fs::create_directories(folder.parent_path());
    fs::rename(m_folder, folder);
    m_folder = folder;
    reopen();
  }
  // A copy of the folder (closed meanwhile) at `folder`.
  std::unique_ptr<Profile> copy_to(const fs::path& folder) {
    m_db.reset();
    fs::create_directories(folder.parent_path());
    fs::copy(m_folder, folder, fs::copy_options::recursive);
    reopen();
    return std::make_unique<Profile>(folder);
  }

  // The profile's items are named by its folder, as the build before named them, and it has no id yet.
  bool earlier_name = false;
  // A start adds a bookmark (with a server password) before it reads the rest.
  bool add_at_start = false;

  // The records' and channel passwords' keyring items of this build, as the person may clear them (a keyring
  // made anew keeps none).
  static void clear_program_items() {
    const auto cleared =
        velmora_test::run_process({"secret-tool", "clear", "xdg:schema", SecretStore_Linux::kSchemaName});
    ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
  }
  // The vault's key as this profile's channel passwords are protected under now.
  std::optional<Key> vault_key() { return vault()->waitForKey(velmora_test::kKeyringAnswers); }
  // Saves channel passwords of kServer protected under the keys given (a key per channel), as a build before
  // left them; the record holds nothing else.
  void save_channel_passwords(const std::vector<std::tuple<uint64_t, std::string, Key>>& saved) {
    std::string record = "{}";
    for (const auto& [channel, password, key] : saved) {
      nlohmann::json merged = nlohmann::json::parse(record);
      const nlohmann::json one = nlohmann::json::parse(Connection::recordWithPasswords(std::nullopt, key, kServer, {{channel, password}}));
      merged["channels"].update(one["channels"]);
      record = merged.dump();
    }
    ASSERT_TRUE(m_db->SetValueTx(Connection::kPasswordStore, kServer, record));
  }
  // The channel passwords of kServer that open under `key`.
  std::map<uint64_t, std::string> channel_passwords(const Key& key) {
    std::map<uint64_t, std::string> open;
    for (const Protected_Password& p : Connection::storedProtectedPasswords(*m_db)) {
      if (p.serverId != kServer) continue;
      if (auto password = ChannelPasswordVault::unprotect(key, p.serverId, p.channelId, p.stored))
        open.emplace(p.channelId, *password);
    }
    return open;
  }

 private:
  void reopen() {
    fs::create_directories(m_folder);
    m_db = std::make_unique<SettingsDatabase>();
    ASSERT_TRUE(m_db->Open(m_folder / SettingsDatabase::kFileName));
  }
  std::unique_ptr<Sync_Impl> start_items() {
    Sync_Options options;
    SettingsDatabase* db = m_db.get();
    options.storage = std::make_unique<PersistentItemStorage_Desktop>(
        [db] { return db; },
        std::make_shared<Record_Seal>(store(), m_folder / Record_Seal::kKeyFileName,
                                      [db] { return std::optional(stored_record_values(db)); }, Record_Seal::Notice{},
                                      velmora_test::kKeyringAnswers));
    auto sync = std::make_unique<Sync_Impl>(Api_Endpoints{}, WebInfo{}, std::move(options));
    sync->init("");
    return sync;
  }
  std::shared_ptr<ChannelPasswordVault> vault() {
    SettingsDatabase* db = m_db.get();
    auto vault = std::make_shared<ChannelPasswordVault>(
        store(), ChannelPasswordVault::Notice{},
        [db] { return std::optional(Connection::storedProtectedPasswords(*db)); },
        [db](const std::vector<Protected_Password>& changed) { return Connection::rewriteProtectedPasswords(*db, changed); });
    vault->start([](std::function<void()> task) { task(); });
    return vault;
  }

  fs::path m_folder;
  std::unique_ptr<SettingsDatabase> m_db;
};

enum class Keyring {
  gnome,      // gnome-keyring on a private bus
  prompting,  // asks before it hands a secret out (tests/tools/prompting_secret_service.py)
};

enum class Road {
  answers_none,               // locked, the prompt dismissed: no secret, no error, the items listed as locked
  unlocks_on_prompt,          // locked, the person unlocks at the prompt
  prompt_dismissed,           // gnome-keyring locked, its prompt failing (no display for it)
  cannot_search_unlocks,      // matches nothing while locked; the person unlocks at the prompt
  cannot_search_dismissed,    // matches nothing while locked; the prompt dismissed
  absent_then_present,        // no keyring for a start, then back
  second_profile_first,       // another profile's first start comes before
  folder_moves,               // the configuration folder renamed
  folder_moves_earlier_names, // the same with the items the build before named by the folder
  folder_copied,              // copied to a new path; both copies start
  folder_moves_twice,         // renamed, started there, and renamed again
  copied_original_gone,       // copied to a new path, the original removed (a package's refresh)
  earlier_shared_item,        // the secrets are the one item an earlier build kept for every profile
  demo_beside,                // the demo's profile (a home of its own) starts on the same keyring
};

struct Row {
  const char* name;
  Keyring keyring;
  Road road;
  bool shut;  // the first start after the road cannot read the items
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Stored_Items : public ::testing::TestWithParam<Row> {};

TEST_P(Stored_Items, EveryItemOpensAfterTheRoadOrTheStartSaysSoAndWritesNothingOver) {
  const Row& row = GetParam();
  std::unique_ptr<velmora_test::Keyring_Session> gnome;
  std::unique_ptr<velmora_test::Prompting_Keyring> prompting;
  fs::path home;
  if (row.keyring == Keyring::gnome) {
    gnome = std::make_unique<velmora_test::Keyring_Session>();
    ASSERT_TRUE(gnome->ready()) << gnome->daemon_errors();
    home = gnome->home();
  } else {
    prompting = std::make_unique<velmora_test::Prompting_Keyring>();
    ASSERT_TRUE(prompting->ready()) << prompting->errors();
    home = prompting->home();
  }
  const fs::path folder = home / ".config/Velmora/Default";
  auto mine = std::make_unique<Profile>(folder);
  mine->earlier_name = row.road == Road::folder_moves_earlier_names;

  mine->make_items();
  if (row.road == Road::earlier_shared_item) {
    // An earlier build kept both secrets in the items it kept for every profile, none of this profile's own.
    for (const char* name : {Record_Seal::kItemName, ChannelPasswordVault::kItemName}) {
      const auto secret = SecretStore_Linux(folder).lookup(name, ISecretStore::Owner::profile);
      ASSERT_TRUE(secret);
      storeAsAnEarlierBuild(name, *secret);
    }
    Profile::clear_program_items();
    ASSERT_FALSE(SecretStore_Linux(folder).holds(Record_Seal::kItemName, ISecretStore::Owner::profile));
  }
  ASSERT_EQ(mine->start(), all_open());

  std::unique_ptr<Profile> other;
  switch (row.road) {
    case Road::answers_none: ASSERT_TRUE(prompting->refuse_reads(true)); break;
    case Road::unlocks_on_prompt:
      ASSERT_TRUE(prompting->refuse_reads(true));
      ASSERT_TRUE(prompting->grant_unlock(true));
      break;
    case Road::cannot_search_unlocks:
    case Road::cannot_search_dismissed:
      ASSERT_TRUE(prompting->refuse_reads(true));
      ASSERT_TRUE(prompting->hide_while_locked(true));
      ASSERT_TRUE(prompting->grant_unlock(row.road == Road::cannot_search_unlocks));
      break;
    case Road::prompt_dismissed: {
      const auto locked = velmora_test::run_process(
          {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
           "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"});
      ASSERT_EQ(locked.exit_code, 0) << locked.err;
      break;
    }
    case Road::absent_then_present: ASSERT_TRUE(gnome->stop()); break;
    case Road::second_profile_first:
    case Road::demo_beside: {
      const fs::path second = row.road == Road::demo_beside ? home / "demo/.config/Velmora/Default"
                                                            : home / ".config/Velmora/Second";
      other = std::make_unique<Profile>(second);
      EXPECT_EQ(other->start(), Opened{}) << "nothing of this profile's opens in another";
      other->make_items();
      EXPECT_NE(SecretStore_Linux(second).lookup(Record_Seal::kItemName, ISecretStore::Owner::profile),
                SecretStore_Linux(folder).lookup(Record_Seal::kItemName, ISecretStore::Owner::profile))
          << "a profile has a secret of its own";
      break;
    }
    case Road::folder_moves:
    case Road::folder_moves_earlier_names: mine->move_to(home / "renamed-home/.config/Velmora/Default"); break;
    case Road::folder_copied: other = mine->copy_to(home / "snap/velmora/current/.config/Velmora/Default"); break;
    case Road::folder_moves_twice:
      mine->move_to(home / "renamed-home/.config/Velmora/Default");
      ASSERT_EQ(mine->start(), all_open());
      mine->move_to(home / "renamed-again/.config/Velmora/Default");
      break;
    case Road::copied_original_gone: {
      const fs::path original = mine->folder();
      mine = mine->copy_to(home / "snap/velmora/current/.config/Velmora/Default");
      fs::remove_all(original);
      break;
    }
    case Road::earlier_shared_item: break;
  }

  // The start is this build's.
  mine->earlier_name = false;
  const auto stored = mine->rows();
  const Opened first = mine->start();
  if (row.shut) {
    EXPECT_TRUE(first.items_unreadable);
    EXPECT_FALSE(first.channel_password.has_value());
    EXPECT_EQ(mine->rows(), stored) << "nothing is written over what could not be read";
    switch (row.road) {
      case Road::absent_then_present:
        ASSERT_TRUE(gnome->resume()) << gnome->daemon_errors();
        secret_service_disconnect();
        break;
      case Road::prompt_dismissed:
        // The keyring unlocked again: its daemon started anew over the same files.
        ASSERT_TRUE(gnome->stop());
        ASSERT_TRUE(gnome->resume()) << gnome->daemon_errors();
        secret_service_disconnect();
        break;
      default: ASSERT_TRUE(prompting->refuse_reads(false)); break;
    }
    EXPECT_EQ(mine->start(), all_open());
  } else {
    EXPECT_EQ(first, all_open());
  }
  if (row.road == Road::cannot_search_unlocks || row.road == Road::cannot_search_dismissed) {
    EXPECT_NE(prompting->log().find("Prompt"), std::string::npos) << "the start asked the person to unlock";
  }
  if (other) {
    EXPECT_EQ(other->start(), all_open());
  }
  if (row.road == Road::earlier_shared_item) {
    EXPECT_EQ(SecretStore_Linux(folder).lookup(Record_Seal::kItemName, ISecretStore::Owner::shared),
              SecretStore_Linux(folder).lookup(Record_Seal::kItemName, ISecretStore::Owner::profile))
        << "this profile took the earlier build's secret over, which stays";
  }
  // And the start after that opens them all the same.
  EXPECT_EQ(mine->start(), all_open());
}

const Row kRows[] = {
    {"AnswersNone", Keyring::prompting, Road::answers_none, true},
    {"UnlocksOnPrompt", Keyring::prompting, Road::unlocks_on_prompt, false},
    {"LockedPromptDismissed", Keyring::gnome, Road::prompt_dismissed, true},
    {"CannotSearchWhileLockedUnlocks", Keyring::prompting, Road::cannot_search_unlocks, false},
    {"CannotSearchWhileLockedDismissed", Keyring::prompting, Road::cannot_search_dismissed, true},
    {"AbsentThenPresent", Keyring::gnome, Road::absent_then_present, true},
    {"SecondProfileStartsFirst", Keyring::gnome, Road::second_profile_first, false},
    {"FolderMoves", Keyring::gnome, Road::folder_moves, false},
    {"FolderMovesWithTheEarlierNames", Keyring::gnome, Road::folder_moves_earlier_names, false},
    {"FolderCopied", Keyring::gnome, Road::folder_copied, false},
    {"FolderMovesTwice", Keyring::gnome, Road::folder_moves_twice, false},
    {"CopiedAndTheOriginalRemoved", Keyring::gnome, Road::copied_original_gone, false},
    {"EarlierBuildsSharedItem", Keyring::gnome, Road::earlier_shared_item, false},
    {"DemoRunsBeside", Keyring::gnome, Road::demo_beside, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, Stored_Items, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A keyring that answers, is unlocked, and holds and gives no secret that opens the stored records (its items
// cleared: a keyring made anew after its password was lost, a folder restored onto another computer): the records
// are lost, and the start says so; a copy of the settings file beside it keeps them, and what is added from then on
// is stored and there at the next start. (The outage it was before dropped every later addition.)
TEST(Stored_Items_Lost, AKeyringThatLostTheRecordsSecretSetsThemAsideAndStoresAnew) {
  velmora_test::Keyring_Session gnome;
  ASSERT_TRUE(gnome.ready()) << gnome.daemon_errors();
  const fs::path folder = gnome.home() / ".config/Velmora/Default";
  Profile mine(folder);
  mine.make_items();
  ASSERT_EQ(mine.start(), all_open());
  const auto stored = mine.item_rows();
  Profile::clear_program_items();

  mine.add_at_start = true;
  const Opened first = mine.start();
  EXPECT_FALSE(first.items_unreadable);
  EXPECT_TRUE(first.items_lost);
  EXPECT_TRUE(first.identity_keys.empty());
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(std::string(SettingsDatabase::kFileName) + "_unreadable-records_", 0) == 0)
      copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u) << "one copy beside settings.db";
  {
    SettingsDatabase copy;
    ASSERT_TRUE(copy.Open(copies[0]));
    EXPECT_EQ(copy.GetAllValues("ProtobufItems"), stored) << "the copy keeps the records as they were";
  }

  mine.add_at_start = false;
  const Opened next = mine.start();
  EXPECT_FALSE(next.items_unreadable);
  EXPECT_FALSE(next.items_lost) << "said once: the store holds what opens";
  EXPECT_EQ(next.server_passwords, std::vector<std::string>{kServerPassword}) << "the bookmark added is kept";
}

// Saved channel passwords that no single kept key opens all of (the earlier build's key under this folder's name
// with a value left over from a key it replaced; the shared item likewise; the two items a moved folder left, the
// older values under the old place's key, the newer under the new place's): the kept key that opens most becomes
// this profile's, every value another kept key opens is protected anew under it, and the next start opens the same.
// A value no kept key opens is lost already.
enum class Kept_Keys { folder_item, shared_item, two_places };
struct Key_Row {
  const char* name;
  Kept_Keys kept;
};
void PrintTo(const Key_Row& row, std::ostream* out) { *out << row.name; }
class Stored_Channel_Passwords : public ::testing::TestWithParam<Key_Row> {};

TEST_P(Stored_Channel_Passwords, EveryKeptKeyThatOpensSomeValueIsUsedAndTheValuesKeptUnderOne) {
  using Kept = Kept_Keys;
  const auto key_of = [](uint8_t fill) {
    Key key;
    key.fill(fill);
    return key;
  };
  const auto text_of = [](const Key& key) { return Base64Encode(key.data(), key.size()); };
  {
    const Key_Row& row = GetParam();
    velmora_test::Keyring_Session gnome;
    ASSERT_TRUE(gnome.ready()) << gnome.daemon_errors();
    const fs::path folder = gnome.home() / ".config/Velmora/Default";
    const fs::path old_place = gnome.home() / "old-home/.config/Velmora/Default";
    Profile mine(folder);
    std::map<uint64_t, std::string> kept_open;
    switch (row.kept) {
      case Kept::folder_item:
      case Kept::shared_item:
        if (row.kept == Kept::folder_item)
          SecretStore_Linux(Profile_Name{folder, folder.string()}).store(ChannelPasswordVault::kItemName, "", text_of(key_of(1)));
        else
          storeAsAnEarlierBuild(ChannelPasswordVault::kItemName, text_of(key_of(1)));
        // Channel 6 under a key the earlier build replaced and no keyring holds.
        mine.save_channel_passwords({{5, kChannelPassword, key_of(1)}, {6, "left over", key_of(9)}});
        kept_open = {{5, kChannelPassword}};
        break;
      case Kept::two_places:
        SecretStore_Linux(Profile_Name{old_place, old_place.string()}).store(ChannelPasswordVault::kItemName, "", text_of(key_of(1)));
        SecretStore_Linux(Profile_Name{folder, folder.string()}).store(ChannelPasswordVault::kItemName, "", text_of(key_of(2)));
        mine.save_channel_passwords({{5, kChannelPassword, key_of(1)}, {6, "newer", key_of(2)}});
        kept_open = {{5, kChannelPassword}, {6, "newer"}};
        break;
    }
    const std::optional<Key> key = mine.vault_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(mine.channel_passwords(*key), kept_open);
    const std::optional<Key> again = mine.vault_key();
    EXPECT_EQ(again, key) << "the next start keeps the key";
    ASSERT_TRUE(again);
    EXPECT_EQ(mine.channel_passwords(*again), kept_open);
  }
}

const Key_Row kKeyRows[] = {
    {"TheFoldersItemOfAnEarlierBuildAndAValueLeftOver", Kept_Keys::folder_item},
    {"TheSharedItemOfAnEarlierBuildAndAValueLeftOver", Kept_Keys::shared_item},
    {"TheTwoItemsOfAMovedFolder", Kept_Keys::two_places},
};

INSTANTIATE_TEST_SUITE_P(Rows, Stored_Channel_Passwords, ::testing::ValuesIn(kKeyRows),
                         [](const ::testing::TestParamInfo<Key_Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
