// The values that process messages carry: null, bool, int32, double, UTF-8 string, binary, dictionary and
// list, as counted objects. Containers are not thread-safe; hand a copy to another thread.
//
// Every typed getter is safe on any position or key: a missing entry or one of another kind gives false,
// 0, 0.0, "" or an empty pointer. Setting a container into itself (or into one of its own descendants)
// stores a deep copy instead, so no value tree can contain a cycle.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cef/ref_counted.h"

namespace com::velmora::cef {

enum class Value_Kind { Invalid = 0, Null, Bool, Int, Double, String, Binary, Dictionary, List };

// Name of a kind for log lines and test messages ("null", "int", ...).
const char* value_kind_name(Value_Kind kind);

class Binary_Value;
class Dictionary_Value;
class List_Value;
class Value;

namespace detail {

struct Value_Slab;

// Where a container makes the value objects of its entries: a few at a time in one block of memory, so a
// container of n entries costs n/k allocations instead of n. Each value stays counted on its own; a block
// is freed when its last value is, and the pool gives up its block when it goes.
class Value_Pool {
public:
    Value_Pool() = default;
    Value_Pool(const Value_Pool&) = delete;
    Value_Pool& operator=(const Value_Pool&) = delete;
    ~Value_Pool();
    // A new null value; `wanted` is how many the caller is about to make (it sizes a new block).
    Ref_Ptr<Value> make(size_t wanted = 1);

private:
    Value_Slab* m_slab = nullptr;
    uint32_t m_next = 0;
};

}  // namespace detail

// One value of any kind. The default is null.
class Value : public virtual Ref_Counted {
public:
    static Ref_Ptr<Value> create();   // null

    Value_Kind kind() const { return m_kind; }
    // Deep copy (containers are copied, not shared).
    Ref_Ptr<Value> copy() const;
    // Same kind and equal content (deep for containers; doubles compare bit for bit, so NaN equals NaN).
    bool is_equal(const Value& other) const;

    bool get_bool() const;
    int32_t get_int() const;
    double get_double() const;
    std::string get_string() const;
    Ref_Ptr<Binary_Value> get_binary() const;
    Ref_Ptr<Dictionary_Value> get_dictionary() const;
    Ref_Ptr<List_Value> get_list() const;

    void set_null();
    void set_bool(bool v);
    void set_int(int32_t v);
    void set_double(double v);
    void set_string(std::string v);
    // An empty pointer sets null.
    void set_binary(Ref_Ptr<Binary_Value> v);
    void set_dictionary(Ref_Ptr<Dictionary_Value> v);
    void set_list(Ref_Ptr<List_Value> v);

private:
    friend class List_Value;
    friend class Dictionary_Value;
    friend class detail::Value_Pool;
    Value() noexcept {}
    ~Value() override;
    void destroy_self() const override;
    // Ends the content (a text, or the reference to a counted object) and leaves the value null.
    void clear() noexcept;

    detail::Value_Slab* m_slab = nullptr;   // the block the value lives in; null when on its own
    Value_Kind m_kind = Value_Kind::Null;
    // The content of m_kind; each pointer holds one reference to its object.
    union {
        bool m_bool = false;
        int32_t m_int;
        double m_double;
        std::string m_string;
        Binary_Value* m_binary;
        Dictionary_Value* m_dictionary;
        List_Value* m_list;
    };
};

// Immutable bytes.
class Binary_Value : public virtual Ref_Counted {
public:
    static Ref_Ptr<Binary_Value> create(const void* data, size_t size);
    static Ref_Ptr<Binary_Value> create(std::string bytes);

    size_t size() const { return m_bytes.size(); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }
    const std::string& bytes() const { return m_bytes; }
    // Copies at most buffer_size bytes starting at offset; returns how many were copied (0 past the end).
    size_t get_data(void* buffer, size_t buffer_size, size_t offset) const;
    Ref_Ptr<Binary_Value> copy() const { return create(m_bytes); }

private:
    explicit Binary_Value(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::string m_bytes;
};

// Entries keyed by UTF-8 text, kept in key order.
class Dictionary_Value : public virtual Ref_Counted {
public:
    static Ref_Ptr<Dictionary_Value> create();

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    bool has_key(const std::string& key) const { return m_entries.count(key) != 0; }
    std::vector<std::string> keys() const;
    bool remove(const std::string& key);
    void clear() { m_entries.clear(); }
    Ref_Ptr<Dictionary_Value> copy() const;
    bool is_equal(const Dictionary_Value& other) const;

    // Invalid for a missing key.
    Value_Kind kind(const std::string& key) const;
    // The stored value object (changes to it change the entry); empty for a missing key.
    Ref_Ptr<Value> get_value(const std::string& key) const;
    bool get_bool(const std::string& key) const;
    int32_t get_int(const std::string& key) const;
    double get_double(const std::string& key) const;
    std::string get_string(const std::string& key) const;
    Ref_Ptr<Binary_Value> get_binary(const std::string& key) const;
    Ref_Ptr<Dictionary_Value> get_dictionary(const std::string& key) const;
    Ref_Ptr<List_Value> get_list(const std::string& key) const;

    // Each replaces any entry under the key. Values and containers are stored by reference (see the note
    // on cycles above); an empty pointer stores null.
    void set_value(const std::string& key, Ref_Ptr<Value> v);
    void set_null(const std::string& key);
    void set_bool(const std::string& key, bool v);
    void set_int(const std::string& key, int32_t v);
    void set_double(const std::string& key, double v);
    void set_string(const std::string& key, std::string v);
    void set_binary(const std::string& key, Ref_Ptr<Binary_Value> v);
    void set_dictionary(const std::string& key, Ref_Ptr<Dictionary_Value> v);
    void set_list(const std::string& key, Ref_Ptr<List_Value> v);

    const std::map<std::string, Ref_Ptr<Value>>& entries() const { return m_entries; }

private:
    Dictionary_Value() = default;
    Value& slot(const std::string& key);
    std::map<std::string, Ref_Ptr<Value>> m_entries;
    detail::Value_Pool m_pool;
};

// Entries by position. Setting past the end grows the list with nulls.
class List_Value : public virtual Ref_Counted {
public:
    static Ref_Ptr<List_Value> create();

    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // Grows with nulls or cuts to the new size.
    void set_size(size_t size);
    bool remove(size_t index);
    void clear() { m_entries.clear(); }
    Ref_Ptr<List_Value> copy() const;
    bool is_equal(const List_Value& other) const;

    Value_Kind kind(size_t index) const;
    Ref_Ptr<Value> get_value(size_t index) const;
    bool get_bool(size_t index) const;
    int32_t get_int(size_t index) const;
    double get_double(size_t index) const;
    std::string get_string(size_t index) const;
    Ref_Ptr<Binary_Value> get_binary(size_t index) const;
    Ref_Ptr<Dictionary_Value> get_dictionary(size_t index) const;
    Ref_Ptr<List_Value> get_list(size_t index) const;

    void set_value(size_t index, Ref_Ptr<Value> v);
    void set_null(size_t index);
    void set_bool(size_t index, bool v);
    void set_int(size_t index, int32_t v);
    void set_double(size_t index, double v);
    void set_string(size_t index, std::string v);
    void set_binary(size_t index, Ref_Ptr<Binary_Value> v);
    void set_dictionary(size_t index, Ref_Ptr<Dictionary_Value> v);
    void set_list(size_t index, Ref_Ptr<List_Value> v);

    const std::vector<Ref_Ptr<Value>>& entries() const { return m_entries; }

private:
    List_Value() = default;
    Value& slot(size_t index);
    std::vector<Ref_Ptr<Value>> m_entries;
    detail::Value_Pool m_pool;
};

}  // namespace com::velmora::cef
