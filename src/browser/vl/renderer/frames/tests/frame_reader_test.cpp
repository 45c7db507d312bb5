// The web process's end of the video session channel against a stand-in of the browser's end: subscriptions,
// pooled frames and front/back pairs over read-only mappings, acknowledgements, and records that do not fit.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <vector>

#include "renderer/frames/frame_reader.h"
#include "renderer/frames/tests/channel_records.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace com::velmora::client::ui {
namespace {

using mojo_lite::Message;
using mojo_lite::Read_Result;
using mojo_lite::Shared_Buffer;

constexpr uint64_t kSession = 21;
constexpr uint64_t kSubscriber = 5;

std::vector<uint8_t> record(uint32_t type, uint32_t length, uint64_t session, uint64_t subscriber,
                            const std::vector<uint8_t>& fields = {}) {
  return channel_test::channel_record(type, length, session, subscriber, fields.data(), fields.size());
}

// Packs the values back to back in memory order without padding, so the type of each argument
// decides its width. A 64-bit id, a 32-bit size and a 64-bit value make 8 + 4 + 8 = 20 bytes,
// which with the 28-byte header is the 48 of a shared buffer record.
template <typename... T>
std::vector<uint8_t> fields(T... values) {
  std::vector<uint8_t> out;
  (
      [&] {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&values);
        out.insert(out.end(), bytes, bytes + sizeof values);
      }(),
      ...);
  return out;
}

// The count includes the entries "." and ".." and the descriptor opendir itself uses, so it has
// meaning only when compared with another count taken the same way.
size_t open_descriptors() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

class Frame_Reader_Test : public ::testing::Test {
 protected:
  // The reader owns the remote end; the test plays the browser on the local one and can close it
  // to end the channel.
  void SetUp() override {
    auto pipe = mojo_lite::create_message_pipe();
    ASSERT_TRUE(pipe);
    browser = std::move(pipe->local);
    reader = std::make_unique<Frame_Reader>(std::move(pipe->remote));
  }

  // A failed assertion leaves this helper but not the test that called it. The descriptors remain
  // the caller's, which is why one can be sent in several messages.
  void send(const std::vector<uint8_t>& bytes, const std::vector<int>& handles = {}) {
    ASSERT_EQ(mojo_lite::write_message(browser.get(), bytes.data(), bytes.size(), handles), mojo_lite::Write_Result::ok);
  }

  // The records the reader wrote, in order.
  std::vector<vl_session_subscriber_command_t> written() {
    // Empties the pipe, so the next call returns just what was written in between. Tests rely on
    // this to show that a step sent nothing.
    std::vector<vl_session_subscriber_command_t> out;
    Message message;
    while (mojo_lite::read_message(browser.get(), message) == Read_Result::ok) {
      vl_session_subscriber_command_t r{};
      std::memcpy(&r, message.data.data(), std::min(message.data.size(), sizeof r));
      // Checked for every record the reader writes, whichever test runs: the length field must
      // equal the bytes sent.
      EXPECT_EQ(r.length, message.data.size());
      out.push_back(r);
    }
    return out;
  }

  // Subscribes and answers the subscription.
  void subscribed() {
    ASSERT_TRUE(reader->subscribe(kSession));
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    // The request id is taken from the record just read, not assumed, because a second
    // subscription on the same reader gets a higher one.
    send(record(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 36, kSession, kSubscriber, fields(uint64_t{sent[0].add_subscriber.request_id})));
    ASSERT_TRUE(reader->read_pending());
  }

  // A pooled block with a frame of number `number`, announced and published.
  std::unique_ptr<Shared_Buffer> pooled(uint64_t id, uint32_t number, uint8_t fill) {
    // A 4 by 4 I420 picture needs 16 + 4 + 4 = 24 bytes; placed at 64 it ends at 88, the size
    // announced below.
    auto buffer = Shared_Buffer::create(4096);
    vl_session_subscriber_pooled_block_t head{1, {64 + 24, 64, number, 4, 4}, VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420};
    std::memcpy(buffer->data(), &head, sizeof head);
    std::memset(buffer->data() + 64, fill, 24);
    send(record(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 48, kSession, 0, fields(id, uint32_t{88}, uint64_t{0})),
         {buffer->read_only_fd()});
    // The announcement has to come first, since a frame in an unmapped buffer is dropped. Both
    // records only wait in the pipe until the test calls read_pending.
    send(record(VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, 0, fields(id)));
    return buffer;
  }

  mojo_lite::Scoped_Fd browser;
  std::unique_ptr<Frame_Reader> reader;
};

TEST_F(Frame_Reader_Test, APooledFrameIsShownInPlaceUntilDrawnAndThenAcknowledged) {
  ASSERT_TRUE(reader->subscribe(kSession));
  auto sent = written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
  EXPECT_EQ(uint64_t{sent[0].session_id}, kSession);
  // An answer to another request is not ours.
  send(record(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 36, kSession, 9, fields(uint64_t{sent[0].add_subscriber.request_id} + 7)));
  send(record(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 36, kSession, kSubscriber, fields(uint64_t{sent[0].add_subscriber.request_id})));
  ASSERT_TRUE(reader->read_pending());

  // The number needs more than 16 bits on purpose: the acknowledgement below must carry 0xfffe.
  auto buffer = pooled(0x1000, 0x1fffe, 0xab);
  ASSERT_TRUE(reader->read_pending());
  const auto view = reader->newest(kSession);
  ASSERT_TRUE(view);
  EXPECT_GE(view->block->size(), 88u);
  EXPECT_EQ(view->block->data()[64], 0xab);
  buffer->data()[64] = 0xcd;  // the browser's writes show: the web process holds no copy
  EXPECT_EQ(view->block->data()[64], 0xcd);

  reader->drawn(kSession);
  sent = written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, VL_SESSION_SUBSCRIBER_ON_FRAME_ACK);
  // The 28-byte header and one 32-bit frame number.
  EXPECT_EQ(sent[0].length, 32u);
  EXPECT_EQ(uint64_t{sent[0].subscriber_id}, kSubscriber);
  EXPECT_EQ(sent[0].on_frame_ack.frame_number, 0xfffeu);
  EXPECT_FALSE(reader->newest(kSession));  // the video layer may reuse the block now
  // The frame was given back by the first call, so this one finds nothing to acknowledge.
  reader->drawn(kSession);
  EXPECT_TRUE(written().empty());

  // A newer frame passes over one not drawn; its acknowledgement covers both.
  auto second = pooled(0x2000, 3, 1);
  auto third = pooled(0x3000, 4, 2);
  // Both frames are read in this one call; the later record replaces the earlier in the session.
  ASSERT_TRUE(reader->read_pending());
  EXPECT_EQ(reader->newest(kSession)->block->data()[64], 2);
  reader->drawn(kSession);
  sent = written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].on_frame_ack.frame_number, 4u);
}

TEST_F(Frame_Reader_Test, RecordsThatDoNotFitAreDroppedAndTheirDescriptorsClosed) {
  subscribed();
  auto buffer = Shared_Buffer::create(4096);
  const int fd = buffer->read_only_fd();
  // Taken once the pipe and the buffer exist, so a received descriptor that stays open shows as a
  // higher count.
  const size_t before = open_descriptors();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<int> handles;
  };
  // None of these cases gets 0x1000 mapped: one announcement lacks its descriptor and the other
  // asks for 8192 bytes of a 4096-byte memory. The later frames naming 0x1000 therefore still find
  // no buffer.
  const std::vector<Case> cases = {
      {"shorter than a header", std::vector<uint8_t>(27, 0), {}},
      {"version 2", [] { auto r = record(VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, 0, fields(uint64_t{0x1000}));
                         // The version is the record's first field, so its low byte comes first on
                         // a little-endian machine.
                         r[0] = 2; return r; }(), {}},
      {"length field not the size", [] { auto r = record(VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, 0, fields(uint64_t{0x1000}));
                                         // Makes 37 bytes while the length field still says 36.
                                         r.push_back(0); return r; }(), {}},
      {"ON_FRAME of 28 bytes", record(VL_SESSION_SUBSCRIBER_ON_FRAME, 28, kSession, 0), {}},
      {"a type the web process sends", record(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER, 36, kSession, 0, fields(uint64_t{1})), {}},
      {"buffer without its descriptor", record(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 48, kSession, 0,
                                               fields(uint64_t{0x1000}, uint32_t{88}, uint64_t{0})), {}},
      {"buffer larger than its memory", record(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 48, kSession, 0,
                                               fields(uint64_t{0x1000}, uint32_t{8192}, uint64_t{0})), {fd}},
      {"a frame bringing a descriptor", record(VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, 0, fields(uint64_t{0x1000})), {fd}},
      {"a frame in an unknown buffer", record(VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, 0, fields(uint64_t{0x1000})), {}},
      {"a pair with one descriptor", record(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER, 56, kSession, 0,
                                            fields(uint64_t{1}, uint32_t{64}, uint64_t{2}, uint32_t{64}, uint32_t{0})), {fd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.bytes, c.handles);
    // A dropped record is no pipe failure, so reading must still report true.
    ASSERT_TRUE(reader->read_pending());
    EXPECT_FALSE(reader->newest(kSession));
    EXPECT_EQ(open_descriptors(), before);
  }
  // Another subscriber's frame is not this one's.
  auto other = Shared_Buffer::create(4096);
  // This buffer is announced properly and gets mapped, so the frame after it can be refused only
  // for its subscriber number, 6 instead of 5.
  send(record(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 48, kSession, 0, fields(uint64_t{0x5000}, uint32_t{88}, uint64_t{0})),
       {other->read_only_fd()});
  send(record(VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, kSubscriber + 1, fields(uint64_t{0x5000})));
  ASSERT_TRUE(reader->read_pending());
  EXPECT_FALSE(reader->newest(kSession));
  // Reading went on: a good frame still shows.
  auto good = pooled(0x6000, 1, 9);
  ASSERT_TRUE(reader->read_pending());
  ASSERT_TRUE(reader->newest(kSession));
  EXPECT_EQ(reader->newest(kSession)->block->data()[64], 9);
}

TEST_F(Frame_Reader_Test, AFrontBackPairIsShownWholeUntilItsBufferIsReleased) {
  subscribed();
  auto first = Shared_Buffer::create(4096);
  auto second = Shared_Buffer::create(4096);
  // Marks the block just past its version word. The view can be recognised by it while the version
  // is still 0 and pair_newest stays empty.
  first->data()[4] = 1;
  send(record(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER, 56, kSession, kSubscriber,
              fields(uint64_t{0x7000}, uint32_t{128}, uint64_t{0x8000}, uint32_t{96}, uint32_t{0})),
       {first->read_only_fd(), second->read_only_fd()});
  ASSERT_TRUE(reader->read_pending());
  auto view = reader->newest(kSession);
  ASSERT_TRUE(view);
  ASSERT_NE(view->second, nullptr);
  EXPECT_EQ(view->block->data()[4], 1);
  EXPECT_GE(view->second->size(), 96u);
  EXPECT_FALSE(view->pair_newest) << "the first block's version is not 1 yet";

  // The newest frame is in the block the selector does not name for the next write, its number in that block's
  // frame record, read from the mapping at each call.
  vl_session_subscriber_front_block_t front{1, 1, {32, 32, 7, 4, 4}, VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420};
  vl_session_subscriber_back_block_t back{{20, 20, 8, 4, 4}};
  std::memcpy(first->data(), &front, sizeof front);
  std::memcpy(second->data(), &back, sizeof back);
  // Selector 1 points to the second block, whose record holds number 8; the header to skip in the
  // other block is then the front one.
  auto newest = reader->newest(kSession)->pair_newest;
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->block, 1);
  EXPECT_EQ(newest->frame_number, 8);
  EXPECT_EQ(newest->other_header, sizeof front);
  // Only the selector changes, and the answer moves to the first block and its number 7 without a
  // new record from the browser.
  front.selector = 0;
  std::memcpy(first->data(), &front, sizeof front);
  newest = reader->newest(kSession)->pair_newest;
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->block, 0);
  EXPECT_EQ(newest->frame_number, 7);
  EXPECT_EQ(newest->other_header, sizeof back);
  reader->drawn(kSession);  // pairs have no per-frame acknowledgement
  EXPECT_TRUE(written().empty());
  EXPECT_TRUE(reader->newest(kSession));

  // Releasing the second block alone is enough to hide the pair.
  send(record(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED, 36, kSession, 0, fields(uint64_t{0x8000})));
  ASSERT_TRUE(reader->read_pending());
  EXPECT_FALSE(reader->newest(kSession));
  EXPECT_EQ(view->second->data()[0], 20);  // a view still held keeps its mapping
}

TEST_F(Frame_Reader_Test, SubscriptionsEndFromEitherSide) {
  subscribed();
  // Names subscriber 6 while the session has 5.
  send(record(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 28, kSession, kSubscriber + 1));
  ASSERT_TRUE(reader->read_pending());
  EXPECT_TRUE(reader->subscribed(kSession));  // another subscriber went
  send(record(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 28, kSession, 0));
  ASSERT_TRUE(reader->read_pending());
  EXPECT_FALSE(reader->subscribed(kSession));  // the session ended

  // The same session can be subscribed again after the browser ended it; it gets a new request id
  // and a new answer.
  subscribed();
  reader->unsubscribe(kSession);
  auto sent = written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
  EXPECT_EQ(sent[0].length, 28u);
  EXPECT_EQ(uint64_t{sent[0].subscriber_id}, kSubscriber);

  // Given up before the answer: the subscriber the answer names is removed again.
  ASSERT_TRUE(reader->subscribe(kSession));
  // The request id is kept before the subscription is dropped, as the late answer has to name it.
  sent = written();
  reader->unsubscribe(kSession);
  // With no subscriber number known yet there is nothing to remove, so nothing is sent at this
  // point.
  EXPECT_TRUE(written().empty());
  send(record(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 36, kSession, 11, fields(uint64_t{sent[0].add_subscriber.request_id})));
  ASSERT_TRUE(reader->read_pending());
  sent = written();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
  EXPECT_EQ(uint64_t{sent[0].subscriber_id}, 11u);
  // The late answer must not bring the session back.
  EXPECT_FALSE(reader->subscribed(kSession));

  // Closing the test's end makes the next read report that the peer is gone.
  browser.reset();
  EXPECT_FALSE(reader->read_pending());
}

}  // namespace
}  // namespace com::velmora::client::ui
