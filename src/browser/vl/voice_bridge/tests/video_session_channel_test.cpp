// The browser end of the video session channel against test endpoints that stand in for WebKit's web process:
// what the web process may send, what reaches the video layer (a recording stand-in), and which records and
// buffer descriptors each web process receives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recording_log_sink.h"
#include "video_session_web_process.h"
#include "voice_bridge/video_session_subscriber_manager_impl.h"

namespace com::velmora::client::ui {
namespace {

using namespace std::chrono_literals;
using testing::addSubscriber;
using testing::makeRecord;
using testing::Record;
using testing::Web_Process;

class Video_Session_Channel_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    VideoSessionSubscriberManagerImpl::Library library;
    library.sessionSubscriberCommand = [this](const Record& record) {
      std::lock_guard lock(m_mutex);
      m_forwarded.push_back(record);
      m_forwardedOn.push_back(std::this_thread::get_id());
      m_changed.notify_all();
      return m_refused.count(uint64_t{record.session_id}) != 0 ? 1538u : 0u;
    };
    library.openPlaybackDevice = [](uint64_t) { return false; };
    manager = VideoSessionSubscriberManagerImpl::create(std::move(library));
  }
  // The manager's watch thread forwards into this fixture's records: it stops before they go.
  void TearDown() override {
    if (manager) manager->close();
    manager.reset();
  }

  Web_Process open(int browserId) {
    const int fd = manager->openPipeForBrowser(browserId);
    EXPECT_GE(fd, 0);
    return Web_Process(fd);
  }

  // Waits until the video layer received `count` records; all received so far.
  std::vector<Record> forwarded(size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 5s, [&] { return m_forwarded.size() >= count; });
    return m_forwarded;
  }
  std::vector<Record> forwardedNow() {
    std::lock_guard lock(m_mutex);
    return m_forwarded;
  }

  // A web process's subscriber to the session, answered as the video layer answers.
  void subscribe(Web_Process& web, uint64_t session, uint64_t request, uint64_t subscriber) {
    const size_t before = forwardedNow().size();
    web.send(addSubscriber(session, request));
    ASSERT_EQ(forwarded(before + 1).size(), before + 1);
    Record added = makeRecord(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, session, subscriber);
    added.add_subscriber.request_id = request;
    manager->handleLibraryMessage(&added, nullptr, 0);
    const auto reply = web.receiveRecord();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED);
    EXPECT_EQ(uint64_t{reply->subscriber_id}, subscriber);
    EXPECT_EQ(uint64_t{reply->add_subscriber.request_id}, request);
  }

  void fromVideoLayer(const Record& record) { manager->handleLibraryMessage(&record, nullptr, 0); }
  // The video layer refuses records of the session (1538, as for one that has ended).
  void refuse(uint64_t session) {
    std::lock_guard lock(m_mutex);
    m_refused.insert(session);
  }

  bool logged(const velmora_test::Recording_Sink& sink, const std::string& text) {
    const auto entries = sink.snapshot();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.message.find(text) != std::string::npos; });
  }

  // The thread each record reached the video layer on, in order.
  std::vector<std::thread::id> forwardedOn() {
    std::lock_guard lock(m_mutex);
    return m_forwardedOn;
  }

  std::shared_ptr<VideoSessionSubscriberManagerImpl> manager;

 private:
  std::vector<std::thread::id> m_forwardedOn;
  std::set<uint64_t> m_refused;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Record> m_forwarded;
};

TEST_F(Video_Session_Channel_Test, ASecondReadyForOneBrowserGetsNoPipeAndTheFirstKeepsWorking) {
  Web_Process web = open(1);
  EXPECT_EQ(manager->openPipeForBrowser(1), -1);
  web.send(addSubscriber(5, 77));
  const auto got = forwarded(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
  EXPECT_EQ(uint64_t{got[0].session_id}, 5u);
  EXPECT_EQ(uint64_t{got[0].add_subscriber.request_id}, 77u);
}

TEST_F(Video_Session_Channel_Test, MalformedRecordsAreLoggedAndDroppedAndReadingGoesOn) {
  velmora_test::Recording_Sink sink;
  Web_Process web = open(1);
  subscribe(web, 5, 77, 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* line;
  };
  const auto bytesOf = [](Record record, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &record, std::min(size, sizeof(record)));
    return bytes;
  };
  Record wrongVersion = makeRecord(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 5, 1);
  wrongVersion.version = 2;
  Record longAdd = addSubscriber(5, 78);  // length field 36, 40 bytes sent
  Record shortAdd = addSubscriber(5, 79);
  shortAdd.length = 28;
  Record overlong = addSubscriber(5, 80);
  overlong.length = 65;
  Record shortAck = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, 5, 1);
  shortAck.length = 28;
  const Case cases[] = {
      {"27 bytes", bytesOf(addSubscriber(5, 81), 27), "Invalid message length"},
      {"length field 36, 40 bytes", bytesOf(longAdd, 40), "Invalid message header"},
      {"65 bytes", bytesOf(overlong, 65), "Invalid message length"},
      {"version 2", bytesOf(wrongVersion, 28), "Invalid message header"},
      {"type 7 of 28 bytes", bytesOf(shortAdd, 28), "Invalid command length 28 for type 7"},
      {"ON_FRAME_ACK of 28 bytes", bytesOf(shortAck, 28), "Invalid command length 28 for type 3"},
      {"ON_FRAME from the web process", bytesOf(makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME, 5, 1), 36),
       "Command type not accepted from the renderer: 0"},
      {"ON_SUBSCRIBER_ADDED from the web process", bytesOf(makeRecord(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 5, 9), 36),
       "Command type not accepted from the renderer: 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = forwardedNow().size();
    web.send(c.bytes.data(), c.bytes.size());
    // A valid record behind it still arrives, and is the only one that reaches the video layer.
    Record ack = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, 5, 1);
    ack.on_frame_ack.frame_number = 3;
    web.send(ack);
    const auto got = forwarded(before + 1);
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().type, VL_SESSION_SUBSCRIBER_ON_FRAME_ACK);
    EXPECT_TRUE(logged(sink, c.line)) << c.line;
  }
  EXPECT_TRUE(logged(sink, "Add subscriber cmd received"));
  EXPECT_EQ(manager->subscribersOf(1), std::vector<uint64_t>{1});
}

TEST_F(Video_Session_Channel_Test, DescriptorsAttachedByTheWebProcessAreClosedUnread) {
  Web_Process web = open(1);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const Record add = addSubscriber(5, 77);
  web.send(&add, add.length, {pipe[1]});
  ::close(pipe[1]);
  ASSERT_EQ(forwarded(1).size(), 1u);  // the record itself is served
  // Once the manager closed its copy of the write end, no writer is left: the read end sees the end.
  pollfd watched{pipe[0], POLLIN, 0};
  EXPECT_EQ(::poll(&watched, 1, 3000), 1);
  EXPECT_TRUE(watched.revents & POLLHUP);
  ::close(pipe[0]);
}

TEST_F(Video_Session_Channel_Test, TwoWebProcessesEachGetEveryFrameAndEachBufferDescriptorOnce) {
  Web_Process first = open(1);
  Web_Process second = open(2);
  subscribe(first, 5, 77, 1);
  EXPECT_FALSE(second.receive(50ms));  // the reply went to the requester only
  subscribe(second, 5, 78, 2);
  EXPECT_FALSE(first.receive(50ms));

  auto* block = static_cast<uint8_t*>(manager->createSharedBuffer(4096));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xa5, 4096);
  const auto address = reinterpret_cast<uint64_t>(block);
  for (int frame = 0; frame < 2; ++frame) {
    Record announce = makeRecord(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 5);
    announce.on_shared_buffer.buffer_id = address;
    announce.on_shared_buffer.used_bytes = 4000;
    fromVideoLayer(announce);
    Record onFrame = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME, 5);
    onFrame.on_frame.buffer_id = address;
    fromVideoLayer(onFrame);
  }
  for (Web_Process* web : {&first, &second}) {
    auto buffer = web->receive();
    ASSERT_TRUE(buffer);
    Record announced{};
    std::memcpy(&announced, buffer->data.data(), buffer->data.size());
    ASSERT_EQ(announced.type, VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER);
    EXPECT_EQ(announced.on_shared_buffer.used_bytes, 4000u);
    const uint64_t id = uint64_t{announced.on_shared_buffer.buffer_id};
    EXPECT_NE(id, address);  // no address of the browser process leaves it
    ASSERT_EQ(buffer->handles.size(), 1u);
    const int fd = buffer->handles[0].get();
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    auto mapping = mojo_lite::Read_Mapping::map(fd, 4096);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->data()[4095], 0xa5);
    for (int frame = 0; frame < 2; ++frame) {
      const auto onFrame = web->receiveRecord();
      ASSERT_TRUE(onFrame);
      EXPECT_EQ(onFrame->type, VL_SESSION_SUBSCRIBER_ON_FRAME);
      EXPECT_EQ(uint64_t{onFrame->on_frame.buffer_id}, id);
    }
    EXPECT_FALSE(web->receive(50ms));  // the second announcement was not sent again
  }

  // Freed, the buffer is announced as released to both holders, by the same id.
  manager->releaseSharedBuffer(block);
  for (Web_Process* web : {&first, &second}) {
    const auto released = web->receiveRecord();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->type, VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED);
  }
}

// A page that looks elsewhere unsubscribes its view and subscribes again when it comes back: the web process
// holds the pair's blocks already, and its new subscriber still hears which they are, with their descriptors,
// as any later subscriber does (without, the view stayed dark for good).
TEST_F(Video_Session_Channel_Test, APairGoesWithBothDescriptorsToEachSubscriberAlsoOfAWebProcessThatHoldsIt) {
  Web_Process web = open(1);
  subscribe(web, 5, 77, 1);
  void* one = manager->createSharedBuffer(1024);
  void* two = manager->createSharedBuffer(1024);
  void* three = manager->createSharedBuffer(1024);
  ASSERT_TRUE(one && two && three);
  const auto pair = [&](void* a, void* b, uint64_t subscriber) {
    Record record = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER, 5, subscriber);
    record.on_front_back_buffer.buffer_id_1 = reinterpret_cast<uint64_t>(a);
    record.on_front_back_buffer.size_1 = 1000;
    record.on_front_back_buffer.buffer_id_2 = reinterpret_cast<uint64_t>(b);
    record.on_front_back_buffer.size_2 = 1000;
    fromVideoLayer(record);
  };
  const auto received = [&](uint64_t subscriber) {
    Record record{};
    auto message = web.receive();
    EXPECT_TRUE(message);
    if (!message) return record;
    EXPECT_EQ(message->handles.size(), 2u);
    std::memcpy(&record, message->data.data(), message->data.size());
    EXPECT_EQ(record.type, VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER);
    EXPECT_EQ(uint64_t{record.subscriber_id}, subscriber);
    return record;
  };
  pair(one, two, 1);
  const Record first = received(1);
  // The view goes and comes back: a new subscriber of the same web process gets the pair the session draws in.
  web.send(makeRecord(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 5, 1));
  ASSERT_EQ(forwarded(2).back().type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
  subscribe(web, 5, 78, 2);
  pair(one, two, 2);
  const Record again = received(2);
  EXPECT_EQ(uint64_t{again.on_front_back_buffer.buffer_id_1}, uint64_t{first.on_front_back_buffer.buffer_id_1});
  EXPECT_EQ(uint64_t{again.on_front_back_buffer.buffer_id_2}, uint64_t{first.on_front_back_buffer.buffer_id_2});
  // A new pair sharing a block keeps that block's id.
  pair(one, three, 2);
  const Record other = received(2);
  EXPECT_EQ(uint64_t{other.on_front_back_buffer.buffer_id_1}, uint64_t{first.on_front_back_buffer.buffer_id_1});
  EXPECT_NE(uint64_t{other.on_front_back_buffer.buffer_id_2}, uint64_t{first.on_front_back_buffer.buffer_id_2});
  for (void* block : {one, two, three}) manager->releaseSharedBuffer(block);
}

TEST_F(Video_Session_Channel_Test, AWebProcessActsOnlyOnItsOwnSubscribers) {
  Web_Process first = open(1);
  Web_Process second = open(2);
  subscribe(first, 5, 77, 1);
  subscribe(second, 5, 78, 2);
  const size_t before = forwardedNow().size();
  second.send(makeRecord(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 5, 1));  // the first one's
  second.send(makeRecord(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 5, 0));  // everybody's
  second.send(makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, 5, 1));
  second.send(makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, 6, 2));  // its own, of another session
  second.send(addSubscriber(6, 77));                                  // the first one's request id, still pending?
  second.send(makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, 5, 2));
  const auto got = forwarded(before + 2);
  ASSERT_EQ(got.size(), before + 2);  // the answered request 77 is no longer pending: the new one goes through
  EXPECT_EQ(got[before].type, VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
  EXPECT_EQ(got[before + 1].type, VL_SESSION_SUBSCRIBER_ON_FRAME_ACK);
  EXPECT_EQ(uint64_t{got[before + 1].subscriber_id}, 2u);
  EXPECT_EQ(manager->subscribersOf(1), std::vector<uint64_t>{1});

  // A request id of a web process that is still waiting for its answer is not taken twice from it.
  first.send(addSubscriber(6, 90));
  ASSERT_EQ(forwarded(before + 3).size(), before + 3);
  first.send(addSubscriber(6, 90));
  second.send(makeRecord(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 5, 2));
  const auto later = forwarded(before + 4);
  ASSERT_EQ(later.size(), before + 4);
  EXPECT_EQ(later.back().type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
  EXPECT_TRUE(manager->subscribersOf(2).empty());
}

// Every web process numbers its requests from 1: a request is known by its web process and its number. One the
// video layer refuses waits for nothing; two alike of two web processes are each answered, in their order.
TEST_F(Video_Session_Channel_Test, RequestsBelongToTheirWebProcessAndARefusedOneWaitsForNothing) {
  Web_Process first = open(1);
  Web_Process second = open(2);
  refuse(9);
  first.send(addSubscriber(9, 1));  // a session that has just ended
  ASSERT_EQ(forwarded(1).size(), 1u);
  second.send(addSubscriber(5, 1));
  ASSERT_EQ(forwarded(2).size(), 2u) << "the second web process's first request was taken for the first one's";
  first.send(addSubscriber(5, 1));  // its refused request waits no more: the number is free again
  ASSERT_EQ(forwarded(3).size(), 3u);
  for (const uint64_t subscriber : {11u, 12u}) {
    Record added = makeRecord(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 5, subscriber);
    added.add_subscriber.request_id = 1;
    fromVideoLayer(added);
  }
  for (auto [web, subscriber] : {std::pair{&second, 11u}, std::pair{&first, 12u}}) {
    const auto reply = web->receiveRecord();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED);
    EXPECT_EQ(uint64_t{reply->subscriber_id}, subscriber);
    EXPECT_EQ(uint64_t{reply->add_subscriber.request_id}, 1u);
    EXPECT_FALSE(web->receive(50ms));
  }
  EXPECT_EQ(manager->subscribersOf(1), std::vector<uint64_t>{12});
  EXPECT_EQ(manager->subscribersOf(2), std::vector<uint64_t>{11});
}

// A web process that goes between its request and the answer leaves a subscriber nobody acknowledges for: the
// video layer is told to remove it again, off the call that brought the answer.
TEST_F(Video_Session_Channel_Test, AnAnswerWhoseWebProcessWentRemovesItsSubscriber) {
  Web_Process web = open(1);
  web.send(addSubscriber(5, 1));
  ASSERT_EQ(forwarded(1).size(), 1u);
  manager->closePipeForBrowser(1);
  Record added = makeRecord(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 5, 7);
  added.add_subscriber.request_id = 1;
  fromVideoLayer(added);
  const auto got = forwarded(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
  EXPECT_EQ(uint64_t{got[1].session_id}, 5u);
  EXPECT_EQ(uint64_t{got[1].subscriber_id}, 7u);
  // The video layer holds its session locks while it calls in: the removal never comes back inside that call.
  EXPECT_NE(forwardedOn()[1], std::this_thread::get_id());
  EXPECT_FALSE(manager->hasSession(5));
}

TEST_F(Video_Session_Channel_Test, TheSessionsEndReachesEachWebProcessOnceAndForgetsItsSubscribers) {
  Web_Process first = open(1);
  Web_Process second = open(2);
  subscribe(first, 5, 77, 1);
  subscribe(first, 5, 78, 2);
  subscribe(second, 5, 79, 3);
  fromVideoLayer(makeRecord(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 5, 0));
  for (Web_Process* web : {&first, &second}) {
    const auto ended = web->receiveRecord();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
    EXPECT_EQ(uint64_t{ended->subscriber_id}, 0u);
    EXPECT_FALSE(web->receive(50ms));
  }
  EXPECT_FALSE(manager->hasSession(5));
  EXPECT_TRUE(manager->subscribersOf(1).empty());
  EXPECT_TRUE(manager->subscribersOf(2).empty());
  // A repeated end reaches nobody.
  fromVideoLayer(makeRecord(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 5, 0));
  EXPECT_FALSE(first.receive(50ms));
}

TEST_F(Video_Session_Channel_Test, AClosedWebProcessLeavesTheVideoLayerAndANewOneGetsTheDescriptorsAgain) {
  Web_Process first = open(1);
  Web_Process second = open(2);
  subscribe(first, 5, 77, 1);
  subscribe(first, 6, 78, 2);
  subscribe(second, 5, 79, 3);
  void* block = manager->createSharedBuffer(2048);
  ASSERT_NE(block, nullptr);
  Record announce = makeRecord(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 5);
  announce.on_shared_buffer.buffer_id = reinterpret_cast<uint64_t>(block);
  fromVideoLayer(announce);
  ASSERT_TRUE(first.receive());
  ASSERT_TRUE(second.receive());

  const size_t before = forwardedNow().size();
  first.close();
  const auto got = forwarded(before + 2);
  ASSERT_EQ(got.size(), before + 2);
  std::vector<std::pair<uint64_t, uint64_t>> removed;
  for (size_t i = before; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
    EXPECT_EQ(got[i].length, 28u);
    removed.emplace_back(uint64_t{got[i].session_id}, uint64_t{got[i].subscriber_id});
  }
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::pair<uint64_t, uint64_t>>{{5, 1}, {6, 2}}));
  EXPECT_TRUE(manager->subscribersOf(1).empty());
  EXPECT_EQ(manager->subscribersOf(2), std::vector<uint64_t>{3});

  // The browser opens a new channel: the same buffer comes with its descriptor again.
  Web_Process again = open(1);
  subscribe(again, 5, 80, 4);
  fromVideoLayer(announce);
  const auto renewed = again.receive();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->handles.size(), 1u);
  EXPECT_FALSE(second.receive(50ms));  // still holds it

  // The binding's close of a browser does the same.
  const size_t beforeClose = forwardedNow().size();
  manager->closePipeForBrowser(1);
  EXPECT_TRUE(again.closedByPeer());
  ASSERT_EQ(forwarded(beforeClose + 1).size(), beforeClose + 1);
  manager->releaseSharedBuffer(block);
  const auto released = second.receiveRecord();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->type, VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED);
}

TEST_F(Video_Session_Channel_Test, ClosedBeforeTheLibraryGoesItDropsEveryPipeAndOpensNoMore) {
  Web_Process web = open(1);
  subscribe(web, 5, 77, 1);
  const size_t before = forwardedNow().size();
  manager->close();
  EXPECT_TRUE(web.closedByPeer());
  const auto got = forwarded(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back().type, VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER);
  EXPECT_EQ(manager->openPipeForBrowser(2), -1);
  EXPECT_FALSE(manager->hasSession(5));
}

// The web process's pipe closing while the browser shuts the channel: the reading thread's record for the video
// layer is still being handed over when close() runs, and close() returns only once it was.
TEST(Video_Session_Channel_Close, WaitsForARecordTheReadingThreadHasInTheVideoLayer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, release = false, returned = false;
  VideoSessionSubscriberManagerImpl::Library library;
  library.sessionSubscriberCommand = [&](const Record& record) {
    std::unique_lock lock(mutex);
    if (record.type != VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER) return 0u;
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return release; });
    returned = true;
    return 0u;
  };
  library.openPlaybackDevice = [](uint64_t) { return false; };
  auto manager = VideoSessionSubscriberManagerImpl::create(std::move(library));
  Web_Process web(manager->openPipeForBrowser(1));
  web.send(addSubscriber(5, 77));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return entered; }));
  }
  std::thread closing([&] { manager->close(); });
  std::this_thread::sleep_for(200ms);  // time for close() to return early, were it to
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(returned);
    release = true;
    changed.notify_all();
  }
  closing.join();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(returned);  // close() came back after the record was handed over, not before
}

}  // namespace
}  // namespace com::velmora::client::ui
