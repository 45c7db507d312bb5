#include "webrtc/api/thread.h"

#include <pthread.h>

#include <chrono>

#include "velmora_common_lib/src/time/customtime.h"
#include "webrtc/api/check.h"

namespace webrtc {

namespace {
thread_local TaskQueueBase* t_current = nullptr;

// The real clock waits on the condition variable until the next due time; a test clock is read again at
// least this often, so that moving it forward is seen at once.
constexpr auto kTestClockPoll = std::chrono::milliseconds(1);
}  // namespace

int64_t TimeMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TaskQueueBase* TaskQueueBase::Current() { return t_current; }
void TaskQueueBase::SetCurrent(TaskQueueBase* queue) { t_current = queue; }

TaskLoop::TaskLoop(std::shared_ptr<com::velmora::I_Timer_Clock> clock) : clock_(std::move(clock)) {}

TaskLoop::~TaskLoop() {
    Stop();
    // A queue destroyed by one of its own tasks could not join its thread: a broken invariant.
    RTC_CHECK(!thread_.joinable() || thread_.get_id() != std::this_thread::get_id());
    if (thread_.joinable()) thread_.join();
}

int64_t TaskLoop::NowUs() const { return clock_ ? static_cast<int64_t>(clock_->now_ms()) * 1000 : TimeMicros(); }

bool TaskLoop::Start(const std::string& name, TaskQueueBase* owner) {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return false;
    started_ = true;
    thread_ = std::thread(&TaskLoop::Run, this, owner);
    // Named here rather than by the thread itself, so the name is there when Start returns.
    pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
    return true;
}

bool TaskLoop::Running() const {
    std::lock_guard lock(mutex_);
    return started_ && !stopping_;
}

void TaskLoop::Stop() {
    std::deque<std::function<void()>> ready;
    std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> delayed;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
    cv_.notify_all();
    // The dropped tasks are destroyed here, outside the lock: their captures may post again (and are refused).
    ready.clear();
    delayed.clear();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TaskLoop::Post(std::function<void()> task, int64_t delay_us) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (delay_us <= 0)
            ready_.push_back(std::move(task));
        else
            delayed_.emplace(std::make_pair(NowUs() + delay_us, order_++), std::move(task));
    }
    cv_.notify_one();
    return true;
}

void TaskLoop::Run(TaskQueueBase* owner) {
    TaskQueueBase::SetCurrent(owner);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Due delayed tasks join the ready ones in their due order.
        int64_t now = NowUs();
        while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
            ready_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        if (!ready_.empty()) {
            auto task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        if (delayed_.empty())
            cv_.wait(lock);
        else if (clock_)
            cv_.wait_for(lock, kTestClockPoll);
        else
            cv_.wait_for(lock, std::chrono::microseconds(delayed_.begin()->first.first - now));
    }
    TaskQueueBase::SetCurrent(nullptr);
}

std::unique_ptr<Thread> Thread::Create(std::shared_ptr<com::velmora::I_Timer_Clock> clock) {
    return std::unique_ptr<Thread>(new Thread(std::move(clock)));
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer(std::shared_ptr<com::velmora::I_Timer_Clock> clock) {
    return Create(std::move(clock));
}

Thread::Thread(std::shared_ptr<com::velmora::I_Timer_Clock> clock) : loop_(std::move(clock)) {}

Thread::~Thread() { Stop(); }

bool Thread::SetName(std::string_view name, const void*) {
    if (loop_.Running()) return false;
    name_ = name;
    return true;
}

bool Thread::Start() { return loop_.Start(name_.empty() ? "Thread" : name_, this); }

void Thread::Stop() { loop_.Stop(); }

void Thread::PostTask(std::function<void()> task) { loop_.Post(std::move(task), 0); }

void Thread::PostDelayedTask(std::function<void()> task, TimeDelta delay) { loop_.Post(std::move(task), delay.us()); }

Thread* Thread::Current() { return dynamic_cast<Thread*>(TaskQueueBase::Current()); }

void Thread::BlockingCallImpl(const std::function<void()>& f) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The task holds the waiter's release: when the loop drops the task unrun (Stop), destroying its capture
    // releases the waiter all the same.
    std::shared_ptr<void> release(nullptr, [&](void*) {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    if (!loop_.Post([&f, release]() mutable { f(); release.reset(); }, 0)) return;
    release.reset();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

namespace {
class DefaultTaskQueue final : public TaskQueueBase {
public:
    DefaultTaskQueue(std::string_view name, std::shared_ptr<com::velmora::I_Timer_Clock> clock) : loop_(std::move(clock)) {
        loop_.Start(std::string(name), this);
    }
    void Delete() override {
        loop_.Stop();
        delete this;
    }
    void PostTask(std::function<void()> task) override { loop_.Post(std::move(task), 0); }
    void PostDelayedTask(std::function<void()> task, TimeDelta delay) override { loop_.Post(std::move(task), delay.us()); }

private:
    ~DefaultTaskQueue() override = default;
    TaskLoop loop_;
};

class DefaultTaskQueueFactory final : public TaskQueueFactory {
public:
    explicit DefaultTaskQueueFactory(std::shared_ptr<com::velmora::I_Timer_Clock> clock) : clock_(std::move(clock)) {}
    std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(std::string_view name, Priority) const override {
        return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(new DefaultTaskQueue(name, clock_));
    }

private:
    std::shared_ptr<com::velmora::I_Timer_Clock> clock_;
};
}  // namespace

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory(std::shared_ptr<com::velmora::I_Timer_Clock> clock) {
    return std::make_unique<DefaultTaskQueueFactory>(std::move(clock));
}

}  // namespace webrtc
