// VariablesPrototype: the read-only definition of one property group (for every index its name, value type,
// flag bits and default), shared by every property set of that group; and the pass-through name transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "velmora_common_lib/src/string_ref.h"
#include "velmora_common_lib/src/variables.h"

namespace com::velmora {

class VariablesPrototype {
public:
    // Names compare byte by byte over the shorter length; on equal prefixes the shorter name comes first.
    struct NameLess {
        bool operator()(StringRef a, StringRef b) const { return a.view() < b.view(); }
    };

    // No indexes and an empty name index.
    VariablesPrototype() = default;
    VariablesPrototype(const VariablesPrototype&) = delete;
    VariablesPrototype& operator=(const VariablesPrototype&) = delete;
    // Moving transfers default entries, names, name index and secret marks together.
    VariablesPrototype(VariablesPrototype&& other) noexcept = default;
    VariablesPrototype& operator=(VariablesPrototype&& other) noexcept = default;
    ~VariablesPrototype() = default;
    void swap(VariablesPrototype& other) noexcept;

    // Sets the number of indexes: new ones are unregistered (vt_none, flags 0, no name); indexes cut off are
    // destroyed with their texts (and leave the name index).
    VariablesPrototype& setVariableCount(size_t count);

    // Register one index with its name, flags and typed default. `name` must view text of static lifetime.
    // The index must be below the count and not registered yet (a broken invariant otherwise). A name already
    // in the name index is remapped to this index.
    VariablesPrototype& registerVariableAsInt(StringRef name, size_t index, uint32_t flags, int32_t value);
    VariablesPrototype& registerVariableAsUInt(StringRef name, size_t index, uint32_t flags, uint32_t value);
    VariablesPrototype& registerVariableAsUInt64(StringRef name, size_t index, uint32_t flags,
                                                 const uint64_t& value);
    // The default text is copied into the entry; an empty text stores no block.
    VariablesPrototype& registerVariableAsString(StringRef name, size_t index, uint32_t flags, StringRef value);
    VariablesPrototype& registerVariableAsBool(StringRef name, size_t index, uint32_t flags, bool value);
    VariablesPrototype& registerVariableAsDouble(StringRef name, size_t index, uint32_t flags, double value);
    // Stores a name for `index` and maps it, leaving the default entry untouched.
    void registerVariableName(StringRef name, size_t index);
    // Marks a registered index as a secret (a password or key): saveToFile leaves it out.
    VariablesPrototype& markSecret(size_t index);

    size_t getVariableCount() const { return m_DefaultVariables.size(); }
    // The index registered for `name`, or Variables::kNoIndex when no row has that name.
    size_t getVariableIndex(StringRef name) const;
    // The row's name; empty for an index beyond the names or one without a name.
    StringRef getVariableName(size_t index) const;
    // Ascending indexes whose default flags contain every bit of `mask` (0 selects every index).
    std::vector<size_t> getIndicesWithFlags(uint32_t mask) const;
    // True for an index marked with markSecret.
    bool isSecret(size_t index) const;

    // The default entry of an index below getVariableCount().
    const VariableEntry& defaultEntry(size_t index) const { return m_DefaultVariables[index]; }
    const std::vector<VariableEntry>& defaultEntries() const { return m_DefaultVariables; }

private:
    // Checks the index and the single registration, then fills type, flags and name; returns the entry.
    VariableEntry& beginRegistration(StringRef name, size_t index, uint32_t flags, VariableType type);

    std::vector<VariableEntry> m_DefaultVariables;
    std::vector<StringRef> m_Names;
    std::map<StringRef, size_t, NameLess> m_NameIndex;
    std::vector<bool> m_Secret;
};

inline void swap(VariablesPrototype& a, VariablesPrototype& b) noexcept { a.swap(b); }

// The transform that passes a property name and value between property sets and command text unchanged.
std::tuple<std::string, std::string> toNameValuePair(StringRef name, const std::string& value);

}  // namespace com::velmora
