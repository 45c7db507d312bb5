// The microphone test end to end on the real voice library in the client: a sox tone fed to a custom capture
// device is recorded through the library's captured-voice hook, and replayed into the connection's playback
// (operation 4) it is measured in what the custom playback device hands out.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio_fixtures.h"
#include "binding/tests/binding_test_support.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace binding_test {
namespace {

constexpr const char* kDevice = "audio-test-loop";
constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = kRate / 100;  // 10 ms

class Audio_Test_Loop : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    std::string missing;
    if (!velmora_test::audio::tools_available(&missing)) GTEST_SKIP() << "missing " << missing;
    ASSERT_EQ(vl3client_registerCustomDevice(kDevice, "Audio test loop", kRate, 1, kRate, 2), 0u);
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    ASSERT_EQ(vl3client_openCaptureDevice(id, "custom", kDevice), 0u);
    ASSERT_EQ(vl3client_openPlaybackDevice(id, "custom", kDevice), 0u);
  }
  void TearDown() override {
    if (id != 0) vl3client_destroyServerConnectionHandler(id);
    vl3client_unregisterCustomDevice(kDevice);
    Binding_Test::TearDown();
  }
  uint32_t control(uint8_t operation) {
    uint32_t result = ~0u;
    binding()->audioTestRecorder().control(id, operation, [&](uint32_t code) { result = code; });
    return result;
  }
  // The left channel of what the playback device hands out over `blocks` blocks of 10 ms.
  static std::vector<int16_t> drainPlayback(int blocks) {
    std::vector<int16_t> left;
    std::vector<int16_t> fetched(2 * kBlock);
    for (int i = 0; i < blocks; ++i) {
      if (vl3client_fetchCustomPlaybackData(kDevice, fetched.data(), kBlock) != 0) continue;
      for (int32_t f = 0; f < kBlock; ++f) left.push_back(fetched[2 * f]);
    }
    return left;
  }

  uint64_t id = 0;
};

TEST_F(Audio_Test_Loop, AToneRecordedFromTheMicrophoneIsHeardInThePlayback) {
  auto window = open_main_window();
  // A page that says it is ready ends any microphone test the page before it left running: the test starts
  // once the page has said so, as the page itself can only start it then.
  ASSERT_TRUE(wait([&] { return log->contains("Renderer is ready"); }));
  const auto tone = velmora_test::audio::make_tone(home.path(), kRate, 997.0, 1.0, 0.5);
  ASSERT_EQ(control(0), 0u);
  // The device hands its samples to the library's capture as a sound card would, at its own pace: each block is
  // fed once the capture has taken all but the last few.
  auto& recorder = binding()->audioTestRecorder();
  const auto takenUpTo = [&](size_t fed) {
    const size_t lag = 3 * kBlock;
    return wait([&] { return recorder.recordedSamples() + lag >= fed; });
  };
  for (size_t at = 0; at + kBlock <= tone.size(); at += kBlock) {
    ASSERT_EQ(vl3client_feedCustomCaptureData(kDevice, tone.data() + at, kBlock), 0u);
    ASSERT_TRUE(takenUpTo(at + kBlock)) << recorder.recordedSamples() << " of " << at + kBlock;
    drainPlayback(1);  // the playback runs on as it would: silent while recording
  }
  ASSERT_EQ(control(2), 0u);
  EXPECT_GT(recorder.recordedSamples(), static_cast<size_t>(kRate / 2));

  ASSERT_EQ(control(4), 0u);
  const std::vector<int16_t> left = drainPlayback(150);
  ASSERT_EQ(control(5), 0u);
  size_t start = 0;
  while (start < left.size() && std::abs(left[start]) < 100) ++start;
  ASSERT_GT(left.size(), start + kRate / 2) << "sound from " << start << " of " << left.size();
  const std::vector<int16_t> sound(left.begin() + static_cast<std::ptrdiff_t>(start),
                                   left.begin() + static_cast<std::ptrdiff_t>(start + kRate / 2));
  const auto measured = velmora_test::audio::analyse_tone(sound, kRate, kRate / 20);
  EXPECT_NEAR(measured.frequency, 997.0, 3.0);
  EXPECT_LT(measured.thdn_db, -20.0);
}

}  // namespace
}  // namespace binding_test
