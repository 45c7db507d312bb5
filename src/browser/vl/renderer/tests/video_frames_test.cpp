// Stream frames in a page of the fake engine: the channel's pipe end arrives as the renderer's descriptor, the
// page subscribes, reads the newest frame as an ArrayBuffer over the browser's mapping and hands it back.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "cef/fake/fake_engine.h"
#include "cef/fake/fake_js.h"
#include "mojo_lite/mojo_lite.h"
#include "renderer_page.h"
#include "renderer/frames/tests/channel_records.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace {

namespace cef = com::velmora::cef;
namespace fake = com::velmora::cef::fake;
namespace test = com::velmora::client::ui::test;
using namespace com::velmora::client::ui;

// The refusal check in the first test passes the same digits as the text "21", so only the kind of
// the argument differs there, not its value.
constexpr uint64_t kSession = 21;

// The caller gives `length` separately from `size`, and nothing here compares them. In each call
// below it is the field bytes plus 28: 8 + 28 = 36, 20 + 28 = 48, 28 + 28 = 56. A failed write
// ends only this helper, and the test runs on with the failure recorded.
void send_record(int pipe, uint32_t type, uint32_t length, uint64_t session, uint64_t subscriber, const void* fields,
                 size_t size, const std::vector<int>& handles = {}) {
  const auto bytes = channel_test::channel_record(type, length, session, subscriber, fields, size);
  ASSERT_EQ(mojo_lite::write_message(pipe, bytes.data(), bytes.size(), handles), mojo_lite::Write_Result::ok);
}

// Empties the pipe, so a second call returns just the records written since the first. Each record
// is copied into a zeroed struct: a shorter one leaves the rest zero, a longer one is cut at the
// struct's size.
std::vector<vl_session_subscriber_command_t> written(int pipe) {
  std::vector<vl_session_subscriber_command_t> out;
  mojo_lite::Message message;
  while (mojo_lite::read_message(pipe, message) == mojo_lite::Read_Result::ok) {
    vl_session_subscriber_command_t r{};
    std::memcpy(&r, message.data.data(), std::min(message.data.size(), sizeof r));
    out.push_back(r);
  }
  return out;
}

// A page of the fake engine holding the renderer's end of the channel; `browser` is the browser's end.
class VideoFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies use `view` and
    // `browser` without checking them again.
    ASSERT_TRUE(page_under_test.started);
    pipe = mojo_lite::create_message_pipe();
    ASSERT_TRUE(pipe);
    // Borrowed: `pipe` goes on owning the local end. The remote end is released instead, because
    // its ownership passes on with the descriptor.
    browser = pipe->local.get();
    view->browser()->main_frame()->send_descriptor("1", pipe->remote.release());
    fake::Fake_Engine::run_pending();
  }

  // Must stay the first member, since `engine` and `view` are references into it. Members are
  // destroyed in reverse order, so `pipe` closes its end before the page goes.
  test::Renderer_Page page_under_test;
  std::shared_ptr<fake::Fake_Engine>& engine = page_under_test.engine;
  cef::Ref_Ptr<cef::Browser_View>& view = page_under_test.view;
  std::optional<mojo_lite::Pipe_Pair> pipe;
  int browser = -1;
};

TEST_F(VideoFrames, APageReadsTheNewestFrameInPlaceAndHandsItBack) {

  // Before the subscription is answered there is no frame; a call without a session id throws.
  bool subscribed = false, empty = false, refused = false;
  // The get() waits for the script to finish, so the locals captured by reference are filled in
  // before the checks read them.
  ASSERT_TRUE(engine->run_script(view->browser()->main_frame(), [&](fake::Fake_Page& page) {
    subscribed = page.call("vlclient_frames.subscribe", {page.number(kSession)}).value->get_bool_value();
    empty = page.call("vlclient_frames.frame", {page.number(kSession)}).value->is_null();
    refused = page.call("vlclient_frames.frame", {page.string("21")}).threw;
  }).get());
  EXPECT_TRUE(subscribed);
  EXPECT_TRUE(empty);
  EXPECT_TRUE(refused);
  auto sent = written(browser);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].type, VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);

  const uint64_t request = uint64_t{sent[0].add_subscriber.request_id};
  // The answer repeats the request id read from the page's own record. The subscriber id 4 given
  // here is the one the acknowledgement must carry at the end.
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 36, kSession, 4, &request, sizeof request);
  auto buffer = mojo_lite::Shared_Buffer::create(4096);
  ASSERT_TRUE(buffer);
  // The picture starts at offset 64 and takes 24 bytes, which is 4 by 4 in I420: 16 + 4 + 4.
  // Together they make the 88 used bytes announced below, and 9 is the frame number acknowledged
  // later.
  vl_session_subscriber_pooled_block_t head{1, {64 + 24, 64, 9, 4, 4}, VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420};
  std::memcpy(buffer->data(), &head, sizeof head);
  buffer->data()[64] = 0x42;
  // Packed to 8 + 4 + 8 = 20 bytes; padding after `used` would shift `reserved` and break the
  // length of 48.
  struct { uint64_t id; uint32_t used; uint64_t reserved; } __attribute__((packed)) shared{0x1000, 88, 0};
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 48, kSession, 0, &shared, sizeof shared,
              {buffer->read_only_fd()});
  const uint64_t id = 0x1000;
  // The frame record carries no descriptor and names the buffer by its id alone, so the buffer has
  // to be announced first.
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, 0, &id, sizeof id);

  const uint8_t* seen = nullptr;
  size_t size = 0;
  bool gone = false;
  ASSERT_TRUE(engine->run_script(view->browser()->main_frame(), [&](fake::Fake_Page& page) {
    auto frame = page.call("vlclient_frames.frame", {page.number(kSession)}).value;
    auto block = frame ? frame->get_value("block") : nullptr;
    auto* fake_block = dynamic_cast<fake::Fake_JS_Value*>(block.get());
    // If the block is missing or of another type, `seen` stays null and the assertion after the
    // script stops the test before it is read.
    if (fake_block) std::tie(seen, size) = fake_block->array_buffer_bytes();
    page.call("vlclient_frames.drawn", {page.number(kSession)});
    gone = page.call("vlclient_frames.frame", {page.number(kSession)}).value->is_null();
  }).get());
  ASSERT_NE(seen, nullptr);
  EXPECT_GE(size, 88u);
  EXPECT_EQ(seen[64], 0x42);
  buffer->data()[64] = 0x43;  // the page's buffer is the browser's memory itself
  EXPECT_EQ(seen[64], 0x43);
  EXPECT_TRUE(gone);
  sent = written(browser);
  // The subscription record was already drained, so the single record left is the acknowledgement
  // that `drawn` caused.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, VL_SESSION_SUBSCRIBER_ON_FRAME_ACK);
  EXPECT_EQ(uint64_t{sent[0].subscriber_id}, 4u);
  EXPECT_EQ(sent[0].on_frame_ack.frame_number, 9u);
}

// A front/back pair as the engine takes it: its own copy of the block holding the newest frame, the other block's
// header alone, and nothing while the page has that frame already (each copy is two pictures' worth otherwise).
TEST_F(VideoFrames, APairIsHandedOncePerFrameWithOnlyItsNewestBlockWhole) {
  ASSERT_TRUE(engine->run_script(view->browser()->main_frame(), [&](fake::Fake_Page& page) {
    page.call("vlclient_frames.subscribe", {page.number(kSession)});
  }).get());
  auto sent = written(browser);
  ASSERT_EQ(sent.size(), 1u);
  const uint64_t request = uint64_t{sent[0].add_subscriber.request_id};
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 36, kSession, 4, &request, sizeof request);

  auto first = mojo_lite::Shared_Buffer::create(4096);
  auto second = mojo_lite::Shared_Buffer::create(4096);
  ASSERT_TRUE(first && second);
  // The selector starts at 0, which picks the first block, holding frame 7.
  vl_session_subscriber_front_block_t front{1, 0, {64 + 24, 64, 7, 4, 4}, VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420};
  std::memcpy(first->data(), &front, sizeof front);
  struct { uint64_t id1; uint32_t size1; uint64_t id2; uint32_t size2; uint32_t reserved; } __attribute__((packed))
      pair{0x7000, 4096, 0x8000, 4096, 0};
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER, 56, kSession, 4, &pair, sizeof pair,
              {first->read_only_fd(), second->read_only_fd()});

  // The sizes of the two buffers the page gets (0: none), or {-1, -1} for null.
  const auto handed = [&] {
    std::pair<long, long> sizes{-1, -1};
    EXPECT_TRUE(engine->run_script(view->browser()->main_frame(), [&](fake::Fake_Page& page) {
      auto frame = page.call("vlclient_frames.frame", {page.number(kSession)}).value;
      if (!frame || frame->is_null()) return;
      const auto size_of = [](cef::Ref_Ptr<cef::JS_Value> value) -> long {
        auto* buffer = dynamic_cast<fake::Fake_JS_Value*>(value.get());
        return buffer ? static_cast<long>(buffer->array_buffer_bytes().second) : 0;
      };
      sizes = {size_of(frame->get_value("block")), size_of(frame->get_value("second"))};
    }).get());
    return sizes;
  };
  EXPECT_EQ(handed(), (std::pair<long, long>{4096, 20})) << "frame 7 in the first block";
  // Null although the page never called `drawn`: having been handed the frame once is enough.
  EXPECT_EQ(handed(), (std::pair<long, long>{-1, -1})) << "frame 7 again";
  // The second block is filled before the selector names it; in the other order a reader coming
  // between the two copies would be sent to a block without its frame. No record announces frame
  // 8, so the page's next call has to find it in the shared memory.
  vl_session_subscriber_back_block_t back{{64 + 24, 64, 8, 4, 4}};
  std::memcpy(second->data(), &back, sizeof back);
  front.selector = 1;
  std::memcpy(first->data(), &front, sizeof front);
  // The roles are now swapped: the first block shrinks to its 32-byte header, 12 bytes more than
  // the second block's 20 because it also holds the leading number, the selector and the pixel
  // format.
  EXPECT_EQ(handed(), (std::pair<long, long>{32, 4096})) << "frame 8 in the second block";
  EXPECT_EQ(handed(), (std::pair<long, long>{-1, -1})) << "frame 8 again";
}

}  // namespace
