// Registration and lookups of a property group's definition.
#include "velmora_common_lib/src/variables_prototype.h"

#include "velmlog/src/lib/log.h"

namespace com::velmora {

void VariablesPrototype::swap(VariablesPrototype& other) noexcept {
    m_DefaultVariables.swap(other.m_DefaultVariables);
    m_Names.swap(other.m_Names);
    m_NameIndex.swap(other.m_NameIndex);
    m_Secret.swap(other.m_Secret);
}

VariablesPrototype& VariablesPrototype::setVariableCount(size_t count) {
    // Names of indexes that are cut off must not stay reachable through the name index.
    for (size_t i = count; i < m_Names.size(); ++i) {
        auto it = m_NameIndex.find(m_Names[i]);
        if (it != m_NameIndex.end() && it->second == i) m_NameIndex.erase(it);
    }
    m_DefaultVariables.resize(count);
    m_Names.resize(count);
    m_Secret.resize(count, false);
    return *this;
}

VariableEntry& VariablesPrototype::beginRegistration(StringRef name, size_t aIndex, uint32_t flags,
                                                     VariableType type) {
    VL_ASSERT(aIndex < m_DefaultVariables.size(), "Variables");
    VL_ASSERT(m_DefaultVariables[aIndex].type == vt_none, "Variables");
    VariableEntry& entry = m_DefaultVariables[aIndex];
    entry.type = type;
    entry.flags = flags;
    entry.isSet = 0;
    entry.value.u64 = 0;
    registerVariableName(name, aIndex);
    return entry;
}

VariablesPrototype& VariablesPrototype::registerVariableAsInt(StringRef name, size_t index, uint32_t flags,
                                                              int32_t value) {
    beginRegistration(name, index, flags, vt_int).value.i = value;
    return *this;
}

VariablesPrototype& VariablesPrototype::registerVariableAsUInt(StringRef name, size_t index, uint32_t flags,
                                                               uint32_t value) {
    beginRegistration(name, index, flags, vt_uint).value.u = value;
    return *this;
}

VariablesPrototype& VariablesPrototype::registerVariableAsUInt64(StringRef name, size_t index, uint32_t flags,
                                                                 const uint64_t& value) {
    beginRegistration(name, index, flags, vt_uint64).value.u64 = value;
    return *this;
}

VariablesPrototype& VariablesPrototype::registerVariableAsString(StringRef name, size_t index, uint32_t flags,
                                                                 StringRef value) {
    VariableEntry& entry = beginRegistration(name, index, flags, vt_string);
    entry.value.text = nullptr;
    entry.storeText(value);
    return *this;
}

VariablesPrototype& VariablesPrototype::registerVariableAsBool(StringRef name, size_t index, uint32_t flags,
                                                               bool value) {
    beginRegistration(name, index, flags, vt_bool).value.b = value ? 1 : 0;
    return *this;
}

VariablesPrototype& VariablesPrototype::registerVariableAsDouble(StringRef name, size_t index, uint32_t flags,
                                                                 double value) {
    beginRegistration(name, index, flags, vt_double).value.d = value;
    return *this;
}

void VariablesPrototype::registerVariableName(StringRef name, size_t index) {
    VL_ASSERT(index < m_Names.size(), "Variables");
    m_Names[index] = name;
    m_NameIndex[name] = index;
}

VariablesPrototype& VariablesPrototype::markSecret(size_t index) {
    VL_ASSERT(index < m_Secret.size(), "Variables");
    m_Secret[index] = true;
    return *this;
}

size_t VariablesPrototype::getVariableIndex(StringRef name) const {
    auto it = m_NameIndex.find(name);
    return it == m_NameIndex.end() ? Variables::kNoIndex : it->second;
}

StringRef VariablesPrototype::getVariableName(size_t index) const {
    return index < m_Names.size() ? m_Names[index] : StringRef();
}

std::vector<size_t> VariablesPrototype::getIndicesWithFlags(uint32_t mask) const {
    std::vector<size_t> indices;
    for (size_t i = 0; i < m_DefaultVariables.size(); ++i) {
        if ((m_DefaultVariables[i].flags & mask) == mask) indices.push_back(i);
    }
    return indices;
}

bool VariablesPrototype::isSecret(size_t index) const { return index < m_Secret.size() && m_Secret[index]; }

std::tuple<std::string, std::string> toNameValuePair(StringRef name, const std::string& value) {
    return {name.str(), value};
}

}  // namespace com::velmora
