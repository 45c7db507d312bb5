// Playback handles on the real voice library: a connection made only for playback with a custom playback
// device, a 997 Hz tone written through its stream and measured where the device hands it out.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "bridge_loopback.h"
#include "handlers/playback_audio_bridge.h"
#include "voice_bridge/audio_playback.h"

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

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
