/*
 * Sends a session's frames, buffers and audio to its renderers as records and tracks which frames
 * they have finished with. OnFrame queues a frame and announces it; acknowledgements arriving
 * through HandleCommand move each subscriber's last number forward, and the oldest of these
 * decides how much of the queue is released. The records go through Send with mutex_ held, so the
 * sink sees a stable id list. After EndSession the sink is empty and later calls send nothing.
 */
#include "velmora_client_lib/velm_video/details/stream/session_subscriber_manager.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "velmora_client_lib/velm_video/memory/vl_front_back_buffer.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmlog/src/lib/log.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace com::velmora::video {
namespace {

constexpr uint32_t kOk = ERROR_ok;
constexpr uint32_t kInvalid = ERROR_parameter_invalid;

// The used length of a pooled block: the data end offset, the 32-bit word at byte 4 of its header.
uint32_t used_length(const void* block)
{
    // Copied bytewise because the block is raw memory, where a read through a cast pointer could
    // break alignment and aliasing rules. The block must not be null.
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(block) + offsetof(vl_session_subscriber_pooled_block_t, frame), 4);
    return value;
}

}  // namespace

SessionSubscriberManager::SessionSubscriberManager(std::shared_ptr<webrtc::Thread> thread, uint64_t session_id,
                                                   std::shared_ptr<Id_Generator> ids, Sink sink)
    : thread_(std::move(thread)), session_id_(session_id), id_generator_(std::move(ids)), sink_(std::move(sink))
{
}

SessionSubscriberManager::~SessionSubscriberManager()
{
    // Harmless after an earlier EndSession: the sink is empty by then, so the end is not announced
    // twice.
    EndSession();
}

vl_session_subscriber_command_t SessionSubscriberManager::Record(uint32_t type, uint64_t subscriber_id) const
{
    return make_subscriber_command(type, session_id_, subscriber_id);
}

void SessionSubscriberManager::Send(const vl_session_subscriber_command_t& record) const
{
    // The id array is the manager's own storage and may move with the next addition, so the
    // pointer holds only during the call. With no subscribers the count is 0.
    if (sink_) sink_(record, subscriber_ids_.data(), subscriber_ids_.size());
}

uint32_t SessionSubscriberManager::HandleCommand(const vl_session_subscriber_command_t& command)
{
    if (command.version != 1) return kInvalid;
    switch (command.type) {
    case VL_SESSION_SUBSCRIBER_ON_FRAME_ACK: return Acknowledge(command);
    case VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER: return RemoveSubscriber(command);
    case VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER: break;
    default: return kInvalid;
    }
    vl_session_subscriber_command_t reply;
    std::memset(&reply, 0, sizeof reply);
    if (const uint32_t code = AddSubscriber(command, &reply); code != kOk) return code;
    // Held weakly so that a queued answer doesn't prolong the manager's life. This needs a manager
    // owned by a shared_ptr; otherwise the pointer is empty and the task does nothing.
    std::weak_ptr<SessionSubscriberManager> weak = weak_from_this();
    thread_->PostTask([weak, reply] {
        auto self = weak.lock();
        if (!self) return;
        // Comes first so that the new renderer learns its id before a buffer pair addressed to
        // that id arrives.
        self->Broadcast(reply);
        std::shared_ptr<VLFrontBackBuffer> pair;
        bool enabled;
        {
            // Only the values are read under this lock, because SendBufferPair and SetAudioEnabled
            // take the mutex exclusively themselves.
            std::shared_lock lock(self->mutex_);
            pair = self->last_buffer_pair_.lock();
            enabled = self->audio_enabled_ != 0;
        }
        if (pair) self->SendBufferPair(pair, reply.subscriber_id);
        // Forced, since the value has not changed and would otherwise not be sent to the newcomer.
        self->SetAudioEnabled(enabled, true);
    });
    return kOk;
}

uint32_t SessionSubscriberManager::Acknowledge(const vl_session_subscriber_command_t& command)
{
    if (command.length != subscriber_command_length(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK)) {
        logging::logMessage("Malformed ON_FRAME_ACK command", logging::LogLevel_DEBUG, "", 0);
        return kInvalid;
    }
    // Frame numbers wrap at 16 bits, so 65537 counts as 1.
    const auto n = static_cast<uint16_t>(command.on_frame_ack.frame_number & 0xFFFF);
    std::unique_lock lock(mutex_);
    bool changed = false;
    // A non-zero id acknowledges for that subscriber alone, 0 for all of them.
    if (command.subscriber_id != 0) {
        auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                               [&](const Subscriber& s) { return s.id == command.subscriber_id; });
        if (it == subscribers_.end()) return kInvalid;
        // Late and repeated acknowledgements change nothing. Across the wrap, 1 after 65534 is a
        // difference of 3 and so counts as newer.
        if (frame_number_newer(n, it->acknowledged)) {
            it->acknowledged = n;
            changed = true;
        }
    } else {
        for (auto& s : subscribers_) {
            if (frame_number_newer(n, s.acknowledged)) {
                s.acknowledged = n;
                changed = true;
            }
        }
    }
    // A subscriber's own acknowledgement releases too: otherwise renderers that acknowledge only for
    // themselves would keep every frame in flight.
    if (changed) ReleaseAcknowledgedFrames();
    return kOk;
}

uint32_t SessionSubscriberManager::AddSubscriber(const vl_session_subscriber_command_t& request,
                                                 vl_session_subscriber_command_t* reply)
{
    if (!reply) return kInvalid;
    const uint64_t id = id_generator_->Next();
    std::function<void(uint64_t)> callback;
    uint64_t count;
    {
        std::unique_lock lock(mutex_);
        // A new subscriber does not hold back the frames announced before it.
        subscribers_.push_back({id, last_frame_number_});
        // Kept in step with subscribers_ under the same lock, because this is the list the sink
        // receives.
        subscriber_ids_.push_back(id);
        // Copied here and called after the lock ends, so the callback may ask the manager for its
        // state without a deadlock.
        callback = on_subscriber_count_changed_;
        count = subscribers_.size();
    }
    *reply = Record(VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED, id);
    // Returned unchanged, so the renderer can match the new id to its own request.
    reply->add_subscriber.request_id = request.add_subscriber.request_id;
    if (callback) callback(count);
    return kOk;
}

uint32_t SessionSubscriberManager::RemoveSubscriber(const vl_session_subscriber_command_t& command)
{
    const uint64_t id = command.subscriber_id;
    if (id == 0) return kInvalid;
    std::function<void(uint64_t)> callback;
    uint64_t count;
    {
        std::unique_lock lock(mutex_);
        const auto removed = std::erase_if(subscribers_, [id](const Subscriber& s) { return s.id == id; });
        if (removed == 0) return kInvalid;
        std::erase(subscriber_ids_, id);
        // The one removed may have been the slowest, and then frames held only for it can go now.
        ReleaseAcknowledgedFrames();
        callback = on_subscriber_count_changed_;
        count = subscribers_.size();
    }
    if (callback) callback(count);
    return kOk;
}

// Releases from the front of the queue up to the oldest acknowledged number. With subscribers at 3
// and 5 and frames 2, 3 and 4 in flight, 2 and 3 go and 4 stays. With no subscribers the last
// announced number is the limit.
void SessionSubscriberManager::ReleaseAcknowledgedFrames()
{
    uint16_t oldest = last_frame_number_;
    if (!subscribers_.empty()) {
        oldest = subscribers_.front().acknowledged;
        for (const auto& s : subscribers_)
            if (!frame_number_newer(s.acknowledged, oldest)) oldest = s.acknowledged;
    }
    // Stops at the first newer frame, so it depends on frames being queued in serial order and
    // less than 32768 apart.
    while (!frames_in_flight_.empty() && !frame_number_newer(frames_in_flight_.front().first, oldest))
        frames_in_flight_.pop_front();
}

void SessionSubscriberManager::OnFrame(uint16_t frame_number, webrtc::scoped_refptr<VLAVBuffer> buffer)
{
    if (!buffer || !buffer->GetFrame() || !buffer->GetFrame()->opaque) return;
    // Read before the buffer is moved into the queue, after which the parameter is empty.
    void* block = buffer->GetFrame()->opaque;
    std::unique_lock lock(mutex_);
    if (subscribers_.empty()) return;
    last_frame_number_ = frame_number;
    // Queued before it is announced: this reference keeps the buffer alive while renderers read
    // the block.
    frames_in_flight_.emplace_back(frame_number, std::move(buffer));
    auto shared = Record(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER, 0);
    shared.on_shared_buffer.buffer_id = reinterpret_cast<uintptr_t>(block);
    shared.on_shared_buffer.used_bytes = used_length(block);
    Send(shared);
    auto frame = Record(VL_SESSION_SUBSCRIBER_ON_FRAME, 0);
    frame.on_frame.buffer_id = reinterpret_cast<uintptr_t>(block);
    Send(frame);
}

void SessionSubscriberManager::SendBufferPair(const std::shared_ptr<VLFrontBackBuffer>& pair, uint64_t target)
{
    if (!pair) return;
    std::unique_lock lock(mutex_);
    // Remembered even with nobody subscribed, so that a later subscriber gets it. The reference is
    // weak, so a pair that no longer exists is not replayed.
    last_buffer_pair_ = pair;
    if (subscribers_.empty()) {
        logging::logMessage("No subscribers to send buffer to", logging::LogLevel_DEBUG, "", 0);
        return;
    }
    if (!pair_handed_out_) {
        pair_handed_out_ = true;
        logging::logMessage("Session " + std::to_string(session_id_) + ": the first frame's buffers go to the view",
                            logging::LogLevel_DEBUG, "", 0);
    }
    auto record = Record(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER, target);
    record.on_front_back_buffer.buffer_id_1 = reinterpret_cast<uintptr_t>(pair->Block1());
    record.on_front_back_buffer.size_1 = static_cast<uint32_t>(pair->BlockBytes(0));
    record.on_front_back_buffer.buffer_id_2 = reinterpret_cast<uintptr_t>(pair->Block2());
    record.on_front_back_buffer.size_2 = static_cast<uint32_t>(pair->BlockBytes(1));
    Send(record);
}

void SessionSubscriberManager::SendAudio(const void* samples, int32_t bits_per_sample, int32_t sample_rate,
                                         uint32_t channels, uint32_t frames, float volume, int64_t timestamp)
{
    std::unique_lock lock(mutex_);
    auto record = Record(VL_SESSION_SUBSCRIBER_ON_AUDIO, 0);
    // Only the address is passed on, so the sink must be done with the samples when it returns.
    record.on_audio.samples = reinterpret_cast<uintptr_t>(samples);
    record.on_audio.bits_per_sample = static_cast<uint32_t>(bits_per_sample);
    record.on_audio.sample_rate = static_cast<uint32_t>(sample_rate);
    record.on_audio.channels = channels;
    record.on_audio.frames = frames;
    record.on_audio.timestamp = timestamp;
    record.on_audio.volume = volume;
    Send(record);
}

void SessionSubscriberManager::SetAudioEnabled(bool enabled, bool force)
{
    std::unique_lock lock(mutex_);
    if (!force && (audio_enabled_ != 0) == enabled) return;
    // Stored before the subscriber check, so a change made while nobody listens still reaches the
    // next subscriber.
    audio_enabled_ = enabled ? 1 : 0;
    if (subscribers_.empty()) return;
    auto record = Record(VL_SESSION_SUBSCRIBER_ON_AUDIO_STATE, 0);
    record.on_audio_state.audio_on = audio_enabled_;
    Send(record);
}

void SessionSubscriberManager::NotifySessionEnd()
{
    // Sends the same record as EndSession but keeps the subscribers, frames and sink.
    Broadcast(Record(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 0));
}

void SessionSubscriberManager::EndSession()
{
    // Declared outside the locked block, so the old sink and the frames are destroyed only after
    // the mutex is released.
    Sink sink;
    std::deque<std::pair<uint16_t, webrtc::scoped_refptr<VLAVBuffer>>> frames;
    {
        std::unique_lock lock(mutex_);
        // Must come before the sink and the id list are emptied, or the end would reach nobody.
        Send(Record(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, 0));
        sink = std::exchange(sink_, nullptr);
        frames.swap(frames_in_flight_);
        subscribers_.clear();
        subscriber_ids_.clear();
    }
}

void SessionSubscriberManager::Broadcast(const vl_session_subscriber_command_t& record)
{
    // A shared lock is enough, as Send only reads; it still keeps EndSession from taking the sink
    // away during the call.
    std::shared_lock lock(mutex_);
    Send(record);
}

bool SessionSubscriberManager::HasNoSubscribers() const
{
    std::shared_lock lock(mutex_);
    return subscribers_.empty();
}

void SessionSubscriberManager::SetSubscriberCountCallback(std::function<void(uint64_t)> callback)
{
    std::unique_lock lock(mutex_);
    on_subscriber_count_changed_ = std::move(callback);
}

size_t SessionSubscriberManager::FramesInFlight() const
{
    std::shared_lock lock(mutex_);
    return frames_in_flight_.size();
}

}  // namespace com::velmora::video
