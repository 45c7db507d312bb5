// The library's error numbers as standard error codes: one process-wide category named "Velmora" whose
// messages are the library's error texts.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace com::velmora::clientlib {

class Vl_Err_Category final : public std::error_category {
public:
    const char* name() const noexcept override;
    // The library's text for the number, "unknown error code" outside its table.
    std::string message(int error) const override;
};

// The one category instance (built during static initialisation, lives until process exit).
const std::error_category& vl_err_category();

// A standard error code with the library error number and the category.
std::error_code clientlib_error_code(uint32_t error);

}  // namespace com::velmora::clientlib
