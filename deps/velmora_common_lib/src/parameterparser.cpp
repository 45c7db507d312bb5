#include "velmora_common_lib/src/parameterparser.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora {

namespace {

const std::vector<ParameterParser::MultiParamData> kNoGroups;

bool isLeadingTrim(char c) { return c == '\r' || c == '\n' || c == ' '; }
bool isTrailingTrim(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '|'; }

// Byte classes of the walk: bit 1 ends a key (blank, "=", "|"), bit 2 ends a value (blank, "|").
constexpr std::array<uint8_t, 256> makeStopTable() {
    std::array<uint8_t, 256> t{};
    t[' '] = 3;
    t['|'] = 3;
    t['='] = 1;
    return t;
}
constexpr std::array<uint8_t, 256> kStop = makeStopTable();
constexpr uint8_t kEndsKey = 1;
constexpr uint8_t kEndsValue = 2;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// High bit set in each byte of `word` equal to `b`; the lowest set bit is always exact (bits above it may
// be false hits caused by the borrow, which the caller never looks at).
inline uint64_t bytesEqual(uint64_t word, uint8_t b) {
    const uint64_t x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// First position at or after `p` (before `end`) whose byte has a bit of `mask`. Keys and values are read
// eight bytes at a time, since scanning them is most of the parse.
inline uint32_t scanTo(const char* t, uint32_t p, uint32_t end, uint8_t mask) {
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, t + p, 8);
        uint64_t hits = bytesEqual(word, ' ') | bytesEqual(word, '|');
        if (mask & kEndsKey) hits |= bytesEqual(word, '=');
        if (hits) {
            if constexpr (std::endian::native == std::endian::little)
                return p + static_cast<uint32_t>(std::countr_zero(hits) / 8);
            break;  // big-endian: finish with the byte loop
        }
        p += 8;
    }
    while (p < end && !(kStop[static_cast<unsigned char>(t[p])] & mask)) ++p;
    return p;
}

bool isFlagTrue(const std::string& v) { return v.empty() || v == "1" || v == "true" || v == "TRUE"; }

}  // namespace

ParameterParser::ParameterParser(const char* text, bool& result, size_t length) { result = parse(text, length); }

ParameterParser::ParameterParser(const std::string& text, bool& result) { result = parse(text); }

bool ParameterParser::parse(const char* text, size_t length) {
    m_Text.reset();
    auto params = std::make_shared<std::vector<Param>>();
    params->reserve(8);
    auto groups = std::make_shared<std::vector<MultiParamData>>();
    m_Params = params;
    m_Groups = groups;
    m_TextStart = m_TextLength = m_FirstParam = m_ParamCount = 0;

    if (text == nullptr) return length == 0;
    if (length == 0) length = std::strlen(text);
    if (length == 0) return true;
    // Offsets are 32-bit: a longer text cannot be described and is refused rather than read wrongly.
    if (length > std::numeric_limits<uint32_t>::max()) return false;

    std::shared_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    m_Text = copy;
    const char* t = copy.get();

    uint32_t begin = 0;
    uint32_t end = static_cast<uint32_t>(length);
    while (begin < end && isLeadingTrim(t[begin])) ++begin;
    while (end > begin && isTrailingTrim(t[end - 1])) --end;
    m_TextStart = begin;
    m_TextLength = end - begin;

    bool groupOpen = false;
    uint32_t groupStart = 0;
    uint32_t groupFirstParam = 0;
    auto closeGroup = [&](uint32_t groupEnd) {
        groups->push_back({groupStart, groupEnd - groupStart, groupFirstParam,
                           static_cast<uint32_t>(params->size()) - groupFirstParam});
        groupOpen = false;
    };

    uint32_t p = begin;
    while (p < end) {
        while (p < end && (t[p] == ' ' || t[p] == '|')) ++p;
        if (p == end) break;
        if (!groupOpen) {
            groupOpen = true;
            groupStart = p;
            groupFirstParam = static_cast<uint32_t>(params->size());
        }
        Param param{p, 0, 0, 0};
        p = scanTo(t, p, end, kEndsKey);
        param.keyLength = p - param.keyOffset;
        if (p < end && t[p] == '=') {
            ++p;
            param.valueOffset = p;
            p = scanTo(t, p, end, kEndsValue);
            param.valueLength = p - param.valueOffset;
        }
        params->push_back(param);
        if (p < end && t[p] == '|') {
            closeGroup(p);
            ++p;
        }
    }
    if (groupOpen) closeGroup(end);
    m_ParamCount = static_cast<uint32_t>(params->size());
    return true;
}

const std::vector<ParameterParser::MultiParamData>& ParameterParser::groups() const {
    return m_Groups ? *m_Groups : kNoGroups;
}

std::string_view ParameterParser::keyOf(const Param& p) const {
    return std::string_view(m_Text.get() + p.keyOffset, p.keyLength);
}

std::string_view ParameterParser::valueOf(const Param& p) const {
    if (p.valueOffset == 0) return {};
    return std::string_view(m_Text.get() + p.valueOffset, p.valueLength);
}

bool ParameterParser::flagValue(const Param& p) const { return isFlagTrue(unescapeCommandValue(valueOf(p))); }

std::string_view ParameterParser::keyAt(uint32_t index) const { return keyOf(param(index)); }

std::string ParameterParser::valueAt(uint32_t index) {
    m_LastError = ERROR_ok;
    return unescapeCommandValue(valueOf(param(index)));
}

std::string_view ParameterParser::valueViewAt(uint32_t index) {
    m_LastError = ERROR_ok;
    return valueOf(param(index));
}

std::string ParameterParser::tokenAt(uint32_t index) const {
    const Param& p = param(index);
    const uint32_t end = p.valueOffset != 0 ? p.valueOffset + p.valueLength : p.keyOffset + p.keyLength;
    return unescapeCommandValue(std::string_view(m_Text.get() + p.keyOffset, end - p.keyOffset));
}

bool ParameterParser::flagAt(uint32_t index, bool defaultValue) {
    const Param& p = param(index);
    if (p.keyLength == 0) return defaultValue;
    m_LastError = ERROR_ok;
    return flagValue(p);
}

std::string ParameterParser::recordText() const {
    if (!m_Text) return {};
    return std::string(m_Text.get() + m_TextStart, m_TextLength);
}

int64_t ParameterParser::findKey(std::string_view key, uint64_t hint) const {
    if (m_ParamCount == 0) return -1;
    const uint32_t start = hint < m_ParamCount ? static_cast<uint32_t>(hint) : 0;
    uint32_t i = start;
    do {
        if (keyOf(param(i)) == key) return i;
        if (++i == m_ParamCount) i = 0;
    } while (i != start);
    return -1;
}

std::string ParameterParser::getString(std::string_view key, uint64_t& hint) {
    return unescapeCommandValue(getStringView(key, hint));
}

std::string_view ParameterParser::getStringView(std::string_view key, uint64_t& hint) {
    int64_t i = findKey(key, hint);
    if (i < 0) {
        m_LastError = ERROR_parameter_not_found;
        return {};
    }
    hint = static_cast<uint64_t>(i) + 1;
    m_LastError = ERROR_ok;
    return valueOf(param(static_cast<uint32_t>(i)));
}

std::optional<std::string> ParameterParser::getOptionalString(std::string_view key, uint64_t& hint) {
    const std::optional<std::string_view> view = getOptionalStringView(key, hint);
    if (!view) return std::nullopt;
    return unescapeCommandValue(*view);
}

std::optional<std::string_view> ParameterParser::getOptionalStringView(std::string_view key, uint64_t& hint) {
    int64_t i = findKey(key, hint);
    m_LastError = ERROR_ok;
    if (i < 0) return std::nullopt;
    hint = static_cast<uint64_t>(i) + 1;
    return valueOf(param(static_cast<uint32_t>(i)));
}

template <typename T>
T ParameterParser::getNumber(std::string_view key, uint64_t& hint) {
    int64_t i = findKey(key, hint);
    if (i < 0) {
        m_LastError = ERROR_parameter_not_found;
        return 0;
    }
    hint = static_cast<uint64_t>(i) + 1;
    // Numbers never contain escapable bytes, so the escaped value is read as it stands.
    std::string_view v = valueOf(param(static_cast<uint32_t>(i)));
    std::error_code error;
    T value = strings::parse_number<T>(v.data(), v.size(), error, 10);
    if (error) {
        m_LastError = ERROR_parameter_convert;
        return 0;
    }
    m_LastError = ERROR_ok;
    return value;
}

template <typename T>
std::optional<T> ParameterParser::getOptionalNumber(std::string_view key) {
    const int64_t i = findKey(key, 0);
    if (i < 0) {
        m_LastError = ERROR_ok;
        return std::nullopt;
    }
    uint64_t hint = static_cast<uint64_t>(i);  // the search starts on the key found
    return getNumber<T>(key, hint);
}

uint16_t ParameterParser::getUInt16(std::string_view key, uint64_t& hint) { return getNumber<uint16_t>(key, hint); }
uint32_t ParameterParser::getUInt32(std::string_view key, uint64_t& hint) { return getNumber<uint32_t>(key, hint); }
int32_t ParameterParser::getInt32(std::string_view key, uint64_t& hint) { return getNumber<int32_t>(key, hint); }
uint64_t ParameterParser::getUInt64(std::string_view key, uint64_t& hint) { return getNumber<uint64_t>(key, hint); }
float ParameterParser::getFloat(std::string_view key, uint64_t& hint) { return getNumber<float>(key, hint); }
double ParameterParser::getDouble(std::string_view key, uint64_t& hint) { return getNumber<double>(key, hint); }

std::optional<uint16_t> ParameterParser::getOptionalUInt16(std::string_view key) { return getOptionalNumber<uint16_t>(key); }
std::optional<uint32_t> ParameterParser::getOptionalUInt32(std::string_view key) { return getOptionalNumber<uint32_t>(key); }
std::optional<int32_t> ParameterParser::getOptionalInt32(std::string_view key) { return getOptionalNumber<int32_t>(key); }
std::optional<uint64_t> ParameterParser::getOptionalUInt64(std::string_view key) { return getOptionalNumber<uint64_t>(key); }
std::optional<float> ParameterParser::getOptionalFloat(std::string_view key) { return getOptionalNumber<float>(key); }
std::optional<double> ParameterParser::getOptionalDouble(std::string_view key) { return getOptionalNumber<double>(key); }

bool ParameterParser::getBool(std::string_view key, uint64_t& hint) {
    int64_t i = findKey(key, hint);
    if (i < 0) {
        m_LastError = ERROR_parameter_not_found;
        return false;
    }
    hint = static_cast<uint64_t>(i) + 1;
    const std::string v = unescapeCommandValue(valueOf(param(static_cast<uint32_t>(i))));
    m_LastError = ERROR_ok;
    if (v == "1" || v == "true" || v == "TRUE") return true;
    if (v == "0" || v == "false" || v == "FALSE") return false;
    m_LastError = ERROR_parameter_convert;
    return false;
}

std::optional<bool> ParameterParser::getOptionalBool(std::string_view key) {
    uint64_t hint = 0;
    if (findKey(key, 0) < 0) {
        m_LastError = ERROR_ok;
        return std::nullopt;
    }
    return getBool(key, hint);
}

bool ParameterParser::hasParam(std::string_view key, uint64_t& hint) {
    int64_t i = findKey(key, hint);
    if (i < 0) return false;
    hint = static_cast<uint64_t>(i);
    return true;
}

bool ParameterParser::getFlag(std::string_view key, uint64_t& hint, bool defaultValue) {
    int64_t i = findKey(key, hint);
    if (i < 0) return defaultValue;
    hint = static_cast<uint64_t>(i);
    m_LastError = ERROR_ok;
    return flagValue(param(static_cast<uint32_t>(i)));
}

}  // namespace com::velmora
