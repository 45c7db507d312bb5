// The general domain through the binding object on the fake engine: error texts from real locale files
// checked against the web UI's digest table (the built one for the bundle's file, rows made by the sha512sum
// program for the others), the log level and the JSON blobs read back by the sqlite3 program.
#include <fstream>
#include <thread>

#include "api/vl_binding_browser_general.h"
#include "binding/tests/binding_test_support.h"
#include "resources/resource_environment.h"
#include "resources/ui_file_digests.h"
#include "shell/root_window_views.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
using com::velmora::client::ui::UiFileDigests;
using com::velmora::client::ui::UiFileDigestTable;
using com::velmora::client::ui::VLBindingBrowserGeneral;

class General_Domain : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    locales = home.path() / "ui" / "locales";
    fs::create_directories(locales);
    table = UiFileDigests();
    com::velmora::client::ui::ReplaceUiFileDigestsForTesting(&table);
    VLBindingBrowserGeneral::setLocaleDirectoryForTesting(locales);
  }
  void TearDown() override {
    VLBindingBrowserGeneral::setLocaleDirectoryForTesting({});
    com::velmora::client::ui::ReplaceUiFileDigestsForTesting(nullptr);
    Binding_Test::TearDown();
  }

  // Writes a locale file; `listed` enters its sha512sum in the digest table.
  void locale(const std::string& language, const std::string& text, bool listed = true) {
    const fs::path file = locales / (language + ".json");
    std::ofstream(file, std::ios::binary) << text;
    if (!listed) return;
    auto r = velmora_test::run_process({"sha512sum", file.string()}, "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    table["locales/" + language + ".json"] = r.out.substr(0, 128);
  }
  void language(const std::string& code) {
    std::ofstream(home.config() / "preferences.json") << nlohmann::json{{"application.language", code}}.dump();
  }
  std::string message(uint32_t code) {
    auto answer = ask(main, "getErrorMessage", [&](cef::List_Value& l) { l.set_int(0, static_cast<int32_t>(code)); });
    return answer ? answer->get_string(2) : "no answer";
  }
  std::string sql(const std::string& query) { return sqlite(home.config() / "settings.db", query); }

  cef::Ref_Ptr<RootWindow> main;
  fs::path locales;
  UiFileDigestTable table;
};

TEST_F(General_Domain, ErrorTextsComeFromTheUsersCheckedLocaleFile) {
  // The bundle's English file, against the digest table the build made from it.
  fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "ui" / "locales" / "en.json", locales / "en.json");
  locale("de", R"({"error.server.not_implemented": "Nicht implementiert", "error.server.canceled": "Abgebrochen"})");
  locale("tampered", R"({"error.server.not_implemented": "Changed"})");
  std::ofstream(locales / "tampered.json", std::ios::app) << " ";
  locale("odd", R"({"error.server.not_implemented": 5, "error.server.canceled": ""})");
  locale("private", R"({"error.server.not_implemented": "Private text"})");
  locale("broken", R"({"error.server.not_implemented": "x", // no comments in strict JSON
  })");
  locale("unlisted", R"({"error.server.not_implemented": "Unlisted"})", false);
  struct Case {
    const char* language;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"en", 2, "Not implemented"},
      {"de", 2, "Nicht implementiert"},
      {"de", 3, "ok"},                          // a key the file lacks
      {"de", 0xFFFF, "unknown error code"},     // a code neither table has
      {"tampered", 2, "not implemented"},       // digest differs from the table's
      {"unlisted", 2, "not implemented"},       // the table has no row
      {"odd", 2, "not implemented"},            // a number
      {"odd", 7, "canceled"},                   // an empty text
      {"private", 2, "not implemented"},
      {"broken", 2, "not implemented"},
      {"fr", 2, "not implemented"},             // no file
      {"../locales/de", 2, "not implemented"},  // not a language code
      {"", 2, "not implemented"},
  };
  for (const auto& c : cases) {
    language(c.language);
    EXPECT_EQ(message(c.code), c.text) << c.language << " " << c.code;
  }
}

TEST_F(General_Domain, ALanguageIsReadOnceAndAChangedPreferenceTakesEffectAtOnce) {
  locale("de", R"({"error.server.not_implemented": "Nicht implementiert"})");
  locale("nl", R"({"error.server.not_implemented": "Niet geimplementeerd"})");
  language("de");
  EXPECT_EQ(message(2), "Nicht implementiert");
  locale("de", R"({"error.server.not_implemented": "Neu"})");
  EXPECT_EQ(message(2), "Nicht implementiert");
  language("nl");
  EXPECT_EQ(message(2), "Niet geimplementeerd");
  // A failed load leaves no entry: the language's file is tried again once it is good.
  language("sv");
  EXPECT_EQ(message(2), "not implemented");
  locale("sv", R"({"error.server.not_implemented": "Inte implementerat"})");
  EXPECT_EQ(message(2), "Inte implementerat");
  // Cached documents are shared.
  EXPECT_EQ(VLBindingBrowserGeneral::loadLocaleDocument("nl").get(), VLBindingBrowserGeneral::loadLocaleDocument("nl").get());
}

TEST_F(General_Domain, TheLibrarysVersion) {
  auto answer = ask(main, "getClientLibVersion");
  ASSERT_TRUE(answer);
  uint64_t number = 0;
  char* text = nullptr;
  vl3client_getClientLibVersionNumber(&number);
  vl3client_getClientLibVersion(&text);
  const std::string version = text;
  freeMemory(text);
  EXPECT_EQ(answer->get_int(2), 0);
  EXPECT_EQ(answer->get_double(3), static_cast<double>(number));
  EXPECT_EQ(answer->get_string(4), version);
  EXPECT_FALSE(version.empty());
}

TEST_F(General_Domain, TheLogLevelIsSetAndStoredAndAnUnknownOneOnlyStored) {
  auto level = [&] {
    auto answer = ask(main, "getLogLevel");
    return answer ? answer->get_int(2) : -1;
  };
  call(main, "VLClient.setLogLevel", [](cef::List_Value& l) { l.set_int(0, 3); });
  EXPECT_EQ(level(), 3);
  EXPECT_EQ(sql("SELECT value FROM General WHERE key = 'log_level';"), "3");
  call(main, "VLClient.setLogLevel", [](cef::List_Value& l) { l.set_int(0, 9); });
  EXPECT_EQ(level(), 3);
  EXPECT_EQ(sql("SELECT value FROM General WHERE key = 'log_level';"), "9");
  context->GetLogger()->set_level(spdlog::level::debug);
}

TEST_F(General_Domain, JsonBlobsAreStoredAnnouncedReadAndDeleted) {
  auto blob = [&](const std::string& key) {
    auto answer = ask(main, "getJsonBlob", [&](cef::List_Value& l) { l.set_string(0, key); });
    return answer ? std::to_string(answer->get_int(2)) + " " + answer->get_string(3) : "no answer";
  };
  auto save = [&](const std::string& key, const std::string& value) {
    call(main, "VLClient.saveJsonBlob", [&](cef::List_Value& l) {
      l.set_string(0, key);
      l.set_string(1, value);
    });
  };
  auto saved = [&] {
    std::vector<std::string> out;
    for (auto& e : renderer->events("jsonBlobSaved")) {
      auto payload = e.arguments->get_dictionary(1);
      std::string text = payload->get_string("key") + "=" + payload->get_string("payload");
      if (payload->has_key("error")) text += " error " + std::to_string(payload->get_int("error"));
      out.push_back(text);
    }
    return out;
  };
  save("layout", R"({"panes": [1, 2]})");
  ASSERT_TRUE(wait([&] { return saved().size() == 1; }));
  EXPECT_EQ(saved()[0], R"(layout={"panes": [1, 2]})");
  EXPECT_EQ(blob("layout"), R"(0 {"panes": [1, 2]})");
  save("layout", "not json, kept as it is");
  EXPECT_EQ(sql("SELECT value FROM json_blobs WHERE key = 'layout';"), "not json, kept as it is");
  EXPECT_EQ(blob("missing"), "0 ");
  save("empty", "");
  EXPECT_EQ(blob("empty"), "0 ");

  // A write the database refuses is logged with its key and announced with the database's error (1280).
  sql("CREATE TRIGGER refuse BEFORE INSERT ON json_blobs WHEN NEW.key = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); END;");
  const size_t before = saved().size();
  save("refused", "x");
  ASSERT_TRUE(wait([&] { return saved().size() == before + 1; }));
  EXPECT_EQ(saved().back(), "refused=x error 1280");
  EXPECT_TRUE(log->contains("Saving the JSON blob refused failed"));
  EXPECT_EQ(blob("refused"), "0 ");
  save("after", "y");
  ASSERT_TRUE(wait([&] { return saved().size() == before + 2; }));
  EXPECT_EQ(saved().back(), "after=y");

  call(main, "VLClient.deleteJsonBlob", [](cef::List_Value& l) { l.set_string(0, "layout"); });
  EXPECT_EQ(blob("layout"), "0 ");
  call(main, "VLClient.deleteJsonBlob", [](cef::List_Value& l) { l.set_string(0, "never there"); });
  // The empty key would drop the whole store: the other blobs stay.
  call(main, "VLClient.deleteJsonBlob", [](cef::List_Value& l) { l.set_string(0, ""); });
  EXPECT_EQ(blob("after"), "0 y");
  EXPECT_EQ(sql("SELECT count(*) FROM json_blobs WHERE key = 'layout';"), "0");
}

TEST_F(General_Domain, IconsBelowAThousandAreBuiltInAndOthersNeedAConnection) {
  auto icon = [&](uint64_t connection, const std::string& id) {
    auto answer = ask(main, "requestIcon", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection));
      l.set_string(1, id);
    });
    return answer ? std::to_string(answer->get_int(2)) + " " + answer->get_string(3) : "no answer";
  };
  EXPECT_EQ(icon(77, "0"), "0 vlui://default/images/icons/group_0.svg");
  EXPECT_EQ(icon(0, "300"), "0 vlui://default/images/icons/group_300.svg");
  EXPECT_EQ(icon(1, "012"), "0 vlui://default/images/icons/group_012.svg");
  EXPECT_EQ(icon(1, "icon_../../x"), "1538 ");
  EXPECT_EQ(icon(1, ""), "1538 ");
  // No connection with that id: the server's identifier cannot be read.
  EXPECT_EQ(icon(1, "1000"), "1794 ");
  EXPECT_EQ(icon(1, "icon_100"), "1794 ");
  EXPECT_EQ(icon(1, "-1"), "1794 ");
}

TEST_F(General_Domain, AResourceExistsOnlyBehindItsSchemesPrefix) {
  const fs::path cache = com::velmora::client::ui::GetResourceEnvironment()->GetCacheDirectory();
  fs::create_directories(cache / "abc" / "icons");
  std::ofstream(cache / "abc" / "icons" / "icon_1000") << "png";
  auto& general = static_cast<VLBindingBrowserGeneral&>(*binding());
  EXPECT_TRUE(general.resourceExists("vlic://abc/icons/icon_1000"));
  EXPECT_TRUE(general.resourceExists("vlic:///abc/icons/icon_1000"));
  EXPECT_FALSE(general.resourceExists("vlic://abc/icons/icon_1001"));
  EXPECT_FALSE(general.resourceExists("vlic://abc/../abc/icons/icon_1000"));
  EXPECT_FALSE(general.resourceExists(" vlic://abc/icons/icon_1000"));
  EXPECT_FALSE(general.resourceExists("xvlic://abc/icons/icon_1000"));
  EXPECT_FALSE(general.resourceExists("vlui://default/no/such/file.svg"));
  EXPECT_FALSE(general.resourceExists("vl3image://nothing"));
  EXPECT_FALSE(general.resourceExists(""));
  // Preview files exist only while the page may preview them.
  const fs::path preview = home.path() / "preview.txt";
  std::ofstream(preview) << "text";
  EXPECT_FALSE(general.resourceExists("vlif://" + preview.string()));
  binding()->SetPreviewFiles({preview.string()});
  EXPECT_TRUE(general.resourceExists("vlif://" + preview.string()));
}

// The page's unread count reaches every window that shows one of the binding's pages, whichever thread
// asks; the windows keep the last one.
TEST_F(General_Domain, TheWindowBadgeCountReachesEveryWindowOfTheBinding) {
  auto popup = open_popup(main);
  ASSERT_TRUE(popup);
  auto count = [](const cef::Ref_Ptr<RootWindow>& window) {
    return static_cast<com::velmora::client::ui::RootWindowViews&>(*window).GetBadgeCount();
  };
  EXPECT_EQ(count(main), 0);
  auto set = [&](int32_t n) { call(main, "VLClient.setWindowBadgeCount", [n](cef::List_Value& l) { l.set_int(0, n); }); };
  set(7);
  EXPECT_EQ(count(main), 7);
  EXPECT_EQ(count(popup), 7);
  set(0);
  EXPECT_EQ(count(main), 0);
  EXPECT_EQ(count(popup), 0);

  // From another thread the count goes to the UI thread, where the windows live.
  std::thread([&] { binding()->setWindowBadgeCount(3); }).join();
  ASSERT_TRUE(wait([&] { return count(main) == 3 && count(popup) == 3; }));
}

// The program started with a client link and a plain argument besides the switch the tests always give.
class General_Domain_Started_With_A_Link : public General_Domain {
 protected:
  General_Domain_Started_With_A_Link() {
    switches.push_back("--connect=vl3server://127.0.0.1:9999?nickname=amy");
    switches.push_back("a plain argument");
  }
};

TEST_F(General_Domain_Started_With_A_Link, TheCallParametersAreTheWholeCommandLineProgramFirst) {
  auto answer = ask(main, "getCallParameters");
  ASSERT_TRUE(answer);
  auto list = answer->get_list(2);
  ASSERT_TRUE(list);
  std::vector<std::string> argv;
  for (size_t i = 0; i < list->size(); ++i) argv.push_back(list->get_string(i));
  EXPECT_EQ(argv, (std::vector<std::string>{"velmora", "--initial-url-override=" + std::string(kStartPage),
                                            "--connect=vl3server://127.0.0.1:9999?nickname=amy", "a plain argument"}));
}

}  // namespace
}  // namespace binding_test
