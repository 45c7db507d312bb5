// StringRef: the common library's non-owning text view (start and length in bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace com::velmora {

// A pointer and a length into text owned by someone else; valid only as long as that text is.
// A null pointer with length 0 is the empty view.
class StringRef {
public:
    constexpr StringRef() = default;
    constexpr StringRef(const char* data, size_t size) : m_data(data), m_size(size) {}
    constexpr StringRef(std::string_view text) : m_data(text.data()), m_size(text.size()) {}
    StringRef(const std::string& text) : m_data(text.data()), m_size(text.size()) {}

    constexpr const char* data() const { return m_data; }
    constexpr size_t size() const { return m_size; }
    constexpr bool empty() const { return m_size == 0; }
    constexpr const char* begin() const { return m_data; }
    constexpr const char* end() const { return m_data + m_size; }
    constexpr char operator[](size_t i) const { return m_data[i]; }

    constexpr std::string_view view() const { return m_size ? std::string_view(m_data, m_size) : std::string_view(); }
    std::string str() const { return std::string(view()); }

    // Bytewise comparison of the viewed texts (not of the pointers).
    friend constexpr bool operator==(StringRef a, StringRef b) { return a.view() == b.view(); }

private:
    const char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace com::velmora
