// The general and extensions methods through the binding object on the fake engine: preferences read back by
// python3's json module, the voice library's two settings, icon themes and languages against digest rows made
// by the sha512sum program, the chat history's windows over rows written by the sqlite3 program, terms pages,
// cached files, oEmbed requests against scripted responses and the installed themes.
#include <sys/stat.h>

#include <fstream>

#include "api/vl_binding_browser_general.h"
#include "binding/sync_redirects.h"
#include "binding/tests/binding_test_support.h"
#include "resources/resource_environment.h"
#include "resources/ui_file_digests.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
using com::velmora::client::ui::UiFileDigests;
using com::velmora::client::ui::UiFileDigestTable;
using com::velmora::client::ui::VariantType;
using com::velmora::client::ui::VLBindingBrowserGeneral;

// Creates the missing parent folders first, so a test can write straight into a theme or locale
// folder that does not exist yet. Binary mode keeps the bytes as given, which the digest checks
// depend on. The stream is a temporary and closes at the end of its statement, so the file is
// complete when the caller goes on.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, not as an error, so a comparison of two
// missing files would pass.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program prints the digest as 128 hex digits (64 bytes) before the file name. When it fails,
// the result is a readable text that matches no digest, so the failure shows up in the message of
// the comparison.
std::string sha512sum(const fs::path& file) {
  auto r = velmora_test::run_process({"sha512sum", file.string()}, "");
  return r.exit_code == 0 ? r.out.substr(0, 128) : "sha512sum failed: " + r.err;
}

// Fixture for calls made from one main window. Tests call a binding method through answer(), which
// turns the reply into JSON text to compare with a literal, or through setPreference() where no
// reply is read. The digest table starts as a copy of the built one, and tests add rows for the
// files they write.
class General_Methods : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    table = UiFileDigests();
    com::velmora::client::ui::ReplaceUiFileDigestsForTesting(&table);
  }
  // These overrides are set through static or free functions and so outlive the fixture object.
  // The digest table has to be taken out here in particular, because the pointer given in SetUp
  // leads to a member that is about to be destroyed.
  void TearDown() override {
    VLBindingBrowserGeneral::setLocaleDirectoryForTesting({});
    VLBindingBrowserGeneral::setTermsDirectoryForTesting({});
    com::velmora::client::ui::ReplaceUiFileDigestsForTesting(nullptr);
    com::velmora::client::ui::forgetSyncRedirects();
    Binding_Test::TearDown();
  }

  // The answer's values as one line of JSON text: [value 1, value 2, ...].
  std::string answer(const std::string& method, std::function<void(cef::List_Value&)> arguments = nullptr) {
    auto values = ask(main, method, std::move(arguments));
    if (!values) return "no answer";
    nlohmann::json out = nlohmann::json::array();
    // The values of an answer begin at index 2. An answer holding 0 and an empty map there comes
    // out as "[0,{}]".
    for (size_t i = 2; i < values->size(); ++i) out.push_back(toJson(*values, i));
    return out.dump();
  }
  // Keeps the kind of each value: an int 1 prints as 1 and a double 1.0 as 1.0, so the expected
  // texts also check which kind the binding sent. Lists and dictionaries are converted
  // recursively, and a kind not named here becomes null.
  static nlohmann::json toJson(const cef::List_Value& list, size_t i) {
    switch (list.kind(i)) {
      case cef::Value_Kind::Bool: return list.get_bool(i);
      case cef::Value_Kind::Int: return list.get_int(i);
      case cef::Value_Kind::Double: return list.get_double(i);
      case cef::Value_Kind::String: return list.get_string(i);
      case cef::Value_Kind::Dictionary: return dictionaryJson(*list.get_dictionary(i));
      case cef::Value_Kind::List: {
        nlohmann::json out = nlohmann::json::array();
        auto inner = list.get_list(i);
        for (size_t j = 0; j < inner->size(); ++j) out.push_back(toJson(*inner, j));
        return out;
      }
      default: return nullptr;
    }
  }
  // The JSON object sorts its keys, so the printed text does not depend on the order in which
  // keys() returns them.
  static nlohmann::json dictionaryJson(const cef::Dictionary_Value& d) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& key : d.keys()) {
      auto list = cef::List_Value::create();
      switch (d.kind(key)) {
        case cef::Value_Kind::Bool: out[key] = d.get_bool(key); break;
        case cef::Value_Kind::Int: out[key] = d.get_int(key); break;
        case cef::Value_Kind::Double: out[key] = d.get_double(key); break;
        case cef::Value_Kind::String: out[key] = d.get_string(key); break;
        case cef::Value_Kind::Dictionary: out[key] = dictionaryJson(*d.get_dictionary(key)); break;
        // toJson() takes a list and an index, so the nested list is put into slot 0 of a helper
        // list and converted from there.
        case cef::Value_Kind::List: list->set_list(0, d.get_list(key)); out[key] = toJson(*list, 0); break;
        default: out[key] = nullptr;
      }
    }
    return out;
  }
  // python3 (Debian's) reads "preferences.json" and prints `expression` of its document `d`.
  std::string preferencesFile(const std::string& expression) {
    // The expression is pasted into the script as Python source, so it must be valid Python and
    // may use `d`. The path goes in as an argument and needs no quoting.
    const std::string script = "import json,sys; d = json.load(open(sys.argv[1])); print(" + expression + ")";
    auto r = velmora_test::run_process({"/usr/bin/python3", "-c", script, (home.config() / "preferences.json").string()}, "");
    // Drops the newline that print adds. If the output is nothing but newlines, find_last_not_of
    // returns npos, npos + 1 wraps to 0 and the result is empty.
    return r.exit_code == 0 ? r.out.substr(0, r.out.find_last_not_of('\n') + 1) : "python3: " + r.err;
  }
  // The callback receives the list and the index for the value, 1, so that each test picks the
  // kind it sends. With a null callback only the name is sent.
  void setPreference(const std::string& name, std::function<void(cef::List_Value&, size_t)> value) {
    call(main, "VLClient.setPreference", [&](cef::List_Value& l) {
      l.set_string(0, name);
      if (value) value(l, 1);
    });
  }
  // Enters the file in the digest table under its path below the web UI's root ("locales/de.json").
  void listDigest(const fs::path& file) { table[file.parent_path().filename().string() + "/" + file.filename().string()] = sha512sum(file); }

  cef::Ref_Ptr<RootWindow> main;
  // Registered by address in SetUp, so rows that a test adds or changes afterwards count without
  // registering the table again.
  UiFileDigestTable table;
};

// A theme folder below `extensions` with its manifest (its "image" and theme "source" name files in it).
fs::path writeTheme(const fs::path& extensions, const std::string& identifier) {
  const fs::path folder = extensions / identifier;
  // Parsing the text and dumping it again makes a mistake in this literal throw here, where
  // otherwise the theme would just be missing from a result. The identifier is the same as the
  // folder's name, and it is pasted in unescaped, so it must not contain quotes or backslashes.
  writeFile(folder / "package.json", nlohmann::json::parse(R"({
    "engines": {"velmora": 1}, "identifier": ")" + identifier + R"(", "version": "1.0.0", "name": "Example Theme",
    "description": "A theme made for the tests of extensions.", "author": "Tester",
    "repository": "https://example.com/theme.git", "image": "logo.png", "license": "MIT",
    "content": {"themes": [{"name": "Dark", "source": "dark.css", "apiVersion": 1, "image": "preview.png"}]}})").dump(2));
  writeFile(folder / "logo.png", "logo");
  writeFile(folder / "dark.css", "body { background: #1c2537; }");
  writeFile(folder / "preview.png", "preview");
  return folder;
}

// ---- preferences, library settings, autostart ----

TEST_F(General_Methods, PreferencesAnswerDefaultsUntilSetAndOnlyValuesOfTheDefaultsKindAreStored) {
  auto& registry = binding()->GetPrefRegistry();
  // The default fixes the kind of the preference: 1.5 makes it a double, which the refused integer
  // further down depends on.
  registry.RegisterPref("test.volume", VariantType(1.5));
  const std::string initial = answer("getPreferences");
  const auto prefs = nlohmann::json::parse(initial)[0];
  EXPECT_EQ(prefs["application.minimize_to_tray"], false) << initial;
  EXPECT_EQ(prefs["test.volume"], 1.5) << initial;

  setPreference("application.minimize_to_tray", [](cef::List_Value& l, size_t i) { l.set_bool(i, true); });
  // A double stays a double: 3.0 is no integer to the kind check.
  setPreference("test.volume", [](cef::List_Value& l, size_t i) { l.set_double(i, 3.0); });
  // repr tells True from 1 and 3.0 from 3, so this checks the kinds in the file as well as the
  // values.
  EXPECT_EQ(preferencesFile("repr(d['application.minimize_to_tray']), repr(d['test.volume'])"), "True 3.0");
  const auto after = nlohmann::json::parse(answer("getPreferences"))[0];
  EXPECT_EQ(after["application.minimize_to_tray"], true);
  EXPECT_EQ(after["test.volume"], 3.0);

  // Refused: an integer for a double, a number for a flag, a list (no value at all), an unknown name.
  const std::string file = readFile(home.config() / "preferences.json");
  setPreference("test.volume", [](cef::List_Value& l, size_t i) { l.set_int(i, 2); });
  setPreference("application.minimize_to_tray", [](cef::List_Value& l, size_t i) { l.set_int(i, 0); });
  setPreference("application.minimize_to_tray", [](cef::List_Value& l, size_t i) { l.set_list(i, cef::List_Value::create()); });
  setPreference("no.such.pref", [](cef::List_Value& l, size_t i) { l.set_bool(i, true); });
  EXPECT_TRUE(log->contains("Type mismatch in pref test.volume"));
  EXPECT_TRUE(log->contains("Attempting to set unregistered pref no.such.pref"));
  // The file was read after the two accepted writes, so equal bytes show that none of the four
  // refused calls changed it.
  EXPECT_EQ(readFile(home.config() / "preferences.json"), file);
  EXPECT_EQ(preferencesFile("'no.such.pref' in d, d['test.volume']"), "False 3.0");
}

TEST_F(General_Methods, TheLibrarysDelaySettingsAreReadAndWrittenAndRefusedBeforeItStarts) {
  const auto config = [&] { return answer("getGlobalClientLibConfig"); };
  // Sends one map of settings and returns the reply as text: "[1]" when the call is accepted,
  // "[0]" when it is refused. A null `fill` sends an empty map.
  const auto setValues = [&](std::function<void(cef::Dictionary_Value&)> fill) {
    return answer("setGlobalClientLibConfigValues", [&](cef::List_Value& l) {
      auto d = cef::Dictionary_Value::create();
      if (fill) fill(*d);
      l.set_dictionary(0, d);
    });
  };
  // The library keeps the delay in 10 ms steps and reads it back in them: 99.9 arrives as 99 (9 steps), where
  // a rounded 100 would read back as 10.
  EXPECT_EQ(setValues([](auto& d) { d.set_double("input_deactivation_delay_ms", 99.9); }), "[1]");
  EXPECT_EQ(setValues([](auto& d) { d.set_bool("input_deactivation_delay_active", true); }), "[1]");
  EXPECT_EQ(config(), R"([{"error":{"code":0},"result":{"input_deactivation_delay":{"active":true,"ms":9}}}])");
  // The text "false" is not taken as a flag and leaves the setting active, while the delay from
  // the same map is still applied: 250 ms is 25 steps. The call is accepted all the same.
  EXPECT_EQ(setValues([](auto& d) {
              d.set_string("input_deactivation_delay_active", "false");
              d.set_int("input_deactivation_delay_ms", 250);
            }),
            "[1]");
  EXPECT_EQ(setValues(nullptr), "[1]");
  // Not a map at all: the method sees an empty one.
  EXPECT_EQ(answer("setGlobalClientLibConfigValues", [](cef::List_Value& l) { l.set_string(0, "x"); }), "[1]");
  // Neither the empty map nor the text argument changed anything: the flag and the 25 steps are
  // those of the earlier calls.
  EXPECT_EQ(config(), R"([{"error":{"code":0},"result":{"input_deactivation_delay":{"active":true,"ms":25}}}])");

  restartLibrary({});
  vl3client_destroyClientLib();
  // Without a running library the reply keeps its shape, with the code 1801 and both settings at
  // false and 0, so a caller can read the same keys either way.
  EXPECT_EQ(config(), R"([{"error":{"code":1801},"result":{"input_deactivation_delay":{"active":false,"ms":0}}}])");
  EXPECT_EQ(setValues([](auto& d) {
              d.set_bool("input_deactivation_delay_active", true);
              d.set_int("input_deactivation_delay_ms", 5);
            }),
            "[0]");
  EXPECT_EQ(setValues([](auto& d) { d.set_int("input_deactivation_delay_ms", 5); }), "[0]");
  // Starts the library again, so the test ends with it running, as it began.
  restartLibrary({});
}

TEST_F(General_Methods, TheLinuxClientNeverStartsWithTheSession) {
  EXPECT_EQ(answer("setAutoStart", [](cef::List_Value& l) { l.set_bool(0, true); }), "[false]");
  EXPECT_EQ(answer("getAutoStart"), R"([{"is_auto_start":false}])");
}

// ---- icons and languages ----

TEST_F(General_Methods, IconThemesListTheirDefinitionsAndRefuseNamesOutsideTheirFolder) {
  const fs::path icons = home.config() / "icons";
  // One file with each form a definition can take. "mic" gets its address, "bare" has no path and
  // gets the folder's address, and "odd" and "num" are left out and logged because a number stands
  // where a map or a text is needed.
  writeFile(icons / "dark" / "settings.json",
            R"({"iconDefinitions": {"mic": {"iconPath": "mic.svg"}, "odd": 5, "bare": {}, "num": {"iconPath": 7}}})");
  // In an array the position serves as the name. The unusable entry at 1 is dropped without
  // renumbering, so the answer has the keys "0" and "2".
  writeFile(icons / "listed" / "settings.json", R"({"iconDefinitions": [{"iconPath": "a.svg"}, "x", {"iconPath": "c.svg"}]})");
  // A null under the key counts as a theme without icons and answers 0, whereas "plain" below
  // lacks the key altogether and answers 1.
  writeFile(icons / "none" / "settings.json", R"({"iconDefinitions": null})");
  writeFile(icons / "broken" / "settings.json", R"({"iconDefinitions": {)");
  writeFile(icons / "plain" / "settings.json", R"({"other": 1})");
  // What a name climbing out of "icons" would read.
  writeFile(home.config() / "settings.json", R"({"iconDefinitions": {"leak": {}}})");
  struct Case {
    const char* theme;
    const char* answer;
  } cases[] = {
      {"dark", R"([0,{"bare":{"iconUrl":"vlui:///icons/dark/"},"mic":{"iconUrl":"vlui:///icons/dark/mic.svg"}}])"},
      {"listed", R"([0,{"0":{"iconUrl":"vlui:///icons/listed/a.svg"},"2":{"iconUrl":"vlui:///icons/listed/c.svg"}}])"},
      {"none", "[0,{}]"},
      {"broken", "[1,{}]"},
      {"plain", "[1,{}]"},
      {"missing", "[2051,{}]"},
      {"", "[2051,{}]"},  // the bundle's own theme has no description
      {"..", "[1538,{}]"},
      {"../icons/dark", "[1538,{}]"},
      {"dark/..", "[1538,{}]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer("getIcons", [&](cef::List_Value& l) { l.set_string(0, c.theme); }), c.answer) << c.theme;
  }
  EXPECT_TRUE(log->contains("Invalid icon definition for odd"));
  EXPECT_TRUE(log->contains("Invalid icon definition for num"));
  // The "1" here is the array position of the bad entry in "listed".
  EXPECT_TRUE(log->contains("Invalid icon definition for 1"));
}

TEST_F(General_Methods, LanguagesAreTheIntactLocaleFilesOrEnglish) {
  const fs::path locales = home.path() / "ui" / "locales";
  VLBindingBrowserGeneral::setLocaleDirectoryForTesting(locales);
  const auto languages = [&] {
    auto list = nlohmann::json::parse(answer("getLanguages"))[0]["languages"];
    // A folder is read in no fixed order, so the entries are sorted before the comparison.
    std::sort(list.begin(), list.end());
    return list.dump();
  };
  EXPECT_EQ(languages(), R"([{"key":"en","title":"English"}])");  // no folder

  // The bundle's own locales, as shipped.
  for (const char* code : {"en", "de"}) {
    fs::create_directories(locales);
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "ui" / "locales" / (std::string(code) + ".json"),
                  locales / (std::string(code) + ".json"));
    listDigest(locales / (std::string(code) + ".json"));
  }
  // Intact and listed but without a "language.name", so it stays in the answer under a title made
  // from its code in capitals, "Unknown (PT_BR)".
  writeFile(locales / "pt_BR.json", R"({"greeting": "Olá"})");
  listDigest(locales / "pt_BR.json");
  // Has a name and a matching digest row, and is still expected to be left out of the list.
  writeFile(locales / "private.json", R"({"language.name": "Private"})");
  listDigest(locales / "private.json");
  writeFile(locales / "sv.json", R"({"language.name": "Svenska"})");  // not in the table
  // A folder whose name looks like a locale file; it must not appear as a language.
  fs::create_directories(locales / "xx.json");
  const std::string shipped = languages();
  // The raw strings need the delimiter x because the title ends in a parenthesis followed by a
  // quote, which would close a plain raw string early.
  EXPECT_EQ(shipped, R"x([{"key":"de","title":"Deutsch"},{"key":"en","title":"English"},{"key":"pt_BR","title":"Unknown (PT_BR)"}])x");
  EXPECT_TRUE(log->contains("Language file pt_BR.json does not contain a name for the language"));

  // One changed byte drops the file.
  std::string german = readFile(locales / "de.json");
  // The edit keeps the file's length and leaves its digest row as it was, so only the content
  // check can notice it. The text must occur in the shipped file, since the result of find is used
  // as an index unchecked.
  german[german.find("Deutsch")] = 'd';
  writeFile(locales / "de.json", german);
  EXPECT_EQ(languages(), R"x([{"key":"en","title":"English"},{"key":"pt_BR","title":"Unknown (PT_BR)"}])x");
}

// ---- chat history ----

TEST_F(General_Methods, ChatMessagesAreNumberedPerConversationAndReadInWindowsEndingAtTheNewest) {
  // Identity and server stay the same and only the third key changes, which is what separates
  // conversations here: "other" starts again at 1 after "c" has reached 3. The reply is the number
  // given to the message, sent as a double.
  const auto save = [&](const std::string& unique, std::function<void(cef::Dictionary_Value&)> fill) {
    return answer("saveChatMessage", [&](cef::List_Value& l) {
      l.set_string(0, "identity-1");
      l.set_string(1, "server-1");
      l.set_string(2, unique);
      auto d = cef::Dictionary_Value::create();
      if (fill) fill(*d);
      l.set_dictionary(3, d);
    });
  };
  const auto window = [&](const std::string& unique, std::optional<double> start, std::optional<double> count) {
    return answer("getChatMessages", [&](cef::List_Value& l) {
      l.set_string(0, "identity-1");
      l.set_string(1, "server-1");
      l.set_string(2, unique);
      if (start) l.set_double(3, *start);
      // A missing start leaves its slot unset, while a missing count is sent as an explicit null.
      if (count) l.set_double(4, *count);
      if (!count) l.set_null(4);
    });
  };
  EXPECT_EQ(window("c", -1, 50), R"([{"messages":[],"total_messages":0.0}])");
  EXPECT_EQ(save("c", [](auto& d) {
              d.set_string("content", "hello");
              d.set_string("sender_name", "Ann");
              d.set_string("sender_uuid", "ann=");
              d.set_double("timestamp", 1.7e12);
              d.set_int("message_type", 2);
              // The page's own id is ignored: the reply is 1 and the row is stored under 1.
              d.set_int("id", 77);
            }),
            "[1.0]");
  // Without content or times; a type wider than 32 bits keeps its low bits; a text time is ignored.
  EXPECT_EQ(save("c", nullptr), "[2.0]");
  EXPECT_EQ(save("c", [](auto& d) {
              // 4294967297 is 2^32 + 1, so its low 32 bits are 1, the type found in the row below.
              d.set_double("message_type", 4294967297.0);
              d.set_string("timestamp", "soon");
              d.set_double("sender_name", 5);
            }),
            "[3.0]");
  EXPECT_EQ(save("other", nullptr), "[1.0]");
  const fs::path db = home.config() / "settings.db";
  // quote() prints an empty text as '' and a database null as NULL, so it proves that the missing
  // sender was stored as an empty text.
  EXPECT_EQ(sqlite(db, "SELECT id, timestamp, quote(sender_uuid), sender_name, content, message_type FROM ChatMessages "
                       "WHERE unique_id = 'c' ORDER BY id;"),
            "1|1700000000000|'ann='|Ann|hello|2\n2|0|''|||0\n3|0|''|||1");
  EXPECT_EQ(window("c", -1, 1),
            R"([{"messages":[{"content":"","id":3.0,"message_type":1,"sender_name":"","sender_uuid":"","timestamp":0.0}],"total_messages":3.0}])");

  // 120 messages written by the sqlite3 program.
  EXPECT_EQ(sqlite(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
                       "INSERT INTO ChatMessages SELECT i, 'identity-1', 'server-1', 'big', i * 10, 's', 'S', 'm' || i, 0 FROM n;"),
            "");
  // Sums up a window as "total:first-last/count", for example "120:11-30/20". An empty window ends
  // after the colon, and the early return keeps front() and back() away from an empty array.
  const auto ids = [&](std::optional<double> start, std::optional<double> count) {
    const auto page = nlohmann::json::parse(window("big", start, count))[0];
    std::string out = std::to_string(page["total_messages"].get<int64_t>()) + ":";
    if (page["messages"].empty()) return out;
    return out + std::to_string(page["messages"].front()["id"].get<int64_t>()) + "-" +
           std::to_string(page["messages"].back()["id"].get<int64_t>()) + "/" + std::to_string(page["messages"].size());
  };
  // The start is the number of older messages to skip: 10 with 20 gives 11 to 30. A window that
  // would pass the end moves back to stay full, so 100 with 50 starts after 70 and gives 71 to
  // 120. -1 asks for the newest messages, a count above the total gives them all, and -2.7 reads
  // from the oldest.
  struct Case {
    std::optional<double> start, count;
    const char* ids;
  } cases[] = {
      {-1, 50, "120:71-120/50"},   {-1, 200, "120:1-120/120"}, {100, 50, "120:71-120/50"},
      {10, 20, "120:11-30/20"},    {-2.7, 5, "120:1-5/5"},     {0, 0, "120:"},
      {std::nullopt, std::nullopt, "120:"},  // -1 and -1: past the newest
  };
  for (const auto& c : cases) {
    // -99 only marks an absent value in the failure message.
    EXPECT_EQ(ids(c.start, c.count), c.ids) << (c.start ? *c.start : -99) << " " << (c.count ? *c.count : -99);
  }
  EXPECT_EQ(sqlite(db, "SELECT group_concat(id) FROM (SELECT id FROM ChatMessages WHERE unique_id = 'big' AND id > 10 LIMIT 20);"),
            "11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30");
}

// ---- terms pages and cached files ----

TEST_F(General_Methods, OnlyTheShippedTermsPagesAreGivenOut) {
  const fs::path shipped = fs::path(VELMORA_SOURCE_DIR) / "ui" / "licenses";
  const fs::path folder = home.path() / "licenses";
  fs::create_directories(folder);
  fs::copy(shipped, folder, fs::copy_options::recursive);
  // The bytes are those of a shipped page, but under a language that ships none. The page is
  // therefore found and still refused with 1538, unlike "xx", which has no page and answers 2051.
  writeFile(folder / "fr" / "la.html", readFile(shipped / "en" / "la.html"));
  VLBindingBrowserGeneral::setTermsDirectoryForTesting(folder);
  const auto terms = [&](const std::string& code) {
    auto values = ask(main, "getBundledTermsAndConditions", [&](cef::List_Value& l) { l.set_string(0, code); });
    return values ? std::to_string(values->get_int(2)) + " " + values->get_string(3) : "no answer";
  };
  for (const char* code : {"en", "de"}) {
    const fs::path page = folder / code / "la.html";
    // Makes sure the copy is intact first, so that a failure on the next line comes from the
    // lookup and not from the copying.
    EXPECT_EQ(sha512sum(page), sha512sum(shipped / code / "la.html"));
    EXPECT_EQ(terms(code), "0 " + readFile(page)) << code;
  }
  EXPECT_EQ(terms("fr"), "1538 ");
  EXPECT_EQ(terms("xx"), "2051 ");
  // Only a code of letters, "_" and "-" is looked up: whether a page lies elsewhere is never told.
  EXPECT_EQ(terms("../licenses/en"), "1538 ");
  EXPECT_EQ(terms("../absent"), "1538 ");
  EXPECT_EQ(terms(""), "1538 ");
  EXPECT_EQ(terms("en/"), "1538 ");
  EXPECT_EQ(terms("pt_BR"), "2051 ");
  EXPECT_EQ(terms("zh-Hant"), "2051 ");
  // One added byte is enough for the page served a moment ago to be refused. The test works on a
  // copy, so the source tree stays unchanged.
  std::ofstream(folder / "en" / "la.html", std::ios::app) << " ";
  EXPECT_EQ(terms("en"), "1538 ");
}

TEST_F(General_Methods, FileCachedAsksTheSchemesHandler) {
  writeTheme(context->GetExtensionsDirectory(), "com.example.theme");
  writeFile(com::velmora::client::ui::GetResourceEnvironment()->GetCacheDirectory() / "images" / "a.png", "png");
  // A path containing ".." is refused even where it leads back to an existing file, as in the
  // third case. The scheme must stand at the very start of the address, and an address of a scheme
  // other than the client's own is never cached.
  struct Case {
    const char* address;
    bool cached;
  } cases[] = {
      {"vlui://extension/com.example.theme/dark.css", true},
      {"vlui://extension/com.example.theme/absent.css", false},
      {"vlui://extension/com.example.theme/../com.example.theme/dark.css", false},
      {"vlic://images/a.png", true},
      {"vlic://images/b.png", false},
      {"vlic://../config/settings.db", false},
      {"x vlui://extension/com.example.theme/dark.css", false},
      {"https://example.com/a.png", false},
      {"vlui:/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer("isFileCached", [&](cef::List_Value& l) { l.set_string(0, c.address); }),
              c.cached ? "[true]" : "[false]")
        << c.address;
  }
}

// ---- oEmbed ----

TEST_F(General_Methods, OEmbedRequestsGoOnlyToTheConfiguredEndpointAndOnlySuccessCarriesTheBody) {
  const std::string prefix = "https://oembed.test/oembed?format=json";
  writeFile(home.config() / "sync_redirect.json", R"({"OEmbed": {"url": ")" + prefix + R"("}})");
  // The loaded endpoint is kept between calls, so it is forgotten before the new file is loaded.
  // The second half of the test does the same when it changes the endpoint.
  com::velmora::client::ui::forgetSyncRedirects();
  com::velmora::client::ui::loadSyncRedirects(home.config());
  // The body arrives in two pieces that must be joined: the expected text is the whole {"title":
  // "A"}.
  engine->script_response(prefix + "&url=a", {200, "application/json", {}, {R"({"title":)", R"( "A"})"}});
  engine->script_response(prefix + "&url=gone", {404, "text/html", {}, {"<html>not found</html>"}});
  // The transfer breaks off after its first piece; the expected answer is -1 with the part that
  // had arrived.
  engine->script_response(prefix + "&url=cut", {200, "application/json", {}, {R"({"ti)"}, cef::Error_Failed});
  // Scripted as well, so that a request made there would show.
  engine->script_response("http://oembed.test/oembed?format=json&url=a", {200, "application/json", {}, {"{}"}});
  engine->script_response("https://other.test/oembed?format=json&url=a", {200, "application/json", {}, {"{}"}});
  // The address has to begin with the configured one. Another scheme, another host, a user name
  // before the host, or the endpoint merely quoted inside a query are each refused with 1538 and
  // an empty body.
  struct Case {
    std::string url;
    const char* answer;
  } cases[] = {
      {prefix + "&url=a", R"([0,"{\"title\": \"A\"}"])"},
      {prefix + "&url=gone", R"([1,""])"},
      {prefix + "&url=cut", R"([-1,"{\"ti"])"},
      {"http://oembed.test/oembed?format=json&url=a", R"([1538,""])"},
      {"https://other.test/oembed?format=json&url=a", R"([1538,""])"},
      {"https://other.test/?u=" + prefix + "&url=a", R"([1538,""])"},
      {"https://user@oembed.test/oembed?format=json&url=a", R"([1538,""])"},
      {prefix + "&url=big", R"([1,""])"},
  };
  // A body over 1 MiB is no description.
  engine->script_response(prefix + "&url=big", {200, "application/json", {}, {std::string(700000, ' '), std::string(400000, ' ')}});
  for (const auto& c : cases) EXPECT_EQ(answer("requestOEmbedData", [&](cef::List_Value& l) { l.set_string(0, c.url); }), c.answer) << c.url;

  // An endpoint of a host alone: only that scheme, host and port, not a host whose name begins alike.
  writeFile(home.config() / "sync_redirect.json", R"({"OEmbed": {"url": "https://oembed.test"}})");
  com::velmora::client::ui::forgetSyncRedirects();
  com::velmora::client::ui::loadSyncRedirects(home.config());
  for (const std::string other : {"https://oembed.test.other.example/x", "https://oembed.test:8443/x"})
    engine->script_response(other, {200, "application/json", {}, {"{}"}});
  engine->script_response("https://oembed.test/x", {200, "application/json", {}, {"{}"}});
  // The comparison is by parts of the address and not by text: a longer host name and port 8443
  // are refused, while capitals in the host and the explicit 443, the default port of https, still
  // mean the same endpoint.
  const std::pair<std::string, const char*> hosts[] = {
      {"https://oembed.test.other.example/x", R"([1538,""])"},
      {"https://oembed.test:8443/x", R"([1538,""])"},
      {"https://oembed.test/x", R"([0,"{}"])"},
      {"https://OEMBED.test:443/x", R"([0,"{}"])"},
  };
  for (const auto& [url, expected] : hosts)
    EXPECT_EQ(answer("requestOEmbedData", [&](cef::List_Value& l) { l.set_string(0, url); }), expected) << url;
}

// ---- installed themes ----

TEST_F(General_Methods, InstalledThemesAreTheValidReadableFoldersEachOnItsOwn) {
  const fs::path extensions = context->GetExtensionsDirectory();
  EXPECT_EQ(answer("getInstalledThemes"), "[0,{}]");
  const fs::path first = writeTheme(extensions, "com.example.theme");
  writeTheme(extensions, "com.example.other");
  // A malformed manifest, an unreadable folder and a plain file are left out; the others stay.
  writeTheme(extensions, "com.example.broken");
  writeFile(extensions / "com.example.broken" / "package.json", R"({"identifier": "com.example.broken",)");
  // Mode 0300 leaves the owner write and search permission but no read permission, so the folder
  // can be entered but not listed.
  writeTheme(extensions, "com.example.closed");
  ::chmod((extensions / "com.example.closed").c_str(), 0300);
  writeFile(extensions / "stray.txt", "not a theme");

  const fs::path image = first / "logo.png";
  // The addresses of theme files end in "?v=" and the file's modification time in whole seconds,
  // so a changed file gets a new address. The logo's time is set to a fixed value below, and the
  // style sheet's is read from the disk.
  const auto seconds = [](const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return std::to_string(st.st_mtime);
  };
  ::utimensat(AT_FDCWD, image.c_str(), std::array<timespec, 2>{timespec{1600000000, 0}, timespec{1600000000, 0}}.data(), 0);
  // The closed folder matters only during this call. Its permissions are restored right after it,
  // since remove_all below has to list the folder to empty it.
  auto themes = nlohmann::json::parse(answer("getInstalledThemes"));
  ::chmod((extensions / "com.example.closed").c_str(), 0700);
  EXPECT_EQ(themes[0], 0);
  std::vector<std::string> keys;
  for (auto& [key, value] : themes[1].items()) keys.push_back(key);
  // Exactly two themes remain, in the key order of the JSON object; the broken one, the closed one
  // and the plain file are absent without turning the code into an error.
  EXPECT_EQ(keys, (std::vector<std::string>{"com.example.other", "com.example.theme"}));
  const auto& manifest = themes[1]["com.example.theme"];
  EXPECT_EQ(manifest["image"], "vlui://extension/com.example.theme/logo.png?v=1600000000");
  EXPECT_EQ(manifest["content"]["themes"][0]["source"],
            "vlui://extension/com.example.theme/dark.css?v=" + seconds(first / "dark.css"));
  EXPECT_EQ(manifest["name"], "Example Theme");

  // A folder that cannot be listed.
  fs::remove_all(extensions);
  // A missing folder is an error, unlike the case at the start of the test, where nothing is
  // installed and the answer is 0 with an empty map.
  EXPECT_EQ(answer("getInstalledThemes"), "[2052,{}]");
  EXPECT_TRUE(log->contains("Error loading themes: "));
  fs::create_directories(extensions);
}

}  // namespace
}  // namespace binding_test
