/*
 * Turns address text into a checked URL value, writes such a value back as the texts an exchange
 * needs, and words error codes. url_from_text lets EdUrlParser cut out scheme, path, query and
 * fragment, but reads host and port from the text itself. Its one failure result is the default
 * URL, whose valid flag is false. base_address and request_target do not look at that flag, so a
 * caller has to test it first; url_to_text tests it itself.
 */
#include "velmprotobufrpc/http/http_values.h"

#include <boost/asio/ip/address.hpp>

#include "velmprotobufrpc/http/url_parser.h"

namespace com::velmora::http_v2 {

const char* Native_Http_Error_Category::name() const noexcept
{
    return "native_http";
}

std::string Native_Http_Error_Category::message(int value) const
{
    switch (value) {
    case 0:
        return "No error";
    case 1:
        return "Canceled";
    case 2:
        return "SSL error";
    default:
        return "Unknown error";
    }
}

const std::error_category& native_http_category() noexcept
{
    // Built on the first call, which the language makes thread-safe. Error codes compare their
    // category by address, so there has to be exactly one instance.
    static const Native_Http_Error_Category category;
    return category;
}

std::string error_text(const Error& error)
{
    // Code 1 with the detail "body too large" reads "Canceled: body too large".
    std::string text = error.code.message();
    if (!error.message.empty())
        text += ": " + error.message;
    return text;
}

namespace {

// A decimal port of 1 to 65535, nothing else.
bool read_port(const std::string& text, uint16_t& port)
{
    // Five digits at most keep the value under 100000, so the sum below cannot overflow. Leading
    // zeros count towards the length: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool equals_lower(const std::string& text, const char* lower)
{
    // Only `text` is folded, so `lower` must already be in lower case. The folding is plain ASCII
    // and does not depend on the locale.
    size_t i = 0;
    for (; lower[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    // A longer text fails here: "https" against "http" leaves the loop with i at 4 and a size of
    // 5.
    return i == text.size();
}

bool is_ipv6(const std::string& host)
{
    // A colon is proof enough, because url_from_text cuts an unbracketed host at its first colon.
    return host.find(':') != std::string::npos;
}

std::string host_text(const std::string& host)
{
    return is_ipv6(host) ? "[" + host + "]" : host;
}

}  // namespace

URL url_from_text(const std::string& text)
{
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass for a control
    // byte.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return {};
    }
    const auto parsed = EdUrlParser::from_text(text);
    int32_t scheme = 0;
    if (equals_lower(parsed->scheme, "https"))
        scheme = 1;
    else if (!equals_lower(parsed->scheme, "http"))
        return {};

    // The splitter takes "@" and "[" as ordinary characters; the authority is read here, so user information
    // never goes out and a bracketed IPv6 address keeps its colons. Path, query and fragment are the splitter's:
    // the authority cannot hold "/", "?" or "#". The authority begins right after the scheme's "://" and
    // nowhere else: "http:/x?://elsewhere/" names no host.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.compare(colon, 3, "://") != 0)
        return {};
    const size_t start = colon + 3;
    const size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last "@" ends the user information, so one inside a password is dropped with it:
    // "u:p@x@host" leaves "host".
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);

    std::string host;
    std::string port_text;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return {};
        // For "[::1]:8080" the bracket closes at 4, which gives the host "::1" and the port text
        // "8080".
        host = authority.substr(1, close - 1);
        boost::system::error_code ec;
        // Only the error code is used; this overload reports bad text such as "[name]" without
        // throwing.
        boost::asio::ip::make_address_v6(host, ec);
        if (ec)
            return {};
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return {};
            port_text = after.substr(1);
        }
    } else {
        // An IPv6 address without brackets fails: "fe80::1" splits into "fe80" and ":1", which
        // read_port refuses.
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port_text = authority.substr(colon + 1);
    }
    if (host.empty())
        return {};

    URL url;
    url.scheme = scheme;
    url.port = scheme == 1 ? 443 : 80;
    // An empty port text, as in "host:", keeps the scheme's default set above.
    if (!port_text.empty() && !read_port(port_text, url.port))
        return {};
    url.host = std::move(host);
    url.path = parsed->path;
    url.query = parsed->query;
    url.fragment = parsed->fragment;
    url.valid = true;
    return url;
}

std::string base_address(const URL& url)
{
    return std::string(url.scheme != 0 ? "https" : "http") + "://" + host_text(url.host) + ":" +
           std::to_string(url.port);
}

std::string request_target(const URL& url)
{
    // A fragment names a part of the resource for the reader; it never goes out on the wire.
    std::string target = url.path.empty() ? "/" : url.path;
    if (!url.query.empty())
        target += "?" + url.query;
    return target;
}

std::string url_to_text(const URL& url, bool with_query)
{
    if (!url.valid)
        return {};
    std::string text = std::string(url.scheme == 1 ? "https" : "http") + "://" + host_text(url.host);
    if (url.port != (url.scheme == 1 ? 443 : 80))
        text += ":" + std::to_string(url.port);
    text += url.path;
    if (with_query) {
        if (!url.query.empty())
            text += "?" + url.query;
        if (!url.fragment.empty())
            text += "#" + url.fragment;
    }
    return text;
}

}  // namespace com::velmora::http_v2
