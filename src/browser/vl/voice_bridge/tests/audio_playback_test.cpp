// Playback handles on the real voice library: a connection made only for playback with a custom playback
// device, a 997 Hz tone written through its stream and measured where the device hands it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "bridge_loopback.h"
#include "handlers/playback_audio_bridge.h"
#include "recording_log_sink.h"
#include "video_session_web_process.h"
#include "voice_bridge/audio_playback.h"
#include "voice_bridge/video_session_subscriber_manager_impl.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using testing::Bridge_Loopback_Test;

constexpr const char* kDevice = "bridge-playback";
constexpr const char* kChosen = "bridge-chosen";
constexpr int32_t kRate = 48000;

// One second of a 997 Hz tone at half scale, written through `write` in 10 ms blocks of stereo floats while the
// custom device is drained: what the device hands out measures as that tone.
void expectToneOutOfTheDevice(const std::function<uint32_t(int32_t, const float*)>& write,
                              const char* device = kDevice) {
  std::vector<int16_t> left;
  std::vector<float> block(2 * kRate / 100);
  std::vector<int16_t> fetched(2 * kRate / 100);
  size_t frame = 0;
  for (int i = 0; i < 100; ++i) {
    for (size_t f = 0; f < block.size() / 2; ++f, ++frame) {
      const float value = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 997.0 * frame / kRate));
      block[2 * f] = block[2 * f + 1] = value;
    }
    ASSERT_EQ(write(static_cast<int32_t>(block.size()), block.data()), 0u);
    if (vl3client_fetchCustomPlaybackData(device, fetched.data(), static_cast<int32_t>(fetched.size() / 2)) == 0) {
      for (size_t f = 0; f < fetched.size() / 2; ++f) left.push_back(fetched[2 * f]);
    }
  }
  for (int i = 0; i < 100; ++i) {
    if (vl3client_fetchCustomPlaybackData(device, fetched.data(), static_cast<int32_t>(fetched.size() / 2)) == 0) {
      for (size_t f = 0; f < fetched.size() / 2; ++f) left.push_back(fetched[2 * f]);
    }
  }
  // The tone starts where the device first gave sound.
  size_t start = 0;
  while (start < left.size() && std::abs(left[start]) < 100) ++start;
  ASSERT_GT(left.size(), start + kRate / 2) << "sound from " << start << " of " << left.size();
  std::vector<int16_t> sound(left.begin() + static_cast<std::ptrdiff_t>(start),
                             left.begin() + static_cast<std::ptrdiff_t>(start + kRate / 2));
  const auto tone = velmora_test::audio::analyse_tone(sound, kRate, kRate / 20);
  EXPECT_NEAR(tone.frequency, 997.0, 2.0);
  EXPECT_NEAR(tone.level_db, 20 * std::log10(0.5), 3.0);
}

class Audio_Playback_Test : public Bridge_Loopback_Test {
 protected:
  void SetUp() override {
    Bridge_Loopback_Test::SetUp();
    ASSERT_EQ(vl3client_registerCustomDevice(kDevice, "Bridge playback", kRate, 1, kRate, 2), 0u);
    ASSERT_EQ(vl3client_registerCustomDevice(kChosen, "Chosen playback", kRate, 1, kRate, 2), 0u);
  }
  void TearDown() override {
    vl3client_unregisterCustomDevice(kChosen);
    vl3client_unregisterCustomDevice(kDevice);
    Bridge_Loopback_Test::TearDown();
  }
};

TEST_F(Audio_Playback_Test, ATonePlayedThroughTheStreamComesOutOfTheDevice) {
  auto playback = AudioPlaybackConnection::create();
  ASSERT_TRUE(playback);
  const float two[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  EXPECT_EQ(playback->write(4, two), 2309u);  // no stream yet
  ASSERT_EQ(vl3client_openPlaybackDevice(playback->connectionId(), "custom", kDevice), 0u);
  ASSERT_TRUE(playback->handle());
  const uint16_t stream = playback->handleId();
  EXPECT_NE(stream, 0);
  ASSERT_TRUE(playback->handle());
  EXPECT_EQ(playback->handleId(), stream);  // one stream however often it is asked for

  // Two stereo frames are four values; bad counts never reach the library.
  EXPECT_EQ(playback->write(4, two), 0u);
  EXPECT_EQ(playback->write(-1, two), 1538u);
  EXPECT_EQ(playback->write(4, nullptr), 1538u);
  EXPECT_EQ(playback->write(0, nullptr), 0u);

  expectToneOutOfTheDevice([&](int32_t count, const float* samples) { return playback->write(count, samples); });

  playback->dropHandle();
  EXPECT_EQ(playback->handleId(), 0);
  EXPECT_EQ(playback->write(4, two), 2309u);
  playback->dropHandle();  // nothing to drop
}

TEST_F(Audio_Playback_Test, NoConnectionGivesNoHandleAndNoLibraryCall) {
  EXPECT_EQ(AudioPlaybackHandle::create(0), nullptr);
  // A connection without a playback device: the library refuses the stream, and the next call tries again.
  auto playback = AudioPlaybackConnection::create();
  ASSERT_TRUE(playback);
  EXPECT_FALSE(playback->handle());
  ASSERT_EQ(vl3client_openPlaybackDevice(playback->connectionId(), "custom", kDevice), 0u);
  EXPECT_TRUE(playback->handle());
}

// The pages' sound bridge: its connection and device come with the first stream and stay for the next; a
// device that does not open leaves no connection and is tried again; after close nothing plays.
TEST_F(Audio_Playback_Test, ThePagesSoundBridgePlaysOnAConnectionOfItsOwn) {
  const float two[4] = {0.1f, 0.1f, 0.2f, 0.2f};
  bool refuse = true;
  PlaybackAudioBridge bridge([&](uint64_t connection) {
    return refuse ? 1538u : vl3client_openPlaybackDevice(connection, "custom", kDevice);
  });
  EXPECT_EQ(bridge.write(4, two), 2309u);
  EXPECT_FALSE(bridge.acquire());
  EXPECT_EQ(bridge.connectionId(), 0u);
  refuse = false;
  ASSERT_TRUE(bridge.acquire());
  const uint64_t connection = bridge.connectionId();
  ASSERT_NE(connection, 0u);
  expectToneOutOfTheDevice([&](int32_t count, const float* samples) { return bridge.write(count, samples); });
  bridge.release();
  EXPECT_EQ(bridge.write(4, two), 2309u);
  ASSERT_TRUE(bridge.acquire());
  EXPECT_EQ(bridge.connectionId(), connection);
  EXPECT_EQ(bridge.write(4, two), 0u);
  bridge.close();
  EXPECT_FALSE(bridge.acquire());
  EXPECT_EQ(bridge.write(4, two), 2309u);
  // The library connection went with it.
  int32_t status = 0;
  EXPECT_NE(vl3client_getConnectionStatus(connection, &status), 0u);
}

// The page's choice of device: chosen before the first stream, the stream plays there and the default is not
// opened; chosen again while a stream plays, the same stream goes on on the new device; a choice that opened
// nothing leaves the default to the next stream.
TEST_F(Audio_Playback_Test, ThePagesChoiceOfDeviceCarriesThePagesSound) {
  int defaults = 0;
  PlaybackAudioBridge bridge([&](uint64_t connection) {
    ++defaults;
    return vl3client_openPlaybackDevice(connection, "custom", kDevice);
  });
  ASSERT_TRUE(bridge.configure([](uint64_t connection, bool open) {
    EXPECT_FALSE(open);
    return vl3client_openPlaybackDevice(connection, "custom", kChosen) == 0;
  }));
  const uint64_t connection = bridge.connectionId();
  ASSERT_NE(connection, 0u);
  ASSERT_TRUE(bridge.acquire());
  EXPECT_EQ(defaults, 0);
  {
    SCOPED_TRACE("chosen first");
    expectToneOutOfTheDevice([&](int32_t count, const float* samples) { return bridge.write(count, samples); }, kChosen);
  }

  ASSERT_TRUE(bridge.configure([](uint64_t c, bool open) {
    EXPECT_TRUE(open);
    vl3client_closePlaybackDevice(c);
    return vl3client_openPlaybackDevice(c, "custom", kDevice) == 0;
  }));
  EXPECT_EQ(bridge.connectionId(), connection);
  {
    SCOPED_TRACE("chosen again");
    expectToneOutOfTheDevice([&](int32_t count, const float* samples) { return bridge.write(count, samples); }, kDevice);
  }
  bridge.release();

  ASSERT_TRUE(bridge.configure([](uint64_t c, bool) {
    vl3client_closePlaybackDevice(c);
    return false;
  }));
  ASSERT_TRUE(bridge.acquire());
  EXPECT_EQ(defaults, 1);
  bridge.close();
  EXPECT_FALSE(bridge.configure([](uint64_t, bool) { return true; }));
}


// The sound of a watched stream: the video layer's 16-bit stereo blocks played through a playback stream of
// the channel's own connection, one stream per session, louder or softer with the stream's volume.
class Stream_Audio_Test : public Audio_Playback_Test {
 protected:
  using Record = ui::testing::Record;

  void SetUp() override {
    Audio_Playback_Test::SetUp();
    VideoSessionSubscriberManagerImpl::Library library;
    library.sessionSubscriberCommand = [](const Record&) { return 0u; };
    library.openPlaybackDevice = [](uint64_t connection) {
      return vl3client_openPlaybackDevice(connection, "custom", kDevice) == 0;
    };
    // The sound's pace: the tests move the clock as the sound would play.
    library.nowMs = [this] { return nowMs.load(); };
    manager = VideoSessionSubscriberManagerImpl::create(std::move(library));
    web.emplace(manager->openPipeForBrowser(1));
    // A subscriber of session 5 gives the session its stream.
    web->send(ui::testing::addSubscriber(5, 77));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Record added = ui::testing::makeRecord(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, 5, 1);
    added.add_subscriber.request_id = 77;
    while (!manager->hasSession(5) && std::chrono::steady_clock::now() < until) {
      manager->handleLibraryMessage(&added, nullptr, 0);  // until the request was read
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(manager->hasSession(5));
  }
  void TearDown() override {
    // Closed before the library goes, as the program does: the manager's reading thread can hold the last
    // reference (a record of the web end being read as it closes), and the manager dropped there would close
    // the sessions' streams on that thread while the library is being torn down.
    if (manager) manager->close();
    web.reset();
    manager.reset();
    Audio_Playback_Test::TearDown();
  }

  // One ON_AUDIO block of the session.
  void play(const std::vector<int16_t>& samples, uint32_t frames, float volume, uint32_t rate = 48000,
            uint32_t bits = 16, uint32_t channels = 2) {
    Record record = ui::testing::makeRecord(VL_SESSION_SUBSCRIBER_ON_AUDIO, 5);
    record.on_audio.samples = reinterpret_cast<uint64_t>(samples.data());
    record.on_audio.bits_per_sample = bits;
    record.on_audio.sample_rate = rate;
    record.on_audio.channels = channels;
    record.on_audio.frames = frames;
    record.on_audio.volume = volume;
    manager->handleLibraryMessage(&record, nullptr, 0);
  }
  void audioState(bool on) {
    Record record = ui::testing::makeRecord(VL_SESSION_SUBSCRIBER_ON_AUDIO_STATE, 5);
    record.on_audio_state.audio_on = on ? 1 : 0;
    manager->handleLibraryMessage(&record, nullptr, 0);
  }
  // The tone's 16-bit samples, interleaved, as the video layer hands them over.
  uint32_t playTone(int32_t count, const float* samples, float volume = 1.0f) {
    std::vector<int16_t> pcm(static_cast<size_t>(count));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(samples[i] * 32767.0f);
    play(pcm, static_cast<uint32_t>(count / 2), volume);
    nowMs += static_cast<uint64_t>(count / 2 / 48);   // the block's length has passed before the next comes
    return 0;
  }

  std::atomic<uint64_t> nowMs{1000};
  std::shared_ptr<VideoSessionSubscriberManagerImpl> manager;
  std::optional<ui::testing::Web_Process> web;
};

TEST_F(Stream_Audio_Test, BlocksOf480StereoFramesPlayAsTheToneTheyCarry) {
  ASSERT_NE(manager->audioStreamOf(5), 0);
  ASSERT_NE(manager->playbackConnection(), 0u);
  // 10 ms blocks: 480 frames, 960 interleaved samples each; fed short or as mono, the tone would come out
  // at another pitch or length.
  expectToneOutOfTheDevice([&](int32_t count, const float* samples) { return playTone(count, samples); });
}

TEST_F(Stream_Audio_Test, TheVolumeSetsAGainOfItsPower1Point7) {
  const std::vector<int16_t> block(960, 1000);
  struct Case {
    float volume;
    float gain;
  };
  for (const Case c : {Case{0.5f, std::pow(0.5f, 1.7f)}, Case{1.0f, 1.0f}, Case{0.0f, 0.0f}, Case{0.25f, std::pow(0.25f, 1.7f)}}) {
    SCOPED_TRACE(c.volume);
    play(block, 480, c.volume);
    EXPECT_NEAR(manager->gainOf(5), c.gain, 1e-5);
  }
  EXPECT_NEAR(std::pow(0.5f, 1.7f), 0.3078f, 1e-4);
  // A block without frames still takes the new volume.
  play({}, 0, 0.5f);
  EXPECT_NEAR(manager->gainOf(5), std::pow(0.5f, 1.7f), 1e-5);
}

TEST_F(Stream_Audio_Test, AnUnsupportedFormatIsReportedOnceAndDropped) {
  velmora_test::Recording_Sink sink;
  const std::vector<int16_t> block(882, 1000);
  play(block, 441, 0.5f, 44100);
  play(block, 441, 0.5f, 48000, 8);
  play(block, 882, 0.5f, 48000, 16, 1);
  std::vector<std::string> warnings;
  for (const auto& entry : sink.snapshot()) {
    if (entry.message.find("Unsupported audio format") != std::string::npos) {
      EXPECT_EQ(entry.level, 2);
      warnings.push_back(entry.message);
    }
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"Unsupported audio format: bits_per_sample=16, sample_rate=44100, number_of_channels=2"});
  EXPECT_FLOAT_EQ(manager->gainOf(5), 1.0f);  // dropped before the volume was looked at
}

TEST_F(Stream_Audio_Test, AudioStateOffThenOnMakesANewStream) {
  ASSERT_NE(manager->audioStreamOf(5), 0);
  audioState(false);
  EXPECT_EQ(manager->audioStreamOf(5), 0);
  audioState(true);
  ASSERT_NE(manager->audioStreamOf(5), 0);
  audioState(true);  // on while on keeps the stream
  expectToneOutOfTheDevice([&](int32_t count, const float* samples) { return playTone(count, samples); });
  // Off, the blocks are dropped; a session that does not exist is left alone.
  audioState(false);
  std::vector<int16_t> block(960, 1000);
  play(block, 480, 1.0f);
  Record other = ui::testing::makeRecord(VL_SESSION_SUBSCRIBER_ON_AUDIO_STATE, 6);
  other.on_audio_state.audio_on = 1;
  manager->handleLibraryMessage(&other, nullptr, 0);
  EXPECT_FALSE(manager->hasSession(6));
}

// The network hands a stream's sound over in rushes: at the start the stream's jitter buffer gives up what it
// held (seen: 140 ms within 8 ms), and after a stall what was held up comes together. The device takes 30 ms
// every 30 ms, no faster than the sound plays. No rush overflows the stream's ring, and the tone plays on after
// it; a device that takes nothing overflows it, and that is reported.
TEST_F(Stream_Audio_Test, RushesOfStreamSoundLeaveTheRingRoomAndADeviceThatTakesNothingIsReported) {
  struct Case {
    const char* name;
    int rushAtStart;        // 10 ms blocks handed over at once before the steady flow
    int stallAt, stallFor;  // steps of 10 ms: no block comes, then the held-up ones together
    bool deviceTakes;
    bool overflowReported;
  };
  const Case cases[] = {
      {"a rush at the start", 14, -1, 0, true, false},
      {"a stall of 120 ms and its rush", 0, 40, 12, true, false},
      {"both, with packets of two blocks", 7, 60, 8, true, false},
      {"a device that takes nothing", 0, -1, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stream of its own for each case.
    audioState(false);
    audioState(true);
    ASSERT_NE(manager->audioStreamOf(5), 0);
    velmora_test::Recording_Sink sink;
    std::vector<int16_t> block(960);
    size_t frame = 0;
    const auto next = [&] {
      for (size_t f = 0; f < 480; ++f, ++frame) {
        const auto value = static_cast<int16_t>(16000 * std::sin(2 * std::numbers::pi * 997.0 * frame / kRate));
        block[2 * f] = block[2 * f + 1] = value;
      }
      play(block, 480, 1.0f);
    };
    std::vector<int16_t> fetched(2 * 1440);
    std::vector<int16_t> left;
    for (int i = 0; i < c.rushAtStart; ++i) next();
    int held = 0;
    for (int step = 0; step < 150; ++step) {
      const bool stalled = c.stallAt >= 0 && step >= c.stallAt && step < c.stallAt + c.stallFor;
      if (stalled) {
        ++held;
      } else {
        for (; held > 0; --held) next();
        next();
      }
      nowMs += 10;
      if (c.deviceTakes && step % 3 == 2 &&
          vl3client_fetchCustomPlaybackData(kDevice, fetched.data(), static_cast<int32_t>(fetched.size() / 2)) == 0) {
        for (size_t f = 0; f < fetched.size() / 2; ++f) left.push_back(fetched[2 * f]);
      }
    }
    size_t overflows = 0;
    for (const auto& entry : sink.snapshot()) {
      if (entry.message.find("overflowing ringbuffer") == std::string::npos) continue;
      ++overflows;
      EXPECT_EQ(entry.level, 2) << entry.message;
    }
    EXPECT_EQ(overflows > 0, c.overflowReported) << overflows << " overflows";
    if (!c.deviceTakes) continue;
    // The last half second out of the device is the tone, at its level.
    ASSERT_GE(left.size(), size_t{kRate / 2});
    const std::vector<int16_t> end(left.end() - kRate / 2, left.end());
    const auto tone = velmora_test::audio::analyse_tone(end, kRate, kRate / 20);
    EXPECT_NEAR(tone.frequency, 997.0, 2.0);
    EXPECT_NEAR(tone.level_db, 20 * std::log10(16000.0 / 32768.0), 3.0);
  }
}

// Blocks longer than the sound may stand ahead play too, each when the one before has played.
TEST_F(Stream_Audio_Test, BlocksLongerThanTheLeadPlayOneAfterTheOther) {
  const std::vector<int16_t> block(2 * 2880, 8000);   // 60 ms
  std::vector<int16_t> fetched(2 * 2880);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    play(block, 2880, 1.0f);
    nowMs += 60;
    ASSERT_EQ(vl3client_fetchCustomPlaybackData(kDevice, fetched.data(), 2880), 0u);
    EXPECT_GT(*std::max_element(fetched.begin(), fetched.end()), 4000);
  }
}

TEST_F(Stream_Audio_Test, ClosingTheChannelEndsItsStreamsAndConnection) {
  const uint64_t connection = manager->playbackConnection();
  ASSERT_NE(connection, 0u);
  manager->close();
  EXPECT_EQ(manager->playbackConnection(), 0u);
  int32_t status = 0;
  EXPECT_NE(vl3client_getConnectionStatus(connection, &status), 0u);  // the library connection is gone
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
