// UTF-8 text (paths, mostly) in the UTF-16 form the wide Windows calls take.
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

}  // namespace com::velmora::windows_text
