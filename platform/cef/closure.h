// A move-only, run-once callable: the unit of work that the task functions take. It may own move-only
// captures (unique_ptr, descriptors); destroying it unrun destroys those captures.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace com::velmora::cef {

class Once_Closure {
public:
    Once_Closure() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Once_Closure> &&
                                                std::is_invocable_v<std::decay_t<F>&>>>
    Once_Closure(F&& f) : m_impl(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    Once_Closure(Once_Closure&&) noexcept = default;
    Once_Closure& operator=(Once_Closure&&) noexcept = default;

    explicit operator bool() const noexcept { return m_impl != nullptr; }
    // Runs the callable (once) and destroys it with its captures; does nothing when empty.
    void run() {
        auto impl = std::move(m_impl);
        if (impl) impl->run();
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void run() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> m_impl;
};

}  // namespace com::velmora::cef
