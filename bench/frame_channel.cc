// 1080p I420 frames from the video layer's memory to a reader that stands in for WebKit's web process: written
// into pooled shared blocks (each announced with ON_SHARED_BUFFER and ON_FRAME and acknowledged back through
// the channel) or into a front/back pair (announced once, found by its selector), over the browser end of the
// video session channel. The reader maps every buffer read-only and touches every byte of each frame.
// Measured beside a bare memcpy of the same frame into the same kind of mapping, read the same way (the
// reference: the channel should reach 0.8 of its frames per second), and the floor, the unavoidable work of
// each way: that copy and read plus, for the pooled blocks, the one record round trip each frame needs (an
// ON_FRAME for a block the reader holds, received and acknowledged; "round_trip_ms"); the pair announces its
// blocks once and publishes each frame by its selector, so its floor is the copy and read alone. Frames per
// second are in the counter "fps"; "of_reference" and "of_floor" are our time over theirs.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "bench_main.h"
#include "bench_timing.h"
#include "mojo_lite/mojo_lite.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "voice_bridge/video_session_subscriber_manager_impl.h"

namespace {

using com::velmora::client::ui::VideoSessionSubscriberManagerImpl;
using com::velmora::video::BufferManager;
using Record = vl_session_subscriber_command_t;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;  // I420, rows unpadded
constexpr uint64_t kSession = 5, kSubscriber = 1;

Record makeRecord(uint32_t type, uint64_t subscriber = 0) {
  return com::velmora::video::make_subscriber_command(type, kSession, subscriber);
}

// The buffer pool only posts its clean-up; the benchmark never runs it.
class Idle_Queue : public webrtc::TaskQueueBase {
 public:
  void Delete() override {}
  void PostTask(std::function<void()>) override {}
  void PostDelayedTask(std::function<void()>, webrtc::TimeDelta) override {}
};

std::vector<uint8_t> sourceFrame() {
  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  return frame;
}

// Every byte read, so no reader can skip the pixels.
uint64_t touch(const uint8_t* data, size_t size) {
  uint64_t sum = 0;
  const auto* words = reinterpret_cast<const uint64_t*>(data);
  for (size_t i = 0; i < size / 8; ++i) sum += words[i];
  for (size_t i = size / 8 * 8; i < size; ++i) sum += data[i];
  return sum;
}

// The browser end with one subscriber of the session, the video layer's pool over its buffers, and the
// reader's end of the pipe.
class Channel {
 public:
  Channel() {
    VideoSessionSubscriberManagerImpl::Library library;
    library.sessionSubscriberCommand = [this](const Record& record) {
      std::lock_guard lock(m_mutex);
      ++m_forwarded;
      m_changed.notify_all();
      return 0u;
    };
    library.openPlaybackDevice = [](uint64_t) { return false; };
    manager = VideoSessionSubscriberManagerImpl::create(std::move(library));
    pipe.reset(manager->openPipeForBrowser(1));
    pool = BufferManager::Create(
        std::make_shared<Idle_Queue>(), [this](uint64_t size) { return manager->createSharedBuffer(size); },
        [this](void* block) { manager->releaseSharedBuffer(block); });
    Record add = makeRecord(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
    add.add_subscriber.request_id = 1;
    mojo_lite::write_message(pipe.get(), &add, add.length);
    waitForwarded(1);
    Record added = makeRecord(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, kSubscriber);
    added.add_subscriber.request_id = 1;
    manager->handleLibraryMessage(&added, nullptr, 0);
    receive();
  }
  // The manager is closed before anything its reading thread calls into goes: the reader's pipe closing makes
  // that thread forward the subscriber's removal to the library stand-in, whose lock is this object's.
  ~Channel() {
    manager->close();
    mappings.clear();
    pool.reset();
  }

  void waitForwarded(uint64_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_forwarded >= count; });
  }
  uint64_t forwarded() {
    std::lock_guard lock(m_mutex);
    return m_forwarded;
  }

  // The next record, its descriptors mapped under the ids they came with.
  Record receive() {
    mojo_lite::Message message;
    Record record{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const auto result = mojo_lite::read_message(pipe.get(), message);
      if (result == mojo_lite::Read_Result::ok) break;
      if (result != mojo_lite::Read_Result::empty || std::chrono::steady_clock::now() > until) return record;
      pollfd watched{pipe.get(), POLLIN, 0};
      ::poll(&watched, 1, 100);
    }
    std::memcpy(&record, message.data.data(), std::min(message.data.size(), sizeof(record)));
    if (record.type == VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER && message.handles.size() == 1) {
      mappings[uint64_t{record.on_shared_buffer.buffer_id}] =
          mojo_lite::Read_Mapping::map(message.handles[0].get(), record.on_shared_buffer.used_bytes);
    } else if (record.type == VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER && message.handles.size() == 2) {
      mappings[uint64_t{record.on_front_back_buffer.buffer_id_1}] =
          mojo_lite::Read_Mapping::map(message.handles[0].get(), uint64_t{record.on_front_back_buffer.size_1});
      mappings[uint64_t{record.on_front_back_buffer.buffer_id_2}] =
          mojo_lite::Read_Mapping::map(message.handles[1].get(), uint64_t{record.on_front_back_buffer.size_2});
    }
    return record;
  }
  void acknowledge(uint32_t frame) {
    Record ack = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, kSubscriber);
    ack.on_frame_ack.frame_number = frame & 0xffff;
    const uint64_t before = forwarded();
    mojo_lite::write_message(pipe.get(), &ack, ack.length);
    waitForwarded(before + 1);
  }

  std::shared_ptr<VideoSessionSubscriberManagerImpl> manager;
  mojo_lite::Scoped_Fd pipe;
  std::shared_ptr<BufferManager> pool;
  std::unordered_map<uint64_t, std::unique_ptr<mojo_lite::Read_Mapping>> mappings;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_forwarded = 0;
};

// The header of the pooled block that holds `data`: at most 91 bytes before it, where its data start points.
uint8_t* blockOf(uint8_t* data) {
  for (uint8_t* at = data - 28; at >= data - 91; --at) {
    vl_session_subscriber_pooled_block_t header;
    std::memcpy(&header, at, sizeof header);
    if (header.version == 1 && at + header.frame.data_start == data) return at;
  }
  return nullptr;
}

// One pooled frame: written, stamped, announced, read through the reader's mapping and acknowledged. Returns
// the block (it goes back to the pool, still a shared buffer, when the frame is done).
uint8_t* fail(const char** why, const char* text) {
  if (why) *why = text;
  return nullptr;
}

uint8_t* pooledFrame(Channel& channel, const std::vector<uint8_t>& source, uint32_t number,
                     const char** why = nullptr) {
  auto buffer = channel.pool->CreateBuffer(VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420, kWidth, kHeight);
  if (!buffer) return fail(why, "the pool gave no block");
  uint8_t* data = buffer->GetFrame()->data[0];
  std::memcpy(data, source.data(), kFrameBytes);
  uint8_t* block = blockOf(data);
  if (!block) return fail(why, "the block header was not found");
  vl_session_subscriber_pooled_block_t header;
  std::memcpy(&header, block, sizeof header);
  header.frame.frame_number = number & 0xffff;
  header.frame.width = kWidth;
  header.frame.height = kHeight;
  std::memcpy(block, &header, sizeof header);

  Record announce = makeRecord(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER);
  announce.on_shared_buffer.buffer_id = reinterpret_cast<uint64_t>(block);
  announce.on_shared_buffer.used_bytes = header.frame.data_end;
  channel.manager->handleLibraryMessage(&announce, nullptr, 0);
  Record onFrame = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME);
  onFrame.on_frame.buffer_id = reinterpret_cast<uint64_t>(block);
  channel.manager->handleLibraryMessage(&onFrame, nullptr, 0);

  Record got = channel.receive();
  if (got.type == VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER) got = channel.receive();
  const auto it = channel.mappings.find(uint64_t{got.on_frame.buffer_id});
  if (got.type != VL_SESSION_SUBSCRIBER_ON_FRAME || got.length == 0) return fail(why, "no ON_FRAME reached the reader");
  if (it == channel.mappings.end() || !it->second) return fail(why, "the reader holds no mapping of the frame's buffer");
  vl_session_subscriber_pooled_block_t seen;
  std::memcpy(&seen, it->second->data(), sizeof seen);
  benchmark::DoNotOptimize(touch(it->second->data() + seen.frame.data_start, kFrameBytes));
  channel.acknowledge(seen.frame.frame_number);
  return block;
}

// The reference: the same frame copied into a shared mapping and read through a read-only view of it.
struct Bare_Copy {
  std::unique_ptr<mojo_lite::Shared_Buffer> buffer = mojo_lite::Shared_Buffer::create(kFrameBytes + 128);
  std::unique_ptr<mojo_lite::Read_Mapping> view = mojo_lite::Read_Mapping::map(buffer->read_only_fd(), buffer->size());
  void run(const std::vector<uint8_t>& source) {
    std::memcpy(buffer->data() + 64, source.data(), kFrameBytes);
    benchmark::DoNotOptimize(touch(view->data() + 64, kFrameBytes));
  }
};

// The floor: one ON_FRAME for a block the reader holds, received and acknowledged; no pixels.
void recordRoundTrip(Channel& channel, uint8_t* block) {
  Record onFrame = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRAME);
  onFrame.on_frame.buffer_id = reinterpret_cast<uint64_t>(block);
  channel.manager->handleLibraryMessage(&onFrame, nullptr, 0);
  const Record got = channel.receive();
  channel.acknowledge(got.type == VL_SESSION_SUBSCRIBER_ON_FRAME ? 1 : 0);
}

// `roundTrip`: the record round trips the way needs beside the copy (0 for none).
void report(benchmark::State& state, double ours, double bare, double roundTrip, int64_t rounds) {
  write_against_reference_and_floor(state, ours, bare, bare + roundTrip, rounds);
  if (rounds == 0) return;
  state.counters["round_trip_ms"] = roundTrip * 1e3 / static_cast<double>(rounds);
  state.counters["fps"] = static_cast<double>(rounds) / ours;
  state.counters["reference_fps"] = static_cast<double>(rounds) / bare;
  state.SetBytesProcessed(rounds * static_cast<int64_t>(kFrameBytes));
}

void BM_PooledBlocks(benchmark::State& state) {
  Channel channel;
  Bare_Copy bare;
  const auto source = sourceFrame();
  double ours = 0, reference = 0, roundTrip = 0;
  int64_t rounds = 0;
  uint32_t number = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const char* why = "";
    uint8_t* block = pooledFrame(channel, source, ++number, &why);
    ours += seconds_since(start);
    if (!block) {
      state.SkipWithError(why);
      break;
    }
    start = std::chrono::steady_clock::now();
    bare.run(source);
    reference += seconds_since(start);
    start = std::chrono::steady_clock::now();
    recordRoundTrip(channel, block);
    roundTrip += seconds_since(start);
    ++rounds;
  }
  report(state, ours, reference, roundTrip, rounds);
}
BENCHMARK(BM_PooledBlocks)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The pair: announced once, then each frame written into the back block and published by the selector; the
// reader takes the block the selector does not name.
void BM_FrontBackPair(benchmark::State& state) {
  Channel channel;
  Bare_Copy bare;
  const auto source = sourceFrame();
  auto pair = channel.pool->CreateFrontBackBuffer(VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420, kWidth, kHeight);
  if (!pair) {
    state.SkipWithError("no front/back pair");
    return;
  }
  Record announce = makeRecord(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER, kSubscriber);
  announce.on_front_back_buffer.buffer_id_1 = reinterpret_cast<uint64_t>(pair->Block1());
  announce.on_front_back_buffer.size_1 = static_cast<uint32_t>(pair->BlockBytes(0));
  announce.on_front_back_buffer.buffer_id_2 = reinterpret_cast<uint64_t>(pair->Block2());
  announce.on_front_back_buffer.size_2 = static_cast<uint32_t>(pair->BlockBytes(1));
  channel.manager->handleLibraryMessage(&announce, nullptr, 0);
  const Record announced = channel.receive();
  const auto& one = channel.mappings[uint64_t{announced.on_front_back_buffer.buffer_id_1}];
  const auto& two = channel.mappings[uint64_t{announced.on_front_back_buffer.buffer_id_2}];
  if (announced.type != VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER || !one || !two) {
    state.SkipWithError("the pair did not reach the reader");
    return;
  }
  double ours = 0, reference = 0;
  int64_t rounds = 0;
  uint16_t number = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto [free, back] = pair->GetBackBuffer(kWidth, kHeight);
    if (!back) {
      state.SkipWithError("no back buffer");
      break;
    }
    std::memcpy(back->GetFrame()->data[0], source.data(), kFrameBytes);
    pair->Publish(++number, back);
    back = nullptr;
    vl_session_subscriber_front_block_t front;
    std::memcpy(&front, one->data(), sizeof front);
    // Selector 1: the next frame goes into block 1, so block 2 holds the newest.
    vl_session_subscriber_frame_record_t record = front.frame;
    const uint8_t* base = one->data();
    if (front.selector != 0) {
      std::memcpy(&record, two->data(), sizeof record);
      base = two->data();
    }
    if (record.frame_number != number) {
      state.SkipWithError("the reader found another frame");
      break;
    }
    benchmark::DoNotOptimize(touch(base + record.data_start, kFrameBytes));
    ours += seconds_since(start);

    start = std::chrono::steady_clock::now();
    bare.run(source);
    reference += seconds_since(start);
    ++rounds;
  }
  report(state, ours, reference, 0, rounds);
}
BENCHMARK(BM_FrontBackPair)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
