// The road of a chat call: the page method's continuation is handed to the outside chat library as user
// data, the call is queued on the chat worker (one thread, calls in queue order, never on the caller's
// stack), the worker calls the library function, and the library's result function, on a thread of the
// library's, answers the continuation once and frees it.
//
// A library function that cannot be found is logged ("Function pointer is invalid, aborting") and the
// continuation answers at once as for a library not ready (status 4, empty text, 0). A null text from the
// library reads as "". Calls still queued when the worker stops never reach the library and answer nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <spdlog/logger.h>

#include "binding/callback.h"
#include "vlchat/vlchat_library.h"
#include "vlchat/vlchat_types.h"

namespace com::velmora::client::ui {

// The three continuations of chat calls: status, then the text and the number as the result function has
// them.
using VLChatTextNumber = Callback<uint32_t, std::string, uint32_t>;
using VLChatText = Callback<uint32_t, std::string>;
using VLChatNumber = Callback<uint32_t, uint32_t>;

// The chat domain's worker, library and log.
class VLChatCalls {
 public:
  // `library` may be null or not ready: then nothing may be dispatched (callers answer status 4 themselves).
  // The library may be shared (the chat domain keeps it open for the process).
  VLChatCalls(std::shared_ptr<const vlchat::VLChat_Library> library, std::shared_ptr<spdlog::logger> log);
  // Stops the worker, waits for the call it is making, and destroys the queued ones unrun.
  ~VLChatCalls();
  VLChatCalls(const VLChatCalls&) = delete;
  VLChatCalls& operator=(const VLChatCalls&) = delete;

  bool ready() const { return m_library && m_library->ready(); }
  // The library's function of that name; null when absent.
  void* lookup(const char* name) const { return m_library ? m_library->symbol(name) : nullptr; }
  spdlog::logger& log() const { return *m_log; }
  // Queues work on the worker (always queued, also from the worker itself).
  template <class F>
  void post(F&& work) {
    boost::asio::post(m_worker, std::forward<F>(work));
  }
  // Lets the worker finish the call it is making and run no other; queued calls die unrun.
  void stop() { m_worker.stop(); }
  // stop(), then waits for the call the worker is making (the queued ones die with this object).
  void stopAndJoin() {
    m_worker.stop();
    m_worker.join();
  }

 private:
  boost::asio::thread_pool m_worker{1};
  std::shared_ptr<const vlchat::VLChat_Library> m_library;
  std::shared_ptr<spdlog::logger> m_log;
};

// The library's result functions: answer the continuation held by `user` (nothing for null) and free it.
void on_vlchat_result_text_number(void* user, int32_t status, const char* text, int32_t number);
void on_vlchat_result_text(void* user, int32_t status, const char* text);
void on_vlchat_result_number(void* user, int32_t status, int32_t number);

namespace vlchat_detail {

// The result function that a continuation type takes, and its answer for a library that is not usable.
template <class Continuation>
struct Result;
template <>
struct Result<Callback<uint32_t, std::string, uint32_t>> {
  using Function = vlchat_result_text_number_fn;
  static constexpr Function function = &on_vlchat_result_text_number;
  static void notReady(const Callback<uint32_t, std::string, uint32_t>& c) { c(4, std::string(), 0); }
};
template <>
struct Result<Callback<uint32_t, std::string>> {
  using Function = vlchat_result_text_fn;
  static constexpr Function function = &on_vlchat_result_text;
  static void notReady(const Callback<uint32_t, std::string>& c) { c(4, std::string()); }
};
template <>
struct Result<Callback<uint32_t, uint32_t>> {
  using Function = vlchat_result_number_fn;
  static constexpr Function function = &on_vlchat_result_number;
  static void notReady(const Callback<uint32_t, uint32_t>& c) { c(4, 0); }
};

// How a page method's argument is kept in the queued call and handed to the library.
template <class T>
struct Argument {
  using Stored = T;   // int32 and uint32 by value
  using Passed = T;
  static Passed pass(const Stored& v) { return v; }
};
template <>
struct Argument<std::string> {
  using Stored = std::string;   // an owned copy; the library gets a pointer valid for the call
  using Passed = const char*;
  static Passed pass(const Stored& v) { return v.c_str(); }
};
template <>
struct Argument<bool> {
  using Stored = uint8_t;   // one byte holding 0 or 1
  using Passed = uint8_t;
  static Passed pass(Stored v) { return v; }
};

template <class T>
using Passed = typename Argument<std::decay_t<T>>::Passed;

}  // namespace vlchat_detail

// The address of a library request function of that continuation and argument shape.
template <class Continuation, class... A>
using VLChatFunction = void (*)(typename vlchat_detail::Result<Continuation>::Function, void*, vlchat_detail::Passed<A>...);
// The address of a library function that takes no continuation.
template <class... A>
using VLChatPlainFunction = void (*)(vlchat_detail::Passed<A>...);

// Dispatches one chat call: `direct` is the function as the build binds it (null when the library is
// opened at run time: then `name` is looked up). Returns at once.
template <class Continuation, class... A>
void post_vlchat_call(VLChatCalls& calls, VLChatFunction<Continuation, std::decay_t<A>...> direct,
                      Continuation continuation, const char* name, A&&... arguments) {
  using R = vlchat_detail::Result<Continuation>;
  auto function = direct ? direct : reinterpret_cast<VLChatFunction<Continuation, std::decay_t<A>...>>(calls.lookup(name));
  if (!function) {
    calls.log().error("Function pointer is invalid, aborting");
    R::notReady(continuation);
    return;
  }
  auto holder = std::make_unique<Continuation>(std::move(continuation));
  calls.post([function, holder = std::move(holder),
              stored = std::tuple<typename vlchat_detail::Argument<std::decay_t<A>>::Stored...>(
                  std::forward<A>(arguments)...)]() mutable {
    std::apply(
        [&](const auto&... v) {
          function(R::function, holder.get(), vlchat_detail::Argument<std::decay_t<A>>::pass(v)...);
        },
        stored);
    holder.release();   // the library holds it now, until its result function frees it
  });
}

// Dispatches a call without continuation (the library answers nothing).
template <class... A>
void post_vlchat_plain_call(VLChatCalls& calls, VLChatPlainFunction<std::decay_t<A>...> direct, const char* name,
                            A&&... arguments) {
  auto function = direct ? direct : reinterpret_cast<VLChatPlainFunction<std::decay_t<A>...>>(calls.lookup(name));
  if (!function) {
    calls.log().error("Function pointer is invalid, aborting");
    return;
  }
  calls.post([function, stored = std::tuple<typename vlchat_detail::Argument<std::decay_t<A>>::Stored...>(
                            std::forward<A>(arguments)...)] {
    std::apply([&](const auto&... v) { function(vlchat_detail::Argument<std::decay_t<A>>::pass(v)...); }, stored);
  });
}

}  // namespace com::velmora::client::ui
