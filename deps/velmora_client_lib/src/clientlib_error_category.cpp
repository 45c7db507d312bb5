/*
 * Numbers pass through unchanged: an error code is tied to one shared category object, by whose
 * address std::error_code compares, and its message casts the number back for the text lookup.
 */
#include "velmora_client_lib/src/clientlib_error_category.h"

#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::clientlib {
namespace {

const Vl_Err_Category g_category;

}  // namespace

const char* Vl_Err_Category::name() const noexcept { return "Velmora"; }

std::string Vl_Err_Category::message(int error) const
{
    return error_message_of_code(static_cast<uint32_t>(error));
}

const std::error_category& vl_err_category() { return g_category; }

// Zero makes a std::error_code that tests false; 0x0003 tests true although its text is also "ok".
std::error_code clientlib_error_code(uint32_t error) { return {static_cast<int>(error), g_category}; }

}  // namespace com::velmora::clientlib
