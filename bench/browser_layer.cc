// Round trips page -> native -> page through the browser layer on the fake engine, next to a bare
// ping-pong between two threads over mutex-and-condition queues in the same run.
//
// The layer's round trip: the page calls the native function "ping" on the renderer thread; the handler
// puts the number into a process message, which crosses to the UI thread in its byte form (a task on the
// UI thread's queue, which wakes the GLib loop the UI thread sleeps in); the client answers with a "pong"
// message that crosses back the same way (a task on the renderer thread's queue, which wakes it from its
// condition wait); the renderer hands the number to the page's own "pong" function, which calls "ping"
// with the next number. The bare round trip: one thread pushes a number onto the other's queue and waits on
// its own; the other pops it and pushes it back. Both make the same two thread hops per round trip, each a
// wake-up of a sleeping thread; the layer adds the native function call, the message values and their byte
// form on both crossings, the page callback, and the GLib loop's own wake-up and poll on the UI side.
// A third figure shows what the hops alone cost in the layer: a task posted from the UI thread to a layer
// thread of its own (made like the fake engine's renderer thread) that posts a task back to the UI thread,
// with nothing else done (task_hops_per_s, ratio_task_hops_to_bare); what the layer's round trip takes
// beyond that is its per-trip work.
//
// Where the threads run decides much of the cost of a hop (a wake-up on another CPU needs an interrupt and
// the sleeping CPU's wake from idle; on the same CPU it is a plain switch), and the scheduler may place the
// two sides differently. So each side is measured three ways, both sides alike in each: unpinned (where the
// scheduler puts them), pinned to two CPUs (the UI/main thread on one; the renderer thread, the bare
// worker and the task-hop thread on the other), and pinned together on one CPU. The main thread is the UI
// thread and the bare pair's first thread; the masks are restored afterwards. The CPUs are the two that
// were idlest when the run began, the same for every measurement of the run (the label names them).
//
// And the same round trips through WebKit (the page in WebKit's web process, the layer's module there,
// on a private X server), next to bare user-message round trips between the module and the browser
// process in the same run: both cross between the processes twice per round trip; the layer adds the
// page's native function call, the message values as GVariants and the page callback.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>

#include "bench_main.h"
#include "browser_layer_renderer.h"
#include "cef/fake/fake_engine.h"
#include "cef/webkit/webkit_engine.h"
#include "desktop_session.h"
#include "glib_loop.h"
#include "webkit_round_trips.h"

namespace {

using namespace com::velmora::cef;
using namespace com::velmora::cef::fake;
using velmora_bench::Bench_Renderer;
using velmora_bench::run_batch;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 2000;

// Browser side: answers each ping with a pong to the same frame; "done" ends the UI loop.
class Bench_Client : public Client {
public:
    void on_before_close(Ref_Ptr<Browser>) override { closed = true; }
    bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame> frame, Process_Id,
                                     Ref_Ptr<Process_Message> m) override {
        if (m->name() == "done") {
            quit_message_loop();
            return true;
        }
        auto pong = Process_Message::create("pong");
        pong->argument_list()->set_int(0, m->argument_list()->get_int(0));
        frame->send_process_message(Process_Id::Renderer, pong);
        return true;
    }

    bool closed = false;
};

class Queue {
public:
    void push(int v) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(v);
        }
        m_cv.notify_one();
    }
    int pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_items.empty(); });
        int v = m_items.front();
        m_items.pop_front();
        return v;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<int> m_items;
};

// kRoundTrips round trips of bare layer tasks, UI -> the runner's thread -> UI, on the UI loop.
void hop_round_trips(const Ref_Ptr<Task_Runner>& runner) {
    struct Hop {
        static void from_ui(Ref_Ptr<Task_Runner> runner, int n) {
            if (n > kRoundTrips) {
                quit_message_loop();
                return;
            }
            runner->post_task([runner, n] { post_task(Thread_Id::UI, [runner, n] { from_ui(runner, n + 1); }); });
        }
    };
    post_task(Thread_Id::UI, [runner] { Hop::from_ui(runner, 1); });
    run_message_loop();
}

enum class Placement { Unpinned, Two_Cpus, One_Cpu };

// Idle time of each CPU so far (idle and I/O wait, in clock ticks), from /proc/stat.
std::map<int, long long> idle_ticks() {
    std::map<int, long long> ticks;
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
        std::istringstream fields(line.substr(3));
        int cpu;
        long long user, nice, system, idle, iowait;
        if (fields >> cpu >> user >> nice >> system >> idle >> iowait) ticks[cpu] = idle + iowait;
    }
    return ticks;
}

// The CPUs this process may run on, the idlest over a short look first, so that on a shared machine the
// pinned threads do not queue behind other work. Chosen once per run; both sides use the same ones.
const std::vector<int>& pinning_cpus() {
    static const std::vector<int> cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::vector<int> allowed;
        if (sched_getaffinity(0, sizeof set, &set) != 0) return allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
        }
        auto before = idle_ticks();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto after = idle_ticks();
        std::stable_sort(allowed.begin(), allowed.end(), [&](int a, int b) {
            return after[a] - before[a] > after[b] - before[b];
        });
        return allowed;
    }();
    return cpus;
}

// Holds a thread on one CPU and gives it back the CPUs it had when it ends.
class Pin {
public:
    Pin(pthread_t thread, int cpu) : m_thread(thread) {
        CPU_ZERO(&m_before);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        m_ok = pthread_getaffinity_np(thread, sizeof m_before, &m_before) == 0 &&
               pthread_setaffinity_np(thread, sizeof one, &one) == 0;
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() {
        if (m_ok) pthread_setaffinity_np(m_thread, sizeof m_before, &m_before);
    }
    bool ok() const { return m_ok; }

private:
    pthread_t m_thread;
    cpu_set_t m_before;
    bool m_ok = false;
};

void BM_PageNativePageRoundTrips(benchmark::State& state, Placement placement) {
    // The main thread's CPU, and the other thread's (the renderer, the bare worker).
    int main_cpu = -1, other_cpu = -1;
    if (placement != Placement::Unpinned) {
        const auto& cpus = pinning_cpus();
        if (cpus.size() < (placement == Placement::Two_Cpus ? 2u : 1u)) {
            state.SkipWithError("not enough CPUs to pin to");
            return;
        }
        main_cpu = cpus[0];
        other_cpu = placement == Placement::Two_Cpus ? cpus[1] : cpus[0];
        state.SetLabel("main thread on CPU " + std::to_string(main_cpu) + ", other thread on CPU " +
                       std::to_string(other_cpu));
    }

    set_log_hook([](Log_Severity, std::string_view) {});
    auto engine = Fake_Engine::install();
    auto renderer = make_ref<Bench_Renderer>();
    set_renderer_app_factory([renderer]() -> Ref_Ptr<App> { return renderer; });
    if (initialize(Main_Args({"bench"}), Settings(), nullptr) != Init_Result::Started) {
        state.SkipWithError("the layer did not start");
        return;
    }
    auto client = make_ref<Bench_Client>();
    auto view = Browser_View::create(client, "", Browser_Settings(), nullptr, nullptr);
    auto frame = view->browser()->main_frame();
    Fake_Engine::run_until([&] { return engine->contexts_created() == 1; });
    // The page's own "pong" asks for the next round trip until the batch is done.
    pthread_t renderer_thread{};
    engine->run_script(frame, [&renderer_thread](Fake_Page& page) {
        renderer_thread = pthread_self();
        page.global()->set_value("pong", page.function("pong", [](Fake_Page& p, Ref_Ptr<JS_Value>, const JS_Value_List& a) {
            int n = a[0]->get_int_value();
            if (n < kRoundTrips) {
                p.call("ping", {p.number(n + 1)});
            } else {
                p.call("done", {});
            }
            return nullptr;
        }), JS_Property_None);
    }).wait();

    Queue to_worker, to_main;
    std::thread worker([&] {
        for (int v; (v = to_worker.pop()) >= 0;) to_main.push(v);
    });
    auto hop_thread = Thread::create("Hops");
    auto hop_runner = hop_thread->task_runner();
    pthread_t hop_pthread{};
    {
        std::promise<pthread_t> self;
        hop_runner->post_task([&self] { self.set_value(pthread_self()); });
        hop_pthread = self.get_future().get();
    }

    double layer_seconds = 0, hop_seconds = 0, bare_seconds = 0;
    {
        std::vector<std::unique_ptr<Pin>> pins;
        if (placement != Placement::Unpinned) {
            pins.push_back(std::make_unique<Pin>(pthread_self(), main_cpu));
            pins.push_back(std::make_unique<Pin>(renderer_thread, other_cpu));
            pins.push_back(std::make_unique<Pin>(worker.native_handle(), other_cpu));
            pins.push_back(std::make_unique<Pin>(hop_pthread, other_cpu));
        }
        for (auto& pin : pins) {
            if (!pin->ok()) state.SkipWithError("a thread could not be pinned");
        }
        for (auto _ : state) {
            const auto t0 = Clock::now();
            engine->run_script(frame, [](Fake_Page& page) { page.call("ping", {page.number(1)}); });
            run_message_loop();
            const auto t1 = Clock::now();
            hop_round_trips(hop_runner);
            const auto t2 = Clock::now();
            for (int i = 1; i <= kRoundTrips; ++i) {
                to_worker.push(i);
                benchmark::DoNotOptimize(to_main.pop());
            }
            const auto t3 = Clock::now();
            layer_seconds += std::chrono::duration<double>(t1 - t0).count();
            hop_seconds += std::chrono::duration<double>(t2 - t1).count();
            bare_seconds += std::chrono::duration<double>(t3 - t2).count();
        }
    }   // the threads get their CPUs back
    to_worker.push(-1);
    worker.join();
    hop_thread->stop();

    if (layer_seconds > 0 && bare_seconds > 0) {
        const double trips = static_cast<double>(kRoundTrips) * static_cast<double>(state.iterations());
        state.counters["layer_round_trips_per_s"] = trips / layer_seconds;
        state.counters["bare_ping_pong_per_s"] = trips / bare_seconds;
        state.counters["ratio_to_bare"] = bare_seconds / layer_seconds;
        state.counters["task_hops_per_s"] = trips / hop_seconds;
        state.counters["ratio_task_hops_to_bare"] = bare_seconds / hop_seconds;
    }

    view->browser()->host()->close_browser(true);
    Fake_Engine::run_until([&] { return engine->browsers().empty(); });
    view.reset();
    shutdown();
    set_renderer_app_factory(nullptr);
    set_engine(nullptr);
    set_log_hook(nullptr);
}
BENCHMARK_CAPTURE(BM_PageNativePageRoundTrips, unpinned, Placement::Unpinned)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PageNativePageRoundTrips, two_cpus, Placement::Two_Cpus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PageNativePageRoundTrips, one_cpu, Placement::One_Cpu)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr char kWebkitPage[] =
    "data:text/html,<!doctype html><script>"
    "function pong(n) { if (n < 2000) ping(n + 1); else done(); }"
    "done();</script>";
static_assert(kRoundTrips == 2000, "the page counts to kRoundTrips");

void BM_WebkitPageNativePageRoundTrips(benchmark::State& state) {
    std::string error;
    auto desktop = velmora_bench::start_webkit_desktop(error);
    if (!desktop) {
        state.SkipWithError(error.c_str());
        return;
    }
    set_log_hook([](Log_Severity, std::string_view) {});
    webkit::Webkit_Config config;
    config.extension_directory = VELMORA_BENCH_WEBKIT_EXTENSION_DIR;
    config.software_rendering = true;
    webkit::install_webkit_engine(config);
    if (initialize(Main_Args({"bench"}), Settings(), nullptr) != Init_Result::Started) {
        state.SkipWithError("the layer did not start on WebKit");
        set_engine(nullptr);
        set_log_hook(nullptr);
        return;
    }
    auto client = make_ref<Bench_Client>();
    auto view = Browser_View::create(client, kWebkitPage, Browser_Settings(), nullptr, nullptr);
    auto browser = view ? view->browser() : nullptr;
    // The page says "done" once its script ran.
    bool ready = browser && run_batch(std::chrono::seconds(60));
    // The bare round trips: the module asks, the browser process answers each at once.
    WebKitWebContext* web_context = ready ? webkit_web_view_get_context(webkit::webkit_view_of(browser)) : nullptr;
    gulong bare_handler = 0;
    if (web_context) bare_handler = velmora_bench::answer_bare_messages(web_context);

    double layer_seconds = 0, bare_seconds = 0;
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError("the page did not load");
            break;
        }
        auto frame = browser->main_frame();
        const auto t0 = Clock::now();
        auto start = Process_Message::create("pong");   // the page's pong(0) asks for ping(1)
        start->argument_list()->set_int(0, 0);
        frame->send_process_message(Process_Id::Renderer, start);
        bool layer_done = run_batch(std::chrono::seconds(120));
        const auto t1 = Clock::now();
        auto bare = Process_Message::create("bare");
        bare->argument_list()->set_int(0, kRoundTrips);
        frame->send_process_message(Process_Id::Renderer, bare);
        bool bare_done = run_batch(std::chrono::seconds(120));
        const auto t2 = Clock::now();
        if (!layer_done || !bare_done) {
            state.SkipWithError("a batch of round trips did not finish");
            break;
        }
        layer_seconds += std::chrono::duration<double>(t1 - t0).count();
        bare_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    if (layer_seconds > 0 && bare_seconds > 0) {
        const double trips = static_cast<double>(kRoundTrips) * static_cast<double>(state.iterations());
        state.counters["layer_round_trips_per_s"] = trips / layer_seconds;
        state.counters["bare_user_message_round_trips_per_s"] = trips / bare_seconds;
        state.counters["ratio_to_bare"] = bare_seconds / layer_seconds;
    }

    if (bare_handler) g_signal_handler_disconnect(web_context, bare_handler);
    if (browser) {
        browser->host()->close_browser(true);
        velmora_test::run_glib_until([&] { return client->closed; }, std::chrono::seconds(20));
    }
    browser.reset();
    view.reset();
    shutdown();
    set_engine(nullptr);
    set_log_hook(nullptr);
}
// GTK binds to the first Xvfb display of the process and ends the process when that display goes away, so the
// row's function (which makes its own display) must run once per process: a fixed count of batches and one
// repetition, whatever --benchmark_repetitions asks; the other rows repeat as asked and the output is whole.
BENCHMARK(BM_WebkitPageNativePageRoundTrips)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
