/*
 * Cuts an address into pieces by looking for delimiter characters, and offers static helpers for
 * percent-coding, path segments and query pairs. from_text stores the text and runs split, which
 * moves from left to right and stops where the text ends, leaving the later fields empty. The
 * pieces are copied as they stand, so a caller that wants plain text passes them through
 * decode_component. The helpers use no parser fields, and both pair collectors share the scan in
 * parse_pairs, differing only in the sink they hand it.
 */
#include "velmprotobufrpc/http/url_parser.h"

#include <stdexcept>

namespace com::velmora::http_v2 {

std::unique_ptr<EdUrlParser> EdUrlParser::from_text(const std::string& text)
{
    auto parser = std::make_unique<EdUrlParser>();
    parser->raw_url = text;
    parser->split();
    return parser;
}

void EdUrlParser::split()
{
    const std::string& text = raw_url;
    const size_t n = text.size();
    if (n == 0)
        return;
    // Only leading spaces are skipped; trailing ones stay in the last piece.
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        i = n;
    size_t host_start = 0;
    // A text that starts with a slash has no scheme, and what follows the slash is taken as the
    // host: "/a/b" gives host "a" and path "/b".
    if (i < n && text[i] == '/') {
        host_start = i + 1;
    } else {
        const size_t colon = i < n ? text.find(':', i) : std::string::npos;
        if (colon == std::string::npos)
            return;
        // The scheme is stored before "//" is checked, so "mailto:x" leaves a scheme and no host.
        // The length test comes first to keep the two reads after the colon within the text.
        scheme = text.substr(i, colon - i);
        if (n - colon < 3 || text[colon + 1] != '/' || text[colon + 2] != '/')
            return;
        host_start = colon + 3;
    }

    const auto take_fragment = [&](size_t hash) { fragment = text.substr(hash + 1); };
    const auto take_query = [&](size_t question) {
        // Only "#" ends a query, so a further "?" belongs to it.
        const size_t hash = text.find('#', question + 1);
        if (hash == std::string::npos) {
            query = text.substr(question + 1);
            return;
        }
        query = text.substr(question + 1, hash - question - 1);
        take_fragment(hash);
    };
    const auto take_path = [&](size_t start) {
        // The path keeps its leading slash, while query and fragment are cut one past their
        // marker.
        const size_t end = text.find_first_of("?#", start);
        if (end == std::string::npos) {
            path = text.substr(start);
            return;
        }
        path = text.substr(start, end - start);
        text[end] == '?' ? take_query(end) : take_fragment(end);
    };
    // `at` must be the index of a "/", "?" or "#"; the default branch takes whatever else stands
    // there for a "#".
    const auto go_on = [&](size_t at) {
        switch (text[at]) {
        case '/':
            take_path(at);
            break;
        case '?':
            take_query(at);
            break;
        default:
            take_fragment(at);
        }
    };

    const size_t j = text.find_first_of(":/?#", host_start);
    if (j == std::string::npos) {
        host = text.substr(host_start);
        return;
    }
    host = text.substr(host_start, j - host_start);
    if (text[j] != ':') {
        go_on(j);
        return;
    }
    const size_t end = text.find_first_of("/?#", j + 1);
    if (end == std::string::npos) {
        port = text.substr(j + 1);
        return;
    }
    port = text.substr(j + 1, end - j - 1);
    go_on(end);
}

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string EdUrlParser::decode_component(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // The length is tested first, so the two digits are read only when they exist. This
            // check also keeps hex_pair_value from throwing.
            if (text.size() - i < 3 || hex_digit(text[i + 1]) < 0 || hex_digit(text[i + 2]) < 0)
                return {};
            out += static_cast<char>(hex_pair_value(text[i + 1], text[i + 2]));
            // Together with the loop's own step this passes all three characters: "a%20b" becomes
            // "a b".
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string EdUrlParser::encode_component(const std::string& text)
{
    std::string out;
    // The worst case is three characters for each byte, so the appends below never reallocate.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            char digits[2];
            byte_hex_digits(digits, byte);
            out += '%';
            out.append(digits, 2);
        }
    }
    return out;
}

unsigned char EdUrlParser::hex_pair_value(char high, char low)
{
    const int h = hex_digit(high);
    const int l = hex_digit(low);
    if (h < 0 || l < 0)
        throw std::invalid_argument("not a hexadecimal digit");
    // The largest pair, "FF", gives 15 * 16 + 15 = 255, which just fits the byte; "2F" gives 47.
    return static_cast<unsigned char>(h * 16 + l);
}

// `out` needs room for two characters and gets no terminating null, hence the explicit length in
// encode_component's append.
void EdUrlParser::byte_hex_digits(char* out, unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out[0] = kDigits[byte >> 4];
    out[1] = kDigits[byte & 0x0f];
}

int EdUrlParser::split_path(std::vector<std::string>& segments, const std::string& path)
{
    // A lone "/" and a path without a leading slash add nothing. "/a//b/" adds "a", "" and "b":
    // after the last slash, start equals the size and the loop ends.
    if (path.size() >= 2 && path.front() == '/') {
        size_t start = 1;
        while (start < path.size()) {
            const size_t slash = path.find('/', start);
            if (slash == std::string::npos) {
                segments.push_back(path.substr(start));
                break;
            }
            segments.push_back(path.substr(start, slash - start));
            start = slash + 1;
        }
    }
    return static_cast<int>(segments.size());
}

// Walks the text once, with `key` holding what stood before "=" until the pair ends at "&" or at
// the end of the text.
int EdUrlParser::parse_pairs(const std::string& query, const Pair_Sink& sink, bool strict)
{
    size_t at = query.find_first_not_of(' ');
    if (at == std::string::npos)
        return -1;
    int delivered = 0;
    std::string key;
    while (true) {
        const size_t stop = query.find_first_of("&=", at);
        if (stop != std::string::npos && query[stop] == '=') {
            key = query.substr(at, stop - at);
            at = stop + 1;
            continue;
        }
        std::string value = query.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        // Without "=" the text counts as a value with an empty key. So "a=1&flag&b=" delivers
        // three pairs when not strict, and only the first when strict.
        const bool deliver = strict ? (!key.empty() && !value.empty()) : (!key.empty() || !value.empty());
        if (deliver) {
            sink(std::move(key), std::move(value));
            ++delivered;
        }
        // The key may have been moved from, or belong to a pair that was not delivered; clearing
        // it keeps it out of the next pair.
        key.clear();
        if (stop == std::string::npos)
            break;
        // After a trailing "&" this equals the size, and the last round finds an empty pair that
        // neither mode delivers.
        at = stop + 1;
    }
    return delivered;
}

int EdUrlParser::parse_pairs_to_map(std::unordered_map<std::string, std::string>& pairs, const std::string& query,
                                    bool strict)
{
    // The result counts deliveries, not map entries: "a=1&a=2" returns 2 but leaves one entry,
    // "2".
    return parse_pairs(
        query, [&pairs](std::string key, std::string value) { pairs[std::move(key)] = std::move(value); }, strict);
}

int EdUrlParser::parse_pairs_to_list(std::vector<std::pair<std::string, std::string>>& pairs,
                                     const std::string& query, bool strict)
{
    // Pairs are appended in text order with duplicates kept, after whatever the list already
    // holds.
    return parse_pairs(
        query, [&pairs](std::string key, std::string value) { pairs.emplace_back(std::move(key), std::move(value)); },
        strict);
}

}  // namespace com::velmora::http_v2
