// Variables: the typed property set of one server instance, virtual server, channel, client or connection,
// addressed by property index; what each index means is fixed by the set's shared VariablesPrototype.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "velmora_common_lib/src/string_ref.h"

namespace com::velmora {

class ParameterParser;
class VariablesPrototype;

// The value type of a property slot, stored in one byte. Codes above vt_double are invalid.
enum VariableType : uint8_t {
    vt_none = 0,    // nothing: the index is not registered
    vt_int = 1,     // signed 32-bit integer
    vt_uint = 2,    // unsigned 32-bit integer
    vt_uint64 = 3,  // unsigned 64-bit integer
    vt_string = 4,  // UTF-8 bytes, not terminated
    vt_bool = 5,    // 0 or 1
    vt_double = 6,  // 64-bit floating point
};

// Maps a property name and value text to the (key, value) pair used in command text, in either direction.
using VariableTransform = std::function<std::tuple<std::string, std::string>(StringRef, const std::string&)>;

// One property slot: value, the prototype row's flag bits, type and whether it was written.
// A text value lives in a block owned by the entry (16 header bytes, then the bytes), sized to the text in
// steps of 16 bytes and overwritten in place while it fits. An empty text never has a block after a copy.
// Most texts of a tree are short names; larger steps would make every one of them pay for room it never uses.
struct VariableEntry {
    // Header of a text block; the text bytes follow it directly.
    struct TextBlock {
        uint64_t length;     // text bytes in use
        uint64_t blockSize;  // bytes allocated for header and text
        char* bytes() { return reinterpret_cast<char*>(this + 1); }
        const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    };
    static constexpr uint64_t kBlockStep = 16;

    union Value {
        int32_t i;
        uint32_t u;
        uint64_t u64;
        double d;
        uint8_t b;
        TextBlock* text;  // vt_string only; null for an empty text
    };

    Value value{};
    uint32_t flags = 0;
    VariableType type = vt_none;
    uint8_t isSet = 0;

    VariableEntry() = default;
    // Copies type, flags, isSet and the value; a text is copied into a block of this entry's own.
    VariableEntry(const VariableEntry& other);
    // Takes the other entry's text block; the other entry keeps its type with an empty text.
    VariableEntry(VariableEntry&& other) noexcept;
    VariableEntry& operator=(const VariableEntry& other);
    VariableEntry& operator=(VariableEntry&& other) noexcept;
    ~VariableEntry();

    // The stored text of a vt_string entry (empty view when there is no block).
    StringRef text() const;
    // Stores `text` in this vt_string entry, reusing the block when it is large enough.
    void storeText(StringRef text);
    // Frees the text block of a vt_string entry (the text becomes empty).
    void freeText();
    // Block size that holds `length` text bytes: the smallest multiple of 16 that fits header and text.
    static uint64_t blockSizeFor(uint64_t length);
};

class Variables {
public:
    static constexpr size_t kNoIndex = static_cast<size_t>(-1);

    // A set with the prototype's defaults, nothing marked as set. The prototype must outlive the set.
    explicit Variables(const VariablesPrototype& prototype);
    Variables(const Variables& other);
    // Takes the other set's entries; the other set is left without entries.
    Variables(Variables&& other) noexcept;
    // Both sides must share the prototype (a broken invariant otherwise).
    Variables& operator=(const Variables& original);
    Variables& operator=(Variables&& other);
    virtual ~Variables();

    const VariablesPrototype& prototype() const { return m_Prototype; }

    // Critical log entry (ends the process) when `index` is not below the number of entries.
    void checkItemIndexValid(size_t index) const {
        if (index >= m_Count) reportInvalidIndex(index);
    }
    // checkItemIndexValid, then a critical entry when the index was never registered.
    void checkIsValidItem(size_t index) const;

    // Typed reads, converting from the stored type. `error` (may be null) is set to 0, or to
    // ERROR_parameter_convert when a stored text is not a number of the requested kind; without `error` such
    // a text is a broken invariant (callers reading peer text always pass `error`).
    int32_t getVariableAsInt(size_t index, int* error = nullptr) const;
    uint32_t getVariableAsUInt(size_t index, int* error = nullptr) const;
    uint64_t getVariableAsUInt64(size_t index, int* error = nullptr) const;
    // A text reads as false only when it is exactly "0". Never fails.
    bool getVariableAsBool(size_t index, int* error = nullptr) const;
    double getVariableAsDouble(size_t index, int* error = nullptr) const;
    // Numbers in decimal, booleans as "1"/"0", doubles at single precision with four decimals. Never fails.
    std::string getVariableAsString(size_t index, int* error = nullptr) const;
    // As above without copying a text: the view is of the stored bytes (valid until the entry changes), of a
    // constant "1"/"0", or of the number written into `scratch`.
    StringRef getVariableAsString(size_t index, std::string& scratch, int* error = nullptr) const;

    // Typed writes: mark the entry as set, then convert to its type.
    void setVariableAsInt(size_t index, int32_t value);
    void setVariableAsUInt(size_t index, uint32_t value);
    void setVariableAsUInt64(size_t index, const uint64_t& value);
    void setVariableAsBool(size_t index, bool value);
    void setVariableAsDouble(size_t index, double value);
    // Returns 0, or ERROR_parameter_convert when the text is not valid for a numeric or boolean entry:
    // a numeric entry then holds 0, a boolean entry keeps its value. Unsigned entries trim blanks and read
    // "-1" as all bits set.
    int setVariableAsString(size_t index, StringRef text);

    // Grows with every write of a value (a typed write, an applied update, an assignment): a reader that keeps
    // values it computed from the set knows by it whether they still hold. Marks alone do not count.
    uint32_t changeCount() const { return m_Changes; }

    uint32_t getVariableFlags(size_t index) const;
    VariableType getVariableType(size_t index) const;
    uint8_t isVariableSet(size_t index) const;
    void clearVariableSet(size_t index);
    size_t getVariableCount() const { return m_Count; }
    // True when some entry whose flags share a bit with `mask` is marked as set.
    bool hasSetVariables(uint32_t mask) const;

    // "name=value" parameters (escaped, blank-separated, no command word) of the entries whose flags share a
    // bit with `mask`, only the set ones when `onlySet`; names and values pass through `transform`.
    std::string addToCommand(uint32_t mask, bool onlySet, const VariableTransform& transform) const;
    // Parameters for the entries set in `updated` whose value differs from `original` (same prototype).
    static std::string addChangesToCommand(const Variables& original, const Variables& updated, uint32_t mask,
                                           const VariableTransform& transform);
    // Applies the parameters of one group: unknown names are skipped; returns ERROR_parameter_invalid at a
    // known property outside `mask`, ERROR_parameter_convert at a value that cannot be converted (unless the
    // property's flags carry 0x400), else 0. Parameters applied before a failure stay applied.
    int setFromCommand(ParameterParser& record, uint32_t mask, const VariableTransform& transform);
    // Parses `command` and applies its first group as above.
    int setFromCommand(const std::string& command, uint32_t mask, const VariableTransform& transform);
    // Copies the set entries of `update` (same prototype) whose flags share a bit with `mask`, marking them set.
    void applyUpdate(const Variables& update, uint32_t mask);
    // Writes "name=value" lines of the entries with flag bit 0, except secret ones (passwords, keys), in index
    // order. False (and an error log line) when the file cannot be opened for writing.
    bool saveToFile(const std::string& path) const;

private:
    static constexpr size_t kMaskWords = 2;

    [[noreturn]] void reportInvalidIndex(size_t index) const;
    [[noreturn]] void reportUninitialized(const char* operation, size_t index) const;
    // entryForRead, entryAt and positionOf are inline in the source file: every property read passes through
    // them, and in a position-independent build a call to an out-of-line member is never inlined.
    const VariableEntry& entryForRead(size_t index, const char* operation) const;
    VariableEntry& entryForWrite(size_t index, const char* operation);
    // The entry of a valid index: the set's own one, or the prototype's default (isSet 0) while it has none.
    const VariableEntry& entryAt(size_t index) const;
    // The set's own entry of a valid index, made from the default when it has none yet.
    VariableEntry& ownEntry(size_t index);
    bool ownsEntry(size_t index) const { return (m_Owned[index >> 6] >> (index & 63)) & 1u; }
    // Position of an index's own entry among the owned ones (the owned indexes below it).
    size_t positionOf(size_t index) const;
    size_t ownedCount() const;
    void copyOwnedFrom(const Variables& other);
    void releaseOwned() noexcept;
    static bool entriesEqual(const VariableEntry& a, const VariableEntry& b);

    const VariablesPrototype& m_Prototype;
    // Only the entries that were written are held, in index order; bit i of the mask says that index i has one.
    // An entry never written reads as the prototype's default, so a set that uses few of its properties pays
    // for those few.
    uint64_t m_Owned[kMaskWords] = {0, 0};
    VariableEntry* m_Entries = nullptr;
    uint32_t m_Count = 0;  // indexes of the set (the prototype's count; 0 once moved from)
    uint32_t m_Changes = 0;  // see changeCount (in the padding after m_Count: the set does not grow)

public:
    // The most indexes a prototype may have.
    static constexpr size_t kMaxIndexes = 64 * kMaskWords;
};

// Values computed from one property set, computed again only when the set has changed since (its
// changeCount). For readers on a hot path that would otherwise convert the same properties for every use.
// Not thread-safe: the caller holds whatever guards the set.
template <class T>
class Variables_Reading {
public:
    // The values of `set`, from `compute(set)` when the set changed since the last call (or this is the first).
    template <class Compute>
    const T& of(const Variables& set, Compute&& compute) {
        if (!m_valid || m_at != set.changeCount()) {
            m_value = compute(set);
            m_at = set.changeCount();
            m_valid = true;
        }
        return m_value;
    }
    // The next call computes again (for a holder that starts reading another set).
    void forget() { m_valid = false; }

private:
    T m_value{};
    uint32_t m_at = 0;
    bool m_valid = false;
};

}  // namespace com::velmora
