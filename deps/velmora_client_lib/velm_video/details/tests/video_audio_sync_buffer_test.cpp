/*
 * Checks how a buffer holds video frames back until the audio has reached their time, then hands
 * them to a sink. Tests push frames through OnFrame and move the audio time with OnData. The sink
 * notes the time of each delivered frame, so one vector shows what was released, what was dropped
 * and in which order. A waiting frame comes out from inside the OnData call that makes it due.
 */
#include "velmora_client_lib/velm_video/details/video_audio_sync_buffer.h"

#include <gtest/gtest.h>

#include "webrtc/api/units.h"

namespace com::velmora::video {
namespace {

struct Sink : webrtc::VideoSinkInterface<webrtc::VideoFrame> {
    void OnFrame(const webrtc::VideoFrame& frame) override { times.push_back(frame.ntp_time_ms()); }
    std::vector<int64_t> times;
};

webrtc::VideoFrame at(int64_t ntp_ms)
{
    return webrtc::VideoFrame::Builder()
        .set_video_frame_buffer(webrtc::I420Buffer::Create(2, 2))
        .set_ntp_time_ms(ntp_ms)
        .build();
}

struct Fixture {
    Fixture() { buffer.SetSink(sink); }
    // 480 frames of 2 channels make 960 samples, the size of the array; at 48000 Hz that is 10 ms
    // of sound.
    void audio(int64_t ms) { buffer.OnData(samples, 16, 48000, 2, 480, ms); }
    VideoAudioSyncBuffer buffer;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    int16_t samples[960] = {};
};

TEST(VideoAudioSync, WithSyncOffEveryFrameGoesOnAtOnce)
{
    Fixture f;
    f.audio(1000);
    // Neither 5000, ahead of the audio at 1000, nor the step back to 10 holds or drops a frame:
    // without sync the audio time plays no part.
    for (int64_t t : {5000, 10, 99999}) f.buffer.OnFrame(at(t));
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{5000, 10, 99999}));
}

TEST(VideoAudioSync, FramesAheadOfTheAudioWaitAndTheNewestDueOneIsReleased)
{
    Fixture f;
    f.buffer.SetSyncEnabled(true);
    f.audio(1000);
    // A frame whose time equals the audio time is due: 1000 passes at once, while 1001 waits for
    // the next audio.
    f.buffer.OnFrame(at(1000));
    f.buffer.OnFrame(at(1001));
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{1000}));
    f.sink->times.clear();
    f.audio(1001);
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{1001}));
    f.sink->times.clear();

    for (int64_t t : {1200, 1400, 1600}) f.buffer.OnFrame(at(t));
    f.audio(1500);  // 1200 is dropped, 1400 shown, 1600 kept
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{1400}));
    f.audio(1599);
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{1400}));
    f.audio(1600);
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{1400, 1600}));
}

TEST(VideoAudioSync, AtMostTenFramesWaitAndTheOldestGoes)
{
    Fixture f;
    f.buffer.SetSyncEnabled(true);
    // Eleven frames, 2001 to 2011, go into room for ten, so the last one pushes out 2001.
    for (int64_t t = 2001; t <= 2011; ++t) f.buffer.OnFrame(at(t));
    f.audio(2001);  // 2001 was dropped: nothing is due
    EXPECT_TRUE(f.sink->times.empty());
    f.audio(2002);
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{2002}));
    // Nine frames, 2003 to 2011, are now due together; just the newest reaches the sink.
    f.audio(3000);
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{2002, 2011}));
}

TEST(VideoAudioSync, AFrameWithoutNtpTimeCountsByItsRenderTime)
{
    auto frame = webrtc::VideoFrame::Builder()
                     .set_video_frame_buffer(webrtc::I420Buffer::Create(2, 2))
                     .set_ntp_time_ms(-1)
                     .set_timestamp_us(2'000'000)
                     .build();
    // An NTP time of -1 stands for none, and 2'000'000 µs of render time become 2000 ms.
    EXPECT_EQ(VideoAudioSyncBuffer::FrameTimeMs(frame), 2000);
    EXPECT_EQ(VideoAudioSyncBuffer::FrameTimeMs(at(77)), 77);
}

TEST(VideoAudioSync, WithoutASinkFramesAreDroppedNotHeld)
{
    Fixture f;
    f.buffer.SetSink(nullptr);
    f.buffer.SetSyncEnabled(true);
    f.buffer.OnFrame(at(5000));
    f.buffer.SetSink(f.sink);
    // Audio at 6000 would release the frame of 5000 had it been kept while there was no sink.
    f.audio(6000);
    EXPECT_TRUE(f.sink->times.empty());
}

TEST(VideoAudioSync, AudioGoesOnWithItsTimeAndVolumeOrTheClockWhenItHasNoTime)
{
    Fixture f;
    std::vector<std::pair<int64_t, float>> calls;
    f.buffer.SetAudioCallback([&](const void* data, int bits, int rate, size_t channels, size_t frames, int64_t t,
                                  float volume) {
        EXPECT_EQ(data, f.samples);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(channels, 2u);
        EXPECT_EQ(frames, 480u);
        calls.emplace_back(t, volume);
    });
    f.buffer.SetVolume(0.25f);
    f.audio(1234);
    f.buffer.SetSyncEnabled(true);
    const int64_t before = webrtc::TimeMillis();
    f.buffer.OnFrame(at(before - 1));  // behind the clock, ahead of the audio time
    EXPECT_TRUE(f.sink->times.empty());
    // This call carries no time, so the buffer takes the current clock, which is past before - 1,
    // and the waiting frame comes out.
    f.buffer.OnData(f.samples, 16, 48000, 2, 480);
    const int64_t after = webrtc::TimeMillis();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<int64_t, float>{1234, 0.25f}));
    EXPECT_GE(calls[1].first, before);
    EXPECT_LE(calls[1].first, after);
    EXPECT_EQ(f.sink->times, (std::vector<int64_t>{before - 1}));  // released by the clock's time
    f.buffer.SetAudioCallback(nullptr);
    f.audio(1);
    EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
}  // namespace com::velmora::video
