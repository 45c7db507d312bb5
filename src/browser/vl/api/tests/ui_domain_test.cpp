// The interface domain through the binding object on the fake engine: the file dialog the page asks for (its
// filters as the dialog gets them, the modes, the answers when the user closes it), the fixed answers of
// the window functions this desktop lacks, and the popup windows listed and brought to the front.
#include <algorithm>
#include <climits>

#include "api/vl_binding_browser_ui.h"
#include "binding/tests/binding_test_support.h"

namespace binding_test {
namespace {

using Texts = std::vector<std::string>;

Texts texts(const cef::Ref_Ptr<cef::List_Value>& list) {
  Texts out;
  for (size_t i = 0; list && i < list->size(); ++i) out.push_back(list->get_string(i));
  return out;
}

class Ui_Domain : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
  }

  cef::Ref_Ptr<fake::Fake_Browser> browser() { return engine->browser(main->GetBrowser()->identifier()); }
  size_t dialogs() { return browser()->file_dialogs().size(); }

  // Asks for a dialog; the callback id, once the dialog is open (-1 when none opened).
  int32_t openDialog(int32_t mode, const std::string& title, const std::string& path, const Texts& filters) {
    const size_t before = dialogs();
    const int32_t id = ++nextId;
    call(main, "VLClient.showFileDialog", [&](cef::List_Value& l) {
      l.set_int(0, mode);
      l.set_string(1, title);
      l.set_string(2, path);
      auto list = cef::List_Value::create();
      for (size_t i = 0; i < filters.size(); ++i) list->set_string(i, filters[i]);
      l.set_list(3, list);
      l.set_int(4, id);
    });
    return wait([&] { return dialogs() > before; }) ? id : -1;
  }
  // The answer's code and paths ("no answer": code -1).
  std::pair<int32_t, Texts> answer(int32_t id) {
    if (!answered(id)) return {-1, {}};
    auto a = answers(id)[0];
    return {a->get_int(2), texts(a->get_list(3))};
  }
  int activations(const cef::Ref_Ptr<RootWindow>& window) {
    auto native = fake_window(window);
    if (!native) return -1;
    const auto& lines = native->events();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "activate"));
  }

  cef::Ref_Ptr<RootWindow> main;
  int32_t nextId = 1000;
};

TEST_F(Ui_Domain, FiltersReachTheDialogWithoutDescriptionsAndSplitAtSemicolons) {
  struct Case {
    Texts given;
    Texts accepted;
  };
  const Case cases[] = {
      {{"Images|.png", "Text|.txt", "Documents|.doc;.odt"}, {".png", ".txt", ".doc", ".odt"}},
      {{"All files|"}, {"All files|"}},  // a bar with nothing after it stays
      {{"|"}, {"|"}},
      {{"|.x"}, {".x"}},
      {{"a|b|.c"}, {"b|.c"}},           // only the first bar ends the description
      {{";.ini"}, {"", ".ini"}},
      {{".a;;.b;"}, {".a", "", ".b", ""}},
      {{"Text|text/plain;.TXT"}, {"text/plain", ".TXT"}},
      {{".ini"}, {".ini"}},
      {{""}, {""}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const int32_t id = openDialog(0, "Pick", "", c.given);
    ASSERT_NE(id, -1);
    EXPECT_EQ(browser()->file_dialogs().back().accept_filters, c.accepted) << ::testing::PrintToString(c.given);
    ASSERT_TRUE(browser()->dismiss_file_dialog({}));
    EXPECT_EQ(answer(id).first, 0);
  }
}

TEST_F(Ui_Domain, TheModeTitleAndPathPassUnchanged) {
  const cef::File_Dialog_Mode modes[] = {cef::File_Dialog_Mode::Open, cef::File_Dialog_Mode::Open_Multiple,
                                         cef::File_Dialog_Mode::Open_Folder, cef::File_Dialog_Mode::Save};
  for (auto mode : modes) {
    const int32_t id = openDialog(static_cast<int32_t>(mode), "Wähle", "/tmp/ä b.txt", {});
    ASSERT_NE(id, -1);
    const auto dialog = browser()->file_dialogs().back();
    EXPECT_EQ(dialog.mode, mode);
    EXPECT_EQ(dialog.title, "Wähle");
    EXPECT_EQ(dialog.default_path, "/tmp/ä b.txt");
    ASSERT_TRUE(browser()->dismiss_file_dialog({}));
    EXPECT_EQ(answer(id).first, 0);
  }
}

// A page that saves a file names it alone; the dialog must not start in the folder the process runs in.
TEST_F(Ui_Domain, ANameWithoutAFolderStartsInTheDownloadFolder) {
  const std::string chosen = "/srv/people/ann/Fetched";
  const std::string standard = std::get<std::string>(binding()->getPref("filetransfer.download_location"));
  ASSERT_FALSE(standard.empty());
  struct Row {
    std::string setting;  // "": the standard folder
    std::string given;
    std::string expected;
  };
  const Row rows[] = {
      {"", "evening-recording.dat", standard + "/evening-recording.dat"},
      {chosen, "evening-recording.dat", chosen + "/evening-recording.dat"},
      {chosen, "talks/ä b.ogg", chosen + "/talks/ä b.ogg"},
      {chosen, "/tmp/kept.txt", "/tmp/kept.txt"},
      {chosen, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    if (!row.setting.empty()) binding()->GetPrefRegistry().Set("filetransfer.download_location", row.setting);
    const int32_t id = openDialog(static_cast<int32_t>(cef::File_Dialog_Mode::Save), "Save as…", row.given, {});
    ASSERT_NE(id, -1);
    EXPECT_EQ(browser()->file_dialogs().back().default_path, row.expected);
    ASSERT_TRUE(browser()->dismiss_file_dialog({}));
  }
}

// A file to open with no place given starts in the home folder, not the desktop's list of recent files; a save
// with no name keeps the dialog's own start.
TEST_F(Ui_Domain, AnOpenDialogWithoutAPathStartsInTheHomeFolder) {
  const char* before = std::getenv("HOME");
  const std::string kept = before ? before : "";
  setenv("HOME", "/srv/people/ann", 1);
  const std::pair<cef::File_Dialog_Mode, std::string> rows[] = {
      {cef::File_Dialog_Mode::Open, "/srv/people/ann/"}, {cef::File_Dialog_Mode::Open_Multiple, "/srv/people/ann/"},
      {cef::File_Dialog_Mode::Open_Folder, "/srv/people/ann/"}, {cef::File_Dialog_Mode::Save, ""}};
  for (const auto& [mode, expected] : rows) {
    const int32_t id = openDialog(static_cast<int32_t>(mode), "Upload", "", {});
    ASSERT_NE(id, -1);
    EXPECT_EQ(browser()->file_dialogs().back().default_path, expected) << static_cast<int>(mode);
    ASSERT_TRUE(browser()->dismiss_file_dialog({}));
  }
  if (before) setenv("HOME", kept.c_str(), 1); else unsetenv("HOME");
}

TEST_F(Ui_Domain, AModeOutsideTheDialogsAnswersInvalidParameterAndOpensNothing) {
  for (int32_t mode : {4, -1, INT_MAX, INT_MIN}) {
    const int32_t id = ++nextId;
    call(main, "VLClient.showFileDialog", [&](cef::List_Value& l) {
      l.set_int(0, mode);
      l.set_string(1, "t");
      l.set_string(2, "");
      l.set_list(3, cef::List_Value::create());
      l.set_int(4, id);
    });
    const auto [code, paths] = answer(id);
    EXPECT_EQ(code, 1538) << mode;
    EXPECT_TRUE(paths.empty()) << mode;
    ASSERT_EQ(answers(id)[0]->size(), 4u);
  }
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(Ui_Domain, TheDialogAnswersWhenItClosesWithThePathsInTheDialogsOrder) {
  // Cancelled: 0 and no path.
  const int32_t cancelled = openDialog(0, "", "", {});
  ASSERT_NE(cancelled, -1);
  pump();
  EXPECT_TRUE(answers(cancelled).empty());   // not before the dialog closes
  ASSERT_TRUE(browser()->dismiss_file_dialog({}));
  EXPECT_EQ(answer(cancelled), (std::pair<int32_t, Texts>{0, {}}));

  // Three files picked: as the dialog reports them, and the page may preview them.
  const Texts picked{"/home/u/c.png", "/home/u/a b.png", "/home/u/ü#.png"};
  const int32_t three = openDialog(1, "Pick", "", {".png"});
  ASSERT_NE(three, -1);
  ASSERT_TRUE(browser()->dismiss_file_dialog(picked));
  EXPECT_EQ(answer(three), (std::pair<int32_t, Texts>{0, picked}));
  EXPECT_EQ(binding()->GetPreviewFiles(), picked);
  EXPECT_EQ(answers(three).size(), 1u);
}

TEST_F(Ui_Domain, DialogsOpenAtOnceAnswerTheirOwnCalls) {
  const int32_t first = openDialog(0, "one", "", {});
  const int32_t second = openDialog(3, "two", "", {});
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  ASSERT_TRUE(browser()->dismiss_file_dialog({"/tmp/first"}));
  EXPECT_EQ(answer(first), (std::pair<int32_t, Texts>{0, {"/tmp/first"}}));
  pump();
  EXPECT_TRUE(answers(second).empty());
  ASSERT_TRUE(browser()->dismiss_file_dialog({"/tmp/second"}));
  EXPECT_EQ(answer(second), (std::pair<int32_t, Texts>{0, {"/tmp/second"}}));
  // The preview list keeps each path once.
  ASSERT_NE(openDialog(0, "", "", {}), -1);
  ASSERT_TRUE(browser()->dismiss_file_dialog({"/tmp/second", "", "/tmp/third"}));
  EXPECT_TRUE(wait([&] { return binding()->GetPreviewFiles().size() == 3; }));
  EXPECT_EQ(binding()->GetPreviewFiles(), (Texts{"/tmp/first", "/tmp/second", "/tmp/third"}));
}

// With no browser left there is no window for the dialog and no page to answer.
TEST_F(Ui_Domain, WithoutABrowserNoDialogOpensAndNothingIsAnswered) {
  auto frame = main->GetBrowser()->main_frame();
  auto kept = binding();
  kept->removeBrowser(main->GetBrowser());
  ASSERT_TRUE(kept->GetEventBroadcaster().browsers().empty());
  kept->showFileDialog(0, "t", "", {}, Callback<uint32_t, Texts>(frame, cef::Process_Id::Renderer, 71));
  // The same way of answering works for a method that always answers.
  kept->checkHotkeyAccess(true, Callback<bool>(frame, cef::Process_Id::Renderer, 72));
  ASSERT_TRUE(answered(72));
  pump();
  EXPECT_TRUE(answers(71).empty());
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(Ui_Domain, FunctionsThisDesktopLacksGiveFixedAnswers) {
  for (bool flag : {true, false}) {
    auto access = ask(main, "checkHotkeyAccess", [&](cef::List_Value& l) { l.set_bool(0, flag); });
    ASSERT_TRUE(access);
    EXPECT_EQ(access->get_value(2)->kind(), cef::Value_Kind::Bool);
    EXPECT_FALSE(access->get_bool(2));
    auto compact = ask(main, "enableCompactWindowButtons", [&](cef::List_Value& l) { l.set_bool(0, flag); });
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->get_int(2), 2);
  }
  for (const char* text : {"3", ""}) {
    auto badge = ask(main, "setBadgeText", [&](cef::List_Value& l) { l.set_string(0, text); });
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->get_int(2), 2);
  }
}

TEST_F(Ui_Domain, OpenPopupsAreListedAndBroughtToTheFrontByTheirExactStartAddress) {
  auto popups = [&] {
    auto a = ask(main, "getActivePopupStartupUrls");
    if (!a || a->get_int(2) != 0) return Texts{"no answer"};
    auto urls = texts(a->get_list(3));
    std::sort(urls.begin(), urls.end());
    return urls;
  };
  auto focus = [&](const std::string& url) {
    auto a = ask(main, "focusPopupWindow", [&](cef::List_Value& l) { l.set_string(0, url); });
    return a ? a->get_int(2) : -1;
  };
  EXPECT_EQ(popups(), Texts{});
  auto first = open_popup(main, "http://ui.test/popup.html");
  auto second = open_popup(main, "http://ui.test/other.html?x=1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(popups(), (Texts{"http://ui.test/other.html?x=1", "http://ui.test/popup.html"}));

  const int before = activations(first);
  const int others = activations(second);
  EXPECT_EQ(focus("http://ui.test/popup.html"), 0);
  EXPECT_EQ(activations(first), before + 1);
  EXPECT_EQ(activations(second), others);
  // Nothing but the exact text finds a window.
  for (const char* near : {"http://ui.test/Popup.html", "http://ui.test/popup.html/", "http://ui.test/other.html",
                           ""}) {
    EXPECT_EQ(focus(near), 1538) << near;
  }
  EXPECT_EQ(activations(first), before + 1);
  EXPECT_EQ(activations(second), others);
  // The main window is found by its start address too.
  const int mainBefore = activations(main);
  EXPECT_EQ(focus(kStartPage), 0);
  EXPECT_EQ(activations(main), mainBefore + 1);

  second->Close(true);
  EXPECT_TRUE(wait([&] { return popups() == Texts{"http://ui.test/popup.html"}; }));
  EXPECT_EQ(focus("http://ui.test/other.html?x=1"), 1538);
}

TEST_F(Ui_Domain, ANavigationActionReachesThePageAsGiven) {
  PropertyMap options;
  options["tab"] = std::string("audio");
  binding()->sendNavigationAction(std::string("settings"), int32_t(2), options);
  ASSERT_TRUE(wait([&] { return !renderer->events(VLBindingBrowserUi::kNavigationEvent).empty(); }));
  auto payload = renderer->events(VLBindingBrowserUi::kNavigationEvent)[0].arguments->get_dictionary(1);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), 3u);
  EXPECT_EQ(payload->get_string("target"), "settings");
  EXPECT_EQ(payload->get_int("mode"), 2);
  ASSERT_TRUE(payload->get_dictionary("options"));
  EXPECT_EQ(payload->get_dictionary("options")->get_string("tab"), "audio");
}

}  // namespace
}  // namespace binding_test
