/*
 * Tests saving and loading window placements as named entries of one JSON file. A save replaces
 * its own entry and keeps the others, and a load fills the placement it is given from one entry.
 * The fixture gives each test a fresh folder in which the file doesn't exist yet. Several checks
 * compare exact bytes, so a change of key order, spacing or number form breaks them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/window_placement.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;
namespace cef = com::velmora::cef;
using shell_test::ReadBytes;
using shell_test::WriteBytes;

namespace {

// Sets nothing but the bounds, as x, y, width and height. The show state stays 0 and the optional
// positions stay unset, so neither position appears in the saved text.
WindowPlacement Main() {
  WindowPlacement p;
  p.normal_bounds = {120, 80, 1100, 700};
  return p;
}

class Placement : public ::testing::Test {
 protected:
  // Must stay above m_file, whose initializer uses this folder; members are initialized in the
  // order of their declaration.
  velmora_test::Temp_Dir m_dir;
  fs::path m_file = m_dir.path() / WindowPlacement::kFileName;
};

}  // namespace

TEST_F(Placement, TheFirstSaveWritesExactlyTheWindowsEntry) {
  ASSERT_TRUE(SaveWindowPlacement(m_file, "vl_main_window", Main()));
  EXPECT_EQ(ReadBytes(m_file),
            R"({"vl_main_window":{"normal_bounds":{"height":700,"width":1100,"x":120,"y":80},"show_state":0}})");
  // Reads the file with another JSON parser, independent of the code that wrote it.
  auto result = velmora_test::run_python(
      "import json,sys; d=json.load(open(sys.argv[1])); print(d['vl_main_window']['normal_bounds']['width'])",
      {m_file.string()});
  EXPECT_EQ(result.out, "1100\n");
  WindowPlacement loaded;
  ASSERT_TRUE(LoadWindowPlacement(m_file, "vl_main_window", loaded));
  EXPECT_EQ(loaded, Main());
}

TEST_F(Placement, OtherEntriesKeepTheirValues) {
  WriteBytes(m_file, R"({ "other" : { "show_state": 2, "normal_bounds": {"x":1,"y":2,"width":3,"height":4},
                           "maximized_position": {"x": -8, "y": -8} } })");
  WindowPlacement popup;
  popup.normal_bounds = {5, 6, 7, 8};
  // A negative state is written as its unsigned 32-bit form, 4294967295, and must load as -1
  // again.
  popup.show_state = -1;
  popup.minimized_position = cef::Point{-32000, -32000};
  // The empty name is an ordinary key and sorts before the others.
  ASSERT_TRUE(SaveWindowPlacement(m_file, "", popup));
  ASSERT_TRUE(SaveWindowPlacement(m_file, "vl_main_window", Main()));
  EXPECT_EQ(ReadBytes(m_file),
            R"({"":{"minimized_position":{"x":-32000,"y":-32000},"normal_bounds":{"height":8,"width":7,"x":5,"y":6},)"
            R"("show_state":4294967295},"other":{"maximized_position":{"x":-8,"y":-8},"normal_bounds":{"height":4,)"
            R"("width":3,"x":1,"y":2},"show_state":2},"vl_main_window":{"normal_bounds":{"height":700,"width":1100,)"
            R"("x":120,"y":80},"show_state":0}})");
  WindowPlacement loaded;
  ASSERT_TRUE(LoadWindowPlacement(m_file, "", loaded));
  EXPECT_EQ(loaded, popup);
  WindowPlacement other;
  ASSERT_TRUE(LoadWindowPlacement(m_file, "other", other));
  EXPECT_EQ(other.maximized_position, (cef::Point{-8, -8}));
  EXPECT_EQ(other.show_state, 2);
}

TEST_F(Placement, ReadsAsFarAsTheEntryAllows) {
  // Loading stops at the first field it can't read and keeps what it has so far. With "y" as text,
  // x is already 1 while the rest of the bounds and the show state keep 0. A minimized position
  // without y leaves the bounds but stops before the show state. The result is still true, because
  // the entry exists.
  struct Case {
    const char* entry;
    bool found;
    cef::Rect bounds;
    int32_t show_state;
  } cases[] = {
      {R"({"normal_bounds":{"x":1,"y":2,"width":800.9,"height":true},"show_state":3})", true, {1, 2, 800, 1}, 3},
      {R"({"normal_bounds":{"x":1,"y":2,"width":3,"height":4}})", true, {1, 2, 3, 4}, 0},
      {R"("a string")", true, {0, 0, 0, 0}, 0},
      {R"({"normal_bounds":{"x":1,"y":"2","width":3,"height":4},"show_state":3})", true, {1, 0, 0, 0}, 0},
      {R"({"normal_bounds":{"x":1,"y":2,"width":3,"height":4},"minimized_position":{"x":1},"show_state":3})", true, {1, 2, 3, 4}, 0},
      {R"({"normal_bounds":{"x":1e30,"y":2,"width":3,"height":4}})", true, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    WriteBytes(m_file, std::string(R"({"w":)") + c.entry + "}");
    WindowPlacement p;
    EXPECT_EQ(LoadWindowPlacement(m_file, "w", p), c.found) << c.entry;
    EXPECT_EQ(p.normal_bounds, c.bounds) << c.entry;
    EXPECT_EQ(p.show_state, c.show_state) << c.entry;
  }
}

TEST_F(Placement, UnreadableFilesAreEmptyDocuments) {
  // Starts from values other than the defaults, so a failed load that reset the placement would
  // show.
  WindowPlacement untouched = Main();
  EXPECT_FALSE(LoadWindowPlacement(m_file, "vl_main_window", untouched));  // no file
  for (const char* content : {"", "{broken", "[1,2]", "\"text\"", "7"}) {
    WriteBytes(m_file, content);
    EXPECT_FALSE(LoadWindowPlacement(m_file, "vl_main_window", untouched)) << content;
    EXPECT_EQ(untouched, Main());
    ASSERT_TRUE(SaveWindowPlacement(m_file, "vl_main_window", Main())) << content;
    // Exactly one entry: the unusable content is replaced, not merged or kept.
    EXPECT_EQ(nlohmann::json::parse(ReadBytes(m_file)).size(), 1u) << content;
  }
}

TEST_F(Placement, AFailedSaveIsLoggedAndKeepsTheOldFile) {
  ASSERT_TRUE(SaveWindowPlacement(m_file, "vl_main_window", Main()));
  const std::string before = ReadBytes(m_file);
  shell_test::Captured_Log log;
  {
    // Allows just the size of the old file. The new width has seven digits instead of four, so the
    // new text is three bytes too long and the write must fail.
    shell_test::File_Size_Limit full_disk(before.size());
    WindowPlacement wider = Main();
    wider.normal_bounds.width = 1000000;
    EXPECT_FALSE(SaveWindowPlacement(m_file, "vl_main_window", wider));
  }
  EXPECT_EQ(ReadBytes(m_file), before);
  EXPECT_NE(log.text().find("error: Failed to save the window placement to " + m_file.string()), std::string::npos);
  // A save doesn't create a missing folder; it reports failure.
  EXPECT_FALSE(SaveWindowPlacement(m_dir.path() / "missing" / "placement.json", "x", Main()));
}
