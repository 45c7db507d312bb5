/*
 * Keeps an SDP text as its lines plus a parsed view of them, so an edit touches the lines it
 * concerns and the rest is written back byte for byte. Parse sorts the lines into session lines
 * and sections, each starting with its m-line, and then derives the codecs. Direction, mid and
 * other attributes are searched in the lines at call time. Type, port, formats and codecs also
 * live in members, so SetPort and SetCodecs have to change both the members and the m-line.
 * ToString joins the lines with the endings they carry.
 */
#include "webrtc/sdp/sdp_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace webrtc::sdp {

namespace {

bool ToInt(std::string_view s, int& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// The results are views into `s`, so its text must outlive them and stay unchanged. Runs of spaces
// yield no empty tokens.
std::vector<std::string_view> SplitSpaces(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "a=<name>:<value>" or "a=<name>": the name and (after the colon) the value.
bool SplitAttribute(const std::string& line, std::string_view& name, std::string_view& value, bool& has_value) {
    if (line.size() < 3 || line[0] != 'a' || line[1] != '=') return false;
    std::string_view rest(line);
    rest.remove_prefix(2);
    const size_t colon = rest.find(':');
    has_value = colon != std::string_view::npos;
    name = has_value ? rest.substr(0, colon) : rest;
    // "a=x" and "a=x:" both give an empty value; only has_value tells them apart.
    value = has_value ? rest.substr(colon + 1) : std::string_view();
    return true;
}

// The payload type a codec attribute line (rtpmap, fmtp, rtcp-fb) is about, or -1.
int CodecLinePayload(const std::string& line) {
    std::string_view name, value;
    bool has;
    if (!SplitAttribute(line, name, value, has) || !has) return -1;
    if (name != "rtpmap" && name != "fmtp" && name != "rtcp-fb") return -1;
    const size_t sp = value.find(' ');
    int pt;
    // Without a space, sp is npos and the whole value is tried. A wildcard such as "rtcp-fb:*
    // nack" is no number and gives -1, so it belongs to no single codec and SetCodecs leaves it in
    // place.
    if (!ToInt(value.substr(0, sp), pt)) return -1;
    return pt;
}

struct StaticType {
    int pt;
    const char* name;
    int rate;
};
// Payload types with a fixed meaning, which an m-line may list without any rtpmap; ParseCodecs
// takes name and rate from here in that case.
constexpr StaticType kStatic[] = {{0, "PCMU", 8000}, {3, "GSM", 8000}, {4, "G723", 8000}, {8, "PCMA", 8000},
                                  {9, "G722", 8000}, {13, "CN", 8000}, {18, "G729", 8000}};

std::vector<std::string> CodecLines(const Codec& c) {
    std::vector<std::string> lines;
    std::string rtpmap = "a=rtpmap:" + std::to_string(c.payload_type) + " " + c.name + "/" + std::to_string(c.clock_rate);
    // Zero channels stands for "not given", and the suffix is left out.
    if (c.channels > 0) rtpmap += "/" + std::to_string(c.channels);
    lines.push_back(rtpmap);
    for (const auto& fb : c.feedback) lines.push_back("a=rtcp-fb:" + std::to_string(c.payload_type) + " " + fb);
    if (!c.parameters.empty()) {
        std::string fmtp = "a=fmtp:" + std::to_string(c.payload_type) + " ";
        for (size_t i = 0; i < c.parameters.size(); ++i) {
            if (i) fmtp += ";";
            fmtp += c.parameters[i].first;
            // A parameter without a value is written as its bare key: the fmtp text "0-15" is
            // parsed to key "0-15" with an empty value and comes out as "0-15" again.
            if (!c.parameters[i].second.empty()) fmtp += "=" + c.parameters[i].second;
        }
        lines.push_back(fmtp);
    }
    return lines;
}

// Indexed by the Direction value, and direction() casts the index back, so the order must match
// the enum.
constexpr const char* kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

}  // namespace

const char* DirectionName(Direction d) { return kDirections[static_cast<int>(d)]; }

std::optional<std::string> Codec::Param(const std::string& key) const {
    for (const auto& [k, v] : parameters)
        if (k == key) return v;
    return std::nullopt;
}

void Codec::SetParam(const std::string& key, const std::string& value) {
    for (auto& [k, v] : parameters)
        if (k == key) {
            v = value;
            return;
        }
    parameters.emplace_back(key, value);
}

bool Codec::IsRtx() const {
    // The size test has to come first: std::equal takes its length from `name` and would read past
    // the literal for a longer one.
    return name.size() == 3 && std::equal(name.begin(), name.end(), "rtx", [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The payload type that an rtx codec repairs, or -1 when "apt" is absent or not a number.
int Codec::Apt() const {
    int v;
    auto p = Param("apt");
    return p && ToInt(*p, v) ? v : -1;
}

const std::string& MediaSection::Eol() const {
    static const std::string kCrlf = "\r\n";
    return lines_.empty() ? kCrlf : lines_[0].eol;
}

std::string MediaSection::mid() const { return Attribute("mid").value_or(""); }

Direction MediaSection::direction() const {
    for (const auto& l : lines_)
        for (int i = 0; i < 4; ++i)
            if (l.text.size() == 2 + std::char_traits<char>::length(kDirections[i]) && l.text.compare(0, 2, "a=") == 0 &&
                l.text.compare(2, std::string::npos, kDirections[i]) == 0)
                return static_cast<Direction>(i);
    // SDP defines sendrecv as the meaning of a missing direction line.
    return Direction::kSendRecv;
}

// Replaces the first direction line where it stands, or appends one when the section has none.
void MediaSection::SetDirection(Direction d) {
    const std::string text = std::string("a=") + DirectionName(d);
    for (auto& l : lines_)
        for (const char* name : kDirections)
            if (l.text == std::string("a=") + name) {
                l.text = text;
                return;
            }
    lines_.push_back({text, Eol()});
}

// The first match wins. An attribute without a value gives an empty string, an absent one gives
// nullopt, so flags can be tested for presence.
std::optional<std::string> MediaSection::Attribute(const std::string& name) const {
    for (const auto& l : lines_) {
        std::string_view n, v;
        bool has;
        if (SplitAttribute(l.text, n, v, has) && n == name) return std::string(v);
    }
    return std::nullopt;
}

std::vector<std::string> MediaSection::Attributes(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        std::string_view n, v;
        bool has;
        if (SplitAttribute(l.text, n, v, has) && n == name) out.emplace_back(v);
    }
    return out;
}

void MediaSection::SetAttribute(const std::string& name, const std::string& value) {
    for (auto& l : lines_) {
        std::string_view n, v;
        bool has;
        if (SplitAttribute(l.text, n, v, has) && n == name) {
            l.text = "a=" + name + ":" + value;
            return;
        }
    }
    AddAttribute(name, value);
}

void MediaSection::AddAttribute(const std::string& name, const std::string& value) {
    lines_.push_back({"a=" + name + (value.empty() ? "" : ":" + value), Eol()});
}

void MediaSection::SetPort(int port) {
    port_ = port;
    std::string text = "m=" + type_ + " " + std::to_string(port) + " " + protocol_;
    for (const auto& f : formats_) text += " " + f;
    lines_[0].text = text;
}

void MediaSection::RemoveAttributes(const std::string& name) {
    // SplitAttribute accepts only "a=" lines, so the m-line can't be erased, whatever the name.
    std::erase_if(lines_, [&](const Line& l) {
        std::string_view n, v;
        bool has;
        return SplitAttribute(l.text, n, v, has) && n == name;
    });
}

std::vector<std::string> MediaSection::Lines() const {
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.text);
    return out;
}

void MediaSection::ParseCodecs() {
    codecs_.clear();
    if (protocol_.find("RTP") == std::string::npos) return;  // formats of a data section are not payload types
    // Gathers codecs by number, because the attribute lines may come in another order than the
    // formats.
    std::map<int, Codec> by_pt;
    for (const auto& f : formats_) {
        int pt;
        if (!ToInt(f, pt) || pt < 0 || pt > 127) continue;
        Codec c;
        c.payload_type = pt;
        for (const auto& s : kStatic)
            if (s.pt == pt) {
                c.name = s.name;
                c.clock_rate = s.rate;
            }
        by_pt.emplace(pt, std::move(c));
    }
    for (const auto& l : lines_) {
        const int pt = CodecLinePayload(l.text);
        // A line that is about no codec gives -1, which is never a key here, so it is skipped
        // along with lines for types the m-line doesn't list.
        auto it = by_pt.find(pt);
        if (it == by_pt.end()) continue;
        std::string_view name, value;
        bool has;
        SplitAttribute(l.text, name, value, has);
        const size_t sp = value.find(' ');
        std::string_view rest = sp == std::string_view::npos ? std::string_view() : Trim(value.substr(sp + 1));
        Codec& c = it->second;
        if (name == "rtpmap") {
            // <name>/<clock rate>[/<channels>]
            const size_t s1 = rest.find('/');
            // For "opus/48000/2" the name is "opus" and the tail "48000/2", which gives rate 48000
            // and 2 channels. An unreadable number becomes 0 and doesn't fail the parse.
            c.name = std::string(rest.substr(0, s1));
            if (s1 != std::string_view::npos) {
                std::string_view tail = rest.substr(s1 + 1);
                const size_t s2 = tail.find('/');
                if (!ToInt(tail.substr(0, s2), c.clock_rate)) c.clock_rate = 0;
                if (s2 != std::string_view::npos && !ToInt(tail.substr(s2 + 1), c.channels)) c.channels = 0;
            }
        } else if (name == "fmtp") {
            size_t i = 0;
            // For "a=1; b" the passes give ("a", "1") and ("b", ""). The last pass sets j to the
            // size and i one past it, which ends the loop; empty items are dropped.
            while (i <= rest.size()) {
                size_t j = rest.find(';', i);
                if (j == std::string_view::npos) j = rest.size();
                std::string_view item = Trim(rest.substr(i, j - i));
                if (!item.empty()) {
                    // Splits at the first '=' only, so a value may hold more of them: "k=ab=="
                    // gives "ab==".
                    const size_t eq = item.find('=');
                    c.parameters.emplace_back(std::string(item.substr(0, eq)),
                                              eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1)));
                }
                i = j + 1;
            }
        } else {
            c.feedback.emplace_back(rest);
        }
    }
    // Back to the order of the m-line, which is the order of preference; the map is sorted by
    // number. Formats "96 0" give 96 first, then 0.
    for (const auto& f : formats_) {
        int pt;
        if (ToInt(f, pt) && by_pt.count(pt)) codecs_.push_back(by_pt[pt]);
    }
}

void MediaSection::SetCodecs(const std::vector<Codec>& codecs) {
    std::map<int, const Codec*> old_by_pt, new_by_pt;
    // The maps point into codecs_ and `codecs`, so codecs_ may be replaced only at the very end.
    for (const auto& c : codecs_) old_by_pt[c.payload_type] = &c;
    for (const auto& c : codecs) new_by_pt[c.payload_type] = &c;
    // Keep the lines of kept, unchanged codecs; a changed codec's lines are written anew where its first
    // line stood; new codecs' lines go after the last codec line.
    std::vector<Line> out;
    // Types whose new lines are already in `out`. A changed codec with rtpmap, rtcp-fb and fmtp
    // lines gets its full new block at the first of them, and the other two old lines are dropped.
    std::set<int> written;
    size_t last_codec_line = 0;
    for (const auto& l : lines_) {
        const int pt = CodecLinePayload(l.text);
        if (pt < 0) {
            out.push_back(l);
            continue;
        }
        auto n = new_by_pt.find(pt);
        if (n == new_by_pt.end()) continue;  // a removed type
        auto o = old_by_pt.find(pt);
        if (o != old_by_pt.end() && *o->second == *n->second) {
            out.push_back(l);
        } else if (written.insert(pt).second) {
            for (auto& t : CodecLines(*n->second)) out.push_back({std::move(t), Eol()});
        }
        // One past the last codec line put into `out`, the place where new codecs are inserted.
        last_codec_line = out.size();
    }
    std::vector<Line> added;
    for (const auto& c : codecs) {
        const bool had_lines = written.count(c.payload_type) ||
                               std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return CodecLinePayload(l.text) == c.payload_type; });
        auto o = old_by_pt.find(c.payload_type);
        // A static type such as PCMU may have no codec lines at all. If it is unchanged it stays
        // that way and gets no rtpmap it never had.
        const bool static_unchanged = o != old_by_pt.end() && *o->second == c;
        if (had_lines || static_unchanged) continue;
        for (auto& t : CodecLines(c)) added.push_back({std::move(t), Eol()});
    }
    // Zero means that no codec line was left: the m-line is at index 0 of `out`, so a real
    // position is at least 2. The new lines then go to the end of the section.
    if (last_codec_line == 0) last_codec_line = out.size();
    out.insert(out.begin() + static_cast<ptrdiff_t>(last_codec_line), added.begin(), added.end());
    // Up to here lines_ must stay as it was, since Eol() and the search for existing lines read
    // it.
    lines_ = std::move(out);
    // The m-line: "m=<type> <port> <protocol> <formats...>".
    formats_.clear();
    for (const auto& c : codecs) formats_.push_back(std::to_string(c.payload_type));
    // Type, port and protocol are taken from the old line, so a port written as "9/2" keeps its
    // count. The tokens are views into that line; the new text is therefore built apart and
    // assigned last.
    const std::string& m = lines_[0].text;
    auto tokens = SplitSpaces(std::string_view(m).substr(2));
    std::string text = "m=" + std::string(tokens[0]) + " " + std::string(tokens[1]) + " " + std::string(tokens[2]);
    for (const auto& f : formats_) text += " " + f;
    lines_[0].text = text;
    codecs_ = codecs;
}

std::optional<SessionDescription> SessionDescription::Parse(const std::string& text, ParseError* error) {
    auto fail = [&](int line, std::string why) -> std::optional<SessionDescription> {
        if (error) *error = {line, std::move(why)};
        return std::nullopt;
    };
    SessionDescription d;
    size_t pos = 0;
    int number = 0;
    bool first = true;
    while (pos < text.size()) {
        // Lines count from 1 in errors; 0 is left for an empty description.
        ++number;
        size_t nl = text.find('\n', pos);
        std::string eol = "\n";
        size_t end = nl;
        // A last line without a line break gets an empty ending, so ToString adds none.
        if (nl == std::string::npos) {
            end = text.size();
            eol.clear();
        } else if (nl > pos && text[nl - 1] == '\r') {
            end = nl - 1;
            eol = "\r\n";
        }
        std::string line = text.substr(pos, end - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // Refuses blank lines as well, also one at the end of the text.
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
            return fail(number, "line is not of the form <letter>=<value>");
        // The '\r' of a CRLF ending is already cut off, so one found here stands inside the line.
        if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos)
            return fail(number, "line holds a control character");
        if (first) {
            if (line != "v=0") return fail(number, "the description does not start with v=0");
            // Session attributes added later take the ending of the first line, or CRLF when that
            // line has none.
            d.eol_ = eol.empty() ? "\r\n" : eol;
            first = false;
        }
        if (line[0] == 'm') {
            auto tokens = SplitSpaces(std::string_view(line).substr(2));
            if (tokens.size() < 4) return fail(number, "m-line needs a type, a port, a protocol and a format");
            MediaSection s;
            s.type_ = std::string(tokens[0]);
            // A port may carry a count: "9/2" is read as 9, while the line itself keeps the full
            // text.
            std::string_view port = tokens[1].substr(0, tokens[1].find('/'));
            if (!ToInt(port, s.port_) || s.port_ < 0 || s.port_ > 65535) return fail(number, "m-line port is not a number");
            s.protocol_ = std::string(tokens[2]);
            for (size_t i = 3; i < tokens.size(); ++i) s.formats_.emplace_back(tokens[i]);
            // The tokens are views into `line`, so it may be moved away only after they have been
            // copied into the section.
            s.lines_.push_back({std::move(line), std::move(eol)});
            d.sections_.push_back(std::move(s));
        } else if (d.sections_.empty()) {
            if (line[0] == 'o' && SplitSpaces(std::string_view(line).substr(2)).size() < 6)
                return fail(number, "o-line needs six fields");
            d.session_.push_back({std::move(line), std::move(eol)});
        } else {
            d.sections_.back().lines_.push_back({std::move(line), std::move(eol)});
        }
    }
    if (first) return fail(0, "the description is empty");
    // Waits for the end of the text, because the codec attribute lines come after their m-line.
    for (auto& s : d.sections_) s.ParseCodecs();
    return d;
}

std::string SessionDescription::ToString() const {
    std::string out;
    auto put = [&](const MediaSection::Line& l) { out += l.text + l.eol; };
    for (const auto& l : session_) put(l);
    for (const auto& s : sections_)
        for (const auto& l : s.lines_) put(l);
    return out;
}

namespace {
// The fields are views into the session lines and hold only until those change. Without an o-line
// the list is empty, which the callers catch by checking its size.
std::vector<std::string_view> OriginFields(const std::vector<MediaSection::Line>& session) {
    for (const auto& l : session)
        if (l.text.compare(0, 2, "o=") == 0) return SplitSpaces(std::string_view(l.text).substr(2));
    return {};
}
}  // namespace

std::string SessionDescription::session_id() const {
    auto f = OriginFields(session_);
    return f.size() >= 2 ? std::string(f[1]) : std::string();
}

uint64_t SessionDescription::session_version() const {
    auto f = OriginFields(session_);
    uint64_t v = 0;
    // A version that is no number, or too large for 64 bits, leaves v at 0, the same result as for
    // a missing o-line.
    if (f.size() >= 3) std::from_chars(f[2].data(), f[2].data() + f[2].size(), v);
    return v;
}

// Field 2 of the o-line, counted from 0, is the version: with 3, "o=- 42 2 IN IP4 x" becomes "o=-
// 42 3 IN IP4 x". Without an o-line nothing changes.
void SessionDescription::set_session_version(uint64_t version) {
    for (auto& l : session_) {
        if (l.text.compare(0, 2, "o=") != 0) continue;
        auto f = SplitSpaces(std::string_view(l.text).substr(2));
        std::string text = "o=";
        for (size_t i = 0; i < f.size(); ++i) {
            if (i) text += " ";
            text += i == 2 ? std::to_string(version) : std::string(f[i]);
        }
        l.text = text;
        return;
    }
}

std::optional<std::string> SessionDescription::Attribute(const std::string& name) const {
    for (const auto& l : session_) {
        std::string_view n, v;
        bool has;
        if (SplitAttribute(l.text, n, v, has) && n == name) return std::string(v);
    }
    return std::nullopt;
}

void SessionDescription::SetAttribute(const std::string& name, const std::string& value) {
    for (auto& l : session_) {
        std::string_view n, v;
        bool has;
        if (SplitAttribute(l.text, n, v, has) && n == name) {
            // An empty value writes the flag form "a=name" without a colon.
            l.text = "a=" + name + (value.empty() ? "" : ":" + value);
            return;
        }
    }
    session_.push_back({"a=" + name + (value.empty() ? "" : ":" + value), eol_});
}

// The pointer leads into sections_ and is null when no section has the type; with several of one
// type, the first in the description is returned.
MediaSection* SessionDescription::FirstOf(const std::string& type) {
    for (auto& s : sections_)
        if (s.type() == type) return &s;
    return nullptr;
}

const MediaSection* SessionDescription::FirstOf(const std::string& type) const {
    // The cast serves only to share the search, which changes nothing.
    return const_cast<SessionDescription*>(this)->FirstOf(type);
}

// A section without a mid counts as having an empty one, so an empty `mid` finds the first such
// section.
const MediaSection* SessionDescription::ByMid(const std::string& mid) const {
    for (const auto& s : sections_)
        if (s.mid() == mid) return &s;
    return nullptr;
}

}  // namespace webrtc::sdp
