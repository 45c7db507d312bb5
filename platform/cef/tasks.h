// Tasks and threads of the browser layer. While the layer is initialised there are four browser threads:
// UI (the process's main thread, whose loop is GLib's default main context), IO, FILE_USER_VISIBLE and
// FILE_BACKGROUND. Code on any thread posts work to them; named threads of its own get the same kind of
// task runner.
//
// Posting never runs the task inline, also when called on the target thread: it runs later, in posting
// order (delayed tasks when their time has come). Tasks still queued when their thread stops (at shutdown,
// or when a named thread is stopped) are destroyed unrun, releasing what they hold.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cef/closure.h"
#include "cef/ref_counted.h"

namespace com::velmora::cef {

enum class Thread_Id { UI, IO, File_User_Visible, File_Background };

// A counted unit of work, for callers that keep state in an object.
class Task : public virtual Ref_Counted {
public:
    virtual void execute() = 0;
};

// False when the thread does not take tasks (the layer is not initialised, or shuts down); the closure is
// then destroyed unrun before the call returns.
bool post_task(Thread_Id thread, Once_Closure task);
bool post_task(Thread_Id thread, Ref_Ptr<Task> task);
bool post_delayed_task(Thread_Id thread, Once_Closure task, std::chrono::milliseconds delay);
bool post_delayed_task(Thread_Id thread, Ref_Ptr<Task> task, std::chrono::milliseconds delay);
// True when the caller runs on that browser thread.
bool currently_on(Thread_Id thread);

// Posts to one thread's queue.
class Task_Runner : public virtual Ref_Counted {
public:
    // The runner of a browser thread; empty while it is not running.
    static Ref_Ptr<Task_Runner> for_thread(Thread_Id thread);
    // The runner of the calling thread (a browser thread or a named thread); empty on other threads.
    static Ref_Ptr<Task_Runner> for_current_thread();

    virtual bool post_task(Once_Closure task) = 0;
    virtual bool post_delayed_task(Once_Closure task, std::chrono::milliseconds delay) = 0;
    virtual bool belongs_to_current_thread() const = 0;
    virtual bool is_same(const Task_Runner& other) const = 0;
};

// A named thread with its own task queue. The object owns the thread: stop (or the last release) ends it
// and joins it. A thread that releases its own last reference is joined later, at the next shutdown of
// the layer or at process exit, never detached.
class Thread : public virtual Ref_Counted {
public:
    // Empty when the thread cannot be started.
    static Ref_Ptr<Thread> create(const std::string& name);

    virtual Ref_Ptr<Task_Runner> task_runner() const = 0;
    virtual const std::string& name() const = 0;
    virtual bool is_running() const = 0;
    // Stops taking tasks, lets the running task finish, joins the thread and destroys what is still queued.
    virtual void stop() = 0;
};

// The clock that delayed tasks are measured against. Tests install a manual clock; after moving it they
// call notify_task_clock_changed so waiting threads look again.
class Clock {
public:
    using Time_Point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual Time_Point now() const = 0;
    // True for a clock that only moves when told; threads then wait for notify_task_clock_changed instead
    // of a timeout.
    virtual bool is_manual() const { return false; }
};

// Replaces the clock (empty: the real steady clock). Set it before delayed tasks are posted.
void set_task_clock(std::shared_ptr<Clock> clock);
void notify_task_clock_changed();

// UI loop of the main thread: runs GLib's default main context until quit_message_loop is called (on the
// UI thread, normally from a task). A quit that comes before the run makes the next run return at once.
void run_message_loop();
void quit_message_loop();

namespace detail {
// Start and stop of the four browser threads, called by initialisation and shutdown on the main thread.
bool start_browser_threads();
void stop_browser_threads();
// Joins named threads that ended themselves.
void join_finished_threads();
}  // namespace detail

}  // namespace com::velmora::cef
