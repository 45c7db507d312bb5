// Round trips page -> native -> page through the browser layer on the fake engine, next to a bare
// ping-pong between two threads over mutex-and-condition queues in the same run. Both make the same two
// thread hops per round trip (renderer thread to UI thread and back; one thread to the other and back);
// the layer adds the native function call, the message values and their byte form on both crossings, and
// the page callback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cef/fake/fake_engine.h"

namespace {

using namespace com::velmora::cef;
using namespace com::velmora::cef::fake;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 2000;

// Renderer side: "ping" and "done" as native functions of the page; a "pong" answer calls the page's own
// "pong" function.
class Bench_Renderer : public Render_Process_Handler, public JS_Handler, public App {
public:
    Ref_Ptr<Render_Process_Handler> get_render_process_handler() override { return this; }
    void on_context_created(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<JS_Context> context) override {
        m_context = context;
        context->global()->set_value("ping", JS_Value::create_function("ping", this), JS_Property_Read_Only);
        context->global()->set_value("done", JS_Value::create_function("done", this), JS_Property_Read_Only);
    }
    void on_context_released(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<JS_Context>) override { m_context.reset(); }
    bool execute(const std::string& name, Ref_Ptr<JS_Value>, const JS_Value_List& args, Ref_Ptr<JS_Value>&,
                 std::string&) override {
        auto message = Process_Message::create(name);
        if (!args.empty()) message->argument_list()->set_int(0, args[0]->get_int_value());
        JS_Context::current_context()->frame()->send_process_message(Process_Id::Browser, message);
        return true;
    }
    bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Process_Id, Ref_Ptr<Process_Message> m) override {
        if (!m_context || !m_context->enter()) return false;
        auto pong = m_context->global()->get_value("pong");
        pong->execute_function(nullptr, {JS_Value::create_int(m->argument_list()->get_int(0))});
        m_context->exit();
        return true;
    }

private:
    Ref_Ptr<JS_Context> m_context;
};

// Browser side: answers each ping with a pong to the same frame; "done" ends the UI loop.
class Bench_Client : public Client {
public:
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

void BM_PageNativePageRoundTrips(benchmark::State& state) {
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
    engine->run_script(frame, [](Fake_Page& page) {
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

    double layer_seconds = 0, bare_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        engine->run_script(frame, [](Fake_Page& page) { page.call("ping", {page.number(1)}); });
        run_message_loop();
        const auto t1 = Clock::now();
        for (int i = 1; i <= kRoundTrips; ++i) {
            to_worker.push(i);
            benchmark::DoNotOptimize(to_main.pop());
        }
        const auto t2 = Clock::now();
        layer_seconds += std::chrono::duration<double>(t1 - t0).count();
        bare_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    to_worker.push(-1);
    worker.join();

    const double trips = static_cast<double>(kRoundTrips) * static_cast<double>(state.iterations());
    state.counters["layer_round_trips_per_s"] = trips / layer_seconds;
    state.counters["bare_ping_pong_per_s"] = trips / bare_seconds;
    state.counters["ratio_to_bare"] = bare_seconds / layer_seconds;

    view->browser()->host()->close_browser(true);
    Fake_Engine::run_until([&] { return engine->browsers().empty(); });
    view.reset();
    shutdown();
    set_renderer_app_factory(nullptr);
    set_engine(nullptr);
    set_log_hook(nullptr);
}
BENCHMARK(BM_PageNativePageRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
