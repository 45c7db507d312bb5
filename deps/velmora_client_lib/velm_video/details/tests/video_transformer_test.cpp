/*
 * Drives the transformer that scales and converts incoming frames, publishes them in a shared pair
 * of blocks and passes them to WebRTC sinks. A test feeds frames through OnFrame or
 * OnDesktopFrame, then reads the result in two places: the frames its sink recorded and the pairs
 * announced to the subscribers. Time is a plain number and the paced tasks run by hand, so results
 * do not depend on the real clock. Whether the sink keeps its pixel buffers matters, because a
 * kept buffer holds on to its block of the pair.
 */
#include "velmora_client_lib/velm_video/details/scalable_shared_video_transformer.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "velmora_client_lib/velm_video/details/session_frame_subscribers.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "velmora_client_lib/velm_video/memory/vl_front_back_buffer.h"

namespace com::velmora::video {
namespace {

// Records the announced pairs; a new entry means the transformer made a new pair, as on the first
// frame or a format change. The empty flag is the subscribers' half of what WantsFrames looks at.
struct Subscribers : I_Session_Frame_Subscribers {
    void SetSharedBuffer(const std::shared_ptr<VLFrontBackBuffer>& buffer) override { announced.push_back(buffer); }
    bool IsEmpty() const override { return empty; }
    std::vector<std::shared_ptr<VLFrontBackBuffer>> announced;
    bool empty = true;
};

struct Sink : webrtc::VideoSinkInterface<webrtc::VideoFrame> {
    void OnFrame(const webrtc::VideoFrame& frame) override
    {
        frames.push_back(frame);
        // Letting go of the pixel buffer gives its block back to the pair, so a test can send more
        // than two frames and still read ids and count. sizes() takes width and height from the
        // buffer, so it needs keep to be set.
        if (!keep) frames.back().set_video_frame_buffer(nullptr);
    }
    std::vector<webrtc::VideoFrame> frames;
    std::vector<std::pair<int, int>> sizes() const
    {
        std::vector<std::pair<int, int>> out;
        for (const auto& f : frames) out.emplace_back(f.width(), f.height());
        return out;
    }
    bool keep = true;
};

// Runs nothing until the test says so; records the delays asked for.
class Hand_Queue : public webrtc::TaskQueueBase {
public:
    // TaskQueueDeleter ends a queue through Delete, so the object has to come from new.
    void Delete() override { delete this; }
    void PostTask(std::function<void()> task) override { PostDelayedTask(std::move(task), webrtc::TimeDelta::Zero()); }
    void PostDelayedTask(std::function<void()> task, webrtc::TimeDelta delay) override
    {
        // The two vectors grow together: tasks[i] was asked for with delays[i], in microseconds,
        // and a plain PostTask leaves a 0.
        tasks.push_back(std::move(task));
        delays.push_back(delay.us());
    }
    std::vector<std::function<void()>> tasks;
    std::vector<int64_t> delays;
};

struct Hand_Queue_Factory : webrtc::TaskQueueFactory {
    explicit Hand_Queue_Factory(Hand_Queue** made) : made(made) {}
    std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> CreateTaskQueue(std::string_view,
                                                                                      Priority) const override
    {
        *made = new Hand_Queue;
        // The caller owns the queue. The pointer left in made just lets the test look at it and
        // run its tasks, and is valid as long as that owner lives.
        return std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter>(*made);
    }
    Hand_Queue** made;
};

struct Fixture {
    Fixture()
    {
        // Created in the body, after the members have their values. Both lambdas keep this, so the
        // fixture must not be copied or moved; the clock lambda returns now, which a test moves by
        // hand.
        transformer = ScalableSharedVideoTransformer::Create(
            std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create()), buffers, subscribers, [this] { return now; },
            [this] { return std::make_unique<Hand_Queue_Factory>(&queue); });
    }
    webrtc::VideoFrame frame(int width, int height, uint16_t id = 0)
    {
        auto buffer = webrtc::I420Buffer::Create(width, height);
        // Each plane gets a value of its own, 0x50, 0x60 or 0x70, so a single byte tells a test
        // which plane it has hit. Sizes use the stride, not the width, so that row padding is
        // filled too.
        std::memset(buffer->MutableDataY(), 0x50, static_cast<size_t>(buffer->StrideY()) * height);
        std::memset(buffer->MutableDataU(), 0x60, static_cast<size_t>(buffer->StrideU()) * buffer->ChromaHeight());
        std::memset(buffer->MutableDataV(), 0x70, static_cast<size_t>(buffer->StrideV()) * buffer->ChromaHeight());
        return webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(now).set_id(id).build();
    }
    // With native set, sinks get the VLAVBuffer itself; without it they get an I420 view of the
    // picture.
    void encoder(std::vector<int> av_formats, bool native)
    {
        auto info = std::make_shared<codec::CoderInfo>("test", "test", false, nullptr, 0, std::move(av_formats),
                                                       nlohmann::json::object(), nlohmann::json::object(),
                                                       nlohmann::json::object(), std::vector<std::string>{});
        info->native_buffers = native;
        transformer->SetEncoderInfo(info);
    }

    int64_t now = 10'000'000;
    Hand_Queue* queue = nullptr;
    std::shared_ptr<BufferManager> buffers = BufferManager::Create(nullptr, nullptr, nullptr);
    std::shared_ptr<Subscribers> subscribers = std::make_shared<Subscribers>();
    std::shared_ptr<ScalableSharedVideoTransformer> transformer;
    Sink sink;
};

TEST(VideoTransformerSize, OutputsFitTheMaximumResolutionsPixelCountAndAreEven)
{
    // The limit is a pixel count, not a box. For 2560x1080 under 1280x720 both sides shrink by the
    // root of 921,600 / 2,764,800, about 0.577, to 1478 by 623.5, which ends as 624. Without a
    // limit 1921x1081 just loses its odd pixels, a limit with a zero side has no effect, and a
    // smaller picture is not enlarged.
    const struct {
        std::optional<std::pair<int, int>> max;
        int w, h, out_w, out_h;
    } rows[] = {
        {std::nullopt, 1921, 1081, 1920, 1080}, {std::pair{1280, 720}, 1920, 1080, 1280, 720},
        {std::pair{1280, 720}, 2560, 1080, 1478, 624}, {std::pair{640, 480}, 1000, 1000, 554, 554},
        {std::pair{0, 720}, 1920, 1080, 1920, 1080},   {std::pair{1280, 720}, 640, 360, 640, 360},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        Fixture f;
        f.transformer->AddOrUpdateSink(&f.sink, {});
        f.transformer->SetMaxResolution(r.max);
        f.transformer->OnFrame(f.frame(r.w, r.h));
        f.now += 40'000;
        f.transformer->OnFrame(f.frame(r.w, r.h));  // the second frame reuses the box
        EXPECT_EQ(f.sink.sizes(), (std::vector<std::pair<int, int>>(2, {r.out_w, r.out_h})));
    }
}

TEST(VideoTransformerSize, AFirstFrameTheAdapterWouldDropGoesOutAtItsOwnEvenSize)
{
    Fixture f;
    webrtc::VideoSinkWants none;
    none.max_framerate_fps = 0;  // the adapter drops every frame
    f.transformer->AddOrUpdateSink(&f.sink, none);
    // There is no earlier size to fall back on, so 641x481 is cut to even sides, 640x480. The
    // 320x240 frame that follows comes out at that size as well.
    f.transformer->OnFrame(f.frame(641, 481));
    f.transformer->OnFrame(f.frame(320, 240));  // later frames keep the last adapted size
    EXPECT_EQ(f.sink.sizes(), (std::vector<std::pair<int, int>>{{640, 480}, {640, 480}}));
}

TEST(VideoTransformerFrames, PicturesArePublishedInTheSharedPairAndTheSinksGetTheirI420Form)
{
    Fixture f;
    f.sink.keep = false;
    f.transformer->AddOrUpdateSink(&f.sink, {});
    f.transformer->SetUseOwnFrameIds(true);
    // The incoming id is 900 each time, while own ids count 0, 1, 2. One pair serves the three
    // frames because size and format stay the same.
    for (int i = 0; i < 3; ++i) f.transformer->OnFrame(f.frame(64, 48, 900));
    ASSERT_EQ(f.subscribers->announced.size(), 1u);
    auto pair = f.subscribers->announced[0];
    EXPECT_EQ(pair->GetPixelFormat(), 0);
    ASSERT_EQ(f.sink.frames.size(), 3u);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(f.sink.frames[i].id(), i);

    // The newest frame lies in the block the selector does not name; its record and pixels are whole.
    const auto* block1 = static_cast<const uint8_t*>(pair->Block1());
    uint32_t selector, number, width;
    // The selector sits at byte 4 of block 1 and the frame record follows at byte 8, whereas block
    // 2 begins with its record. Within a record, byte 4 holds the start of the pixels, byte 8 the
    // frame number and byte 12 the width.
    std::memcpy(&selector, block1 + 4, 4);
    const uint8_t* newest = selector ? static_cast<const uint8_t*>(pair->Block2()) : block1 + 8;
    std::memcpy(&number, newest + 8, 4);
    std::memcpy(&width, newest + 12, 4);
    EXPECT_EQ(selector, 0u);  // three frames: block 1, block 2, block 1
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(width, 64u);
    uint32_t start;
    std::memcpy(&start, newest + 4, 4);
    // The start offset counts from the beginning of block 1, not from the record. The Y plane
    // takes 64 * 48 = 3072 bytes without padding, so the first U byte, 0x60, comes right after it.
    EXPECT_EQ(block1[start], 0x50);
    EXPECT_EQ(block1[start + 64 * 48], 0x60);
}

TEST(VideoTransformerFrames, IncomingIdsPassUnlessOwnIdsAreSetWhichWrapAfter65535)
{
    Fixture f;
    f.sink.keep = false;
    f.transformer->AddOrUpdateSink(&f.sink, {});
    f.transformer->OnFrame(f.frame(4, 4, 900));
    EXPECT_EQ(f.sink.frames.back().id(), 900);
    f.transformer->SetUseOwnFrameIds(true);
    // 65,537 frames use up the ids 0 to 65535 and then take 0 again. Index 0 holds the earlier
    // frame with id 900, so own id n sits at index n + 1 until the wrap.
    for (int i = 0; i < 65537; ++i) f.transformer->OnFrame(f.frame(4, 4, 900));
    EXPECT_EQ(f.sink.frames[1].id(), 0);
    EXPECT_EQ(f.sink.frames[65536].id(), 65535);
    EXPECT_EQ(f.sink.frames.back().id(), 0);
}

TEST(VideoTransformerFormats, TheEncodersListChoosesTheFormatAndNativeEncodersGetTheBufferItself)
{
    Fixture f;
    f.transformer->AddOrUpdateSink(&f.sink, {});
    f.encoder({23, 0}, true);  // NV12 first: an I420 input stays I420, which the list holds
    f.transformer->OnFrame(f.frame(32, 32));
    // I420 is no longer in the list, so the same input now has to be converted.
    f.encoder({23}, true);
    f.transformer->OnFrame(f.frame(32, 32));
    f.encoder({25}, false);  // nothing the buffers know: I420, as an I420 view
    f.transformer->OnFrame(f.frame(32, 32));
    f.transformer->SetEncoderInfo(nullptr);
    f.transformer->OnFrame(f.frame(32, 32));
    ASSERT_EQ(f.sink.frames.size(), 4u);
    // The cast holds just for frames of type VLAVBuffer::kType, so use this on native deliveries
    // and not on the I420 views.
    auto format = [](const webrtc::VideoFrame& fr) {
        auto* b = static_cast<VLAVBuffer*>(fr.video_frame_buffer().get());
        return b->GetFrame()->format;
    };
    EXPECT_EQ(f.sink.frames[0].video_frame_buffer()->type(), VLAVBuffer::kType);
    EXPECT_EQ(format(f.sink.frames[0]), 0);
    EXPECT_EQ(format(f.sink.frames[1]), 23);
    EXPECT_EQ(f.sink.frames[2].video_frame_buffer()->type(), webrtc::VideoFrameBuffer::Type::kI420);
    EXPECT_EQ(f.sink.frames[3].video_frame_buffer()->type(), webrtc::VideoFrameBuffer::Type::kI420);
    // A format change made a new pair.
    EXPECT_EQ(f.subscribers->announced.size(), 3u);
}

// A peer connection makes its encoder on the first frame it gets, and the shared encoder hands the new coder's
// description back from inside that delivery: the transformer takes it without holding up its own frame.
TEST(VideoTransformerFormats, AnEncoderMadeOnADeliveredFrameSetsTheFormatOfTheNext)
{
    Fixture f;
    struct Encoder_Maker : Sink {
        Fixture* fixture = nullptr;
        void OnFrame(const webrtc::VideoFrame& frame) override
        {
            Sink::OnFrame(frame);
            // Calls SetEncoderInfo from inside the delivery, on the first frame alone, so the
            // second frame shows whether the new format took effect.
            if (frames.size() == 1) fixture->encoder({23}, true);
        }
    } maker;
    maker.fixture = &f;
    f.transformer->AddOrUpdateSink(&maker, {});
    f.transformer->OnFrame(f.frame(32, 32));  // hung here while the delivery held the encoder lock
    f.transformer->OnFrame(f.frame(32, 32));
    ASSERT_EQ(maker.frames.size(), 2u);
    EXPECT_EQ(maker.frames[0].video_frame_buffer()->type(), webrtc::VideoFrameBuffer::Type::kI420);
    ASSERT_EQ(maker.frames[1].video_frame_buffer()->type(), VLAVBuffer::kType);
    EXPECT_EQ(static_cast<VLAVBuffer*>(maker.frames[1].video_frame_buffer().get())->GetFrame()->format, 23);
    // maker is destroyed before the fixture, so the transformer has to let go of its pointer here.
    f.transformer->RemoveSink(&maker);
}

std::unique_ptr<webrtc::DesktopFrame> desktop_frame(int width, int height)
{
    auto frame = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = frame->GetFrameDataAtPos(webrtc::DesktopVector(x, y));
            // Blue carries x and green carries y, so a pixel copied to the wrong place shows up in
            // a comparison. Both fit a byte as long as the sides do not exceed 256.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 0x80;
            p[3] = 0;  // X's padding byte of a 24-bit screen, as the grab leaves it
        }
    return frame;
}

TEST(VideoTransformerDesktop, FullSizeFramesStayBgraForThePageOpaqueAndScaledOnesTakeTheEncodersFormat)
{
    Fixture f;
    f.encoder({23, 0}, true);
    auto frame = desktop_frame(64, 48);
    // The frame stays with the test, which compares against it and sends it again below. 41 has to
    // turn up as the number in the block's record.
    f.transformer->OnDesktopFrame(frame, 41);  // no sink wants frames: BGRA for the page alone
    ASSERT_EQ(f.subscribers->announced.size(), 1u);
    auto pair = f.subscribers->announced.back();
    EXPECT_EQ(pair->GetPixelFormat(), 3);
    const auto* block1 = static_cast<const uint8_t*>(pair->Block1());
    uint32_t start, number;
    // The first frame of a new pair goes to block 1, whose record begins at byte 8.
    std::memcpy(&start, block1 + 8 + 4, 4);
    std::memcpy(&number, block1 + 8 + 8, 4);
    EXPECT_EQ(number, 41u);
    // The page's BGRA has the frame's colours, opaque.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // Rows are packed, 64 * 4 = 256 bytes each, and start counts from the beginning of
            // block 1.
            const uint8_t* page = block1 + start + (y * 64 + x) * 4;
            const uint8_t* grabbed = frame->GetFrameDataAtPos({x, y});
            ASSERT_EQ(std::memcmp(page, grabbed, 3), 0) << x << "," << y;
            // The grab holds 0 in this byte, so 0xff shows that it was set and not copied.
            ASSERT_EQ(page[3], 0xff) << x << "," << y;
        }

    // Half the width and height, and a sink now attached: the newest pair has pixel format 1 in
    // place of 3, and the number 42 travels on as the frame's id.
    f.transformer->SetMaxResolution(std::pair{32, 24});
    f.transformer->AddOrUpdateSink(&f.sink, {});
    f.transformer->OnDesktopFrame(frame, 42);
    ASSERT_EQ(f.sink.frames.size(), 1u);
    EXPECT_EQ(f.sink.sizes()[0], (std::pair{32, 24}));
    EXPECT_EQ(f.subscribers->announced.back()->GetPixelFormat(), 1);
    EXPECT_EQ(f.sink.frames[0].id(), 42);
}

TEST(VideoTransformerPacing, FramesWithinOne60HzPeriodGiveOneRenderOfTheLast)
{
    Fixture f;
    f.transformer->AddOrUpdateSink(&f.sink, {});
    f.transformer->SetPaceFrames(true);
    f.now = 1'000'000'000 + 100;  // 60 Hz boundaries lie 16,666.67 µs apart
    // The frames come 100, 2,100 and 4,100 µs after a boundary, all before the next one, so they
    // share a single task.
    for (uint16_t id = 1; id <= 3; ++id) {
        f.transformer->OnFrame(f.frame(32, 32, id));
        f.now += 2'000;
    }
    ASSERT_TRUE(f.queue);
    ASSERT_EQ(f.queue->tasks.size(), 1u);
    EXPECT_TRUE(f.sink.frames.empty());
    // 1,000,000,100 µs: the next boundary is 1,000,016,666 µs.
    EXPECT_EQ(f.queue->delays[0], 16'566);
    // Running the task renders the latest frame, id 3; frames 1 and 2 do not reach the sink.
    f.queue->tasks[0]();
    ASSERT_EQ(f.sink.frames.size(), 1u);
    EXPECT_EQ(f.sink.frames[0].id(), 3);
    // The clock now stands at 1,000,026,100 µs, in the next period. As the earlier task has run,
    // frame 4 asks for a second one.
    f.now += 20'000;
    f.transformer->OnFrame(f.frame(32, 32, 4));
    EXPECT_EQ(f.queue->tasks.size(), 2u);
}

TEST(VideoTransformerDrops, FramesWithoutAWritableBufferAreCountedAndSaid)
{
    Fixture f;
    f.transformer->AddOrUpdateSink(&f.sink, {});
    f.encoder({0}, true);
    // The pair has two blocks and the kept frames hold both, so the third frame finds nowhere to
    // write and is counted instead of delivered.
    for (int i = 0; i < 3; ++i) f.transformer->OnFrame(f.frame(16, 16));  // the sink keeps both blocks
    EXPECT_EQ(f.sink.frames.size(), 2u);
    EXPECT_EQ(f.transformer->DroppedFrames(), 1u);
    // Clearing the kept frames releases the blocks, and delivery goes on.
    f.sink.frames.clear();
    f.transformer->OnFrame(f.frame(16, 16));
    EXPECT_EQ(f.sink.frames.size(), 1u);
}

TEST(VideoTransformerWants, FramesAreWantedBySinksOrSubscribers)
{
    Fixture f;
    EXPECT_FALSE(f.transformer->WantsFrames());
    // Either source of demand is enough on its own; with both gone, no frames are wanted.
    f.subscribers->empty = false;
    EXPECT_TRUE(f.transformer->WantsFrames());
    f.subscribers->empty = true;
    f.transformer->AddOrUpdateSink(&f.sink, {});
    EXPECT_TRUE(f.transformer->WantsFrames());
    f.transformer->RemoveSink(&f.sink);
    EXPECT_FALSE(f.transformer->WantsFrames());
}

}  // namespace
}  // namespace com::velmora::video
