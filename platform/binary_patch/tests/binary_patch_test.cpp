// The binary-diff stand-in against Debian's zstd: patches made by `zstd --patch-from` give back exactly the
// new file (cross-checked with `zstd -d --patch-from`), and everything that is not a good patch for these
// old bytes is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "binary_patch/binary_patch.h"
#include "test_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace bp = com::velmora::binary_patch;

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

void write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Binary_Patch : public ::testing::Test {
protected:
    // A zstd patch from `old` to `updated`, checked by zstd's own decoder first.
    Bytes diff(const Bytes& old, const Bytes& updated, const std::vector<std::string>& extra = {}) {
        const auto o = dir.path() / "old", n = dir.path() / "new", p = dir.path() / "patch", back = dir.path() / "back";
        write(o, old);
        write(n, updated);
        std::vector<std::string> argv{"zstd", "-q", "-f", "--patch-from=" + o.string(), n.string(), "-o", p.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto made = velmora_test::run_process(argv);
        EXPECT_EQ(made.exit_code, 0) << made.err;
        auto checked = velmora_test::run_process(
            {"zstd", "-q", "-f", "-d", "--patch-from=" + o.string(), p.string(), "-o", back.string()});
        EXPECT_EQ(checked.exit_code, 0) << checked.err;
        EXPECT_EQ(read(back), updated);
        return read(p);
    }
    velmora_test::Temp_Dir dir;
};

TEST_F(Binary_Patch, PatchesFromZstdGiveTheNewFile) {
    const Bytes old = random_bytes(300000, 1);
    Bytes changed = old;
    for (size_t i = 1000; i < 2000; ++i) changed[i] ^= 0x5a;          // a changed stretch
    changed.insert(changed.begin() + 150000, old.begin(), old.begin() + 5000);   // moved bytes
    changed.erase(changed.end() - 777, changed.end());                           // a shorter end
    const Bytes patch = diff(old, changed);
    EXPECT_LT(patch.size(), changed.size() / 10);   // it really is a diff
    const auto result = bp::apply(old.data(), old.size(), patch.data(), patch.size());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, changed);

    // From an empty file.
    const Bytes fresh = diff({}, old);
    const auto made = bp::apply(nullptr, 0, fresh.data(), fresh.size());
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, old);
}

TEST_F(Binary_Patch, WhatIsNotAGoodPatchForTheseBytesIsRefused) {
    const Bytes old = random_bytes(200000, 2);
    Bytes changed = old;
    for (size_t i = 0; i < changed.size(); i += 997) changed[i] ^= 1;
    const Bytes patch = diff(old, changed);
    const Bytes other = random_bytes(200000, 3);

    Bytes flipped = patch;
    flipped[flipped.size() / 2] ^= 0x40;
    Bytes doubled = patch;
    doubled.insert(doubled.end(), patch.begin(), patch.end());
    const Bytes cut(patch.begin(), patch.end() - 10);
    struct Case {
        const char* what;
        const Bytes& base;
        Bytes member;
        bp::Settings settings;
    };
    bp::Settings small_output;
    small_output.max_output = changed.size() - 1;
    bp::Settings small_window;
    small_window.max_window_log = 10;
    const Case cases[] = {
        {"the wrong old bytes", other, patch, {}},
        {"a changed byte", old, flipped, {}},
        {"a second frame behind", old, doubled, {}},
        {"a cut frame", old, cut, {}},
        {"no frame", old, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {"nothing", old, Bytes{}, {}},
        {"more than the output limit", old, patch, small_output},
        {"a larger window than allowed", old, patch, small_window},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(bp::apply(c.base.data(), c.base.size(), c.member.data(), c.member.size(), c.settings)) << c.what;
    }
    // A frame that does not name its content size is not taken either.
    const Bytes unsized = diff(old, changed, {"--no-content-size"});
    EXPECT_FALSE(bp::apply(old.data(), old.size(), unsized.data(), unsized.size()));
}

}  // namespace
