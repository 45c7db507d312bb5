// How an account method reaches the account side: when the serving object exists, its member gets the
// method's arguments and the page's continuation wrapped as the member's own continuation; when it does
// not, the page is answered at once through the method's fallback (made with wrap_callback).
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace com::velmora::client::ui {

namespace fallback_detail {

template <class Member>
struct LastParameter;
template <class C, class... P>
struct LastParameter<void (C::*)(P...)> {
  using type = std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>;
};
template <class C, class... P>
struct LastParameter<void (C::*)(P...) const> : LastParameter<void (C::*)(P...)> {};

}  // namespace fallback_detail

// `object`: a pointer (or a smart pointer) to the serving object, possibly null. `member`: a member function
// of its class whose last parameter is a std::function continuation. `fallback` is not consumed and can
// serve any number of calls. An exception of the member passes through; the continuation is then released
// unanswered.
template <class Pointer, class Member, class T, class... A>
void call_or_fallback(const Pointer& object, Member member, const std::function<void(T)>& fallback, T continuation,
                      A&&... arguments) {
  if (object) {
    using Continuation = std::decay_t<typename fallback_detail::LastParameter<Member>::type>;
    T local(std::move(continuation));
    Continuation wrapped(std::move(local));
    ((*object).*member)(std::forward<A>(arguments)..., std::move(wrapped));
  } else {
    T local(std::move(continuation));
    fallback(std::move(local));
  }
}

}  // namespace com::velmora::client::ui
