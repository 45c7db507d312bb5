// The one implementation of the value interfaces (interfaces.h), over the standard string, vector and ordered
// map; used alike by the libraries and by the user-interface side. The vector adapters keep a list of pointers
// beside their values, pointer i always addressing value i.
#pragma once

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/interfaces.h"

namespace com::velmora::interfaces {

// Std_Wrapper_Const_String<const std::string> owns a copy; <const std::string&> refers to a caller's string,
// which must outlive it.
template <class S>
class Std_Wrapper_Const_String final : public IConst_String {
public:
    using Held = std::conditional_t<std::is_reference_v<S>, const std::string*, std::string>;

    // The defaulted T repeats S so that the condition depends on the constructor's own template
    // parameter. That lets the unsuitable constructor drop out quietly instead of failing when the
    // class is instantiated.
    template <class T = S, std::enable_if_t<std::is_reference_v<T>, int> = 0>
    explicit Std_Wrapper_Const_String(const std::string& text) : m_text(&text)
    {
    }
    template <class T = S, std::enable_if_t<!std::is_reference_v<T>, int> = 0>
    explicit Std_Wrapper_Const_String(std::string text = {}) : m_text(std::move(text))
    {
    }

    // Deletes the object itself, so it is for wrappers created with new. Wrappers on the stack, or
    // held by value inside a list, must not be destroyed this way.
    void destroy() override { delete this; }
    const char* c_str() const override { return text().c_str(); }
    const char* data() const override { return text().data(); }
    size_t size() const override { return text().size(); }
    const std::string& text() const
    {
        if constexpr (std::is_reference_v<S>)
            return *m_text;
        else
            return m_text;
    }

private:
    // The referring form holds an address, not a copy, so later changes to the caller's string
    // show through this wrapper.
    Held m_text;
};

// Std_Wrapper_String<std::string> owns its text; <std::string&> writes every change into a caller's string.
template <class S>
class Std_Wrapper_String final : public IString {
public:
    using Held = std::conditional_t<std::is_reference_v<S>, std::string*, std::string>;

    // Takes a non-const reference, so a temporary or a constant string cannot be bound as the
    // target of the writes.
    template <class T = S, std::enable_if_t<std::is_reference_v<T>, int> = 0>
    explicit Std_Wrapper_String(std::string& text) : m_text(&text)
    {
    }
    template <class T = S, std::enable_if_t<!std::is_reference_v<T>, int> = 0>
    explicit Std_Wrapper_String(std::string text = {}) : m_text(std::move(text))
    {
    }

    void destroy() override { delete this; }
    const char* c_str() const override { return text().c_str(); }
    const char* data() const override { return text().data(); }
    size_t size() const override { return text().size(); }
    // Gives write access to the size() characters in place. Operations that change the length may
    // move the buffer, so fetch the pointer again after them.
    char* data() override { return text().data(); }
    IString& append(const char* s, size_t n) override
    {
        text().append(s, n);
        return *this;
    }
    IString& assign(const char* s, size_t n) override
    {
        text().assign(s, n);
        return *this;
    }
    void push_back(char c) override { text().push_back(c); }
    // As with std::string, pos may equal the size, which appends; a larger pos throws
    // std::out_of_range. The same bound holds for replace and erase.
    IString& insert(size_t pos, const char* s, size_t n) override
    {
        text().insert(pos, s, n);
        return *this;
    }
    IString& replace(size_t pos, size_t len, const char* s, size_t n) override
    {
        text().replace(pos, len, s, n);
        return *this;
    }
    IString& erase(size_t pos, size_t len) override
    {
        text().erase(pos, len);
        return *this;
    }
    void resize(size_t n, char c) override { text().resize(n, c); }
    void clear() override { text().clear(); }
    void swap(IString& other) override
    {
        // The other side may be a different implementation, so contents are copied through the
        // interface instead of exchanging buffers. This text is saved first because the next line
        // overwrites it.
        std::string mine = text();
        text().assign(other.data(), other.size());
        other.assign(mine.data(), mine.size());
    }
    void pop_back() override { text().pop_back(); }
    IString& replace(size_t pos, size_t len, const IConst_String& str) override
    {
        // Passing the size keeps embedded zero characters, which a plain C string would cut off.
        text().replace(pos, len, str.data(), str.size());
        return *this;
    }
    IString& replace(size_t pos, size_t len, const IConst_String& str, size_t subpos, size_t sublen) override
    {
        // The temporary string lets std::string pick the part: subpos and sublen count within str,
        // and sublen is cut at its end. For example, replacing 2 characters at 1 in "abcdef" with
        // "WXYZ", subpos 1 and sublen 2, gives "aXYdef".
        text().replace(pos, len, std::string(str.data(), str.size()), subpos, sublen);
        return *this;
    }

    std::string& text()
    {
        if constexpr (std::is_reference_v<S>)
            return *m_text;
        else
            return m_text;
    }
    // In the referring form this reads the caller's string as it is now, but hands it out as
    // const.
    const std::string& text() const
    {
        if constexpr (std::is_reference_v<S>)
            return *m_text;
        else
            return m_text;
    }

private:
    // Copying a referring wrapper copies the address, so both wrappers then write into the same
    // string.
    Held m_text;
};

using Const_String_Ref = Std_Wrapper_Const_String<const std::string&>;
using Const_String = Std_Wrapper_Const_String<const std::string>;
using String_Ref = Std_Wrapper_String<std::string&>;
using String = Std_Wrapper_String<std::string>;

// A read-only list of I, holding its own values W (each an I).
template <class I, class W>
class Std_Wrapper_IConst_Vector final : public IConst_Vector<const I*> {
public:
    Std_Wrapper_IConst_Vector() = default;
    template <class It>
    Std_Wrapper_IConst_Vector(It first, It last)
    {
        // Measuring the range walks it once before the copying loop walks it again, so the
        // iterators must allow more than one pass.
        m_values.reserve(static_cast<size_t>(std::distance(first, last)));
        for (; first != last; ++first)
            m_values.emplace_back(*first);
        // Pointers are taken only after the last value is in place, since growth of the vector
        // could move the values.
        rebuild();
    }
    // Copied pointers would still address the other list's values, so they are built afresh.
    // Declaring this constructor also means there is no implicit move, and moving a list copies
    // it.
    Std_Wrapper_IConst_Vector(const Std_Wrapper_IConst_Vector& other) : m_values(other.m_values) { rebuild(); }
    Std_Wrapper_IConst_Vector& operator=(const Std_Wrapper_IConst_Vector&) = delete;

    void destroy() override { delete this; }
    // The index is not checked; it must be below size().
    const I* const& at(size_t index) const override { return m_pointers[index]; }
    const I* const* data() const override { return m_pointers.data(); }
    const I* const* begin() const override { return m_pointers.data(); }
    // For an empty list begin() and end() are equal, so a loop over them does nothing.
    const I* const* end() const override { return m_pointers.data() + m_pointers.size(); }
    size_t size() const override { return m_pointers.size(); }

    const std::vector<W>& values() const { return m_values; }

private:
    void rebuild()
    {
        m_pointers.clear();
        m_pointers.reserve(m_values.size());
        for (const W& value : m_values)
            m_pointers.push_back(&value);
    }

    std::vector<W> m_values;
    // Addresses into m_values, valid as long as that vector does not change; nothing here changes
    // it after construction.
    std::vector<const I*> m_pointers;
};

// The constant string list a caller hands in: owning copies of its strings.
using Const_String_List = Std_Wrapper_IConst_Vector<IConst_String, Const_String>;

inline Const_String_List make_const_string_list(const std::vector<std::string>& texts)
{
    // The list is constructed directly in the caller's object, and its strings are copies, so
    // `texts` may go away afterwards.
    return Const_String_List(texts.begin(), texts.end());
}

// A modifiable list of strings; inserted strings are copied into owning values. The values live in a deque,
// which never moves them on an append, so filling a long list is one copy per entry (a vector's growth moved
// every value and so every pointer handed out).
template <class I, class W>
class Std_Wrapper_IVector final : public IVector<I*> {
public:
    void destroy() override { delete this; }
    I*& at(size_t index) override { return m_pointers[index]; }
    I** data() override { return m_pointers.data(); }
    // Like back() and pop_back(), this needs a list that is not empty.
    I*& front() override { return m_pointers.front(); }
    I*& back() override { return m_pointers.back(); }
    size_t size() const override { return m_pointers.size(); }
    void clear() override
    {
        m_values.clear();
        m_pointers.clear();
    }
    I** insert(I** position, I* value) override
    {
        // The position must come from this list's current pointer array. It is turned into an
        // index first, because the rebuild below may reallocate that array and leave the old
        // position dangling.
        const size_t index = static_cast<size_t>(position - m_pointers.data());
        // The text is copied into a new value before the deque changes, so `value` may be an
        // element of this same list. The caller keeps ownership of it.
        m_values.insert(m_values.begin() + static_cast<std::ptrdiff_t>(index), W(std::string(value->data(), value->size())));
        rebuild();
        return m_pointers.data() + index;
    }
    I** erase(I** position) override
    {
        const size_t index = static_cast<size_t>(position - m_pointers.data());
        m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(index));
        // Erasing can move the remaining values within the deque, so earlier element pointers are
        // replaced. The returned position is the entry after the erased one, or the end.
        rebuild();
        return m_pointers.data() + index;
    }
    I** erase(I** first, I** last) override
    {
        // The range is half open: with four entries, erasing from position 1 to position 3 removes
        // the second and third and returns position 1, now the former fourth.
        const size_t from = static_cast<size_t>(first - m_pointers.data());
        const size_t to = static_cast<size_t>(last - m_pointers.data());
        m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(from),
                       m_values.begin() + static_cast<std::ptrdiff_t>(to));
        rebuild();
        return m_pointers.data() + from;
    }
    void push_back(I* value) override
    {
        // No rebuild is needed, because appending to a deque leaves existing elements where they
        // are. Element pointers stay valid, but positions from data() may not, as the pointer
        // array itself can grow.
        m_pointers.push_back(&m_values.emplace_back(std::string(value->data(), value->size())));
    }
    void pop_back() override
    {
        m_values.pop_back();
        m_pointers.pop_back();
    }
    void resize(size_t count) override
    {
        // Growing adds default-constructed values, which are empty strings for String_List;
        // shrinking drops entries from the end.
        m_values.resize(count);
        rebuild();
    }

    // The texts, in order.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        out.reserve(m_values.size());
        for (const W& value : m_values)
            out.push_back(value.text());
        return out;
    }

    // The texts, in order, moved out; the list is left empty.
    std::vector<std::string> take_texts()
    {
        std::vector<std::string> out;
        out.reserve(m_values.size());
        for (W& value : m_values)
            out.push_back(std::move(value.text()));
        // The moved-from strings have unspecified contents, so the entries are removed instead of
        // being left in the list.
        clear();
        return out;
    }

private:
    // Restores the rule that pointer i addresses value i. Every change that can shift values must
    // end here before pointers are handed out again.
    void rebuild()
    {
        m_pointers.clear();
        m_pointers.reserve(m_values.size());
        for (W& value : m_values)
            m_pointers.push_back(&value);
    }

    std::deque<W> m_values;
    std::vector<I*> m_pointers;
};

// The string list a library fills.
using String_List = Std_Wrapper_IVector<IString, String>;

// Appends a copy of `text` to `list`.
inline void push_text(IVector<IString*>& list, std::string text)
{
    String value(std::move(text));
    // Passing the address of a local is fine because push_back copies the characters before this
    // function returns.
    list.push_back(&value);
}

// A heap-allocated position in a std::map, given up with destroy(). It stays usable while other
// entries are inserted, and it must not be read when it stands at the end.
template <class K, class V>
class Std_Wrapper_IMap_Iterator_Impl final : public IMap_Iterator_Impl<K, V> {
public:
    explicit Std_Wrapper_IMap_Iterator_Impl(typename std::map<K, V>::iterator position) : m_position(position) {}

    void destroy() override { delete this; }
    const K& key() const override { return m_position->first; }
    V& value() override { return m_position->second; }
    void next() override { ++m_position; }
    void previous() override { --m_position; }
    // The clone is a separate object that moves independently and needs its own destroy().
    IMap_Iterator_Impl<K, V>* clone() const override { return new Std_Wrapper_IMap_Iterator_Impl(m_position); }
    bool equals(const IMap_Iterator_Impl<K, V>& other) const override
    {
        // An iterator of another implementation gives null here and compares unequal instead of
        // failing.
        const auto* same = dynamic_cast<const Std_Wrapper_IMap_Iterator_Impl*>(&other);
        return same != nullptr && same->m_position == m_position;
    }

private:
    typename std::map<K, V>::iterator m_position;
};

// Adapts std::map to the interface, so entries run in key order. Each call that returns an
// iterator allocates a new one, which the caller must destroy, even when it stands at the end.
template <class K, class V>
class Std_Wrapper_IMap final : public IMap<K, V> {
public:
    using Iterator = Std_Wrapper_IMap_Iterator_Impl<K, V>;

    size_t size() const override { return m_map.size(); }
    void clear() override { m_map.clear(); }
    IMap_Iterator_Impl<K, V>* begin() override { return new Iterator(m_map.begin()); }
    IMap_Iterator_Impl<K, V>* insert(const K& key, const V& value) override
    {
        // An existing key keeps its value, and the iterator stands at that entry: inserting 2
        // under a key that holds 1 leaves 1. The hint affects only speed, not where the entry
        // goes.
        return new Iterator(m_map.emplace_hint(m_map.begin(), key, value));
    }
    // An absent key gives a position that equals end(), not a null pointer, so compare with
    // equals() before reading it.
    IMap_Iterator_Impl<K, V>* find(const K& key) override { return new Iterator(m_map.find(key)); }
    IMap_Iterator_Impl<K, V>* cbegin() override { return begin(); }
    IMap_Iterator_Impl<K, V>* end() override { return new Iterator(m_map.end()); }
    bool empty() const override { return m_map.empty(); }
    IMap<K, V>& assign(const IMap<K, V>& other) override
    {
        // Assigning a map to itself returns early and leaves its iterators valid.
        if (&other == this)
            return *this;
        if (const auto* same = dynamic_cast<const Std_Wrapper_IMap*>(&other))
            m_map = same->m_map;
        return *this;
    }

    // Direct access to the underlying map; erasing an entry through it invalidates interface
    // iterators standing there.
    std::map<K, V>& map() { return m_map; }
    const std::map<K, V>& map() const { return m_map; }

private:
    std::map<K, V> m_map;
};

}  // namespace com::velmora::interfaces
