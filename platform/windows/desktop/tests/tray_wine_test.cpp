// The notification-area icon under Wine (Xvfb, Wine's own tray window), through the cross-built scenario host:
// the icon added, changed and removed with the shell accepting each call, its tooltip cut to what the shell
// holds, icons loaded once by name, the clicks and the menu as shown, commands reaching their entries, the
// icon back after a taskbar restart and the exit entry ending the window and the icon.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop_session.h"
#include "desktop_wine_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Wine_Program;

class TrayWine : public velmora_test::Desktop_Host_Test {
protected:
    TrayWine() : Desktop_Host_Test("tray_test_host.exe") {}
};

// A 16 by 16 icon file of one colour (32 bits per pixel, everything opaque).
void WriteIcon(const std::filesystem::path& path, uint32_t bgra)
{
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const uint32_t image = 40 + 16 * 16 * 4 + 16 * 4;
    put(0, 2), put(1, 2), put(1, 2);                                // one icon
    put(16, 1), put(16, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2), put(image, 4), put(22, 4);
    put(40, 4), put(16, 4), put(32, 4), put(1, 2), put(32, 2);     // the bitmap: colour rows, then the mask
    for (int i = 0; i < 6; ++i) put(0, 4);
    for (int i = 0; i < 16 * 16; ++i) put(bgra, 4);
    for (int i = 0; i < 16; ++i) put(0, 4);
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(TrayWine, IconMenuAndCommandsReachTheShellAndTheEntries)
{
    velmora_test::Temp_Dir dir;
    const auto icons = dir.path() / "html/client_ui/images/icons";
    std::filesystem::create_directories(icons);
    WriteIcon(icons / "tray_not_connected.ico", 0xff808080);
    WriteIcon(icons / "client_normal.ico", 0xff00c000);
    const std::string tooltip = std::string(120, 'v') + " Client tip";  // 131 characters

    velmora_test::end_wine_session();  // the prefix's desktop starts anew, on this display

    velmora_test::Desktop_Session desktop({.display = true, .window_manager = false});
    Wine_Program p(host_path(), {"tray", velmora_test::windows_path(dir.path()), tooltip},
                   {"DISPLAY=" + desktop.display()});
    ASSERT_EQ(p.finish(120s), 0) << p.output() << p.errors();
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> order;  // notify calls, with a marker before the exit
    for (const auto& fields : velmora_test::tab_fields(p.output())) {
        if (fields.size() != 2) continue;
        values[fields[0]].push_back(velmora_test::from_hex(fields[1]));
        if (fields[0] == "notify" || fields[0] == "marker") order.push_back(velmora_test::from_hex(fields[1]));
    }
    using Row = std::vector<std::string>;
    EXPECT_EQ(values["found"], Row{"1"});
    EXPECT_EQ(values["present"], Row{"1"});

    // (message, flags, callback message, icon, accepted, tip): added with the default icon (1) and told the
    // version, the named icon (2) handed over once, the default again for a missing file, the named one from
    // the cache; re-added on the taskbar restart; removed by the exit entry and, harmlessly, by the destructor.
    const std::string tip = tooltip.substr(0, 127);
    const std::string flags = std::to_string(0x80 | 0x1 | 0x2 | 0x4);
    const std::string message = std::to_string(0x8001);
    EXPECT_EQ(order, (Row{"0:" + flags + ":" + message + ":1:1:" + tip,   // NIM_ADD
                          "4:" + flags + ":" + message + ":1:1:" + tip,   // NIM_SETVERSION
                          "1:" + flags + ":" + message + ":2:1:" + tip,   // NIM_MODIFY
                          "1:" + flags + ":" + message + ":1:1:" + tip,
                          "1:" + flags + ":" + message + ":2:1:" + tip,
                          "0:" + flags + ":" + message + ":2:1:" + tip,   // the taskbar restarted
                          "4:" + flags + ":" + message + ":2:1:" + tip,
                          "exit",
                          "2:128:0:0:1:",                                 // NIM_DELETE
                          "2:128:0:0:0:"}))
        << p.output();
    EXPECT_EQ(values["lost"], Row{"0"});
    EXPECT_EQ(values["restored"], Row{"1"});
    EXPECT_EQ(values["current"], (Row{"client_normal.ico", "", "client_normal.ico"}));

    // Ids by count; the entry inserted first shows first.
    EXPECT_EQ(values["ids"], Row{"40002:40003:40004"});
    EXPECT_EQ(values["click"], (Row{"0:0", "2:2", "1:1"}));
    // (id, separator, grayed, label): a new entry is grayed until enabled; the exit entry after a separator.
    EXPECT_EQ(values["menu"], (Row{"40004:0:1:Unmute output", "40002:0:0:Mute all output", "40003:1:0:",
                                   "40000:1:0:", "40001:0:0:Exit"}));
    EXPECT_EQ(values["command"], Row{"mute"});
    EXPECT_EQ(values["exit"], Row{"1"});
    // The window is gone, the message loop told to end, the icon no longer the shell's.
    EXPECT_EQ(values["after_exit"], Row{"0:1:0"});
}

}  // namespace
