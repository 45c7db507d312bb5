// The stored items when a start cannot read them: the keyring that held their secret out of reach (refusing,
// waiting on an unlock prompt nobody answers, gnome-keyring among them, or answering "no such item" for a
// dismissed prompt, a key file of an earlier outage beside it or not), or their rows damaged. That run
// starts without them and stores nothing over them (an edit, the shutdown's save), and a key file made
// meanwhile never replaces the keyring's secret: once the keyring answers again, the items are there.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "keyring_session.h"
#include "shell/settings_database.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "sync/sync_controller.h"
#include "test_tools.h"
#include "voice_bridge/mock/memory_secret_store.h"
#include "voice_bridge/mock/waiting_secret_store.h"
#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui::sync::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::pair<std::string, SettingsValue>>;

// One installation: its settings database and configuration folder, started over a given secret store.
struct Installation {
  Installation() { EXPECT_TRUE(db.Open(dir.path() / "settings.db")); }
  // A start over a keyring that answers waits for it however loaded the machine: the seal's own bound is for a
  // keyring that does not, and a start that outwaited it would be an outage.
  std::unique_ptr<Sync_Impl> start(std::shared_ptr<ISecretStore> store,
                                   std::chrono::milliseconds limit = velmora_test::kKeyringAnswers) {
    Sync_Options options;
    options.storage = std::make_unique<PersistentItemStorage_Desktop>(
        [this] { return &db; },
        std::make_shared<Record_Seal>(std::move(store), key_file,
                                      [this] { return std::optional(stored_record_values(&db)); },
                                      Record_Seal::Notice{}, limit));
    auto sync = std::make_unique<Sync_Impl>(Api_Endpoints{}, WebInfo{}, std::move(options));
    sync->init("");
    return sync;
  }
  std::vector<std::string> bookmark_names(Sync_Impl& sync) {
    std::vector<std::string> names;
    for (const Bookmark& b : sync.list_bookmarks()) names.push_back(b.name);
    return names;
  }
  Rows rows() { return db.GetAllValues("ProtobufItems"); }

  velmora_test::Temp_Dir dir;
  const fs::path config = dir.path() / "config";
  const fs::path key_file = config / Record_Seal::kKeyFileName;
  SettingsDatabase db;
};

// What makes the second start's items unreadable, and whether a third start can read them again.
enum class Outage {
  refusing_keyring,
  unanswered_prompt,
  dismissed_prompt,  // the keyring answers no item, and takes the store that follows
  gnome_keyring_gone,
  checksum_changed,
  record_changed
};

TEST(Unreadable_Items, AStartThatCannotReadTheItemsStoresNothingOverThemAndTheKeyringKeepsItsSecret) {
  struct Case {
    const char* name;
    Outage outage;
    bool readable_again;
    bool earlier_outage = false;  // a start with the keyring refusing came first: its key file is there
  };
  const Case cases[] = {
      {"the keyring refuses", Outage::refusing_keyring, true},
      {"the keyring waits for an unlock nobody gives", Outage::unanswered_prompt, true},
      {"the keyring answers none", Outage::dismissed_prompt, true},
      {"the keyring answers none beside an earlier outage's key file", Outage::dismissed_prompt, true, true},
      {"gnome-keyring out of reach", Outage::gnome_keyring_gone, true},
      {"the checksum row changed", Outage::checksum_changed, false},
      {"a record row changed", Outage::record_changed, false},
  };
  std::unique_ptr<velmora_test::Keyring_Session> gnome;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation home;
    // The keyring as each start meets it: a seal that goes cancels its store, so the desktop's is met afresh.
    auto memory = std::make_shared<Memory_Secret_Store>(home.config);
    std::function<std::shared_ptr<ISecretStore>()> keyring = [memory] { return memory; };
    if (c.outage == Outage::gnome_keyring_gone) {
      gnome = std::make_unique<velmora_test::Keyring_Session>();
      ASSERT_TRUE(gnome->ready()) << gnome->daemon_errors();
      keyring = [&home] { return std::make_shared<SecretStore_Linux>(home.config); };
    }
    {
      auto sync = home.start(keyring());
      Bookmark kept;
      kept.name = "kept";
      ASSERT_TRUE(sync->add_bookmark(kept));
      ASSERT_TRUE(sync->save());
      EXPECT_FALSE(sync->stored_items_unreadable());
      sync->shutdown();
    }
    const std::optional<std::string> secret = keyring()->lookup(Record_Seal::kItemName, ISecretStore::Owner::profile);
    ASSERT_TRUE(secret && !secret->empty());
    if (c.earlier_outage) {
      memory->unreachable = true;
      home.start(memory)->shutdown();
      memory->unreachable = false;
      ASSERT_TRUE(fs::exists(home.key_file));
    }
    const std::optional<std::string> filed =
        fs::exists(home.key_file) ? std::optional(velmora_test::read_file(home.key_file)) : std::nullopt;

    std::shared_ptr<ISecretStore> during = keyring();
    std::chrono::milliseconds limit = Record_Seal::kLookupLimit;
    switch (c.outage) {
      case Outage::refusing_keyring: memory->unreachable = true; break;
      case Outage::dismissed_prompt: memory->answers_none = true; break;
      case Outage::unanswered_prompt:
        during = std::make_shared<Waiting_Secret_Store>();
        limit = std::chrono::milliseconds(300);
        break;
      case Outage::gnome_keyring_gone: ASSERT_TRUE(gnome->stop()); break;
      case Outage::checksum_changed: ASSERT_TRUE(home.db.SetValue("ProtobufItems", "Checksum", std::string(20, 'x'))); break;
      case Outage::record_changed: {
        std::string record = std::get<std::string>(home.db.GetValue("ProtobufItems", "1"));
        record.back() ^= 0x01;
        ASSERT_TRUE(home.db.SetValue("ProtobufItems", "1", record));
        break;
      }
    }
    const Rows stored = home.rows();
    {
      auto sync = home.start(during, limit);
      EXPECT_TRUE(sync->stored_items_unreadable());
      EXPECT_TRUE(home.bookmark_names(*sync).empty());
      Bookmark made;
      made.name = "made meanwhile";
      sync->add_bookmark(made);
      EXPECT_FALSE(sync->save()) << "nothing is stored over the unreadable items";
      EXPECT_FALSE(sync->remove_stored_items());
      sync->store_account_data();
      sync->shutdown();
    }
    EXPECT_EQ(home.rows(), stored);

    if (c.outage == Outage::refusing_keyring) memory->unreachable = false;
    if (c.outage == Outage::dismissed_prompt) memory->answers_none = false;
    if (c.outage == Outage::gnome_keyring_gone) {
      ASSERT_TRUE(gnome->resume()) << gnome->daemon_errors();
      // This process's libsecret keeps its link to the daemon it met first; a program started now has none.
      secret_service_disconnect();
    }
    auto again = home.start(keyring());
    EXPECT_EQ(again->stored_items_unreadable(), !c.readable_again);
    EXPECT_EQ(home.bookmark_names(*again),
              c.readable_again ? std::vector<std::string>{"kept"} : std::vector<std::string>{});
    EXPECT_EQ(keyring()->lookup(Record_Seal::kItemName, ISecretStore::Owner::profile), secret)
        << "the keyring's secret is the one it held";
    if (filed) {
      EXPECT_EQ(velmora_test::read_file(home.key_file), *filed) << "the earlier key file stays";
    }
    again->shutdown();
  }
}

// Another profile of the same desktop user (a second installation, the demo's) starts for the first time while the
// keyring answers "none" for what it holds (a dismissed unlock prompt): its new secret never replaces this
// profile's, whose items open at its next start; also where this profile's secret is still the one item an
// earlier build kept for all profiles, which this profile then keeps as its own.
TEST(Unreadable_Items, AnotherProfilesFirstStartBesideAKeyringThatAnswersNoneLeavesThisProfilesItemsReadable) {
  for (const bool earlier_build : {false, true}) {
    SCOPED_TRACE(earlier_build ? "this profile's secret in the shared item" : "this profile's secret its own");
    Installation mine, other;
    auto keyring = std::make_shared<Memory_Secret_Store>(mine.config);
    {
      auto sync = mine.start(keyring);
      Bookmark kept;
      kept.name = "kept";
      ASSERT_TRUE(sync->add_bookmark(kept));
      ASSERT_TRUE(sync->save());
      sync->shutdown();
    }
    const std::optional<std::string> secret = keyring->item(Record_Seal::kItemName);
    ASSERT_TRUE(secret);
    if (earlier_build) {
      keyring->forget(Record_Seal::kItemName);
      keyring->put_shared(Record_Seal::kItemName, *secret);
    }
    keyring->answers_none = true;
    auto others = std::make_shared<Memory_Secret_Store>(*keyring, other.config);
    {
      auto sync = other.start(others);
      EXPECT_FALSE(sync->stored_items_unreadable());
      sync->shutdown();
    }
    keyring->answers_none = false;
    EXPECT_NE(others->item(Record_Seal::kItemName), secret) << "the other profile has a secret of its own";
    auto again = mine.start(keyring);
    EXPECT_FALSE(again->stored_items_unreadable());
    EXPECT_EQ(mine.bookmark_names(*again), std::vector<std::string>{"kept"});
    again->shutdown();
    EXPECT_EQ(keyring->item(Record_Seal::kItemName), secret);
    EXPECT_EQ(keyring->item(Record_Seal::kItemName, ISecretStore::Owner::shared),
              earlier_build ? secret : std::nullopt)
        << "the shared item is only read";
  }
}

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
