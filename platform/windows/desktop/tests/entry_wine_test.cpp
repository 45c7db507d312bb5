// The program entry's Windows steps under Wine: a second start with a link hands it to the running client
// and ends before anything else; one without a link runs the whole preparation, receives its hotkey helper's
// record over the pipe and toggles the running client's main window through its tray; a subprocess ends
// with 0 once its parent has been killed; a link that breaks out of the registered open command's quotes
// ends its start before anything else.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_session.h"
#include "desktop_wine_fixture.h"
#include "test_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora_test::Wine_Program;
using Rows = std::vector<std::string>;

class EntryWine : public velmora_test::Desktop_Host_Test {
protected:
    EntryWine() : Desktop_Host_Test("entry_test_host.exe") {}
    void SetUp() override
    {
        Desktop_Host_Test::SetUp();
        if (IsSkipped()) return;
        // The program's folder: the entry and, beside it, a stand-in hotkey helper.
        const fs::path built = host_path().parent_path();
        fs::copy_file(host_path(), m_dir.path() / "entry_test_host.exe");
        fs::copy_file(built / "ipc_test_host.exe", m_dir.path() / "tapsentry.exe");
    }
    // Runs a second start of the program; its lines by tag, and the process's exit status in `status`.
    std::map<std::string, Rows> second(const Rows& args, int& status, const Rows& env = {})
    {
        Rows all = {"second"};
        all.insert(all.end(), args.begin(), args.end());
        Wine_Program p(m_dir.path() / "entry_test_host.exe", all, env);
        status = p.finish(120s);
        return tagged_values(p.output());
    }
    velmora_test::Temp_Dir m_dir;
};

TEST_F(EntryWine, LinkGoesToTheRunningClientAndTheStartEndsBeforeAnythingElse)
{
    Wine_Program server(velmora_test::windows_tree() / "platform/windows/desktop/desktop_test_host.exe", {"connect-server", "1"});
    ASSERT_TRUE(server.wait_for_line("listening", 120s)) << server.output() << server.errors();
    int status = -1;
    auto values = second({"velmora://host?port=9987"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(values["step"], (Rows{"url-protocols", "hand-over"}));
    EXPECT_EQ(values["exit"], Rows{"0"});
    ASSERT_EQ(server.finish(120s), 0) << server.output();
    EXPECT_EQ(tagged_values(server.output())["message"], Rows{"velmora://host?port=9987"});
}

TEST_F(EntryWine, StartBesideARunningClientStartsItsHelperTogglesTheMainWindowAndEndsWithDead)
{
    // Every run of the prefix is on the one display: a window made while the prefix's desktop runs without
    // one is not shown.
    velmora_test::end_wine_session();  // the prefix's desktop starts anew, on this display
    velmora_test::Desktop_Session desktop({.display = true, .window_manager = false});
    const Rows display = {"DISPLAY=" + desktop.display()};
    // Nobody runs: the link cannot be handed over, the start goes on, and no tray is there to tell.
    int status = -1;
    auto alone = second({"velmora://nobody"}, status, display);
    EXPECT_EQ(alone["step"], (Rows{"url-protocols", "hand-over", "shortcut", "activator", "io-thread", "update",
                                   "helper"}));
    ASSERT_EQ(alone["hotkey"].size(), 1u);
    EXPECT_EQ(alone["hotkey"][0].rfind("key record from \\\\.\\pipe\\vlipc.", 0), 0u) << alone["hotkey"][0];
    EXPECT_EQ(alone["error"], Rows{"Failed to start client, already running"});
    EXPECT_EQ(alone["exit"], Rows{"57005"});
    EXPECT_EQ(status, 0xDEAD & 0xff);  // what the system passes of the exit code

    Wine_Program running(host_path(), {"instance", velmora_test::windows_path(m_dir.path())}, display);
    ASSERT_TRUE(running.wait_for_line("ready", 120s)) << running.output() << running.errors();
    for (int start = 0; start < 2; ++start) {
        auto values = second({}, status, display);
        EXPECT_EQ(values["info"], Rows{"Switching to already running client"});
        EXPECT_TRUE(values["error"].empty());
        EXPECT_EQ(values["exit"], Rows{"57005"});
        EXPECT_EQ(values["hotkey"].size(), 1u);
    }
    ASSERT_EQ(running.finish(120s), 0) << running.output() << running.errors();
    // Shown normally, then minimized by the first start's press, then shown normally by the second's.
    EXPECT_EQ(tagged_values(running.output())["shown"], (Rows{"1", "2", "1"}));
}

// The link goes into the registered open command as the shell puts it there, and that command line starts the
// program: one that closes the command's quotes to add arguments of its own connects to nothing and runs no
// step, a plain one is handed to the running client.
TEST_F(EntryWine, ALinkThatBreaksOutOfTheOpenCommandsQuotesEndsTheStart)
{
    Wine_Program server(velmora_test::windows_tree() / "platform/windows/desktop/desktop_test_host.exe", {"connect-server", "1"});
    ASSERT_TRUE(server.wait_for_line("listening", 120s)) << server.output() << server.errors();
    remove_url_registration();
    const std::string program = velmora_test::windows_path(m_dir.path() / "entry_test_host.exe");
    const auto open = [&](const std::string& link) {
        auto values = run(m_dir.path() / "entry_test_host.exe", {"open-link", link});
        EXPECT_EQ(values["command"], Rows{"\"" + program + "\" --connect=\"" + link + "\""});
        return values;
    };
    // Every line both starts said, for a failure to show how far they came.
    const auto said = [](const std::map<std::string, Rows>& values) {
        std::string text = "the lines said:";
        for (const auto& [tag, rows] : values)
            for (const auto& row : rows) text += " [" + tag + "] " + row;
        return text;
    };
    for (const std::string link : {"velmora://x\" --type=renderer --renderer-cmd-prefix=\"cmd /c echo started",
                                   "vl3server://x\" \"velmora://other", "velmora://x\" -- \"--type=renderer"}) {
        SCOPED_TRACE(link);
        auto values = open(link);
        EXPECT_EQ(values["program-exit"], Rows{"1"}) << said(values);
        EXPECT_EQ(values["error"], Rows{"Refused a start whose connect link carries further arguments"}) << said(values);
        EXPECT_TRUE(values["step"].empty()) << said(values);
    }
    auto sound = open("velmora://host?port=9987&name=a b");
    EXPECT_EQ(sound["program-exit"], Rows{"0"});
    EXPECT_EQ(sound["step"], (Rows{"url-protocols", "hand-over"}));
    ASSERT_EQ(server.finish(120s), 0) << server.output();
    EXPECT_EQ(tagged_values(server.output())["message"], Rows{"velmora://host?port=9987&name=a b"});
    remove_url_registration();
}

TEST_F(EntryWine, SubprocessEndsWithZeroOnceItsParentIsKilled)
{
    auto values = host({"orphan"});
    EXPECT_EQ(values["started"], Rows{"1:1"});
    EXPECT_EQ(values["before"], Rows{"259"});  // still running while the parent lives
    EXPECT_EQ(values["child-exit"], Rows{"0"});
}

}  // namespace
