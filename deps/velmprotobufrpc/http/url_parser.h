// A small URL splitter: cuts a text into scheme, host, port, path, query and fragment at a handful of delimiter
// characters, without validating, normalising or decoding anything; beside it percent-coding of components, hex
// pairs, path segments and query pairs. url_from_text builds request addresses on top of its split.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace com::velmora::http_v2 {

class EdUrlParser {
public:
    virtual ~EdUrlParser() = default;

    // A new parser whose raw_url is `text` and whose other fields hold its split. Never fails: text it cannot
    // take apart leaves fields empty.
    static std::unique_ptr<EdUrlParser> from_text(const std::string& text);

    // Fills the fields from raw_url (called once by from_text). "@" and "[" are ordinary characters here.
    void split();

    // "+" becomes a space and "%XY" the byte XY; a "%" without two hex digits after it makes the whole result
    // empty.
    static std::string decode_component(const std::string& text);
    // Letters, digits and "*-._" stay, a space becomes "+", every other byte "%XY" (upper case; "~" too).
    static std::string encode_component(const std::string& text);
    // The byte two hex digits spell, the first the high half. Throws std::invalid_argument for a character
    // that is not 0-9, A-F or a-f.
    static unsigned char hex_pair_value(char high, char low);
    // Writes the byte's two upper-case hex digits to out[0] and out[1].
    static void byte_hex_digits(char* out, unsigned char byte);
    // Appends the segments of a path that starts with "/" (empty ones between two "/" included, none for a
    // trailing "/"); returns the list's size afterwards.
    static int split_path(std::vector<std::string>& segments, const std::string& path);
    // Query pairs "k=v&..." (not decoded); a later key replaces an earlier one in the map. With `strict`
    // only pairs with both key and value count. Return the number delivered, or -1 for an empty or all-space
    // text.
    static int parse_pairs_to_map(std::unordered_map<std::string, std::string>& pairs, const std::string& query,
                                  bool strict);
    static int parse_pairs_to_list(std::vector<std::pair<std::string, std::string>>& pairs,
                                   const std::string& query, bool strict);

    std::string raw_url;
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;

private:
    using Pair_Sink = std::function<void(std::string key, std::string value)>;
    static int parse_pairs(const std::string& query, const Pair_Sink& sink, bool strict);
};

}  // namespace com::velmora::http_v2
