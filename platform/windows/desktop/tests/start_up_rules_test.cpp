// The Windows start-up's decisions: the preparation's order and where it ends the process, what a tray
// click does to the main window by its show command, the interface locale and the already-running exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/desktop/common/start_menu_rules.h"
#include "windows/desktop/common/start_up_rules.h"

namespace {

using namespace com::velmora::client::ui;

// Steps that record their names; the link, the hand-overs' answers and a failing COM start are set per case.
struct Recording_Steps {
    // The names in the order the steps ran; comparing the whole list also catches a step that ran
    // twice or should not have run.
    std::vector<std::string> calls;
    std::string link;
    bool link_taken = false;
    bool update_taken = false;
    bool com_fails = false;

    // The steps hold a pointer to this recorder, so it must stay in place and outlive them. They
    // read link, link_taken and the other settings when they run, not when steps() is called.
    Browser_Preparation steps()
    {
        Browser_Preparation s;
        // Makes a step that only records its name. The inner lambda keeps the bare pointer, which
        // holds because the names passed in are string literals.
        const auto note = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        s.register_url_protocols = note("url");
        s.connect_link = [this] { calls.push_back("link"); return link; };
        s.hand_over_link = [this](const std::string& text) { calls.push_back("hand-over " + text); return link_taken; };
        s.stamp_shortcut = [this] {
            // Recorded before the throw, so a failing stamp still shows up as the last call.
            calls.push_back("shortcut");
            if (com_fails) throw com_exception(static_cast<int32_t>(0x80004005));
        };
        s.register_toast_activator = note("activator");
        s.start_io_thread = note("io-start");
        s.stop_io_thread = note("io-stop");
        s.hand_off_update = [this] { calls.push_back("update"); return update_taken; };
        s.start_hotkey_helper = note("helper");
        return s;
    }
};

TEST(StartUpRules, PreparationRunsInOrderAndEndsTheProcessOnlyAfterAHandOver)
{
    using Calls = std::vector<std::string>;
    // The run without a link: hand-over is missing because an empty link is not offered to anyone,
    // while the link itself is still asked for.
    const Calls full = {"url", "link", "shortcut", "activator", "io-start", "update", "helper"};
    struct Case {
        const char* name;
        std::string link;
        bool link_taken, update_taken;
        // nullopt means the process goes on starting; 0 is the exit code after another process
        // took over the link or the update.
        std::optional<int> exit;
        Calls calls;
    } cases[] = {
        {"no link", "", false, false, std::nullopt, full},
        {"link taken", "velmora://a", true, false, 0, {"url", "link", "hand-over velmora://a"}},
        {"link not taken", "velmora://a", false, false, std::nullopt,
         {"url", "link", "hand-over velmora://a", "shortcut", "activator", "io-start", "update", "helper"}},
        {"update handed off", "", false, true, 0,
         {"url", "link", "shortcut", "activator", "io-start", "update", "io-stop"}},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, since calls only grows and would otherwise carry over the
        // steps of the case before.
        Recording_Steps r;
        r.link = c.link;
        r.link_taken = c.link_taken;
        r.update_taken = c.update_taken;
        // When the update is taken, the I/O thread is already running, so io-stop must follow
        // update and the helper is not started. A taken link ends the process before the thread
        // starts, so that list has no io-stop.
        EXPECT_EQ(prepare_browser_process(r.steps()), c.exit) << c.name;
        EXPECT_EQ(r.calls, c.calls) << c.name;
    }

    Recording_Steps failing;
    failing.com_fails = true;
    // The exception passes through the preparation to its caller, and the steps after the stamp do
    // not run.
    EXPECT_THROW(prepare_browser_process(failing.steps()), com_exception);
    EXPECT_EQ(failing.calls, (Calls{"url", "link", "shortcut"}));  // no I/O thread left running
}

TEST(StartUpRules, OnlyALeftPressActsAndTheShowCommandDecidesHow)
{
    using B = Tray_Click_Button;
    using T = Tray_Click_Type;
    using A = Main_Window_Action;
    // With a left press, show values 1, 5, 9 and 10 minimize, 0, 2, 3, 6 and 7 bring the window
    // back to normal, and 4, 8 and 11 do nothing. The last four rows use show values that do act
    // on a left press, so their None comes from the button or the click type alone.
    struct Case {
        B button;
        T type;
        uint32_t show;
        A expected;
    } cases[] = {
        {B::Left, T::Down, 1, A::Show_Minimized},  {B::Left, T::Down, 5, A::Show_Minimized},
        {B::Left, T::Down, 9, A::Show_Minimized},  {B::Left, T::Down, 10, A::Show_Minimized},
        {B::Left, T::Down, 0, A::Show_Normal},     {B::Left, T::Down, 2, A::Show_Normal},
        {B::Left, T::Down, 3, A::Show_Normal},     {B::Left, T::Down, 6, A::Show_Normal},
        {B::Left, T::Down, 7, A::Show_Normal},     {B::Left, T::Down, 4, A::None},
        {B::Left, T::Down, 8, A::None},            {B::Left, T::Down, 11, A::None},
        {B::Left, T::Up, 1, A::None},              {B::Left, T::DoubleClick, 2, A::None},
        {B::Right, T::Down, 1, A::None},           {B::Middle, T::Down, 2, A::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(main_window_action(c.button, c.type, c.show), c.expected)
            << int(c.button) << ":" << int(c.type) << " show " << c.show;
}

TEST(StartUpRules, LocaleHelperArgumentAndAlreadyRunningExit)
{
    // With no locale set, language and country are joined by an underscore: de and DE give de_DE.
    // A set locale is taken as it is, so fr gains no country.
    EXPECT_EQ(interface_locale("", "de", "DE"), "de_DE");
    EXPECT_EQ(interface_locale("fr", "de", "DE"), "fr");
    EXPECT_EQ(hotkey_helper_argument("\\\\.\\pipe\\vlipc.1.2.3"), "--vl-ipc-handle=\\\\.\\pipe\\vlipc.1.2.3");

    std::vector<std::pair<bool, std::string>> lines;
    const auto log = [&](bool error, const std::string& line) { lines.emplace_back(error, line); };
    // The flag changes only the log line and whether it counts as an error; the exit code is the
    // same both ways.
    EXPECT_EQ(already_running_exit(true, log), 0xDEAD);
    EXPECT_EQ(already_running_exit(false, log), 0xDEAD);
    EXPECT_EQ(lines, (std::vector<std::pair<bool, std::string>>{{false, "Switching to already running client"},
                                                                {true, "Failed to start client, already running"}}));
}

// The arguments are what the system's splitter makes of the registered command with the link in place of
// "%1": "<program>" --connect="<link>".
TEST(StartUpRules, AStartWithTheConnectSwitchTakesNothingElse)
{
    using Args = std::vector<std::string>;
    // A refused start has an empty link, but an empty link alone does not mean refused: a lone
    // connect switch whose value is no link, or no arguments at all, also give one. Hence both
    // fields are checked in every case.
    struct Case {
        Args arguments;
        bool refused;
        std::string link;
    } cases[] = {
        {{"--connect=velmora://host?port=9987"}, false, "velmora://host?port=9987"},
        {{"--connect=vl3server://host with blanks"}, false, "vl3server://host with blanks"},
        // velmora://x" --type=renderer "--renderer-cmd-prefix=calc
        {{"--connect=velmora://x", "--type=renderer", "--renderer-cmd-prefix=calc"}, true, ""},
        // velmora://x" "velmora://other
        {{"--connect=velmora://x", "velmora://other"}, true, ""},
        // velmora://x" -- "--type=renderer: after "--" an argument is plain, but it is there
        {{"--connect=velmora://x", "--", "--type=renderer"}, true, ""},
        // a second connect switch of another spelling
        {{"--connect=velmora://x", "-CONNECT=velmora://y"}, true, ""},
        {{"--Connect=velmora://x", "--type=renderer"}, true, ""},
        // velmora://x\ escapes the closing quote: one argument, which is no link
        {{"--connect=velmora://x\""}, false, ""},
        {{"--connect=https://elsewhere"}, false, ""},
        {{"--connect="}, false, ""},
        // no connect switch: the first plain link, the rest untouched
        {{"--minimized", "vl3server://a", "velmora://b"}, false, "vl3server://a"},
        {{"--", "--connect=velmora://x"}, false, ""},
        {{"--connected=velmora://x", "--type=renderer"}, false, ""},
        {{}, false, ""},
    };
    for (const auto& c : cases) {
        // Brackets around each argument keep the boundaries visible in a failure message, where
        // one argument with blanks would otherwise look like several.
        std::string shown;
        for (const auto& a : c.arguments) shown += " [" + a + "]";
        // Anything beside a leading connect switch refuses the start, whatever the spelling of the
        // switch. --connected= is a different switch, and --connect= after -- is plain text, so
        // neither refuses.
        const Link_Start start = link_start(c.arguments);
        EXPECT_EQ(start.refused, c.refused) << shown;
        EXPECT_EQ(start.link, c.link) << shown;
    }
}

}  // namespace
