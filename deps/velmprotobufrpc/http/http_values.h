// The values a request is made of and ends in: the parsed address, the per-request options, the response and
// the outcome, whose code lies in the "native_http" category (0: a response arrived, 1: none did).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace com::velmora::http_v2 {

class Trust_Source;

struct URL {
    bool valid = false;  // the text named a host (and a usable scheme and port)
    int32_t scheme = 0;  // 0 http, 1 https
    std::string host;    // a name or a numeric address; IPv6 without brackets
    uint16_t port = 80;
    std::string path;
    std::string query;     // without "?"
    std::string fragment;  // without "#"; never sent
};

// The body cap of every client that sets none of its own.
inline constexpr size_t kDefaultMaxBodyBytes = 64 * 1024 * 1024;

struct Proxy {
    std::string host;
    uint16_t port = 0;
};

struct Options {
    std::map<std::string, std::string> headers;  // extra request headers, one value per name
    std::string user_agent;                      // empty: no User-Agent header of our own
    bool keep_alive = false;
    std::optional<Proxy> proxy;  // an HTTP proxy to go through
    // One deadline for the whole exchange: connect, TLS, send and receive of every redirect hop share it. Name
    // lookup is the one step it cannot cut short.
    uint16_t timeout_seconds = 60;
    // Trust anchors beside the trust source's (a PEM file); empty: none. Certificates and host names are always
    // verified.
    std::string ca_file;
    // A response body longer than this (as sent, before any coding the caller asked for is undone) ends the
    // exchange as a failure ("body too large"); 0: no limit.
    size_t max_body_bytes = kDefaultMaxBodyBytes;
    // Where the trust anchors come from; null: the process-wide source.
    std::shared_ptr<Trust_Source> trust;
};

struct Response {
    int status = 0;  // 0: no response
    std::string status_message;
    std::map<std::string, std::string> headers;  // names in lower case, the first value of each name
    std::string body;
};

struct Error {
    std::error_code code;
    std::string message;  // detail text; empty on success
};

class Native_Http_Error_Category final : public std::error_category {
public:
    // "native_http"
    const char* name() const noexcept override;
    // 0 "No error", 1 "Canceled", 2 "SSL error", others "Unknown error".
    std::string message(int value) const override;
};

// The one instance, alive for the whole process.
const std::error_category& native_http_category() noexcept;

// The category's message, then ": " and the detail when there is one.
std::string error_text(const Error& error);

// Splits "scheme://[userinfo@]host[:port][/path][?query][#fragment]"; the host may be "[IPv6]". The result is
// the default URL (not valid) when the text names no host, its scheme is not http or https (in any case), its
// port text is not a decimal number of 1 to 65535, or it holds a space or control byte (which would change the
// request line). User information is dropped. The port defaults to 443 for https and 80 for http.
URL url_from_text(const std::string& text);

// "scheme://host:port", the port always written; IPv6 hosts in brackets.
std::string base_address(const URL& url);
// The path (or "/" when empty), then "?" and the query when there is one; the fragment is not sent.
std::string request_target(const URL& url);
// "scheme://host[:port]path", the port only when it is not the scheme's default; with `with_query` also "?query"
// and "#fragment" where present. Empty for an invalid URL.
std::string url_to_text(const URL& url, bool with_query);

}  // namespace com::velmora::http_v2
