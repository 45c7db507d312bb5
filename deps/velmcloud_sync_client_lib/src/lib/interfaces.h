// The value interfaces through which the account and sync libraries exchange strings, string lists and the
// per-type limit map with the user-interface side. std_wrappers.h holds their one implementation, used on both
// sides of the boundary.
#pragma once

#include <cstddef>

namespace com::velmora::interfaces {

// A read-only byte string.
class IConst_String {
public:
    // Deletes this object (an adapter by reference never deletes the string it refers to).
    virtual void destroy() = 0;
    // The text, followed by a NUL byte.
    virtual const char* c_str() const = 0;
    virtual const char* data() const = 0;
    virtual size_t size() const = 0;
    virtual ~IConst_String() = default;
};

// A modifiable byte string. Positions and lengths are byte counts; npos is the largest size_t.
class IString : public IConst_String {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    using IConst_String::data;
    virtual char* data() = 0;
    virtual IString& append(const char* s, size_t n) = 0;
    virtual IString& assign(const char* s, size_t n) = 0;
    virtual void push_back(char c) = 0;
    virtual IString& insert(size_t pos, const char* s, size_t n) = 0;
    virtual IString& replace(size_t pos, size_t len, const char* s, size_t n) = 0;
    virtual IString& erase(size_t pos, size_t len) = 0;
    virtual void resize(size_t n, char c) = 0;
    virtual void clear() = 0;
    // Exchanges the texts of any two strings, through the other's data, size and assign.
    virtual void swap(IString& other) = 0;
    // Requires a non-empty text.
    virtual void pop_back() = 0;
    virtual IString& replace(size_t pos, size_t len, const IConst_String& str) = 0;
    virtual IString& replace(size_t pos, size_t len, const IConst_String& str, size_t subpos, size_t sublen) = 0;
};

// A read-only sequence. `at` has no bounds check.
template <class T>
class IConst_Vector {
public:
    virtual void destroy() = 0;
    virtual const T& at(size_t index) const = 0;
    virtual const T* data() const = 0;
    virtual const T* begin() const = 0;
    virtual const T* end() const = 0;
    virtual size_t size() const = 0;
    virtual ~IConst_Vector() = default;
};

// A modifiable sequence (of constant pointers to strings, in use); inserted values are copied.
template <class T>
class IVector {
public:
    virtual void destroy() = 0;
    virtual T& at(size_t index) = 0;
    virtual T* data() = 0;
    virtual T& front() = 0;
    virtual T& back() = 0;
    virtual size_t size() const = 0;
    virtual void clear() = 0;
    virtual T* insert(T* position, T value) = 0;
    virtual T* erase(T* position) = 0;
    virtual T* erase(T* first, T* last) = 0;
    virtual void push_back(T value) = 0;
    virtual void pop_back() = 0;
    virtual void resize(size_t count) = 0;
    virtual ~IVector() = default;
};

template <class K, class V>
class IMap_Iterator_Impl;

// An ordered map. Every iterator it returns is a new heap object its receiver releases with destroy.
template <class K, class V>
class IMap {
public:
    virtual ~IMap() = default;
    virtual size_t size() const = 0;
    virtual void clear() = 0;
    virtual IMap_Iterator_Impl<K, V>* begin() = 0;
    // Adds the entry when the key is absent (an existing entry keeps its value); the iterator stands at the key.
    virtual IMap_Iterator_Impl<K, V>* insert(const K& key, const V& value) = 0;
    virtual IMap_Iterator_Impl<K, V>* find(const K& key) = 0;
    virtual IMap_Iterator_Impl<K, V>* cbegin() = 0;
    virtual IMap_Iterator_Impl<K, V>* end() = 0;
    virtual bool empty() const = 0;
    // Makes this map an exact copy of `other`.
    virtual IMap& assign(const IMap& other) = 0;
};

template <class K, class V>
class IMap_Iterator_Impl {
public:
    virtual void destroy() = 0;
    virtual const K& key() const = 0;
    virtual V& value() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual IMap_Iterator_Impl* clone() const = 0;
    virtual bool equals(const IMap_Iterator_Impl& other) const = 0;
    virtual ~IMap_Iterator_Impl() = default;
};

}  // namespace com::velmora::interfaces
