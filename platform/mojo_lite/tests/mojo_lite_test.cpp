// The pipe keeps message boundaries and carries descriptors; shared buffers reach the other side read-only and
// with a size nobody can change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "mojo_lite/mojo_lite.h"

namespace mojo_lite {
namespace {

// Both records are written before either is read, so a transport that merged bytes would show up
// as a wrong size in the first read.
TEST(Mojo_Lite_Pipe, MessagesKeepTheirBoundariesAndBringTheirDescriptors) {
  auto pipe = create_message_pipe();
  ASSERT_TRUE(pipe);
  auto buffer = Shared_Buffer::create(4096);
  ASSERT_TRUE(buffer);
  const char first[] = "first record";
  // sizeof counts the terminating zero, so 13 bytes go out and 13 have to arrive.
  ASSERT_EQ(write_message(pipe->local.get(), first, sizeof(first), {buffer->read_only_fd()}), Write_Result::ok);
  ASSERT_EQ(write_message(pipe->local.get(), "x", 1), Write_Result::ok);

  Message message;
  ASSERT_EQ(read_message(pipe->remote.get(), message), Read_Result::ok);
  EXPECT_EQ(message.data.size(), sizeof(first));
  ASSERT_EQ(message.handles.size(), 1u);
  EXPECT_NE(message.handles[0].get(), buffer->read_only_fd());  // a duplicate of its own
  // The same Message is read into again, so one byte and no handles also show that nothing of the
  // first record is left in it.
  ASSERT_EQ(read_message(pipe->remote.get(), message), Read_Result::ok);
  EXPECT_EQ(message.data.size(), 1u);
  EXPECT_TRUE(message.handles.empty());
  EXPECT_EQ(read_message(pipe->remote.get(), message), Read_Result::empty);

  // Closing the writing end is what turns the answer from empty into peer_closed.
  pipe->local.reset();
  EXPECT_EQ(read_message(pipe->remote.get(), message), Read_Result::peer_closed);
}

TEST(Mojo_Lite_Pipe, AnOversizedMessageIsMarkedTruncated) {
  auto pipe = create_message_pipe();
  ASSERT_TRUE(pipe);
  std::vector<uint8_t> big(kMaxMessageBytes + 1, 7);
  // A plain send goes round write_message, which refuses this size itself, as the last expectation
  // shows.
  ASSERT_EQ(::send(pipe->remote.get(), big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  Message message;
  ASSERT_EQ(read_message(pipe->local.get(), message), Read_Result::ok);
  EXPECT_TRUE(message.truncated);
  EXPECT_EQ(write_message(pipe->local.get(), big.data(), big.size()), Write_Result::failed);
}

TEST(Mojo_Lite_Shared_Buffer, TheOtherSideMapsItReadOnlyAndCannotResizeIt) {
  auto buffer = Shared_Buffer::create(8192);
  ASSERT_TRUE(buffer);
  // The fill comes before the mapping, so the check of byte 8191 proves both the contents and the
  // full length.
  std::memset(buffer->data(), 0x5a, buffer->size());
  const int fd = buffer->read_only_fd();

  auto mapping = Read_Mapping::map(fd, 8192);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->data()[8191], 0x5a);
  EXPECT_FALSE(Read_Mapping::map(fd, 8193));  // larger than the buffer

  EXPECT_EQ(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_NE(::ftruncate(fd, 4096), 0);
  // Reopened for writing, the descriptor still gives no writable mapping and no size change.
  const int reopened = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  // The reopening itself may be refused; the checks inside apply when it gives a descriptor.
  if (reopened >= 0) {
    EXPECT_NE(::ftruncate(reopened, 0), 0);
#ifdef F_SEAL_FUTURE_WRITE
    // The constant can be known at build time while the running kernel did not set the seal, so
    // the descriptor is asked before the mapping is expected to fail.
    if (::fcntl(reopened, F_GET_SEALS) & F_SEAL_FUTURE_WRITE) {
      EXPECT_EQ(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, reopened, 0), MAP_FAILED);
    }
#endif
    ::close(reopened);
  }
  // The writer's own mapping keeps working.
  buffer->data()[0] = 1;
  // Both mappings show the same memory, so a write made after the reader mapped it is visible
  // there.
  EXPECT_EQ(mapping->data()[0], 1);
}

TEST(Mojo_Lite_Shared_Buffer, ADescriptorWithoutSealsIsNotMapped) {
  const int plain = ::memfd_create("plain", MFD_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(::ftruncate(plain, 4096), 0);
  // The size matches exactly, which leaves the seals as the reason for the refusal.
  EXPECT_FALSE(Read_Mapping::map(plain, 4096));
  ::close(plain);
}

TEST(Mojo_Lite_Watch_Thread, ReadableDescriptorsAndTasksRunOnTheThread) {
  auto pipe = create_message_pipe();
  ASSERT_TRUE(pipe);
  // Declared outside the block because the callback refers to them for as long as the thread
  // object exists.
  std::atomic<int> reads{0};
  std::atomic<bool> onThread{true};
  {
    Watch_Thread thread("test-watch");
    thread.watch(pipe->local.get(), [&] {
      // Once a callback has run on another thread the value stays false, whatever later callbacks
      // find.
      onThread = onThread && thread.on_thread();
      // One wake-up may cover both messages, so the callback reads until the pipe gives no more
      // and counts messages, not wake-ups.
      Message message;
      while (read_message(pipe->local.get(), message) == Read_Result::ok) ++reads;
    });
    ASSERT_EQ(write_message(pipe->remote.get(), "a", 1), Write_Result::ok);
    ASSERT_EQ(write_message(pipe->remote.get(), "b", 1), Write_Result::ok);
    std::atomic<bool> ran{false};
    thread.post([&] { ran = thread.on_thread(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline ends the wait after five seconds, so a lost message fails the expectations and
    // does not hang the test.
    while ((reads < 2 || !ran) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(ran);
    thread.unwatch(pipe->local.get());
  }
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(onThread);
}

}  // namespace
}  // namespace mojo_lite
