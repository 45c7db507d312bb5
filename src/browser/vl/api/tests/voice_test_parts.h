// What the audio domain's voice tests share: the test voice server's view (the own client 2 and Bob 8 in the
// Lobby, Carol 5 in the Quiet channel below it) and a microphone on a sound server's pipe source.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace binding_test {

// Bounded at five minutes: a test that runs several roads on one server keeps it that long at the most.
inline velmora_test::Voice_Server_Process::Options lobbyServerOptions() {
  auto options = com::velmora::client_test::accepting_server_options(
      {{"after_initserver",
        nlohmann::json::array(
            {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
             "|cid=12 cpid=1 channel_name=Quiet channel_flag_permanent=1",
             "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
             "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob=",
             "notifycliententerview cfid=0 ctid=12 reasonid=0 clid=5 client_nickname=Carol client_unique_identifier=carol=",
             "channellistfinished"})}});
  options.max_seconds = 300;
  return options;
}

// 48 kHz mono into the FIFO of a pipe source, silence or, while told to speak, a loud 1 kHz square wave. The
// writer keeps the pace of the sample rate (at most 20 ms ahead) through a small pipe, so a change reaches the
// sound server soon and the voice it makes comes at the rate a person's would.
class Pipe_Microphone {
 public:
  explicit Pipe_Microphone(std::string fifo, bool speaking = false) : m_fifo(std::move(fifo)), m_speaking(speaking) {
    m_thread = std::thread([this] { feed(); });
  }
  ~Pipe_Microphone() {
    m_stop = true;
    m_thread.join();
  }
  Pipe_Microphone(const Pipe_Microphone&) = delete;
  Pipe_Microphone& operator=(const Pipe_Microphone&) = delete;

  void speak(bool on = true) { m_speaking = on; }

 private:
  static constexpr size_t kRate = 48000;
  static constexpr size_t kBlock = 480;

  void feed() {
    int fd = -1;
    while (!m_stop && fd < 0) {
      fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETPIPE_SZ, 4096);
    std::vector<int16_t> silence(kBlock, 0), tone(kBlock);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = (i / 24) % 2 ? 12000 : -12000;
    const auto begun = std::chrono::steady_clock::now();
    size_t written = 0;
    while (!m_stop) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
      const size_t due = static_cast<size_t>(elapsed.count()) * kRate / 1000000 + kRate / 50;
      pollfd ready{fd, POLLOUT, 0};
      if (written + kBlock > due || ::poll(&ready, 1, 20) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const std::vector<int16_t>& block = m_speaking ? tone : silence;
      if (::write(fd, block.data(), block.size() * sizeof(int16_t)) < 0) {
        if (errno != EAGAIN) break;
        continue;
      }
      written += kBlock;
    }
    ::close(fd);
  }

  std::string m_fifo;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_speaking{false};
  std::thread m_thread;
};

}  // namespace binding_test
