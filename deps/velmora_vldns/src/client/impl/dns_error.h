// The error category of DNS answers as the resolver hands them to its questions: the c-ares status codes
// (0 success to 24 cancelled) and the resolver's own codes from 1000 on.
#pragma once

#include <string>
#include <system_error>

namespace com::velmora::vldns {

enum class dns_resolve_error : int {
    // A lookup succeeded but produced no usable record.
    no_usable_records = 1000,
    // The answer holds more records than a lookup may follow (an SRV answer of more than 64 records).
    too_many_records = 1001,
};

// c-ares's status for a cancelled question; shutdown answers queued questions with it.
constexpr int kDnsCancelled = 24;

// Name "com::velmora::velmdns::dns". Messages: c-ares's text for 0-24, the resolver's own texts for its codes,
// "Unknown error" otherwise. Conditions: 0 for 0-24, 1 for 1000, 2 for every other code.
class dns_error_category_t : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    std::error_condition default_error_condition(int value) const noexcept override;
    using std::error_category::equivalent;
    // True when `code` belongs to this category and its default condition has the value `condition`.
    bool equivalent(const std::error_code& code, int condition) const noexcept override;
};

// The one instance of the category, alive for the whole process.
const std::error_category& dns_error_category() noexcept;
std::error_code make_error_code(dns_resolve_error value) noexcept;
// A c-ares status (or any other value) in the category.
std::error_code make_dns_error(int status) noexcept;

}  // namespace com::velmora::vldns

template <>
struct std::is_error_code_enum<com::velmora::vldns::dns_resolve_error> : std::true_type {};
