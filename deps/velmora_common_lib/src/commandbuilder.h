// Assembles an outgoing command text (command word, parameters, "|" between groups) in fixed 2048-byte
// blocks that never move, and hands it out as one string.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace com::velmora {

class CommandBuilder {
public:
    static constexpr size_t kBlockSize = 2048;

    CommandBuilder() = default;
    // Starts with `command` written as a bare token; an empty word gives an empty builder.
    explicit CommandBuilder(std::string_view command);
    CommandBuilder(const CommandBuilder& other);
    CommandBuilder(CommandBuilder&& other) noexcept;
    // Frees this builder's blocks, then copies the whole text of `other`.
    CommandBuilder& operator=(const CommandBuilder& other);
    CommandBuilder& operator=(CommandBuilder&& other) noexcept;
    ~CommandBuilder() = default;
    void swap(CommandBuilder& other) noexcept;

    // Frees every block; the builder is empty afterwards.
    void clear();
    // clear(), then addToken(command).
    void reset(std::string_view command);
    // Allocates blocks until `n` more bytes fit without allocating.
    void reserve(uint64_t n);

    // Writes a bare token, with a blank before it unless the builder is empty or ends in "|".
    // An empty token writes nothing.
    void addToken(std::string_view token);
    // Writes key=value (blank rule as addToken); `escape` escapes the value first. An empty value writes the
    // key alone as a bare token. The key is written unchanged: callers pass valid keys.
    void addParam(std::string_view key, std::string_view value, bool escape);
    // Numbers in base 10 (floats with four decimals), unescaped.
    void addParam(std::string_view key, uint16_t value);
    void addParam(std::string_view key, uint32_t value);
    void addParam(std::string_view key, int32_t value);
    void addParam(std::string_view key, uint64_t value);
    void addParam(std::string_view key, float value);
    void addParam(std::string_view key, double value);
    // "1" or "0". A template so that a text literal never silently turns into a bool.
    template <std::same_as<bool> B>
    void addParam(std::string_view key, B value) { addParam(key, std::string_view(value ? "1" : "0"), false); }

    // Writes "|", whatever the last byte is.
    void nextGroup();
    // Writes the whole text of `other` as one more token; the blank rule applies even when `other` is empty.
    void append(const CommandBuilder& other);

    // The text without trailing "|" bytes.
    std::string toString() const;
    // The length of that text, and the text itself written to `out` (room for textSize() bytes): for a caller
    // that places it in a buffer of its own, such as a packet, without a string in between.
    uint64_t textSize() const;
    void copyText(char* out) const;
    // True when the text has no blank, "|" or NUL byte (a lone command word, or empty).
    bool isBare() const;

    uint64_t size() const { return m_CharCount; }
    bool empty() const { return m_CharCount == 0; }
    uint64_t capacity() const { return m_Blocks.size() * kBlockSize; }
    size_t blockCount() const { return m_Blocks.size(); }

    // Byte-level access. Positions are byte indexes of the text; finders return -1 when there is no match
    // (also for a start at or past the end).
    void putByte(char c);
    // The last byte; 0 when the builder is empty.
    char lastByte() const { return m_CharCount == 0 ? '\0' : at(m_CharCount - 1); }
    int64_t find(char c, uint64_t from = 0) const;
    int64_t findFirstOf(std::string_view set, uint64_t from = 0) const;
    int64_t findFirstNotOf(char c, uint64_t from = 0) const;

private:
    char at(uint64_t i) const { return m_Blocks[i / kBlockSize][i % kBlockSize]; }
    // Read from the flag, not from the text: the last byte was mostly written just before, and reading it back
    // would wait for that write.
    bool separatorDue() const { return m_CharCount != 0 && !m_EndsWithBar; }
    // Writes the blank (when due), `key` and "=" into the current block and returns where the value goes, when
    // `valueRoom` more bytes fit in that block as well; null (and nothing written) otherwise.
    char* beginParam(std::string_view key, uint64_t valueRoom);
    // Takes the value that was written from `value` to `end` into the text (it does not end in "|").
    void endParam(const char* value, const char* end) {
        m_CharCount += static_cast<uint64_t>(end - value);
        m_EndsWithBar = false;
    }
    // A number in base 10 (std::to_chars), written straight into the block when it fits.
    template <typename T>
    void addDecimal(std::string_view key, T value);
    // Copies bytes in, crossing block boundaries; the room must have been reserved.
    void write(const char* data, uint64_t n);
    void copyFrom(const CommandBuilder& other);

    uint64_t m_CharCount = 0;
    bool m_EndsWithBar = false;  // the last byte of the text is "|"
    std::vector<std::unique_ptr<char[]>> m_Blocks;
};

inline void swap(CommandBuilder& a, CommandBuilder& b) noexcept { a.swap(b); }

}  // namespace com::velmora
