// UTF-8 text (paths, mostly) in the UTF-16 form the wide Windows calls take, and back.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace com::velmora::windows_text {

// Nothing when the text is not valid UTF-8; an empty text stays empty.
inline std::optional<std::wstring> utf8ToWide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Empty for an empty text and for one that is not valid UTF-16 (an unpaired surrogate).
inline std::string wideToUtf8(const wchar_t* text, int units)
{
    if (units <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, out.data(), size, nullptr, nullptr) != size)
        return {};
    return out;
}

}  // namespace com::velmora::windows_text
