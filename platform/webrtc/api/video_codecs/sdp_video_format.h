// A video format as SDP names it: codec name and fmtp parameters, with the profile helpers of VP9, AV1 and
// H.264 and the matching rules the factories use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace webrtc {

using CodecParameterMap = std::map<std::string, std::string>;

struct SdpVideoFormat {
    SdpVideoFormat() = default;
    explicit SdpVideoFormat(std::string name) : name(std::move(name)) {}
    SdpVideoFormat(std::string name, CodecParameterMap parameters) : name(std::move(name)), parameters(std::move(parameters)) {}
    // Same codec (names case-insensitive) and same profile where the codec has one (VP9, AV1, H.264's
    // profile and packetization mode).
    bool IsSameCodec(const SdpVideoFormat& other) const;
    std::string ToString() const;
    bool operator==(const SdpVideoFormat& o) const { return name == o.name && parameters == o.parameters; }

    std::string name;
    CodecParameterMap parameters;
};

// True when some format of `formats` is the same codec as `format`.
bool IsCodecInList(const std::vector<SdpVideoFormat>& formats, const SdpVideoFormat& format);

// The format of `supported` that best matches `format`: among those whose name equals it without regard to
// case, the one with the most parameters equal to the request's, the earliest on ties. Nothing when no
// format has the name.
std::optional<SdpVideoFormat> FuzzyMatchSdpVideoFormat(const std::vector<SdpVideoFormat>& supported,
                                                       const SdpVideoFormat& format);

// VP9 profiles ("profile-id"): absent means 0; an unknown value gives nothing.
enum class VP9Profile { kProfile0 = 0, kProfile1 = 1, kProfile2 = 2, kProfile3 = 3 };
std::optional<VP9Profile> ParseSdpForVP9Profile(const CodecParameterMap& params);
const char* VP9ProfileToString(VP9Profile profile);
// The VP9 formats the built-in decoder takes (profiles 0, 1 and 2 where libvpx decodes them).
std::vector<SdpVideoFormat> SupportedVP9DecoderCodecs();
std::vector<SdpVideoFormat> SupportedVP9Codecs();

// AV1 profiles ("profile"): absent means 0 (main).
enum class AV1Profile { kProfile0 = 0, kProfile1 = 1, kProfile2 = 2 };
std::optional<AV1Profile> ParseSdpForAV1Profile(const CodecParameterMap& params);
const char* AV1ProfileToString(AV1Profile profile);

// H.264 profile-level-id.
enum class H264Profile {
    kProfileConstrainedBaseline,
    kProfileBaseline,
    kProfileMain,
    kProfileConstrainedHigh,
    kProfileHigh,
    kProfilePredictiveHigh444,
};
enum class H264Level {
    kLevel1_b = 0, kLevel1 = 10, kLevel1_1 = 11, kLevel1_2 = 12, kLevel1_3 = 13, kLevel2 = 20, kLevel2_1 = 21,
    kLevel2_2 = 22, kLevel3 = 30, kLevel3_1 = 31, kLevel3_2 = 32, kLevel4 = 40, kLevel4_1 = 41, kLevel4_2 = 42,
    kLevel5 = 50, kLevel5_1 = 51, kLevel5_2 = 52,
};
struct H264ProfileLevelId {
    H264ProfileLevelId(H264Profile p, H264Level l) : profile(p), level(l) {}
    H264Profile profile;
    H264Level level;
};
// The six hex digits of profile-level-id (Constrained High 3.1 gives "640c1f"); nothing for a profile and
// level that have no such form.
std::optional<std::string> H264ProfileLevelIdToString(const H264ProfileLevelId& id);
// The profile and level of six hex digits; nothing when the text is not one of the known forms.
std::optional<H264ProfileLevelId> ParseH264ProfileLevelId(const char* text);
// An H.264 format with that profile and level and the packetization mode (1 or 0).
SdpVideoFormat CreateH264Format(H264Profile profile, H264Level level, const std::string& packetization_mode);

}  // namespace webrtc
