/*
 * Keeps one stream's delay target, with everything that changes it under one mutex. A task that
 * reposts itself on the loop and a gap in the sequence numbers both lead to Update, which asks
 * Wanted for the delay the path calls for now, moves the target towards it and calls the apply
 * function when the whole-millisecond value changes. Emitted frames only add to the statistics.
 * Objects come from Start, because the repeating task needs a shared owner to take its weak
 * pointer from.
 */
#include "webrtc/engine/receive_delay.h"

#include <algorithm>
#include <cmath>

#include "webrtc/api/thread.h"

namespace webrtc::engine {

std::shared_ptr<ReceiveDelay> ReceiveDelay::Start(Thread* loop, std::unique_ptr<Inputs> inputs, Apply apply) {
    std::shared_ptr<ReceiveDelay> delay(new ReceiveDelay(loop, std::move(inputs), std::move(apply)));
    {
        std::lock_guard lock(delay->mutex_);
        delay->updated_ms_ = loop->NowUs() / 1000;
        // Update applies changes only, so without this call a target that stays at the minimum
        // would never reach the buffer.
        delay->apply_(delay->applied_ms_);
    }
    delay->Schedule();
    return delay;
}

ReceiveDelay::ReceiveDelay(Thread* loop, std::unique_ptr<Inputs> inputs, Apply apply)
    : loop_(loop), inputs_(std::move(inputs)), apply_(std::move(apply)) {}

ReceiveDelay::~ReceiveDelay() { Stop(); }

void ReceiveDelay::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void ReceiveDelay::Schedule() {
    // The weak pointer keeps a pending task from holding the object alive. Stop cancels nothing:
    // the next run sees stopped_ and does not post another.
    loop_->PostDelayedTask(
        [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->stopped_) return;
                self->Update(false);
            }
            self->Schedule();
        },
        TimeDelta::Millis(kUpdateIntervalMs));
}

void ReceiveDelay::OnPacket(uint16_t seq) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (!highest_seq_) {
        highest_seq_ = seq;
        return;
    }
    // The 16-bit difference survives the wrap: after 65535, sequence number 1 is 2 ahead, so 0
    // counts as missing.
    const auto ahead = static_cast<uint16_t>(seq - *highest_seq_);
    // Half the number space behind or more: an old packet (a retransmission, or one that came out of order).
    if (ahead == 0 || ahead >= 0x8000) return;
    highest_seq_ = seq;
    if (ahead > 1) Update(true);
}

void ReceiveDelay::OnFrameEmitted() {
    std::lock_guard lock(mutex_);
    target_sum_s_ += applied_ms_ / 1000.0;
    ++emitted_;
}

double ReceiveDelay::Wanted(int64_t now_ms) {
    // For example, 20,000 µs of jitter want 60 ms, which the clamp raises to 100; a recent loss
    // with an 80 ms round trip adds 260, giving 320.
    double wanted = kJitterFactor * static_cast<double>(inputs_->JitterUs()) / 1000.0;
    if (last_loss_ms_ && now_ms - *last_loss_ms_ < kLossMemoryMs && inputs_->Retransmission()) {
        const int64_t rtt_us = inputs_->RoundTripUs();
        const double rtt_ms = rtt_us > 0 ? static_cast<double>(rtt_us) / 1000.0 : kDefaultRoundTripMs;
        wanted += kRetransmissionRoundTrips * rtt_ms + kRetransmissionMarginMs;
    }
    return std::clamp(wanted, static_cast<double>(kMinTargetMs), static_cast<double>(kMaxTargetMs));
}

void ReceiveDelay::Update(bool loss) {
    const int64_t now_ms = loop_->NowUs() / 1000;
    if (loss) last_loss_ms_ = now_ms;
    const double wanted = Wanted(now_ms);
    // An update 250 ms after the last lowers the target by at most 12.5 ms; target_ms_ keeps the
    // fraction that rounding would lose.
    const double step_down = kStepDownMsPerSecond * static_cast<double>(std::max<int64_t>(now_ms - updated_ms_, 0)) / 1000.0;
    target_ms_ = wanted >= target_ms_ ? wanted : std::max(wanted, target_ms_ - step_down);
    updated_ms_ = now_ms;
    const int applied = static_cast<int>(std::lround(target_ms_));
    if (applied == applied_ms_) return;
    applied_ms_ = applied;
    apply_(applied);
}

int ReceiveDelay::target_ms() const {
    std::lock_guard lock(mutex_);
    return applied_ms_;
}

double ReceiveDelay::target_delay_sum_s() const {
    std::lock_guard lock(mutex_);
    return target_sum_s_;
}

uint64_t ReceiveDelay::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

}  // namespace webrtc::engine
