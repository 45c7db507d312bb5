// A microphone for tests: a thread feeding a sound server's pipe source (module-pipe-source, s16le mono at
// 48 kHz) with silence, or once told to speak something like speech: loud square waves whose pitch changes every
// 100 ms, with a pause of 100 ms every half second (a steady tone, heard long, is what noise suppression learns
// to take away). At the pace of the sample rate (at most 20 ms ahead of it), so that what it has delivered says
// how much sound a capture has heard. Stopped and joined by its destructor.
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

namespace velmora_test {

// Opens a pipe source's fifo for writing as soon as the sound server reads it (-1 when `stop` came first), with
// a pipe that holds little, so that a change of what is written reaches the server soon.
inline int open_microphone_pipe(const std::string& fifo, const std::atomic<bool>& stop)
{
    int fd = -1;
    while (!stop && fd < 0) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd >= 0) ::fcntl(fd, F_SETPIPE_SZ, 4096);
    return fd;
}

class Pipe_Microphone {
public:
    static constexpr size_t kRate = 48000;

    explicit Pipe_Microphone(std::string fifo) : m_fifo(std::move(fifo)) { m_thread = std::thread([this] { feed(); }); }
    ~Pipe_Microphone()
    {
        m_stop = true;
        m_thread.join();
    }
    Pipe_Microphone(const Pipe_Microphone&) = delete;
    Pipe_Microphone& operator=(const Pipe_Microphone&) = delete;

    // Sound (the square wave) or silence from the next block on.
    void speak(bool on) { m_speaking = on; }
    // The samples the pipe took so far.
    size_t delivered() const { return m_delivered; }

private:
    void feed()
    {
        using namespace std::chrono_literals;
        const int fd = open_microphone_pipe(m_fifo, m_stop);
        if (fd < 0) return;
        // Blocks of 10 ms: ten of them a cycle of 100 ms, five cycles a phrase, its last cycle a pause.
        const std::vector<int16_t> silence(480, 0);
        std::vector<std::vector<int16_t>> tones;
        for (const size_t half_period : {24, 18, 30, 20}) {
            std::vector<int16_t> tone(480);
            for (size_t i = 0; i < tone.size(); ++i) tone[i] = (i / half_period) % 2 ? 12000 : -12000;
            tones.push_back(std::move(tone));
        }
        size_t blocks = 0;
        const auto begun = std::chrono::steady_clock::now();
        // The time the pipe took nothing (nobody recorded) is not made up for in a burst afterwards.
        size_t lag = 0;
        while (!m_stop) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
            size_t due = static_cast<size_t>(elapsed.count()) * kRate / 1000000 + kRate / 50 - lag;
            if (due > m_delivered + kRate / 10) {
                lag += due - (m_delivered + kRate / 10);
                due = m_delivered + kRate / 10;
            }
            pollfd ready{fd, POLLOUT, 0};
            if (m_delivered + silence.size() > due || ::poll(&ready, 1, 20) <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            const size_t cycle = blocks / 10 % 5;
            const std::vector<int16_t>& block = m_speaking && cycle < 4 ? tones[(blocks / 10) % tones.size()] : silence;
            const ssize_t written = ::write(fd, block.data(), block.size() * sizeof(int16_t));
            if (written < 0 && errno != EAGAIN) break;
            if (written > 0) {
                m_delivered += static_cast<size_t>(written) / sizeof(int16_t);
                ++blocks;
            }
        }
        ::close(fd);
    }

    std::string m_fifo;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_speaking{false};
    std::atomic<size_t> m_delivered{0};
    std::thread m_thread;
};

}  // namespace velmora_test
