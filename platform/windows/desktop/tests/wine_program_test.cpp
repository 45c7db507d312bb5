// The Wine test programs' runner starts again a start that ended at once printing nothing (Wine's, before the
// program ran), and nothing else: a stand-in for wine counts its starts and fails the first ones as asked. Each
// test host says it started before anything else, so a host that crashed early is told from a start that never ran.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop_wine_fixture.h"
#include "test_tools.h"
#include "windows/test_host_start.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Wine_Program;

class WineProgram : public velmora_test::Desktop_Host_Test {
protected:
    WineProgram() : Desktop_Host_Test("monitor_test_host.exe") {}
    void SetUp() override
    {
        Desktop_Host_Test::SetUp();
        if (IsSkipped()) return;
        m_wine = m_dir.path() / "wine";
        // Its first argument is the program; the starts are counted beside it. The first $fails starts end
        // with 1 and print what $fail_out and $fail_err say; the later ones print "ran <n>" and end with 0.
        std::ofstream(m_wine) << "#!/bin/sh\n"
                                 "n=$(cat \"$1.count\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$1.count\"\n"
                                 "if [ $n -le \"$fails\" ]; then\n"
                                 "  [ -n \"$fail_out\" ] && echo \"$fail_out\"\n"
                                 "  [ -n \"$fail_err\" ] && echo \"$fail_err\" >&2\n"
                                 "  exit 1\n"
                                 "fi\n"
                                 "echo \"ran $n\"\n";
        std::filesystem::permissions(m_wine, std::filesystem::perms::owner_all);
        setenv("VELMORA_TEST_WINE", m_wine.c_str(), 1);
    }
    void TearDown() override { unsetenv("VELMORA_TEST_WINE"); }
    int starts() const
    {
        std::ifstream in(m_dir.path() / "program.count");
        int n = 0;
        in >> n;
        return n;
    }
    std::filesystem::path program() const { return m_dir.path() / "program"; }

    velmora_test::Temp_Dir m_dir;
    std::filesystem::path m_wine;
};

TEST_F(WineProgram, AStartThatPrintedNothingIsMadeAgainTwiceAtMost)
{
    struct Case {
        int fails;
        int code;
        int starts;
        std::string output;
    };
    for (const Case& c : {Case{1, 0, 2, "ran 2\n"}, Case{2, 0, 3, "ran 3\n"}, Case{5, 1, 3, ""}}) {
        std::filesystem::remove(m_dir.path() / "program.count");
        Wine_Program p(program(), {}, {"fails=" + std::to_string(c.fails)});
        EXPECT_EQ(p.finish(60s), c.code) << c.fails;
        EXPECT_EQ(starts(), c.starts) << c.fails;
        EXPECT_EQ(p.output(), c.output) << c.fails;
    }
}

TEST_F(WineProgram, AWaitForALineOutlastsAStartThatPrintedNothing)
{
    Wine_Program p(program(), {}, {"fails=1"});
    EXPECT_TRUE(p.wait_for_line("ran", 60s)) << p.output();
    EXPECT_EQ(p.finish(60s), 0);
    EXPECT_EQ(starts(), 2);
}

TEST_F(WineProgram, AStartThatSaidSomethingIsTheProgramsOwnEndAndNotMadeAgain)
{
    // The host's first line alone: a host that crashed right after it began.
    for (const std::string& said : std::vector<std::string>{"fail_out=no such scenario", "fail_err=err: cannot open",
                                                            "fail_out=" + std::string(velmora_test::kHostStarted)}) {
        std::filesystem::remove(m_dir.path() / "program.count");
        Wine_Program p(program(), {}, {"fails=1", said});
        EXPECT_FALSE(p.wait_for_line("ran", 60s)) << said;
        EXPECT_EQ(p.finish(60s), 1) << said;
        EXPECT_EQ(starts(), 1) << said;
    }
}

// Every test host the Wine tests run says it started as its first line, also on a scenario it does not know (its
// complaint then goes to standard error, and it ends with a failing code).
class WineTestHosts : public velmora_test::Desktop_Host_Test {
protected:
    WineTestHosts() : Desktop_Host_Test("desktop_test_host.exe") {}
};

TEST_F(WineTestHosts, EachSaysItStartedBeforeAnythingElse)
{
    const std::filesystem::path tree = velmora_test::windows_tree() / "platform/windows";
    for (const std::filesystem::path& host :
         {tree / "was_test_host.exe", tree / "desktop/desktop_test_host.exe", tree / "desktop/file_test_host.exe",
          tree / "desktop/ipc_test_host.exe", tree / "desktop/tray_test_host.exe", tree / "desktop/badge_test_host.exe",
          tree / "desktop/entry_test_host.exe", tree / "desktop/monitor_test_host.exe"}) {
        Wine_Program p(host, {"no-such-scenario"});
        EXPECT_NE(p.finish(120s), 0) << host;
        const std::vector<std::string> lines = p.lines();
        EXPECT_EQ(lines.empty() ? std::string("<nothing>") : lines.front(), velmora_test::kHostStarted)
            << host << ": " << p.output() << p.errors();
    }
}

}  // namespace
