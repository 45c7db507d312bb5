// A settling wait on a clock that a test moves by hand, shared by the Linux tests and the cross-built host.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "windows/desktop/common/connectivity_settler.h"

namespace velmora_test {

class Hand_Clock_Timer final : public com::velmora::network_monitor::Settle_Timer {
 public:
  // `noted` hears "start <now> <due>" and "due <now>" (times in ms), for scenarios that print them.
  explicit Hand_Clock_Timer(std::function<void(const std::string&)> noted = {}) : m_noted(std::move(noted)) {}

  void start(std::chrono::milliseconds delay, Done done) override {
    cancel();
    due = now + delay;
    pending = std::move(done);
    note("start " + std::to_string(now.count()) + " " + std::to_string(due.count()));
  }
  void cancel() override {
    if (!pending) return;
    auto done = std::move(pending);
    pending = nullptr;
    done(true);
  }
  // Moves the clock; a wait that has come due completes.
  void advance(std::chrono::milliseconds by) {
    now += by;
    if (pending && now >= due) {
      auto done = std::move(pending);
      pending = nullptr;
      note("due " + std::to_string(now.count()));
      done(false);
    }
  }

  std::chrono::milliseconds now{0};
  std::chrono::milliseconds due{0};
  Done pending;

 private:
  void note(const std::string& text) {
    if (m_noted) m_noted(text);
  }
  std::function<void(const std::string&)> m_noted;
};

}  // namespace velmora_test
