#include "cef/tasks.h"

#include <glib.h>
#include <pthread.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cef/log.h"

namespace com::velmora::cef {
namespace {

// ---- clock ----

class Steady_Clock final : public Clock {
public:
    Time_Point now() const override { return std::chrono::steady_clock::now(); }
};

std::mutex g_clock_mutex;
std::shared_ptr<Clock> g_clock = std::make_shared<Steady_Clock>();

std::shared_ptr<Clock> current_clock() {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    return g_clock;
}

// ---- queue ----

class Task_Queue;
thread_local std::weak_ptr<Task_Queue> t_current_queue;

std::mutex g_live_mutex;
std::set<Task_Queue*> g_live_queues;

// The queue of one thread: ready tasks in posting order and delayed ones by due time (then posting order).
// A worker thread waits on the condition; the UI thread is woken through GLib and runs ready tasks from a
// source of the default main context.
class Task_Queue : public std::enable_shared_from_this<Task_Queue> {
public:
    explicit Task_Queue(bool ui) : m_ui(ui) {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        g_live_queues.insert(this);
    }
    ~Task_Queue() {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        g_live_queues.erase(this);
    }

    void set_owner(std::thread::id id) { m_owner = id; }
    std::thread::id owner() const { return m_owner; }

    bool post(Once_Closure task, std::chrono::milliseconds delay, bool delayed) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_accepting) return false;
            if (delayed) {
                if (delay.count() < 0) delay = std::chrono::milliseconds(0);
                auto due = current_clock()->now() + delay;
                m_delayed.emplace(std::make_pair(due, m_seq++), std::move(task));
            } else {
                m_ready.push_back(std::move(task));
            }
        }
        // The task is queued under the lock, so a worker cannot miss it: it is woken after the lock is let go,
        // and does not wake only to wait for the mutex the poster still holds.
        if (m_ui) {
            g_main_context_wakeup(g_main_context_default());
        } else {
            m_cv.notify_all();
        }
        return true;
    }

    void wake() {
        if (m_ui) {
            g_main_context_wakeup(g_main_context_default());
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cv.notify_all();
        }
    }

    // Worker threads: runs tasks until stop is requested; what is queued then stays for destroy_pending.
    void run_worker() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            promote_due();
            if (!m_ready.empty()) {
                Once_Closure task = std::move(m_ready.front());
                m_ready.pop_front();
                lock.unlock();
                task.run();
                lock.lock();
                continue;
            }
            auto clock = current_clock();
            if (m_delayed.empty() || clock->is_manual()) {
                m_cv.wait(lock);
            } else {
                auto wait = m_delayed.begin()->first.first - clock->now();
                m_cv.wait_for(lock, wait);
            }
        }
    }

    // UI source: whether tasks are ready, and the GLib timeout until the next delayed one (-1 none).
    bool ui_ready(gint* timeout) {
        std::lock_guard<std::mutex> lock(m_mutex);
        *timeout = -1;
        if (m_stopping) return false;
        if (!m_ready.empty()) {
            *timeout = 0;
            return true;
        }
        if (m_delayed.empty()) return false;
        auto clock = current_clock();
        auto left = m_delayed.begin()->first.first - clock->now();
        if (left <= Clock::Time_Point::duration::zero()) {
            *timeout = 0;
            return true;
        }
        if (!clock->is_manual()) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            *timeout = static_cast<gint>(std::min<long long>(ms, 1 << 30));
        }
        return false;
    }

    // UI source: runs the tasks that were ready when it started; those they post run in a later pass, so
    // GLib's other sources get their turn in between. Stops early when the queue is stopped meanwhile.
    void run_ui_ready() {
        size_t count;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            promote_due();
            count = m_ready.size();
        }
        for (size_t i = 0; i < count; ++i) {
            Once_Closure task;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping || m_ready.empty()) return;
                task = std::move(m_ready.front());
                m_ready.pop_front();
            }
            task.run();
        }
    }

    void request_stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = false;
        m_stopping = true;
        m_cv.notify_all();
    }

    // Destroys every queued task unrun (outside the lock: their destructors may post elsewhere).
    void destroy_pending() {
        for (;;) {
            std::deque<Once_Closure> ready;
            std::multimap<std::pair<Clock::Time_Point, uint64_t>, Once_Closure> delayed;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_accepting = false;
                ready.swap(m_ready);
                delayed.swap(m_delayed);
            }
            if (ready.empty() && delayed.empty()) return;
        }
    }

private:
    void promote_due() {
        if (m_delayed.empty()) return;
        auto now = current_clock()->now();
        while (!m_delayed.empty() && m_delayed.begin()->first.first <= now) {
            m_ready.push_back(std::move(m_delayed.begin()->second));
            m_delayed.erase(m_delayed.begin());
        }
    }

    const bool m_ui;
    std::thread::id m_owner;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Once_Closure> m_ready;
    std::multimap<std::pair<Clock::Time_Point, uint64_t>, Once_Closure> m_delayed;
    uint64_t m_seq = 0;
    bool m_accepting = true;
    bool m_stopping = false;
};

class Queue_Runner final : public Task_Runner {
public:
    explicit Queue_Runner(std::shared_ptr<Task_Queue> q) : m_queue(std::move(q)) {}
    bool post_task(Once_Closure task) override {
        return m_queue->post(std::move(task), std::chrono::milliseconds(0), false);
    }
    bool post_delayed_task(Once_Closure task, std::chrono::milliseconds delay) override {
        return m_queue->post(std::move(task), delay, true);
    }
    bool belongs_to_current_thread() const override { return m_queue->owner() == std::this_thread::get_id(); }
    bool is_same(const Task_Runner& other) const override {
        auto* o = dynamic_cast<const Queue_Runner*>(&other);
        return o && o->m_queue == m_queue;
    }

private:
    std::shared_ptr<Task_Queue> m_queue;
};

// ---- finished threads that could not be joined by themselves ----

std::mutex g_graveyard_mutex;
std::vector<std::thread>& graveyard() {
    // Joined at process exit when nobody did it earlier.
    static struct Holder {
        std::vector<std::thread> threads;
        ~Holder() {
            for (auto& t : threads) {
                if (t.joinable()) t.join();
            }
        }
    } holder;
    return holder.threads;
}

void set_thread_name(const std::string& name) {
    std::string short_name = name.substr(0, 15);   // the kernel keeps 15 bytes
    pthread_setname_np(pthread_self(), short_name.c_str());
}

// Starts a worker on a queue; false when the thread cannot be made.
bool start_worker(const std::shared_ptr<Task_Queue>& queue, const std::string& name, std::thread& out) {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    try {
        out = std::thread([queue, name, &m, &cv, &ready] {
            set_thread_name(name);
            queue->set_owner(std::this_thread::get_id());
            t_current_queue = queue;
            {
                std::lock_guard<std::mutex> lock(m);
                ready = true;
                cv.notify_all();
            }
            queue->run_worker();
        });
    } catch (const std::system_error& e) {
        write_log(Log_Severity::Error, "Cannot start thread " + name + ": " + e.what());
        return false;
    }
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return ready; });   // the owner is known before anyone posts
    return true;
}

class Thread_Impl final : public Thread {
public:
    explicit Thread_Impl(std::string name) : m_name(std::move(name)), m_queue(std::make_shared<Task_Queue>(false)) {}
    ~Thread_Impl() override { stop(); }

    bool start() { return start_worker(m_queue, m_name, m_thread); }

    Ref_Ptr<Task_Runner> task_runner() const override { return make_ref<Queue_Runner>(m_queue); }
    const std::string& name() const override { return m_name; }
    bool is_running() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread.joinable();
    }
    void stop() override {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            t = std::move(m_thread);
        }
        if (!t.joinable()) return;
        m_queue->request_stop();
        if (t.get_id() == std::this_thread::get_id()) {
            // Stopped from one of its own tasks: it ends after that task; someone else joins it.
            std::lock_guard<std::mutex> lock(g_graveyard_mutex);
            graveyard().push_back(std::move(t));
            return;
        }
        t.join();
        m_queue->destroy_pending();
    }

private:
    std::string m_name;
    std::shared_ptr<Task_Queue> m_queue;
    mutable std::mutex m_mutex;
    std::thread m_thread;
};

// ---- browser threads ----

struct Browser_Threads {
    std::mutex mutex;
    bool running = false;
    std::shared_ptr<Task_Queue> queues[4];
    std::thread workers[4];   // [0] (UI) unused
    GSource* ui_source = nullptr;
};

// Never destroyed: a process can end by exit() while the threads run (the display connection lost, which ends
// the program inside the toolkit), and destroying running threads at exit aborts it instead.
Browser_Threads& browser_threads() {
    static auto* b = new Browser_Threads;
    return *b;
}

std::shared_ptr<Task_Queue> queue_of(Thread_Id id) {
    auto& b = browser_threads();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.queues[static_cast<int>(id)];
}

struct Ui_Source {
    GSource base;
    Task_Queue* queue;
};

gboolean ui_prepare(GSource* source, gint* timeout) {
    return reinterpret_cast<Ui_Source*>(source)->queue->ui_ready(timeout);
}
gboolean ui_check(GSource* source) {
    gint timeout;
    return reinterpret_cast<Ui_Source*>(source)->queue->ui_ready(&timeout);
}
gboolean ui_dispatch(GSource* source, GSourceFunc, gpointer) {
    // A task may shut the layer down and so drop the queue; it stays until this pass is over.
    auto keep = reinterpret_cast<Ui_Source*>(source)->queue->shared_from_this();
    keep->run_ui_ready();
    return G_SOURCE_CONTINUE;
}
GSourceFuncs g_ui_source_funcs = {ui_prepare, ui_check, ui_dispatch, nullptr, nullptr, nullptr};

// ---- message loop ----

GMainLoop* g_loop = nullptr;
bool g_quit_pending = false;

const char* const kThreadNames[4] = {"UI", "IO", "FILE_USER_VISIBLE", "FILE_BACKGROUND"};

}  // namespace

// ---- Ref_Counted_Delete_On_UI ----

void Ref_Counted_Delete_On_UI::destroy_self() const {
    if (currently_on(Thread_Id::UI)) {
        delete_object(this);
        return;
    }
    // The posted closure owns the object: run, or destroyed unrun (also when the post is refused), it
    // deletes the object.
    struct Owner {
        const Ref_Counted* p;
        explicit Owner(const Ref_Counted* object) : p(object) {}
        Owner(Owner&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
        ~Owner() {
            if (p) delete_object(p);
        }
    };
    post_task(Thread_Id::UI, [owner = Owner(this)]() mutable { Owner gone(std::move(owner)); });
}

// ---- posting ----

bool post_task(Thread_Id thread, Once_Closure task) {
    auto q = queue_of(thread);
    return q && q->post(std::move(task), std::chrono::milliseconds(0), false);
}

bool post_task(Thread_Id thread, Ref_Ptr<Task> task) {
    if (!task) return false;
    return post_task(thread, [task] { task->execute(); });
}

bool post_delayed_task(Thread_Id thread, Once_Closure task, std::chrono::milliseconds delay) {
    auto q = queue_of(thread);
    return q && q->post(std::move(task), delay, true);
}

bool post_delayed_task(Thread_Id thread, Ref_Ptr<Task> task, std::chrono::milliseconds delay) {
    if (!task) return false;
    return post_delayed_task(thread, [task] { task->execute(); }, delay);
}

bool currently_on(Thread_Id thread) {
    auto q = queue_of(thread);
    return q && q->owner() == std::this_thread::get_id();
}

Ref_Ptr<Task_Runner> Task_Runner::for_thread(Thread_Id thread) {
    auto q = queue_of(thread);
    return q ? Ref_Ptr<Task_Runner>(make_ref<Queue_Runner>(q)) : nullptr;
}

Ref_Ptr<Task_Runner> Task_Runner::for_current_thread() {
    auto q = t_current_queue.lock();
    return q ? Ref_Ptr<Task_Runner>(make_ref<Queue_Runner>(q)) : nullptr;
}

Ref_Ptr<Thread> Thread::create(const std::string& name) {
    detail::join_finished_threads();
    auto t = make_ref<Thread_Impl>(name);
    if (!t->start()) return nullptr;
    return t;
}

void set_task_clock(std::shared_ptr<Clock> clock) {
    {
        std::lock_guard<std::mutex> lock(g_clock_mutex);
        g_clock = clock ? std::move(clock) : std::make_shared<Steady_Clock>();
    }
    notify_task_clock_changed();
}

void notify_task_clock_changed() {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    for (auto* q : g_live_queues) q->wake();
}

void run_message_loop() {
    if (!currently_on(Thread_Id::UI)) {
        write_log(Log_Severity::Error, "run_message_loop called off the UI thread");
        return;
    }
    if (g_quit_pending) {
        g_quit_pending = false;
        return;
    }
    GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
    GMainLoop* outer = std::exchange(g_loop, loop);
    g_main_loop_run(loop);
    g_loop = outer;
    g_main_loop_unref(loop);
}

void quit_message_loop() {
    if (!currently_on(Thread_Id::UI)) {
        post_task(Thread_Id::UI, [] { quit_message_loop(); });
        return;
    }
    if (g_loop && g_main_loop_is_running(g_loop)) {
        g_main_loop_quit(g_loop);
    } else {
        g_quit_pending = true;
    }
}

namespace detail {

bool start_browser_threads() {
    auto& b = browser_threads();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (b.running) return false;
    }
    join_finished_threads();
    auto ui = std::make_shared<Task_Queue>(true);
    ui->set_owner(std::this_thread::get_id());
    std::shared_ptr<Task_Queue> queues[4] = {ui, nullptr, nullptr, nullptr};
    std::thread workers[4];
    for (int i = 1; i < 4; ++i) {
        queues[i] = std::make_shared<Task_Queue>(false);
        if (!start_worker(queues[i], kThreadNames[i], workers[i])) {
            for (int j = 1; j < i; ++j) {
                queues[j]->request_stop();
                workers[j].join();
            }
            return false;
        }
    }
    t_current_queue = ui;
    auto* source = reinterpret_cast<Ui_Source*>(g_source_new(&g_ui_source_funcs, sizeof(Ui_Source)));
    source->queue = ui.get();
    g_source_attach(&source->base, g_main_context_default());
    std::lock_guard<std::mutex> lock(b.mutex);
    for (int i = 0; i < 4; ++i) {
        b.queues[i] = queues[i];
        b.workers[i] = std::move(workers[i]);
    }
    b.ui_source = &source->base;
    b.running = true;
    g_quit_pending = false;
    return true;
}

void stop_browser_threads() {
    auto& b = browser_threads();
    std::shared_ptr<Task_Queue> queues[4];
    std::thread workers[4];
    GSource* source;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (!b.running) return;
        for (int i = 0; i < 4; ++i) queues[i] = b.queues[i];
        for (int i = 1; i < 4; ++i) workers[i] = std::move(b.workers[i]);
        source = std::exchange(b.ui_source, nullptr);
    }
    // The workers first: what their leftover tasks release may still post to the UI queue.
    for (int i = 1; i < 4; ++i) {
        queues[i]->request_stop();
        workers[i].join();
    }
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        for (int i = 1; i < 4; ++i) b.queues[i].reset();
    }
    for (int i = 1; i < 4; ++i) queues[i]->destroy_pending();
    // Then the UI queue; from here on nothing can be posted anywhere.
    queues[0]->request_stop();
    g_source_destroy(source);
    g_source_unref(source);
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.queues[0].reset();
        b.running = false;
    }
    queues[0]->destroy_pending();
    t_current_queue.reset();
    g_quit_pending = false;
    join_finished_threads();
}

void join_finished_threads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_graveyard_mutex);
        threads.swap(graveyard());
    }
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id()) {
            std::lock_guard<std::mutex> lock(g_graveyard_mutex);
            graveyard().push_back(std::move(t));
            continue;
        }
        t.join();
    }
}

}  // namespace detail
}  // namespace com::velmora::cef
