// The Linux build's plug-in loader binds the cross-built Windows backend by the names its export table holds.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_tools.h"
#include "velm_audio/velm_audio/private/sound_backend_interface.h"
#include "wine_host.h"

namespace com::velmora::audio {
namespace {

// The names in the DLL's export table, as the toolchain's objdump prints them ("[   0] name").
std::set<std::string> exports_of(const std::filesystem::path& dll)
{
    const auto dump = velmora_test::run_process({"x86_64-w64-mingw32-objdump", "-p", dll.string()});
    EXPECT_EQ(dump.exit_code, 0) << dump.err;
    std::set<std::string> names;
    std::istringstream in(dump.out);
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (in_table && line.find('[') == std::string::npos) in_table = false;
        if (!in_table) continue;
        const auto close = line.find(']');
        if (line.find('[') == std::string::npos || close == std::string::npos) continue;
        std::string name = line.substr(close + 1);
        name.erase(0, name.find_first_not_of(' '));
        if (!name.empty()) names.insert(name);
    }
    return names;
}

TEST(WasLoaderContract, TheLoaderBindsEveryExportOfTheWindowsPlugin)
{
    if (velmora_test::windows_tree().empty()) GTEST_SKIP() << "no cross-built Windows tree (VELMORA_WINDOWS_BIN_DIR)";
    if (velmora_test::run_process({"sh", "-c", "command -v x86_64-w64-mingw32-objdump"}).exit_code != 0)
        GTEST_SKIP() << "x86_64-w64-mingw32-objdump is not installed (package binutils-mingw-w64-x86-64)";
    const auto dll = velmora_test::windows_tree() / "platform/windows/vl3soundbackend_was.dll";
    ASSERT_TRUE(std::filesystem::exists(dll)) << dll;
    const std::set<std::string> names = exports_of(dll);
    EXPECT_EQ(names.size(), 15u);
    for (const auto& name : names) EXPECT_EQ(name.rfind("vl3soundbackend_", 0), 0u) << name;

    // Every name the loader asks for is in the table (an address stands in for each), and nothing else is asked.
    std::set<std::string> asked;
    static char slot;
    auto lib = BackendLibrary::bind(dll.string(), [&](const char* name) -> void* {
        asked.insert(name);
        return names.count(name) ? &slot : nullptr;
    });
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(asked, names);

    // Without one of them the binding is refused.
    auto without = names;
    without.erase("vl3soundbackend_associateAECDevice");
    EXPECT_EQ(BackendLibrary::bind(dll.string(), [&](const char* name) -> void* { return without.count(name) ? &slot : nullptr; }),
              nullptr);
}

}  // namespace
}  // namespace com::velmora::audio
