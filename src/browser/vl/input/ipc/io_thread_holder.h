// The process's one I/O thread of the pipe library, whichever pump it runs: held for the life of the process, a
// thread still running at exit is quit and joined.
#pragma once

#include <mutex>
#include <system_error>
#include <thread>

namespace com::velmora::ipc {

class Io_Thread_Holder {
 public:
  // `quit` ends the pump's run from another thread.
  explicit Io_Thread_Holder(void (*quit)()) : m_quit(quit) {}
  ~Io_Thread_Holder() { Stop(); }

  // Starts `run` on the thread unless it runs already.
  void Start(void (*run)()) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_thread.joinable()) return;
    try {
      m_thread = std::thread(run);
    } catch (const std::system_error& e) {
      throw std::system_error(e.code(), "thread constructor failed");
    }
  }

  void Stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_thread.joinable()) return;
    m_quit();
    m_thread.join();
  }

 private:
  void (*m_quit)();
  std::mutex m_lock;
  std::thread m_thread;
};

}  // namespace com::velmora::ipc
