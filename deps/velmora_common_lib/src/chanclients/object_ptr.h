// Ownership of the channel model's objects: the holder that owns one channel or client, the weak reference
// (plus found flag) through which every other part of the model reaches it, and the strong reference that
// locking yields. Reaching an object through these takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace com::velmora {

class Channel;
class Client;

using ChannelID = uint64_t;

// Owns one object through a unique pointer. The tree keeps each holder in a shared owner. Reaching the
// object takes no lock (the tree's callers serialise it), so the holder carries none: every channel and
// client would pay for it.
template <class T>
class Sync_Value_Unique {
public:
    explicit Sync_Value_Unique(std::unique_ptr<T> value) : m_value(std::move(value)) {}
    Sync_Value_Unique(const Sync_Value_Unique&) = delete;
    Sync_Value_Unique& operator=(const Sync_Value_Unique&) = delete;

    // The held object; null only when the holder was made empty.
    T* get() const noexcept { return m_value.get(); }

private:
    std::unique_ptr<T> m_value;
};

// What a locked reference yields: keeps the holder (and so the object) alive while it lives. Null when the
// reference did not resolve.
template <class T>
class Object_Ptr_Strong {
public:
    Object_Ptr_Strong() = default;
    explicit Object_Ptr_Strong(std::shared_ptr<Sync_Value_Unique<T>> holder) : m_holder(std::move(holder)) {}

    T* get() const noexcept { return m_holder ? m_holder->get() : nullptr; }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    const std::shared_ptr<Sync_Value_Unique<T>>& holder() const noexcept { return m_holder; }

private:
    std::shared_ptr<Sync_Value_Unique<T>> m_holder;
};

// A weak reference to an object's holder plus a found flag. It resolves while the flag is true and the
// holder still lives; an empty reference has no holder and the flag false.
template <class T>
class Object_Ptr {
public:
    using Holder = Sync_Value_Unique<T>;

    Object_Ptr() = default;
    // A reference to `holder` with the given flag.
    Object_Ptr(const std::shared_ptr<Holder>& holder, bool found) : m_weak(holder), m_found(found) {}
    Object_Ptr(std::weak_ptr<Holder> weak, bool found) : m_weak(std::move(weak)), m_found(found) {}

    // The strong reference, or a null one when the flag is false or the object is gone.
    Object_Ptr_Strong<T> lock() const {
        if (!m_found) return {};
        return Object_Ptr_Strong<T>(m_weak.lock());
    }
    // The object while the reference resolves, else null. The pointer is valid only while an owner keeps the
    // object; callers hold the tree's serialisation (or a strong reference) while they use it.
    T* get() const {
        if (!m_found) return nullptr;
        auto holder = m_weak.lock();
        return holder ? holder->get() : nullptr;
    }
    // The object while its holder lives, whatever the flag says (withFlag(true).get() without the copy).
    T* object() const {
        auto holder = m_weak.lock();
        return holder ? holder->get() : nullptr;
    }
    // True while the flag is true and the holder lives.
    bool resolves() const { return m_found && !m_weak.expired(); }
    // True while the holder lives, whatever the flag says.
    bool alive() const { return !m_weak.expired(); }
    bool found() const { return m_found; }
    // A copy with the flag replaced.
    Object_Ptr withFlag(bool found) const { return Object_Ptr(m_weak, found); }
    const std::weak_ptr<Holder>& weak() const { return m_weak; }
    // True when both references name the same holder (or both name none).
    bool sameObject(const Object_Ptr& other) const {
        return !m_weak.owner_before(other.m_weak) && !other.m_weak.owner_before(m_weak);
    }

private:
    std::weak_ptr<Holder> m_weak;
    bool m_found = false;
};

using Channel_Ptr = Object_Ptr<Channel>;
using Client_Ptr = Object_Ptr<Client>;
using Channel_Ptr_Strong = Object_Ptr_Strong<Channel>;
using Client_Ptr_Strong = Object_Ptr_Strong<Client>;

}  // namespace com::velmora
