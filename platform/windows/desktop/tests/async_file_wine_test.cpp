// The audio library's background file reader on Windows, run under Wine through the cross-built scenario host:
// a large file read end to end gives the same SHA-256 as the Linux reader, the refusals and the closes with a
// read in flight (made on a pipe, whose reads stay in flight until the host writes), and a missing file.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "desktop_wine_fixture.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"

namespace {

using namespace std::chrono_literals;
using com::velmora::audio::AsyncBufferAlloc;
using com::velmora::audio::AsyncFile;
using com::velmora::audio::IAsyncBuffer;
using velmora_test::Wine_Program;

class AsyncFileWine : public velmora_test::Desktop_Host_Test {
protected:
    AsyncFileWine() : Desktop_Host_Test("async_file_test_host.exe") {}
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

TEST_F(AsyncFileWine, ALargeFileReadsToTheSameDigestAsOnLinux)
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

TEST_F(AsyncFileWine, ASecondReadIsRefusedAndACloseFromAnotherThreadCancelsTheReadInFlight)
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

TEST_F(AsyncFileWine, ACloseFromInsideAHandlerCancelsTheReadItStarted)
{
    auto values = host({"close_in_handler"});
    // The inner read was accepted, then cancelled when the handler returned: never answered, its buffer let
    // go, the pipe's reading end closed.
    EXPECT_EQ(values["inner"], (std::vector<std::string>{"0", "1", "232"}));
    EXPECT_EQ(values["calls"], std::vector<std::string>{"first:1:4:abcd;"});
}

TEST_F(AsyncFileWine, AMissingFileIsNotOpenAndItsPathAndErrorAreLogged)
{
    velmora_test::Temp_Dir dir;
    const std::string path = velmora_test::windows_path(dir.path() / "missing.wav");
    std::string errors;
    auto values = host({"missing", path}, &errors);
    EXPECT_EQ(values["open"], std::vector<std::string>{"0"});
    EXPECT_NE(errors.find("ERROR|asyncfile|0|Could not open file " + path + " (error 2)"), std::string::npos) << errors;
}

}  // namespace
