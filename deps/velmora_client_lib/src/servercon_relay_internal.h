// Helpers shared by the relay handlers' sources: walking a command's parameter groups with the command word
// set apart, and the text forms the host is handed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/parameterparser.h"

namespace com::velmora::relay_detail {

inline constexpr const char* kLogChannel = "SCHandler";

// The parameter groups of a command in order. The command word stands as the first parameter of the first
// group; it is no parameter of the command, so it is left out of the counts below. The group handed out is
// valid until the next call of next(): lists are read row by row.
class Command_Groups {
public:
    explicit Command_Groups(const ParameterParser& command) : m_records(command), m_empty(countsNothing(command)) {}

    // True when the command carries no parameter at all besides its word.
    bool empty() const { return m_empty; }
    // The next group, or null after the last one.
    ParameterParser* next() {
        ParameterParser* group = m_records.next();
        if (group) ++m_index;
        return group;
    }
    // True while the group last handed out is the first one.
    bool atFirst() const { return m_index == 1; }
    // The parameter count of the group last handed out, the command word not counted.
    uint32_t ownParameters(const ParameterParser& group) const {
        const uint32_t count = group.paramCount();
        return atFirst() && count > 0 ? count - 1 : count;
    }

private:
    static bool countsNothing(const ParameterParser& command) {
        return command.groups().size() <= 1 && command.paramCount() <= 1;
    }

    CommandGroupCursor m_records;
    bool m_empty;
    size_t m_index = 0;
};

// The group's last getter error as the handler's answer.
inline uint32_t failure(const ParameterParser& group) { return static_cast<uint32_t>(group.lastError()); }

// Reads the values of one group in order with one search hint. After the first getter that fails, the
// others read nothing and answer 0 or the empty text; error() is that getter's code (1539 or 1540), else 0.
// Texts are unescaped into buffers the reader keeps, so a reader started on group after group of a long list
// allocates only for its first rows.
class Row_Reader {
public:
    Row_Reader() = default;
    explicit Row_Reader(ParameterParser& group) { start(group); }
    Row_Reader(const Row_Reader&) = delete;
    Row_Reader& operator=(const Row_Reader&) = delete;

    // Starts on `group`: hint and error begin afresh; the texts read from the previous group become invalid.
    void start(ParameterParser& group) {
        m_group = &group;
        m_hint = 0;
        m_error = 0;
        m_used = 0;
    }

    uint16_t u16(const char* key) { return read(&ParameterParser::getUInt16, key); }
    uint32_t u32(const char* key) { return read(&ParameterParser::getUInt32, key); }
    int32_t i32(const char* key) { return read(&ParameterParser::getInt32, key); }
    uint64_t u64(const char* key) { return read(&ParameterParser::getUInt64, key); }
    bool flag(const char* key) { return read(&ParameterParser::getBool, key); }
    // The unescaped text, valid until start().
    const std::string& text(const char* key) {
        std::string& out = slot();
        if (m_error) {
            out.clear();
            return out;
        }
        const std::string_view value = m_group->getStringView(key, m_hint);
        m_error = failure(*m_group);
        unescapePaddedCommandValue(value, out);
        return out;
    }
    // A text that may be absent (then null); never fails. Valid until start().
    const std::string* optionalText(const char* key) {
        if (m_error) return nullptr;
        const std::optional<std::string_view> value = m_group->getOptionalStringView(key, m_hint);
        if (!value) return nullptr;
        std::string& out = slot();
        unescapePaddedCommandValue(*value, out);
        return &out;
    }
    // Whether the key is present; on a hit the next getter for it finds it at once. Never fails.
    bool has(const char* key) { return !m_error && m_group->hasParam(key, m_hint); }

    uint32_t error() const { return m_error; }
    // True when the key read last was the group's last parameter.
    bool atEnd() const { return m_hint == m_group->paramCount(); }

private:
    template <typename T>
    T read(T (ParameterParser::*getter)(std::string_view, uint64_t&), const char* key) {
        if (m_error) return T{};
        T value = (m_group->*getter)(key, m_hint);
        m_error = failure(*m_group);
        return value;
    }
    std::string& slot() {
        if (m_used == m_texts.size()) m_texts.emplace_back();
        return m_texts[m_used++];
    }

    ParameterParser* m_group = nullptr;
    uint64_t m_hint = 0;
    uint32_t m_error = 0;
    std::deque<std::string> m_texts;  // a deque: a text handed out stays where it is while more are added
    size_t m_used = 0;
};

// The optional text `key` of the group; empty when absent. Its search starts at the group's beginning and
// moves no other hint.
inline std::string optionalText(ParameterParser& group, const char* key) {
    uint64_t hint = 0;
    return group.getOptionalString(key, hint).value_or(std::string());
}

// Null for an empty text, so that "absent or empty" reaches the host as null.
inline const char* nullWhenEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// An optional unsigned 64-bit value that never fails its handler: absent or malformed reads as 0.
inline uint64_t lenientUInt64(ParameterParser& group, const char* key) {
    const std::optional<uint64_t> value = group.getOptionalUInt64(key);
    return value && group.lastError() == 0 ? *value : 0;
}

// Runs `row` (Row_Reader&, ParameterParser& group) on every group in order; the first nonzero answer ends the
// walk and is answered. 1539 for a command without parameters.
template <typename Row>
uint32_t forEachRow(ParameterParser& command, Row&& row) {
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    Row_Reader read;
    while (ParameterParser* group = groups.next()) {
        read.start(*group);
        if (const uint32_t error = row(read, *group)) return error;
    }
    return ERROR_ok;
}

}  // namespace com::velmora::relay_detail
