// URL helpers of the browser layer: splitting a URL into its parts, building one from parts, percent-
// decoding under explicit rules, and MIME types by file extension. All strings are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora::cef {

// The parts of a parsed URL, in canonical (percent-encoded) form.
struct URL_Parts {
    std::string href;       // the whole canonical URL
    std::string scheme;     // lower case, without ":"
    std::string username;
    std::string password;
    std::string host;       // lower case; IPv6 in brackets; empty for schemes without authority
    std::string port;       // empty when absent or the scheme's default
    std::string origin;     // "scheme://host[:port]" for standard schemes, "null" otherwise
    std::string path;       // begins with "/" for standard schemes
    std::string query;      // without "?"
    std::string fragment;   // without "#"
};

// Parses an absolute URL. Standard schemes (http, https, ws, wss, ftp, file and the custom schemes
// declared as standard) are split into authority and path and canonicalised: host lower case, IPv4 and
// IPv6 forms normalised, non-ASCII labels in punycode, default ports dropped, "." and ".." segments
// resolved, and the characters that need it percent-encoded. Any other scheme has no host: everything up
// to "?" or "#" is its path. False for text that is no absolute URL (parts are then cleared).
bool parse_url(const std::string& url, URL_Parts& parts);

// Builds a URL from parts: from href when it is not empty, else from the other fields. Returns the
// canonical URL, or "" when the parts make no valid URL.
std::string create_url(const URL_Parts& parts);

// Rules of uri_decode (a bit set). Escapes of NUL, of the other control bytes (0x01-0x1F, 0x7F), of "/"
// and of "\" are never decoded under any rule, nor escapes whose bytes would not form valid UTF-8; so
// decoded text cannot smuggle those into a path or a command.
enum Unescape_Rule : uint32_t {
    // Decodes every other escape except those of space and of the URL-special characters % # ? & = + ; , : @ $
    Unescape_Normal = 1u << 0,
    // Also decodes %20 to a space.
    Unescape_Spaces = 1u << 1,
    // Also decodes the URL-special characters listed above (still not "/" or "\").
    Unescape_Url_Special_Chars_Except_Path_Separators = 1u << 2,
};

std::string uri_decode(const std::string& text, uint32_t rules);

// MIME type for a file extension (without its dot, any case), "" when unknown.
std::string get_mime_type(const std::string& extension);

}  // namespace com::velmora::cef
