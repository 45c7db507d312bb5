// Where new windows go: the decision table, the link check against Python's regular expressions, and the
// desktop opener through a stub "xdg-open" first on PATH (and once through Debian's own).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "handler_test_support.h"
#include "handlers/desktop_opener.h"
#include "handlers/link_policy.h"
#include "io_thread.h"
#include "scoped_environment.h"
#include "test_tools.h"

namespace ui = com::velmora::client::ui;
namespace fs = std::filesystem;
using Action = ui::PopupDecision::Action;

namespace {

// Tests the link policy in two layers. DecidePopup turns a target and an environment of paths and
// callbacks into an action, an argument and a warning, checked against a real tree of files that
// LinkPolicyTest builds. The desktop opener then runs "xdg-open" as found on PATH, and the stub
// talks to the tests through files: "status" goes in, "calls" and "fds" come out. Its callbacks
// are turned into futures with a 30 second check, or the calls file is polled where no callback is
// given. Apart from these, a generated corpus compares IsWebLink with Python's answer text by
// text.
void write_file(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so a script written here can be made
  // executable and run right away.
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string; calls() relies on this before the stub's first run.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LinkPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test but registers the schemes once per process, through a static in the
    // helper.
    handler_test::declare_client_schemes();
    // Canonical, because decisions are compared with these paths as text and a temporary directory
    // behind a link would not match.
    const fs::path root = fs::canonical(dir.path());
    downloads = root / "downloads";
    write_file(downloads / "report.PDF");
    write_file(downloads / "setup.EXE");
    write_file(downloads / "tool.AppImage");
    write_file(downloads / "notes.txt");
    write_file(downloads / "README");
    write_file(downloads / "launch.dat");
    // Adds the bit and keeps the others. The file has a harmless looking extension, so only the
    // execute bit can turn it from opening into showing its folder.
    fs::permissions(downloads / "launch.dat", fs::perms::owner_exec, fs::perm_options::add);
    // Exists on disk but is left out of the list of downloads below, unlike "missing.pdf" in the
    // table, which does not exist at all.
    write_file(downloads / "not downloaded.pdf");
    write_file(downloads / "my file.pdf");
    fs::create_directories(downloads / "folder");
    write_file(root / "extensions" / "good" / "package.json", "{}");
    write_file(root / "x" / "package.json", "{}");
    fs::create_directory_symlink(root / "x", root / "extensions" / "linked");
    env.is_web_ui_target = [](const std::string& url) { return url.rfind("vlui://default/", 0) == 0; };
    env.forum_host = "forum.example";
    env.extensions_directory = root / "extensions";
    // Never created: the docs: links are decided without the documents being there.
    env.docs_directory = root / "docs";
    for (const char* name : {"report.PDF", "setup.EXE", "tool.AppImage", "notes.txt", "README", "launch.dat",
                             "my file.pdf", "folder"}) {
      env.downloaded_files.push_back(downloads / name);
    }
    // Follows links and parent steps, so it accepts both "linked" and "../x", whose target has a
    // package.json. The refusal of these two in the table must therefore come from the policy
    // itself.
    env.is_valid_extension = [](const fs::path& folder) { return fs::exists(folder / "package.json"); };
  }

  velmora_test::Temp_Dir dir;
  fs::path downloads;
  ui::LinkPolicyEnvironment env;
};

TEST_F(LinkPolicyTest, DecisionTable) {
  const std::string d = downloads.string();
  const std::string ext = env.extensions_directory.string();
  // The third field is compared with the decision's target and stays empty when nothing is to
  // open. Paths are decoded and normalised before the lookup: "my%20file.pdf" finds "my file.pdf",
  // and "folder/../report.PDF" gives "report.PDF". The scheme decides too: the same PDF opens with
  // vldl: and shows its folder with vldlf:.
  struct Case { std::string target; Action action; std::string argument; std::string warning; } cases[] = {
      {"vlui://default/popup.html", Action::Root_Window, "vlui://default/popup.html", ""},
      {"vlui://other/popup.html", Action::Engine_Popup, "vlui://other/popup.html", ""},
      {"vluix://default/", Action::Nothing, "", ""},
      {"https://host/a", Action::Open, "https://host/a", ""},
      {"https://host/a.", Action::Nothing, "", ""},
      {"https://host/a b", Action::Nothing, "", ""},
      {"https://host/<a", Action::Nothing, "", ""},
      {"HTTPS://host/a", Action::Nothing, "", ""},
      {"mailto:someone", Action::Open, "mailto:someone", ""},
      {"ftp://host/a", Action::Nothing, "", ""},
      // The forum host loses the user pieces of its query, empty pieces stay.
      {"https://forum.example/t?a=1&u=2&b=3", Action::Open, "https://forum.example/t?a=1&b=3", ""},
      {"https://forum.example/t?u=2", Action::Open, "https://forum.example/t", ""},
      {"https://forum.example/t?a=1&&b=2", Action::Open, "https://forum.example/t?a=1&&b=2", ""},
      // Downloaded files: safe kinds open (falling back to the folder), launchers and programs show their folder.
      {"vldl:" + d + "/report.PDF", Action::Open_Or_Show_Folder, d + "/report.PDF", ""},
      {"vldl:" + d + "/my%20file.pdf", Action::Open_Or_Show_Folder, d + "/my file.pdf", ""},
      {"vldl:" + d + "/notes.txt", Action::Open_Or_Show_Folder, d + "/notes.txt", ""},
      {"vldl:" + d + "/folder", Action::Open_Or_Show_Folder, d + "/folder", ""},
      {"vldl:" + d + "/setup.EXE", Action::Show_Folder, d + "/setup.EXE", ""},
      {"vldl:" + d + "/tool.AppImage", Action::Show_Folder, d + "/tool.AppImage", ""},
      {"vldl:" + d + "/launch.dat", Action::Show_Folder, d + "/launch.dat", ""},
      {"vldl:" + d + "/README", Action::Show_Folder, d + "/README", ""},
      {"vldlf:" + d + "/report.PDF", Action::Show_Folder, d + "/report.PDF", ""},
      {"vldl:" + d + "/folder/../report.PDF", Action::Open_Or_Show_Folder, d + "/report.PDF", ""},
      {"vldl:" + d + "/not%20downloaded.pdf", Action::Nothing, "", ""},
      {"vldl:" + d + "/missing.pdf", Action::Nothing, "", ""},
      {"vldl:", Action::Nothing, "", ""},
      // Extension folders only below the extensions directory, without links or parent steps.
      {"vldlf:extension/good", Action::Open, ext + "/good", ""},
      {"vldlf:extension/../x", Action::Nothing, "", "Extension ../x is invalid or cannot be found in " + ext},
      {"vldlf:extension/linked", Action::Nothing, "", "Extension linked is invalid or cannot be found in " + ext},
      {"vldlf:extension/none", Action::Nothing, "", "Extension none is invalid or cannot be found in " + ext},
      {"vldlf:extensionInstallDir", Action::Open, ext, ""},
      {"docs:extensions", Action::Open, env.docs_directory.string() + "/Extensions.md", ""},
      {"docs:remote-apps", Action::Open, env.docs_directory.string() + "/Remote Apps.md", ""},
      {"docs:Extensions", Action::Nothing, "", ""},
      {"", Action::Nothing, "", ""},
      {"javascript:alert(1)", Action::Nothing, "", ""},
  };
  for (const auto& c : cases) {
    const ui::PopupDecision decision = ui::DecidePopup(c.target, env);
    EXPECT_EQ(decision.action, c.action) << c.target;
    EXPECT_EQ(decision.target, c.argument) << c.target;
    EXPECT_EQ(decision.warning, c.warning) << c.target;
  }
  // Comes last, since the table needs the directory. The link that opened it above must now give a
  // warning.
  fs::remove_all(env.extensions_directory);
  EXPECT_EQ(ui::DecidePopup("vldlf:extensionInstallDir", env).warning,
            "Extension directory " + ext + " does not exist.");
}

TEST(LinkCheckTest, EqualToThePatternOverAGeneratedCorpus) {
  // Bytes that decide the pattern, beside ordinary ones and bytes above ASCII.
  const std::string alphabet = std::string("htps:/<.,;]\"' \t\n\v\f\raZ9#?&%") + "\x85\xa0\xff" + std::string(1, '\0');
  const char* prefixes[] = {"http://", "https://", "http:/", "https:", "htp://", "", "https://x", "http://a"};
  // A fixed seed, and plain remainders instead of a library distribution, give the same corpus on
  // each run and with each standard library.
  std::mt19937 random(41);
  std::vector<std::string> corpus;
  for (int i = 0; i < 30000; ++i) {
    std::string text = prefixes[random() % 8];
    const int length = static_cast<int>(random() % 7);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    corpus.push_back(text);
  }
  std::string input;
  // Hex, because the texts may hold line breaks and NUL bytes while the script reads one text per
  // line. An empty text becomes an empty line and still gets its answer.
  for (const auto& text : corpus) input += velmora_test::to_hex(text) + "\n";
  // The pattern works on bytes, where \s means ASCII white space only, so 0x85 and 0xa0 count as
  // ordinary characters. The last piece of the split is dropped, as it only follows the final line
  // break.
  const auto result = velmora_test::run_python(
      "import re, sys\n"
      "p = re.compile(rb'^(https?:\\/\\/[^\\s<]+[^<.:,;\"\\'\\]\\s])')\n"
      "out = []\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    out.append('1' if p.fullmatch(bytes.fromhex(line)) else '0')\n"
      "print(''.join(out))\n",
      {}, input);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // One digit per text and the line break that print adds. The loop below indexes by this length,
  // so a mismatch has to stop the test.
  ASSERT_EQ(result.out.size(), corpus.size() + 1);
  size_t matches = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    EXPECT_EQ(ui::IsWebLink(corpus[i]), result.out[i] == '1') << velmora_test::to_hex(corpus[i]);
    matches += result.out[i] == '1';
  }
  // With 30000 texts, more than 1500 have to match.
  EXPECT_GT(matches, corpus.size() / 20);   // the corpus reaches both answers
}

// A stub "xdg-open" first on PATH: it notes its argument and exits with the status in its "status" file.
class DesktopOpenerTest : public LinkPolicyTest {
 protected:
  void SetUp() override {
    LinkPolicyTest::SetUp();
    bin = fs::canonical(dir.path()) / "bin";
    fs::create_directories(bin);
    // The status is read before the call is noted, so a test that saw the call may change it for the next.
    write_file(bin / "xdg-open", "#!/bin/sh\nstatus=$(cat '" + (bin / "status").string() +
                                     "' 2>/dev/null || echo 0)\nls /proc/$$/fd > '" + (bin / "fds").string() + "'\nprintf '%s\\n' \"$1\" >> '" +
                                     (bin / "calls").string() + "'\nexit $status\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Optional, so that a test can drop the changed PATH before its end, as the last one does.
    path.emplace().set("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(bin / "calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits (bounded) until the stub has seen `count` calls.
  std::vector<std::string> wait_calls(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After the deadline this returns what is there, so the caller's comparison fails and shows
    // the calls that did arrive.
    return calls();
  }
  bool open(const std::string& argument) {
    std::promise<bool> result;
    // The callback refers to the local promise. The get() below does not return before the
    // callback has set it, so the promise outlives that use even when the 30 seconds have passed.
    opener.Open(argument, [&](bool opened) { result.set_value(opened); });
    auto future = result.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  fs::path bin;
  std::optional<velmora_test::Scoped_Environment> path;
  velmora_test::Io_Thread io;
  // Declared after the thread it works on, so it is built later and destroyed first.
  ui::DesktopOpener opener{io.io};
};

TEST_F(DesktopOpenerTest, OneArgumentNoShellExitStatusReported) {
  // A shell would expand the $(...) and split at the semicolon; the stub must receive the text
  // unchanged as its first argument.
  EXPECT_TRUE(open("https://host/a?b=$(touch x)&c=;d"));
  write_file(bin / "status", "3");
  // A start that ends with a status other than 0 reports false, yet the call is noted all the
  // same.
  EXPECT_FALSE(open("mailto:someone"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"https://host/a?b=$(touch x)&c=;d", "mailto:someone"}));
}

TEST_F(DesktopOpenerTest, TheOpenerInheritsNoDescriptor) {
  const int null = ::open("/dev/null", O_RDONLY);
  // dup2 never copies the close-on-exec flag, so an ordinary fork and exec would hand number 200
  // to the child. The opener has to keep it back itself.
  const int inherited = ::dup2(null, 200);   // no close-on-exec
  ::close(null);
  ASSERT_EQ(inherited, 200);
  EXPECT_TRUE(open("https://host/a"));
  ::close(inherited);
  std::istringstream fds(read_file(bin / "fds"));
  std::vector<std::string> names;
  for (std::string name; fds >> name;) names.push_back(name);
  // Without this check an empty list would satisfy the next line and prove nothing.
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "200"), 0);
}

TEST_F(DesktopOpenerTest, AFailedFileOpensItsFolderAndSaysWhatTheDesktopShowed) {
  const std::string file = (downloads / "report.PDF").string();
  const auto shown = [&] {
    std::promise<ui::DesktopOpener::Shown> result;
    opener.OpenOrShowFolder(file, [&](ui::DesktopOpener::Shown s) { result.set_value(s); });
    auto future = result.get_future();
    return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? future.get()
                                                                                  : ui::DesktopOpener::Shown::File;
  };
  EXPECT_EQ(shown(), ui::DesktopOpener::Shown::File);
  EXPECT_EQ(calls(), std::vector<std::string>{file});
  // No handler for the file (xdg-open's 3, "a required tool could not be found"): its folder, once.
  write_file(bin / "status", "3");
  // No callback this time, so the calls file is polled. The stub fails for the folder too, and the
  // opener must not go on to the folder's parent.
  opener.OpenOrShowFolder(file);
  EXPECT_EQ(wait_calls(3), (std::vector<std::string>{file, file, downloads.string()}));
  // Nothing opens the folder either (no file manager on this desktop).
  EXPECT_EQ(shown(), ui::DesktopOpener::Shown::Nothing);
  // One call from the first success, then file and folder twice: 1 + 2 + 2 = 5.
  EXPECT_EQ(calls().size(), 5u);
  // Goes straight to the folder without trying the file, which makes it the sixth call.
  opener.OpenContainingFolder(file);
  EXPECT_EQ(wait_calls(6).back(), downloads.string());
}

TEST_F(DesktopOpenerTest, AMebibyteTargetNeitherCrashesNorOpens) {
  // 1048576 letters, while Linux allows 128 KiB for a single argument. A matcher that recurses per
  // character could run out of stack on such a length.
  const std::string huge = "https://host/" + std::string(1 << 20, 'a');
  EXPECT_TRUE(ui::IsWebLink(huge));
  // One dot at the end is enough to refuse the link, so the check has to reach the last character.
  EXPECT_EQ(ui::DecidePopup(huge + ".", env).action, Action::Nothing);
  EXPECT_FALSE(open(huge));   // more than one argument may hold: the opener does not start
  EXPECT_TRUE(calls().empty());
}

TEST_F(DesktopOpenerTest, DebiansOpenerReachesTheDefaultHandler) {
  if (!fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-utils is not installed";
  // Drops the stub from PATH, so the installed opener is found.
  path.reset();
  const fs::path data = fs::canonical(dir.path()) / "data";
  const fs::path config = fs::canonical(dir.path()) / "config";
  const fs::path record = fs::canonical(dir.path()) / "handled";
  write_file(data / "handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(data / "handler.sh", fs::perms::owner_all);
  // The entry registers the recorder for https links; the desktop's tools put the link in place of
  // %u.
  write_file(data / "applications" / "velmora-test-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (data / "handler.sh").string() +
                 " %u\nMimeType=x-scheme-handler/https;\n");
  // Makes the recorder the default for the scheme, which is what the opener asks for.
  write_file(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=velmora-test-recorder.desktop\n");
  const std::string data_s = data.string(), config_s = config.string();
  velmora_test::Scoped_Environment desktop;
  desktop.set("XDG_DATA_HOME", data_s);
  desktop.set("XDG_CONFIG_HOME", config_s);
  // Points the system-wide search at the test's directory too, so entries installed on the machine
  // cannot take the link.
  desktop.set("XDG_DATA_DIRS", data_s);
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID"}) {
    // Each of these could steer the opener to a particular desktop or browser instead of the
    // generic way.
    desktop.unset(name);
  }
  // The generic opener asks the scheme's default handler only on a desktop; no display is opened.
  desktop.set("WAYLAND_DISPLAY", "velmora-test-no-display");
  EXPECT_TRUE(open("https://example.org/page?q=1"));
  // Read at once without polling: the handler has to be finished by the time the opener reports
  // its status.
  EXPECT_EQ(read_file(record), "https://example.org/page?q=1\n");
}

}  // namespace
