// The capture of one process tree's audio (or of everything but it) for a screen share: the state machine,
// the event-driven reading of packets into 10 ms chunks and the hand-over to the owner's callback. The
// system's part (activating the process-loopback client, its stream, the work queues and the wait for the
// next packet) is behind Process_Capture_Platform.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "velm_audio/velm_audio_common/capture_chunk_buffer.h"
#include "velmora_client_lib/velm_video/details/capture/process_audio_source.h"

namespace com::velmora::video {

enum class Capture_State { Idle = 0, Failed = 1, Ready = 2, Start_Pending = 3, Running = 4, Stop_Pending = 5, Finished = 6 };

// A failed start or stop, with the system's result (an HRESULT).
class Capture_Error : public std::runtime_error {
public:
    explicit Capture_Error(int32_t result);
    int32_t result() const { return m_result; }

private:
    int32_t m_result;
};

inline constexpr int32_t kCaptureInvalidState = static_cast<int32_t>(0x8007139F);  // ERROR_INVALID_STATE
inline constexpr int32_t kCaptureTimedOut = static_cast<int32_t>(0x800705B4);      // ERROR_TIMEOUT
inline constexpr size_t kCaptureChunkSamples = 960;                                 // 10 ms of 48 kHz stereo
inline constexpr size_t kCaptureRingSamples = 9600;

// The process-loopback mode the system takes: 0 captures the process and its children, 1 everything else.
constexpr int loopback_mode(bool include_tree) { return include_tree ? 0 : 1; }

// What the capture needs of the system. Results are HRESULTs (0 success, negative failure).
class Process_Capture_Platform {
public:
    virtual ~Process_Capture_Platform() = default;
    // Activates and configures the loopback client (16-bit stereo at 48 kHz) for the process tree of
    // `process_id` (include) or for everything but it; returns when the activation has completed, or with
    // kCaptureTimedOut once `bound` has passed.
    virtual int32_t activate(uint32_t process_id, bool include_tree, std::chrono::milliseconds bound) = 0;
    // Runs `work` on the system's multithreaded work queue.
    virtual int32_t post(std::function<void()> work) = 0;
    virtual int32_t start_client() = 0;
    virtual void stop_client() = 0;
    // Waits once for the next packet, then runs `ready` on the capture work queue.
    virtual int32_t arm_wait(std::function<void()> ready) = 0;
    // Cancels a wait that has not fired.
    virtual void cancel_wait() = 0;
    virtual int32_t next_packet_size(uint32_t& frames) = 0;
    virtual int32_t get_buffer(int16_t*& data, uint32_t& frames) = 0;
    virtual void release_buffer(uint32_t frames) = 0;
};

// One capturer. The owner calls start, stop and set_callback on its thread; the handlers run on the
// platform's queues, each holding only a weak reference, so a capturer released by its owner is never
// reached by a late one.
class Process_Capture_Core : public std::enable_shared_from_this<Process_Capture_Core> {
public:
    Process_Capture_Core(uint32_t process_id, std::unique_ptr<Process_Capture_Platform> platform,
                         std::chrono::milliseconds bound = std::chrono::seconds(10));

    uint32_t process_id() const { return m_process_id; }
    Capture_State state() const;
    void set_callback(I_Process_Audio_Source::Data_Callback callback);
    // Activates and queues the start; returns once the activation has completed. Throws Capture_Error with the
    // failing result (the state is then Failed), or with kCaptureTimedOut when the activation outlasts the bound.
    void start(uint32_t process_id, bool include_tree);
    // Stops a running or failed capture and returns once no handler is armed or running. Throws Capture_Error
    // with kCaptureInvalidState in any other state, with the queue's failure, or with kCaptureTimedOut when the
    // stop outlasts the bound.
    void stop();

private:
    void handle_start();
    void handle_sample_ready();
    void handle_stop();
    // Reads every packet pending into the chunk buffer; the failure that ended it, or 0.
    int32_t read_available_packets();
    int32_t arm_wait_locked();
    void deliver(int16_t* samples, size_t count);
    void set_state(Capture_State state);

    const uint32_t m_process_id;
    std::unique_ptr<Process_Capture_Platform> m_platform;
    const std::chrono::milliseconds m_bound;
    std::timed_mutex m_stop_lock;  // held by stop for its whole run; readers only try it
    std::mutex m_capture_lock;     // held while packets are read, and around arming and cancelling the wait
    mutable std::mutex m_state_lock;
    std::condition_variable m_state_changed;
    Capture_State m_state = Capture_State::Idle;
    std::unique_ptr<audio::Capture_Chunk_Buffer> m_chunks;
    I_Process_Audio_Source::Data_Callback m_callback;  // set before start
};

// The owner's face of a capturer: the video layer's process audio source.
class Process_Audio_Capturer : public I_Process_Audio_Source {
public:
    explicit Process_Audio_Capturer(std::shared_ptr<Process_Capture_Core> core) : m_core(std::move(core)) {}
    int32_t ProcessId() const override { return static_cast<int32_t>(m_core->process_id()); }
    void Start(int32_t process_id, bool include_tree) override { m_core->start(static_cast<uint32_t>(process_id), include_tree); }
    void Stop() override { m_core->stop(); }
    void SetDataCallback(Data_Callback callback) override { m_core->set_callback(std::move(callback)); }

private:
    std::shared_ptr<Process_Capture_Core> m_core;
};

}  // namespace com::velmora::video
