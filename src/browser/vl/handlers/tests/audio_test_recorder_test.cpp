// The microphone test: its operation table with the C interface's codes, recording and both replays
// through the two hooks, and the hooks racing restarts on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "handlers/audio_test_recorder.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace ui = com::velmora::client::ui;

namespace {

// The local test switch, recorded ("7 1"), answering `code`.
struct Local_Test {
  uint32_t code = 0;
  std::vector<std::string> calls;
  ui::AudioTestRecorder::Local_Test_Mode function() {
    return [this](uint64_t c, uint32_t mode) {
      calls.push_back(std::to_string(c) + " " + std::to_string(mode));
      return code;
    };
  }
};

uint32_t run(ui::AudioTestRecorder& recorder, uint64_t connection, uint8_t op) {
  int calls = 0;
  uint32_t result = 0xFFFFFFFF;
  recorder.control(connection, op, [&](uint32_t r) {
    ++calls;
    result = r;
  });
  EXPECT_EQ(calls, 1);
  return result;
}

std::vector<int16_t> ramp(size_t n, int16_t start = 1) {
  std::vector<int16_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(AudioTestRecorderTest, OperationTable) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  struct Step { uint64_t connection; uint8_t op; uint32_t code; uint32_t expected; const char* call; } steps[] = {
      {7, 6, 0, 1538, nullptr},      // no such operation
      {7, 255, 0, 1538, nullptr},
      {7, 5, 0, 1538, nullptr},      // another connection than the stored one (0)
      {0, 5, 0, 3, "0 0"},           // nothing replays
      {7, 0, 0, 0, nullptr},         // recording, local test untouched
      {7, 0, 0, 1796, nullptr},      // already recording
      {7, 1, 0, 1796, nullptr},
      {8, 2, 0, 1538, nullptr},      // another connection
      {0, 2, 0, 0, nullptr},         // stops the stored one; local test was not switched on
      {7, 1, 0, 0, "7 1"},
      {7, 2, 0, 0, "7 0"},
      {7, 3, 0, 0, "7 1"},           // replay into capture
      {7, 0, 0, 1796, nullptr},      // a start during a replay
      {7, 4, 3, 3, "7 1"},           // switched to the other replay ("ok" too)
      {7, 5, 0, 0, "7 0"},
      {7, 5, 0, 3, "7 0"},
      {9, 3, 1799, 1799, "9 1"},     // a connection id that names no connection: no replay starts
      {9, 5, 0, 3, "9 0"},
  };
  for (const auto& s : steps) {
    local.code = s.code;
    local.calls.clear();
    EXPECT_EQ(run(recorder, s.connection, s.op), s.expected) << int(s.op) << " on " << s.connection;
    EXPECT_EQ(local.calls, s.call ? std::vector<std::string>{s.call} : std::vector<std::string>{})
        << int(s.op) << " on " << s.connection;
  }
  EXPECT_EQ(recorder.replayModeFor(9), 0);
  // A refused switch keeps recording on (operation 1), and stops the replay anyway (operation 5).
  local.code = 1799;
  EXPECT_EQ(run(recorder, 9, 1), 1799u);
  EXPECT_TRUE(recorder.isRecordingFor(9));
  EXPECT_TRUE(recorder.isRecordingFor(0));
  EXPECT_FALSE(recorder.isRecordingFor(8));
}

TEST(AudioTestRecorderTest, TheCInterfacesCodes) {
  // Before the library exists.
  {
    ui::AudioTestRecorder recorder;
    EXPECT_EQ(run(recorder, 5, 1), 1801u);
    EXPECT_EQ(run(recorder, 5, 6), 1538u);
  }
  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
  ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr), 0u);
  uint64_t connection = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
  {
    ui::AudioTestRecorder recorder;
    EXPECT_EQ(run(recorder, connection, 1), 0u);
    EXPECT_EQ(run(recorder, connection, 2), 0u);
    EXPECT_EQ(run(recorder, connection, 4), 0u);
    EXPECT_EQ(run(recorder, connection, 5), 0u);
    EXPECT_EQ(run(recorder, connection + 1000, 3), 1799u);
    EXPECT_EQ(recorder.replayModeFor(0), 0);
  }
  vl3client_destroyServerConnectionHandler(connection);
  vl3client_destroyClientLib();
}

// The page that drove a test went (or loads again) mid-way: whichever step ran ends, the microphone's blocks are
// voice again, the mix is heard again, and the next test starts.
TEST(AudioTestRecorderTest, AnEndedTestEndsTheStepThatRuns) {
  struct Case { const char* name; std::vector<uint8_t> started; std::vector<std::string> calls; } cases[] = {
      {"recording", {0}, {}},
      {"recording with local test", {1}, {"7 0"}},
      {"replaying into the capture", {0, 2, 3}, {"7 0"}},
      {"replaying into the playback", {0, 2, 4}, {"7 0"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Local_Test local;
    ui::AudioTestRecorder recorder(local.function());
    for (uint8_t op : c.started) run(recorder, 7, op);
    local.calls.clear();
    recorder.endTest();
    EXPECT_EQ(local.calls, c.calls);
    EXPECT_FALSE(recorder.isRecordingFor(7));
    EXPECT_EQ(recorder.replayModeFor(7), 0);
    std::vector<int16_t> block = ramp(8);
    uint32_t flags = 0;
    recorder.onCapturedVoiceData(block.data(), 8, 1, &flags);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(block, ramp(8));
    recorder.onMixedPlaybackVoiceData(block.data(), 8, 1, nullptr, nullptr);
    EXPECT_EQ(block, ramp(8));
    EXPECT_EQ(run(recorder, 8, 0), 0u);
  }
}

// Records `voice` on connection 7 as one captured block of `channels`, then starts the replay `operation`.
void recordThenReplay(ui::AudioTestRecorder& recorder, std::vector<int16_t>& voice, int channels, uint8_t operation) {
  run(recorder, 7, 0);
  recorder.onCapturedVoiceData(voice.data(), static_cast<int>(voice.size()) / channels, channels, nullptr);
  run(recorder, 7, 2);
  run(recorder, 7, operation);
}

TEST(AudioTestRecorderTest, ReplayIntoCaptureLoopsWithSilenceAtTheWrap) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  auto voice = ramp(300);
  recordThenReplay(recorder, voice, 2, 3);
  EXPECT_EQ(recorder.recordedSamples(), 300u);
  for (int round = 0; round < 3; ++round) {
    std::vector<int16_t> block(480, 9999);
    uint32_t flags = 0;
    recorder.onCapturedVoiceData(block.data(), 240, 2, &flags);
    EXPECT_TRUE(std::equal(voice.begin(), voice.end(), block.begin())) << round;
    EXPECT_TRUE(std::all_of(block.begin() + 300, block.end(), [](int16_t s) { return s == 0; })) << round;
    EXPECT_EQ(flags & 1u, 0u);
  }
  // The playback mix is left alone in this mode.
  std::vector<int16_t> mix(480, 5);
  recorder.onMixedPlaybackVoiceData(mix.data(), 240, 2, nullptr, nullptr);
  EXPECT_EQ(mix, std::vector<int16_t>(480, 5));
}

TEST(AudioTestRecorderTest, ReplayIntoPlaybackReplacesThenPassesOneBlock) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  auto voice = ramp(300);
  recordThenReplay(recorder, voice, 1, 4);
  for (int round = 0; round < 4; ++round) {
    std::vector<int16_t> block(480, 5);
    uint32_t fill = 0;
    recorder.onMixedPlaybackVoiceData(block.data(), 480, 1, nullptr, &fill);
    if (round % 2 == 0) {
      EXPECT_TRUE(std::equal(voice.begin(), voice.end(), block.begin())) << round;
      EXPECT_TRUE(std::all_of(block.begin() + 300, block.end(), [](int16_t s) { return s == 5; })) << round;
      EXPECT_EQ(fill, 1u);  // its one channel written
    } else {
      EXPECT_EQ(block, std::vector<int16_t>(480, 5)) << round;
      EXPECT_EQ(fill, 0u);
    }
  }
  // Captured blocks pass in this mode.
  std::vector<int16_t> captured(480, 3);
  recorder.onCapturedVoiceData(captured.data(), 480, 1, nullptr);
  EXPECT_EQ(captured, std::vector<int16_t>(480, 3));
}

// What is recorded for the test never goes out: each block recorded (with local test or without, whose road
// the connection otherwise sends) is marked as no voice for the capture; before and after, blocks are voice.
TEST(AudioTestRecorderTest, ABlockRecordedIsNoVoice) {
  Local_Test local;
  for (uint8_t op : {uint8_t{0}, uint8_t{1}}) {
    ui::AudioTestRecorder recorder(local.function());
    const auto flags_of_block = [&] {
      std::vector<int16_t> block(480, 7);
      uint32_t flags = 0;
      recorder.onCapturedVoiceData(block.data(), 480, 1, &flags);
      EXPECT_EQ(block, std::vector<int16_t>(480, 7)) << int(op);
      return flags;
    };
    run(recorder, 7, op);
    EXPECT_EQ(flags_of_block(), ui::AudioTestRecorder::kNotVoice) << int(op);
    run(recorder, 7, 2);
    EXPECT_EQ(flags_of_block(), 0u) << int(op);
    EXPECT_EQ(recorder.recordedSamples(), 480u);
  }
}

// A mono microphone replayed into the stereo mix: each frame's sample on both channels, at the recording's pace.
TEST(AudioTestRecorderTest, AMonoRecordingReplaysOnEveryChannelOfTheMix) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  auto voice = ramp(300);
  recordThenReplay(recorder, voice, 1, 4);
  std::vector<int16_t> expected;
  for (int16_t s : voice) expected.insert(expected.end(), {s, s});
  std::vector<int16_t> first(480, 5), second(480, 5);
  uint32_t fill = 0;
  recorder.onMixedPlaybackVoiceData(first.data(), 240, 2, nullptr, &fill);
  recorder.onMixedPlaybackVoiceData(second.data(), 240, 2, nullptr, &fill);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + 120, expected.begin() + 480));
  EXPECT_TRUE(std::all_of(second.begin() + 120, second.end(), [](int16_t s) { return s == 5; }));
  EXPECT_EQ(fill, 3u);
}

TEST(AudioTestRecorderTest, EmptyRecordingReplaysNothing) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  run(recorder, 7, 0);
  run(recorder, 7, 2);
  for (uint8_t op : {uint8_t{3}, uint8_t{4}}) {
    run(recorder, 7, op);
    std::vector<int16_t> block(480, 5);
    recorder.onCapturedVoiceData(block.data(), 480, 1, nullptr);
    recorder.onMixedPlaybackVoiceData(block.data(), 480, 1, nullptr, nullptr);
    EXPECT_EQ(block, std::vector<int16_t>(480, 5));
  }
}

TEST(AudioTestRecorderTest, PlaybackIsSilentWhileRecordingUnlessLocalTest) {
  Local_Test local;
  for (uint8_t op : {uint8_t{0}, uint8_t{1}}) {
    ui::AudioTestRecorder recorder(local.function());
    run(recorder, 7, op);
    std::vector<int16_t> mix(480, 5);
    recorder.onMixedPlaybackVoiceData(mix.data(), 240, 2, nullptr, nullptr);
    EXPECT_EQ(mix, std::vector<int16_t>(480, op == 0 ? 0 : 5)) << int(op);
  }
}

TEST(AudioTestRecorderTest, OtherConnectionsAreNotGated) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  run(recorder, 7, 0);
  EXPECT_TRUE(recorder.isRecordingFor(7));
  EXPECT_FALSE(recorder.isRecordingFor(8));
  run(recorder, 7, 2);
  run(recorder, 7, 4);
  EXPECT_EQ(recorder.replayModeFor(7), 2);
  EXPECT_EQ(recorder.replayModeFor(0), 2);
  EXPECT_EQ(recorder.replayModeFor(8), 0);
}

TEST(AudioTestRecorderTest, TheRecordingIsCapped) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  run(recorder, 7, 0);
  std::vector<int16_t> block(96000, 1);
  for (int i = 0; i < 70; ++i) recorder.onCapturedVoiceData(block.data(), 48000, 2, nullptr);
  EXPECT_EQ(recorder.recordedSamples(), ui::AudioTestRecorder::kMaxSamples);
  recorder.onCapturedVoiceData(block.data(), -5, 2, nullptr);
  recorder.onCapturedVoiceData(nullptr, 480, 2, nullptr);
  EXPECT_EQ(recorder.recordedSamples(), ui::AudioTestRecorder::kMaxSamples);
}

// Hooks on their own threads while the control thread restarts recordings and replays 10,000 times. The
// microphone says P (a ramp of 480 samples) in every block, so any replayed block is P, or a start of P
// followed by silence or by what the block held; anything else is a block torn by a restart.
TEST(AudioTestRecorderTest, HooksRacingRestarts) {
  Local_Test local;
  ui::AudioTestRecorder recorder(local.function());
  const auto P = ramp(480, 100);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, replayed{0};
  auto check = [&](const std::vector<int16_t>& block, const std::vector<int16_t>& original) {
    if (block == original) return;
    size_t k = 0;
    while (k < block.size() && block[k] == P[k]) ++k;
    const bool silence = std::all_of(block.begin() + k, block.end(), [](int16_t s) { return s == 0; });
    const bool kept = std::equal(block.begin() + k, block.end(), original.begin() + k);
    if (silence || kept) ++replayed; else ++torn;
  };
  std::thread capture([&] {
    while (!stop) {
      std::vector<int16_t> block = P;
      recorder.onCapturedVoiceData(block.data(), 480, 1, nullptr);
      check(block, P);
    }
  });
  std::thread playback([&] {
    const std::vector<int16_t> mix(480, 5);
    while (!stop) {
      std::vector<int16_t> block = mix;
      recorder.onMixedPlaybackVoiceData(block.data(), 480, 1, nullptr, nullptr);
      check(block, mix);
    }
  });
  for (int i = 0; i < 10000; ++i) {
    run(recorder, 7, 0);
    run(recorder, 7, 2);
    run(recorder, 7, i % 2 ? 3 : 4);
    run(recorder, 7, 5);
  }
  stop = true;
  capture.join();
  playback.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
