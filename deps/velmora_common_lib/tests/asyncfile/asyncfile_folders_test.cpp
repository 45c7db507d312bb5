// Folder and path operations of the asynchronous file layer on a real temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "asyncfile_fixture.h"

namespace com::velmora::asyncfile::test {
namespace {

class Folder_Test : public Async_File_Test {
protected:
    // The three helpers turn a callback into a return value: each passes the callback of a local
    // Callback_Result to file_system and returns what get() yields. The callback must have run by
    // then, because the local it writes to ends with the helper.
    std::tuple<std::error_code, Folder_Listing> list(const std::string& folder) {
        Callback_Result<std::error_code, Folder_Listing> result;
        file_system.list_folder(folder, result.callback());
        return result.get();
    }
    std::tuple<std::error_code, bool> exists(const std::string& folder) {
        Callback_Result<std::error_code, bool> result;
        file_system.folder_exists(folder, result.callback());
        return result.get();
    }
    std::error_code create(const std::string& folder) {
        Callback_Result<std::error_code> result;
        file_system.create_folder(folder, result.callback());
        return std::get<0>(result.get());
    }
    void make_file(const std::string& name, size_t bytes) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the caller lists or renames it.
        std::ofstream(path(name), std::ios::binary) << std::string(bytes, 'x');
    }
};

// Sorted because a folder is read in no fixed order. The listing is dereferenced unchecked, so it
// must not be null.
std::vector<std::string> names(const Folder_Listing& listing) {
    std::vector<std::string> out;
    for (const Folder_Item& item : *listing) out.push_back(item.name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Folder_Test, ListingHoldsFilesAndFoldersOnly) {
    ASSERT_EQ(::mkdir(path("empty").c_str(), 0700), 0);
    const auto [empty_error, empty] = list(path("empty"));
    EXPECT_EQ(empty_error.value(), 0);
    EXPECT_TRUE(empty->empty());  // no "." or ".."

    make_file("target", 123);
    ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
    // A fifo is neither a regular file nor a folder, so it must be absent from the names compared
    // below.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const auto [error, listing] = list(dir.path().string());
    EXPECT_EQ(error.value(), 0);
    EXPECT_EQ(names(listing), (std::vector<std::string>{"empty", "link", "target"}));
    for (const Folder_Item& item : *listing) {
        SCOPED_TRACE(item.name);
        // "empty" is the only folder here. The link counts as a file because its target is one.
        EXPECT_EQ(item.is_file, item.name == "empty" ? 0 : 1);
        if (item.is_file) {
            EXPECT_EQ(item.size, 123);  // a link shows its target's size
        }
        // This is a floor, not an exact time: an unset, zero time fails, while the real time of
        // entries made a moment ago passes.
        EXPECT_GT(item.modification_time, 1'600'000'000);
    }
    // A second listing succeeds just the same.
    EXPECT_EQ(std::get<0>(list(dir.path().string())).value(), 0);
}

TEST_F(Folder_Test, ListingErrors) {
    make_file("file", 1);
    const auto [not_folder, none] = list(path("file"));
    EXPECT_EQ(not_folder.value(), ENOTDIR);
    EXPECT_TRUE(not_folder == Errc::file_invalid_name);
    // Even a failed listing points to an empty list; a null one would crash here.
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(std::get<0>(list(path("missing"))).value(), ENOENT);

    ASSERT_EQ(::mkdir(path("broken").c_str(), 0700), 0);
    // "gone" is never created, so following the link fails. That one entry makes the whole listing
    // fail with ENOENT, although the folder itself exists.
    ASSERT_EQ(::symlink(path("gone").c_str(), path("broken/dangling").c_str()), 0);
    EXPECT_EQ(std::get<0>(list(path("broken"))).value(), ENOENT);
}

TEST_F(Folder_Test, FolderExists) {
    make_file("file", 1);
    struct Case {
        const char* name;
        bool folder;
    };
    for (const Case& c : {Case{"", true}, Case{"file", false}, Case{"file/below", false}, Case{"missing", false}}) {
        SCOPED_TRACE(c.name);
        const auto [error, is_folder] = exists(path(c.name));
        // Absence is an answer, not a failure: a missing name and a path that leads through a file
        // both come back as false with error 0.
        EXPECT_EQ(error.value(), 0);
        EXPECT_EQ(is_folder, c.folder);
    }
}

TEST_F(Folder_Test, CreateFolder) {
    EXPECT_EQ(create(path("new")).value(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, so a file created by another thread in between would miss it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, 0775 becomes 0755.
    EXPECT_EQ(info.st_mode & 0777, 0775u & ~mask);
    const std::error_code existing = create(path("new"));
    EXPECT_EQ(existing.value(), EEXIST);
    EXPECT_TRUE(existing == Errc::file_already_exists);
    // "a" does not exist, and create_folder makes only the last part of a path, not its parents.
    const std::error_code no_parent = create(path("a/b"));
    EXPECT_EQ(no_parent.value(), ENOENT);
    EXPECT_TRUE(no_parent == Errc::file_invalid_path);
}

TEST_F(Folder_Test, RenameAndRemove) {
    make_file("old", 2);
    Callback_Result<std::error_code> renamed;
    file_system.rename(path("old"), path("new"), renamed.callback());
    EXPECT_EQ(std::get<0>(renamed.get()).value(), 0);
    EXPECT_NE(::access(path("new").c_str(), F_OK), -1);

    // An old path that cannot be converted reports its own error; the new one is not looked at.
    Callback_Result<std::error_code> bad;
    // The byte 0xff never occurs in valid UTF-8. The new path is bad too, with a NUL inside; its
    // length of 3 is given because the literal would otherwise end at that NUL.
    file_system.rename(path("\xff"), std::string("a\0b", 3), bad.callback());
    EXPECT_EQ(std::get<0>(bad.get()), std::error_code(EILSEQ, std::system_category()));

    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    Callback_Result<std::error_code> folder;
    file_system.remove(path("folder"), folder.callback());
    // Remove is for files: a folder, even an empty one, is refused and stays in place.
    EXPECT_EQ(std::get<0>(folder.get()).value(), EISDIR);
    EXPECT_NE(::access(path("folder").c_str(), F_OK), -1);

    Callback_Result<std::error_code> removed;
    file_system.remove(path("new"), removed.callback());
    EXPECT_EQ(std::get<0>(removed.get()).value(), 0);
    // The immediate form returns its error directly, without a callback. The file went with the
    // remove above, so a second attempt finds nothing.
    EXPECT_EQ(file_system.remove_now(path("new")).value(), ENOENT);
}

}  // namespace
}  // namespace com::velmora::asyncfile::test
