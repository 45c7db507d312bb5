// Session descriptions and candidates from a peer: parsing never crashes, a parsed description writes back
// byte for byte, and rewriting its codec lists and directions gives text that parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "webrtc/api/jsep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    webrtc::SdpParseError error;
    webrtc::CreateIceCandidate("0", 0, text, &error);
    auto d = webrtc::sdp::SessionDescription::Parse(text);
    if (!d) return 0;
    if (d->ToString() != text) __builtin_trap();
    for (auto& s : d->sections()) {
        auto codecs = s.codecs();
        if (codecs.size() > 1) std::swap(codecs.front(), codecs.back());
        if (!codecs.empty()) {
            codecs.front().SetParam("x-fuzz", "1");
            if (codecs.size() > 1) codecs.pop_back();
            s.SetCodecs(codecs);
        }
        s.SetDirection(webrtc::sdp::Direction::kInactive);
        (void)s.mid();
    }
    d->set_session_version(d->session_version() + 1);
    if (!webrtc::sdp::SessionDescription::Parse(d->ToString())) __builtin_trap();
    return 0;
}
