// Task queues: a queue runs posted tasks one after another on a thread of its own, delayed tasks when they
// are due. The factory makes them; a test clock may drive the delays.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "webrtc/api/units.h"

namespace com::velmora {
class I_Timer_Clock;
}

namespace webrtc {

class TaskLoop;

class TaskQueueBase {
public:
    enum class DelayPrecision { kLow, kHigh };

    // Stops the queue: tasks not yet run are dropped (a delayed one never runs), a running one finishes, and
    // the queue's thread is joined before this returns (from the queue's own thread it is joined later, by
    // whoever releases the last reference). Deletes the queue.
    virtual void Delete() = 0;

    // Runs `task` on the queue after the tasks posted before it. Tasks posted after Delete are dropped.
    virtual void PostTask(std::function<void()> task) = 0;

    // Runs `task` once `delay` has passed on the queue's clock (microsecond resolution).
    virtual void PostDelayedTask(std::function<void()> task, TimeDelta delay) = 0;
    virtual void PostDelayedHighPrecisionTask(std::function<void()> task, TimeDelta delay) {
        PostDelayedTask(std::move(task), delay);
    }

    // The queue the calling thread runs, or null.
    static TaskQueueBase* Current();
    bool IsCurrent() const { return Current() == this; }

protected:
    friend class TaskLoop;
    virtual ~TaskQueueBase() = default;
    // Marks the calling thread as running `queue` (null to clear) for Current().
    static void SetCurrent(TaskQueueBase* queue);
};

struct TaskQueueDeleter {
    void operator()(TaskQueueBase* q) const { q->Delete(); }
};

class TaskQueueFactory {
public:
    enum class Priority { NORMAL = 0, HIGH, LOW };
    virtual ~TaskQueueFactory() = default;
    // A new queue with its own thread named `name` (as far as the system keeps: 15 bytes on Linux).
    virtual std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(std::string_view name,
                                                                             Priority priority) const = 0;
};

// Queues on threads of their own; `clock` (null: the monotonic clock) drives their delayed tasks.
std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory(
    std::shared_ptr<com::velmora::I_Timer_Clock> clock = nullptr);

}  // namespace webrtc
