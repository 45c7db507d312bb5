// A non-owning reference to a callable, for a callback that runs before the call receiving it returns. Unlike
// std::function it never allocates and calls through a single function pointer, so hot read paths can take one.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace com::velmora {

template <class Signature>
class Function_Ref;

template <class Result, class... Args>
class Function_Ref<Result(Args...)> {
public:
    // The callable must outlive every call through this reference.
    template <class Callable,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Callable>, Function_Ref> &&
                                       std::is_invocable_r_v<Result, Callable&, Args...>>>
    Function_Ref(Callable&& callable)
        : m_callable(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          m_call([](void* target, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable>*>(target))(std::forward<Args>(args)...);
          })
    {
    }

    Result operator()(Args... args) const { return m_call(m_callable, std::forward<Args>(args)...); }

private:
    void* m_callable;
    Result (*m_call)(void*, Args...);
};

}  // namespace com::velmora
