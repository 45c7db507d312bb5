// A connection as the playback side sees it: its id, status, the 3-D positions of its clients, the close
// request time of a graceful stop, and a record of stopped talkers and finished stops. Thread-safe: the
// playback thread and device threads call it while the test reads it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "quiet_connection_audio.h"

namespace velmora_test {

class Playback_Connection final : public Quiet_Connection_Audio {
public:
    explicit Playback_Connection(uint64_t id = 1, int32_t status = 4) : Quiet_Connection_Audio(id), status(status) {}

    com::velmora::audio::Vector_3D get3DClientPosition(uint16_t client) override
    {
        std::lock_guard lock(m_mutex);
        auto it = positions.find(client);
        return it == positions.end() ? com::velmora::audio::Vector_3D{} : it->second;
    }
    void clientStoppedTalking(uint16_t client, bool whisper) override
    {
        std::lock_guard lock(m_mutex);
        stopped.emplace_back(client, whisper);
    }
    int32_t getConnectStatus() const override { return status.load(); }
    bool completePlaybackShutdown() override
    {
        std::lock_guard lock(m_mutex);
        finished_at.push_back(finish_clock ? finish_clock() : 0);
        finish_threads.push_back(std::this_thread::get_id());
        return finished_at.size() > 1;
    }
    int64_t getPlaybackCloseRequestTime() override { return close_request_time.load(); }

    std::vector<std::pair<uint16_t, bool>> stopped_talkers()
    {
        std::lock_guard lock(m_mutex);
        return stopped;
    }
    std::vector<int64_t> finishes()
    {
        std::lock_guard lock(m_mutex);
        return finished_at;
    }

    std::atomic<int32_t> status;
    std::atomic<int64_t> close_request_time{0};
    std::map<uint16_t, com::velmora::audio::Vector_3D> positions;  // set before senders start
    std::function<int64_t()> finish_clock;                          // the time noted at each finish
    std::vector<std::thread::id> finish_threads;

private:
    std::mutex m_mutex;
    std::vector<std::pair<uint16_t, bool>> stopped;
    std::vector<int64_t> finished_at;
};

}  // namespace velmora_test
