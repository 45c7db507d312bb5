// Character-set conversions and the texts of Windows result codes for the WASAPI backend. Conversions answer
// the number of units written (the terminating NUL counted when the input length is -1), INIT_IMPL when the
// output does not fit ("buffer too small" on standard error) or OS_ERROR for any other failure (the system's
// text on standard error).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace com::velmora::audio::was {

int32_t utf16_to_utf8(const wchar_t* text, int32_t length, char* out, int32_t capacity);
int32_t utf8_to_utf16(const char* text, int32_t length, wchar_t* out, int32_t capacity);
// A NUL-terminated text whole into `out`; 0 or the conversion's code.
int32_t utf16_to_utf8(const wchar_t* text, std::string& out);

// The text of a result code: the fixed tables, else the system's message with the signed decimal code.
std::string win_hresult_text(HRESULT hr);
// "error <n>: <system text>" for `error` (GetLastError() when not given).
std::string last_error_text(DWORD error = GetLastError());

// The failure line of a call that failed with `hr`, for the backend code `code`.
std::string win_failure_line(int32_t code, HRESULT hr);

}  // namespace com::velmora::audio::was
