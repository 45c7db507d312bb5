// The binding object as it is built: the crash reports it finds beside the user's data (their names stored in
// "settings.db", read back by the sqlite3 program), its preferences, and the files it remembers.
#include <cstdio>
#include <fstream>

#include "binding/tests/binding_test_support.h"

namespace binding_test {
namespace {

// One start of the client: what lies on disk and in the settings beforehand, then the flag and the
// stored text expected afterwards.
struct Crash_Case {
  const char* name;
  const char* known;              // "General"/"crash_reports" before the start; nullptr: none stored
  // An empty list still creates the folder, so {} and {"-"} are different starting points,
  // although both end with nothing unseen and an empty stored text.
  std::vector<std::string> files;  // in the reports folder; {"-"}: no folder at all
  bool unseen;
  const char* stored;
};

class Crash_Reports : public Binding_Test, public ::testing::WithParamInterface<Crash_Case> {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which starts the client: the folder and the settings row must
    // exist by then, as the tests look at what the start made of them.
    before_start = [](const Private_Home& home) {
      const auto reports = home.path() / ".cache" / "Velmora" / "Default" / "Crashpad" / "reports";
      if (GetParam().files != std::vector<std::string>{"-"}) {
        std::filesystem::create_directories(reports);
        for (const auto& f : GetParam().files) std::ofstream(reports / f) << "dump";
      }
      // Tests the pointer, not the text: "" writes an empty row, while nullptr leaves the database
      // untouched.
      if (GetParam().known) {
        SettingsDatabase database;
        ASSERT_TRUE(database.Open(home.config() / SettingsDatabase::kFileName));
        database.SetValueTx("General", "crash_reports", GetParam().known);
      }
    };
    Binding_Test::SetUp();
  }
};

TEST_P(Crash_Reports, AreUnseenWhenANewReportLiesThere) {
  EXPECT_EQ(binding()->hasUnseenCrashReports(), GetParam().unseen);
  // quote() puts the text in single quotes, so a stored empty value prints as '' and can be told
  // from a missing row, which prints nothing.
  EXPECT_EQ(sqlite(home.config() / SettingsDatabase::kFileName,
                   "SELECT quote(value) FROM General WHERE key='crash_reports'"),
            std::string("'") + GetParam().stored + "'");
  // The page hears of them at each reload.
  auto main = open_main_window();
  // Index 1 carries the callback id that answered() waits for. The second reload uses 2, because
  // the first answer would already satisfy a wait for 1.
  call(main, "VLClient.hotReload", [](cef::List_Value& l) {
    l.set_bool(0, false);
    l.set_int(1, 1);
  });
  ASSERT_TRUE(answered(1));
  call(main, "VLClient.hotReload", [](cef::List_Value& l) {
    l.set_bool(0, false);
    l.set_int(1, 2);
  });
  ASSERT_TRUE(answered(2));
  auto events = renderer->events("unexpected_shutdown");
  // One event per reload, hence 2. The stored names were already brought up to date above, so the
  // finding has to outlast that update and the first reload.
  ASSERT_EQ(events.size(), GetParam().unseen ? 2u : 0u);
  if (GetParam().unseen) {
    EXPECT_EQ(events[0].arguments->get_string(1), VLBindingBrowser::crashReportDirectory().string());
  }
}

// Only a name not yet stored counts as unseen, and case matters: "A.dmp" does not cover "a.dmp".
// The stored text follows the folder both ways: with "a.dmp,b.dmp" known and only b.dmp left, it
// shrinks to "b.dmp" and nothing is unseen.
INSTANTIATE_TEST_SUITE_P(
    Folders, Crash_Reports,
    ::testing::Values(Crash_Case{"firstReport", "", {"a.dmp"}, true, "a.dmp"},
                      Crash_Case{"nothingStored", nullptr, {"a.dmp"}, true, "a.dmp"},
                      Crash_Case{"sameAgain", "a.dmp", {"a.dmp"}, false, "a.dmp"},
                      Crash_Case{"oneMore", "a.dmp", {"a.dmp", "b.dmp"}, true, "a.dmp,b.dmp"},
                      Crash_Case{"oneFewer", "a.dmp,b.dmp", {"b.dmp"}, false, "b.dmp"},
                      Crash_Case{"otherCase", "A.dmp", {"a.dmp"}, true, "a.dmp"},
                      Crash_Case{"folderGone", "a.dmp", {"-"}, false, ""},
                      Crash_Case{"folderEmpty", "a.dmp", {}, false, ""}),
    [](const ::testing::TestParamInfo<Crash_Case>& info) { return std::string(info.param.name); });

class Binding_Object : public Binding_Test {};

TEST_F(Binding_Object, PreferencesAndTheirEvents) {
  EXPECT_EQ(std::get<bool>(binding()->getPref("application.mute_mic_on_lock")), true);
  EXPECT_EQ(std::get<std::string>(binding()->getPref("filetransfer.download_location")),
            GetDownloadsDirectory().string());
  // An unknown name: empty, and nothing is registered by asking.
  EXPECT_EQ(binding()->getPref("no.such.pref").index(), 0u);
  EXPECT_EQ(binding()->GetPrefRegistry().GetAllDefaults().count("no.such.pref"), 0u);
  EXPECT_EQ(binding()->GetPrefRegistry().GetAllDefaults().size(), 8u);

  auto main = open_main_window();
  // Loaded once the window is open, so that there is a page to receive the event.
  binding()->GetPrefRegistry().Load();
  ASSERT_TRUE(wait([&] { return !renderer->events("prefValuesLoaded").empty(); }));
  auto all = renderer->events("prefValuesLoaded").back().arguments->get_dictionary(1);
  EXPECT_EQ(all->size(), 8u);
  EXPECT_TRUE(all->get_bool("video.openh264_support"));
  EXPECT_EQ(all->get_string("video.stun_hosts"), "stun1.velmora.com,stun2.velmora.com");
  EXPECT_EQ(all->get_string("application.language"), "");
}

TEST_F(Binding_Object, DownloadedFilesAreRememberedOnce) {
  binding()->addDownloadedFile("");
  binding()->addDownloadedFile("/tmp/a.png");
  binding()->addDownloadedFile("/tmp/b.png");
  binding()->addDownloadedFile("/tmp/a.png");
  // Paths keep the order of their first adding: the empty one is dropped, and the second a.png
  // neither repeats nor moves behind b.png.
  EXPECT_EQ(binding()->downloadedFiles(), (std::vector<std::filesystem::path>{"/tmp/a.png", "/tmp/b.png"}));
}

}  // namespace
}  // namespace binding_test
