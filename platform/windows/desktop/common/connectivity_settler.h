// The decision of the network monitor that needs no system call: connectivity events of the connections
// known at start re-arm one settling wait, and only when the wait runs out is the machine's Internet
// connectivity read again and compared with the last value reported. A burst of events thus costs one reading
// and gives at most one signal; a drop that comes back within the wait gives none.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace com::velmora::network_monitor {

// A one-shot wait on the owner's I/O context; starting it again replaces the pending wait.
class Settle_Timer {
 public:
  using Done = std::function<void(bool cancelled)>;
  virtual ~Settle_Timer() = default;
  // Cancels a pending wait (its completion gets `cancelled` true), then waits `delay` and calls `done` with
  // false. Completions run on the context's thread, never inside this call.
  virtual void start(std::chrono::milliseconds delay, Done done) = 0;
  // Cancels a pending wait; nothing when none is pending.
  virtual void cancel() = 0;
};

class Connectivity_Settler {
 public:
  static constexpr std::chrono::milliseconds kSettleTime{3000};
  using Reader = std::function<bool()>;
  using Report = std::function<void(bool connected)>;

  // `initial` is the connectivity read when the monitor was made; `read` reads it again (false on failure);
  // `report` gets each change. The timer is the caller's and must outlive this object.
  Connectivity_Settler(Settle_Timer& timer, bool initial, Reader read, Report report);
  // A completion still queued on the timer's context reaches nothing after this.
  ~Connectivity_Settler();
  Connectivity_Settler(const Connectivity_Settler&) = delete;
  Connectivity_Settler& operator=(const Connectivity_Settler&) = delete;

  // A connectivity event of a known connection: the settling wait starts again from now.
  void changed();
  // The last value read (at construction or when a wait ran out).
  bool connected() const;

 private:
  struct Shared;
  Settle_Timer& m_timer;
  std::shared_ptr<Shared> m_shared;
};

}  // namespace com::velmora::network_monitor
