// The values a request is made of and ends in: the parsed address, the per-request options, the response and
// the outcome, whose code lies in the "native_http" category (0: a response arrived, 1: none did).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>

namespace com::velmora::http_v2 {

struct URL {
    bool valid = false;  // the text named a host (and a usable port)
    int32_t scheme = 0;  // 0 http, 1 https
    std::string host;    // a name or a numeric address; IPv6 without brackets
    uint16_t port = 80;
    std::string path;
    std::string query;     // without "?"
    std::string fragment;  // without "#"
};

struct Options {
    std::map<std::string, std::string> headers;  // extra request headers, one value per name
    std::string user_agent;                      // empty: no User-Agent header of our own
    bool keep_alive = false;
    uint16_t timeout_seconds = 60;  // connection, read and write time-out each
    // Trust anchors beside the system's certificate store (a PEM file); empty: the system store alone.
    // Server certificates and host names are always verified.
    std::string ca_file;
    // A response body longer than this ends the exchange as a failure ("body too large"); 0: no limit.
    size_t max_body_bytes = 0;
};

struct Response {
    int status = 0;  // 0: no response
    std::string status_message;
    std::map<std::string, std::string> headers;  // names in lower case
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

// Splits "scheme://host[:port][/path][?query][#fragment]"; the host may be "[IPv6]". Without a host, with a
// port text that is not a decimal number of 1 to 65535, or with a space or control byte anywhere (which would
// change the request line), the result is the default URL (not valid). scheme is
// https exactly for the lower-case text "https"; the port defaults to 443 for https and 80 otherwise.
URL url_from_text(const std::string& text);

// "scheme://host" with ":port" always written; IPv6 hosts in brackets.
std::string base_address(const URL& url);
// The path (or "/" when empty), then "?" and the query when there is one; the fragment is not sent.
std::string request_target(const URL& url);

}  // namespace com::velmora::http_v2
