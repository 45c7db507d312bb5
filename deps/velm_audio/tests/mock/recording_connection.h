// A connection as the capture side sees it, recorded: every voice frame, talk status and transmit-state
// question in order, with the transmit state it answers set by the test. Safe to use from the capture thread
// while the test reads it; `wait_for_frames` waits (bounded) until the capture thread has sent enough.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace velmora_test {

class Recording_Connection final : public com::velmora::audio::I_Connection_Audio {
public:
    struct Frame {
        std::vector<uint8_t> data;  // empty: an empty frame
        int32_t codec;
    };
    // One call in the order they came: a frame (index into frames) or a talk status.
    struct Event {
        enum Kind { frame, talk_status } kind;
        uint32_t value;  // frame index or status
    };

    explicit Recording_Connection(uint64_t id = 7) : m_id(id) {}

    uint64_t getServerConnectionHandlerID() const override { return m_id; }

    com::velmora::audio::Transmit_State getTransmitState(bool defer) override
    {
        com::velmora::audio::Transmit_State answer;
        {
            std::lock_guard lock(m_mutex);
            defer_flags.push_back(defer);
            answer = state;
            state.talkSettingsPending = false;  // a target change is reported once
        }
        m_changed.notify_all();
        return answer;
    }

    void onCaptureDeviceClosed() override
    {
        std::lock_guard lock(m_mutex);
        ++closed_calls;
    }

    uint32_t sendVoice(uint32_t length, const uint8_t* data, int32_t codec) override
    {
        const Call call(*this);
        {
            std::lock_guard lock(m_mutex);
            events.push_back({Event::frame, static_cast<uint32_t>(frames.size())});
            frames.push_back({std::vector<uint8_t>(data, data + (data ? length : 0)), codec});
        }
        m_changed.notify_all();
        return 0;
    }

    void setOwnTalkStatus(uint32_t status) override
    {
        const Call call(*this);
        {
            std::lock_guard lock(m_mutex);
            events.push_back({Event::talk_status, status});
            statuses.push_back(status);
            status_questions.push_back(defer_flags.size());
        }
        m_changed.notify_all();
    }

    // Unused by the capture side.
    uint32_t setClientSelfVariableAsInt(size_t, int32_t) override { return 0; }
    uint32_t pausePlayback() override { return 0; }
    uint32_t resumePlayback() override { return 0; }
    uint32_t flushClientSelfUpdates(const char*) override { return 0; }
    // The audio side's re-activation (a device that came back) runs `reactivate` when set, as a connection's
    // own activation asks the capture side.
    uint32_t activateCaptureDevice() override
    {
        {
            std::lock_guard lock(m_mutex);
            ++reactivations;
        }
        return reactivate ? reactivate() : 0;
    }
    com::velmora::audio::Vector_3D get3DClientPosition(uint16_t) override { return {}; }
    void clientStoppedTalking(uint16_t, bool) override {}
    int32_t getConnectStatus() const override { return 4; }
    bool completePlaybackShutdown() override { return true; }
    int64_t getPlaybackCloseRequestTime() override { return 0; }

    // Sets the transmit state answered from now on.
    void answer(bool may_transmit, bool held_back_by_mute = false, int32_t local_test_mode = 0)
    {
        std::lock_guard lock(m_mutex);
        state.mayTransmit = may_transmit;
        state.heldBackByInputMute = held_back_by_mute;
        state.localTestMode = local_test_mode;
    }
    // The next question learns once that the talk target changed.
    void change_target()
    {
        std::lock_guard lock(m_mutex);
        state.talkSettingsPending = true;
    }

    // Waits up to `timeout` until at least `count` frames arrived; true when they did.
    bool wait_for_frames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return frames.size() >= count; });
    }

    // Waits up to `timeout` until at least `count` chunks asked for the transmit state.
    bool wait_for_questions(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return defer_flags.size() >= count; });
    }

    template <typename T>
    T read(T Recording_Connection::*member)
    {
        std::lock_guard lock(m_mutex);
        return this->*member;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        frames.clear();
        events.clear();
        statuses.clear();
        status_questions.clear();
        defer_flags.clear();
    }

    com::velmora::audio::Transmit_State state{true, false, false, 0};
    std::vector<Frame> frames;
    std::vector<Event> events;
    std::vector<uint32_t> statuses;
    std::vector<bool> defer_flags;            // one transmit-state question per 10 ms chunk
    std::vector<size_t> status_questions;     // questions asked when each talk status came
    int closed_calls = 0;
    int reactivations = 0;
    std::function<uint32_t()> reactivate;
    // Voice frames and talk statuses that came while another one was still being handed over: the capture
    // side hands them over one at a time. Each hand-over lasts `call_time` (0: as long as it takes).
    std::atomic<int> overlapping_calls{0};
    std::chrono::microseconds call_time{0};

private:
    struct Call {
        explicit Call(Recording_Connection& c) : connection(c)
        {
            if (connection.m_inside.fetch_add(1) > 0) ++connection.overlapping_calls;
            if (connection.call_time.count() > 0) std::this_thread::sleep_for(connection.call_time);
        }
        ~Call() { connection.m_inside.fetch_sub(1); }
        Recording_Connection& connection;
    };
    std::atomic<int> m_inside{0};

    uint64_t m_id;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

}  // namespace velmora_test
