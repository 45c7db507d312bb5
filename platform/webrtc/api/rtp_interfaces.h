// Senders, receivers and transceivers of a peer connection, with their parameters.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/api/media_stream_interface.h"
#include "webrtc/api/rtc_error.h"

namespace webrtc {

enum class MediaType { AUDIO, VIDEO, DATA, UNSUPPORTED };
namespace cricket {
constexpr MediaType MEDIA_TYPE_AUDIO = MediaType::AUDIO;
constexpr MediaType MEDIA_TYPE_VIDEO = MediaType::VIDEO;
}  // namespace cricket

enum class RtpTransceiverDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive, kStopped };
enum class DegradationPreference { DISABLED, MAINTAIN_FRAMERATE, MAINTAIN_RESOLUTION, BALANCED };

struct RtpEncodingParameters {
    bool active = true;
    std::optional<int> max_bitrate_bps;
    std::optional<int> min_bitrate_bps;
    std::optional<double> max_framerate;
    double bitrate_priority = 1.0;
    std::optional<std::string> rid;
    std::optional<double> scale_resolution_down_by;
    std::optional<std::string> scalability_mode;
    bool operator==(const RtpEncodingParameters&) const = default;
};

struct RtpCodecCapability {
    std::string name;
    MediaType kind = MediaType::VIDEO;
    std::optional<int> clock_rate;
    std::optional<int> num_channels;
    std::map<std::string, std::string> parameters;
    std::optional<int> preferred_payload_type;
    bool operator==(const RtpCodecCapability&) const = default;
};

struct RtpParameters {
    std::string transaction_id;
    std::string mid;
    std::vector<RtpEncodingParameters> encodings;
    std::optional<DegradationPreference> degradation_preference;
};

struct RtpTransceiverInit {
    RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
    std::vector<std::string> stream_ids;
    std::vector<RtpEncodingParameters> send_encodings;
};

class RtpSenderInterface : public RefCountInterface {
public:
    // Sets the track that is sent (null: nothing is sent); false when the track's kind is not the sender's.
    virtual bool SetTrack(MediaStreamTrackInterface* track) = 0;
    virtual scoped_refptr<MediaStreamTrackInterface> track() const = 0;
    virtual MediaType media_type() const = 0;
    virtual std::string id() const = 0;
    virtual std::vector<std::string> stream_ids() const = 0;
    virtual void SetStreams(const std::vector<std::string>& stream_ids) = 0;
    virtual RtpParameters GetParameters() const = 0;
    // Takes the encodings' active flags and limits; a different number of encodings is refused.
    virtual RTCError SetParameters(const RtpParameters& parameters) = 0;
};

class RtpReceiverInterface : public RefCountInterface {
public:
    virtual scoped_refptr<MediaStreamTrackInterface> track() const = 0;
    virtual MediaType media_type() const = 0;
    virtual std::string id() const = 0;
    virtual std::vector<std::string> stream_ids() const = 0;
    // Asks the sender for a key frame (a PLI).
    virtual void RequestKeyFrame() = 0;
};

class RtpTransceiverInterface : public RefCountInterface {
public:
    virtual MediaType media_type() const = 0;
    // The mid once negotiated.
    virtual std::optional<std::string> mid() const = 0;
    virtual scoped_refptr<RtpSenderInterface> sender() const = 0;
    virtual scoped_refptr<RtpReceiverInterface> receiver() const = 0;
    virtual bool stopped() const = 0;
    virtual RtpTransceiverDirection direction() const = 0;
    // The direction of the next offer or answer.
    virtual RTCError SetDirectionWithError(RtpTransceiverDirection direction) = 0;
    // The direction negotiated last, nothing before.
    virtual std::optional<RtpTransceiverDirection> current_direction() const = 0;
    // The codecs, in order, of the next offer or answer; an empty list goes back to the factory's.
    virtual RTCError SetCodecPreferences(const std::vector<RtpCodecCapability>& codecs) = 0;
    virtual std::vector<RtpCodecCapability> codec_preferences() const = 0;
    virtual RTCError StopStandard() = 0;
};

}  // namespace webrtc
