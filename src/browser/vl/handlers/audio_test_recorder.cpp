#include "handlers/audio_test_recorder.h"

#include <algorithm>
#include <cstring>

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

AudioTestRecorder::AudioTestRecorder(Local_Test_Mode local_test_mode)
    : m_local_test_mode(local_test_mode ? std::move(local_test_mode) : Local_Test_Mode([](uint64_t c, uint32_t mode) {
        return vl3client_setLocalTestMode(c, mode);
      })) {}

void AudioTestRecorder::control(uint64_t connection, uint8_t operation, const std::function<void(uint32_t)>& done) {
  uint32_t result = kInvalidParameter;
  const bool other = connection != 0 && connection != m_connection.load();
  switch (operation) {
    case 0:
    case 1:
      result = startRecording(connection, operation == 1);
      break;
    case 2:
      if (!other) result = stopRecording();
      break;
    case 3:
    case 4:
      result = startReplay(connection, operation == 3);
      break;
    case 5:
      if (!other) result = stopReplay();
      break;
    default:
      break;
  }
  if (done) done(result);
}

uint32_t AudioTestRecorder::startRecording(uint64_t connection, bool local_test) {
  {
    std::lock_guard<std::mutex> lock(m_buffer_lock);
    if (m_recording_on || m_replay_mode != 0) return kCurrentlyNotPossible;
    m_recording.clear();
    m_recorded = 0;
    m_recording_channels = 0;
    if (m_recording.capacity() < kMaxSamples) m_recording.reserve(kMaxSamples);
    m_position = 0;
    m_connection = connection;
    m_local_test = local_test;
    m_recording_on = true;
  }
  return local_test ? m_local_test_mode(connection, 1) : kOk;
}

uint32_t AudioTestRecorder::stopRecording() {
  m_recording_on = false;
  return m_local_test ? m_local_test_mode(m_connection, 0) : kOk;
}

uint32_t AudioTestRecorder::startReplay(uint64_t connection, bool into_capture) {
  {
    std::lock_guard<std::mutex> lock(m_buffer_lock);
    m_recording_on = false;
    m_connection = connection;
  }
  const uint32_t result = m_local_test_mode(connection, 1);
  if (result == kOk || result == kNothingToDo) {
    std::lock_guard<std::mutex> lock(m_buffer_lock);
    m_position = 0;
    m_replay_mode = into_capture ? 1 : 2;
  }
  return result;
}

uint32_t AudioTestRecorder::stopReplay() {
  const uint32_t result = m_local_test_mode(m_connection, 0);
  const uint8_t old = m_replay_mode.exchange(0);
  if (result != kOk) return result;
  return old == 0 ? kNothingToDo : kOk;
}

void AudioTestRecorder::endTest() {
  if (m_recording_on) stopRecording();
  if (m_replay_mode != 0) stopReplay();
}

bool AudioTestRecorder::isRecordingFor(uint64_t connection) const {
  return m_recording_on && (connection == 0 || connection == m_connection);
}

uint8_t AudioTestRecorder::replayModeFor(uint64_t connection) const {
  return connection == 0 || connection == m_connection ? m_replay_mode.load() : 0;
}

void AudioTestRecorder::onCapturedVoiceData(int16_t* block, int count, int channels, uint32_t* flags) {
  const int64_t n = int64_t{count} * channels;
  if (n <= 0 || !block) return;
  // What the person says for the test is theirs alone: a block recorded is marked as no voice, so the connection
  // sends none of it to its server, whatever the talk mode (the lock's miss below changes nothing of that).
  if (m_recording_on && flags) *flags |= kNotVoice;
  std::unique_lock<std::mutex> lock(m_buffer_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (m_recording_on) {
    if (m_recording_channels == 0) m_recording_channels = channels;
    const size_t room = m_recording.capacity() - m_recording.size();
    m_recording.insert(m_recording.end(), block, block + std::min<size_t>(static_cast<size_t>(n), room));
    m_recorded = m_recording.size();
  }
  if (m_replay_mode != 1) return;
  const size_t copied = replayInto(block, static_cast<size_t>(count), channels);
  if (copied > 0 && copied < static_cast<size_t>(n)) {
    // The recording ended inside this block: silence after it, and the next block starts it again.
    std::fill(block + copied, block + n, int16_t{0});
    m_position = 0;
  }
}

void AudioTestRecorder::onMixedPlaybackVoiceData(int16_t* block, int count, int channels, const uint32_t*,
                                                 uint32_t* fill_mask) {
  if (m_replay_mode == 1) return;
  const int64_t n = int64_t{count} * channels;
  if (n <= 0 || !block) return;
  if (m_recording_on) {
    if (!m_local_test) std::fill(block, block + n, int16_t{0});
    return;
  }
  if (m_replay_mode != 2) return;
  std::unique_lock<std::mutex> lock(m_buffer_lock, std::try_to_lock);
  if (!lock.owns_lock() || m_replay_mode != 2) return;
  // The block now holds sound on every channel: the mixer hands a block whose fill mask is 0 to the device as
  // no data (silence), so the mask says all channels are written.
  if (replayInto(block, static_cast<size_t>(count), channels) > 0 && fill_mask) {
    *fill_mask = channels >= 32 ? ~uint32_t{0} : (uint32_t{1} << channels) - 1u;
  }
}

size_t AudioTestRecorder::replayInto(int16_t* block, size_t frames, int channels) {
  const size_t length = m_recording.size();
  if (m_position > length) return 0;
  const size_t available = length - m_position;
  if (available == 0) {
    m_position = 0;
    return 0;
  }
  const int recorded = m_recording_channels > 0 ? m_recording_channels : channels;
  if (recorded == channels) {
    const size_t copied = std::min(frames * static_cast<size_t>(channels), available);
    std::memcpy(block, m_recording.data() + m_position, copied * sizeof(int16_t));
    m_position += copied;
    return copied;
  }
  // The capture's channels differ from the block's (a mono microphone into the stereo mix): frame by frame,
  // each of the block's channels takes the recording's channel of its number, or its last one.
  const size_t step = static_cast<size_t>(recorded);
  const size_t copied_frames = std::min(frames, available / step);
  for (size_t f = 0; f < copied_frames; ++f) {
    const int16_t* from = m_recording.data() + m_position + f * step;
    for (int c = 0; c < channels; ++c) block[f * channels + c] = from[std::min(c, recorded - 1)];
  }
  // A partial frame at the recording's end counts as its end.
  m_position = copied_frames < frames ? length : m_position + copied_frames * step;
  return copied_frames * static_cast<size_t>(channels);
}

}  // namespace com::velmora::client::ui
