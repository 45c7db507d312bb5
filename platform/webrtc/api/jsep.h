// Session descriptions and ICE candidates as the peer connection takes and gives them: parsed from text
// (a parse failure is an error with the line, never a crash), written back as text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "webrtc/sdp/candidate.h"
#include "webrtc/sdp/sdp_model.h"

namespace webrtc {

enum class SdpType { kOffer, kPrAnswer, kAnswer, kRollback };
const char* SdpTypeToString(SdpType type);  // "offer", "pranswer", "answer", "rollback"
std::optional<SdpType> SdpTypeFromString(const std::string& text);

struct SdpParseError {
    std::string line;         // the line that did not parse
    std::string description;  // why
};

class SessionDescriptionInterface {
public:
    static constexpr const char kOffer[] = "offer";
    static constexpr const char kAnswer[] = "answer";
    virtual ~SessionDescriptionInterface() = default;
    virtual SdpType GetType() const = 0;
    std::string type() const { return SdpTypeToString(GetType()); }
    // The parsed description, which callers may rewrite before handing it to the peer connection.
    virtual sdp::SessionDescription& description() = 0;
    virtual const sdp::SessionDescription& description() const = 0;
    std::string session_id() const { return description().session_id(); }
    std::string session_version() const { return std::to_string(description().session_version()); }
    // The text; false when there is none.
    virtual bool ToString(std::string* out) const = 0;
};

// The description of `sdp` of `type`, or null with `error` filled.
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, const std::string& sdp,
                                                                      SdpParseError* error = nullptr);
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, sdp::SessionDescription description);

class IceCandidateInterface {
public:
    virtual ~IceCandidateInterface() = default;
    virtual std::string sdp_mid() const = 0;
    virtual int sdp_mline_index() const = 0;
    virtual const sdp::Candidate& candidate() const = 0;
    // The attribute form, without "a=" and without a line break.
    virtual bool ToString(std::string* out) const = 0;
    virtual std::string server_url() const { return {}; }
};
using IceCandidate = IceCandidateInterface;

// The candidate of `sdp` (attribute form, "a=" allowed) for the section `sdp_mid` / `sdp_mline_index`, or
// null with `error` filled.
std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                                          const std::string& sdp, SdpParseError* error = nullptr);

}  // namespace webrtc
