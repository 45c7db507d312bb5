/*
 * Turns the codec lists of stream descriptions into bit values and decides which codecs stay, in
 * what order and with which settings. Most of it rests on to_supported_codec: codec_set_of joins
 * its values into one mask and sort_by_preference orders by them. What coders exist is asked
 * through one process-wide record guarded by a mutex; codec_availability hands out a copy, so its
 * callables run without that lock held. The list functions keep no state between calls.
 */
#include "velmora_client_lib/velm_video/details/stream/stream_codecs.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

namespace com::velmora::video {

namespace {

std::mutex g_availability_mutex;
CodecAvailability g_availability;

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values, so each character is taken as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

bool is_resiliency(const webrtc::sdp::Codec& c)
{
    static const std::set<std::string> kNames = {"red", "ulpfec", "flexfec-03", "rtx"};
    return kNames.count(lower(c.name)) > 0;
}

struct CodecIds {
    const char* name;
    int codec_id;
    int32_t base;
    int32_t hardware;
};
constexpr CodecIds kCodecs[] = {
    {"H264", codec::kCodecIdH264, kSupportedCodecH264, kSupportedCodecH264Hardware},
    {"VP8", codec::kCodecIdVp8, kSupportedCodecVP8, kSupportedCodecVP8Hardware},
    {"VP9", codec::kCodecIdVp9, kSupportedCodecVP9, kSupportedCodecVP9Hardware},
    {"AV1", codec::kCodecIdAv1, kSupportedCodecAV1, kSupportedCodecAV1Hardware},
};

}  // namespace

const char* supported_codec_name(int32_t value)
{
    switch (value) {
    case kSupportedCodecVP8:
    case kSupportedCodecVP8Hardware: return "VP8";
    case kSupportedCodecAV1:
    case kSupportedCodecAV1Hardware: return "AV1";
    case kSupportedCodecVP9:
    case kSupportedCodecVP9Hardware: return "VP9";
    case kSupportedCodecH264:
    case kSupportedCodecH264Hardware: return "H264";
    default: return "Unknown";
    }
}

CodecAvailability codec_availability()
{
    CodecAvailability a;
    {
        std::lock_guard lock(g_availability_mutex);
        a = g_availability;
    }
    // The defaults go into the copy only: an empty member of the stored record stays empty and is
    // filled again on each call.
    if (!a.preferred_coder) {
        a.preferred_coder = [](int codec_id, bool is_encoder) -> std::shared_ptr<codec::CoderInfo> {
            auto chosen = codec::get_codec_manager()->GetCoder(codec_id, is_encoder);
            return chosen ? *chosen : nullptr;
        };
    }
    if (!a.openh264_ready) {
        a.openh264_ready = [] {
            auto& lib = codec::OpenH264DynamicLib::Instance();
            return lib.IsSupportEnabled() && lib.GetLoadStatus() == codec::OpenH264DynamicLib::LoadStatus::Loaded;
        };
    }
    return a;
}

void set_codec_availability(CodecAvailability availability)
{
    std::lock_guard lock(g_availability_mutex);
    g_availability = std::move(availability);
}

// The encoder is asked for even when the list came from a peer, so the hardware bit speaks of this
// machine. "H264" gives 32 when its preferred encoder has an hw_config and 8 otherwise, also when
// there is no encoder at all.
int32_t to_supported_codec(const webrtc::sdp::Codec& codec)
{
    for (const auto& c : kCodecs) {
        if (codec.name != c.name) continue;
        auto coder = codec_availability().preferred_coder(c.codec_id, true);
        return coder && coder->hw_config ? c.hardware : c.base;
    }
    return kSupportedCodecNone;
}

// VP8 with a software encoder (1) followed by H264 with a hardware one (32) gives codecs 33 and
// preferred 1. Entries of value 0, such as rtx, change neither field.
CodecSet codec_set_of(const std::vector<webrtc::sdp::Codec>& codecs)
{
    CodecSet set;
    for (const auto& c : codecs) {
        const int32_t v = to_supported_codec(c);
        set.codecs |= v;
        if (set.preferred == 0) set.preferred = v;
    }
    return set;
}

bool h264_usable(bool inbound)
{
    auto a = codec_availability();
    // The flag is inverted because the callable takes is_encoder. Only the coder named "openh264"
    // also depends on its library being loaded; another H.264 coder counts as usable at once.
    auto coder = a.preferred_coder(codec::kCodecIdH264, !inbound);
    if (!coder) return false;
    if (coder->name != "openh264") return true;
    return a.openh264_ready();
}

std::vector<webrtc::sdp::Codec> filter_unusable_codecs(const std::vector<webrtc::sdp::Codec>& codecs, bool h264_ok)
{
    if (h264_ok) return codecs;
    std::vector<webrtc::sdp::Codec> kept;
    std::set<int> removed;
    bool media_left = false;
    // With H264 at payload type 102, rtx with apt 102 and VP8 at 96, the first adds 102 to
    // `removed`, the second is dropped for referring to it, and VP8 stays. Resiliency entries do
    // not set media_left, since they carry no video of their own.
    for (const auto& c : codecs) {
        if (is_resiliency(c)) {
            if (removed.count(std::max(c.Apt(), 0))) continue;
        } else if (c.name == "H264") {
            removed.insert(c.payload_type);
            continue;
        } else {
            media_left = true;
        }
        kept.push_back(c);
    }
    // An answer names only the codec the connection chose; taking that one out would leave a section no
    // peer can use and a description the connection refuses, so the stream would fail altogether.
    return media_left ? kept : codecs;
}

void sort_by_preference(std::vector<webrtc::sdp::Codec>& codecs, int32_t preference)
{
    std::vector<std::pair<int32_t, webrtc::sdp::Codec>> valued;
    // Values are worked out once per codec, not in each comparison, as each one asks for a coder.
    // std::move is only a cast here, so the name is still intact when to_supported_codec reads it.
    for (auto& c : codecs) valued.emplace_back(to_supported_codec(c), std::move(c));
    // With values VP8 1, VP9 4 and H264 32, preference 1 gives VP8, H264, VP9, and preference 0
    // gives H264, VP9, VP8. The sort is stable, so entries of equal value, such as several H264
    // profiles, keep their order.
    std::stable_sort(valued.begin(), valued.end(), [preference](const auto& a, const auto& b) {
        if (preference != 0) {
            const bool am = (a.first & preference) != 0, bm = (b.first & preference) != 0;
            if (am != bm) return am;
        }
        return a.first > b.first;
    });
    codecs.clear();
    for (auto& [v, c] : valued) codecs.push_back(std::move(c));
}

void apply_opus_parameters(webrtc::sdp::MediaSection& audio)
{
    std::vector<webrtc::sdp::Codec> opus;
    for (const auto& c : audio.codecs())
        // Encoding names are case-insensitive in SDP, and some peers write "OPUS".
        if (lower(c.name) == "opus") opus.push_back(c);
    if (opus.empty()) return;
    static const std::pair<const char*, const char*> kParams[] = {
        {"stereo", "1"},          {"sprop-stereo", "1"}, {"maxplaybackrate", "48000"}, {"sprop-maxcapturerate", "48000"},
        {"maxaveragebitrate", "128000"}, {"useinbandfec", "1"}, {"ptime", "10"},       {"usedtx", "1"},
    };
    for (const auto& [k, v] : kParams) opus[0].SetParam(k, v);
    // `opus` holds copies, so the section changes only here, where the other audio codecs also
    // drop out.
    audio.SetCodecs(opus);
}

}  // namespace com::velmora::video
