/*
 * Turns session description and ICE candidate text into objects behind two abstract interfaces,
 * and back into text. The factories that take text parse it first and build an object only on
 * success; otherwise they return null and fill the caller's SdpParseError if one was given. A
 * description is written out anew from its parsed form, so changes made through description() show
 * up in ToString, while a candidate returns the text stored at its creation.
 */
#include "webrtc/api/jsep.h"

namespace webrtc {

namespace {
// Indexed by the SdpType value, unchecked, so the order must match the enum and the count must
// match the loop bound in SdpTypeFromString.
constexpr const char* kTypeNames[] = {"offer", "pranswer", "answer", "rollback"};

class SessionDescriptionImpl final : public SessionDescriptionInterface {
public:
    SessionDescriptionImpl(SdpType type, sdp::SessionDescription d) : type_(type), d_(std::move(d)) {}
    SdpType GetType() const override { return type_; }
    sdp::SessionDescription& description() override { return d_; }
    const sdp::SessionDescription& description() const override { return d_; }
    bool ToString(std::string* out) const override {
        if (!out) return false;
        *out = d_.ToString();
        return true;
    }

private:
    SdpType type_;
    sdp::SessionDescription d_;
};

class IceCandidateImpl final : public IceCandidateInterface {
public:
    IceCandidateImpl(std::string mid, int index, std::string text, sdp::Candidate c)
        : mid_(std::move(mid)), index_(index), text_(std::move(text)), c_(std::move(c)) {}
    std::string sdp_mid() const override { return mid_; }
    int sdp_mline_index() const override { return index_; }
    const sdp::Candidate& candidate() const override { return c_; }
    bool ToString(std::string* out) const override {
        if (!out) return false;
        *out = text_;
        return true;
    }

private:
    std::string mid_;
    int index_;
    std::string text_;
    sdp::Candidate c_;
};
}  // namespace

const char* SdpTypeToString(SdpType type) { return kTypeNames[static_cast<int>(type)]; }

// The match is exact and case-sensitive: "answer" is found at index 2, "Answer" gives nullopt.
std::optional<SdpType> SdpTypeFromString(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        if (text == kTypeNames[i]) return static_cast<SdpType>(i);
    return std::nullopt;
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, const std::string& text, SdpParseError* error) {
    sdp::ParseError e;
    auto d = sdp::SessionDescription::Parse(text, &e);
    if (!d) {
        if (error) {
            // The offending line's text.
            size_t pos = 0;
            for (int i = 1; i < e.line && pos != std::string::npos; ++i) {
                pos = text.find('\n', pos);
                if (pos != std::string::npos) ++pos;
            }
            // Stopping at either CR or LF keeps a CRLF ending out of the report. On a last line
            // without an ending, the count is huge and substr takes the rest.
            error->line = pos == std::string::npos ? std::string() : text.substr(pos, text.find_first_of("\r\n", pos) - pos);
            error->description = e.description;
        }
        return nullptr;
    }
    return std::make_unique<SessionDescriptionImpl>(type, std::move(*d));
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, sdp::SessionDescription description) {
    return std::make_unique<SessionDescriptionImpl>(type, std::move(description));
}

std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index, const std::string& text,
                                                          SdpParseError* error) {
    std::string why;
    auto c = sdp::ParseCandidate(text, &why);
    if (!c) {
        if (error) {
            error->line = text;
            error->description = why;
        }
        return nullptr;
    }
    return std::make_unique<IceCandidateImpl>(sdp_mid, sdp_mline_index, sdp::CandidateAttributeForm(text), std::move(*c));
}

}  // namespace webrtc
