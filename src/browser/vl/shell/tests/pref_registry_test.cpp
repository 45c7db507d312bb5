#include <gtest/gtest.h>

#include "shell/pref_registry.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;
using shell_test::ReadBytes;
using shell_test::WriteBytes;

namespace {

struct Recording_Observer : PrefRegistry::Observer {
  void OnPrefChanged(const std::string& name) override { events.push_back("changed " + name); }
  void OnPrefsLoaded(bool loaded) override { events.push_back(loaded ? "loaded true" : "loaded false"); }
  std::vector<std::string> events;
};

class Prefs : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry.AddObserver(&m_observer);
    // The client's seven preferences, in their order.
    m_registry.RegisterPref("keybind.require_exact_match", false);
    m_registry.RegisterPref("filetransfer.download_location", std::string("/home/u/Downloads"));
    m_registry.RegisterPref("application.minimize_to_tray", false);
    m_registry.RegisterPref("application.ignore_exit_request", false);
    m_registry.RegisterPref("application.mute_mic_on_lock", true);
    m_registry.RegisterPref("application.language", "");
    m_registry.RegisterPref("video.openh264_support", true);
  }
  fs::path File() const { return m_dir.path() / "preferences.json"; }

  shell_test::Captured_Log m_log;
  velmora_test::Temp_Dir m_dir;
  PrefRegistry m_registry{m_dir.path()};
  Recording_Observer m_observer;
};

}  // namespace

TEST_F(Prefs, SetWritesOnlySetValuesCompactAndSorted) {
  m_registry.Set("application.minimize_to_tray", true);
  EXPECT_EQ(ReadBytes(File()), R"({"application.minimize_to_tray":true})");
  m_registry.Set("application.minimize_to_tray", false);  // equals the default, not the stored value
  EXPECT_EQ(ReadBytes(File()), R"({"application.minimize_to_tray":false})");
  m_registry.Set("application.language", std::string("de"));
  m_registry.Set("keybind.require_exact_match", true);
  const std::string written = ReadBytes(File());
  EXPECT_EQ(written, R"({"application.language":"de","application.minimize_to_tray":false,"keybind.require_exact_match":true})");
  EXPECT_EQ(m_observer.events, (std::vector<std::string>{"changed application.minimize_to_tray",
                                                         "changed application.minimize_to_tray",
                                                         "changed application.language",
                                                         "changed keybind.require_exact_match"}));
  // Python reads the same object back.
  auto result = velmora_test::run_python("import json,sys; d=json.load(open(sys.argv[1])); print(sorted(d.items()))",
                                         {File().string()});
  EXPECT_EQ(result.out, "[('application.language', 'de'), ('application.minimize_to_tray', False), "
                        "('keybind.require_exact_match', True)]\n");
}

TEST_F(Prefs, RefusedAndIneffectiveSets) {
  struct Case {
    const char* name;
    VariantType value;
    const char* log;
  } cases[] = {
      {"application.mute_mic_on_lock", int32_t{1},
       "error: Type mismatch in pref application.mute_mic_on_lock (boolean vs integer)\n"},
      {"no.such.pref", true, "error: Attempting to set unregistered pref no.such.pref\n"},
      {"application.mute_mic_on_lock", true, ""},  // the default already
      {"application.language", std::string(""), ""},
  };
  for (const auto& c : cases) {
    m_log.clear();
    m_registry.Set(c.name, c.value);
    EXPECT_EQ(m_log.text(), c.log) << c.name;
  }
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_TRUE(m_observer.events.empty());
  EXPECT_EQ(m_registry.Get("application.mute_mic_on_lock"), VariantType(true));
}

TEST_F(Prefs, KindsNotAlternativesDecide) {
  PrefRegistry registry(m_dir.path());
  registry.RegisterPref("n", VariantType(uint16_t{1}));
  registry.RegisterPref("l", VariantType(std::vector<std::string>{}));
  registry.Set("n", uint64_t{1});  // another integer width: accepted, and not equal to the default's uint16 1
  EXPECT_EQ(registry.Get("n")->index(), 6u);
  registry.Set("l", std::vector<int32_t>{4});
  EXPECT_EQ(ReadBytes(File()), R"({"l":[4],"n":1})");
}

TEST_F(Prefs, LoadReadsEveryMemberAndAlwaysNotifies) {
  WriteBytes(File(), R"({"application.language":"fr","legacy.flag":5,"application.minimize_to_tray":true})");
  m_registry.Load();
  EXPECT_EQ(m_registry.Get("application.language"), VariantType("fr"));
  EXPECT_EQ(m_registry.Get("legacy.flag"), VariantType(uint64_t{5}));  // never registered, still read
  m_log.clear();
  m_registry.Set("legacy.flag", int32_t{6});
  EXPECT_EQ(m_log.text(), "error: Attempting to set unregistered pref legacy.flag\n");
  m_registry.Set("application.minimize_to_tray", true);  // what the file says already: nothing written
  m_registry.Set("video.openh264_support", false);
  EXPECT_EQ(ReadBytes(File()), R"({"application.language":"fr","application.minimize_to_tray":true,)"
                               R"("legacy.flag":5,"video.openh264_support":false})");
  EXPECT_EQ(m_observer.events, (std::vector<std::string>{"loaded true", "changed video.openh264_support"}));
  EXPECT_EQ(m_registry.GetAll().size(), 4u);
  EXPECT_EQ(m_registry.GetAllDefaults().size(), 7u);
}

TEST_F(Prefs, FilesThatDoNotParse) {
  struct Case {
    const char* content;
    bool logged;
    size_t values;
  } cases[] = {
      {"not json", true, 0},
      {"[1, 2]", true, 0},
      {"5", true, 0},
      {"null", false, 0},
      {"[]", false, 0},
      {R"({"a":1,"b":[1,"x"],"c":2})", true, 1},  // members before the failure stay
  };
  for (const auto& c : cases) {
    PrefRegistry registry(m_dir.path());
    Recording_Observer observer;
    registry.AddObserver(&observer);
    WriteBytes(File(), c.content);
    m_log.clear();
    registry.Load();
    EXPECT_EQ(m_log.text(), c.logged ? "error: Failed to parse preferences, reverting to defaults\n" : "") << c.content;
    EXPECT_EQ(observer.events, std::vector<std::string>{"loaded true"}) << c.content;
    EXPECT_EQ(registry.GetAll().size(), c.values) << c.content;
  }
  fs::remove(File());
  m_registry.Load();
  EXPECT_EQ(m_observer.events, std::vector<std::string>{"loaded true"});
}

TEST_F(Prefs, RegistrationReadingAndObservers) {
  m_log.clear();
  m_registry.RegisterPref("application.language", "en");
  EXPECT_EQ(m_log.text(), "error: Pref already registered application.language\n");
  EXPECT_EQ(m_registry.Get("application.language"), VariantType("en"));
  m_log.clear();
  EXPECT_EQ(m_registry.Get("unknown"), std::nullopt);
  EXPECT_EQ(m_log.text(), "error: Trying to read unregistered pref unknown\n");
  // A text literal registers a string, never a bool.
  EXPECT_EQ(m_registry.Get("application.language")->index(), 8u);

  Recording_Observer twice;
  m_registry.AddObserver(&twice);
  m_registry.AddObserver(&twice);
  m_registry.Set("application.ignore_exit_request", true);
  EXPECT_EQ(twice.events.size(), 2u);
  EXPECT_TRUE(m_registry.HasObservers());
  m_registry.ClearObservers();
  EXPECT_FALSE(m_registry.HasObservers());
  m_registry.Set("application.ignore_exit_request", false);
  EXPECT_EQ(twice.events.size(), 2u);
}

TEST_F(Prefs, AFailedWriteKeepsTheOldFileAndStillNotifies) {
  m_registry.Set("application.language", std::string("de"));
  const std::string before = ReadBytes(File());
  m_log.clear();
  {
    shell_test::File_Size_Limit full_disk(before.size() + 10);
    m_registry.Set("filetransfer.download_location", std::string(200, 'd'));
  }
  EXPECT_NE(m_log.text().find("error: Failed to save preferences to " + File().string()), std::string::npos)
      << m_log.text();
  EXPECT_EQ(ReadBytes(File()), before);
  EXPECT_EQ(m_observer.events.back(), "changed filetransfer.download_location");
  EXPECT_EQ(m_registry.Get("filetransfer.download_location"), VariantType(std::string(200, 'd')));
  size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(m_dir.path())) leftovers += e.path() != File();
  EXPECT_EQ(leftovers, 0u);
}
