// Reference counting of the layer's shared objects: the counted interface, the wrapper that gives a class its
// atomic count, and the counted pointer that callers hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace webrtc {

enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

// An object whose lifetime is shared through AddRef/Release; the last Release destroys it.
class RefCountInterface {
public:
    virtual void AddRef() const = 0;
    virtual RefCountReleaseStatus Release() const = 0;

protected:
    virtual ~RefCountInterface() = default;
};

// Gives T an atomic 32-bit count. T's constructor arguments are forwarded.
template <class T>
class RefCountedObject : public T {
public:
    template <class... Args>
    explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}

    void AddRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
    RefCountReleaseStatus Release() const override {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
            return RefCountReleaseStatus::kDroppedLastRef;
        }
        return RefCountReleaseStatus::kOtherRefsRemained;
    }
    // True while the caller holds the only reference.
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

protected:
    ~RefCountedObject() override = default;

private:
    mutable std::atomic<int> count_{0};
};

// A counted pointer: copying adds a reference, destroying or resetting drops one.
template <class T>
class scoped_refptr {
public:
    using element_type = T;
    scoped_refptr() = default;
    scoped_refptr(std::nullptr_t) {}
    scoped_refptr(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    template <class U>
    scoped_refptr(const scoped_refptr<U>& r) : scoped_refptr(r.get()) {}
    template <class U>
    scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release()) {}
    scoped_refptr(const scoped_refptr& r) : scoped_refptr(r.ptr_) {}
    scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.release()) {}
    ~scoped_refptr() {
        if (ptr_) ptr_->Release();
    }
    scoped_refptr& operator=(scoped_refptr r) noexcept {
        std::swap(ptr_, r.ptr_);
        return *this;
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Gives up the reference without releasing it.
    T* release() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }
    template <class U>
    bool operator==(const scoped_refptr<U>& o) const { return ptr_ == o.get(); }
    bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

private:
    T* ptr_ = nullptr;
};

template <class T, class... Args>
scoped_refptr<RefCountedObject<T>> make_ref_counted(Args&&... args) {
    return scoped_refptr<RefCountedObject<T>>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

}  // namespace webrtc
