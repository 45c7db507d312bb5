// Classifies what a user typed as a server address (nickname, numeric IPv4 or IPv6 address, host name or
// nothing usable) and splits off its port, before any network traffic. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace com::velmora::vldns {

struct Address_Checker {
    // The kind of a parsed address; it decides which road the resolver client takes.
    enum Address_Type : int32_t {
        Invalid = 0,       // not usable; the caller refuses it
        VLServerName = 1,  // a server nickname, resolved through the HTTPS lookup service
        IPv4 = 2,
        IPv6 = 3,          // stored without brackets
        DNS = 4,           // a host name, resolved through DNS and the lookup protocol
    };

    // Result of the numeric test. Numbered unlike Address_Type.
    enum class Ip_Type : int32_t {
        Invalid = 0,
        IPv4 = 1,
        IPv6 = 2,
    };

    static constexpr uint16_t kDefaultPort = 9987;

    struct Parse_Result {
        Address_Type type = Invalid;
        // VLServerName: the trimmed nickname; IPv6: the address without brackets; IPv4 and DNS: the host part.
        std::string host;
        // Replaced only by a port given in the text and accepted.
        uint16_t port = kDefaultPort;
    };

    // Classifies and splits `text`. Never throws. Invalid results keep an empty host and port 9987, except when
    // a valid ":port" was stored before the host part was refused.
    static Parse_Result parse(const std::string& text);

    // True when `text` (trimmed of spaces) is a server nickname: 3 to 64 code points of valid UTF-8, not
    // "localhost" in any letter case, and free of dots, colons and control or invisible format characters.
    static bool is_servername(const std::string& text);

    // IPv6 or IPv4 when the trimmed text is a numeric address of that family as the platform parser reads it
    // (no name resolution). A bare number without "." is never IPv4; a text holding a NUL byte is Invalid.
    static Ip_Type ip_type(const std::string& text);

    // The text trimmed of spaces, then enclosed in "[" "]" unless it already starts with "[".
    static std::string bracket_ipv6(const std::string& text);

    // Steps of `parse`; each returns true on success and leaves `result` alone on failure.
    // "[address]" or "[address]:port" where the address is numeric IPv6.
    static bool parse_bracketed_ipv6(const std::string& text, Parse_Result& result);
    // Refuses a text with a space or starting with "-" or "_"; anything else (the empty text too) becomes DNS.
    static bool accept_dns_name(const std::string& text, Parse_Result& result);
    // Stores the port when `text` reads as a port in 1..65535 (leading white space, one sign, digits up to the
    // first other character).
    static bool take_port(const std::string& text, Parse_Result& result);
    // Sets IPv4 and the host when ip_type gives IPv4 for `text`.
    static bool accept_ipv4(const std::string& text, Parse_Result& result);
};

// "Invalid", "VLServerName", "IPv4", "IPv6" or "DNS"; nothing for other values.
std::ostream& operator<<(std::ostream& out, Address_Checker::Address_Type type);
// "Invalid", "IPv4" or "IPv6"; nothing for other values.
std::ostream& operator<<(std::ostream& out, Address_Checker::Ip_Type type);

}  // namespace com::velmora::vldns
