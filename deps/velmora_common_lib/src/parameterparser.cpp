#include "velmora_common_lib/src/parameterparser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora {

namespace {

const std::vector<ParameterParser::MultiParamData> kNoGroups;

bool isLeadingTrim(char c) { return c == '\r' || c == '\n' || c == ' '; }
bool isTrailingTrim(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '|'; }

// The text copy is padded with this many zero bytes, so the delimiter scan reads whole blocks (and so do
// readers of the values: at least 32 bytes are promised).
constexpr size_t kScanPadding = 64;

// Bits, one per byte of t[base, base + 64), of the blanks, "|" and "=" there.
inline uint64_t delimiterBits(const char* t, uint32_t base) {
    uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i equals = _mm_set1_epi8('=');
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base + 16 * i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, bar)), _mm_cmpeq_epi8(v, equals));
        bits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << (16 * i);
    }
#else
    for (uint32_t i = 0; i < 64; ++i) {
        const char c = t[base + i];
        bits |= static_cast<uint64_t>(c == ' ' || c == '|' || c == '=') << i;
    }
#endif
    return bits;
}

// Positions of every blank, "|" and "=" in t[begin, end), ascending, then `end` itself as a sentinel.
// The walk then steps from delimiter to delimiter instead of testing bytes. The list is the calling
// thread's and is reused; a very long one is let go after its parse (release()).
class Delimiter_List {
public:
    // Fills the list; returns its first entry.
    const uint32_t* find(const char* t, uint32_t begin, uint32_t end) {
        size_t count = 0;
        for (uint32_t base = begin; base < end; base += 64) {
            uint64_t bits = delimiterBits(t, base);
            if (end - base < 64) bits &= (uint64_t{1} << (end - base)) - 1;
            if (count + 64 > m_Capacity) grow(count + 64);
            uint32_t* out = m_Positions.get() + count;
            for (; bits != 0; bits &= bits - 1) *out++ = base + static_cast<uint32_t>(std::countr_zero(bits));
            count = static_cast<size_t>(out - m_Positions.get());
        }
        if (count + 1 > m_Capacity) grow(count + 1);
        m_Positions[count] = end;
        return m_Positions.get();
    }
    void release() {
        if (m_Capacity <= kKeptCapacity) return;
        m_Positions.reset();
        m_Capacity = 0;
    }

private:
    static constexpr size_t kKeptCapacity = size_t{1} << 18;

    void grow(size_t needed) {
        const size_t capacity = std::max(needed, m_Capacity * 2);
        std::unique_ptr<uint32_t[]> bigger(new uint32_t[capacity]);
        if (m_Capacity != 0) std::memcpy(bigger.get(), m_Positions.get(), m_Capacity * sizeof(uint32_t));
        m_Positions = std::move(bigger);
        m_Capacity = capacity;
    }

    std::unique_ptr<uint32_t[]> m_Positions;
    size_t m_Capacity = 0;
};

Delimiter_List& threadDelimiters() {
    thread_local Delimiter_List list;
    return list;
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

    std::shared_ptr<char[]> copy(new char[length + kScanPadding]);
    std::memcpy(copy.get(), text, length);
    std::memset(copy.get() + length, 0, kScanPadding);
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

    // About one parameter per 16 bytes of a typical list; more only costs a reallocation.
    params->reserve(m_TextLength / 16 + 8);
    Delimiter_List& delimiters = threadDelimiters();
    const uint32_t* d = delimiters.find(t, begin, end);  // d[0] >= begin; the last entry is `end`
    uint32_t p = begin;
    for (;;) {
        // Blanks and "|" between parameters; d[0] is the first delimiter at or after p.
        while (p < end && *d == p && t[p] != '=') {
            ++p;
            ++d;
        }
        if (p >= end) break;
        if (!groupOpen) {
            groupOpen = true;
            groupStart = p;
            groupFirstParam = static_cast<uint32_t>(params->size());
        }
        Param param{p, *d - p, 0, 0};
        p = *d;
        if (p < end && t[p] == '=') {
            // The value runs to the next blank or "|"; an "=" inside it is part of it.
            param.valueOffset = p + 1;
            do ++d;
            while (*d < end && t[*d] == '=');
            p = *d;
            param.valueLength = p - param.valueOffset;
        }
        params->push_back(param);
        if (p < end && t[p] == '|') {
            closeGroup(p);
            ++p;
            ++d;
        }
    }
    delimiters.release();
    if (groupOpen) closeGroup(end);
    m_ParamCount = static_cast<uint32_t>(params->size());
    return true;
}

const std::vector<ParameterParser::MultiParamData>& ParameterParser::groups() const {
    return m_Groups ? *m_Groups : kNoGroups;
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

namespace {

uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the `length` bytes at `a` equal those at `b`. Keys are short: up to 16 bytes are compared as two
// words each (which overlap when shorter), without a call.
inline bool sameBytes(const char* a, const char* b, size_t length) {
    if (length >= 8) {
        if (length > 16) return std::memcmp(a, b, length) == 0;
        return ((load64(a) ^ load64(b)) | (load64(a + length - 8) ^ load64(b + length - 8))) == 0;
    }
    if (length >= 4) return ((load32(a) ^ load32(b)) | (load32(a + length - 4) ^ load32(b + length - 4))) == 0;
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

int64_t ParameterParser::findKey(std::string_view key, uint64_t hint) const {
    if (m_ParamCount == 0) return -1;
    const uint32_t start = hint < m_ParamCount ? static_cast<uint32_t>(hint) : 0;
    const Param* const window = m_Params->data() + m_FirstParam;
    const char* const text = m_Text.get();
    // From the hint to the end, then from the start to the hint: two plain runs, most of whose steps are
    // one length comparison (an absent key of a row is looked for in every parameter).
    auto search = [&](uint32_t from, uint32_t to) -> int64_t {
        for (uint32_t i = from; i < to; ++i) {
            const Param& p = window[i];
            if (p.keyLength == key.size() && sameBytes(text + p.keyOffset, key.data(), key.size())) return i;
        }
        return -1;
    };
    const int64_t found = search(start, m_ParamCount);
    return found >= 0 ? found : search(0, start);
}

std::string ParameterParser::getString(std::string_view key, uint64_t& hint) {
    return unescapeCommandValue(getStringView(key, hint));
}

std::string_view ParameterParser::searchStringView(std::string_view key, uint64_t& hint) {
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

std::optional<std::string_view> ParameterParser::searchOptionalStringView(std::string_view key,
                                                                          uint64_t& hint) {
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
