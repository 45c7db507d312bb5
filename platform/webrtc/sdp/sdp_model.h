// Session descriptions as text: parsed into session lines and media sections whose lines are kept verbatim
// and in order (so an unchanged description writes back byte for byte), with the parts the layer reads and
// rewrites: the origin's session version, each section's media type, mid, direction and codec list.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace webrtc::sdp {

enum class Direction { kSendRecv, kSendOnly, kRecvOnly, kInactive };
const char* DirectionName(Direction d);  // "sendrecv", ...

// One codec of a media section: its rtpmap, fmtp and rtcp-fb lines.
struct Codec {
    int payload_type = -1;
    std::string name;
    int clock_rate = 0;
    int channels = 0;  // 0: not given (video); audio gives it or means 1
    // fmtp parameters in their order; a parameter without "=" has an empty value
    std::vector<std::pair<std::string, std::string>> parameters;
    std::vector<std::string> feedback;  // "nack", "nack pli", "ccm fir", "goog-remb", "transport-cc"
    // The value of parameter `key`, or nothing.
    std::optional<std::string> Param(const std::string& key) const;
    void SetParam(const std::string& key, const std::string& value);
    // "apt" as a number, or -1.
    int Apt() const;
    // Whether this is a retransmission format (RFC 4588 "rtx", in any case) rather than a codec.
    bool IsRtx() const;
    bool operator==(const Codec&) const = default;
};

class MediaSection {
public:
    // "audio", "video", "application", ...
    const std::string& type() const { return type_; }
    int port() const { return port_; }
    const std::string& protocol() const { return protocol_; }
    // The a=mid value, or empty.
    std::string mid() const;
    // The section's direction attribute; sendrecv when it has none.
    Direction direction() const;
    void SetDirection(Direction d);
    // The codecs in m-line order; a payload type without rtpmap is a static one (name from the static table
    // where it has one).
    const std::vector<Codec>& codecs() const { return codecs_; }
    // Replaces the codec list: the m-line's payload order becomes the list's, the rtpmap, fmtp and rtcp-fb
    // lines of types no longer listed are dropped, and changed or new codecs get their lines written anew.
    void SetCodecs(const std::vector<Codec>& codecs);
    // The value of the first "a=<name>:" attribute line (or "a=<name>" flag: empty string); nothing without.
    std::optional<std::string> Attribute(const std::string& name) const;
    std::vector<std::string> Attributes(const std::string& name) const;
    // Replaces the first such attribute's value (adds one at the end when missing).
    void SetAttribute(const std::string& name, const std::string& value);
    // Adds an attribute line at the end of the section.
    void AddAttribute(const std::string& name, const std::string& value);
    // Rewrites the m-line's port (0 rejects the section).
    void SetPort(int port);
    // Removes every "a=<name>" line.
    void RemoveAttributes(const std::string& name);
    // The lines of the section, the m-line first, each without its line break.
    std::vector<std::string> Lines() const;

    // A line as it came: its text and its line break ("\r\n", "\n", or empty for an unterminated last line).
    struct Line {
        std::string text;
        std::string eol;
    };

private:
    friend class SessionDescription;
    void ParseCodecs();
    const std::string& Eol() const;

    std::string type_;
    int port_ = 0;
    std::string protocol_;
    std::vector<std::string> formats_;  // m-line format tokens as written
    std::vector<Line> lines_;           // lines_[0] is the m-line
    std::vector<Codec> codecs_;
};

// Why a text did not parse: the line number (1-based) and a description.
struct ParseError {
    int line = 0;
    std::string description;
};

class SessionDescription {
public:
    // The description of `text`, or nothing with `error` filled (when given). Lines end in "\r\n" or "\n";
    // every line must be "<letter>=..."; "v=" first; an m-line needs type, port, protocol and a format.
    static std::optional<SessionDescription> Parse(const std::string& text, ParseError* error = nullptr);
    // The text: unchanged lines as they came, changed ones with the description's line break.
    std::string ToString() const;

    // Origin line "o=<user> <session id> <version> IN IP4 <address>".
    std::string session_id() const;
    uint64_t session_version() const;
    void set_session_version(uint64_t version);
    // Session-level attribute, as MediaSection::Attribute.
    std::optional<std::string> Attribute(const std::string& name) const;
    // Replaces the first session-level such attribute's value (adds one after the others when missing).
    void SetAttribute(const std::string& name, const std::string& value);

    std::vector<MediaSection>& sections() { return sections_; }
    const std::vector<MediaSection>& sections() const { return sections_; }
    // The first section of `type`, or null.
    MediaSection* FirstOf(const std::string& type);
    const MediaSection* FirstOf(const std::string& type) const;
    // The section with this mid, or null.
    const MediaSection* ByMid(const std::string& mid) const;

private:
    std::vector<MediaSection::Line> session_;
    std::vector<MediaSection> sections_;
    std::string eol_ = "\r\n";
};

}  // namespace webrtc::sdp
