// The start-up's shortcut and activator rules: the exception's text, which Start menu holds the stamped
// shortcut and when there is none to stamp, and where the toast server is looked for.
#include <gtest/gtest.h>

#include <string>

#include "windows/desktop/common/start_menu_rules.h"

namespace {

using namespace com::velmora::client::ui;

// A result is signed but is printed as its unsigned bits, always padded to eight digits, so
// failures and small values read alike.
TEST(StartMenuRules, ComExceptionTextHoldsItsOwnResultInEightUpperCaseDigits)
{
    // 0x80070005 does not fit a positive int32_t, so the cast stores a negative number; the text
    // must still show the bits, and casting the result back to uint32_t gives the same value
    // again.
    const com_exception denied(static_cast<int32_t>(0x80070005));
    const com_exception small(0x2a);
    EXPECT_STREQ(denied.what(), "Failure with HRESULT of 80070005");
    EXPECT_STREQ(small.what(), "Failure with HRESULT of 0000002A");
    EXPECT_EQ(static_cast<uint32_t>(denied.result()), 0x80070005u);
    const com_exception copy = denied;
    EXPECT_STREQ(copy.what(), "Failure with HRESULT of 80070005");

    EXPECT_NO_THROW(check_status(0));
    try {
        // 5 is positive, which the usual SUCCEEDED test would count as success; check_status
        // throws on it all the same and keeps the value.
        check_status(5);
        // Without this line a check_status that simply returned would pass, since the other
        // expectation stands in the catch block.
        ADD_FAILURE() << "no exception";
    } catch (const com_exception& e) {
        EXPECT_EQ(e.result(), 5);
    }
}

TEST(StartMenuRules, ShortcutIsInTheUsersStartMenuOnlyForAProgramBelowTheLocalFolder)
{
    const std::wstring local = L"C:\\Users\\ann\\AppData\\Local";
    const std::wstring roaming = L"C:\\Users\\ann\\AppData\\Roaming";
    const std::wstring machine = L"C:\\ProgramData";
    const std::wstring user_link = roaming + kShortcutBelowFolder;
    const std::wstring machine_link = machine + kShortcutBelowFolder;
    // The longest base folder that still fits: the limit counts the closing null, so base and
    // fixed tail together fill kShortcutPathUnits - 1 units. The last case adds one more unit and
    // must get no path rather than a cut one.
    const std::wstring long_base(kShortcutPathUnits - 1 - std::wstring(kShortcutBelowFolder).size(), L'x');
    struct Case {
        const char* name;
        std::optional<std::wstring> local;
        std::wstring folder;
        std::optional<std::wstring> app_data;
        std::optional<std::wstring> program_data;
        std::optional<std::wstring> expected;
    } cases[] = {
        {"per user", local, local + L"\\Velmora", roaming, machine, user_link},
        {"elsewhere", local, L"C:\\Program Files\\Velmora", roaming, machine, machine_link},
        {"prefix compared case-sensitively", local, L"c:\\users\\ann\\appdata\\local\\Velmora", roaming, machine,
         machine_link},
        {"no local folder", std::nullopt, local + L"\\Velmora", roaming, machine, machine_link},
        {"per user without the roaming folder", local, local + L"\\Velmora", std::nullopt, machine, std::nullopt},
        {"machine without the program-data folder", local, L"D:\\Velmora", roaming, std::nullopt, std::nullopt},
        {"fills the buffer with its null", local, L"D:\\Velmora", roaming, long_base,
         long_base + kShortcutBelowFolder},
        {"one unit too long", local, L"D:\\Velmora", roaming, long_base + L"x", std::nullopt},
    };
    // Expected values are optionals, so a case with nullopt passes only when no path comes back,
    // not when an empty one does.
    for (const auto& c : cases)
        EXPECT_EQ(start_menu_shortcut_path(c.local, c.folder, c.app_data, c.program_data), c.expected) << c.name;
}

TEST(StartMenuRules, ToastServerIsBesideTheProgram)
{
    EXPECT_EQ(toast_server_path(L"C:\\Program Files\\Velmora\\velmora.exe"),
              L"C:\\Program Files\\Velmora\\alertbridge.exe");
    // A program path without a folder gives the bare server name, with no backslash put before it.
    EXPECT_EQ(toast_server_path(L"velmora.exe"), L"alertbridge.exe");
}

}  // namespace
