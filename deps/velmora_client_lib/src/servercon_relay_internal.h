// Helpers shared by the handlers of server commands: walking a command's parameter groups with the command word
// set apart, and the text forms the host is handed.
#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <vector>

#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/strings/number.h"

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

// A text a Row_Reader handed out: unescaped, NUL-terminated, valid until the reader starts on another group.
// A view, so that a row's texts cost no string each.
class Row_Text {
public:
    Row_Text() = default;
    Row_Text(const char* data, size_t size) : m_data(data), m_size(size) {}

    const char* c_str() const { return m_data; }
    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {m_data, m_size}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(m_data, m_size); }
    friend bool operator==(const Row_Text& a, std::string_view b) { return a.view() == b; }

private:
    const char* m_data = "";
    size_t m_size = 0;
};

// Reads the values of one group in order with one search hint. After the first getter that fails, the
// others read nothing and answer 0 or the empty text; error() is that getter's code (1539 or 1540), else 0.
// Texts are unescaped side by side into one buffer the reader keeps (each value's unescaped form is never
// longer than the value, so a row's texts fit into its text's length), and a reader started on group after
// group of a long list allocates only for its first rows.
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
        m_spilled.clear();
        const size_t room = size_t{group.textLength()} + kRoomPastTexts;
        if (m_capacity < room) {
            m_capacity = std::max(room, 2 * m_capacity);
            m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
        }
        m_next = m_buffer.get();
    }

    uint16_t u16(const char* key) { return read(&ParameterParser::getUInt16, key); }
    uint32_t u32(const char* key) { return read(&ParameterParser::getUInt32, key); }
    int32_t i32(const char* key) { return read(&ParameterParser::getInt32, key); }
    uint64_t u64(const char* key) { return read(&ParameterParser::getUInt64, key); }
    bool flag(const char* key) { return read(&ParameterParser::getBool, key); }
    // The unescaped text, valid until start(). The text getters are always inlined: a list's rows call them
    // for every value, and only inlined does the key's length and bytes fold into the comparison at the hint.
    [[gnu::always_inline]] Row_Text text(const char* key) {
        if (m_error) return {};
        const std::string_view value = m_group->getStringView(key, m_hint);
        m_error = failure(*m_group);
        return unescaped(value);
    }
    // A text that may be absent (then none); never fails. Valid until start().
    [[gnu::always_inline]] std::optional<Row_Text> optionalText(const char* key) {
        if (m_error) return std::nullopt;
        const std::optional<std::string_view> value = m_group->getOptionalStringView(key, m_hint);
        if (!value) return std::nullopt;
        return unescaped(*value);
    }
    // An unsigned 64-bit value that never fails the row: absent or malformed reads as 0.
    uint64_t lenientU64(const char* key) {
        if (m_error) return 0;
        const std::optional<std::string_view> value = m_group->getOptionalStringView(key, m_hint);
        if (!value) return 0;
        std::error_code error;
        const uint64_t number = strings::parse_number<uint64_t>(value->data(), value->size(), error, 10);
        return error ? 0 : number;
    }
    // Whether the key is present; on a hit the next getter for it finds it at once. Never fails.
    bool has(const char* key) { return !m_error && m_group->hasParam(key, m_hint); }

    uint32_t error() const { return m_error; }
    // The group the reader was started on.
    ParameterParser& group() const { return *m_group; }
    // True when the key read last was the group's last parameter.
    bool atEnd() const { return m_hint == m_group->paramCount(); }

private:
    // What the unescaping may write past a value's own length, and the NUL.
    static constexpr size_t kRoomPastTexts = 16 + 1;

    template <typename T>
    T read(T (ParameterParser::*getter)(std::string_view, uint64_t&), const char* key) {
        if (m_error) return T{};
        T value = (m_group->*getter)(key, m_hint);
        m_error = failure(*m_group);
        return value;
    }
    [[gnu::always_inline]] Row_Text unescaped(std::string_view value) {
        char* out = m_next;
        // A key read twice adds its value twice: past the row's own length, the text goes to a buffer of its own.
        if (static_cast<size_t>(m_buffer.get() + m_capacity - out) < value.size() + kRoomPastTexts)
            out = m_spilled.emplace_back(std::make_unique_for_overwrite<char[]>(value.size() + kRoomPastTexts)).get();
        char* const end = unescapePaddedCommandValueInto(value, out);
        *end = '\0';
        if (out == m_next) m_next = end + 1;
        return Row_Text(out, static_cast<size_t>(end - out));
    }

    ParameterParser* m_group = nullptr;
    uint64_t m_hint = 0;
    uint32_t m_error = 0;
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;
    char* m_next = nullptr;
    std::vector<std::unique_ptr<char[]>> m_spilled;
};

// The optional text `key` of the group; empty when absent. Its search starts at the group's beginning and
// moves no other hint.
inline std::string optionalText(ParameterParser& group, const char* key) {
    uint64_t hint = 0;
    return group.getOptionalString(key, hint).value_or(std::string());
}

// optionalText of the command's first group.
inline std::string firstGroupText(const ParameterParser& command, const char* key) {
    CommandFirstGroup first(command);
    return optionalText(*first, key);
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

// ---- The table a notice or list is read by ----
// Most of the server's lists and notices go to the host as they are: a row's values read by name, then one
// callback with the connection id and those values. A handler names the callback and the row's fields in the
// callback's order; relayRows and relayFirstRow do the reading, the error check and the call.
namespace field {
struct Text {
    const char* key;
    Row_Text read(Row_Reader& r) const { return r.text(key); }
};
struct U16 {
    const char* key;
    uint16_t read(Row_Reader& r) const { return r.u16(key); }
};
struct I32 {
    const char* key;
    int32_t read(Row_Reader& r) const { return r.i32(key); }
};
struct U64 {
    const char* key;
    uint64_t read(Row_Reader& r) const { return r.u64(key); }
};
// A value the host gets whatever the row holds.
template <typename T>
struct Fixed {
    T value;
    T read(Row_Reader&) const { return value; }
};
}  // namespace field

// What a field's value is handed to the host as: a text as its C string, a number as it is.
inline const char* handOver(const Row_Text& text) { return text.c_str(); }
template <typename T>
    requires std::is_arithmetic_v<T>
T handOver(T value) { return value; }

// Reads the fields of the row in the order given (so a failing one's code is answered and nothing is
// delivered), then calls `deliver` (ParameterParser& group, values...) with the row's group and the values as
// read (texts as Row_Text) and answers what it answers (0 when it answers nothing).
template <typename Deliver, typename... Fields>
uint32_t readRow(Row_Reader& read, Deliver&& deliver, const Fields&... fields) {
    const std::tuple values{fields.read(read)...};   // braced: read left to right
    if (read.error()) return read.error();
    const auto call = [&](const auto&... value) { return deliver(read.group(), value...); };
    if constexpr (std::is_void_v<decltype(std::apply(call, values))>) {
        std::apply(call, values);
        return ERROR_ok;
    } else {
        return std::apply(call, values);
    }
}

// readRow on every group in order (1539 for a command without parameters); the first nonzero answer ends the walk.
template <typename Deliver, typename... Fields>
uint32_t readRows(ParameterParser& command, Deliver&& deliver, const Fields&... fields) {
    return forEachRow(command, [&](Row_Reader& read, ParameterParser&) { return readRow(read, deliver, fields...); });
}

// readRow on a one-shot notice: its values are those of the first group.
template <typename Deliver, typename... Fields>
uint32_t readFirstRow(const ParameterParser& command, Deliver&& deliver, const Fields&... fields) {
    CommandFirstGroup first(command);
    Row_Reader read(*first);
    return readRow(read, deliver, fields...);
}

// Reads the fields of the row, then calls `callback` (none: nothing) with `id` and the values.
template <typename Callback, typename... Fields>
uint32_t relayRow(Row_Reader& read, uint64_t id, Callback* callback, const Fields&... fields) {
    return readRow(
        read,
        [&](ParameterParser&, const auto&... value) {
            if (callback) callback(id, handOver(value)...);
        },
        fields...);
}

// Every row of a list (1539 for a command without parameters).
template <typename Callback, typename... Fields>
uint32_t relayRows(ParameterParser& command, uint64_t id, Callback* callback, const Fields&... fields) {
    return forEachRow(command, [&](Row_Reader& read, ParameterParser&) { return relayRow(read, id, callback, fields...); });
}

// A one-shot notice: its values are those of the first group.
template <typename Callback, typename... Fields>
uint32_t relayFirstRow(const ParameterParser& command, uint64_t id, Callback* callback, const Fields&... fields) {
    CommandFirstGroup first(command);
    Row_Reader read(*first);
    return relayRow(read, id, callback, fields...);
}

}  // namespace com::velmora::relay_detail
