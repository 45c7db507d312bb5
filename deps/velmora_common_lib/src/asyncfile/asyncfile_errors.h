// The error conditions of the asynchronous file layer: a category whose conditions classify the operating
// system's errno values (ENOENT counts as an invalid path, EEXIST as an existing file, ...), so callers can
// turn the layer's system errors into the library's file error numbers. The layer itself only ever reports
// system errors; the category exists for the comparisons.
#pragma once

#include <system_error>

namespace com::velmora::asyncfile {

// The category's values. They overlap the library's client error numbers without matching them (the client's
// invalid path is 2054, this one 2053): translate by condition, never by number.
enum class Errc : int {
    file_invalid_name = 2048,
    file_invalid_permissions = 2049,
    file_already_exists = 2050,
    file_not_found = 2051,
    file_io_error = 2052,
    file_invalid_path = 2053,
    file_invalid_size = 2054,
    file_already_in_use = 2055,
    file_no_space_left_on_device = 2056,
    file_exceeds_file_system_maximum_size = 2057,
    file_canceled = 2058,
};

class Error_Category_t : public std::error_category {
public:
    // "com::velmora::asyncfile::error_category".
    const char* name() const noexcept override;
    // True only for a code of the system category whose value is one of the errno values listed for the
    // condition; codes of any other category match nothing.
    bool equivalent(const std::error_code& code, int condition) const noexcept override;
    // The condition's name ("file_invalid_path", ...), "Unknown error" for any other value.
    std::string message(int condition) const override;
};

// The one instance of the process.
const std::error_category& error_category();
std::error_condition make_error_condition(Errc e);

}  // namespace com::velmora::asyncfile

template <>
struct std::is_error_condition_enum<com::velmora::asyncfile::Errc> : std::true_type {};
