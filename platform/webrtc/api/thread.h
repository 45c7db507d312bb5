// A named thread with a task queue: posted and delayed tasks (microseconds), and blocking calls that run a
// function on the thread and hand back its result. The object owns its thread and joins it in Stop and in
// its destructor; a delayed task still waiting then never runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "webrtc/api/task_queue.h"

namespace webrtc {

// The queue and timer loop behind Thread and the default task queues.
class TaskLoop {
public:
    explicit TaskLoop(std::shared_ptr<com::velmora::I_Timer_Clock> clock);
    ~TaskLoop();
    // Starts the loop's thread, named `name`, running as `owner` for TaskQueueBase::Current(). False when
    // it already runs or was stopped.
    bool Start(const std::string& name, TaskQueueBase* owner);
    // Drops every waiting task and joins the thread (not from the thread itself, where it only drops and
    // asks the loop to end; the thread is then joined by the destructor).
    void Stop();
    bool Post(std::function<void()> task, int64_t delay_us);
    bool Running() const;
    // The loop's clock in microseconds.
    int64_t NowUs() const;

private:
    void Run(TaskQueueBase* owner);

    std::shared_ptr<com::velmora::I_Timer_Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> ready_;
    std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> delayed_;  // (due us, order)
    uint64_t order_ = 0;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

class Thread : public TaskQueueBase {
public:
    // A thread not yet started; `clock` drives its delayed tasks (null: the monotonic clock).
    static std::unique_ptr<Thread> Create(std::shared_ptr<com::velmora::I_Timer_Clock> clock = nullptr);
    // The same: the layer's network thread needs no socket server of its own (the engine runs its own loop).
    static std::unique_ptr<Thread> CreateWithSocketServer(std::shared_ptr<com::velmora::I_Timer_Clock> clock = nullptr);
    ~Thread() override;

    // Names the thread before Start; `obj` is ignored (kept for callers that pass it). False once started.
    bool SetName(std::string_view name, const void* obj);
    const std::string& name() const { return name_; }
    // Starts the thread; false when it already ran.
    bool Start();
    // Drops waiting tasks and joins the thread. Safe to call twice; from the thread itself it only ends the loop.
    void Stop();
    void Quit() { Stop(); }
    bool IsQuitting() const { return !loop_.Running(); }

    void Delete() override { delete this; }
    void PostTask(std::function<void()> task) override;
    void PostDelayedTask(std::function<void()> task, TimeDelta delay) override;
    // Now on the clock of the delayed tasks, in microseconds (safe from any thread).
    int64_t NowUs() const { return loop_.NowUs(); }

    // Runs `f` on this thread and returns its result. From the thread itself it runs inline. When the thread
    // is not running, `f` does not run and the result is value-initialised.
    template <class F, class R = std::invoke_result_t<F>>
    R BlockingCall(F&& f) {
        if (IsCurrent()) return f();
        if constexpr (std::is_void_v<R>) {
            BlockingCallImpl([&] { f(); });
        } else {
            std::optional<R> result;
            BlockingCallImpl([&] { result.emplace(f()); });
            return result ? std::move(*result) : R{};
        }
    }

    // The Thread the caller runs on, or null.
    static Thread* Current();

private:
    explicit Thread(std::shared_ptr<com::velmora::I_Timer_Clock> clock);
    void BlockingCallImpl(const std::function<void()>& f);

    std::string name_;
    TaskLoop loop_;
};

}  // namespace webrtc
