// File system operations on a real temporary directory: directories, file tests, sizes, times, deletions,
// renames, directory-tree sizes, permission errors and a full disk; and the pure path-text helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "test_tools.h"
#include "velmora_common_lib/src/customfilehelpers.h"
#include "velmora_common_lib/src/error_codes.h"
#include "recording_log_sink.h"

namespace com::velmora {
namespace {

namespace fh = CustomFileHelpers;

class FileHelpersTest : public ::testing::Test {
protected:
    std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }
    void write(const std::string& relative, size_t bytes) {
        std::ofstream out(path(relative), std::ios::binary);
        out << std::string(bytes, 'x');
    }

    velmora_test::Recording_Sink sink;
    velmora_test::Temp_Dir dir;
};

TEST_F(FileHelpersTest, CreateDirectory) {
    EXPECT_EQ(fh::createDirectory(path("new")), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(fh::createDirectory(path("new")), ERROR_file_already_exists);
    // Backslashes are separators.
    EXPECT_EQ(fh::createDirectory(path("new") + "\\sub"), 0);
    EXPECT_TRUE(fh::isDirectory(path("new/sub")));
    EXPECT_TRUE(sink.lines(1).empty());
}

TEST_F(FileHelpersTest, CreateDirectoryFailures) {
    write("file", 3);
    // A file in the way is not a directory the caller can use.
    EXPECT_EQ(fh::createDirectory(path("file")), ERROR_file_io_error);
    EXPECT_TRUE(fh::isFile(path("file")));
    // A missing parent: the system's error text is logged.
    EXPECT_EQ(fh::createDirectory(path("missing/child")), ERROR_file_io_error);
    const auto errors = sink.lines(1);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "FileHelp: CustomFileHelpers::createDirectory \"" + path("file") + "\" \"Not a directory\"");
    EXPECT_EQ(errors[1],
              "FileHelp: CustomFileHelpers::createDirectory \"" + path("missing/child") + "\" \"No such file or directory\"");
    // A path with a zero byte would be cut short by the system: refused before it gets there.
    EXPECT_EQ(fh::createDirectory(path("a") + std::string(1, '\0') + "b"), ERROR_file_invalid_path);
    EXPECT_FALSE(fh::isDirectory(path("a")));
}

TEST_F(FileHelpersTest, CreateDirectoryWhereTheSystemRefuses) {
    // Even root may not make directories in the kernel's attribute tree.
    if (!fh::isDirectory("/sys/kernel")) GTEST_SKIP() << "no /sys/kernel here";
    EXPECT_EQ(fh::createDirectory("/sys/kernel/velmora_test_dir"), ERROR_file_io_error);
    ASSERT_EQ(sink.lines(1).size(), 1u);
    EXPECT_NE(sink.lines(1)[0].find("\"Operation not permitted\""), std::string::npos) << sink.lines(1)[0];
}

TEST_F(FileHelpersTest, FileTestsDeleteAndRename) {
    write("a.txt", 5);
    EXPECT_TRUE(fh::isFile(path("a.txt")));
    EXPECT_FALSE(fh::isDirectory(path("a.txt")));
    EXPECT_TRUE(fh::isDirectory(dir.path().string()));
    EXPECT_FALSE(fh::isFile(path("none")));
    EXPECT_TRUE(fh::renameFile(path("a.txt"), path("b.txt")));
    EXPECT_FALSE(fh::isFile(path("a.txt")));
    write("c.txt", 1);
    EXPECT_TRUE(fh::renameFile(path("c.txt"), path("b.txt")));  // replaces the target
    int error = -1;
    EXPECT_EQ(fh::getFileSize(path("b.txt"), error), 1u);
    EXPECT_FALSE(fh::renameFile(path("none"), path("x")));
    EXPECT_TRUE(fh::deleteFile(path("b.txt")));
    EXPECT_FALSE(fh::deleteFile(path("b.txt")));  // nothing there: false, nothing logged
    EXPECT_TRUE(sink.lines(1).empty());
    write("d/e", 1);
    ASSERT_EQ(::mkdir(path("full").c_str(), 0700), 0);
    write("full/f", 1);
    EXPECT_FALSE(fh::deleteFile(path("full")));  // a directory that is not empty
    ASSERT_EQ(sink.lines(1).size(), 1u);
    EXPECT_EQ(sink.lines(1)[0].rfind("FileHelp: error during deleteFile for '" + path("full") + "': ", 0), 0u);
}

TEST_F(FileHelpersTest, SizesAndTimes) {
    write("f", 1234);
    int error = -1;
    EXPECT_EQ(fh::getFileSize(path("f"), error), 1234u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fh::getFileSize(path("none"), error), 0u);
    EXPECT_EQ(error, ERROR_file_not_found);

    struct stat info {};
    ASSERT_EQ(::stat(path("f").c_str(), &info), 0);
    EXPECT_EQ(fh::getFileDateTime(path("f"), error), info.st_mtim.tv_sec * 1000000000ll + info.st_mtim.tv_nsec);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fh::getFileDateTime(dir.path().string(), error), 0);
    EXPECT_EQ(error, ERROR_file_invalid_name);
    EXPECT_EQ(fh::getFileDateTime(path("none"), error), 0);
    EXPECT_EQ(error, ERROR_file_not_found);

    const int fd = fh::openFile(path("f"), O_RDONLY, 0, error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fh::getOpenFileSize(fd, error), 1234u);
    ::close(fd);
    EXPECT_EQ(fh::getOpenFileSize(fd, error), 0u);
    EXPECT_EQ(error, ERROR_file_io_error);
    EXPECT_EQ(sink.lines(2), std::vector<std::string>{"FileHelp: Could not stat file"});
}

TEST_F(FileHelpersTest, OpenErrors) {
    int error = 0;
    EXPECT_EQ(fh::openFile(path("none"), O_RDONLY, 0, error), -1);
    EXPECT_EQ(error, ERROR_file_not_found);
    write("f", 1);
    EXPECT_EQ(fh::openFile(path("f"), O_WRONLY | O_CREAT | O_EXCL, 0600, error), -1);
    EXPECT_EQ(error, ERROR_file_already_exists);
    EXPECT_EQ(fh::openFile(path("f") + "/x", O_RDONLY, 0, error), -1);
    EXPECT_EQ(error, ERROR_file_io_error);  // ENOTDIR
}

TEST_F(FileHelpersTest, PermissionDenied) {
    std::string target;
    if (::geteuid() != 0) {
        write("locked", 1);
        ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
        target = path("locked");
    } else {
        // Root passes every mode check on ordinary files, but a read-only kernel attribute still refuses it.
        target = "/sys/kernel/uevent_seqnum";
        const int probe = ::open(target.c_str(), O_WRONLY);
        const int probeErrno = errno;
        if (probe >= 0) ::close(probe);
        if (probe >= 0 || probeErrno != EACCES) GTEST_SKIP() << "running as root and " << target << " is not refused here";
    }
    int error = 0;
    EXPECT_EQ(fh::openFile(target, O_WRONLY, 0, error), -1);
    EXPECT_EQ(error, ERROR_file_invalid_permissions);
}

TEST_F(FileHelpersTest, FullDisk) {
    int error = 0;
    const int fd = fh::openFile("/dev/full", O_WRONLY, 0, error);
    if (fd < 0) GTEST_SKIP() << "/dev/full cannot be opened here";
    const char bytes[16] = {};
    const ssize_t written = ::write(fd, bytes, sizeof bytes);
    const int writeErrno = errno;
    ::close(fd);
    ASSERT_EQ(written, -1);
    EXPECT_EQ(fh::errorFromWriteErrno(writeErrno), ERROR_file_no_space_left_on_device);
}

TEST_F(FileHelpersTest, DirectorySizeSumsTheWholeTree) {
    write("a", 10);
    ASSERT_EQ(fh::createDirectory(path("sub")), 0);
    write("sub/b", 20);
    ASSERT_EQ(fh::createDirectory(path("sub/deeper")), 0);
    write("sub/deeper/c", 30);
    ASSERT_EQ(::symlink(path("sub/deeper").c_str(), path("link").c_str()), 0);  // followed: counted again
    int error = -1;
    EXPECT_EQ(fh::getDirectorySize(dir.path().string(), error), 90u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fh::getDirectorySize(path("none"), error), 0u);
    EXPECT_EQ(error, ERROR_file_not_found);
    EXPECT_EQ(fh::getDirectorySize(path("a"), error), 0u);  // not a directory: the walk fails
    EXPECT_EQ(error, ERROR_file_io_error);
    ASSERT_EQ(sink.lines(1).size(), 1u);
    EXPECT_EQ(sink.lines(1)[0].rfind("FileHelp: caught error getting recursive directory size for '" + path("a") + "': ", 0), 0u);
}

TEST_F(FileHelpersTest, DirectoryWalkLeavesOutAFailingSubdirectory) {
    write("a", 10);
    ASSERT_EQ(fh::createDirectory(path("sub")), 0);
    write("sub/b", 20);
    ASSERT_EQ(::symlink(path("gone").c_str(), path("sub/dangling").c_str()), 0);  // its size cannot be read
    int error = -1;
    EXPECT_EQ(fh::getDirectorySize(dir.path().string(), error), 10u);
    EXPECT_EQ(error, 0);  // the parent's walk went on
    ASSERT_EQ(sink.lines(1).size(), 1u);
    EXPECT_NE(sink.lines(1)[0].find("'" + path("sub") + "'"), std::string::npos) << sink.lines(1)[0];
}

TEST(FilePathTexts, ValidatePath) {
    for (const std::string valid : {"/", "/a/b", "/a.b/c..d"}) EXPECT_EQ(fh::validatePath(valid), 0) << valid;
    for (const std::string& invalid : std::vector<std::string>{"a", "", "/a//b", "/a/./b", "/a/../b", "/a/.", "/a/..", "/a\\b",
                                      std::string("/a\0b", 4)}) {
        EXPECT_EQ(fh::validatePath(invalid), ERROR_file_invalid_path) << invalid;
    }
}

TEST(FilePathTexts, SplittingAndNames) {
    EXPECT_EQ(fh::getDirectoryPart("/music/song.mp3"), "/music/");
    EXPECT_EQ(fh::getFileNamePart("/music/song.mp3"), "song.mp3");
    EXPECT_EQ(fh::getDirectoryPart("song.mp3"), "");
    EXPECT_EQ(fh::getFileNamePart("song.mp3"), "song.mp3");
    EXPECT_EQ(fh::getDirectoryPart("/a/") + fh::getFileNamePart("/a/"), "/a/");
    EXPECT_EQ(fh::getBaseName("/usr/lib/"), "lib");
    EXPECT_EQ(fh::getDirName("/usr/lib/"), "/usr");
    EXPECT_EQ(fh::getDirName("file"), ".");
    EXPECT_EQ(fh::removeTrailingSeparator("/a//"), "/a/");
    EXPECT_EQ(fh::removeTrailingSeparator("a\\"), "a");
    EXPECT_EQ(fh::removeTrailingSeparator("a"), "a");
    EXPECT_EQ(fh::toForwardSlashes("a\\b\\c"), "a/b/c");
    EXPECT_EQ(fh::pathSeparator(), '/');
    EXPECT_TRUE(fh::isValidFileName("a.txt"));
    for (const std::string& bad : std::vector<std::string>{"", "a/b", "a\\b", std::string("a\0b", 3)}) EXPECT_FALSE(fh::isValidFileName(bad));
}

TEST(FileErrorMapping, ErrnoTables) {
    EXPECT_EQ(fh::errorFromOpenErrno(ENOENT), ERROR_file_not_found);
    EXPECT_EQ(fh::errorFromOpenErrno(EACCES), ERROR_file_invalid_permissions);
    EXPECT_EQ(fh::errorFromOpenErrno(EEXIST), ERROR_file_already_exists);
    EXPECT_EQ(fh::errorFromOpenErrno(EISDIR), ERROR_file_io_error);
    EXPECT_EQ(fh::errorFromWriteErrno(ENOSPC), ERROR_file_no_space_left_on_device);
    EXPECT_EQ(fh::errorFromWriteErrno(EFBIG), ERROR_file_exceeds_file_system_maximum_size);
    EXPECT_EQ(fh::errorFromWriteErrno(EIO), ERROR_file_io_error);
    EXPECT_EQ(fh::lastFileError(), ERROR_file_io_error);
    EXPECT_EQ(fh::errorMessageText(std::error_code(ENOENT, std::generic_category())), "No such file or directory");
}

}  // namespace
}  // namespace com::velmora
