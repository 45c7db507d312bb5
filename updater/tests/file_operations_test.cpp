// The updater's file operations: writing, copying and moving (also across file systems), random names, and
// the exceptions of the access errors.
#include "updater/file_operations.h"

#include <sys/stat.h>

#include <cstring>
#include <cctype>
#include <set>

#include "updater/errors.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;

// A folder on another file system than the temporary folder, when this machine has one.
std::optional<fs::path> other_file_system(const fs::path& than) {
    struct stat a {}, b {};
    if (::stat(than.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
    if (::access("/dev/shm", W_OK) != 0) return std::nullopt;
    return fs::path("/dev/shm");
}

TEST(File_Operations, WriteAndCopy) {
    velmora_test::Temp_Dir dir;
    std::error_code error = std::make_error_code(std::errc::io_error);
    const Bytes content = random_bytes(10000, 7);
    up::write_file(dir.path() / "a/b/c/file", content.data(), content.size(), error);
    EXPECT_FALSE(error);
    EXPECT_EQ(read_bytes(dir.path() / "a/b/c/file"), content);
    up::write_file(dir.path() / "a/b/c/file", nullptr, 0, error);   // truncated to nothing
    EXPECT_FALSE(error);
    EXPECT_EQ(fs::file_size(dir.path() / "a/b/c/file"), 0u);
    up::write_file(dir.path() / "a", content.data(), content.size(), error);   // a directory
    EXPECT_TRUE(error);

    write_text(dir.path() / "empty", "");
    up::copy_file(dir.path() / "empty", dir.path() / "x/y/copy", error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "x/y/copy"));
    EXPECT_EQ(fs::file_size(dir.path() / "x/y/copy"), 0u);

    // Neither a missing source, a directory nor a special file is copied; the destination is not touched.
    write_text(dir.path() / "kept", "kept");
    for (const fs::path& source : {dir.path() / "missing", dir.path() / "a", fs::path("/dev/null")}) {
        up::copy_file(source, dir.path() / "kept", error);
        EXPECT_EQ(error, std::errc::invalid_argument) << source;
        EXPECT_EQ(read_text(dir.path() / "kept"), "kept") << source;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x/y/none"));
}

TEST(File_Operations, MovesLeaveExactlyOneCopy) {
    velmora_test::Temp_Dir dir;
    std::error_code error;
    write_text(dir.path() / "one", "1");
    write_text(dir.path() / "two", "2");
    up::move_file(dir.path() / "one", dir.path() / "two", error);   // replaces on one file system
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(dir.path() / "one"));
    EXPECT_EQ(read_text(dir.path() / "two"), "1");

    const auto other = other_file_system(dir.path());
    if (!other) GTEST_SKIP() << "no second file system to move across";
    const fs::path away = *other / ("velmora-move-" + std::to_string(::getpid()));
    fs::create_directories(away);
    up::move_file(dir.path() / "two", away / "moved", error);
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(dir.path() / "two"));
    EXPECT_EQ(read_text(away / "moved"), "1");

    // An existing destination on the other file system fails the move and leaves both as they were.
    write_text(dir.path() / "three", "3");
    up::move_file(dir.path() / "three", away / "moved", error);
    EXPECT_TRUE(error);
    EXPECT_EQ(read_text(dir.path() / "three"), "3");
    EXPECT_EQ(read_text(away / "moved"), "1");

    // A source that cannot be removed: the copy goes again.
    fs::create_directory(dir.path() / "locked");
    write_text(dir.path() / "locked/four", "4");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (::access((dir.path() / "locked").c_str(), W_OK) != 0) {   // not when the test runs as root
        up::move_file(dir.path() / "locked/four", away / "four", error);
        EXPECT_TRUE(error);
        EXPECT_TRUE(fs::exists(dir.path() / "locked/four"));
        EXPECT_FALSE(fs::exists(away / "four"));
    }
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    fs::remove_all(away);
}

TEST(File_Operations, RandomNames) {
    // ".rollback-" and four groups of four lower-case hexadecimal digits.
    const auto shaped = [](const std::string& name) {
        if (name.size() != 29 || name.rfind(".rollback-", 0) != 0) return false;
        for (size_t i = 10; i < name.size(); ++i) {
            const bool dash = (i - 10) % 5 == 4;
            if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i])) return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string name = up::unique_path(".rollback-%%%%-%%%%-%%%%-%%%%").string();
        EXPECT_TRUE(shaped(name)) << name;
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 50u);
    // More than 32 digits draw a second block of random bytes: the second half is no copy of the first.
    const std::string long_name = up::unique_path(std::string(64, '%')).string();
    EXPECT_EQ(long_name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(long_name.size(), 64u);
    EXPECT_NE(long_name.substr(0, 32), long_name.substr(32));
    EXPECT_EQ(up::unique_path("plain.txt").string(), "plain.txt");

    std::error_code error;
    const fs::path temp = up::unique_temp_path(".patch", error);
    EXPECT_FALSE(error);
    EXPECT_EQ(temp.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(temp.extension(), ".patch");
    EXPECT_FALSE(fs::exists(temp));
}

TEST(File_Operations, AccessErrorsChooseTheirException) {
    try {
        up::raise_access_error("/some/file", EACCES);
        FAIL();
    } catch (const up::Missing_Permissions_Error& e) {
        EXPECT_STREQ(e.what(), "could not access /some/file");
    }
    try {
        up::raise_access_error("/some/file", EPERM);
        FAIL();
    } catch (const up::Patch_Error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("could not access /some/file: ") + std::strerror(EPERM));
    }
    velmora_test::Temp_Dir dir;
    EXPECT_THROW(up::capture_owner(dir.path() / "missing"), up::Patch_Error);
    const up::File_Owner owner = up::capture_owner(dir.path());
    EXPECT_EQ(owner.user, ::getuid());
    write_text(dir.path() / "file", "x");
    up::apply_owner_and_mode(owner, dir.path() / "file", 0600);
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir.path() / "file").permissions()) & 0777, 0600u);
    EXPECT_THROW(up::apply_owner_and_mode(owner, dir.path() / "missing", 0600), up::Patch_Error);
    if (::getuid() != 0) {
        // Another owner is refused, but the mode is still set; the first failure is reported.
        try {
            up::apply_owner_and_mode(up::File_Owner{0, 0}, dir.path() / "file", 0640);
            ADD_FAILURE() << "a foreign owner was given";
        } catch (const up::Patch_Error& e) {
            EXPECT_NE(std::string(e.what()).find(std::strerror(EPERM)), std::string::npos) << e.what();
        }
        EXPECT_EQ(static_cast<unsigned>(fs::status(dir.path() / "file").permissions()) & 0777, 0640u);
    }
}

}  // namespace
