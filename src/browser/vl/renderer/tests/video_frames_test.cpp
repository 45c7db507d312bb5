// Stream frames in a page of the fake engine: the channel's pipe end arrives as the renderer's descriptor, the
// page subscribes, reads the newest frame as an ArrayBuffer over the browser's mapping and hands it back.
#include <gtest/gtest.h>

#include <cstring>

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

constexpr uint64_t kSession = 21;

void send_record(int pipe, uint32_t type, uint32_t length, uint64_t session, uint64_t subscriber, const void* fields,
                 size_t size, const std::vector<int>& handles = {}) {
  const auto bytes = channel_test::channel_record(type, length, session, subscriber, fields, size);
  ASSERT_EQ(mojo_lite::write_message(pipe, bytes.data(), bytes.size(), handles), mojo_lite::Write_Result::ok);
}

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

TEST(VideoFrames, APageReadsTheNewestFrameInPlaceAndHandsItBack) {
  test::Renderer_Page page_under_test;
  ASSERT_TRUE(page_under_test.started);
  auto& engine = page_under_test.engine;
  auto& view = page_under_test.view;

  auto pipe = mojo_lite::create_message_pipe();
  ASSERT_TRUE(pipe);
  const int browser = pipe->local.get();
  view->browser()->main_frame()->send_descriptor("1", pipe->remote.release());
  fake::Fake_Engine::run_pending();

  // Before the subscription is answered there is no frame; a call without a session id throws.
  bool subscribed = false, empty = false, refused = false;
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
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 36, kSession, 4, &request, sizeof request);
  auto buffer = mojo_lite::Shared_Buffer::create(4096);
  ASSERT_TRUE(buffer);
  vl_session_subscriber_pooled_block_t head{1, {64 + 24, 64, 9, 4, 4}, VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420};
  std::memcpy(buffer->data(), &head, sizeof head);
  buffer->data()[64] = 0x42;
  struct { uint64_t id; uint32_t used; uint64_t reserved; } __attribute__((packed)) shared{0x1000, 88, 0};
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 48, kSession, 0, &shared, sizeof shared,
              {buffer->read_only_fd()});
  const uint64_t id = 0x1000;
  send_record(browser, VL_SESSION_SUBSCRIBER_ON_FRAME, 36, kSession, 0, &id, sizeof id);

  const uint8_t* seen = nullptr;
  size_t size = 0;
  bool gone = false;
  ASSERT_TRUE(engine->run_script(view->browser()->main_frame(), [&](fake::Fake_Page& page) {
    auto frame = page.call("vlclient_frames.frame", {page.number(kSession)}).value;
    auto block = frame ? frame->get_value("block") : nullptr;
    auto* fake_block = dynamic_cast<fake::Fake_JS_Value*>(block.get());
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
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, VL_SESSION_SUBSCRIBER_ON_FRAME_ACK);
  EXPECT_EQ(uint64_t{sent[0].subscriber_id}, 4u);
  EXPECT_EQ(sent[0].on_frame_ack.frame_number, 9u);
}

}  // namespace
