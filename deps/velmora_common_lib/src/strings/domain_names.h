// Internationalised host names: labels with non-ASCII characters to "xn--" plus Punycode and back, and the
// "com::velmora::strings::dns" error category in which those conversions report Punycode failures.
#pragma once

#include <string>
#include <system_error>

namespace com::velmora::strings {

// Error values of the DNS category.
enum class dns_error : int {
    PUNY_ENCODE_ERROR = 1,
    PUNY_DECODE_ERROR = 2,
};

// The category of dns_error values. Conditions: 1 maps to 2, 2 maps to 3, others to 1.
class dns_error_category_t : public std::error_category {
public:
    ~dns_error_category_t() override = default;
    const char* name() const noexcept override;
    std::error_condition default_error_condition(int value) const noexcept override;
    using std::error_category::equivalent;
    // True when `code` belongs to this category and its default condition has the value `condition`.
    bool equivalent(const std::error_code& code, int condition) const noexcept override;
    // "PUNY_ENCODE_ERROR", "PUNY_DECODE_ERROR" or "Unknown error".
    std::string message(int value) const override;
};

// The one instance of the category, alive for the whole process.
const std::error_category& dns_error_category() noexcept;
std::error_code make_error_code(dns_error value) noexcept;

// The host name with every label that holds non-ASCII characters replaced by "xn--" and its Punycode; ASCII
// labels (and names) are kept exactly, letter case included. Labels are separated by "." only; empty labels
// survive. No normalisation or case folding (callers lower-case first). On failure returns "" with a UTF-8
// error (invalid text) or PUNY_ENCODE_ERROR; on success `ec` is cleared.
std::string domain_to_ascii(const std::string& name, std::error_code& ec);

// The reverse: each label that starts with lower-case "xn--" is decoded; other labels are kept. On failure
// returns "" with PUNY_DECODE_ERROR or INVALID_UNICODE_CODEPOINT; on success `ec` is cleared.
std::string domain_to_unicode(const std::string& name, std::error_code& ec);

// Punycode of one UTF-8 label, without "xn--". With `ascii_only` given, an ASCII label sets it and gives ""
// (nothing to convert); otherwise it is cleared. Errors as for domain_to_ascii.
std::string label_to_punycode(const std::string& label, std::error_code& ec, bool* ascii_only = nullptr);

// One label as UTF-8 from its Punycode (without "xn--"). Errors as for domain_to_unicode.
std::string punycode_to_label(const std::string& punycode, std::error_code& ec);

}  // namespace com::velmora::strings

template <>
struct std::is_error_code_enum<com::velmora::strings::dns_error> : std::true_type {};
