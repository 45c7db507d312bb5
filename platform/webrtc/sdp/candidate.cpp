/*
 * Turns one ICE candidate line into a checked struct. ParseCandidate first normalises the text
 * with CandidateAttributeForm, splits the rest at spaces, then checks the fields in order and
 * stops at the first bad one with its reason. Nothing of a half-parsed candidate reaches the
 * caller.
 */
#include "webrtc/sdp/candidate.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <vector>

namespace webrtc::sdp {

namespace {
template <class T>
bool Number(const std::string& s, T& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole string must be used up: "80x" stops at the x and fails, as does a number too large
    // for T.
    return ec == std::errc() && p == s.data() + s.size();
}

// Checks length and characters only, so host names pass as well as IPv4 and IPv6 literals; '%'
// admits a zone suffix.
bool AddressLike(const std::string& a) {
    if (a.empty() || a.size() > 255) return false;
    for (char c : a)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' || c == '%' || c == '_')) return false;
    return true;
}
}  // namespace

std::string CandidateAttributeForm(const std::string& text) {
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s.compare(0, 2, "a=") == 0) s.erase(0, 2);
    return s;
}

std::optional<Candidate> ParseCandidate(const std::string& text, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<Candidate> {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::string s = CandidateAttributeForm(text);
    if (s.compare(0, 10, "candidate:") != 0) return fail("the line is not a candidate attribute");
    std::vector<std::string> f;
    size_t i = 10;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) f.push_back(s.substr(i, j - i));
        i = j;
    }
    if (f.size() < 8) return fail("a candidate needs foundation, component, transport, priority, address, port and type");
    Candidate c;
    c.foundation = f[0];
    if (c.foundation.size() > 32) return fail("the foundation is too long");
    if (!Number(f[1], c.component) || c.component < 1 || c.component > 256) return fail("the component is not a number of 1 to 256");
    if (strcasecmp(f[2].c_str(), "udp") == 0) c.protocol = "udp";
    else if (strcasecmp(f[2].c_str(), "tcp") == 0) c.protocol = "tcp";
    else return fail("the transport is neither udp nor tcp");
    // The field is a uint32_t, so a minus sign or a value above 4294967295 fails here without a
    // range check.
    if (!Number(f[3], c.priority)) return fail("the priority is not a 32-bit number");
    if (!AddressLike(f[4])) return fail("the address is not an address");
    c.address = f[4];
    if (!Number(f[5], c.port) || c.port < 0 || c.port > 65535) return fail("the port is not a port");
    if (f[6] != "typ") return fail("\"typ\" is missing");
    c.type = f[7];
    if (c.type != "host" && c.type != "srflx" && c.type != "prflx" && c.type != "relay") return fail("unknown candidate type");
    // Extensions come in name/value pairs.
    for (size_t k = 8; k + 1 < f.size(); k += 2) {
        if (f[k] == "raddr") {
            if (!AddressLike(f[k + 1])) return fail("raddr is not an address");
            c.related_address = f[k + 1];
        } else if (f[k] == "rport") {
            if (!Number(f[k + 1], c.related_port) || c.related_port < 0 || c.related_port > 65535) return fail("rport is not a port");
        } else if (f[k] == "ufrag") {
            c.ufrag = f[k + 1];
        }
    }
    // The loop above stops before a lone last name. With 9 fields it never runs, and (9 - 8) % 2 =
    // 1 refuses the line.
    if ((f.size() - 8) % 2 != 0) return fail("an extension has no value");
    return c;
}

}  // namespace webrtc::sdp
