/*
 * Sorts typed text into a nickname, a numeric address or a host name and takes the port off. parse
 * trims the text and tries the nickname rule first, then drops a scheme and a query, and branches
 * on a leading bracket and the number of colons. What remains is tried as IPv4 and last as a host
 * name. The steps fill one Parse_Result that starts as Invalid with the default port, so a refused
 * step leaves in place what an earlier one stored. Between calls only constant tables are kept.
 */
#include "velmora_vldns/src/client/impl/address_checker.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "velmora_common_lib/src/strings/split_join.h"
#include "velmora_common_lib/src/strings/to_lower.h"
#include "velmora_common_lib/src/strings/utf8.h"

namespace com::velmora::vldns {

namespace {

const std::string kSpace = " ";

std::string trim_spaces(const std::string& text)
{
    return strings::trim(text, strings::TRIM_BOTH, kSpace);
}

// Names that are never nicknames (compared after lower-casing).
const std::set<std::string>& nickname_exclusions()
{
    static const std::set<std::string> names{"localhost"};
    return names;
}

// Code points that may not appear in a nickname: controls, the full stop in its four forms, the colon and
// invisible format characters.
const std::set<uint32_t>& forbidden_nickname_code_points()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together; afterwards it is only read.
    static const std::set<uint32_t> table = [] {
        std::set<uint32_t> cps;
        for (uint32_t cp = 0x00; cp <= 0x1F; ++cp)
            cps.insert(cp);
        for (uint32_t cp = 0x7F; cp <= 0x9F; ++cp)
            cps.insert(cp);
        for (uint32_t cp : {0x2Eu, 0x3002u, 0xFF0Eu, 0xFF61u, 0x3Au, 0x06DDu, 0x070Fu, 0x180Eu, 0x2028u, 0x2029u,
                            0x2060u, 0x2061u, 0x2062u, 0x2063u, 0xFEFFu, 0xFFF9u, 0xFFFAu, 0xFFFBu, 0xFFFCu})
            cps.insert(cp);
        for (uint32_t cp = 0x206A; cp <= 0x206F; ++cp)
            cps.insert(cp);
        return cps;
    }();
    return table;
}

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base-10 signed 32-bit reading: leading white space, one sign, digits up to the first other character.
// Empty when no digit follows or the value leaves the 32-bit range.
std::optional<int32_t> read_int32_prefix(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A sign alone, or two signs as in "+-5", ends here because a digit must follow at once.
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value never exceeds 2147483648 before the next
        // multiplication and the 64-bit sum cannot overflow, however long the text. The extra 1
        // lets the magnitude of INT32_MIN through.
        if (value > int64_t{INT32_MAX} + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Settles the one value the loop lets through on either side: "-2147483648" fits, "2147483648"
    // does not.
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

}  // namespace

bool Address_Checker::is_servername(const std::string& text)
{
    if (text.empty())
        return false;
    const std::string trimmed = trim_spaces(text);
    std::error_code ec;
    std::string lowered = strings::utf8_to_lower(trimmed.data(), trimmed.size(), ec);
    // A failure to lower-case does not refuse the text; the decoding step below decides whether it
    // is valid UTF-8.
    if (ec)
        lowered = trimmed;
    // parse then goes on with such a text, so "LocalHost" ends as a DNS name instead of a
    // nickname.
    if (nickname_exclusions().count(lowered))
        return false;
    size_t multi_byte = 0;
    const std::vector<uint32_t> cps = strings::utf8_to_code_points(trimmed, multi_byte, ec);
    if (ec)
        return false;
    // Counts code points, not bytes: three two-byte letters make six bytes and still pass the
    // lower limit.
    if (cps.size() < 3 || cps.size() > 64)
        return false;
    const auto& forbidden = forbidden_nickname_code_points();
    return std::none_of(cps.begin(), cps.end(), [&](uint32_t cp) { return forbidden.count(cp) != 0; });
}

Address_Checker::Ip_Type Address_Checker::ip_type(const std::string& text)
{
    const std::string trimmed = trim_spaces(text);
    // The platform parser reads a C string: a NUL byte would hide whatever follows it.
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos)
        return Ip_Type::Invalid;
    addrinfo hints{};
    // With this flag getaddrinfo only reads numeric text and never asks a name server, so the call
    // does not wait on the network.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    if (getaddrinfo(trimmed.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return Ip_Type::Invalid;
    Ip_Type type = Ip_Type::Invalid;
    if (list->ai_family == AF_INET6)
        type = Ip_Type::IPv6;
    else if (list->ai_family == AF_INET && trimmed.find('.') != std::string::npos)
        type = Ip_Type::IPv4;
    freeaddrinfo(list);
    return type;
}

// Adds brackets without checking the address: "::1" becomes "[::1]" and an empty text becomes
// "[]".
std::string Address_Checker::bracket_ipv6(const std::string& text)
{
    std::string trimmed = trim_spaces(text);
    if (!trimmed.empty() && trimmed.front() == '[')
        return trimmed;
    return "[" + trimmed + "]";
}

bool Address_Checker::take_port(const std::string& text, Parse_Result& result)
{
    const auto value = read_int32_prefix(text);
    // Trailing text is ignored by the reader, so "9987abc" gives 9987, while "0", "-5" and "70000"
    // are refused. The range check also makes the cast below lossless.
    if (!value || *value < 1 || *value > 65535)
        return false;
    result.port = static_cast<uint16_t>(*value);
    return true;
}

bool Address_Checker::accept_ipv4(const std::string& text, Parse_Result& result)
{
    if (ip_type(text) != Ip_Type::IPv4)
        return false;
    result.type = IPv4;
    result.host = text;
    return true;
}

bool Address_Checker::accept_dns_name(const std::string& text, Parse_Result& result)
{
    if (text.find(' ') != std::string::npos)
        return false;
    if (!text.empty() && (text.front() == '-' || text.front() == '_'))
        return false;
    result.type = DNS;
    result.host = text;
    return true;
}

bool Address_Checker::parse_bracketed_ipv6(const std::string& text, Parse_Result& result)
{
    if (text.empty() || text.front() != '[')
        return false;
    const size_t close = text.find(']');
    if (close == std::string::npos)
        return false;
    // The length leaves out both brackets: in "[::1]:80" the closing one is at index 4, so three
    // characters from index 1 give "::1", and ":80" remains for the port.
    const std::string address = text.substr(1, close - 1);
    if (ip_type(address) != Ip_Type::IPv6)
        return false;
    // Works on a copy that is assigned only after every check has passed, so "[::1]:0" or "[::1]x"
    // leaves the caller's result untouched.
    Parse_Result candidate = result;
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
        if (rest.front() != ':' || !take_port(rest.substr(1), candidate))
            return false;
    }
    candidate.type = IPv6;
    candidate.host = address;
    result = candidate;
    return true;
}

Address_Checker::Parse_Result Address_Checker::parse(const std::string& text)
{
    Parse_Result result;
    std::string rest = trim_spaces(text);
    // Must come before the host name step, which would accept most nicknames too. A plain word
    // such as "MyServer" therefore never becomes a DNS name, while "ab" is too short for a
    // nickname and goes on.
    if (is_servername(rest)) {
        result.type = VLServerName;
        result.host = rest;
        return result;
    }
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    const size_t query = rest.find('?');
    if (query != std::string::npos)
        rest = rest.substr(0, query);

    if (!rest.empty()) {
        if (rest.front() == '[') {
            // The return value is not needed: on failure result is still Invalid, which is the
            // answer to give.
            parse_bracketed_ipv6(rest, result);
            return result;
        }
        const auto colons = std::count(rest.begin(), rest.end(), ':');
        // Two or more colons can only be IPv6 without a port, so the whole text is put in
        // brackets. In "2001:db8::1:9987" the last group belongs to the address; a port needs the
        // bracketed form.
        if (colons >= 2) {
            parse_bracketed_ipv6("[" + rest + "]", result);
            return result;
        }
        if (colons == 1) {
            const size_t colon = rest.find(':');
            // The port is stored before the host is judged, so "-x:80" ends as Invalid but with
            // port 80.
            if (!take_port(rest.substr(colon + 1), result))
                return result;
            rest = rest.substr(0, colon);
        }
    }
    if (accept_ipv4(rest, result))
        return result;
    accept_dns_name(rest, result);
    return result;
}

std::ostream& operator<<(std::ostream& out, Address_Checker::Address_Type type)
{
    // Having no default case lets the compiler warn when a new enumerator is not handled here.
    switch (type) {
    case Address_Checker::Invalid: return out << "Invalid";
    case Address_Checker::VLServerName: return out << "VLServerName";
    case Address_Checker::IPv4: return out << "IPv4";
    case Address_Checker::IPv6: return out << "IPv6";
    case Address_Checker::DNS: return out << "DNS";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, Address_Checker::Ip_Type type)
{
    switch (type) {
    case Address_Checker::Ip_Type::Invalid: return out << "Invalid";
    case Address_Checker::Ip_Type::IPv4: return out << "IPv4";
    case Address_Checker::Ip_Type::IPv6: return out << "IPv6";
    }
    return out;
}

}  // namespace com::velmora::vldns
