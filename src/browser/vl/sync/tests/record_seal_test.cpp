// The seal of the records kept in "settings.db": its form, that it opens only what it sealed under the same
// secret, and where the installation's secret comes from (the Secret Service, a real gnome-keyring among them,
// else a key file that moves into it later), without waiting long on a keyring that does not answer; the
// process's seal tells the settings page when its secret lives in the key file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "file_bytes.h"
#include "keyring_session.h"
#include "recording_log_sink.h"
#include "scoped_environment.h"
#include "shell/directories.h"
#include "sync/record_seal.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "voice_bridge/mock/memory_secret_store.h"
#include "voice_bridge/mock/waiting_secret_store.h"
#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPrefix = sizeof(Record_Seal::kPrefix) - 1;

// A profile whose settings database stores no record yet.
std::optional<std::vector<std::string>> nothing_stored() { return std::vector<std::string>{}; }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(Record_Seal, ASealedValueOpensOnlyWholeAndUnderItsSecret) {
  Record_Seal seal("secret one");
  const std::string plain("item\0record", 11);
  const std::string sealed = seal.seal(plain).value();
  ASSERT_EQ(sealed.size(), kPrefix + 20 + 12 + plain.size() + 16);
  EXPECT_TRUE(Record_Seal::is_sealed(sealed));
  EXPECT_EQ(sealed.find("item"), std::string::npos);
  EXPECT_EQ(seal.open(sealed), plain);

  // One salt per run, a fresh IV per value.
  const std::string again = seal.seal(plain).value();
  EXPECT_EQ(again.substr(0, kPrefix + 20), sealed.substr(0, kPrefix + 20));
  EXPECT_NE(again, sealed);

  // A later run (another salt) opens it; another secret, a changed byte or a cut value does not.
  Record_Seal later("secret one");
  EXPECT_EQ(later.open(sealed), plain);
  EXPECT_NE(later.seal(plain).value().substr(0, kPrefix + 20), sealed.substr(0, kPrefix + 20));
  Record_Seal other("secret two");
  EXPECT_EQ(other.open(sealed), std::nullopt);
  for (size_t at : {kPrefix, kPrefix + 25, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[at] ^= 0x01;
    EXPECT_EQ(seal.open(changed), std::nullopt) << at;
  }
  EXPECT_EQ(seal.open(sealed.substr(0, sealed.size() - 1)), std::nullopt);
  EXPECT_EQ(seal.open(plain), std::nullopt);  // not in the sealed form
}

// Where the secret comes from, and whether a later run (the same keyring and folder) finds the same one.
TEST(Record_Seal, TheSecretLivesInTheSecretServiceElseInAKeyFileThatMovesInLater) {
  velmora_test::Temp_Dir dir;
  const fs::path folder = dir.path() / "config";
  const fs::path key_file = folder / Record_Seal::kKeyFileName;
  auto store = std::make_shared<Memory_Secret_Store>();

  // A keyring: a new secret goes there, no file.
  std::string sealed;
  {
    Record_Seal seal(store, key_file, nothing_stored);
    sealed = seal.seal("first").value();
    EXPECT_FALSE(seal.secret_in_file());
  }
  EXPECT_EQ(store->item(Record_Seal::kItemName).value_or("").size(), 64u);
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(Record_Seal(store, key_file, nothing_stored).open(sealed), "first");

  // No keyring: a key file of its own, 0600 in a 0700 folder, one warning and one notice; it is used again.
  store = std::make_shared<Memory_Secret_Store>();
  store->unreachable = true;
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  {
    velmora_test::Recording_Sink log;
    int notices = 0;
    Record_Seal seal(store, key_file, nothing_stored, [&] { ++notices; });
    sealed = seal.seal("second").value();
    EXPECT_TRUE(seal.secret_in_file());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(log.lines(logging::LogLevel_WARNING).size(), 1u);
    const std::string secret = velmora_test::read_file(key_file);
    for (const auto& entry : log.snapshot()) EXPECT_EQ(entry.message.find(secret.substr(0, 64)), std::string::npos);
  }
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(Record_Seal(store, key_file, nothing_stored).open(sealed), "second");
  EXPECT_EQ(Record_Seal(nullptr, key_file, nothing_stored).open(sealed), "second");

  // The keyring appears: the file's secret moves into it and the file goes.
  store->unreachable = false;
  {
    Record_Seal seal(store, key_file, nothing_stored);
    EXPECT_EQ(seal.open(sealed), "second");
    EXPECT_FALSE(seal.secret_in_file());
  }
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(Record_Seal(store, key_file, nothing_stored).open(sealed), "second");
}

// A keyring that held the secret and was out of reach for one run: that run's key file holds another secret,
// which never replaces the keyring's. Both stay, and what either sealed opens; the keyring's seals.
TEST(Record_Seal, AKeyFileNeverReplacesAnotherSecretOfTheSecretService) {
  velmora_test::Temp_Dir dir;
  const fs::path key_file = dir.path() / "config" / Record_Seal::kKeyFileName;
  auto store = std::make_shared<Memory_Secret_Store>();
  const std::string before = Record_Seal(store, key_file, nothing_stored).seal("sealed before").value();
  const std::string kept = store->item(Record_Seal::kItemName).value();
  store->unreachable = true;
  const std::string outage = Record_Seal(store, key_file, nothing_stored).seal("sealed in the outage").value();
  ASSERT_TRUE(fs::exists(key_file));
  const std::string filed = velmora_test::read_file(key_file);

  store->unreachable = false;
  for (int run = 0; run < 2; ++run) {
    Record_Seal seal(store, key_file, nothing_stored);
    EXPECT_EQ(seal.open(before), "sealed before") << run;
    EXPECT_EQ(seal.open(outage), "sealed in the outage") << run;
    EXPECT_FALSE(seal.secret_in_file()) << run;
    const std::string now = seal.seal("sealed after").value();
    EXPECT_EQ(Record_Seal(kept).open(now), "sealed after") << "sealed under the keyring's secret";
  }
  EXPECT_EQ(store->item(Record_Seal::kItemName), kept);
  EXPECT_EQ(velmora_test::read_file(key_file), filed);
}

// What is stored cannot be read (no settings database): a new secret goes into the keyring only when it holds no
// item of this profile's records at all, neither its own nor the shared one of an earlier build (whose records
// might be those that cannot be read); else the run is an outage and the keyring keeps what it holds.
TEST(Record_Seal, RecordsThatCannotBeReadKeepANewSecretOutOfAKeyringHoldingTheSharedItem) {
  const auto cannot_tell = [] { return std::optional<std::vector<std::string>>(); };
  struct Case {
    const char* name;
    bool shared_item;
    bool answers_none;
    bool in_file;
  };
  const Case cases[] = {
      {"nothing held", false, false, false},
      {"the shared item held", true, false, true},
      {"the shared item held and not given", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmora_test::Temp_Dir dir;
    auto store = std::make_shared<Memory_Secret_Store>();
    if (c.shared_item) store->put_shared(Record_Seal::kItemName, "the shared secret");
    store->answers_none = c.answers_none;
    {
      Record_Seal seal(store, dir.path() / Record_Seal::kKeyFileName, cannot_tell);
      ASSERT_TRUE(seal.seal("record").has_value());
      EXPECT_EQ(seal.secret_in_file(), c.in_file);
    }
    EXPECT_EQ(store->item(Record_Seal::kItemName).has_value(), !c.in_file);
    EXPECT_EQ(store->item(Record_Seal::kItemName, ISecretStore::Owner::shared),
              c.shared_item ? std::optional<std::string>("the shared secret") : std::nullopt);
  }
}

TEST(Record_Seal, AKeyringThatDoesNotAnswerIsWaitedForOnlyUpToTheBound) {
  velmora_test::Temp_Dir dir;
  Record_Seal seal(std::make_shared<Waiting_Secret_Store>(), dir.path() / Record_Seal::kKeyFileName, nothing_stored,
                   {}, std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  const auto sealed = seal.seal("record");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(seal.secret_in_file());
  EXPECT_EQ(seal.open(*sealed), "record");
}

TEST(Record_Seal, ADestroyedSealEndsALookupStillWaiting) {
  velmora_test::Temp_Dir dir;
  const auto start = std::chrono::steady_clock::now();
  { Record_Seal seal(std::make_shared<Waiting_Secret_Store>(), dir.path() / Record_Seal::kKeyFileName, nothing_stored); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The desktop's keyring (gnome-keyring on a private bus): the secret is one item of this profile there, which
// secret-tool finds by its name and profile, and a later run's seal over it opens what an earlier one sealed. The
// seals wait for that keyring however loaded the machine.
TEST(Record_Seal, TheSecretIsKeptInTheDesktopKeyring) {
  velmora_test::Keyring_Session keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.daemon_errors();
  velmora_test::Temp_Dir dir;
  const fs::path key_file = dir.path() / Record_Seal::kKeyFileName;
  auto store = std::make_shared<SecretStore_Linux>(dir.path());
  std::string sealed;
  {
    Record_Seal seal(store, key_file, nothing_stored, {}, velmora_test::kKeyringAnswers);
    sealed = seal.seal("kept record").value();
    EXPECT_FALSE(seal.secret_in_file());
  }
  const auto found = velmora_test::run_process({"secret-tool", "lookup", SecretStore_Linux::kAttribute,
                                                Record_Seal::kItemName, SecretStore_Linux::kProfileAttribute,
                                                store->profile()});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  std::string secret = found.out;
  while (!secret.empty() && secret.back() == '\n') secret.pop_back();
  EXPECT_EQ(secret.size(), 64u) << secret;
  EXPECT_FALSE(fs::exists(key_file));
  Record_Seal later(std::make_shared<SecretStore_Linux>(dir.path()), key_file, nothing_stored, {},
                    velmora_test::kKeyringAnswers);
  EXPECT_EQ(later.open(sealed), "kept record");
}

// The process's own seal over a home of its own; the next test process starts without one.
class Process_Seal : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", dir.path().string());
    env.set("XDG_CONFIG_HOME", (dir.path() / ".config").string());
    set_record_seal(nullptr);
  }
  void TearDown() override {
    set_record_seal_notice(nullptr);
    set_record_seal(nullptr);
  }
  fs::path key_file() const { return GetConfigDirectory(*ProcessCommandLine()) / Record_Seal::kKeyFileName; }

  velmora_test::Temp_Dir dir;
  velmora_test::Scoped_Environment env;
};

// No Secret Service: the settings page hears of the key file through the notice, whether its listener was
// set before the lookup ended or after, and can ask for it when it loads.
TEST_F(Process_Seal, WithoutASecretServiceTheKeyFileIsNoticedOnceAndCanBeAskedFor) {
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  int early = 0;
  set_record_seal_notice([&] { ++early; });
  EXPECT_FALSE(record_seal_in_key_file()) << "no seal yet";
  ASSERT_TRUE(get_record_seal()->secret_in_file());
  EXPECT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(early, 1);
  EXPECT_TRUE(record_seal_in_key_file());
  ASSERT_TRUE(get_record_seal()->seal("record").has_value());
  EXPECT_EQ(early, 1) << "once per seal";

  int late = 0;
  set_record_seal_notice([&] { ++late; });
  EXPECT_EQ(late, 1) << "a listener set after the lookup hears it at once";
  EXPECT_EQ(early, 1);

  // Another seal (a test's): the replaced one's notice no longer counts.
  set_record_seal(std::make_shared<Record_Seal>(std::string("test secret")));
  EXPECT_FALSE(record_seal_in_key_file());
}

TEST_F(Process_Seal, WithTheDesktopKeyringNothingIsNoticed) {
  velmora_test::Keyring_Session keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.daemon_errors();
  int notices = 0;
  set_record_seal_notice([&] { ++notices; });
  const std::shared_ptr<Record_Seal> seal = get_record_seal();
  // A seal waits for its lookup up to its bound, then takes the key file; a keyring on a loaded machine may answer
  // later. Once the keyring holds the secret the lookup stored, only the lookup's own end is left to wait for.
  const auto held = [] {
    try {
      return ProcessSecretStore()->holds(Record_Seal::kItemName, ISecretStore::Owner::profile);
    } catch (const Secret_Store_Error&) {
      return false;  // a call that timed out: asked again
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + velmora_test::kKeyringAnswers;
  while (!held() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(seal->secret_in_file());
  EXPECT_EQ(notices, 0);
  EXPECT_FALSE(record_seal_in_key_file());
  EXPECT_FALSE(fs::exists(key_file()));
}

}  // namespace
}  // namespace com::velmora::client::ui::sync
