// The portable rules of the Windows desktop functions: which file names Windows accepts, how an autostart
// command is written so that it splits back into the same arguments, which adapter identifies the machine,
// and the system information text for known and unknown versions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "windows/desktop/common/command_line_quoting.h"
#include "windows/desktop/common/file_name_rules.h"
#include "windows/desktop/common/machine_identifier_rules.h"
#include "windows/desktop/common/shell_open_rules.h"
#include "windows/desktop/common/system_information_text.h"

namespace {

// A name for a failure message, its bytes below 0x20 as \xNN.
std::string shown(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // be escaped as control characters. An escape takes four characters and the terminator, which
    // fits the buffer of eight.
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

using namespace com::velmora;
using namespace com::velmora::client::ui;

// A device name counts up to the first dot, so "LPT9.tar.gz" is refused while "file.COM1" passes.
// It must also match as a whole: "COM10", "CONSOLE" and a superscript digit followed by more text
// are ordinary names.
TEST(WindowsFileNames, ForbiddenCharactersReservedDevicesAndTrailingDotsOrBlanks) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"", false},          {"a<b", false},        {"a>b", false},      {"c:d", false},     {"say \"hi\"", false},
      {"a/b", false},       {"a\\b", false},       {"a|b", false},      {"why?", false},    {"*.txt", false},
      {"CON", false},       {"PRN.log", false},    {"AUX", false},      {"NUL", false},     {"COM1.txt", false},
      {"COM9", false},      {"LPT9.tar.gz", false}, {"name.", false},   {"name ", false},   {"COM10", true},
      {"file.COM1", true},  {"report.pdf", true},  {".hidden", true},   {"CONSOLE", true},  {"a b.txt", true},
      {"\xc3\xa4rger.txt", true}, {"COM\xc2\xb9x", true}, {"LPT\xc2\xb2\xc2\xb3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFileName(c.name), c.valid) << '"' << c.name << '"';
}

// Windows opens a device under these names whatever their case and extension: a channel file a server names
// "com1.txt" or "nul" would go to a serial port or nowhere. Control characters and NUL make no file name.
TEST(WindowsFileNames, DeviceNamesInAnyCaseAndControlCharacters) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of each literal. As a plain C string "a\0b.txt" would end after
  // "a", a valid name, and the embedded NUL would go untested. "a\x01" and "b" are separate
  // literals because the hex escape would otherwise take in the b. "aux .txt" shows that a blank
  // before the extension does not hide a device name.
  for (const std::string_view name :
       {"con"sv, "con.txt"sv, "Com1.txt"sv, "nul"sv, "lpt1.log"sv, "CONIN$"sv, "conout$.txt"sv, "COM0"sv, "lpt0.x"sv,
        "COM\xc2\xb9"sv, "lpt\xc2\xb2.txt"sv, "LPT\xc2\xb3"sv, "aux .txt"sv, "a\x01" "b"sv, "tab\there"sv,
        "line\nbreak"sv, "x\x1f"sv, "nul\0hidden"sv, "a\0b.txt"sv}) {
    EXPECT_FALSE(IsValidFileName(name)) << shown(name);
  }
}

TEST(WindowsCommandLine, ArgumentsAreQuotedOnlyWhereTheSplitterNeedsIt) {
  const struct {
    const wchar_t* argument;
    const wchar_t* written;
  } cases[] = {
      {L"--minimized", L"--minimized"},
      {L"C:\\dir\\file", L"C:\\dir\\file"},        // backslashes without a quote stand for themselves
      {L"", L"\"\""},                              // an empty argument must still be one
      {L"--cpa=Work profile", L"\"--cpa=Work profile\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},              // a\"b: the backslash before the quote doubles
      {L"C:\\My Dir\\", L"\"C:\\My Dir\\\\\""},    // a trailing backslash doubles before the closing quote
      {L"--connect=velmora://host?x=\"a b\" --x", L"\"--connect=velmora://host?x=\\\"a b\\\" --x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteCommandLineArgument(c.argument), c.written);
  }
}

// The program is quoted even when it has no blank, as the second case shows, while arguments
// follow the rule of QuoteCommandLineArgument.
TEST(WindowsCommandLine, AutostartCommandQuotesTheProgramAndEachArgument) {
  EXPECT_EQ(BuildAutostartCommand(L"C:\\Program Files\\Velmora\\velmora.exe", {L"--minimized", L"--cpa=My profile"}),
            L"\"C:\\Program Files\\Velmora\\velmora.exe\" --minimized \"--cpa=My profile\"");
  EXPECT_EQ(BuildAutostartCommand(L"C:\\velmora.exe", {}), L"\"C:\\velmora.exe\"");
}

// Each adapter before `wired` fails for its own reason: `virtualbox` is passed over although its
// type 6 and six bytes match, `wifi` has type 71, and `firewire` has eight address bytes. `second`
// would qualify too, so it proves that the first match wins.
TEST(MachineIdentifier, FirstRealEthernetAdapterGivesTheAddress) {
  const Network_Adapter virtualbox{6, {0x0a, 0x00, 0x27, 0x00, 0x00, 0x01}, "VirtualBox Host-Only Ethernet Adapter"};
  const Network_Adapter wifi{71, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, "Wireless"};
  const Network_Adapter firewire{6, {1, 2, 3, 4, 5, 6, 7, 8}, "Long address"};
  const Network_Adapter wired{6, {0x00, 0x1b, 0x21, 0xab, 0xcd, 0xef}, "Intel Ethernet"};
  const Network_Adapter second{6, {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}, "Second"};
  // Two upper-case hex digits per byte, without separators; the leading zero byte stays as "00".
  EXPECT_EQ(ChooseHardwareAddress({virtualbox, wifi, firewire, wired, second}), "001B21ABCDEF");
  EXPECT_EQ(ChooseHardwareAddress({virtualbox}), "");
  EXPECT_EQ(ChooseHardwareAddress({wifi, firewire}), "");
  EXPECT_EQ(ChooseHardwareAddress({}), "");
}

// The product type picks between names of one version: 6.1 is Windows 7 with type 1 and Server
// 2008 R2 with type 2. The `server_r2` flag matters for 5.2, where it adds "R2" to Server 2003;
// 6.1 gets its "R2" with the flag false. A service pack of 3 and 1 is written "SP3.1", 1 and 0
// "SP1", and a major of 0 leaves it out.
TEST(SystemInformationText, ReleasesServicePacksAndArchitectures) {
  const Windows_Processor x64{9, 8664};
  const struct {
    Windows_Version version;
    Windows_Processor processor;
    bool server_r2;
    const char* text;
  } cases[] = {
      {{10, 0, 22621, 0, 0, 1}, x64, false, "SystemInformation: Windows 11 (22621) x64 (AMD or Intel) Binary: 64bit"},
      {{10, 0, 22621, 0, 0, 3}, x64, false, "SystemInformation: Windows 11 (22621) x64 (AMD or Intel) Binary: 64bit"},
      {{10, 0, 17763, 0, 0, 3}, x64, false,
       "SystemInformation: Windows Server 2016 (17763) x64 (AMD or Intel) Binary: 64bit"},
      {{10, 0, 19045, 0, 0, 1}, x64, false, "SystemInformation: Windows 10 (19045) x64 (AMD or Intel) Binary: 64bit"},
      {{6, 1, 7601, 1, 0, 1}, {0, 586}, false, "SystemInformation: Windows 7 SP1 (7601) x86 Binary: 64bit"},
      {{6, 1, 7601, 1, 0, 2}, x64, false,
       "SystemInformation: Windows Server 2008 R2 SP1 (7601) x64 (AMD or Intel) Binary: 64bit"},
      {{5, 1, 2600, 3, 1, 1}, {0, 586}, false, "SystemInformation: Windows XP SP3.1 (2600) x86 Binary: 64bit"},
      {{5, 2, 3790, 2, 0, 3}, x64, true,
       "SystemInformation: Windows Server 2003 R2 SP2 (3790) x64 (AMD or Intel) Binary: 64bit"},
      {{5, 2, 3790, 0, 0, 3}, {6, 2200}, false, "SystemInformation: Windows Server 2003 (3790) Intel Itanium-based Binary: 64bit"},
      {{6, 3, 9600, 0, 0, 1}, {5, 0}, false, "SystemInformation: Windows 8.1 (9600) ARM Binary: 64bit"},
      {{10, 0, 19045, 0, 0, 1}, {12, 0}, false, "SystemInformation: Windows 10 (19045) Unknown architecture Binary: 64bit"},
      // No name: the generic form, whose trailing blank gives two before the build.
      {{6, 4, 9841, 0, 0, 1}, x64, false,
       "SystemInformation: Windows 9 8664 {6} {4} {9841}  (9841) x64 (AMD or Intel) Binary: 64bit"},
      {{10, 1, 19045, 0, 0, 1}, x64, false,
       "SystemInformation: Windows 9 8664 {10} {1} {19045}  (19045) x64 (AMD or Intel) Binary: 64bit"},
      {{11, 0, 30000, 0, 0, 1}, x64, false,
       "SystemInformation: Windows 9 8664 {11} {0} {30000}  (30000) x64 (AMD or Intel) Binary: 64bit"},
      // 5.3 and later 5.x are known but unnamed.
      {{5, 3, 100, 0, 0, 1}, x64, false, "SystemInformation:  (100) x64 (AMD or Intel) Binary: 64bit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemInformationText(c.version, c.processor, c.server_r2), c.text);
  }
  // Without a version the processor is left out as well, though a known one is passed; only the
  // "Binary" ending remains.
  EXPECT_EQ(SystemInformationText(std::nullopt, x64, false),
            "SystemInformation: Error getting system information Binary: 64bit");
}

TEST(ShellOpenRules, WebAndMailLinksAndFoldersSkipTheChecksOnlyFromVersion10On) {
  const struct {
    const wchar_t* target;
    bool folder;
    uint32_t major;
    bool checked;
  } cases[] = {
      {L"https://example.com/a.b", false, 10, false}, {L"http://x", false, 11, false},
      {L"mailto:a@b.c", false, 10, false},            {L"HTTPS://example.com/a.b", false, 10, true},
      {L"Https://x", false, 10, true},                {L"C:\\docs\\a.pdf", false, 10, true},
      {L"C:\\docs", true, 10, false},                 {L"C:\\docs\\a.pdf", false, 6, false},
      {L"C:\\docs\\a.pdf", false, 0, false},          {L"ftp://x/y.txt", false, 10, true},
  };
  // Copying the wide characters one by one into a narrow string is enough for the message because
  // the targets in the table are plain ASCII.
  for (const auto& c : cases)
    EXPECT_EQ(NeedsOpenChecks(c.target, c.folder, c.major), c.checked)
        << std::string(c.target, c.target + wcslen(c.target)) << " " << c.major;
  // The extension is whatever follows the last dot of the whole target, dot included. Folders are
  // not told apart, so a dot in a folder name counts when the file has none; without any dot the
  // result is empty.
  EXPECT_EQ(OpenTargetExtension(L"C:\\a.b\\file"), L".b\\file");
  EXPECT_EQ(OpenTargetExtension(L"C:\\docs\\report.tar.gz"), L".gz");
  EXPECT_EQ(OpenTargetExtension(L"C:\\docs\\README"), L"");
}

}  // namespace
