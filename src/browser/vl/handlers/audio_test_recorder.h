// The microphone test of one server connection: records a stretch of the user's captured voice, then plays
// it back either into the capture stream in place of the microphone (mode 1, with the connection's local
// test mode on) or straight into the connection's playback mix (mode 2), looping until stopped.
// The page drives it through `control` on the API's thread; the voice library's captured-voice and mixed-
// playback hooks call the two hook members on its audio threads. The recording is capped at 60 s of 48 kHz
// stereo and reserved by the start, so the hooks never allocate; a start and the hooks share a lock that
// the hooks only try (a block that meets a start passes unchanged).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace com::velmora::client::ui {

class AudioTestRecorder {
 public:
  static constexpr size_t kMaxSamples = 60 * 48000 * 2;
  static constexpr uint32_t kOk = 0;
  static constexpr uint32_t kNothingToDo = 3;
  static constexpr uint32_t kInvalidParameter = 1538;
  static constexpr uint32_t kCurrentlyNotPossible = 1796;

  // Switches a connection's local test mode (1 on, 0 off); the library's code.
  using Local_Test_Mode = std::function<uint32_t(uint64_t connection, uint32_t mode)>;

  // Without a function the voice library's vl3client_setLocalTestMode is used.
  explicit AudioTestRecorder(Local_Test_Mode local_test_mode = {});

  // One operation of the page: 0 start recording, 1 start recording with local test mode on, 2 stop
  // recording, 3 replay into capture, 4 replay into playback, 5 stop replay. `done` is called once with the
  // result: 0, 3 (nothing to do), 1538 (unknown operation, or 2 and 5 for another connection), 1796 (a
  // start while recording or replaying), or the library's code of the local test switch.
  void control(uint64_t connection, uint8_t operation, const std::function<void(uint32_t)>& done);

  uint32_t startRecording(uint64_t connection, bool local_test);
  uint32_t stopRecording();
  uint32_t startReplay(uint64_t connection, bool into_capture);
  uint32_t stopReplay();
  // Ends the step that runs, whichever it is (the page that drove the test went, or loads again): a recording
  // stops (its local test mode off), a replay stops; nothing runs afterwards, and a new test may start.
  void endTest();

  // The hooks' gates: recording for this connection (0: any), and the replay mode for it (else 0).
  bool isRecordingFor(uint64_t connection) const;
  uint8_t replayModeFor(uint64_t connection) const;

  // The captured-voice hook's flag that marks a block as no voice: the capture then sends none of it.
  static constexpr uint32_t kNotVoice = 1;

  // The captured-voice hook: `count` frames of `channels` interleaved samples, rewritten in place in mode 1.
  // While recording, each block is marked kNotVoice in `flags` (when given): nothing recorded goes out.
  void onCapturedVoiceData(int16_t* block, int count, int channels, uint32_t* flags);
  // The mixed-playback hook: silenced while recording without local test, overwritten in mode 2 (and then
  // the fill mask marks every channel written).
  void onMixedPlaybackVoiceData(int16_t* block, int count, int channels, const uint32_t* speakers,
                                uint32_t* fill_mask);

  // The recorded samples so far; any thread.
  size_t recordedSamples() const { return m_recorded.load(); }

 private:
  // Copies the recording from the position to the start of a block of `frames` frames of `channels` (converting
  // from the recording's channel count) and moves the position on; the block's samples written, 0 when the
  // position is past the recording or at its end (then it restarts). Under the lock.
  size_t replayInto(int16_t* block, size_t frames, int channels);

  Local_Test_Mode m_local_test_mode;
  std::mutex m_buffer_lock;   // the recording and the position; the hooks only try it
  std::vector<int16_t> m_recording;
  std::atomic<size_t> m_recorded{0};  // m_recording's size, for readers outside the lock
  int m_recording_channels = 0;       // of the captured blocks; 0 before the first
  size_t m_position = 0;
  std::atomic<uint64_t> m_connection{0};
  std::atomic<bool> m_recording_on{false};
  std::atomic<uint8_t> m_replay_mode{0};
  std::atomic<bool> m_local_test{false};
};

}  // namespace com::velmora::client::ui
