/*
 * Tests how several receivers share one video encoder through a broadcaster, and how the factory
 * makes, reuses and drops such broadcasters. In the first group, receivers on one broadcaster over
 * a fake encoder offer frames and rates; the outcome is read from that encoder's counters and last
 * rates, and from the callbacks that record the delivered images. Receivers that pass the same
 * frame id mean the same frame, so a test offers an id on every receiver before it moves to the
 * next. The second group goes through the factory and follows broadcasters by the events it
 * reports when one is created or removed.
 */
#include "velmora_client_lib/velm_video/codec/shared_encoder_factory.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <future>
#include <thread>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"
#include "webrtc/mock/fake_coders.h"

namespace com::velmora::video::codec {
namespace {

using Rates = webrtc::VideoEncoder::RateControlParameters;
using webrtc::VideoFrameType;

// Each call allocates a new buffer, so two receivers offering frame(1) share nothing but the id.
// The pixels are not filled in, because the tests tell frames apart by id alone.
webrtc::VideoFrame frame(uint16_t id, int size = 32)
{
    return webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::I420Buffer::Create(size, size)).set_id(id).build();
}

webrtc::VideoCodec codec_settings()
{
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecVP8;
    codec.width = 32;
    codec.height = 32;
    codec.maxFramerate = 30;
    return codec;
}

// No loss notification, one core, and payloads of at most 1200 bytes.
const webrtc::VideoEncoder::Settings kSettings(webrtc::VideoEncoder::Capabilities(false), 1, 1200);

// One layer of `kbps` kbit/s at `fps`.
Rates rates(uint32_t kbps, double fps)
{
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, kbps * 1000);
    // This constructor puts the allocation into both `target_bitrate` and `bitrate`, so a wish
    // starts with the two equal; they differ only once something adjusts one of them.
    return Rates(allocation, fps);
}

// Reads the id from the first two payload bytes, high byte first: 0x01 and 0x2C give 300. The
// image must hold at least two bytes.
uint16_t frame_id_of(const webrtc::EncodedImage& image) { return static_cast<uint16_t>(image.data()[0] << 8 | image.data()[1]); }

// A broadcaster over the layer's recording encoder, and receivers made on it as the shared factory makes them.
class Broadcaster : public ::testing::Test {
protected:
    Broadcaster()
    {
        auto fake = std::make_unique<webrtc::test::FakeEncoder>();
        // The raw pointer has to be taken before the next line moves the encoder away, since
        // `fake` is null afterwards.
        encoder = fake.get();
        broadcaster = std::make_shared<VelmoraSFUEncoderBroadcaster>(CreatedEncoder{std::move(fake), nullptr}, "VP8");
    }
    // Returns an initialised receiver; a null callback leaves it without one, which some tests
    // need. The callback is handed over as a raw pointer, so tests declare their callbacks before
    // their receivers: locals are destroyed in reverse order, and the receiver goes first.
    std::unique_ptr<VelmoraSFUEncoderReceiver> receiver(webrtc::EncodedImageCallback* callback)
    {
        auto r = std::make_unique<VelmoraSFUEncoderReceiver>(broadcaster, nullptr);
        const auto codec = codec_settings();
        EXPECT_EQ(r->InitEncode(&codec, kSettings), 0);
        if (callback) {
            EXPECT_EQ(r->RegisterEncodeCompleteCallback(callback), 0);
        }
        return r;
    }

    // Not owned: the encoder belongs to what was handed to the broadcaster. The fixture is built
    // anew for every test, so the counters start fresh.
    webrtc::test::FakeEncoder* encoder;
    std::shared_ptr<VelmoraSFUEncoderBroadcaster> broadcaster;
};

TEST_F(Broadcaster, EncodesEachFrameOnceAfterEveryReceiverOfferedItAndDeliversItToAll)
{
    webrtc::test::RecordingEncodedCallback a_images, b_images;
    auto a = receiver(&a_images);
    auto b = receiver(&b_images);
    const std::vector<VideoFrameType> delta{VideoFrameType::kVideoFrameDelta};
    EXPECT_EQ(a->Encode(frame(1), &delta), 0);
    // One of the two receivers has not offered frame 1 yet, so it is held back.
    EXPECT_EQ(encoder->encode_calls(), 0);
    EXPECT_EQ(b->Encode(frame(1), &delta), 0);
    // The last missing offer starts the encode within that call. The images are read right after
    // it without waiting, so delivery must also be finished when Encode returns.
    EXPECT_EQ(encoder->encode_calls(), 1);
    ASSERT_EQ(a_images.images().size(), 1u);
    ASSERT_EQ(b_images.images().size(), 1u);
    // GetEncodedData returns a reference-counted pointer, so this compares identity, not bytes:
    // both receivers must be given the same buffer rather than equal copies.
    EXPECT_EQ(a_images.images()[0].GetEncodedData(), b_images.images()[0].GetEncodedData());
}

TEST_F(Broadcaster, AKeyFrameRequestFromAnyReceiverWins)
{
    webrtc::test::RecordingEncodedCallback a_images, b_images;
    auto a = receiver(&a_images);
    auto b = receiver(&b_images);
    const std::vector<VideoFrameType> delta{VideoFrameType::kVideoFrameDelta}, key{VideoFrameType::kVideoFrameKey};
    a->Encode(frame(7), &delta);
    b->Encode(frame(7), &key);
    // Receiver a wanted a delta frame and b a key frame, but there is a single encode for both,
    // and it carries the key request.
    EXPECT_EQ(encoder->key_requests(), 1);
    // The next frame starts from its own requests again.
    a->Encode(frame(8), &delta);
    b->Encode(frame(8), &delta);
    EXPECT_EQ(encoder->encode_calls(), 2);
    EXPECT_EQ(encoder->key_requests(), 1);
}

// One receiver asking at every frame and another at every other one (a viewer's flood of PLIs) get key frames at
// most once per interval for both together, each answered by the first frame once the interval is over; a
// request made just after a key frame is answered then too, though nobody asks again.
TEST_F(Broadcaster, KeyFrameRequestsOfAllReceiversAreAnsweredAtMostOncePerIntervalTogether)
{
    int64_t now_us = 0;
    // Time moves only when `offer` advances it, which makes the intervals exact and independent of
    // the machine's speed.
    broadcaster->SetClock([&] { return now_us; });
    webrtc::test::RecordingEncodedCallback a_images, b_images;
    auto a = receiver(&a_images);
    auto b = receiver(&b_images);
    const std::vector<VideoFrameType> delta{VideoFrameType::kVideoFrameDelta}, key{VideoFrameType::kVideoFrameKey};
    constexpr int64_t kFrameUs = 33'333;
    std::vector<int64_t> key_times;
    uint16_t id = 0;
    const auto offer = [&](bool a_asks, bool b_asks) {
        a->Encode(frame(id), a_asks ? &key : &delta);
        b->Encode(frame(id), b_asks ? &key : &delta);
        const auto images = a_images.images();
        // The id check matters: if this offer produced no image, the last one recorded belongs to
        // an earlier frame, and an old key frame would be counted again. The time is stored before
        // it advances, so it is the time at which the frame was offered.
        if (!images.empty() && frame_id_of(images.back()) == id && images.back()._frameType == VideoFrameType::kVideoFrameKey)
            key_times.push_back(now_us);
        ++id;
        now_us += kFrameUs;
    };
    // Receiver a asks at all 60 frames and b at the odd ones. The frames lie between 0 and 59 x
    // 33,333 = 1,966,647 us.
    for (int i = 0; i < 60; ++i) offer(true, i % 2 == 1);
    ASSERT_FALSE(key_times.empty());
    for (size_t i = 1; i < key_times.size(); ++i)
        EXPECT_GE(key_times[i] - key_times[i - 1], webrtc::kMinKeyFrameAnswerIntervalUs) << "key frame " << i;
    // Two seconds of requests: every interval's first frame answers them.
    EXPECT_GE(key_times.size(), 6u);
    EXPECT_LE(key_times.size(), 7u);

    // Quiet frames answer what was still kept; then one request right after that key frame is answered by the
    // first frame past the interval.
    const size_t asked = key_times.size();
    // Stops at the next key frame; the limit of 12 frames, about 0.4 s of test time, ends the loop
    // if none comes.
    for (int i = 0; i < 12 && key_times.size() == asked; ++i) offer(false, false);
    ASSERT_EQ(key_times.size(), asked + 1) << "what was kept was not answered";
    const int64_t last = key_times.back();
    // Offered one frame, 33,333 us, after the key frame at `last`, so it is too early to be
    // answered and has to be kept.
    offer(true, false);
    const size_t before = key_times.size();
    while (now_us - last < webrtc::kMinKeyFrameAnswerIntervalUs) offer(false, false);
    EXPECT_EQ(key_times.size(), before) << "answered before the interval was over";
    // The loop above ended with the clock at or past the end of the interval, so this is the first
    // frame that may answer. Neither receiver asks here, so a key frame can only come from the
    // kept request.
    offer(false, false);
    EXPECT_EQ(key_times.size(), before + 1) << "the kept request was not answered";
}

TEST_F(Broadcaster, ANewFrameAbandonsThePendingOne)
{
    webrtc::test::RecordingEncodedCallback a_images, b_images;
    auto a = receiver(&a_images);
    auto b = receiver(&b_images);
    a->Encode(frame(1), nullptr);
    // Frame 1 is still waiting for b. Offering the next id on a gives it up, so b's offer of frame
    // 2 completes frame 2 and frame 1 is never delivered.
    a->Encode(frame(2), nullptr);
    b->Encode(frame(2), nullptr);
    ASSERT_EQ(a_images.images().size(), 1u);
    EXPECT_EQ(frame_id_of(a_images.images()[0]), 2);
}

TEST_F(Broadcaster, NothingIsEncodedWhileNoReceiverHasACallback)
{
    auto a = receiver(nullptr);
    auto b = receiver(nullptr);
    for (uint16_t id = 0; id < 5; ++id) {
        // The offer still reports success, so a caller sees no error although nothing is encoded.
        EXPECT_EQ(a->Encode(frame(id), nullptr), 0);
        EXPECT_EQ(b->Encode(frame(id), nullptr), 0);
    }
    EXPECT_EQ(encoder->encode_calls(), 0);
}

TEST_F(Broadcaster, OneReceiversRatesApplyOnceItLowersThemAndThenOnlyPastTheThreshold)
{
    webrtc::test::RecordingEncodedCallback images;
    auto a = receiver(&images);
    struct Step {
        Rates wish;
        uint32_t applied_kbps;  // what the encoder holds afterwards (0: nothing yet)
        double applied_fps;
    } steps[] = {
        {rates(2000, 30), 0, 0},       // a receiver's first rates change nothing
        {rates(1000, 30), 1000, 30},   // lower: it limits, and the first application has no threshold
        {rates(1050, 30), 1000, 30},   // +5 %: kept
        {rates(1150, 30), 1150, 30},   // +15 %: applied
        {rates(1150, 45), 1150, 45},   // more than 10 fps: applied
        {rates(1150, 50), 1150, 45},   // 5 fps: kept
    };
    // The rows are one sequence on the same receiver, not separate cases. A kept row leaves the
    // encoder at the rates of the row before, and the next wish is measured against those, so
    // changing the order changes the expected values.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.wish.target_bitrate.get_sum_bps());
        a->SetRates(step.wish);
        EXPECT_EQ(encoder->last_rates().target_bitrate.get_sum_bps(), step.applied_kbps * 1000);
        EXPECT_EQ(encoder->last_rates().framerate_fps, step.applied_fps);
    }
}

TEST_F(Broadcaster, TwoLimitingReceiversGetTheHarmonicMeanOfTheirWishes)
{
    webrtc::test::RecordingEncodedCallback a_images, b_images;
    auto a = receiver(&a_images);
    auto b = receiver(&b_images);
    velmora_test::Recording_Sink log;
    a->SetRates(rates(2000, 30));
    b->SetRates(rates(5000, 30));
    a->SetRates(rates(1000, 30));  // one receiver limits: the best wish (b's) is applied
    EXPECT_EQ(encoder->last_rates().target_bitrate.get_sum_bps(), 5000000u);
    // The 1600 is the harmonic mean of the two bitrates, 2 / (1/1000 + 1/4000). It is reached by
    // scaling the higher wish, b's, by 0.4.
    b->SetRates(rates(4000, 15));  // both limit: 4000 kbit/s x (1600 / 4000), 2 / (1/30 + 1/15) fps
    const auto applied = encoder->last_rates();
    // The scaling may round a bit or two below 1,600,000. A log line in whole kbit/s then shows
    // 1599 instead of 1600, which is why the count below accepts either.
    EXPECT_NEAR(applied.target_bitrate.GetBitrate(0, 0), 1600000, 2);
    EXPECT_NEAR(applied.framerate_fps, 20.0, 1e-9);
    EXPECT_EQ(applied.bitrate.get_sum_bps(), 4000000u);  // the adjusted allocation stays the best one's
    EXPECT_EQ(test::count_lines(log, "RATE UPDATE 5000, fps: 30", logging::LogLevel_DEBUG), 1);
    EXPECT_EQ(test::count_lines(log, "RATE UPDATE 1599, fps: 20", logging::LogLevel_DEBUG) +
                  test::count_lines(log, "RATE UPDATE 1600, fps: 20", logging::LogLevel_DEBUG),
              1);
}

TEST_F(Broadcaster, TheSessionsBitrateCapScalesEveryLayerOfBothAllocations)
{
    webrtc::test::RecordingEncodedCallback images;
    auto a = receiver(&images);
    broadcaster->SetStreamLimits(Stream_Limits{1000000, 0, 0, 0});
    // With the cap, this wish and the next both come to 1000 kbit/s, so the bitrate does not fall
    // between them. The drop from 30 to 25 fps is what makes the receiver limit.
    a->SetRates(rates(3000, 30));
    webrtc::VideoBitrateAllocation two_layers;
    two_layers.SetBitrate(0, 0, 1200000);
    two_layers.SetBitrate(0, 1, 800000);
    a->SetRates(Rates(two_layers, 25));  // limits by its frame rate; the cap halves it first
    const auto applied = encoder->last_rates();
    for (const auto* allocation : {&applied.bitrate, &applied.target_bitrate}) {
        // The layers add up to 2,000,000 against a cap of 1,000,000, so each is multiplied by 0.5
        // and their 3:2 ratio is kept.
        EXPECT_EQ(allocation->GetBitrate(0, 0), 600000u);
        EXPECT_EQ(allocation->GetBitrate(0, 1), 400000u);
    }
    EXPECT_EQ(applied.framerate_fps, 25);
}

TEST_F(Broadcaster, FourReceiversOnFourThreadsShareEveryFrame)
{
    constexpr int kReceivers = 4;
    constexpr uint16_t kFrames = 10000;
    webrtc::test::RecordingEncodedCallback images[kReceivers];
    std::vector<std::unique_ptr<VelmoraSFUEncoderReceiver>> receivers;
    for (auto& cb : images) receivers.push_back(receiver(&cb));
    std::barrier next_frame(kReceivers);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
        // `r` is captured by value because the loop goes on changing it while the threads run. The
        // vector is complete before the first thread starts, and each thread uses only its own
        // element.
        threads.emplace_back([&, r] {
            const std::vector<VideoFrameType> types{r == 0 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
            for (uint16_t id = 0; id < kFrames; ++id) {
                // Without the barrier a fast thread could offer the next id early and abandon the
                // pending frame, and fewer than `kFrames` would be encoded.
                next_frame.arrive_and_wait();  // every receiver offers frame id before anyone offers the next
                receivers[r]->Encode(frame(id, 16), id % 100 == 0 ? &types : nullptr);
                // Rates change while frames are in flight: at id 250, receiver 2 asks for 1000 -
                // 12 - 20 = 968 kbit/s at 28 fps. The lowest wish, at id 9750 from receiver 3, is
                // 483, so the unsigned argument never goes below zero.
                if (id % 250 == 0) receivers[r]->SetRates(rates(1000 - id / 20 - 10 * r, 30 - r));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(encoder->encode_calls(), kFrames);
    for (auto& cb : images) {
        const auto got = cb.images();
        ASSERT_EQ(got.size(), kFrames);
        for (uint16_t id = 0; id < kFrames; ++id) ASSERT_EQ(frame_id_of(got[id]), id);
    }
}

// Holding shared pointers keeps dropped broadcasters alive. A new one therefore cannot reuse an
// old address, and comparing the pointers tells them apart reliably.
struct Shared_Factory_Events {
    std::vector<std::shared_ptr<VelmoraSFUEncoderBroadcaster>> created, removed;
};

std::unique_ptr<webrtc::VideoEncoderFactory> shared_factory(Shared_Factory_Events& events)
{
    // Both callbacks refer to `events`, so it must outlive the factory and the receivers; the
    // tests declare it first.
    return create_shared_encoder_factory([&events](auto b) { events.created.push_back(b); },
                                         [&events](auto b) { events.removed.push_back(b); });
}

TEST(SharedEncoderFactory, AllH264FormatsShareOneBroadcasterEvenWithoutAnEncoder)
{
    Shared_Factory_Events events;
    auto factory = shared_factory(events);
    const auto env = webrtc::CreateEnvironment();
    auto mode1 = factory->Create(env, webrtc::SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}}));
    // Differs from the first format in level and packetization mode but has the same profile, and
    // still gets the same broadcaster.
    auto mode0 = factory->Create(env, webrtc::SdpVideoFormat("H264", {{"profile-level-id", "640c29"}, {"packetization-mode", "0"}}));
    ASSERT_TRUE(mode1 && mode0);
    ASSERT_EQ(events.created.size(), 1u);
    EXPECT_EQ(events.created[0]->name(), "H264");
    // No OpenH264 library: the broadcaster has no encoder and says so.
    const auto codec = codec_settings();
    EXPECT_EQ(mode1->InitEncode(&codec, kSettings), webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED);
    EXPECT_EQ(mode1->Encode(frame(1), nullptr), webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED);
    // Another H264 profile and an unsupported codec both yield null, and neither may leave a new
    // broadcaster behind.
    EXPECT_FALSE(factory->Create(env, webrtc::SdpVideoFormat("H264", {{"profile-level-id", "4d001f"}, {"packetization-mode", "1"}})));
    EXPECT_FALSE(factory->Create(env, webrtc::SdpVideoFormat("H265")));
    EXPECT_EQ(events.created.size(), 1u);
}

TEST(SharedEncoderFactory, TheLastReceiverWithACallbackGoneDropsTheBroadcasterAndTheNextCreateMakesANewOne)
{
    Shared_Factory_Events events;
    auto factory = shared_factory(events);
    const auto env = webrtc::CreateEnvironment();
    velmora_test::Recording_Sink log;
    webrtc::test::RecordingEncodedCallback a_images, b_images;
    auto a = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    auto b = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    ASSERT_TRUE(a && b);
    a->RegisterEncodeCompleteCallback(&a_images);
    b->RegisterEncodeCompleteCallback(&b_images);
    ASSERT_EQ(events.created.size(), 1u);
    EXPECT_EQ(test::count_lines(log, "ENCODER create: VP8", logging::LogLevel_DEBUG), 1);
    EXPECT_EQ(a->GetEncoderInfo().implementation_name, "libvpx");

    a.reset();  // b still has its callback
    EXPECT_TRUE(events.removed.empty());
    b.reset();
    ASSERT_EQ(events.removed.size(), 1u);
    EXPECT_EQ(events.removed[0], events.created[0]);

    auto c = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    ASSERT_TRUE(c);
    ASSERT_EQ(events.created.size(), 2u);
    EXPECT_NE(events.created[1], events.created[0]);
    EXPECT_EQ(test::count_lines(log, "ENCODER create: VP8", logging::LogLevel_DEBUG), 2);
    // This receiver never had a callback, yet its going must also make the factory let go of its
    // broadcaster; otherwise the second destruction would not be logged below.
    c.reset();
    events = {};  // the last holders of the broadcasters
    EXPECT_EQ(test::count_lines(log, "ENCODER destory: VP8", logging::LogLevel_DEBUG), 2);
}

TEST(SharedEncoderFactory, AReceiverOfAnAlreadyDroppedBroadcasterGoingAwayDropsNothingAgain)
{
    Shared_Factory_Events events;
    auto factory = shared_factory(events);
    const auto env = webrtc::CreateEnvironment();
    webrtc::test::RecordingEncodedCallback images;
    auto with_callback = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    auto without = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    with_callback->RegisterEncodeCompleteCallback(&images);
    // `without` is still alive here, but a receiver without a callback does not keep the
    // broadcaster in use.
    with_callback.reset();
    ASSERT_EQ(events.removed.size(), 1u);
    auto next = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    // By now the factory holds a newer VP8 broadcaster. Dropping by codec name instead of by
    // identity would remove that one here.
    without.reset();  // still on the dropped broadcaster
    EXPECT_EQ(events.removed.size(), 1u);
    next.reset();  // the current one goes as usual
    ASSERT_EQ(events.removed.size(), 2u);
    EXPECT_EQ(events.removed[1], events.created[1]);
}

TEST(SharedEncoderFactory, ABroadcasterThatGainsACallbackWhileAReceiverGoesAwayIsKept)
{
    // A Create of another codec holds the list lock (its on-created callback waits), so the receiver going
    // away on another thread must wait for it; meanwhile the remaining receiver registers its callback.
    std::promise<void> list_busy, release_list;
    std::shared_future<void> released = release_list.get_future().share();
    Shared_Factory_Events events;
    auto factory = create_shared_encoder_factory(
        [&](auto b) {
            events.created.push_back(b);
            if (b->name() != "VP9") return;
            // A promise can be set only once, so this test may create VP9 a single time.
            list_busy.set_value();
            released.wait();
        },
        [&](auto b) { events.removed.push_back(b); });
    const auto env = webrtc::CreateEnvironment();
    webrtc::test::RecordingEncodedCallback a_images, b_images;
    auto a = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    auto b = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    ASSERT_TRUE(a && b);
    // Only a has a callback at this point, so its going would drop the broadcaster if b did not
    // register in time.
    a->RegisterEncodeCompleteCallback(&a_images);

    // Declared outside the thread so that the VP9 receiver lives to the end of the test; if it
    // went earlier, its own removal would show up in `events.removed`.
    std::unique_ptr<webrtc::VideoEncoder> vp9;
    std::thread creating([&] { vp9 = factory->Create(env, webrtc::SdpVideoFormat("VP9")); });
    // The destroying thread may start only once the creating thread is inside its callback and
    // holds the lock.
    list_busy.get_future().wait();
    std::thread destroying([&] { a.reset(); });
    // Long enough for the destroying thread to reach the list lock; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Registering must not need the list lock: it is released only on the next line, so this call
    // would otherwise wait forever.
    b->RegisterEncodeCompleteCallback(&b_images);
    release_list.set_value();
    creating.join();
    destroying.join();

    // The going receiver has to look for remaining callbacks after it gets the lock. A decision
    // made before waiting would miss b's callback and drop a broadcaster still in use.
    EXPECT_TRUE(events.removed.empty());
    auto c = factory->Create(env, webrtc::SdpVideoFormat("VP8"));
    ASSERT_TRUE(c);
    EXPECT_EQ(events.created.size(), 2u);  // VP8 once, VP9: no second VP8 encoder
}

}  // namespace
}  // namespace com::velmora::video::codec
