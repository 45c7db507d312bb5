#include "velmprotobufrpc/http/http_values.h"

#include <boost/asio/ip/address.hpp>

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
    static const Native_Http_Error_Category category;
    return category;
}

std::string error_text(const Error& error)
{
    std::string text = error.code.message();
    if (!error.message.empty())
        text += ": " + error.message;
    return text;
}

namespace {

// A decimal port of 1 to 65535, nothing else.
bool read_port(const std::string& text, uint16_t& port)
{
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

}  // namespace

URL url_from_text(const std::string& text)
{
    URL url;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return url;
    }
    std::string rest = text;
    std::string scheme;
    if (const size_t colon = rest.find("://"); colon != std::string::npos) {
        scheme = rest.substr(0, colon);
        rest = rest.substr(colon + 3);
    }
    const size_t end_of_authority = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end_of_authority);
    std::string tail = end_of_authority == std::string::npos ? std::string() : rest.substr(end_of_authority);
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);  // user information is not sent

    std::string host;
    std::string port_text;
    bool has_port = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return {};
        host = authority.substr(1, close - 1);
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(host, ec);
        if (ec)
            return {};
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return {};
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            has_port = true;
            port_text = authority.substr(colon + 1);
        }
    }
    if (host.empty())
        return {};

    url.scheme = scheme == "https" ? 1 : 0;
    url.port = url.scheme == 1 ? 443 : 80;
    if (has_port && !read_port(port_text, url.port))
        return {};
    url.host = host;

    if (const size_t hash = tail.find('#'); hash != std::string::npos) {
        url.fragment = tail.substr(hash + 1);
        tail.resize(hash);
    }
    if (const size_t question = tail.find('?'); question != std::string::npos) {
        url.query = tail.substr(question + 1);
        tail.resize(question);
    }
    url.path = tail;
    url.valid = true;
    return url;
}

std::string base_address(const URL& url)
{
    const bool ipv6 = url.host.find(':') != std::string::npos;
    return std::string(url.scheme == 1 ? "https" : "http") + "://" + (ipv6 ? "[" + url.host + "]" : url.host) + ":" +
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

}  // namespace com::velmora::http_v2
