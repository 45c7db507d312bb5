/*
 * Two pad probes on the retransmitter feed one limiter. Media buffers entering its sink pad are
 * recorded by stream and sequence number and earn credit, while resend requests arriving upstream
 * at its source pad pass only if AllowResend grants them. Resent packets leave by the source pad,
 * so they earn no credit themselves. Both paths expire old records first or last under the same
 * mutex, and both take their time from NowUs.
 */
#include "webrtc/engine/retransmission_limiter.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <chrono>

namespace webrtc::engine {

namespace {

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void NoteMedia(GstBuffer* b, RetransmissionLimiter* limiter, int64_t now_us) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    // A buffer that cannot be mapped as RTP is not recorded, so it earns nothing and a later
    // request for it is refused.
    if (!gst_rtp_buffer_map(b, GST_MAP_READ, &rtp)) return;
    limiter->OnMediaPacket(gst_rtp_buffer_get_ssrc(&rtp), gst_rtp_buffer_get_seq(&rtp), gst_buffer_get_size(b), now_us);
    gst_rtp_buffer_unmap(&rtp);
}

GstPadProbeReturn OnMedia(GstPad*, GstPadProbeInfo* info, gpointer limiter) {
    const int64_t now = NowUs();
    auto* l = static_cast<RetransmissionLimiter*>(limiter);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        NoteMedia(GST_PAD_PROBE_INFO_BUFFER(info), l, now);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        // A list is noted packet by packet with one shared time, since each packet can be asked
        // for separately.
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) NoteMedia(gst_buffer_list_get(list, i), l, now);
    }
    return GST_PAD_PROBE_OK;
}

// The RTP session turns each sequence number a NACK names into one such event, sent upstream to the
// retransmitter.
GstPadProbeReturn OnRequest(GstPad*, GstPadProbeInfo* info, gpointer limiter) {
    GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (!ev || GST_EVENT_TYPE(ev) != GST_EVENT_CUSTOM_UPSTREAM || !gst_event_has_name(ev, "GstRTPRetransmissionRequest"))
        return GST_PAD_PROBE_OK;
    const GstStructure* s = gst_event_get_structure(ev);
    guint seq = 0, ssrc = 0;
    // A request without both fields names no packet; it is dropped here and does not count in
    // refused().
    if (!gst_structure_get_uint(s, "seqnum", &seq) || !gst_structure_get_uint(s, "ssrc", &ssrc)) return GST_PAD_PROBE_DROP;
    return static_cast<RetransmissionLimiter*>(limiter)->AllowResend(ssrc, static_cast<uint16_t>(seq), NowUs()) ? GST_PAD_PROBE_OK
                                                                                                                : GST_PAD_PROBE_DROP;
}

}  // namespace

void RetransmissionLimiter::Expire(int64_t now_us) {
    // Send times rise along the queue, so the loop can stop at the first entry that is young
    // enough once the count fits.
    while (!order_.empty() && (order_.size() > kRetransmissionMaxPackets || now_us - order_.front().second > kRetransmissionHistoryUs)) {
        const auto [key, sent_us] = order_.front();
        order_.pop_front();
        // If the number was sent again later, sent_ holds the newer time and this older entry must
        // leave that record in place.
        if (auto it = sent_.find(key); it != sent_.end() && it->second.sent_us == sent_us) sent_.erase(it);
    }
}

void RetransmissionLimiter::OnMediaPacket(uint32_t ssrc, uint16_t seq, size_t bytes, int64_t now_us) {
    std::lock_guard lock(mutex_);
    const uint64_t key = Key(ssrc, seq);
    // Replacing the whole record also clears the last resend, so a reused sequence number starts
    // fresh.
    sent_[key] = Sent{bytes, now_us, -1};
    order_.emplace_back(key, now_us);
    // A 1200-byte packet earns 600 bytes, so two of them pay for one resend of that size. Credit
    // starts at 0 and is capped, so a long quiet stretch of losses cannot save up a larger burst.
    credit_ = std::min(credit_ + kRetransmissionShare * static_cast<double>(bytes), static_cast<double>(kRetransmissionBurstBytes));
    Expire(now_us);
}

bool RetransmissionLimiter::AllowResend(uint32_t ssrc, uint16_t seq, int64_t now_us) {
    std::lock_guard lock(mutex_);
    // Needed here too: when media pauses, no OnMediaPacket call would age the records.
    Expire(now_us);
    auto it = sent_.find(Key(ssrc, seq));
    // With the default 50 ms round trip, a repeat 20 ms after the last resend is refused and one
    // at 25 ms may pass. A refusal leaves resent_us alone, so frequent requests do not prolong the
    // wait.
    const bool allowed = it != sent_.end() && (it->second.resent_us < 0 || now_us - it->second.resent_us >= round_trip_us_ / 2) &&
                         credit_ >= static_cast<double>(it->second.bytes);
    if (!allowed) {
        ++refused_;
        return false;
    }
    it->second.resent_us = now_us;
    credit_ -= static_cast<double>(it->second.bytes);
    return true;
}

void RetransmissionLimiter::SetRoundTrip(int64_t us) {
    std::lock_guard lock(mutex_);
    // A measured 4 ms counts as 10 ms, so repeats wait at least 5 ms.
    round_trip_us_ = us > 0 ? std::max(us, kRetransmissionMinRoundTripUs) : kRetransmissionDefaultRoundTripUs;
}

uint64_t RetransmissionLimiter::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void LimitRetransmissions(GstElement* rtx, RetransmissionLimiter* limiter) {
    // Once: a second pair of probes would count each packet twice and take each request for a repeat.
    if (g_object_get_data(G_OBJECT(rtx), "velmora-rtx-limiter")) return;
    g_object_set_data(G_OBJECT(rtx), "velmora-rtx-limiter", limiter);
    // The property is in milliseconds, hence the division: 1000 here.
    g_object_set(rtx, "max-size-time", static_cast<guint>(kRetransmissionHistoryUs / 1000), nullptr);
    if (GstPad* sink = gst_element_get_static_pad(rtx, "sink")) {
        gst_pad_add_probe(sink, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), &OnMedia, limiter,
                          nullptr);
        gst_object_unref(sink);
    }
    if (GstPad* src = gst_element_get_static_pad(rtx, "src")) {
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &OnRequest, limiter, nullptr);
        gst_object_unref(src);
    }
}

}  // namespace webrtc::engine
