#include "windows/soundbackend_was/win_text.h"

#include <cstdio>
#include <vector>

#include "windows/soundbackend_was/common/was_codes.h"

namespace com::velmora::audio::was {

namespace {

int32_t conversion_failed()
{
    const DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER) {
        std::fputs("buffer too small\n", stderr);
        return SOUNDBACKEND_INIT_IMPL;
    }
    std::fprintf(stderr, "%s\n", last_error_text(error).c_str());
    return SOUNDBACKEND_OS_ERROR;
}

// The system's message for a code, in UTF-8 without its trailing line break; empty when it has none.
std::string system_message(DWORD code, bool* conversion_failed_out)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text) return {};
    std::wstring wide(text, length);
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
    if (wide.empty()) return {};
    std::vector<char> utf8(wide.size() * 4 + 1);
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, nullptr);
    if (n <= 0) {
        if (conversion_failed_out) *conversion_failed_out = true;
        return {};
    }
    return std::string(utf8.data());
}

}  // namespace

int32_t utf16_to_utf8(const wchar_t* text, int32_t length, char* out, int32_t capacity)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, out, capacity, nullptr, nullptr);
    return n > 0 ? n : conversion_failed();
}

int32_t utf16_to_utf8(const wchar_t* text, std::string& out)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return conversion_failed();
    std::vector<char> converted(static_cast<size_t>(size));
    const int32_t n = utf16_to_utf8(text, -1, converted.data(), size);
    if (n < 0) return n;
    out.assign(converted.data(), static_cast<size_t>(n - 1));
    return 0;
}

int32_t utf8_to_utf16(const char* text, int32_t length, wchar_t* out, int32_t capacity)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, length, out, capacity);
    return n > 0 ? n : conversion_failed();
}

std::string win_hresult_text(HRESULT hr)
{
    const uint32_t code = static_cast<uint32_t>(hr);
    if (const char* fixed = fixed_hresult_text(code)) return fixed;
    bool failed = false;
    const std::string message = system_message(code, &failed);
    if (failed)
        return "Error in utf16 conversion of com error message for HRESULT " + std::to_string(static_cast<int32_t>(hr));
    return hresult_text(code, message);
}

std::string last_error_text(DWORD error)
{
    return "error " + std::to_string(static_cast<int32_t>(error)) + ": " + system_message(error, nullptr);
}

std::string win_failure_line(int32_t code, HRESULT hr)
{
    return failure_line(code, static_cast<uint32_t>(hr), win_hresult_text(hr));
}

}  // namespace com::velmora::audio::was
