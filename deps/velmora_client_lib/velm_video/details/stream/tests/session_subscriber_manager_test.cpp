// A session's subscribers: the records it sends (read back byte by byte at their offsets), subscriber ids and
// the answer to an addition, acknowledgements in 16-bit serial order and the frames they release, buffer
// pairs and audio state replayed to a late subscriber, and the end of the session.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

extern "C" {
#include <libavutil/frame.h>
}

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/details/stream/session_subscriber_manager.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"

namespace com::velmora::video {
namespace {

constexpr uint64_t kSession = 0x1122334455667788;
constexpr uint32_t kInvalid = 1538;

// One record as the sink saw it: its bytes (as many as its length says) and the subscriber list beside it.
struct Sent {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> ids;
    uint32_t type() const { return u32(8); }
    uint32_t u32(size_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    uint64_t u64(size_t at) const
    {
        uint64_t v = 0;
        std::memcpy(&v, bytes.data() + at, 8);
        return v;
    }
};

vl_session_subscriber_command_t command(uint32_t type, uint64_t subscriber, uint32_t length = 0)
{
    vl_session_subscriber_command_t c;
    std::memset(&c, 0, sizeof c);
    c.version = 1;
    c.type = type;
    c.length = length ? length : subscriber_command_length(type);
    c.session_id = kSession;
    c.subscriber_id = subscriber;
    return c;
}

vl_session_subscriber_command_t ack(uint64_t subscriber, uint32_t frame_number)
{
    auto c = command(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, subscriber);
    c.on_frame_ack.frame_number = frame_number;
    return c;
}

// How often `text` was logged at debug level.
int lines(const velmora_test::Recording_Sink& log, const std::string& text)
{
    const auto all = log.messages(logging::LogLevel_DEBUG, "");
    return static_cast<int>(std::count(all.begin(), all.end(), text));
}

class Subscribers : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread_ = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
        thread_->Start();
        buffers_ = BufferManager::Create(thread_, {}, {});
        manager_ = std::make_shared<SessionSubscriberManager>(
            thread_, kSession, ids_, [this](const vl_session_subscriber_command_t& r, const uint64_t* ids, uint64_t n) {
                std::lock_guard lock(mutex_);
                const auto* p = reinterpret_cast<const uint8_t*>(&r);
                sent_.push_back({std::vector<uint8_t>(p, p + std::min<size_t>(r.length, sizeof r)),
                                 std::vector<uint64_t>(ids, ids + n)});
            });
    }
    void TearDown() override
    {
        manager_ = nullptr;
        buffers_ = nullptr;
        thread_->Stop();
    }

    std::vector<Sent> Take()
    {
        thread_->BlockingCall([] {});
        std::lock_guard lock(mutex_);
        return std::exchange(sent_, {});
    }
    std::vector<uint32_t> Types()
    {
        std::vector<uint32_t> types;
        for (const auto& s : Take()) types.push_back(s.type());
        return types;
    }
    // A subscriber added as the page adds one; its id.
    uint64_t Join(uint64_t request = 0)
    {
        auto c = command(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER, 0);
        c.add_subscriber.request_id = request;
        EXPECT_EQ(manager_->HandleCommand(c), 0u);
        for (const auto& s : Take())
            if (s.type() == VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED) return s.u64(20);
        ADD_FAILURE() << "no answer";
        return 0;
    }
    webrtc::scoped_refptr<VLAVBuffer> Frame() { return buffers_->CreateBuffer(0, 16, 16); }
    // Frames `first`, `first` + 1, ... (16-bit), each in its own block.
    void Frames(uint16_t first, int count)
    {
        for (int i = 0; i < count; ++i) manager_->OnFrame(static_cast<uint16_t>(first + i), Frame());
    }
    uint64_t FreeBlocks() const { return buffers_->GetStats().free_heap_blocks; }

    std::shared_ptr<webrtc::Thread> thread_;
    std::shared_ptr<IncrementingIdGenerator> ids_ = std::make_shared<IncrementingIdGenerator>();
    std::shared_ptr<BufferManager> buffers_;
    std::shared_ptr<SessionSubscriberManager> manager_;
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

TEST(FrameNumbers, CompareIn16BitSerialOrder)
{
    struct Case {
        uint16_t a, b;
        bool newer;
    } cases[] = {{1, 0, true},     {0, 1, false},   {0, 65530, true}, {65530, 0, false}, {2, 65530, true},
                 {65530, 2, false}, {7, 7, false},   {32767, 0, true}, {32768, 0, false}, {65535, 65534, true}};
    for (const auto& c : cases) EXPECT_EQ(frame_number_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST_F(Subscribers, EveryRecordIsWrittenAtItsOffsetsWithItsLength)
{
    const uint64_t first = Join(0xA1A2A3A4A5A6A7A8);
    ASSERT_EQ(first, 1u);
    auto frame = Frame();
    void* block = frame->GetFrame()->opaque;
    uint32_t used = 0;
    std::memcpy(&used, static_cast<uint8_t*>(block) + 4, 4);
    manager_->OnFrame(0x1234, frame);
    auto pair = buffers_->CreateFrontBackBuffer(0, 32, 16);
    ASSERT_TRUE(pair);
    manager_->OnNewBufferPair(pair);
    int16_t samples[4] = {};
    manager_->SendAudio(samples, 16, 48000, 2, 480, 0.5f, -7);
    manager_->SetAudioEnabled(true, false);
    manager_->NotifySessionEnd();
    const auto sent = Take();
    ASSERT_EQ(sent.size(), 6u);

    struct Field {
        size_t at;
        int width;  // 4 or 8
        uint64_t value;
    };
    struct Expected {
        uint32_t type, length;
        uint64_t subscriber;
        std::vector<Field> fields;
    };
    const auto key = reinterpret_cast<uintptr_t>(block);
    float half = 0.5f;
    uint32_t half_bits;
    std::memcpy(&half_bits, &half, 4);
    const std::vector<Expected> expected = {
        {4, 48, 0, {{28, 8, key}, {36, 4, used}, {40, 8, 0}}},
        {0, 36, 0, {{28, 8, key}}},
        {5, 56, 0, {{28, 8, reinterpret_cast<uintptr_t>(pair->Block1())}, {36, 4, pair->BlockBytes(0)},
                    {40, 8, reinterpret_cast<uintptr_t>(pair->Block2())}, {48, 4, pair->BlockBytes(1)}, {52, 4, 0}}},
        {10, 64, 0, {{28, 8, reinterpret_cast<uintptr_t>(samples)}, {36, 4, 16}, {40, 4, 48000}, {44, 4, 2},
                     {48, 4, 480}, {52, 8, static_cast<uint64_t>(int64_t{-7})}, {60, 4, half_bits}}},
        {11, 32, 0, {{28, 4, 1}}},
        {9, 28, 0, {}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& s = sent[i];
        const auto& e = expected[i];
        SCOPED_TRACE("record type " + std::to_string(e.type));
        ASSERT_EQ(s.bytes.size(), e.length);
        EXPECT_EQ(s.u32(0), 1u);
        EXPECT_EQ(s.u32(4), e.length);
        EXPECT_EQ(s.u32(8), e.type);
        EXPECT_EQ(s.u64(12), kSession);
        EXPECT_EQ(s.u64(20), e.subscriber);
        for (const auto& f : e.fields) EXPECT_EQ(f.width == 8 ? s.u64(f.at) : s.u32(f.at), f.value) << "offset " << f.at;
        EXPECT_EQ(s.ids, std::vector<uint64_t>{first});
    }
    // The pair's lengths reach the end of each block's pixels.
    EXPECT_GE(pair->BlockBytes(0), 32u + 32 * 16 * 3 / 2);
    EXPECT_GE(pair->BlockBytes(1), 20u + 32 * 16 * 3 / 2);
}

TEST_F(Subscribers, ANewSubscriberLearnsItsIdThenTheCurrentPairThenTheAudioState)
{
    auto pair = buffers_->CreateFrontBackBuffer(0, 32, 16);
    velmora_test::Recording_Sink log;
    manager_->OnNewBufferPair(pair);  // nobody there yet: only remembered
    manager_->SetAudioEnabled(true, false);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(lines(log, "No subscribers to send buffer to"), 1);

    std::vector<uint64_t> counts;
    manager_->SetSubscriberCountCallback([&](uint64_t n) { counts.push_back(n); });
    auto c = command(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER, 99);
    c.add_subscriber.request_id = 0x0102030405060708;
    ASSERT_EQ(manager_->HandleCommand(c), 0u);
    auto sent = Take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type(), 8u);
    EXPECT_EQ(sent[0].u32(4), 36u);
    EXPECT_EQ(sent[0].u64(20), 1u);
    EXPECT_EQ(sent[0].u64(28), 0x0102030405060708u);
    EXPECT_EQ(sent[1].type(), 5u);
    EXPECT_EQ(sent[1].u64(20), 1u) << "addressed to the new subscriber";
    EXPECT_EQ(sent[1].u64(28), reinterpret_cast<uintptr_t>(pair->Block1()));
    EXPECT_EQ(sent[2].type(), 11u);
    EXPECT_EQ(sent[2].u32(28), 1u);
    EXPECT_EQ(counts, std::vector<uint64_t>{1});

    // The second one gets the next id and the same replay; the unchanged audio state is sent only as replay.
    EXPECT_EQ(Join(), 2u);
    manager_->SetAudioEnabled(true, false);
    EXPECT_TRUE(Take().empty());
    manager_->SetAudioEnabled(false, false);
    EXPECT_EQ(Types(), std::vector<uint32_t>{11});

    // Once the pair is gone there is nothing to replay.
    pair = nullptr;
    ASSERT_EQ(manager_->HandleCommand(c), 0u);
    EXPECT_EQ(Types(), (std::vector<uint32_t>{8, 11}));

    // A direct addition answers in the caller's record only; ids are not reused after a removal.
    ASSERT_EQ(manager_->RemoveSubscriber(command(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 3)), 0u);
    vl_session_subscriber_command_t reply{};
    ASSERT_EQ(manager_->AddSubscriber(c, &reply), 0u);
    EXPECT_EQ(+reply.type, 8u);
    EXPECT_EQ(+reply.length, 36u);
    EXPECT_EQ(+reply.session_id, kSession);
    EXPECT_EQ(+reply.subscriber_id, 4u);
    EXPECT_EQ(+reply.add_subscriber.request_id, 0x0102030405060708u);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(manager_->AddSubscriber(c, nullptr), kInvalid);
    EXPECT_EQ(counts, (std::vector<uint64_t>{1, 2, 3, 2, 3}));
}

TEST_F(Subscribers, CommandsThatCannotBeServedAreRefusedWithoutChange)
{
    const uint64_t id = Join();
    Frames(10, 3);
    Take();
    velmora_test::Recording_Sink log;
    auto wrong_version = ack(0, 12);
    wrong_version.version = 2;
    auto long_ack = ack(0, 12);
    long_ack.length = 36;
    struct Case {
        const char* what;
        vl_session_subscriber_command_t c;
    } cases[] = {
        {"another version", wrong_version},
        {"an unknown type", command(VL_SESSION_SUBSCRIBER_ON_FRAME, id)},
        {"an acknowledgement of 36 bytes", long_ack},
        {"an acknowledgement of an unknown subscriber", ack(id + 1, 12)},
        {"a removal of subscriber 0", command(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 0)},
        {"a removal of an unknown subscriber", command(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, id + 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager_->HandleCommand(c.c), kInvalid) << c.what;
        EXPECT_EQ(manager_->FramesInFlight(), 3u) << c.what;
    }
    EXPECT_FALSE(manager_->HasNoSubscribers());
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(lines(log, "Malformed ON_FRAME_ACK command"), 1);
}

TEST_F(Subscribers, FramesStayUntilEverySubscriberAcknowledgedThem)
{
    // Nobody subscribes: the frame is neither sent nor kept.
    Frames(1, 1);
    EXPECT_EQ(manager_->FramesInFlight(), 0u);
    EXPECT_TRUE(Take().empty());

    const uint64_t a = Join();
    // Up to just before the wrap, in steps the serial order can tell apart.
    for (uint16_t n : {30000, 60000}) {
        Frames(n, 1);
        ASSERT_EQ(manager_->HandleCommand(ack(a, n)), 0u);
    }
    EXPECT_EQ(manager_->FramesInFlight(), 0u);
    Frames(65530, 4);  // 65530 .. 65533
    // A late subscriber starts at the last frame: it does not hold back what came before it.
    const uint64_t b = Join();
    Frames(65534, 4);  // 65534, 65535, 0, 1
    EXPECT_EQ(manager_->FramesInFlight(), 8u);
    Take();

    // An older number changes nothing.
    EXPECT_EQ(manager_->HandleCommand(ack(0, 59000)), 0u);
    EXPECT_EQ(manager_->FramesInFlight(), 8u);
    // a: everything up to 65535; b is still at 65533.
    EXPECT_EQ(manager_->HandleCommand(ack(a, 65535)), 0u);
    EXPECT_EQ(manager_->FramesInFlight(), 4u) << "65530 to 65533 released";
    // All subscribers, with the high bits ignored: 0 counts as newer than 65535.
    EXPECT_EQ(manager_->HandleCommand(ack(0, 0x70000)), 0u);
    EXPECT_EQ(manager_->FramesInFlight(), 1u) << "up to 0 released";
    EXPECT_EQ(manager_->HandleCommand(ack(b, 1)), 0u);
    EXPECT_EQ(manager_->FramesInFlight(), 1u) << "a still holds frame 1";
    EXPECT_EQ(manager_->RemoveSubscriber(command(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, b)), 0u);
    EXPECT_EQ(manager_->FramesInFlight(), 1u);
    // Removing the last subscriber releases everything up to the last frame.
    EXPECT_EQ(manager_->HandleCommand(command(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, a)), 0u);
    EXPECT_EQ(manager_->FramesInFlight(), 0u);
    EXPECT_TRUE(manager_->HasNoSubscribers());
    // Every block went back to the pool.
    const auto stats = buffers_->GetStats();
    EXPECT_EQ(stats.free_heap_blocks, stats.heap_blocks);
}

TEST_F(Subscribers, IndividualAcknowledgementsKeepTheQueueBounded)
{
    const uint64_t fast = Join(), lagging = Join();
    size_t most = 0;
    constexpr int kLag = 40;
    for (int n = 1; n <= 10'000; ++n) {
        manager_->OnFrame(static_cast<uint16_t>(n), Frame());
        ASSERT_EQ(manager_->HandleCommand(ack(fast, n)), 0u);
        if (n > kLag) {
            ASSERT_EQ(manager_->HandleCommand(ack(lagging, n - kLag)), 0u);
        }
        most = std::max(most, manager_->FramesInFlight());
    }
    EXPECT_EQ(most, static_cast<size_t>(kLag));
    // The pool reused a handful of blocks instead of holding thousands.
    EXPECT_LE(buffers_->GetStats().heap_blocks, static_cast<uint64_t>(kLag + 2));
    Take();
}

TEST_F(Subscribers, TheEndOfTheSessionReachesEverySubscriberAndReleasesItsFrames)
{
    Join();
    Join();
    Frames(5, 3);
    Take();
    const uint64_t free_before = FreeBlocks();
    // An addition whose answer is still queued when the manager goes is never answered.
    std::promise<void> gate;
    thread_->PostTask([f = gate.get_future().share()] { f.wait(); });
    ASSERT_EQ(manager_->HandleCommand(command(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER, 0)), 0u);
    manager_ = nullptr;
    gate.set_value();
    const auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 9u);
    EXPECT_EQ(sent[0].bytes.size(), 28u);
    EXPECT_EQ(sent[0].u64(20), 0u);
    EXPECT_EQ(sent[0].ids, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(FreeBlocks(), free_before + 3);
}

TEST_F(Subscribers, AudioGoesOutAlsoWithNobodySubscribedAndItsStateOnlyToSubscribers)
{
    int16_t samples[2] = {};
    manager_->SendAudio(samples, 16, 48000, 2, 1, 1.0f, 0);
    manager_->SetAudioEnabled(true, true);
    auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), 10u);
    EXPECT_TRUE(sent[0].ids.empty());
    // The state was still taken: the first subscriber learns it.
    Join();
    manager_->SetAudioEnabled(true, false);
    EXPECT_TRUE(Take().empty());
}

}  // namespace
}  // namespace com::velmora::video
