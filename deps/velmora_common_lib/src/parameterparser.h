// Reads a command text: splits it once into parameters and "|"-separated groups without copying any value,
// and answers typed questions about keys with a per-object error code.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace com::velmora {

class CommandGroupCursor;
class CommandRecordList;

class ParameterParser {
public:
    // One parameter: offsets into the text copy. A value offset of 0 marks a bare token (a real value always
    // follows an "=", so it never starts at 0).
    struct Param {
        uint32_t keyOffset;
        uint32_t keyLength;
        uint32_t valueOffset;
        uint32_t valueLength;
    };
    // One group: its text range (up to, not including, the "|" that ends it) and its parameter window.
    struct MultiParamData {
        uint32_t textOffset;
        uint32_t textLength;
        uint32_t firstParam;
        uint32_t paramCount;
    };

    // Covers nothing: every key is absent.
    ParameterParser() = default;
    // Parse `text` (`length` bytes; 0 means NUL-terminated) and set `result` to what parse() returns.
    ParameterParser(const char* text, bool& result, size_t length);
    ParameterParser(const std::string& text, bool& result);

    // Splits the text into parameters and groups; earlier copies and records keep the old content.
    // A length of 0 means the text is NUL-terminated. Leading CR/LF/blank and trailing CR/LF/blank/"|" are
    // trimmed. Returns true, except for a text of 4 GiB or more (or a null pointer), which is refused and
    // leaves the object covering nothing.
    bool parse(const char* text, size_t length);
    bool parse(const std::string& text) { return parse(text.data(), text.size()); }

    uint32_t paramCount() const { return m_ParamCount; }
    // The length of the covered text (the whole command, or one group of it), trimmed.
    uint32_t textLength() const { return m_TextLength; }
    // The groups of the last parse (empty for a record made by CommandRecordList).
    const std::vector<MultiParamData>& groups() const;

    // Index-based access; `index` must be below paramCount().
    // View of the key (into the shared text copy; valid while any object sharing it lives).
    std::string_view keyAt(uint32_t index) const;
    // The value unescaped, empty for a bare token; sets lastError to 0.
    std::string valueAt(uint32_t index);
    // View of the escaped value, empty for a bare token; sets lastError to 0.
    std::string_view valueViewAt(uint32_t index);
    // The whole token (key, "=" and value, or the bare key) unescaped.
    std::string tokenAt(uint32_t index) const;
    // Flag at the index: `defaultValue` when its key is empty, else true for an empty value, "1", "true"
    // or "TRUE" and false for anything else; sets lastError to 0 when the key is not empty.
    bool flagAt(uint32_t index, bool defaultValue = false);

    // A copy of the covered text, still escaped.
    std::string recordText() const;

    // Views of keys and values (keyAt, valueViewAt, the StringView getters) point into the shared text copy,
    // which is followed by at least 32 readable bytes (see unescapePaddedCommandValue).
    // Key getters. `hint` is the caller's search position: start it at 0 and pass it unchanged to the next
    // getter on this object; reading keys in the order they were sent then costs one comparison each, and a
    // key that occurs twice is found first, then second. Required getters set lastError to 1539 when the key
    // is absent, 1540 when its value is not a valid number/bool of the type (returning 0/false), else 0.
    std::string getString(std::string_view key, uint64_t& hint);
    std::string_view getStringView(std::string_view key, uint64_t& hint) {
        if (const Param* p = paramAtHint(key, hint)) {
            ++hint;
            m_LastError = 0;
            return valueOf(*p);
        }
        return searchStringView(key, hint);
    }
    uint16_t getUInt16(std::string_view key, uint64_t& hint);
    uint32_t getUInt32(std::string_view key, uint64_t& hint);
    int32_t getInt32(std::string_view key, uint64_t& hint);
    uint64_t getUInt64(std::string_view key, uint64_t& hint);
    float getFloat(std::string_view key, uint64_t& hint);
    double getDouble(std::string_view key, uint64_t& hint);
    // "1", "true", "TRUE" give true; "0", "false", "FALSE" give false; anything else false with 1540.
    bool getBool(std::string_view key, uint64_t& hint);

    // Optional getters: an absent key gives an empty optional with lastError 0. The text forms take a hint;
    // the others search the whole window from its start, and a value that cannot be converted gives an
    // optional holding 0/false and lastError 1540.
    std::optional<std::string> getOptionalString(std::string_view key, uint64_t& hint);
    std::optional<std::string_view> getOptionalStringView(std::string_view key, uint64_t& hint) {
        if (const Param* p = paramAtHint(key, hint)) {
            ++hint;
            m_LastError = 0;
            return valueOf(*p);
        }
        return searchOptionalStringView(key, hint);
    }
    std::optional<uint16_t> getOptionalUInt16(std::string_view key);
    std::optional<uint32_t> getOptionalUInt32(std::string_view key);
    std::optional<int32_t> getOptionalInt32(std::string_view key);
    std::optional<uint64_t> getOptionalUInt64(std::string_view key);
    std::optional<float> getOptionalFloat(std::string_view key);
    std::optional<double> getOptionalDouble(std::string_view key);
    std::optional<bool> getOptionalBool(std::string_view key);

    // Presence test; leaves lastError unchanged and, on a match, sets the hint to the match itself.
    bool hasParam(std::string_view key, uint64_t& hint);
    // A present key is a flag as in flagAt (lastError 0); an absent one gives `defaultValue` and leaves
    // lastError unchanged. On a match the hint is set to the match itself.
    bool getFlag(std::string_view key, uint64_t& hint, bool defaultValue = false);

    // 0, 1539 (ERROR_parameter_not_found) or 1540 (ERROR_parameter_convert), as the getters set it.
    int32_t lastError() const { return m_LastError; }

private:
    friend class CommandGroupCursor;
    friend class CommandRecordList;

    // Window index of the first parameter named `key`, searching from the hint and wrapping; -1 if absent.
    int64_t findKey(std::string_view key, uint64_t hint) const;
    // The parameter at the hint when its key is `key`, else null: a list's rows read in the order they were
    // sent find every key there, without a search or a call.
    const Param* paramAtHint(std::string_view key, uint64_t hint) const {
        if (hint >= m_ParamCount) return nullptr;
        const Param& p = param(static_cast<uint32_t>(hint));
        if (p.keyLength != key.size() || std::memcmp(m_Text.get() + p.keyOffset, key.data(), key.size()) != 0)
            return nullptr;
        return &p;
    }
    std::string_view searchStringView(std::string_view key, uint64_t& hint);
    std::optional<std::string_view> searchOptionalStringView(std::string_view key, uint64_t& hint);
    const Param& param(uint32_t windowIndex) const { return (*m_Params)[m_FirstParam + windowIndex]; }
    std::string_view keyOf(const Param& p) const { return std::string_view(m_Text.get() + p.keyOffset, p.keyLength); }
    std::string_view valueOf(const Param& p) const {
        if (p.valueOffset == 0) return {};
        return std::string_view(m_Text.get() + p.valueOffset, p.valueLength);
    }
    bool flagValue(const Param& p) const;
    template <typename T>
    T getNumber(std::string_view key, uint64_t& hint);
    template <typename T>
    std::optional<T> getOptionalNumber(std::string_view key);

    std::shared_ptr<const char[]> m_Text;
    std::shared_ptr<const std::vector<Param>> m_Params;
    uint32_t m_TextStart = 0;
    uint32_t m_TextLength = 0;
    uint32_t m_FirstParam = 0;
    uint32_t m_ParamCount = 0;
    std::shared_ptr<const std::vector<MultiParamData>> m_Groups;
    int32_t m_LastError = 0;
};

}  // namespace com::velmora
