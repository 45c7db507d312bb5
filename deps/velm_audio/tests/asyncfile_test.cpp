/*
 * Runs AsyncFile against real files and FIFOs in a temporary directory to check what a read
 * reports, when a second read is refused and when the descriptor closes. Handlers run
 * asynchronously, so results come back through a std::promise whose future is waited on for at
 * most five seconds. A regular file gives reads that end by themselves, while a FIFO gives one
 * that lasts until feed() writes. The destructor of Watched_Buffer marks the moment a read lets go
 * of its destination, and descriptors_on() then tells whether the file is still open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"
#include "velmlog/src/lib/logconsole.h"

using namespace com::velmora::audio;
using namespace std::chrono_literals;

namespace {

// A destination that reports when the last reference to it goes: the moment a read lets go of it.
class Watched_Buffer final : public IAsyncBuffer {
public:
    explicit Watched_Buffer(int32_t size, std::promise<void>* released = nullptr)
        : m_bytes(static_cast<size_t>(size)), m_released(released) {}
    ~Watched_Buffer() override
    {
        // Runs on whichever thread drops the last reference. The promise must outlive the buffer
        // and serve one buffer only: a second set_value would throw out of a destructor and end
        // the process.
        if (m_released)
            m_released->set_value();
    }
    uint8_t* data() override { return m_bytes.data(); }
    int32_t size() const override { return static_cast<int32_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
    std::promise<void>* m_released;
};

// What a handler saw, copied out so that the test thread can check it after the buffer is gone.
struct Result {
    bool ok = false;
    uint32_t bytes = 0;
    std::string text;
};

// How many descriptors of this process point at `path`.
int descriptors_on(const std::filesystem::path& path)
{
    int count = 0;
    // Each entry is a symlink to what the descriptor has open, so `path` must be spelled as the
    // kernel resolves it; a symlinked directory in it would give a count of 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor can close between the listing and this call; with `ec` that yields an empty
        // path, which does not match, instead of an exception.
        if (std::filesystem::read_symlink(entry.path(), ec) == path)
            ++count;
    }
    return count;
}

class AsyncFileTest : public ::testing::Test {
protected:
    std::filesystem::path write_file(const std::string& name, const std::string& content)
    {
        const auto path = m_dir.path() / name;
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before the path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A FIFO with this test holding its write end: a read on it stays in flight until the test writes.
    std::filesystem::path make_fifo()
    {
        const auto path = m_dir.path() / "fifo";
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // On Linux O_RDWR opens a FIFO without waiting for a peer, where O_WRONLY would block
        // until a reader comes. It also means AsyncFile finds a writer when it opens the path, and
        // its read waits for data instead of seeing end of file.
        m_writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(m_writer, 0);
        return path;
    }

    // A failed ASSERT_EQ leaves only this function; the calling test goes on.
    void feed(const std::string& bytes) { ASSERT_EQ(::write(m_writer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    void TearDown() override
    {
        // Stays -1 in tests that make no FIFO.
        if (m_writer >= 0)
            close(m_writer);
    }

    velmora_test::Temp_Dir m_dir;
    int m_writer = -1;
};

TEST_F(AsyncFileTest, ReadsReportTheBytesTheFileHolds)
{
    const auto path = write_file("ten", "0123456789");
    struct Case {
        uint64_t offset;
        int32_t bytes;
        uint32_t got;
        std::string text;
    };
    // The second case asks for 8 bytes at offset 6 and gets the 4 that remain. Reading at or
    // beyond the end is a success with 0 bytes, not an error. The last offset would turn negative
    // if it were cut to a signed 32-bit value.
    const Case cases[] = {{0, 10, 10, "0123456789"}, {6, 8, 4, "6789"}, {10, 4, 0, ""}, {4000000000ull, 4, 0, ""}};
    AsyncFile file(path.string());
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.fileSize(), 10u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::promise<Result> done;
        auto dest = std::make_shared<Watched_Buffer>(16);
        ASSERT_EQ(file.read(c.offset, c.bytes, dest,
                            [&done](bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& d) {
                                // The text is cut to `bytes`, as the buffer holds 16 and a read
                                // fills at most 10 of them.
                                done.set_value({ok, bytes, std::string(reinterpret_cast<char*>(d->data()), bytes)});
                            }),
                  AsyncFile::IO_OK);
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
        const Result r = future.get();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, c.got);
        EXPECT_EQ(r.text, c.text);
    }
}

TEST_F(AsyncFileTest, SecondReadWhileOneIsInFlightIsRefusedAndLeavesTheFirstAlone)
{
    const auto path = make_fifo();
    AsyncFile file(path.string());
    ASSERT_TRUE(file.isOpen());
    std::promise<Result> first;
    ASSERT_EQ(file.read(0, 4, std::make_shared<Watched_Buffer>(4),
                        [&first](bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& d) {
                            first.set_value({ok, bytes, std::string(reinterpret_cast<char*>(d->data()), bytes)});
                        }),
              AsyncFile::IO_OK);
    bool second_called = false;
    EXPECT_EQ(file.read(0, 4, std::make_shared<Watched_Buffer>(4),
                        [&second_called](bool, uint32_t, const std::shared_ptr<IAsyncBuffer>&) { second_called = true; }),
              AsyncFile::IO_WASBUSY);
    // These four bytes satisfy one read. That the first handler gets them shows that the refused
    // request replaced neither its buffer nor its handler.
    feed("abcd");
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get().text, "abcd");
    EXPECT_FALSE(second_called);
}

TEST_F(AsyncFileTest, DestroyedWithAReadInFlightCallsNoHandlerAndClosesWhenTheReadEnds)
{
    const auto path = make_fifo();
    // Declared outside the inner block because the buffer may outlive the AsyncFile and still
    // signals this promise when it goes.
    std::promise<void> released;
    bool called = false;
    {
        AsyncFile file(path.string());
        ASSERT_EQ(file.read(0, 4, std::make_shared<Watched_Buffer>(4, &released),
                            [&called](bool, uint32_t, const std::shared_ptr<IAsyncBuffer>&) { called = true; }),
                  AsyncFile::IO_OK);
    }
    // A read still queued is cancelled; one that already waits on the pipe cannot be, and the state lives on
    // (descriptor open) until the read ends.
    auto gone = released.get_future();
    // Running out of time means the read is already blocked on the pipe, so the test has to end it
    // by writing. If the buffer went within 200 ms the read was cancelled while queued, and there
    // is nothing to feed.
    if (gone.wait_for(200ms) == std::future_status::timeout) {
        EXPECT_EQ(descriptors_on(path), 2);  // the file's and the test's writing end
        feed("abcd");
    }
    ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(called);
    // Only the test's own writing end is left. The count follows the buffer's release without
    // another wait, so the descriptor must be closed before the destination is let go.
    EXPECT_EQ(descriptors_on(path), 1);
}

TEST_F(AsyncFileTest, DestroyedFromInsideItsHandlerClosesRightAfterIt)
{
    const auto path = write_file("four", "wxyz");
    std::promise<void> released;
    std::promise<int> open_during_handler;
    // On the heap because the handler deletes it; the pointer is captured by value, as the handler
    // runs on its own time.
    auto* file = new AsyncFile(path.string());
    ASSERT_EQ(file->read(0, 4, std::make_shared<Watched_Buffer>(4, &released),
                         [&, file](bool ok, uint32_t, const std::shared_ptr<IAsyncBuffer>&) {
                             delete file;
                             // The object is gone here, yet its descriptor still counts: the
                             // read's state keeps it open until the handler returns, hence 1
                             // inside the handler and 0 once the buffer is released.
                             open_during_handler.set_value(descriptors_on(path));
                         }),
              AsyncFile::IO_OK);
    auto gone = released.get_future();
    ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(open_during_handler.get_future().get(), 1);
    EXPECT_EQ(descriptors_on(path), 0);
}

TEST_F(AsyncFileTest, MissingFileIsNotOpenAndSaysWhy)
{
    // Made before the AsyncFile, since the message is logged while the file is being constructed.
    velmora_test::Recording_Sink sink;
    const auto path = (m_dir.path() / "absent.wav").string();
    AsyncFile file(path);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(sink.messages(1, "asyncfile"),
              std::vector<std::string>{"Could not open file " + path + " (error: No such file or directory)"});
}

// EXPECT_EXIT runs its statement in a child process and matches the pattern against the child's
// stderr, which is why each statement makes its own console. The parentheses are escaped because
// the pattern is a regular expression.
TEST(AsyncFileDeathTest, ReadingAFileThatIsNotOpenOrPastTheBufferEndsTheProcess)
{
    velmora_test::Temp_Dir dir;
    const auto path = dir.path() / "two";
    std::ofstream(path) << "ab";
    EXPECT_EXIT(
        {
            com::velmora::logging::LogConsole console;
            AsyncFile file((dir.path() / "absent").string());
            file.read(0, 1, std::make_shared<AsyncBufferAlloc>(1), [](bool, uint32_t, const std::shared_ptr<IAsyncBuffer>&) {});
        },
        ::testing::ExitedWithCode(1), "Assertion \"m_PrivData\" failed");
    // The file does hold two bytes; it is the one-byte destination that makes this request
    // invalid.
    EXPECT_EXIT(
        {
            com::velmora::logging::LogConsole console;
            AsyncFile file(path.string());
            file.read(0, 2, std::make_shared<AsyncBufferAlloc>(1), [](bool, uint32_t, const std::shared_ptr<IAsyncBuffer>&) {});
        },
        ::testing::ExitedWithCode(1), "Assertion \"dest && bytes >= 0 && bytes <= dest->size\\(\\)\" failed");
}

}  // namespace
