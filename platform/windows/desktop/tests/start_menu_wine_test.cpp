// The Start-menu shortcut's stamp and the toast activator's registration under Wine: the server path read
// back with Wine's reg program as the program moves and after its server key was removed; the stamp keeping
// what the shortcut held, creating none where there is none, and choosing the user's or the machine's
// Start menu by where the program is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_wine_fixture.h"
#include "test_tools.h"

namespace {

namespace fs = std::filesystem;
using velmora_test::Wine_Program;

const char kServerKey[] = "HKCU\\Software\\Classes\\CLSID\\{5C4D8D77-5B87-40CA-884E-F56858227E5C}\\LocalServer32";
const char kLinkBelow[] = "Microsoft/Windows/Start Menu/Programs/Velmora.lnk";

class StartMenuWine : public velmora_test::Desktop_Host_Test {
protected:
    StartMenuWine() : Desktop_Host_Test("desktop_test_host.exe") {}

    // The prefix's user profile folder.
    static fs::path user_profile()
    {
        for (const auto& entry : fs::directory_iterator(velmora_test::wine_prefix() / "drive_c/users"))
            if (entry.path().filename() != "Public") return entry.path();
        return {};
    }
    static fs::path copy_host(const fs::path& from, const fs::path& folder)
    {
        fs::create_directories(folder);
        fs::copy_file(from, folder / from.filename(), fs::copy_options::overwrite_existing);
        return folder / from.filename();
    }
};

TEST_F(StartMenuWine, ToastServerIsRegisteredBesideTheRunningProgramAtEveryStart)
{
    auto values = run(host_path(), {"toast-activator"});
    ASSERT_EQ(values["result"], std::vector<std::string>{"1"}) << values["exception"].front();
    EXPECT_EQ(reg_query(kServerKey, ""), velmora_test::windows_path(host_path().parent_path()) + "\\alertbridge.exe");

    // The program moved: the next start writes the new folder.
    const fs::path moved = copy_host(host_path(), velmora_test::wine_prefix() / "drive_c/Moved Velmora");
    EXPECT_EQ(run(moved, {"toast-activator"})["result"], std::vector<std::string>{"1"});
    EXPECT_EQ(reg_query(kServerKey, ""), "C:\\Moved Velmora\\alertbridge.exe");

    // The CLSID's key stands without its server key: the server key is made again.
    Wine_Program remove("reg", {"delete", kServerKey, "/f"});
    ASSERT_EQ(remove.finish(std::chrono::seconds(120)), 0) << remove.output();
    ASSERT_EQ(reg_query(kServerKey, ""), std::nullopt);
    EXPECT_EQ(run(moved, {"toast-activator"})["result"], std::vector<std::string>{"1"});
    EXPECT_EQ(reg_query(kServerKey, ""), "C:\\Moved Velmora\\alertbridge.exe");
}

TEST_F(StartMenuWine, StampKeepsTheShortcutsContentsAndCreatesNone)
{
    const fs::path machine_link = velmora_test::wine_prefix() / "drive_c/ProgramData" / kLinkBelow;
    const fs::path user_link = user_profile() / "AppData/Roaming" / kLinkBelow;
    fs::remove(machine_link);
    fs::remove(user_link);
    // No shortcut: none is made.
    EXPECT_EQ(host({"shortcut-stamp"})["result"], std::vector<std::string>{"0"});
    EXPECT_FALSE(fs::exists(machine_link));
    EXPECT_FALSE(fs::exists(user_link));

    // The built host runs from outside the user's local folder: the machine's shortcut is stamped and keeps
    // its target, arguments and icon.
    const std::string machine_path = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora.lnk";
    fs::create_directories(machine_link.parent_path());
    ASSERT_EQ(host({"shortcut-make", machine_path, "C:\\windows\\notepad.exe", "--minimized --cpa=\"Work x\"",
                    "C:\\windows\\notepad.exe"})["result"],
              std::vector<std::string>{"1"});
    const auto made = fs::last_write_time(machine_link);
    EXPECT_EQ(host({"shortcut-stamp"})["result"], std::vector<std::string>{"0"});
    // Saved again: every property call of the stamp succeeded. (Wine's shortcut keeps no property store, so
    // the application id and activator it was given do not read back here.)
    EXPECT_GT(fs::last_write_time(machine_link), made);
    auto read = host({"shortcut-read", machine_path});
    EXPECT_EQ(read["loaded"], std::vector<std::string>{"1"});
    EXPECT_EQ(read["target"], std::vector<std::string>{"C:\\windows\\notepad.exe"});
    EXPECT_EQ(read["arguments"], std::vector<std::string>{"--minimized --cpa=\"Work x\""});
    EXPECT_EQ(read["icon"], std::vector<std::string>{"C:\\windows\\notepad.exe,2"});
    EXPECT_FALSE(fs::exists(user_link));

    // Installed below the user's local folder: the user's shortcut is stamped, the machine's left alone.
    const fs::path per_user = copy_host(host_path(), user_profile() / "AppData/Local/Velmora");
    const std::string user_path = "C:\\users\\" + user_profile().filename().string() +
                                  "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Velmora.lnk";
    fs::create_directories(user_link.parent_path());
    ASSERT_EQ(run(per_user, {"shortcut-make", user_path, "C:\\windows\\notepad.exe"})["result"],
              std::vector<std::string>{"1"});
    const auto user_made = fs::last_write_time(user_link);
    const auto machine_stamped = fs::last_write_time(machine_link);
    EXPECT_EQ(run(per_user, {"shortcut-stamp"})["result"], std::vector<std::string>{"0"});
    EXPECT_GT(fs::last_write_time(user_link), user_made);
    EXPECT_EQ(fs::last_write_time(machine_link), machine_stamped);
}

TEST_F(StartMenuWine, ReplacedShortcutKeepsItsArgumentsUnlessNewOnesAreGiven)
{
    const std::string path = "C:\\replaced.lnk";
    ASSERT_EQ(host({"shortcut-make", path, "C:\\windows\\notepad.exe", "--keep \"me\""})["result"],
              std::vector<std::string>{"1"});
    ASSERT_EQ(host({"shortcut-replace", path, "C:\\windows\\regedit.exe"})["result"], std::vector<std::string>{"1"});
    auto read = host({"shortcut-read", path});
    EXPECT_EQ(read["target"], std::vector<std::string>{"C:\\windows\\regedit.exe"});
    EXPECT_EQ(read["arguments"], std::vector<std::string>{"--keep \"me\""});
    ASSERT_EQ(host({"shortcut-replace", path, "C:\\windows\\notepad.exe", "--new"})["result"],
              std::vector<std::string>{"1"});
    EXPECT_EQ(host({"shortcut-read", path})["arguments"], std::vector<std::string>{"--new"});
    // Nothing to replace: nothing is written.
    EXPECT_EQ(host({"shortcut-replace", "C:\\absent.lnk", "C:\\windows\\notepad.exe"})["result"],
              std::vector<std::string>{"0"});
    EXPECT_FALSE(fs::exists(velmora_test::wine_prefix() / "drive_c/absent.lnk"));
}

}  // namespace
