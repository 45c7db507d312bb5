/*
 * Compares SDP video formats and turns their profile parameters into enums and back. Matching
 * comes in two strengths: IsSameCodec wants the name and the parsed profile to agree, while
 * FuzzyMatchSdpVideoFormat wants only the name and ranks the candidates by equal parameters. H.264
 * text is split into three bytes and looked up in kProfiles, whereas writing uses prefixes of its
 * own, so a new profile has to be added to both. The parsers answer unknown values with an empty
 * optional, and only a missing VP9 or AV1 parameter gets a default.
 */
#include "webrtc/api/video_codecs/sdp_video_format.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace webrtc {

namespace {
bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Param(const CodecParameterMap& p, const char* key, const char* fallback) {
    auto it = p.find(key);
    return it == p.end() ? fallback : it->second;
}

// Profile identity of H.264: the profile (not the level) and the packetization mode.
bool SameH264(const CodecParameterMap& a, const CodecParameterMap& b) {
    // A missing profile-level-id is read as 42e01f, Constrained Baseline at level 3.1. An id that
    // does not parse, on either side, makes the formats differ.
    auto pa = ParseH264ProfileLevelId(Param(a, "profile-level-id", "42e01f").c_str());
    auto pb = ParseH264ProfileLevelId(Param(b, "profile-level-id", "42e01f").c_str());
    return pa && pb && pa->profile == pb->profile &&
           Param(a, "packetization-mode", "0") == Param(b, "packetization-mode", "0");
}
}  // namespace

bool SdpVideoFormat::IsSameCodec(const SdpVideoFormat& o) const {
    if (strcasecmp(name.c_str(), o.name.c_str()) != 0) return false;
    if (EqualsNoCase(name, "VP9")) return ParseSdpForVP9Profile(parameters) == ParseSdpForVP9Profile(o.parameters);
    if (EqualsNoCase(name, "AV1")) return ParseSdpForAV1Profile(parameters) == ParseSdpForAV1Profile(o.parameters);
    if (EqualsNoCase(name, "H264")) return SameH264(parameters, o.parameters);
    return true;
}

std::string SdpVideoFormat::ToString() const {
    std::string s = "Codec name: " + name + ", parameters: {";
    bool first = true;
    // The map is ordered by key, so equal parameter sets print alike whatever order they were
    // added in.
    for (const auto& [k, v] : parameters) {
        s += (first ? " " : ", ") + k + "=" + v;
        first = false;
    }
    return s + " }";
}

bool IsCodecInList(const std::vector<SdpVideoFormat>& formats, const SdpVideoFormat& format) {
    for (const auto& f : formats)
        if (f.IsSameCodec(format)) return true;
    return false;
}

std::optional<SdpVideoFormat> FuzzyMatchSdpVideoFormat(const std::vector<SdpVideoFormat>& supported,
                                                       const SdpVideoFormat& format) {
    const SdpVideoFormat* best = nullptr;
    // Starts below 0 so that a format with the right name and no equal parameter is still chosen.
    int best_score = -1;
    for (const auto& f : supported) {
        if (strcasecmp(f.name.c_str(), format.name.c_str()) != 0) continue;
        int score = 0;
        // Only the supported format's parameters are walked: one the request lacks, or has with
        // another value, adds nothing but does not rule the format out.
        for (const auto& [k, v] : f.parameters) {
            auto it = format.parameters.find(k);
            if (it != format.parameters.end() && it->second == v) ++score;
        }
        if (score > best_score) {
            best = &f;
            best_score = score;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<VP9Profile> ParseSdpForVP9Profile(const CodecParameterMap& params) {
    auto it = params.find("profile-id");
    if (it == params.end()) return VP9Profile::kProfile0;
    if (it->second == "0") return VP9Profile::kProfile0;
    if (it->second == "1") return VP9Profile::kProfile1;
    if (it->second == "2") return VP9Profile::kProfile2;
    if (it->second == "3") return VP9Profile::kProfile3;
    return std::nullopt;
}

const char* VP9ProfileToString(VP9Profile p) {
    static const char* const kNames[] = {"0", "1", "2", "3"};
    // The enum value is the index, so the names must stay in enum order and grow with it.
    return kNames[static_cast<int>(p)];
}

std::vector<SdpVideoFormat> SupportedVP9Codecs() {
    // The built-in encoder is 8-bit: profiles 0 (4:2:0) and 1 (4:4:4).
    return {SdpVideoFormat("VP9", {{"profile-id", "0"}}), SdpVideoFormat("VP9", {{"profile-id", "1"}})};
}

std::vector<SdpVideoFormat> SupportedVP9DecoderCodecs() {
    // Built on the encoder's list, so a profile added there is offered for decoding too.
    auto v = SupportedVP9Codecs();
    v.push_back(SdpVideoFormat("VP9", {{"profile-id", "2"}}));
    return v;
}

std::optional<AV1Profile> ParseSdpForAV1Profile(const CodecParameterMap& params) {
    auto it = params.find("profile");
    if (it == params.end()) return AV1Profile::kProfile0;
    if (it->second == "0") return AV1Profile::kProfile0;
    if (it->second == "1") return AV1Profile::kProfile1;
    if (it->second == "2") return AV1Profile::kProfile2;
    return std::nullopt;
}

const char* AV1ProfileToString(AV1Profile p) {
    static const char* const kNames[] = {"0", "1", "2"};
    return kNames[static_cast<int>(p)];
}

namespace {
// profile_idc, and the constraint-set bits (with the "don't care" mask) that tell the profiles apart.
struct ProfilePattern {
    uint8_t idc;
    uint8_t mask;   // bits of profile_iop that must match
    uint8_t value;  // their values
    H264Profile profile;
    uint8_t iop;    // the form written
};
// A row matches when the masked bits of the second byte equal its value: with 0x42, e0 has bit
// 0x40 set and is Constrained Baseline, while 00 is Baseline. Rows sharing an idc exclude one
// another, so their order does not matter; a new row that overlaps another would make it count.
constexpr ProfilePattern kProfiles[] = {
    {0x42, 0x40, 0x40, H264Profile::kProfileConstrainedBaseline, 0xe0},
    {0x4D, 0x80, 0x80, H264Profile::kProfileConstrainedBaseline, 0x80},
    {0x58, 0xC0, 0xC0, H264Profile::kProfileConstrainedBaseline, 0xc0},
    {0x42, 0x40, 0x00, H264Profile::kProfileBaseline, 0x00},
    {0x58, 0xC0, 0x80, H264Profile::kProfileBaseline, 0x80},
    {0x4D, 0x80, 0x00, H264Profile::kProfileMain, 0x00},
    {0x64, 0xFF, 0x00, H264Profile::kProfileHigh, 0x00},
    {0x64, 0xFF, 0x0C, H264Profile::kProfileConstrainedHigh, 0x0c},
    {0xF4, 0xFF, 0x00, H264Profile::kProfilePredictiveHigh444, 0x00},
};
// Guards the cast to H264Level in the parser, so this list has to follow that enum.
bool KnownLevel(int level) {
    static const int kLevels[] = {0, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
    for (int l : kLevels)
        if (l == level) return true;
    return false;
}
}  // namespace

// Example: "640c1f" splits into idc 0x64, iop 0x0c and level 0x1f, which is 31, and gives
// Constrained High 3.1.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const char* text) {
    if (!text) return std::nullopt;
    unsigned long v = 0;
    // A terminator is no hex digit, so a short text returns from inside the loop and is not read
    // past its end. Reaching the check of text[6] means six digits were there.
    for (int i = 0; i < 6; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    if (text[6] != '\0') return std::nullopt;
    const uint8_t idc = static_cast<uint8_t>(v >> 16), iop = static_cast<uint8_t>(v >> 8);
    int level = static_cast<int>(v & 0xff);
    // Level 1b: level_idc 11 with constraint_set3 in the baseline profiles.
    if (level == 11 && (iop & 0x10) && (idc == 0x42 || idc == 0x4D || idc == 0x58)) level = 0;
    if (!KnownLevel(level)) return std::nullopt;
    for (const auto& p : kProfiles)
        if (p.idc == idc && (iop & p.mask) == p.value)
            return H264ProfileLevelId(p.profile, static_cast<H264Level>(level));
    // Reached when the level is known but no row fits, as with "64081f": 0x64 needs the whole
    // second byte to be 00 or 0c.
    return std::nullopt;
}

std::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& id) {
    // Level 1b goes first because its enum value 0 is not what the text carries: it is written as
    // 0b, level 11, with bit 0x10 set in the second byte. The profiles without such a form give
    // nothing.
    if (id.level == H264Level::kLevel1_b) {
        switch (id.profile) {
            case H264Profile::kProfileConstrainedBaseline: return std::string("42f00b");
            case H264Profile::kProfileBaseline: return std::string("42100b");
            case H264Profile::kProfileMain: return std::string("4d100b");
            default: return std::nullopt;
        }
    }
    // Each profile needs a case below, or head would reach snprintf as null.
    const char* head = nullptr;
    switch (id.profile) {
        case H264Profile::kProfileConstrainedBaseline: head = "42e0"; break;
        case H264Profile::kProfileBaseline: head = "4200"; break;
        case H264Profile::kProfileMain: head = "4d00"; break;
        case H264Profile::kProfileConstrainedHigh: head = "640c"; break;
        case H264Profile::kProfileHigh: head = "6400"; break;
        case H264Profile::kProfilePredictiveHigh444: head = "f400"; break;
    }
    char buf[8];
    // Two digits with a leading zero keep the text at six characters: level 10 becomes 0a, and 31
    // becomes 1f.
    std::snprintf(buf, sizeof buf, "%s%02x", head, static_cast<unsigned>(id.level) & 0xffu);
    return std::string(buf);
}

SdpVideoFormat CreateH264Format(H264Profile profile, H264Level level, const std::string& packetization_mode) {
    // A pair with no text form, such as High at level 1b, falls back to 42e01f, so the format then
    // names Constrained Baseline 3.1.
    return SdpVideoFormat("H264", {{"profile-level-id", H264ProfileLevelIdToString({profile, level}).value_or("42e01f")},
                                   {"level-asymmetry-allowed", "1"},
                                   {"packetization-mode", packetization_mode}});
}

}  // namespace webrtc
