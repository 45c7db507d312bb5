// The Windows desktop functions under Wine, through the cross-built scenario host: the autostart command
// split back by the system's own splitter, the Run value read with Wine's reg program and removed, the
// machine identifier against the registry, the system's error texts and the system information text against
// the build number the registry holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <regex>

#include "desktop_session.h"
#include "desktop_wine_fixture.h"
#include "test_tools.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Wine_Program;

const char kRunKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class DesktopWine : public velmora_test::Desktop_Host_Test {
protected:
    DesktopWine() : Desktop_Host_Test("desktop_test_host.exe") {}
    std::string host_result(const std::vector<std::string>& args)
    {
        auto values = host(args);
        return values["result"].empty() ? "<missing>" : values["result"][0];
    }
};

TEST_F(DesktopWine, QuotedArgumentsSplitBackUnchanged)
{
    const std::vector<std::string> arguments = {"--cpa=Work profile", "say \"hi\"", "C:\\My Dir\\", "a\\\"b",
                                                "--connect=velmora://host?x=\" --type=renderer", "plain"};
    std::vector<std::string> args = {"quote"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto values = host(args);
    ASSERT_EQ(values["split"].size(), arguments.size() + 1) << velmora_test::to_hex(values["command"].at(0));
    EXPECT_EQ(values["split"][0], "C:\\Program Files\\Velmora\\velmora.exe");
    EXPECT_EQ(std::vector<std::string>(values["split"].begin() + 1, values["split"].end()), arguments)
        << values["command"].at(0);
}

TEST_F(DesktopWine, AutostartWritesTheRunValueAndRemovesIt)
{
    const std::string command_line = "\"C:\\Program Files\\Velmora\\velmora.exe\" --minimized \"--cpa=Work profile\"";
    const std::string stored = "\"C:\\Program Files\\Velmora\\velmora.exe\" --minimized \"--cpa=Work profile\"";
    host_result({"autostart", "unset", command_line});   // whatever an earlier run left
    EXPECT_EQ(host_result({"autostart", "get", command_line}), "0");

    ASSERT_EQ(host_result({"autostart", "set", command_line}), "1");
    EXPECT_EQ(reg_query(kRunKey, "Velmora"), stored);
    EXPECT_EQ(host_result({"autostart", "get", command_line}), "1");
    EXPECT_EQ(host_result({"autostart", "get", command_line + " --extra"}), "0");
    // The next start splits the stored command into the same arguments.
    auto values = host({"run-value"});
    EXPECT_EQ(values["split"], (std::vector<std::string>{"C:\\Program Files\\Velmora\\velmora.exe", "--minimized",
                                                         "--cpa=Work profile"}));

    EXPECT_EQ(host_result({"autostart", "unset", command_line}), "1");
    EXPECT_EQ(reg_query(kRunKey, "Velmora"), std::nullopt);
    EXPECT_EQ(host_result({"autostart", "get", command_line}), "0");
    EXPECT_EQ(host_result({"autostart", "unset", command_line}), "0");   // nothing left to delete
}

TEST_F(DesktopWine, AutostartCommandMakesARelativeProgramPathAbsolute)
{
    auto values = host({"autostart-command", "velmora.exe --minimized"});
    ASSERT_EQ(values["command"].size(), 1u) << values["exception"].size();
    EXPECT_TRUE(std::regex_match(values["command"][0], std::regex("^\"[A-Za-z]:\\\\.*\\\\velmora\\.exe\" --minimized$")))
        << values["command"][0];
}

// The Linux path of a C: path inside the prefix.
std::filesystem::path in_prefix(const std::string& windows)
{
    EXPECT_EQ(windows.rfind("C:\\", 0), 0u) << windows;
    std::string rest = windows.substr(3);
    for (char& c : rest)
        if (c == '\\') c = '/';
    return velmora_test::wine_prefix() / "drive_c" / rest;
}

TEST_F(DesktopWine, FoldersLieInTheWineProfileUnderTheProfileName)
{
    const std::string profile = "wine-" + std::to_string(getpid());
    auto values = host({"folders", profile});
    for (const char* tag : {"product", "legacy", "logs", "cache", "downloads", "executable"})
        ASSERT_EQ(values[tag].size(), 1u) << tag;
    const std::regex user("^C:\\\\users\\\\[^\\\\]+\\\\AppData\\\\(Roaming|Local)\\\\(.*)$");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(values["product"][0], match, user)) << values["product"][0];
    EXPECT_EQ(match[1].str() + "\\" + match[2].str(), "Roaming\\Velmora\\" + profile);
    ASSERT_TRUE(std::regex_match(values["legacy"][0], match, user)) << values["legacy"][0];
    EXPECT_EQ(match[1].str() + "\\" + match[2].str(), "Roaming\\VL5Client_" + profile);
    ASSERT_TRUE(std::regex_match(values["logs"][0], match, user)) << values["logs"][0];
    EXPECT_EQ(match[1].str() + "\\" + match[2].str(), "Local\\Velmora\\Logs\\" + profile);
    ASSERT_TRUE(std::regex_match(values["cache"][0], match, user)) << values["cache"][0];
    EXPECT_EQ(match[1].str() + "\\" + match[2].str(), "Local\\Velmora\\Cache\\" + profile);

    EXPECT_TRUE(std::filesystem::is_directory(in_prefix(values["product"][0])));
    EXPECT_TRUE(std::filesystem::is_directory(in_prefix(values["logs"][0])));
    EXPECT_TRUE(std::filesystem::is_directory(in_prefix(values["cache"][0])));
    EXPECT_FALSE(std::filesystem::exists(in_prefix(values["legacy"][0])));
    EXPECT_TRUE(values["warning"].empty());
    EXPECT_NE(values["downloads"][0], "");
    EXPECT_EQ(values["executable"][0], velmora_test::windows_path(host_path().parent_path()) + "\\");
    for (const char* tag : {"product", "logs", "cache"}) std::filesystem::remove_all(in_prefix(values[tag][0]));
}

TEST_F(DesktopWine, AFolderBlockedByAFileIsReportedAndStillReturned)
{
    const std::string profile = "blocked-" + std::to_string(getpid());
    const std::string product = host({"folders", profile})["product"].at(0);
    const auto blocked = in_prefix(product);
    std::filesystem::remove_all(blocked);
    std::ofstream(blocked) << "a file where the configuration folder belongs";
    auto values = host({"folders", profile});
    std::filesystem::remove(blocked);
    for (const char* tag : {"logs", "cache"}) std::filesystem::remove_all(in_prefix(values[tag].at(0)));
    EXPECT_EQ(values["product"].at(0), product);
    EXPECT_EQ(values["warning"], std::vector<std::string>{"Failed to create " + product});
}

TEST_F(DesktopWine, UrlProtocolsAreRegisteredForTheRunningProgram)
{
    const std::string command = "\"" + velmora_test::windows_path(host_path()) + "\" --connect=\"%1\"";
    remove_url_registration();
    host({"url-protocols"});
    EXPECT_EQ(reg_query("HKCU\\Software\\Classes\\velmora\\shell\\open\\command", ""), command);
    EXPECT_EQ(reg_query("HKCU\\Software\\Classes\\velmora", "URL Protocol"), "");
    EXPECT_EQ(reg_query("HKCU\\Software\\Classes\\vl3server\\shell\\open\\command", ""), command);
    EXPECT_EQ(reg_query("HKCU\\Software\\RegisteredApplications", "VL5Client"),
              "Software\\Velmora\\VL5Client\\Capabilities");
    EXPECT_EQ(reg_query("HKCU\\Software\\Velmora\\VL5Client\\Capabilities\\UrlAssociations", "vl3server"),
              "Velmora.Client.5.Url.generic");

    // Registered: a second start changes nothing, even a value that was changed since.
    ASSERT_EQ(reg({"add", "HKCU\\Software\\Classes\\velmora\\shell\\open\\command", "/ve", "/d", "changed", "/f"}), 0);
    host({"url-protocols"});
    EXPECT_EQ(reg_query("HKCU\\Software\\Classes\\velmora\\shell\\open\\command", ""), "changed");

    // With the older client installed for the machine its class is left alone and both offer themselves.
    remove_url_registration();
    const std::string old_command = "\"C:\\Old Client\\client.exe\" \"%1\"";
    ASSERT_EQ(reg({"add", "HKLM\\Software\\Classes\\vl3server\\shell\\open\\command", "/ve", "/d", old_command, "/f"}), 0);
    host({"url-protocols"});
    EXPECT_EQ(reg_query("HKCU\\Software\\Classes\\Velmora.Client.3.Url.generic\\shell\\open\\command", ""),
              old_command);
    EXPECT_NE(reg({"query", "HKCU\\Software\\Classes\\vl3server"}), 0);
    EXPECT_EQ(reg_query("HKCU\\Software\\Classes\\velmora\\shell\\open\\command", ""), command);
    EXPECT_EQ(reg_query("HKCU\\Software\\RegisteredApplications", "VL3Client"),
              "Software\\Velmora\\VL3Client\\Capabilities");
    remove_url_registration();
}

// An installation deeper than MAX_PATH registers its whole program path, not one cut at 260 characters.
TEST_F(DesktopWine, UrlProtocolsNameAProgramPathLongerThanMaxPath)
{
    velmora_test::Temp_Dir deep;
    std::filesystem::path folder = deep.path();
    for (int i = 0; i < 6; ++i) folder /= std::string(50, static_cast<char>('a' + i));
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "velmora_host.exe";
    std::filesystem::copy_file(host_path(), program);
    const std::string windows = velmora_test::windows_path(program);
    ASSERT_GT(windows.size(), 260u);
    remove_url_registration();
    run(program, {"url-protocols"});
    EXPECT_EQ(reg_query("HKCU\\Software\\Classes\\velmora\\shell\\open\\command", ""),
              "\"" + windows + "\" --connect=\"%1\"");
    remove_url_registration();
}

// The connect pipe's name is one for the whole prefix: each test process has a prefix of its own, and the
// tests of one process run one after another.
TEST_F(DesktopWine, ConnectPipeHandsTextsToTheRunningServer)
{
    auto send = [&](const std::string& text) { return host_result({"connect-send", text}); };
    EXPECT_EQ(send("velmora://nobody"), "0");   // no server: false at once

    Wine_Program server(host_path(), {"connect-server", "3"});
    ASSERT_TRUE(server.wait_for_line("listening", 120s)) << server.output() << server.errors();
    ASSERT_NE(server.output().find("listening\t31"), std::string::npos) << server.output();
    // A second start's server says that the name is served and ends; the first keeps the name.
    auto second = host({"connect-server", "0"});
    EXPECT_EQ(second["listening"], std::vector<std::string>{"0"});
    ASSERT_EQ(second["log"].size(), 1u);
    EXPECT_NE(second["log"][0].find("another instance serves it"), std::string::npos) << second["log"][0];

    EXPECT_EQ(send("velmora://host?port=9987"), "1");
    EXPECT_EQ(send("surrogate"), "1");   // written, but not valid UTF-16: not emitted
    EXPECT_EQ(send("units:513"), "0");   // too long: the pipe is not opened
    EXPECT_EQ(send("units:512"), "1");
    EXPECT_EQ(send("vl3server://other"), "1");
    ASSERT_EQ(server.finish(120s), 0) << server.output() << server.errors();

    std::vector<std::string> messages;
    for (const auto& fields : velmora_test::tab_fields(server.output()))
        if (fields.size() == 2 && fields[0] == "message") messages.push_back(velmora_test::from_hex(fields[1]));
    EXPECT_EQ(messages, (std::vector<std::string>{"velmora://host?port=9987", std::string(512, 'x'),
                                                  "vl3server://other"}));
    EXPECT_NE(server.output().find("stopped"), std::string::npos);

    // A server that nobody calls stops without waiting for a client.
    Wine_Program idle(host_path(), {"connect-server", "0"});
    EXPECT_EQ(idle.finish(120s), 0) << idle.output() << idle.errors();
    EXPECT_NE(idle.output().find("stopped"), std::string::npos);
}

// What a writer that bypasses the client's checks may put in: 512 units without their NUL are still a text,
// a 513th unit (the buffer holds it, as the NUL's room) is not.
TEST_F(DesktopWine, ConnectPipeRefusesATextOfMoreThan512Units)
{
    Wine_Program server(host_path(), {"connect-server", "2"});
    ASSERT_TRUE(server.wait_for_line("listening", 120s)) << server.output() << server.errors();
    EXPECT_EQ(host_result({"connect-write", "513", "0"}), "1");
    EXPECT_EQ(host_result({"connect-write", "512", "0"}), "1");
    EXPECT_EQ(host_result({"connect-write", "3", "1"}), "1");
    ASSERT_EQ(server.finish(120s), 0) << server.output() << server.errors();
    std::vector<std::string> messages;
    for (const auto& fields : velmora_test::tab_fields(server.output()))
        if (fields.size() == 2 && fields[0] == "message") messages.push_back(velmora_test::from_hex(fields[1]));
    EXPECT_EQ(messages, (std::vector<std::string>{std::string(512, 'x'), "xxx"}));
}

// The client hands a link (which may carry passwords) only to a server of its own user. Wine runs every
// program as one user, so a server of another account cannot be made here: the check is shown answering for
// the running server's account and refusing another (the system's). (Wine also hands a pipe server an
// impersonation token whatever level the client asks for, so the client's identification-only request
// cannot be seen here either.)
TEST_F(DesktopWine, ConnectPipeClientTrustsOnlyItsOwnUsersServer)
{
    Wine_Program server(host_path(), {"connect-server", "1"});
    ASSERT_TRUE(server.wait_for_line("listening", 120s)) << server.output() << server.errors();
    auto self = host({"connect-check", "self"});
    EXPECT_EQ(self["user-known"], std::vector<std::string>{"1"});
    EXPECT_EQ(self["result"], std::vector<std::string>{"1"});
    EXPECT_EQ(host_result({"connect-check", "S-1-5-18"}), "0");
    EXPECT_EQ(host_result({"connect-send", "velmora://own-user"}), "1");
    ASSERT_EQ(server.finish(120s), 0) << server.output() << server.errors();


    // Without a user-only access list there is no pipe at all, rather than one with the default list.
    auto bare = host({"connect-no-security"});
    EXPECT_EQ(bare["created"], std::vector<std::string>{"0"});
    EXPECT_EQ(bare["served"], std::vector<std::string>{"0"});
}

// A pipe that took the name first, with one instance or room for more: the server never shares the name
// (where it did, a text could reach either), and the first pipe still gets the texts.
TEST_F(DesktopWine, ConnectPipeServerNeverJoinsATakenName)
{
    for (const char* instances : {"1", "2", "255"}) {
        SCOPED_TRACE(std::string("instances ") + instances);
        auto values = host({"connect-taken", instances});
        ASSERT_EQ(values["taken"], std::vector<std::string>{"1"});
        EXPECT_EQ(values["listening"], std::vector<std::string>{"0"});
        ASSERT_EQ(values["log"].size(), 1u);
        EXPECT_NE(values["log"][0].find("another instance serves it"), std::string::npos) << values["log"][0];
        EXPECT_EQ(values["sent"], std::vector<std::string>{"1"});
        EXPECT_EQ(values["first"], std::vector<std::string>{"velmora://first"});
        EXPECT_TRUE(values["message"].empty());
    }
}

// The running server's pipe as a client reads its security back: only the account that runs it and the
// system may open it, and the list does not take entries from elsewhere. A pipe made with the default
// security, read the same way, shows another list: the reading sees what the pipe was given.
TEST_F(DesktopWine, ConnectPipeLetsInOnlyItsOwnUser)
{
    auto values = host({"connect-security"});
    ASSERT_EQ(values["listening"], std::vector<std::string>{"1"});
    ASSERT_EQ(values["user"].size(), 1u);
    ASSERT_TRUE(values["connect-open-error"].empty() && values["connect-read-error"].empty())
        << values["connect-open-error"].size() << values["connect-read-error"].size();
    EXPECT_EQ(values["connect-protected"], std::vector<std::string>{"1"});
    std::set<std::string> accounts;
    for (const std::string& entry : values["connect"]) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(entry, match, std::regex("^0:([0-9a-f]+):(S-[0-9-]+)$"))) << entry;  // allowed
        EXPECT_NE(match[1].str(), "0") << entry;
        accounts.insert(match[2].str());
    }
    EXPECT_EQ(accounts, (std::set<std::string>{values["user"][0], "S-1-5-18"}));
    EXPECT_NE(values["default"], values["connect"]);
}

TEST_F(DesktopWine, MachineIdentifierMatchesTheRegistry)
{
    auto values = host({"machine-id"});
    ASSERT_EQ(values["product"].size(), 1u);
    ASSERT_EQ(values["address"].size(), 1u);
    EXPECT_EQ(values["product"][0],
              reg_query("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductId").value_or(""));
    // The adapter Wine reports (when any is Ethernet) in twelve upper-case digits.
    EXPECT_TRUE(std::regex_match(values["address"][0], std::regex("^([0-9A-F]{12})?$"))) << values["address"][0];
}

TEST_F(DesktopWine, LastErrorTextComesFromTheSystem)
{
    const auto not_found = host({"last-error", "2"});
    ASSERT_EQ(not_found.at("text").size(), 1u);
    EXPECT_NE(not_found.at("text")[0], "");
    const auto access = host({"last-error", "5"});
    EXPECT_NE(access.at("text").at(0), not_found.at("text")[0]);
    // A code the system has no message for.
    EXPECT_EQ(host({"last-error", "0x2fffffff"}).at("text").at(0), "");
}

TEST_F(DesktopWine, ShellOpensOnlyTargetsWithARegisteredExtension)
{
    // Wine reports Windows 7 unless told otherwise, and the checks apply from Windows 10 on; ".zzok" files and
    // "zzproto:" links open with a program that ends at once. Each test has a prefix of its own, so none of
    // these settings reaches another test.
    const std::vector<std::string> win10 = {"HKCU\\Software\\Wine\\AppDefaults\\desktop_test_host.exe", "/v", "Version"};
    for (const std::vector<std::string>& add :
         {std::vector<std::string>{"add", win10[0], win10[1], win10[2], "/d", "win10", "/f"},
          std::vector<std::string>{"add", "HKLM\\Software\\Classes\\.zzok", "/ve", "/d", "zzokfile", "/f"},
          std::vector<std::string>{"add", "HKLM\\Software\\Classes\\zzokfile\\shell\\open\\command", "/ve", "/d",
                                   "C:\\windows\\system32\\cmd.exe /c rem %1", "/f"},
          std::vector<std::string>{"add", "HKLM\\Software\\Classes\\zzproto", "/v", "URL Protocol", "/d", "", "/f"},
          std::vector<std::string>{"add", "HKLM\\Software\\Classes\\zzproto\\shell\\open\\command", "/ve", "/d",
                                   "C:\\windows\\system32\\cmd.exe /c rem %1", "/f"}}) {
        Wine_Program reg("reg", add);
        ASSERT_EQ(reg.finish(120s), 0) << reg.output() << reg.errors();
    }
    velmora_test::Temp_Dir dir;
    const auto dotted = dir.path() / "x.dir";
    std::filesystem::create_directories(dotted);
    std::ofstream(dotted / "readme") << "no extension";
    std::ofstream(dir.path() / "data.zzqq") << "unregistered";
    std::ofstream(dir.path() / "data.zzok") << "registered";
    const auto version = host({"sysinfo"})["text"];
    ASSERT_EQ(version.size(), 1u);
    ASSERT_NE(version[0].find("Windows 10"), std::string::npos) << version[0];
    const struct {
        std::string target;
        std::string opened;
    } cases[] = {
        // the last dot lies in the folder's name: ".dir\\readme" names no extension
        {velmora_test::windows_path(dotted / "readme"), "0"},
        {velmora_test::windows_path(dir.path() / "data.zzqq"), "0"},
        {velmora_test::windows_path(dir.path() / "data.zzok"), "1"},
        // a link of another scheme is checked like a path: its tail names the extension
        {"zzproto://host/page.zzqq", "0"},
        {"zzproto://host/page.zzok", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(host_result({"shell-open", c.target}), c.opened) << c.target;
    // Before Windows 10 nothing is checked: the same link goes to the shell, which opens it.
    Wine_Program unset("reg", {"delete", win10[0], "/v", "Version", "/f"});
    ASSERT_EQ(unset.finish(120s), 0);
    EXPECT_EQ(host_result({"shell-open", "zzproto://host/page.zzqq"}), "1");
    EXPECT_EQ(host_result({"shell-show", velmora_test::windows_path(dir.path() / "missing.txt")}), "0");
}

TEST_F(DesktopWine, WindowListShowsOtherProgramsWindowsWithTheProxyJoined)
{
    velmora_test::end_wine_session();  // the prefix's desktop starts anew, on this display
    velmora_test::Desktop_Session desktop({.display = true, .window_manager = false});
    const std::vector<std::string> display = {"DISPLAY=" + desktop.display()};
    Wine_Program owner(host_path(), {"window-owner"}, display);
    ASSERT_TRUE(owner.wait_for_line("ready", 120s)) << owner.output() << owner.errors();
    std::map<std::string, std::string> ids;  // name -> window id
    std::string pid;
    for (const auto& fields : velmora_test::tab_fields(owner.output())) {
        if (fields.size() != 2) continue;
        const std::string value = velmora_test::from_hex(fields[1]);
        if (fields[0] == "window") ids[value.substr(0, value.find(':'))] = value.substr(value.find(':') + 1);
        if (fields[0] == "pid") pid = value;
    }
    ASSERT_EQ(ids.size(), 9u);

    // The screen-share manager's listing: titled windows of other processes, tool windows left out.
    Wine_Program lister(host_path(), {"window-list", "5", "128"}, display);
    ASSERT_EQ(lister.finish(120s), 0) << lister.output() << lister.errors();
    struct Entry {
        std::string proxy, minimized, audio, title;
    };
    std::map<std::string, Entry> listed;  // the owner's entries by window id
    std::string result;
    for (const auto& fields : velmora_test::tab_fields(lister.output())) {
        if (fields.size() != 2) continue;
        if (fields[0] == "result") result = velmora_test::from_hex(fields[1]);
        if (fields[0] != "entry") continue;
        std::istringstream entry(velmora_test::from_hex(fields[1]));
        std::string id, process, active, title_hex;
        Entry e;
        entry >> id >> process >> e.proxy >> e.minimized >> e.audio >> active >> title_hex;
        e.title = velmora_test::from_hex(title_hex);
        if (process == pid) listed[id] = e;
    }
    EXPECT_EQ(result, "1");
    // Listed: the application windows and the owned window that asks for a taskbar button; the proxy is no
    // entry of its own but joined to the process's first entry, whichever the system enumerated first.
    std::set<std::string> listed_ids;
    for (const auto& [id, e] : listed) listed_ids.insert(id);
    EXPECT_EQ(listed_ids, (std::set<std::string>{ids["game"], ids["minimised"], ids["owned-app"]}));
    int joined = 0;
    for (const auto& [id, e] : listed) {
        joined += e.proxy == ids["proxy"];
        EXPECT_EQ(e.title.rfind("D3DProxy", 0), std::string::npos) << e.title;
        EXPECT_EQ(e.audio, "0") << "Wine reports a build before 19043";
    }
    EXPECT_EQ(joined, 1);
    EXPECT_EQ(listed[ids["minimised"]].minimized, "1");
    EXPECT_EQ(listed[ids["minimised"]].title, "Minimised one");
}

TEST_F(DesktopWine, SystemInformationNamesTheVersionWineReports)
{
    const std::string text = host({"sysinfo"}).at("text").at(0);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match,
                                 std::regex("^SystemInformation: Windows [0-9A-Za-z. ]+ \\(([0-9]+)\\) x64 \\(AMD or "
                                            "Intel\\) Binary: 64bit$")))
        << text;
    EXPECT_EQ(match[1].str(),
              reg_query("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber").value_or("?"));
}

}  // namespace
