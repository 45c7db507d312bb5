// The web-UI handler: its digest table is the one of the files beside the program, a file is served only
// while its content matches its row, and every refusal says why in the log.
#include <sstream>

#include "resource_test_support.h"
#include "resources/ui_file_digests.h"

namespace {

using namespace velmora_resources_test;

TEST(Ui_File_Digests, TheBuiltTableIsSha512sumOfEveryBundledFile) {
  auto listing = velmora_test::run_process(
      {"sh", "-c", "cd \"$0\" && find . -type f -printf '%P\\0' | xargs -0 sha512sum", VELMORA_UI_BUNDLE_DIR});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  ui::UiFileDigestTable expected;
  std::istringstream lines(listing.out);
  std::string digest, name;
  while (lines >> digest >> name) expected.emplace(name, digest);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ui::UiFileDigests(), expected);
}

TEST(Ui_File_Digests, ANameThatNeedsEncodingFailsTheBuild) {
  velmora_test::Temp_Dir dir;
  write_file(dir.path() / "ok" / "main.js", "x");
  write_file(dir.path() / "bad" / "a b.js", "x");
  for (const auto& [folder, exit_code] : {std::pair{"ok", 0}, std::pair{"bad", 1}}) {
    auto run = velmora_test::run_process({VELMORA_CMAKE_COMMAND, std::string("-DBUNDLE_DIR=") + (dir.path() / folder).string(),
                                          "-DOUTPUT=" + (dir.path() / (std::string(folder) + ".cpp")).string(), "-P",
                                          VELMORA_UI_DIGEST_SCRIPT});
    EXPECT_EQ(run.exit_code, exit_code) << folder;
    if (exit_code) {
      EXPECT_NE(run.err.find("web-UI file name outside [A-Za-z0-9_./-]: \"a b.js\""), std::string::npos);
    }
  }
  EXPECT_NE(read_file(dir.path() / "ok.cpp").find("{\"main.js\", \""), std::string::npos);
}

class Ui_Handler : public Resources_Test {
 protected:
  void SetUp() override {
    Resources_Test::SetUp();
    environment->copy_bundled_ui();
    index = read_file(environment->ui_root() / "index.html");
    listed = ui::UiFileDigests().at("index.html");
  }
  std::string index;
  std::string listed;
};

TEST_F(Ui_Handler, ServesListedFilesWhateverTheHost) {
  for (const std::string url : {"vlui://default/index.html", "vlui://other///index.html",
                                "vlui://default/index.html#/loading", "vlui://default/index.html?x=1"}) {
    SCOPED_TRACE(url);
    auto r = load(url);
    EXPECT_EQ(r.http_status, 200);
    EXPECT_EQ(r.mime_type, "text/html");
    EXPECT_EQ(r.body, index);
  }
  EXPECT_TRUE(environment->sink->lines().empty());
}

TEST_F(Ui_Handler, ResolvesNamesRelativeToTheRoot) {
  auto handler = cef::make_ref<ui::UIResourceHandler>();
  const std::string path = (environment->ui_root() / "index.html").string();
  for (const std::string text : {"/index.html", "//index.html", "index.html"}) {
    auto lookup = handler->ResolveFilePath(text);
    EXPECT_TRUE(lookup.found) << text;
    EXPECT_EQ(lookup.path, path);
  }
  EXPECT_FALSE(handler->ResolveFilePath("default/index.html").found);
  EXPECT_EQ(environment->sink->lines(), std::vector<std::string>{"error Unknown file default/index.html"});
}

TEST_F(Ui_Handler, AFileChangedByOneByteIsRefusedAlsoWhenCached) {
  EXPECT_EQ(load("vlui://default/index.html").http_status, 200);   // now in the asset cache
  const fs::path path = environment->ui_root() / "index.html";
  auto time = fs::last_write_time(path);
  std::string changed = index;
  changed[changed.size() / 2] ^= 0x20;
  write_file(path, changed);
  fs::last_write_time(path, time);
  auto r = load("vlui://default/index.html");
  EXPECT_EQ(r.http_status, 404);
  EXPECT_EQ(r.body, "");
  auto got = velmora_test::run_process({"sha512sum", path.string()}).out.substr(0, 128);
  EXPECT_EQ(environment->sink->lines(),
            std::vector<std::string>{"error File validation failed for index.html, expected " + listed + " got " + got});
  EXPECT_EQ(listed.size(), 128u);
}

TEST_F(Ui_Handler, RefusesMissingUnlistedAndEncodedNames) {
  fs::remove(environment->ui_root() / "main.css");
  write_file(environment->ui_root() / "Index.html", index);
  write_file(environment->ui_root() / "locales" / "en.json", "{}");
  struct Case {
    std::string url;
    std::string line;
  };
  const Case cases[] = {
      {"vlui://default/main.css",
       "error File validation failed for main.css, expected " + ui::UiFileDigests().at("main.css") + " got "},
      {"vlui://default/Index.html", "error Unknown file Index.html"},
      {"vlui://default/added-later.js", "error Unknown file added-later.js"},
      {"vlui://default/locales%2Fen.json", "error Unknown file locales%2Fen.json"},
      {"vlui://default/", "error Unknown file "},
  };
  write_file(environment->ui_root() / "added-later.js", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    environment->sink->clear();
    EXPECT_EQ(load(c.url).http_status, 404);
    EXPECT_EQ(environment->sink->lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
