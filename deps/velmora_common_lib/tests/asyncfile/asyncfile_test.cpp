// The asynchronous file layer on real files and the system's asynchronous I/O: open modes and their errors,
// reads and writes at offsets, closed files, the order and threads of completions, and stopping with reads
// in flight. The error conditions classify system errors only.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "asyncfile_fixture.h"

namespace com::velmora::asyncfile {

// Reads submitted on a descriptor of the test's own: the layer's open refuses pipes, but the watcher's handling
// of reads that stay in flight is only seen on one.
struct File_System_Test_Access {
    static void read(File_System& file_system, int descriptor, void* buffer, uint64_t length, Count_Callback callback) {
        file_system.submit(false, descriptor, buffer, 0, length, std::move(callback));
    }
    // True once the watcher has taken every submitted request into its own list (bounded wait): a request
    // submitted after that joins the watcher's next wait, not the one it is in.
    static bool taken_by_watcher(File_System& file_system) {
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard lock(file_system.m_watcher_mutex);
                if (file_system.m_pending.empty()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

}  // namespace com::velmora::asyncfile

namespace com::velmora::asyncfile::test {
namespace {

void write_text(const std::string& file_path, const std::string& text) {
    std::ofstream(file_path, std::ios::binary) << text;
}

std::string read_text(const std::string& file_path) {
    std::ifstream in(file_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AsyncFileErrors, ConditionsClassifySystemErrorsOnly) {
    struct Case {
        int system_error;
        Errc condition;
    };
    const Case matching[] = {
        {ENOTDIR, Errc::file_invalid_name},      {ENAMETOOLONG, Errc::file_invalid_name},
        {EPERM, Errc::file_invalid_permissions}, {EACCES, Errc::file_invalid_permissions},
        {EEXIST, Errc::file_already_exists},     {ENOENT, Errc::file_invalid_path},
        {ENXIO, Errc::file_invalid_path},        {ENODEV, Errc::file_invalid_path},
        {EBUSY, Errc::file_already_in_use},      {ENOSPC, Errc::file_no_space_left_on_device},
        {EOVERFLOW, Errc::file_exceeds_file_system_maximum_size}, {ECANCELED, Errc::file_canceled},
    };
    for (const Case& c : matching) {
        SCOPED_TRACE(c.system_error);
        EXPECT_TRUE(std::error_code(c.system_error, std::system_category()) == c.condition);
    }
    // A missing file is an invalid path, not "not found"; nothing matches "not found" or "io error".
    EXPECT_FALSE(std::error_code(ENOENT, std::system_category()) == Errc::file_not_found);
    EXPECT_FALSE(std::error_code(EIO, std::system_category()) == Errc::file_io_error);
    // Another category never matches, even with the value of ENOENT.
    EXPECT_FALSE(std::error_code(ENOENT, std::generic_category()) == Errc::file_invalid_path);
    EXPECT_STREQ(error_category().name(), "com::velmora::asyncfile::error_category");
    EXPECT_EQ(error_category().message(2053), "file_invalid_path");
    EXPECT_EQ(error_category().message(2047), "Unknown error");
    EXPECT_EQ(error_category().message(2059), "Unknown error");
}

TEST_F(Async_File_Test, OpenModesAndTheirErrors) {
    write_text(path("there"), "12345");
    struct Case {
        const char* name;
        Open_Mode open_mode;
        Create_Mode create_mode;
        int error;
        uint64_t size;
    };
    const Case cases[] = {
        {"there", READ_ONLY, OPEN_EXISTING, 0, 5},
        {"missing", READ_ONLY, OPEN_EXISTING, ENOENT, 0},
        {"there", WRITE_ONLY, CREATE_NEW, EEXIST, 5},  // the size of the file in the way
        {"new", WRITE_ONLY, CREATE_NEW, 0, 0},
        {"there", READ_WRITE, OPEN_EXISTING, 0, 5},
        {"made", WRITE_ONLY, OPEN_OR_CREATE, 0, 0},
        {"missing2", READ_ONLY, static_cast<Create_Mode>(9), ENOENT, 0},  // adds no flag
        {"dir/below", READ_ONLY, OPEN_EXISTING, ENOENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File file(file_system);
        const auto [error, size] = open(file, path(c.name), c.open_mode, c.create_mode);
        EXPECT_EQ(error.value(), c.error);
        EXPECT_EQ(error.category(), std::system_category());
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(file.is_open(), c.error == 0);
    }
    File truncating(file_system);
    EXPECT_EQ(std::get<1>(open(truncating, path("there"), WRITE_ONLY, CREATE_OR_TRUNCATE)), 0u);
    EXPECT_EQ(read_text(path("there")), "");
    struct stat info {};
    ASSERT_EQ(::stat(path("new").c_str(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(Async_File_Test, UnknownOpenModeOpensReadOnly) {
    write_text(path("f"), "abc");
    File file(file_system);
    ASSERT_EQ(std::get<0>(open(file, path("f"), static_cast<Open_Mode>(7), OPEN_EXISTING)).value(), 0);
    const auto [error, written] = write(file, "x", 0, 1);
    EXPECT_EQ(error.value(), EBADF);
    EXPECT_EQ(written, 0u);
}

TEST_F(Async_File_Test, ReadsAndWritesAtOffsets) {
    File file(file_system);
    ASSERT_EQ(std::get<0>(open(file, path("data"), READ_WRITE, CREATE_NEW)).value(), 0);
    EXPECT_EQ(std::get<1>(write(file, "hello", 0, 5)), 5u);
    EXPECT_EQ(std::get<1>(write(file, "HE", 7, 2)), 2u);  // leaves a hole of two zero bytes
    EXPECT_EQ(read_text(path("data")), std::string("hello\0\0HE", 9));
    char buffer[16] = {};
    struct Case {
        int64_t offset;
        uint64_t length;
        uint64_t got;
    };
    for (const Case& c : {Case{1, 4, 4}, Case{7, 16, 2}, Case{9, 4, 0}, Case{100, 4, 0}}) {
        SCOPED_TRACE(c.offset);
        const auto [error, got] = read(file, buffer, c.offset, c.length);
        EXPECT_EQ(error.value(), 0);
        EXPECT_EQ(got, c.got);
    }
    Callback_Result<std::error_code, uint64_t> size;
    file.get_size(size.callback());
    EXPECT_EQ(std::get<1>(size.get()), 9u);
}

TEST_F(Async_File_Test, ClosedFileRefusesReadsWritesAndSecondClose) {
    File file(file_system);
    char buffer[4];
    EXPECT_EQ(read(file, buffer, 0, 4), std::make_tuple(std::error_code(EBADF, std::system_category()), uint64_t{0}));
    EXPECT_EQ(write(file, "abcd", 0, 4), std::make_tuple(std::error_code(EBADF, std::system_category()), uint64_t{0}));
    ASSERT_EQ(std::get<0>(open(file, path("c"), WRITE_ONLY, CREATE_NEW)).value(), 0);
    Callback_Result<std::error_code> closed;
    file.close(closed.callback());
    EXPECT_EQ(std::get<0>(closed.get()).value(), 0);
    EXPECT_FALSE(file.is_open());
    Callback_Result<std::error_code> again;
    file.close(again.callback());
    EXPECT_EQ(std::get<0>(again.get()).value(), EBADF);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.close_now().value(), EBADF);
}

TEST_F(Async_File_Test, WorkItemsRunInOrderAndSeeTheNewDescriptor) {
    write_text(path("w"), "1234567");
    File file(file_system);
    Callback_Result<std::error_code> opened;
    Callback_Result<std::error_code, uint64_t> size;
    Callback_Result<std::error_code> closed;
    std::thread::id open_thread;
    file.open(path("w"), READ_ONLY, OPEN_EXISTING, [&](const std::error_code& e) {
        open_thread = std::this_thread::get_id();
        opened.callback()(e);
    });
    file.get_size(size.callback());
    file.close(closed.callback());
    EXPECT_EQ(std::get<0>(opened.get()).value(), 0);
    EXPECT_EQ(size.get(), std::make_tuple(std::error_code(0, std::system_category()), uint64_t{7}));
    EXPECT_EQ(std::get<0>(closed.get()).value(), 0);
    EXPECT_NE(open_thread, std::this_thread::get_id());
    EXPECT_NE(open_thread, owner_thread.get_id());
}

TEST_F(Async_File_Test, ReadCompletionsRunOnTheOwnerContext) {
    write_text(path("r"), "abc");
    File file(file_system);
    ASSERT_EQ(std::get<0>(open(file, path("r"), READ_ONLY, OPEN_EXISTING)).value(), 0);
    char buffer[3];
    std::promise<std::thread::id> where;
    file.read(buffer, 0, 3, [&](const std::error_code&, uint64_t) { where.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(where.get_future().get(), owner_thread.get_id());
}

// A read of an empty fifo stays in flight until someone writes to it. The layer's own open refuses a fifo (a
// transfer must never wait on one), so the reads are submitted on the test's descriptors.
class Fifo_Test : public Async_File_Test {
protected:
    void TearDown() override {
        Async_File_Test::TearDown();
        for (int fd : m_readers) ::close(fd);
    }
    // The write end; the read end is kept in `reader`.
    int make_fifo(const std::string& name, int& reader) {
        EXPECT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
        reader = ::open(path(name).c_str(), O_RDWR);
        EXPECT_NE(reader, -1);
        m_readers.push_back(reader);
        return ::open(path(name).c_str(), O_WRONLY | O_NONBLOCK);
    }
    void read(int reader, void* buffer, uint64_t length, Count_Callback callback) {
        File_System_Test_Access::read(file_system, reader, buffer, length, std::move(callback));
    }
    std::vector<int> m_readers;
    // True once the fifo has been drained by the read in flight (bounded wait).
    static bool drained(int writer) {
        for (int i = 0; i < 2000; ++i) {
            int queued = 0;
            if (::ioctl(writer, FIONREAD, &queued) == 0 && queued == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(Fifo_Test, ReadsFinishedDuringOneWaitArePostedNewestFirst) {
    int first = -1, second = -1, third = -1;
    const int blocker = make_fifo("blocker", first);
    const int a = make_fifo("a", second);
    const int b = make_fifo("b", third);
    // What the callbacks touch lives on the heap and is held by them: the last callback may still be ending on
    // the owner thread when the test body has returned.
    struct Seen {
        std::mutex lock;
        std::vector<std::string> order;
        std::promise<void> all_done;
        char buffers[3][4];
    };
    const auto seen = std::make_shared<Seen>();
    auto all_done = seen->all_done.get_future();
    auto record = [seen](const char* name) {
        return [seen, name](const std::error_code&, uint64_t) {
            bool last = false;
            {
                std::lock_guard guard(seen->lock);
                seen->order.push_back(name);
                last = seen->order.size() == 3;
            }
            if (last) seen->all_done.set_value();
        };
    };
    // The watcher waits on the blocker alone; the other two finish meanwhile and join the next wait together.
    read(first, seen->buffers[0], 1, record("blocker"));
    ASSERT_TRUE(File_System_Test_Access::taken_by_watcher(file_system));
    read(second, seen->buffers[1], 1, record("a"));
    read(third, seen->buffers[2], 1, record("b"));
    ASSERT_EQ(::write(a, "1", 1), 1);
    ASSERT_EQ(::write(b, "2", 1), 1);
    ASSERT_TRUE(drained(a) && drained(b));
    ASSERT_EQ(::write(blocker, "3", 1), 1);
    ASSERT_EQ(all_done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard guard(seen->lock);
    EXPECT_EQ(seen->order, (std::vector<std::string>{"blocker", "b", "a"}));
    for (int fd : {blocker, a, b}) ::close(fd);
}

TEST_F(Fifo_Test, StopWaitsForReadsInFlight) {
    int reader = -1;
    const int writer = make_fifo("pending", reader);
    // Held by the callback, which may still be ending on the owner thread when the test body returns.
    const auto buffer = std::make_shared<std::array<char, 4>>();
    const auto read_done = std::make_shared<std::promise<uint64_t>>();
    auto done = read_done->get_future();
    read(reader, buffer->data(), 1, [buffer, read_done](const std::error_code&, uint64_t n) { read_done->set_value(n); });
    auto stopped = std::async(std::launch::async, [&] { file_system.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_EQ(::write(writer, "x", 1), 1);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), 1u);  // the owner context still runs it
    file_system.start();                           // the fixture stops it again
    ::close(writer);
}

TEST_F(Async_File_Test, WorkingAsynchronousIoLogsNothingAtStart) {
    EXPECT_TRUE(sink.snapshot().empty());
}

}  // namespace
}  // namespace com::velmora::asyncfile::test
