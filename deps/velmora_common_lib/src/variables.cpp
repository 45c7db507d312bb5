// Typed property sets: storage, conversions between value types, and the command-text readers and writers.
#include "velmora_common_lib/src/variables.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/strings/local_encoding.h"
#include "velmora_common_lib/src/strings/number.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {
namespace {

const char* const kLogChannel = "Variables";

// The process ends through _exit, so no destructors or exit handlers run after the log entry. Work
// that must survive a broken invariant has to be finished before this is called.
[[noreturn]] void critical(const std::string& message) {
    logging::logMessage(message, logging::LogLevel_CRITICAL, kLogChannel, 0);
    _exit(1);  // a critical entry never returns
}

// Used in the default branches of the type switches. Being noreturn, it lets value-returning
// functions end there without a return statement.
[[noreturn]] void invalidType() { critical("Invalid VariableType"); }

// ---- numbers and text ----------------------------------------------------------------------------------

// The double rounded to single precision and widened back. Values beyond the single range become infinite,
// as an IEEE narrowing would make them, without relying on an out-of-range conversion.
double toSingle(double value) {
    if (std::isnan(value) || std::isinf(value)) return value;
    // Halfway between the largest float and the next power of two: from here on rounding gives infinity.
    constexpr double kOverflow = 3.4028235677973366e38;
    // The cast below is reached only by values that round to a finite float. Anything between the
    // largest float and kOverflow still rounds down to that float, while 1e39 becomes infinity
    // here and -1e39 negative infinity through copysign.
    if (std::fabs(value) >= kOverflow) return std::copysign(std::numeric_limits<double>::infinity(), value);
    return static_cast<double>(static_cast<float>(value));
}

// Truncation toward zero to a signed 64-bit integer; a NaN gives 0, values beyond the range saturate.
int64_t truncToI64(double value) {
    if (std::isnan(value)) return 0;
    // Both limits, 2^63 and -2^63, are exact as doubles, but the largest int64_t is not. Comparing
    // with >= against 2^63 therefore keeps the cast below within the range the language defines.
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Truncation toward zero to 64 bits; negative values as their two's complement, large ones saturate.
uint64_t truncToU64(double value) {
    if (value >= 9223372036854775808.0) {
        return value >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max()
                                               : static_cast<uint64_t>(value);
    }
    // Handles everything below 2^63, including negatives and NaN. For example -1.5 truncates to -1
    // and becomes 18446744073709551615, and a NaN, which fails the comparison above, becomes 0.
    return static_cast<uint64_t>(truncToI64(value));
}

// The 32-bit forms keep the low 32 bits of the 64-bit result and do not saturate at 32 bits.
// 4294967298.0 gives 2, 3000000000.0 gives -1294967296 as signed, and 1e30 saturates at 64 bits
// first and so gives -1.
int32_t truncToI32(double value) { return static_cast<int32_t>(static_cast<uint32_t>(truncToI64(value))); }
uint32_t truncToU32(double value) { return static_cast<uint32_t>(truncToI64(value)); }

// Goes through toSingle because narrowing a finite double beyond the float range directly has no
// defined result. The text carries float precision only: 16777217.0 is written as the float
// 16777216.
std::string doubleText(double value) { return strings::to_string(static_cast<float>(toSingle(value))); }

// The result goes into out whether or not parsing succeeded, so a caller that passes live storage
// loses its old value on bad text. The boolean result is the only sign of failure.
template <typename T>
bool parseInteger(StringRef text, T& out) {
    std::error_code error;
    out = strings::parse_number<T>(text.data(), text.size(), error, 10);
    return !error;
}

// Text is read at float precision, the same precision doubleText writes, and then widened, so
// "0.1" yields 0.10000000149011612. On failure out is forced to 0.0.
bool parseSingle(StringRef text, double& out) {
    std::error_code error;
    out = static_cast<double>(strings::parse_number<float>(text.data(), text.size(), error, 10));
    if (error) out = 0.0;
    return !error;
}

// Removes blanks (character 32 only) from both ends.
StringRef trimBlanks(StringRef text) {
    const char* begin = text.begin();
    const char* end = text.end();
    while (begin != end && *begin == ' ') ++begin;
    while (end != begin && end[-1] == ' ') --end;
    return StringRef(begin, static_cast<size_t>(end - begin));
}

// The unsigned write form: blanks trimmed, "-1" for all bits set, otherwise digits only.
template <typename T>
bool parseUnsignedSetting(StringRef text, T& out) {
    const StringRef trimmed = trimBlanks(text);
    // Tested after trimming, so "  -1 " also gives all bits set, 4294967295 for a 32-bit entry.
    // Other text goes to the parser without its outer blanks.
    if (trimmed.view() == "-1") {
        out = std::numeric_limits<T>::max();
        return true;
    }
    return parseInteger<T>(trimmed, out);
}

std::string indexText(size_t index) { return strings::to_string(static_cast<uint64_t>(index)); }

// Set bits of a word. Written out: the build does not assume a bit-count instruction, and std::popcount
// would then be a library call on every property read.
inline size_t bitCount(uint64_t x) {
    // Counts are summed in parallel: first per pair of bits, then per group of four, then per
    // byte. For 0xB (1011) the pairs become 01 and 10, which add up to 3 in their group of four.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    // The multiplication adds all eight byte counts into the top byte, and the shift brings that
    // byte down. The sum is at most 64, so it cannot overflow the byte.
    return static_cast<size_t>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace

// ---- VariableEntry --------------------------------------------------------------------------------------

uint64_t VariableEntry::blockSizeFor(uint64_t length) {
    const uint64_t needed = sizeof(TextBlock) + length;
    // Rounds up to the next multiple of 16, header included. A length of 5 needs 21 bytes and gets
    // 32; 16 also fits in 32, 17 needs 48, and a length of 0 still gives 16.
    return (needed + kBlockStep - 1) / kBlockStep * kBlockStep;
}

StringRef VariableEntry::text() const {
    if (value.text == nullptr) return StringRef();
    return StringRef(value.text->bytes(), static_cast<size_t>(value.text->length));
}

// The entry must already be of type vt_string with value.text either null or a block it owns,
// because the pointer is read before anything else. A block is kept when the text gets shorter,
// even when it becomes empty, so repeated writes of similar length do not allocate.
void VariableEntry::storeText(StringRef text) {
    if (value.text != nullptr && value.text->blockSize >= blockSizeFor(text.size())) {
        // Reused in place; memmove because the text may view this very block.
        if (!text.empty()) std::memmove(value.text->bytes(), text.data(), text.size());
        value.text->length = text.size();
        return;
    }
    if (text.empty()) {
        freeText();
        return;
    }
    const uint64_t size = blockSizeFor(text.size());
    // The new block is allocated and filled before the old one is freed. A failed allocation thus
    // leaves the old text in place, and a text that views the old block is still readable while it
    // is copied.
    auto* block = static_cast<TextBlock*>(::operator new(static_cast<size_t>(size)));
    block->length = text.size();
    block->blockSize = size;
    std::memcpy(block->bytes(), text.data(), text.size());
    freeText();
    value.text = block;
}

void VariableEntry::freeText() {
    // The type is checked first because the pointer shares its storage with the numbers: for a
    // vt_int entry the same bytes would be taken for an address. Callers must therefore free
    // before they change type or overwrite value.
    if (type == vt_string && value.text != nullptr) {
        ::operator delete(value.text);
        value.text = nullptr;
    }
}

VariableEntry::VariableEntry(const VariableEntry& other) : flags(other.flags), type(other.type), isSet(other.isSet) {
    if (type == vt_string) {
        // storeText treats a non-null pointer as a block to reuse, so the pointer has to be null
        // before the call. A plain copy of the union would leave two entries owning one block.
        value.text = nullptr;
        storeText(other.text());
    } else {
        value = other.value;
    }
}

VariableEntry::VariableEntry(VariableEntry&& other) noexcept
    : value(other.value), flags(other.flags), type(other.type), isSet(other.isSet) {
    // Ownership has moved with the pointer. Without this reset both destructors would free the
    // same block.
    if (other.type == vt_string) other.value.text = nullptr;
}

VariableEntry& VariableEntry::operator=(const VariableEntry& other) {
    if (this == &other) return *this;
    // Two text entries go straight to storeText, which can reuse the block already held here.
    if (type == vt_string && other.type == vt_string) {
        storeText(other.text());
    } else {
        // Runs while type still names the old content, so an old text block is released. When the
        // source is a text, type and a null pointer are set before the copy, so an allocation
        // failure leaves a valid entry with an empty text.
        freeText();
        if (other.type == vt_string) {
            type = vt_string;
            value.text = nullptr;
            storeText(other.text());
        } else {
            value = other.value;
        }
    }
    flags = other.flags;
    type = other.type;
    isSet = other.isSet;
    return *this;
}

VariableEntry& VariableEntry::operator=(VariableEntry&& other) noexcept {
    if (this == &other) return *this;
    // The block held here must go before value is overwritten, since the pointer in value is the
    // only reference to it.
    freeText();
    value = other.value;
    flags = other.flags;
    type = other.type;
    isSet = other.isSet;
    if (other.type == vt_string) other.value.text = nullptr;
    return *this;
}

VariableEntry::~VariableEntry() { freeText(); }

// ---- Variables: lifetime --------------------------------------------------------------------------------

Variables::Variables(const VariablesPrototype& prototype)
    : m_Prototype(prototype), m_Count(static_cast<uint32_t>(prototype.getVariableCount())) {
    // The ownership mask has two 64-bit words, so 128 indexes is the limit. A higher index would
    // address a word beyond m_Owned.
    VL_ASSERT(prototype.getVariableCount() <= kMaxIndexes, kLogChannel);
}

Variables::Variables(const Variables& other)
    : m_Prototype(other.m_Prototype), m_Count(other.m_Count), m_Changes(other.m_Changes) {
    copyOwnedFrom(other);
}

Variables::Variables(Variables&& other) noexcept
    : m_Prototype(other.m_Prototype), m_Entries(other.m_Entries), m_Count(other.m_Count), m_Changes(other.m_Changes) {
    for (size_t w = 0; w < kMaskWords; ++w) {
        m_Owned[w] = other.m_Owned[w];
        other.m_Owned[w] = 0;
    }
    other.m_Entries = nullptr;
    // With a count of 0 the index check rejects every index on the moved-from set, and loops over
    // its indexes do nothing. Its change count still rises, so values computed from it earlier are
    // recognised as stale.
    other.m_Count = 0;
    ++other.m_Changes;
}

Variables& Variables::operator=(const Variables& original) {
    if (this == &original) return *this;
    // The prototype is held by reference and cannot be rebound by assignment. Entries from another
    // prototype would be read under the wrong names, types and defaults.
    VL_ASSERT(&original.m_Prototype == &this->m_Prototype, kLogChannel);
    releaseOwned();
    m_Count = original.m_Count;
    copyOwnedFrom(original);
    // The counter advances from this set's own value and is not taken from the original. If both
    // stood at 5, copying the counter would leave it at 5, and a Variables_Reading that computed
    // at 5 would keep returning the old values.
    ++m_Changes;
    return *this;
}

Variables& Variables::operator=(Variables&& other) {
    if (this == &other) return *this;
    VL_ASSERT(&other.m_Prototype == &this->m_Prototype, kLogChannel);
    // Own entries are released before the other set's array is taken over, because replacing
    // m_Entries does not free what it pointed to.
    releaseOwned();
    m_Entries = other.m_Entries;
    m_Count = other.m_Count;
    for (size_t w = 0; w < kMaskWords; ++w) {
        m_Owned[w] = other.m_Owned[w];
        other.m_Owned[w] = 0;
    }
    other.m_Entries = nullptr;
    other.m_Count = 0;
    ++m_Changes;
    ++other.m_Changes;
    return *this;
}

Variables::~Variables() { releaseOwned(); }

size_t Variables::ownedCount() const {
    size_t count = 0;
    for (uint64_t word : m_Owned) count += bitCount(word);
    return count;
}

// Counts the owned indexes below this one. With 3, 10 and 70 owned, index 10 is at position 1 and
// index 70 at position 2. For an index without an entry, such as 5, the result is the place where
// its entry would be inserted, here 1.
inline size_t Variables::positionOf(size_t index) const {
    const size_t word = index >> 6;
    // The mask keeps only the bits below the index within its word. At bit 0 it is empty, so the
    // index itself is never counted.
    size_t position = bitCount(m_Owned[word] & ((uint64_t{1} << (index & 63)) - 1));
    for (size_t w = 0; w < word; ++w) position += bitCount(m_Owned[w]);
    return position;
}

// Overwrites m_Entries without freeing it, so the set must hold no entries on the call: the copy
// constructor starts with null, and assignment calls releaseOwned first. The mask is copied last,
// once the entries it describes are in place.
void Variables::copyOwnedFrom(const Variables& other) {
    const size_t count = other.ownedCount();
    // Held by the pointer until every text is copied: a failed copy frees what was made.
    std::unique_ptr<VariableEntry[]> copied(count == 0 ? nullptr : new VariableEntry[count]);
    for (size_t i = 0; i < count; ++i) copied[i] = other.m_Entries[i];
    m_Entries = copied.release();
    for (size_t w = 0; w < kMaskWords; ++w) m_Owned[w] = other.m_Owned[w];
}

// Array and mask are cleared together, because ownsEntry reads the mask alone and would otherwise
// lead to a null array. Afterwards every valid index reads as its default, and a second call does
// nothing.
void Variables::releaseOwned() noexcept {
    delete[] m_Entries;
    m_Entries = nullptr;
    for (uint64_t& word : m_Owned) word = 0;
}

inline const VariableEntry& Variables::entryAt(size_t index) const {
    return ownsEntry(index) ? m_Entries[positionOf(index)] : m_Prototype.defaultEntry(index);
}

// Any call for an index without an entry replaces the whole array, so references from entryAt or
// an earlier ownEntry must not be kept across it. Text blocks change owner by pointer and their
// bytes stay where they are, so views of texts held by this set remain valid.
VariableEntry& Variables::ownEntry(size_t index) {
    const size_t position = positionOf(index);
    if (ownsEntry(index)) return m_Entries[position];
    // The set takes an entry of its own: the array grows by one, the default goes in at the index's place.
    // Both allocations come before anything moves, so a failed one leaves the set as it was.
    VariableEntry entry(m_Prototype.defaultEntry(index));
    const size_t count = ownedCount();
    auto* grown = new VariableEntry[count + 1];
    // With 3 and 10 owned, adding 5 gives position 1: entry 3 goes to slot 0, the new one to slot
    // 1 and entry 10 to slot 2. The order must follow the indexes, since positionOf finds entries
    // by counting mask bits.
    for (size_t i = 0; i < position; ++i) grown[i] = std::move(m_Entries[i]);
    grown[position] = std::move(entry);
    for (size_t i = position; i < count; ++i) grown[i + 1] = std::move(m_Entries[i]);
    delete[] m_Entries;
    m_Entries = grown;
    // Set only after the count was taken and the array replaced. From here on the mask and the
    // array length agree again.
    m_Owned[index >> 6] |= uint64_t{1} << (index & 63);
    return m_Entries[position];
}

// ---- Variables: validation ------------------------------------------------------------------------------

void Variables::reportInvalidIndex(size_t index) const {
    critical("checkItemIndexValid() on unregistered variable | Index:" + indexText(index));
}

void Variables::checkIsValidItem(size_t index) const {
    checkItemIndexValid(index);
    if (entryAt(index).type == vt_none) reportUninitialized("checkIsValidItem", index);
}

void Variables::reportUninitialized(const char* operation, size_t index) const {
    critical(std::string(operation) + "() on uninitialized variable | Index:" + indexText(index));
}

// Shared entry point of the typed reads. The returned reference may be to the prototype's default
// entry, which other sets also read, so it is const and allocates nothing for the set.
inline const VariableEntry& Variables::entryForRead(size_t index, const char* operation) const {
    checkItemIndexValid(index);
    const VariableEntry& entry = entryAt(index);
    if (entry.type == vt_none) reportUninitialized(operation, index);
    return entry;
}

// Shared entry point of the typed writes. The entry gets its type from the prototype's default and
// the setters never change it, so a set value is converted to the registered type, not the other
// way round.
VariableEntry& Variables::entryForWrite(size_t index, const char* operation) {
    checkItemIndexValid(index);
    if (m_Prototype.defaultEntry(index).type == vt_none) reportUninitialized(operation, index);
    VariableEntry& entry = ownEntry(index);
    // The mark and the change count come before the conversion. A setVariableAsString call that
    // fails therefore still leaves the entry marked as set.
    entry.isSet = 1;
    ++m_Changes;  // the caller writes the value next
    return entry;
}

// ---- Variables: typed reads -----------------------------------------------------------------------------

namespace {

// A stored text that is not a number: an error for callers that asked for one, else a broken invariant.
void convertFailed(int* error, const char* what, StringRef text) {
    // Returns only when the caller passed an error pointer; the getter then returns whatever the
    // parser left in its local value.
    if (error != nullptr) {
        *error = ERROR_parameter_convert;
        return;
    }
    critical(std::string("Could not convert string to ") + what + ": \"" + text.str() + "\"");
}

}  // namespace

int32_t Variables::getVariableAsInt(size_t index, int* error) const {
    if (error != nullptr) *error = 0;
    const VariableEntry& e = entryForRead(index, "getVariableAsInt");
    switch (e.type) {
        case vt_int: return e.value.i;
        case vt_uint: return static_cast<int32_t>(e.value.u);
        // Only the low 32 bits survive, without an error: 4294967297 reads as 1. Likewise a
        // vt_uint of 4294967295 reads as -1.
        case vt_uint64: return static_cast<int32_t>(static_cast<uint32_t>(e.value.u64));
        case vt_string: {
            int32_t v = 0;
            if (!parseInteger(e.text(), v)) convertFailed(error, "int", e.text());
            return v;
        }
        case vt_bool: return e.value.b ? 1 : 0;
        case vt_double: return truncToI32(e.value.d);
        default: invalidType();
    }
}

uint32_t Variables::getVariableAsUInt(size_t index, int* error) const {
    if (error != nullptr) *error = 0;
    const VariableEntry& e = entryForRead(index, "getVariableAsUInt");
    switch (e.type) {
        case vt_int: return static_cast<uint32_t>(e.value.i);
        case vt_uint: return e.value.u;
        case vt_uint64: return static_cast<uint32_t>(e.value.u64);
        case vt_string: {
            uint32_t v = 0;
            if (!parseInteger(e.text(), v)) convertFailed(error, "unsigned int", e.text());
            return v;
        }
        case vt_bool: return e.value.b ? 1u : 0u;
        case vt_double: return truncToU32(e.value.d);
        default: invalidType();
    }
}

uint64_t Variables::getVariableAsUInt64(size_t index, int* error) const {
    if (error != nullptr) *error = 0;
    const VariableEntry& e = entryForRead(index, "getVariableAsUInt64");
    switch (e.type) {
        // Widened as signed first, so -1 becomes 18446744073709551615. Going through uint32_t
        // would give 4294967295.
        case vt_int: return static_cast<uint64_t>(static_cast<int64_t>(e.value.i));
        case vt_uint: return e.value.u;
        case vt_uint64: return e.value.u64;
        case vt_string: {
            uint64_t v = 0;
            if (!parseInteger(e.text(), v)) convertFailed(error, "uint64", e.text());
            return v;
        }
        case vt_bool: return e.value.b ? 1u : 0u;
        case vt_double: return truncToU64(e.value.d);
        default: invalidType();
    }
}

bool Variables::getVariableAsBool(size_t index, int* error) const {
    if (error != nullptr) *error = 0;
    const VariableEntry& e = entryForRead(index, "getVariableAsBool");
    switch (e.type) {
        case vt_int: return e.value.i != 0;
        case vt_uint: return e.value.u != 0;
        case vt_uint64: return e.value.u64 != 0;
        // The comparison is on the exact text, so "", "00" and "false" all read as true, and no
        // conversion error can arise.
        case vt_string: return e.text().view() != "0";
        case vt_bool: return e.value.b != 0;
        // 0.5 reads as false (it truncates to 0); a NaN is not zero and reads as true.
        case vt_double: return std::isnan(e.value.d) || std::trunc(e.value.d) != 0.0;
        default: invalidType();
    }
}

double Variables::getVariableAsDouble(size_t index, int* error) const {
    if (error != nullptr) *error = 0;
    const VariableEntry& e = entryForRead(index, "getVariableAsDouble");
    switch (e.type) {
        case vt_int: return e.value.i;
        case vt_uint: return e.value.u;
        // A double holds integers exactly only up to 2^53; larger values are rounded to the
        // nearest one it can represent.
        case vt_uint64: return static_cast<double>(e.value.u64);
        case vt_string: {
            double v = 0.0;
            if (!parseSingle(e.text(), v)) convertFailed(error, "double", e.text());
            return v;
        }
        case vt_bool: return e.value.b ? 1.0 : 0.0;
        case vt_double: return e.value.d;
        default: invalidType();
    }
}

std::string Variables::getVariableAsString(size_t index, int* error) const {
    std::string scratch;
    const StringRef text = getVariableAsString(index, scratch, error);
    // The view may point into the local scratch string, so the copy has to be made before this
    // function returns.
    return text.str();
}

// A caller can pass one scratch string to several calls, but each number written there replaces
// the one before. A returned view of a number is valid only until scratch is next changed.
StringRef Variables::getVariableAsString(size_t index, std::string& scratch, int* error) const {
    if (error != nullptr) *error = 0;
    const VariableEntry& e = entryForRead(index, "getVariableAsString");
    switch (e.type) {
        case vt_int: scratch = strings::to_string(e.value.i); return StringRef(scratch);
        case vt_uint: scratch = strings::to_string(e.value.u); return StringRef(scratch);
        case vt_uint64: scratch = strings::to_string(e.value.u64); return StringRef(scratch);
        case vt_string: return e.text();
        case vt_bool: return e.value.b ? StringRef("1", 1) : StringRef("0", 1);
        case vt_double: scratch = doubleText(e.value.d); return StringRef(scratch);
        default: return StringRef();
    }
}

// ---- Variables: typed writes ----------------------------------------------------------------------------

void Variables::setVariableAsInt(size_t index, int32_t value) {
    VariableEntry& e = entryForWrite(index, "setVariableAsInt");
    switch (e.type) {
        case vt_int: e.value.i = value; break;
        case vt_uint: e.value.u = static_cast<uint32_t>(value); break;
        // Sign extension keeps -1 as all 64 bits set, the same value the "-1" text form stores.
        // getVariableAsInt reads it back as -1.
        case vt_uint64: e.value.u64 = static_cast<uint64_t>(static_cast<int64_t>(value)); break;
        case vt_string: e.storeText(StringRef(strings::to_string(value))); break;
        case vt_bool: e.value.b = value != 0; break;
        case vt_double: e.value.d = value; break;
        default: invalidType();
    }
}

void Variables::setVariableAsUInt(size_t index, uint32_t value) {
    VariableEntry& e = entryForWrite(index, "setVariableAsUInt");
    switch (e.type) {
        case vt_int: e.value.i = static_cast<int32_t>(value); break;
        case vt_uint: e.value.u = value; break;
        case vt_uint64: e.value.u64 = value; break;
        case vt_string: e.storeText(StringRef(strings::to_string(value))); break;
        case vt_bool: e.value.b = value != 0; break;
        case vt_double: e.value.d = value; break;
        default: invalidType();
    }
}

void Variables::setVariableAsUInt64(size_t index, const uint64_t& value) {
    VariableEntry& e = entryForWrite(index, "setVariableAsUInt64");
    switch (e.type) {
        case vt_int: e.value.i = static_cast<int32_t>(static_cast<uint32_t>(value)); break;
        case vt_uint: e.value.u = static_cast<uint32_t>(value); break;
        case vt_uint64: e.value.u64 = value; break;
        case vt_string: e.storeText(StringRef(strings::to_string(value))); break;
        case vt_bool: e.value.b = value != 0; break;
        case vt_double: e.value.d = static_cast<double>(value); break;
        default: invalidType();
    }
}

void Variables::setVariableAsBool(size_t index, bool value) {
    VariableEntry& e = entryForWrite(index, "setVariableAsBool");
    switch (e.type) {
        case vt_int: e.value.i = value ? 1 : 0; break;
        case vt_uint: e.value.u = value ? 1u : 0u; break;
        case vt_uint64: e.value.u64 = value ? 1u : 0u; break;
        case vt_string: e.storeText(value ? StringRef("1", 1) : StringRef("0", 1)); break;
        case vt_bool: e.value.b = value ? 1 : 0; break;
        case vt_double: e.value.d = value ? 1.0 : 0.0; break;
        default: invalidType();
    }
}

void Variables::setVariableAsDouble(size_t index, double value) {
    VariableEntry& e = entryForWrite(index, "setVariableAsDouble");
    switch (e.type) {
        case vt_int: e.value.i = truncToI32(value); break;
        case vt_uint: e.value.u = truncToU32(value); break;
        case vt_uint64: e.value.u64 = truncToU64(value); break;
        case vt_string: e.storeText(StringRef(doubleText(value))); break;
        // The value is compared without truncation, so 0.5 stores true in a vt_bool entry, whereas
        // a vt_double entry holding 0.5 reads as false.
        case vt_bool: e.value.b = value != 0.0; break;  // a NaN compares unequal to 0 and gives true
        case vt_double: e.value.d = value; break;
        default: invalidType();
    }
}

// The text may be a view of an entry in this same set: growing the array leaves text blocks where
// they are, and storeText copes with a view of its own block.
int Variables::setVariableAsString(size_t index, StringRef text) {
    VariableEntry& e = entryForWrite(index, "setVariableAsString");
    bool ok = true;
    switch (e.type) {
        // The parser writes straight into the entry, so unlike the boolean case below the old
        // number is lost when the text is bad. Blanks are trimmed for the unsigned types only.
        case vt_int: ok = parseInteger(text, e.value.i); break;
        case vt_uint: ok = parseUnsignedSetting(text, e.value.u); break;
        case vt_uint64: ok = parseUnsignedSetting(text, e.value.u64); break;
        case vt_string: e.storeText(text); break;
        case vt_bool:
            // An empty text counts as false here, which differs from reading an empty vt_string
            // entry as a boolean.
            if (text.empty() || text.view() == "0") {
                e.value.b = 0;
            } else if (text.view() == "1") {
                e.value.b = 1;
            } else {
                ok = false;  // the previous value stays
            }
            break;
        case vt_double: ok = parseSingle(text, e.value.d); break;
        default: critical("Invalid VariableType, " + strings::to_string(static_cast<uint32_t>(e.type)));
    }
    return ok ? 0 : ERROR_parameter_convert;
}

// ---- Variables: entry queries ---------------------------------------------------------------------------

uint32_t Variables::getVariableFlags(size_t index) const {
    checkIsValidItem(index);
    return entryAt(index).flags;
}

VariableType Variables::getVariableType(size_t index) const {
    checkIsValidItem(index);
    return entryAt(index).type;
}

uint8_t Variables::isVariableSet(size_t index) const {
    checkIsValidItem(index);
    return entryAt(index).isSet;
}

// Only the mark goes; the entry stays owned and keeps its written value, so reads do not fall back
// to the default. The change count stays the same because no value changed.
void Variables::clearVariableSet(size_t index) {
    checkItemIndexValid(index);
    // An entry the set does not hold is the default, never marked.
    if (ownsEntry(index)) m_Entries[positionOf(index)].isSet = 0;
}

// Looking at the owned entries is enough, because an index without one reads as an unmarked
// default. A mask of 0 matches nothing.
bool Variables::hasSetVariables(uint32_t mask) const {
    const size_t owned = ownedCount();
    for (size_t i = 0; i < owned; ++i) {
        if ((m_Entries[i].flags & mask) != 0 && m_Entries[i].isSet != 0) return true;
    }
    return false;
}

// ---- Variables: whole-set operations --------------------------------------------------------------------

bool Variables::entriesEqual(const VariableEntry& a, const VariableEntry& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case vt_none: return true;
        case vt_int:
        // Both 32-bit types are compared through the unsigned member: equal bits mean equal values
        // for either of them.
        case vt_uint: return a.value.u == b.value.u;
        case vt_uint64: return a.value.u64 == b.value.u64;
        case vt_string: return a.text().view() == b.text().view();
        case vt_bool: return a.value.b == b.value.b;
        case vt_double: return a.value.d == b.value.d;  // 0.0 equals -0.0; a NaN equals nothing
        default: invalidType();
    }
}

std::string Variables::addToCommand(uint32_t mask, bool onlySet, const VariableTransform& transform) const {
    CommandBuilder builder;
    std::string scratch;
    for (size_t i = 0; i < m_Count; ++i) {
        const VariableEntry& entry = entryAt(i);
        // One shared bit is enough: flags 0x5 pass a mask of 0x4 but not 0x2. The walk covers all
        // indexes and not just the owned ones, so with onlySet false unwritten defaults are
        // emitted too, in index order.
        if ((entry.flags & mask) == 0) continue;
        if (onlySet && entry.isSet != 1) continue;
        const std::string value = getVariableAsString(i);
        auto [key, text] = transform(m_Prototype.getVariableName(i), value);
        builder.addParam(key, text, true);
    }
    return builder.toString();
}

std::string Variables::addChangesToCommand(const Variables& original, const Variables& updated, uint32_t mask,
                                           const VariableTransform& transform) {
    VL_ASSERT(&original.m_Prototype == &updated.m_Prototype, kLogChannel);
    CommandBuilder builder;
    for (size_t i = 0; i < original.m_Count; ++i) {
        // The loop runs to the original's count, so each index is checked against the updated set
        // before it is read. An updated set that was moved from has a count of 0 and would end in
        // a critical entry here.
        updated.checkIsValidItem(i);
        const VariableEntry& after = updated.entryAt(i);
        const VariableEntry& before = original.entryAt(i);
        if (after.isSet != 1 || (before.flags & mask) == 0) continue;
        // Being marked is not enough: a property written with the value it already had is left
        // out. A double that is NaN is sent whenever it is marked, since it never equals the
        // original.
        if (entriesEqual(before, after)) continue;
        const std::string value = updated.getVariableAsString(i);
        auto [key, text] = transform(original.m_Prototype.getVariableName(i), value);
        builder.addParam(key, text, true);
    }
    return builder.toString();
}

// Parameters are applied in the order they arrive, so when a name occurs twice the later value
// wins. The transform runs before the lookup, which means the prototype is searched for the
// transformed name.
int Variables::setFromCommand(ParameterParser& record, uint32_t mask, const VariableTransform& transform) {
    const uint32_t count = record.paramCount();
    for (uint32_t i = 0; i < count; ++i) {
        const std::string key(record.keyAt(i));
        const std::string value = record.valueAt(i);
        auto [name, text] = transform(StringRef(key), value);
        const size_t index = m_Prototype.getVariableIndex(StringRef(name));
        if (index == kNoIndex) continue;  // properties this side does not know are ignored
        checkIsValidItem(index);
        // Taken as a copy because the write below may replace the entry array. The mask is tested
        // before the write, so a property outside it is neither changed nor marked.
        const uint32_t flags = entryAt(index).flags;
        if ((flags & mask) == 0) return ERROR_parameter_invalid;
        const int result = setVariableAsString(index, StringRef(text));
        // With bit 0x400 in the flags a failed conversion does not stop the loop. The entry has
        // still been marked as set, and the remaining parameters are applied.
        if (result != 0 && (flags & 0x400) == 0) return result;
    }
    return 0;
}

int Variables::setFromCommand(const std::string& command, uint32_t mask, const VariableTransform& transform) {
    bool parsed = false;
    ParameterParser parser(command, parsed);
    // Text that does not parse is refused before the set is touched. A command that parses but has
    // no group counts as success and changes nothing.
    if (!parsed) return ERROR_parameter_invalid;
    CommandRecordList records(parser);
    ParameterParser* first = records.next();
    if (first == nullptr) return 0;
    return setFromCommand(*first, mask, transform);
}

void Variables::applyUpdate(const Variables& update, uint32_t mask) {
    VL_ASSERT(&m_Prototype == &update.m_Prototype, kLogChannel);
    if (&update == this) return;  // its set entries already hold these values and marks
    // Only the update's own entries can be marked as set.
    const size_t limit = std::min<size_t>(m_Count, update.m_Count);
    size_t position = 0;
    for (size_t w = 0; w < kMaskWords; ++w) {
        // Each round takes the lowest set bit and then clears it. With 3, 10 and 70 owned, word 0
        // yields 3 and 10, and word 1 yields bit 6, which is 64 + 6 = 70.
        for (uint64_t bits = update.m_Owned[w]; bits != 0; bits &= bits - 1) {
            const size_t i = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            // The position must advance for every set bit, including entries skipped on the next
            // line, because the array holds exactly one entry per bit.
            const VariableEntry& source = update.m_Entries[position++];
            if (i >= limit || source.isSet != 1 || (source.flags & mask) == 0) continue;
            VariableEntry& target = ownEntry(i);
            target.isSet = 1;
            ++m_Changes;
            // The shared prototype gives source and target the same type. A text needs its own
            // copy, since copying the union would make both sets own one block; the other types
            // are plain values.
            if (target.type == vt_string) {
                target.storeText(source.text());
            } else {
                target.value = source.value;
            }
        }
    }
}

bool Variables::saveToFile(const std::string& path) const {
    std::error_code conversion;
    const std::string localPath = strings::utf8_to_local_string(path, conversion);
    // A failed path conversion is treated like a file that cannot be opened, and fopen is then not
    // called. Mode "wb" replaces earlier content and writes line ends unchanged on every platform.
    std::FILE* file = conversion ? nullptr : std::fopen(localPath.c_str(), "wb");
    if (file == nullptr) {
        logging::logMessage("saveToFile() unable to open file " + path, logging::LogLevel_ERROR, kLogChannel, 0);
        return false;
    }
    std::string scratch;
    for (size_t i = 0; i < m_Count; ++i) {
        // Whether an entry was written does not matter here, so properties still at their default
        // are saved as well.
        if ((entryAt(i).flags & 0x1) == 0) continue;
        // Passwords and keys never go to disk in the clear.
        if (m_Prototype.isSecret(i)) continue;
        const StringRef name = m_Prototype.getVariableName(i);
        const StringRef value = getVariableAsString(i, scratch);
        // Empty views are skipped because text() returns one without a block behind it, leaving no
        // bytes to pass to fwrite. An empty value still produces a line such as "name=".
        if (!name.empty()) std::fwrite(name.data(), 1, name.size(), file);
        std::fputc('=', file);
        if (!value.empty()) std::fwrite(value.data(), 1, value.size(), file);
        std::fputc('\n', file);
    }
    std::fclose(file);
    return true;
}

}  // namespace com::velmora
