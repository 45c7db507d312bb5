// A completion that is answered exactly once, whatever happens to its request: the account facade's and the
// badge redemptions' answers to the page.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

namespace com::velmora::client::ui {

// A completion that is answered exactly once: by its first call, or, when it is destroyed uncalled, with the
// failure values given at construction. Shared by the request context and whatever else may answer.
template <class... A>
class Answer_Once {
 public:
  using Done = std::function<void(A...)>;
  Answer_Once(Done done, std::tuple<std::decay_t<A>...> failure)
      : m_done(std::move(done)), m_failure(std::move(failure)) {}
  Answer_Once(const Answer_Once&) = delete;
  Answer_Once& operator=(const Answer_Once&) = delete;
  ~Answer_Once() {
    if (!m_done) return;
    try {
      std::apply(m_done, m_failure);
    } catch (...) {
      // A destructor must not throw; the failure answer is lost with the caller that refused it.
    }
  }

  // Later calls do nothing.
  void operator()(A... values) {
    Done done;
    {
      std::lock_guard lock(m_lock);
      done = std::move(m_done);
      m_done = nullptr;
    }
    if (done) done(std::forward<A>(values)...);
  }

  static std::shared_ptr<Answer_Once> make(Done done, std::decay_t<A>... failure) {
    return std::make_shared<Answer_Once>(std::move(done), std::tuple<std::decay_t<A>...>(std::move(failure)...));
  }

 private:
  std::mutex m_lock;
  Done m_done;
  std::tuple<std::decay_t<A>...> m_failure;
};

}  // namespace com::velmora::client::ui
