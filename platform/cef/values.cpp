#include "cef/values.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

#include <sanitizer/asan_interface.h>

namespace com::velmora::cef {
namespace {

// True when `target` (a Value, List_Value or Dictionary_Value) is reachable from `root`. Walks with an
// explicit stack and a visited set, so deep or shared trees cost neither the call stack nor repeated work.
template <class Root>
bool reaches(const Root* root, const void* target) {
    if (!root) return false;
    if (static_cast<const void*>(root) == target) return true;
    // Most values stored are scalars or empty containers: nothing below them to walk.
    if constexpr (std::is_same_v<Root, Value>) {
        if (root->kind() != Value_Kind::List && root->kind() != Value_Kind::Dictionary) return false;
    } else {
        if (root->empty()) return false;
    }
    std::vector<const void*> stack;
    std::vector<int> kinds;   // 0 value, 1 list, 2 dictionary
    std::unordered_set<const void*> seen;
    auto push = [&](const void* p, int k) {
        if (p && seen.insert(p).second) {
            stack.push_back(p);
            kinds.push_back(k);
        }
    };
    if constexpr (std::is_same_v<Root, Value>) push(root, 0);
    if constexpr (std::is_same_v<Root, List_Value>) push(root, 1);
    if constexpr (std::is_same_v<Root, Dictionary_Value>) push(root, 2);
    while (!stack.empty()) {
        const void* p = stack.back();
        int k = kinds.back();
        stack.pop_back();
        kinds.pop_back();
        if (p == target) return true;
        if (k == 0) {
            auto* v = static_cast<const Value*>(p);
            if (v->kind() == Value_Kind::List) push(v->get_list().get(), 1);
            if (v->kind() == Value_Kind::Dictionary) push(v->get_dictionary().get(), 2);
        } else if (k == 1) {
            for (auto& e : static_cast<const List_Value*>(p)->entries()) push(e.get(), 0);
        } else {
            for (auto& [key, e] : static_cast<const Dictionary_Value*>(p)->entries()) push(e.get(), 0);
        }
    }
    return false;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

const char* value_kind_name(Value_Kind kind) {
    switch (kind) {
    case Value_Kind::Invalid: return "invalid";
    case Value_Kind::Null: return "null";
    case Value_Kind::Bool: return "bool";
    case Value_Kind::Int: return "int";
    case Value_Kind::Double: return "double";
    case Value_Kind::String: return "string";
    case Value_Kind::Binary: return "binary";
    case Value_Kind::Dictionary: return "dictionary";
    case Value_Kind::List: return "list";
    }
    return "invalid";
}

// ---- Value_Pool ----

namespace detail {

// A block of `capacity` value places, filled front to back by one pool. `holds` counts the places not yet
// done with: each counts from the block's making until the value made there is destroyed, or until the pool
// gives the block up with the place unused. The block is freed when the count reaches 0. Places not in use
// are poisoned for AddressSanitizer, so a value used after its destruction is still caught.
struct Value_Slab {
    std::atomic<uint32_t> holds;
    uint32_t capacity;
    uint32_t used;

    static constexpr size_t header = (sizeof(std::atomic<uint32_t>) + 2 * sizeof(uint32_t) +
                                      alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                     alignof(std::max_align_t);
    static_assert(alignof(Value) <= alignof(std::max_align_t));

    void* at(uint32_t i) { return reinterpret_cast<unsigned char*>(this) + header + size_t(i) * sizeof(Value); }

    static Value_Slab* make(uint32_t capacity) {
        void* p = ::operator new(header + size_t(capacity) * sizeof(Value));
        auto* slab = new (p) Value_Slab{{capacity}, capacity, 0};
        ASAN_POISON_MEMORY_REGION(slab->at(0), size_t(capacity) * sizeof(Value));
        return slab;
    }
    void release(uint32_t places) {
        if (holds.fetch_sub(places, std::memory_order_acq_rel) == places) {
            ASAN_UNPOISON_MEMORY_REGION(at(0), size_t(capacity) * sizeof(Value));
            this->~Value_Slab();
            ::operator delete(this);
        }
    }
};

namespace {
// The first block of a pool, and the most a block grows to as the pool fills more: small enough that the
// allocator serves the first from its small-chunk lists, and that a long-lived container whose entries are
// replaced again and again holds little unused memory. A list's known length (set_size) asks for more at
// once, up to kLargestBlock places.
constexpr size_t kFirstBlock = 8;
constexpr size_t kLargestGrowth = 64;
constexpr size_t kLargestBlock = 4096;
}  // namespace

Value_Pool::~Value_Pool() {
    if (m_slab) m_slab->release(m_slab->capacity - m_slab->used);
}

Ref_Ptr<Value> Value_Pool::make(size_t wanted) {
    if (!m_slab) {
        const size_t grown = m_next ? m_next : kFirstBlock;
        const size_t capacity = std::min(std::max(wanted, grown), kLargestBlock);
        m_next = static_cast<uint32_t>(std::min(grown * 2, kLargestGrowth));
        m_slab = Value_Slab::make(static_cast<uint32_t>(capacity));
    }
    void* place = m_slab->at(m_slab->used++);
    ASAN_UNPOISON_MEMORY_REGION(place, sizeof(Value));
    Value* v = new (place) Value();
    v->m_slab = m_slab;
    // A full block belongs to its values alone: the last of them to go frees it.
    if (m_slab->used == m_slab->capacity) m_slab = nullptr;
    return Ref_Ptr<Value>(v);
}

}  // namespace detail

void Value::destroy_self() const {
    detail::Value_Slab* slab = m_slab;
    if (!slab) {
        delete this;
        return;
    }
    const_cast<Value*>(this)->Value::~Value();
    ASAN_POISON_MEMORY_REGION(const_cast<Value*>(this), sizeof(Value));
    slab->release(1);
}

// ---- Value ----

Ref_Ptr<Value> Value::create() { return Ref_Ptr<Value>(new Value()); }

Value::~Value() { clear(); }

void Value::clear() noexcept {
    const Value_Kind kind = std::exchange(m_kind, Value_Kind::Null);
    switch (kind) {
    case Value_Kind::String: m_string.~basic_string(); break;
    case Value_Kind::Binary: static_cast<const Ref_Counted*>(m_binary)->release(); break;
    case Value_Kind::Dictionary: static_cast<const Ref_Counted*>(m_dictionary)->release(); break;
    case Value_Kind::List: static_cast<const Ref_Counted*>(m_list)->release(); break;
    default: break;
    }
    m_bool = false;
}

Ref_Ptr<Value> Value::copy() const {
    auto v = create();
    // A fresh copy cannot hold the new value: the containers are stored without the cycle walk.
    switch (m_kind) {
    case Value_Kind::Invalid:
    case Value_Kind::Null: break;
    case Value_Kind::Bool: v->set_bool(m_bool); break;
    case Value_Kind::Int: v->set_int(m_int); break;
    case Value_Kind::Double: v->set_double(m_double); break;
    case Value_Kind::String: v->set_string(m_string); break;
    case Value_Kind::Binary: v->set_binary(m_binary->copy()); break;
    case Value_Kind::Dictionary:
        v->m_dictionary = m_dictionary->copy().detach();
        v->m_kind = Value_Kind::Dictionary;
        break;
    case Value_Kind::List:
        v->m_list = m_list->copy().detach();
        v->m_kind = Value_Kind::List;
        break;
    }
    return v;
}

bool Value::is_equal(const Value& o) const {
    if (m_kind != o.m_kind) return false;
    switch (m_kind) {
    case Value_Kind::Invalid:
    case Value_Kind::Null: return true;
    case Value_Kind::Bool: return m_bool == o.m_bool;
    case Value_Kind::Int: return m_int == o.m_int;
    case Value_Kind::Double: return same_double(m_double, o.m_double);
    case Value_Kind::String: return m_string == o.m_string;
    case Value_Kind::Binary: return m_binary->bytes() == o.m_binary->bytes();
    case Value_Kind::Dictionary: return m_dictionary->is_equal(*o.m_dictionary);
    case Value_Kind::List: return m_list->is_equal(*o.m_list);
    }
    return false;
}

bool Value::get_bool() const { return m_kind == Value_Kind::Bool && m_bool; }
int32_t Value::get_int() const { return m_kind == Value_Kind::Int ? m_int : 0; }
double Value::get_double() const { return m_kind == Value_Kind::Double ? m_double : 0.0; }
std::string Value::get_string() const { return m_kind == Value_Kind::String ? m_string : std::string(); }
Ref_Ptr<Binary_Value> Value::get_binary() const {
    return m_kind == Value_Kind::Binary ? Ref_Ptr<Binary_Value>(m_binary) : nullptr;
}
Ref_Ptr<Dictionary_Value> Value::get_dictionary() const {
    return m_kind == Value_Kind::Dictionary ? Ref_Ptr<Dictionary_Value>(m_dictionary) : nullptr;
}
Ref_Ptr<List_Value> Value::get_list() const {
    return m_kind == Value_Kind::List ? Ref_Ptr<List_Value>(m_list) : nullptr;
}

void Value::set_null() { clear(); }
void Value::set_bool(bool v) {
    clear();
    m_kind = Value_Kind::Bool;
    m_bool = v;
}
void Value::set_int(int32_t v) {
    clear();
    m_kind = Value_Kind::Int;
    m_int = v;
}
void Value::set_double(double v) {
    clear();
    m_kind = Value_Kind::Double;
    m_double = v;
}
void Value::set_string(std::string v) {
    clear();
    new (&m_string) std::string(std::move(v));
    m_kind = Value_Kind::String;
}
void Value::set_binary(Ref_Ptr<Binary_Value> v) {
    clear();
    if (!v) return;
    m_binary = v.detach();
    m_kind = Value_Kind::Binary;
}
void Value::set_dictionary(Ref_Ptr<Dictionary_Value> v) {
    if (v && reaches(v.get(), this)) v = v->copy();
    clear();
    if (!v) return;
    m_dictionary = v.detach();
    m_kind = Value_Kind::Dictionary;
}
void Value::set_list(Ref_Ptr<List_Value> v) {
    if (v && reaches(v.get(), this)) v = v->copy();
    clear();
    if (!v) return;
    m_list = v.detach();
    m_kind = Value_Kind::List;
}

// ---- Binary_Value ----

Ref_Ptr<Binary_Value> Binary_Value::create(const void* data, size_t size) {
    return create(size ? std::string(static_cast<const char*>(data), size) : std::string());
}
Ref_Ptr<Binary_Value> Binary_Value::create(std::string bytes) {
    return Ref_Ptr<Binary_Value>(new Binary_Value(std::move(bytes)));
}
size_t Binary_Value::get_data(void* buffer, size_t buffer_size, size_t offset) const {
    if (!buffer || offset >= m_bytes.size()) return 0;
    size_t n = std::min(buffer_size, m_bytes.size() - offset);
    std::memcpy(buffer, m_bytes.data() + offset, n);
    return n;
}

// ---- Dictionary_Value ----

Ref_Ptr<Dictionary_Value> Dictionary_Value::create() { return Ref_Ptr<Dictionary_Value>(new Dictionary_Value()); }

std::vector<std::string> Dictionary_Value::keys() const {
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (auto& [k, v] : m_entries) out.push_back(k);
    return out;
}

bool Dictionary_Value::remove(const std::string& key) { return m_entries.erase(key) != 0; }

Ref_Ptr<Dictionary_Value> Dictionary_Value::copy() const {
    auto d = create();
    for (auto& [k, v] : m_entries) d->m_entries.emplace(k, v->copy());
    return d;
}

bool Dictionary_Value::is_equal(const Dictionary_Value& o) const {
    if (m_entries.size() != o.m_entries.size()) return false;
    auto a = m_entries.begin();
    auto b = o.m_entries.begin();
    for (; a != m_entries.end(); ++a, ++b) {
        if (a->first != b->first || !a->second->is_equal(*b->second)) return false;
    }
    return true;
}

Value_Kind Dictionary_Value::kind(const std::string& key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? Value_Kind::Invalid : it->second->kind();
}
Ref_Ptr<Value> Dictionary_Value::get_value(const std::string& key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second;
}
bool Dictionary_Value::get_bool(const std::string& key) const {
    auto v = get_value(key);
    return v && v->get_bool();
}
int32_t Dictionary_Value::get_int(const std::string& key) const {
    auto v = get_value(key);
    return v ? v->get_int() : 0;
}
double Dictionary_Value::get_double(const std::string& key) const {
    auto v = get_value(key);
    return v ? v->get_double() : 0.0;
}
std::string Dictionary_Value::get_string(const std::string& key) const {
    auto v = get_value(key);
    return v ? v->get_string() : std::string();
}
Ref_Ptr<Binary_Value> Dictionary_Value::get_binary(const std::string& key) const {
    auto v = get_value(key);
    return v ? v->get_binary() : nullptr;
}
Ref_Ptr<Dictionary_Value> Dictionary_Value::get_dictionary(const std::string& key) const {
    auto v = get_value(key);
    return v ? v->get_dictionary() : nullptr;
}
Ref_Ptr<List_Value> Dictionary_Value::get_list(const std::string& key) const {
    auto v = get_value(key);
    return v ? v->get_list() : nullptr;
}

Value& Dictionary_Value::slot(const std::string& key) {
    auto& v = m_entries[key];
    v = m_pool.make();   // a fresh object: a value shared with another container keeps its content
    return *v;
}

void Dictionary_Value::set_value(const std::string& key, Ref_Ptr<Value> v) {
    if (!v) {
        set_null(key);
        return;
    }
    if (reaches(v.get(), this)) v = v->copy();
    m_entries[key] = std::move(v);
}
void Dictionary_Value::set_null(const std::string& key) { slot(key); }
void Dictionary_Value::set_bool(const std::string& key, bool v) { slot(key).set_bool(v); }
void Dictionary_Value::set_int(const std::string& key, int32_t v) { slot(key).set_int(v); }
void Dictionary_Value::set_double(const std::string& key, double v) { slot(key).set_double(v); }
void Dictionary_Value::set_string(const std::string& key, std::string v) { slot(key).set_string(std::move(v)); }
void Dictionary_Value::set_binary(const std::string& key, Ref_Ptr<Binary_Value> v) {
    slot(key).set_binary(std::move(v));
}
void Dictionary_Value::set_dictionary(const std::string& key, Ref_Ptr<Dictionary_Value> v) {
    if (v && reaches(v.get(), this)) v = v->copy();
    slot(key).set_dictionary(std::move(v));
}
void Dictionary_Value::set_list(const std::string& key, Ref_Ptr<List_Value> v) {
    if (v && reaches(v.get(), this)) v = v->copy();
    slot(key).set_list(std::move(v));
}

// ---- List_Value ----

Ref_Ptr<List_Value> List_Value::create() { return Ref_Ptr<List_Value>(new List_Value()); }

void List_Value::set_size(size_t size) {
    size_t old = m_entries.size();
    m_entries.resize(size);
    for (size_t i = old; i < size; ++i) m_entries[i] = m_pool.make(size - i);
}

bool List_Value::remove(size_t index) {
    if (index >= m_entries.size()) return false;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

Ref_Ptr<List_Value> List_Value::copy() const {
    auto l = create();
    l->m_entries.reserve(m_entries.size());
    for (auto& v : m_entries) l->m_entries.push_back(v->copy());
    return l;
}

bool List_Value::is_equal(const List_Value& o) const {
    if (m_entries.size() != o.m_entries.size()) return false;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i]->is_equal(*o.m_entries[i])) return false;
    }
    return true;
}

Value_Kind List_Value::kind(size_t index) const {
    return index < m_entries.size() ? m_entries[index]->kind() : Value_Kind::Invalid;
}
Ref_Ptr<Value> List_Value::get_value(size_t index) const {
    return index < m_entries.size() ? m_entries[index] : nullptr;
}
bool List_Value::get_bool(size_t index) const { return index < m_entries.size() && m_entries[index]->get_bool(); }
int32_t List_Value::get_int(size_t index) const { return index < m_entries.size() ? m_entries[index]->get_int() : 0; }
double List_Value::get_double(size_t index) const {
    return index < m_entries.size() ? m_entries[index]->get_double() : 0.0;
}
std::string List_Value::get_string(size_t index) const {
    return index < m_entries.size() ? m_entries[index]->get_string() : std::string();
}
Ref_Ptr<Binary_Value> List_Value::get_binary(size_t index) const {
    return index < m_entries.size() ? m_entries[index]->get_binary() : nullptr;
}
Ref_Ptr<Dictionary_Value> List_Value::get_dictionary(size_t index) const {
    return index < m_entries.size() ? m_entries[index]->get_dictionary() : nullptr;
}
Ref_Ptr<List_Value> List_Value::get_list(size_t index) const {
    return index < m_entries.size() ? m_entries[index]->get_list() : nullptr;
}

Value& List_Value::slot(size_t index) {
    if (index >= m_entries.size()) {
        set_size(index + 1);   // the new last entry is already a fresh null
    } else {
        m_entries[index] = m_pool.make();
    }
    return *m_entries[index];
}

void List_Value::set_value(size_t index, Ref_Ptr<Value> v) {
    if (!v) {
        set_null(index);
        return;
    }
    if (reaches(v.get(), this)) v = v->copy();
    if (index >= m_entries.size()) set_size(index + 1);
    m_entries[index] = std::move(v);
}
void List_Value::set_null(size_t index) { slot(index); }
void List_Value::set_bool(size_t index, bool v) { slot(index).set_bool(v); }
void List_Value::set_int(size_t index, int32_t v) { slot(index).set_int(v); }
void List_Value::set_double(size_t index, double v) { slot(index).set_double(v); }
void List_Value::set_string(size_t index, std::string v) { slot(index).set_string(std::move(v)); }
void List_Value::set_binary(size_t index, Ref_Ptr<Binary_Value> v) { slot(index).set_binary(std::move(v)); }
void List_Value::set_dictionary(size_t index, Ref_Ptr<Dictionary_Value> v) {
    if (v && reaches(v.get(), this)) v = v->copy();
    slot(index).set_dictionary(std::move(v));
}
void List_Value::set_list(size_t index, Ref_Ptr<List_Value> v) {
    if (v && reaches(v.get(), this)) v = v->copy();
    slot(index).set_list(std::move(v));
}

}  // namespace com::velmora::cef
