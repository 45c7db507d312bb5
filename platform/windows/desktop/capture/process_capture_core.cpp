#include "windows/desktop/capture/process_capture_core.h"

#include <cstdio>

namespace com::velmora::video {
namespace {

std::string result_text(int32_t result) {
    char text[48];
    std::snprintf(text, sizeof text, "process audio capture failed: %08X", static_cast<uint32_t>(result));
    return text;
}

}  // namespace

Capture_Error::Capture_Error(int32_t result) : std::runtime_error(result_text(result)), m_result(result) {}

Process_Capture_Core::Process_Capture_Core(uint32_t process_id, std::unique_ptr<Process_Capture_Platform> platform,
                                           std::chrono::milliseconds bound)
    : m_process_id(process_id), m_platform(std::move(platform)), m_bound(bound) {}

Capture_State Process_Capture_Core::state() const {
    std::lock_guard<std::mutex> guard(m_state_lock);
    return m_state;
}

void Process_Capture_Core::set_state(Capture_State state) {
    std::lock_guard<std::mutex> guard(m_state_lock);
    m_state = state;
    m_state_changed.notify_all();
}

void Process_Capture_Core::set_callback(I_Process_Audio_Source::Data_Callback callback) {
    std::lock_guard<std::mutex> guard(m_capture_lock);
    m_callback = std::move(callback);
}

void Process_Capture_Core::start(uint32_t process_id, bool include_tree) {
    {
        std::lock_guard<std::mutex> guard(m_capture_lock);
        m_chunks = std::make_unique<audio::Capture_Chunk_Buffer>(
            kCaptureRingSamples, kCaptureChunkSamples, [this](int16_t* samples, size_t count) { deliver(samples, count); });
    }
    set_state(Capture_State::Idle);
    const int32_t activated = m_platform->activate(process_id, include_tree, m_bound);
    if (activated < 0) {
        set_state(Capture_State::Failed);
        throw Capture_Error(activated);
    }
    set_state(Capture_State::Start_Pending);
    const int32_t queued = m_platform->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->handle_start();
    });
    if (queued < 0) {
        set_state(Capture_State::Failed);
        throw Capture_Error(queued);
    }
}

void Process_Capture_Core::handle_start() {
    if (m_platform->start_client() < 0) {
        set_state(Capture_State::Failed);
        return;
    }
    std::lock_guard<std::mutex> guard(m_capture_lock);
    // A stop that came before the client ran leaves it stopped, and nothing is armed.
    if (state() != Capture_State::Start_Pending) return;
    set_state(Capture_State::Running);
    arm_wait_locked();
}

int32_t Process_Capture_Core::arm_wait_locked() {
    return m_platform->arm_wait([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->handle_sample_ready();
    });
}

void Process_Capture_Core::handle_sample_ready() {
    if (read_available_packets() < 0) {
        std::lock_guard<std::mutex> guard(m_capture_lock);
        if (state() == Capture_State::Running) set_state(Capture_State::Failed);
        return;
    }
    // Armed again only while running, under the capture lock, which the stop takes to cancel the wait: once
    // the stop has begun, no wait is armed any more.
    std::lock_guard<std::mutex> guard(m_capture_lock);
    if (state() == Capture_State::Running) arm_wait_locked();
}

int32_t Process_Capture_Core::read_available_packets() {
    std::unique_lock<std::timed_mutex> stopping(m_stop_lock, std::try_to_lock);
    if (!stopping.owns_lock()) return 0;
    std::lock_guard<std::mutex> guard(m_capture_lock);
    if (state() != Capture_State::Running) return 0;
    uint32_t frames = 0;
    if (m_platform->next_packet_size(frames) < 0) return 0;
    while (frames > 0) {
        int16_t* data = nullptr;
        uint32_t got = 0;
        if (const int32_t result = m_platform->get_buffer(data, got); result < 0) return result;
        if (data && got > 0) m_chunks->push(static_cast<size_t>(got) * 2, data);
        m_platform->release_buffer(got);
        if (m_platform->next_packet_size(frames) < 0) return 0;
    }
    return 0;
}

void Process_Capture_Core::deliver(int16_t* samples, size_t count) {
    // Runs under the capture lock, inside a read.
    if (m_callback && samples && count > 0) m_callback(static_cast<int32_t>(m_process_id), std::span<const int16_t>(samples, count));
}

void Process_Capture_Core::stop() {
    std::unique_lock<std::timed_mutex> stopping(m_stop_lock, std::defer_lock);
    if (!stopping.try_lock_for(m_bound)) throw Capture_Error(kCaptureTimedOut);
    {
        std::lock_guard<std::mutex> guard(m_capture_lock);
        const Capture_State now = state();
        if (now != Capture_State::Running && now != Capture_State::Failed) throw Capture_Error(kCaptureInvalidState);
        set_state(Capture_State::Stop_Pending);
    }
    const int32_t queued = m_platform->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->handle_stop();
    });
    if (queued < 0) throw Capture_Error(queued);
    std::unique_lock<std::mutex> guard(m_state_lock);
    if (!m_state_changed.wait_for(guard, m_bound, [this] { return m_state == Capture_State::Finished; }))
        throw Capture_Error(kCaptureTimedOut);
}

void Process_Capture_Core::handle_stop() {
    {
        std::lock_guard<std::mutex> guard(m_capture_lock);
        m_platform->cancel_wait();
    }
    m_platform->stop_client();
    set_state(Capture_State::Finished);
}

}  // namespace com::velmora::video
