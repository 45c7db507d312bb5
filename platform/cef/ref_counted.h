// Intrusive reference counting for every object handed to or received from the browser layer: an atomic
// 32-bit count in the object, and Ref_Ptr, the counted pointer that holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace com::velmora::cef {

// Base of every counted object. Interfaces derive from it virtually, so one object that implements several
// of them has one count. The count starts at 0; the first Ref_Ptr takes the first reference, and the release
// that brings it back to 0 destroys the object (through destroy_self, which a class may override).
class Ref_Counted {
public:
    Ref_Counted(const Ref_Counted&) = delete;
    Ref_Counted& operator=(const Ref_Counted&) = delete;

    void add_ref() const noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; true when this call destroyed (or handed off the destruction of) the object.
    bool release() const {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy_self();
            return true;
        }
        return false;
    }
    bool has_one_ref() const noexcept { return m_count.load(std::memory_order_acquire) == 1; }
    bool has_at_least_one_ref() const noexcept { return m_count.load(std::memory_order_acquire) > 0; }

protected:
    Ref_Counted() = default;
    virtual ~Ref_Counted() = default;
    // Called once, when the count reached 0.
    virtual void destroy_self() const { delete this; }

private:
    friend class Ref_Counted_Delete_On_UI;
    mutable std::atomic<int32_t> m_count{0};
};

// A counted object whose destruction always happens on the UI thread: a last release on another thread
// posts the deletion there. When the UI thread no longer takes tasks the object is deleted where it is.
class Ref_Counted_Delete_On_UI : public virtual Ref_Counted {
protected:
    void destroy_self() const override;

private:
    static void delete_object(const Ref_Counted* object) { delete object; }
};

// Counted pointer. Copying adds a reference, destruction releases it. It counts through Ref_Counted
// itself, so a class's own member named release or add_ref cannot take the place of the count.
template <class T>
class Ref_Ptr {
public:
    Ref_Ptr() noexcept = default;
    Ref_Ptr(std::nullptr_t) noexcept {}
    Ref_Ptr(T* p) noexcept : m_p(p) {
        if (m_p) static_cast<const Ref_Counted*>(m_p)->add_ref();
    }
    Ref_Ptr(const Ref_Ptr& o) noexcept : Ref_Ptr(o.m_p) {}
    Ref_Ptr(Ref_Ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref_Ptr(const Ref_Ptr<U>& o) noexcept : Ref_Ptr(o.get()) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref_Ptr(Ref_Ptr<U>&& o) noexcept : m_p(o.detach()) {}
    ~Ref_Ptr() {
        if (m_p) static_cast<const Ref_Counted*>(m_p)->release();
    }

    Ref_Ptr& operator=(Ref_Ptr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    void reset() noexcept { Ref_Ptr().swap(*this); }
    void swap(Ref_Ptr& o) noexcept { std::swap(m_p, o.m_p); }
    // Gives up the pointer without releasing it.
    T* detach() noexcept { return std::exchange(m_p, nullptr); }

    friend bool operator==(const Ref_Ptr& a, const Ref_Ptr& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const Ref_Ptr& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }
    friend bool operator<(const Ref_Ptr& a, const Ref_Ptr& b) noexcept { return std::less<T*>()(a.m_p, b.m_p); }

private:
    T* m_p = nullptr;
};

// Makes a new counted object and takes its first reference.
template <class T, class... Args>
Ref_Ptr<T> make_ref(Args&&... args) {
    return Ref_Ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace com::velmora::cef
