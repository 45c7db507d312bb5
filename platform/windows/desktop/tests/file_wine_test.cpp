// The audio library's background file reader and the voice library's file helpers on Windows, run under Wine
// through the cross-built scenario host: a large file read end to end gives the same SHA-256 as the Linux
// reader, the refusals and the closes with a read in flight (made on a pipe, whose reads stay in flight until
// the host writes), a missing file; folders created and refused, files measured, also while another program
// holds one without read sharing; the file transfer engine's file layer copies a large file to the digest the
// Linux layer reads, and answers the failed opens, the reads at the end and the close with a read in flight.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "desktop_wine_fixture.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"
#include "velmora_common_lib/src/asyncfile/asyncfile.h"

#include <boost/asio/executor_work_guard.hpp>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using com::velmora::audio::AsyncBufferAlloc;
using com::velmora::audio::AsyncFile;
using com::velmora::audio::IAsyncBuffer;
using velmora_test::Wine_Program;

class FileWine : public velmora_test::Desktop_Host_Test {
protected:
    FileWine() : Desktop_Host_Test("file_test_host.exe") {}
    // Runs a scenario to its end: its lines split at tabs, by their first field.
    std::map<std::string, std::vector<std::string>> host(const std::vector<std::string>& args, std::string* errors = nullptr)
    {
        Wine_Program p(host_path(), args);
        const int code = p.finish(300s);
        EXPECT_EQ(code, 0) << p.output() << p.errors();
        if (errors) *errors = p.errors();
        std::map<std::string, std::vector<std::string>> values;
        for (auto fields : velmora_test::tab_fields(p.output())) {
            if (fields.empty()) continue;
            const std::string tag = fields[0];
            fields.erase(fields.begin());
            values[tag] = fields;
        }
        return values;
    }
};

// Bytes that differ at every offset, so a piece read at the wrong place changes the digest.
void WritePattern(const std::filesystem::path& path, size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<uint8_t>(state >> 24);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The digest of the file read through the Linux reader in 1 MiB pieces; empty when a read failed.
std::string LinuxReaderDigest(const std::filesystem::path& path)
{
    AsyncFile file(path.string());
    if (!file.isOpen()) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::mutex lock;
    std::condition_variable changed;
    bool done = false, failed = false;
    uint64_t offset = 0;
    const int32_t piece = 1 << 20;
    std::function<void(bool, uint32_t, const std::shared_ptr<IAsyncBuffer>&)> next;
    next = [&](bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& dest) {
        std::lock_guard<std::mutex> guard(lock);
        if (ok && bytes > 0) {
            EVP_DigestUpdate(ctx, dest->data(), bytes);
            offset += bytes;
            if (file.read(offset, piece, dest, next) == AsyncFile::IO_OK) return;
        }
        failed = !ok;
        done = true;
        changed.notify_all();
    };
    EXPECT_EQ(file.read(0, piece, std::make_shared<AsyncBufferAlloc>(piece), next), AsyncFile::IO_OK);
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, 300s, [&] { return done; }));
    }
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    EVP_MD_CTX_free(ctx);
    return failed ? std::string() : velmora_test::to_hex(digest, size);
}

TEST_F(FileWine, AsyncReaderALargeFileReadsToTheSameDigestAsOnLinux)
{
    velmora_test::Temp_Dir dir;
    const auto path = dir.path() / "large.bin";
    const size_t size = (64u << 20) + 12345;  // the last piece is a short one
    WritePattern(path, size);
    const std::string expected = LinuxReaderDigest(path);
    ASSERT_EQ(expected.size(), 64u);

    auto values = host({"hash", velmora_test::windows_path(path)});
    EXPECT_EQ(values["size"], std::vector<std::string>{std::to_string(size)});
    // A read at the end succeeds with no bytes.
    EXPECT_EQ(values["eof"], (std::vector<std::string>{"1", "0"}));
    // Every piece was read, none failed, no handler ran on the thread that started the reads.
    EXPECT_EQ(values["read"], (std::vector<std::string>{std::to_string(size), "0", "0"}));
    EXPECT_EQ(values["sha256"], std::vector<std::string>{expected});
}

TEST_F(FileWine, AsyncReaderASecondReadIsRefusedAndACloseFromAnotherThreadCancelsTheReadInFlight)
{
    auto values = host({"pipe"});
    // The first read is in flight; the second is refused (busy).
    EXPECT_EQ(values["started"], (std::vector<std::string>{"0", "1"}));
    // Started from inside the first read's handler: accepted.
    EXPECT_EQ(values["chained"], std::vector<std::string>{"0"});
    // The cancelled read's buffer was let go and the pipe's reading end closed (the host's write then fails
    // with "the pipe is being closed").
    EXPECT_EQ(values["closed"], (std::vector<std::string>{"1", "232"}));
    // Only the two reads that completed were answered, each once, with its own data.
    EXPECT_EQ(values["calls"], std::vector<std::string>{"first:1:4:abcd;chained:1:4:efgh;"});
}

TEST_F(FileWine, AsyncReaderACloseFromInsideAHandlerCancelsTheReadItStarted)
{
    auto values = host({"close_in_handler"});
    // The inner read was accepted, then cancelled when the handler returned: never answered, its buffer let
    // go, the pipe's reading end closed.
    EXPECT_EQ(values["inner"], (std::vector<std::string>{"0", "1", "232"}));
    EXPECT_EQ(values["calls"], std::vector<std::string>{"first:1:4:abcd;"});
}

TEST_F(FileWine, AsyncReaderAMissingFileIsNotOpenAndItsPathAndErrorAreLogged)
{
    velmora_test::Temp_Dir dir;
    const std::string path = velmora_test::windows_path(dir.path() / "missing.wav");
    std::string errors;
    auto values = host({"missing", path}, &errors);
    EXPECT_EQ(values["open"], std::vector<std::string>{"0"});
    EXPECT_NE(errors.find("ERROR|asyncfile|0|Could not open file " + path + " (error 2)"), std::string::npos) << errors;
}

// The digest of the file read through the Linux file layer in 1 MiB pieces; empty when a read failed.
std::string LinuxLayerDigest(const std::filesystem::path& path)
{
    namespace layer = com::velmora::asyncfile;
    boost::asio::io_context owner;
    auto guard = boost::asio::make_work_guard(owner);
    std::thread runner([&] { owner.run(); });
    layer::File_System files(owner);
    files.start();
    std::string digest;
    {
        layer::File file(files);
        std::promise<std::error_code> opened;
        file.open(path.string(), layer::READ_ONLY, layer::OPEN_EXISTING,
                  [&](const std::error_code& ec) { opened.set_value(ec); });
        if (!opened.get_future().get()) {
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            std::vector<uint8_t> piece(1 << 20);
            bool failed = false;
            for (int64_t offset = 0;;) {
                std::promise<std::pair<std::error_code, uint64_t>> read;
                file.read(piece.data(), offset, piece.size(),
                          [&](const std::error_code& ec, uint64_t n) { read.set_value({ec, n}); });
                const auto [ec, bytes] = read.get_future().get();
                if (ec) failed = true;
                if (ec || bytes == 0) break;
                EVP_DigestUpdate(ctx, piece.data(), bytes);
                offset += static_cast<int64_t>(bytes);
            }
            unsigned char out[32];
            unsigned int size = 0;
            EVP_DigestFinal_ex(ctx, out, &size);
            EVP_MD_CTX_free(ctx);
            if (!failed) digest = velmora_test::to_hex(out, size);
        }
        file.close_now();
    }
    files.stop();
    guard.reset();
    runner.join();
    return digest;
}

TEST_F(FileWine, FileLayerCopiesALargeFileToTheDigestTheLinuxLayerReads)
{
    velmora_test::Temp_Dir dir;
    const auto source = dir.path() / "large.bin";
    const auto target = dir.path() / "copy.bin";
    const size_t size = (64u << 20) + 4321;  // the last piece is a short one
    WritePattern(source, size);
    const std::string expected = LinuxLayerDigest(source);
    ASSERT_EQ(expected.size(), 64u);

    auto values = host({"layer_copy", velmora_test::windows_path(source), velmora_test::windows_path(target)});
    using Row = std::vector<std::string>;
    // (error, size, not-found condition) of each open: the source's size, the new target's 0.
    EXPECT_EQ(values["open_source"], (Row{"0", std::to_string(size), "0"}));
    EXPECT_EQ(values["open_target"], (Row{"0", "0", "0"}));
    // Every byte copied, no read failed, every completion on the owner context's thread.
    EXPECT_EQ(values["copied"], (Row{std::to_string(size), "0", "0"}));
    EXPECT_EQ(values["sha256"], Row{expected});
    // A read at the end succeeds with nothing, as on Linux.
    EXPECT_EQ(values["eof"], (Row{"0", "0", "0"}));
    EXPECT_EQ(LinuxLayerDigest(target), expected);
}

TEST_F(FileWine, FileLayerReportsFailedOpensReadsAtTheEndAndACloseWithAReadInFlight)
{
    velmora_test::Temp_Dir dir;
    std::ofstream(dir.path() / "existing.bin") << "0123456789";
    auto values = host({"layer_edges", velmora_test::windows_path(dir.path())});
    using Row = std::vector<std::string>;
    // (system error, size, equivalent to the condition the case names)
    EXPECT_EQ(values["missing"], (Row{"2", "0", "1"}));    // not found
    EXPECT_EQ(values["exists"], (Row{"80", "10", "1"}));   // already exists, with the size of the file in the way
    EXPECT_EQ(values["bad_mode"], (Row{"87", "10", "0"}));  // an unknown create mode is an error, not an end
    EXPECT_EQ(values["not_utf8"], (Row{"1113", "0", "0"}));
    EXPECT_EQ(values["not_open"], Row{"0"});
    EXPECT_EQ(values["read_unopened"], (Row{"10009", "0", "0"}));  // bad descriptor
    // Opened for reading although another program writes it (it shares reading and writing).
    EXPECT_EQ(values["shared"], (Row{"0", "10", "0"}));
    EXPECT_EQ(values["zero"], (Row{"0", "0", "0"}));
    EXPECT_EQ(values["past_end"], (Row{"0", "0", "0"}));
    EXPECT_EQ(values["close"], (Row{"0", "0"}));
    // The read in flight is answered: cancelled.
    EXPECT_EQ(values["cancelled"], (Row{"995", "0", "1"}));
    // Removed, then missing.
    EXPECT_EQ(values["remove"], (Row{"0", "2", "1"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "existing.bin"));
}

TEST_F(FileWine, HelpersCreateFoldersAndMeasureFiles)
{
    velmora_test::Temp_Dir dir;
    std::ofstream(dir.path() / "plain.txt") << "0123456789";
    const std::string root = velmora_test::windows_path(dir.path());
    std::string errors;
    auto values = host({"helpers", root}, &errors);
    using Row = std::vector<std::string>;
    // Created, then already there.
    EXPECT_EQ(values["create"], (Row{"0", "2050"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new"));
    // (is folder, is file, size, error); a folder cannot be opened as a file.
    EXPECT_EQ(values["folder"], (Row{"1", "0", "0", "2051"}));
    EXPECT_EQ(values["create_orphan"], Row{"2052"});
    // A file where the folder belongs is a failure, not a folder.
    EXPECT_EQ(values["create_over_file"], Row{"2052"});
    EXPECT_EQ(values["file"], (Row{"0", "1", "10", "0"}));
    EXPECT_EQ(values["missing"], (Row{"0", "0", "0", "2051"}));
    // A path that is not UTF-8.
    EXPECT_EQ(values["create_invalid"], Row{"2054"});
    EXPECT_EQ(values["invalid"], (Row{"0", "0", "0", "2051"}));
    // Held open without read sharing: still a file, but it cannot be measured until it is let go.
    EXPECT_EQ(values["held"], (Row{"0", "1", "0", "2051"}));
    EXPECT_EQ(values["released"], (Row{"0", "1", "10", "0"}));

    // One error entry per refused creation, naming the path; none for the folder that was there already.
    std::vector<std::string> logged;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ERROR|FileHelp|0|", 0) == 0) logged.push_back(line.substr(17));
    ASSERT_EQ(logged.size(), 3u) << errors;
    EXPECT_EQ(logged[0].rfind("CustomFileHelpers::createDirectory \"" + root + "\\missing\\child\" \"", 0), 0u) << logged[0];
    EXPECT_EQ(logged[1].rfind("CustomFileHelpers::createDirectory \"" + root + "\\plain.txt\" \"", 0), 0u) << logged[1];
    EXPECT_EQ(logged[2].rfind("CustomFileHelpers::createDirectory  dir: \"" + root + "\\\xff\" error: \"", 0), 0u) << logged[2];
}

}  // namespace

namespace {

// The folder's entries as the Linux file layer lists them, "<name> <size> <is file> <modification time>",
// sorted; a folder's size is the system's own (a block on Linux, nothing on Windows) and is written as 0.
std::vector<std::string> LinuxLayerListing(const std::filesystem::path& path)
{
    namespace layer = com::velmora::asyncfile;
    boost::asio::io_context owner;
    layer::File_System files(owner);
    files.start();
    std::promise<std::vector<std::string>> listed;
    files.list_folder(path.string(), [&](const std::error_code& ec, layer::Folder_Listing listing) {
        std::vector<std::string> entries;
        if (!ec)
            for (const auto& item : *listing)
                entries.push_back(item.name + " " + std::to_string(item.is_file ? item.size : 0) + " " +
                                  std::to_string(item.is_file) + " " + std::to_string(item.modification_time));
        listed.set_value(entries);
    });
    auto entries = listed.get_future().get();
    files.stop();
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

TEST_F(FileWine, FolderOperationsAnswerAsOnLinuxAndAFileIsNoFolder)
{
    velmora_test::Temp_Dir dir;
    std::ofstream(dir.path() / "a.txt") << "0123456789";
    std::ofstream(dir.path() / "c.txt") << "xy";
    std::filesystem::create_directory(dir.path() / "sub");
    auto values = host({"layer_folders", velmora_test::windows_path(dir.path())});
    using Row = std::vector<std::string>;
    // (error, is a folder): only a folder is one; a missing path and one below a file are no failure.
    EXPECT_EQ(values["exists_folder"], (Row{"0", "1"}));
    EXPECT_EQ(values["exists_file"], (Row{"0", "0"}));
    EXPECT_EQ(values["exists_missing"], (Row{"0", "0"}));
    EXPECT_EQ(values["exists_below_file"], (Row{"0", "0"}));
    EXPECT_EQ(values["exists_not_utf8"], (Row{"1113", "0"}));
    // A folder, then one already there; a file in the way is a failure too, and a missing parent is not made.
    EXPECT_EQ(values["create"], Row{"0"});
    EXPECT_EQ(values["create_again"], Row{"183"});  // already exists
    EXPECT_EQ(values["create_over_file"], Row{"183"});
    EXPECT_EQ(values["create_orphan"], Row{"3"});
    // Renamed; a file at the new name is replaced, as on Linux; nothing to rename is not found.
    EXPECT_EQ(values["rename"], Row{"0"});
    EXPECT_EQ(values["rename_over_file"], Row{"0"});
    EXPECT_EQ(values["rename_missing"], Row{"2"});
    // Removing takes files only.
    EXPECT_NE(values["remove_folder"], Row{"0"});
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sub"));
    // The listing: what the Linux layer lists of the same folder; a file or a missing path is no folder.
    ASSERT_FALSE(values["list"].empty());
    EXPECT_EQ(values["list"][0], "0");
    Row listed(values["list"].begin() + 1, values["list"].end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, LinuxLayerListing(dir.path()));
    EXPECT_EQ(listed.size(), 3u);  // c.txt (now a.txt's ten bytes), new, sub
    EXPECT_EQ(values["list_file"], Row{"267"});
    EXPECT_EQ(values["list_missing"], Row{"2"});
}
