// The renderer's argument checks on JavaScriptCore in this process (the web-process module's script values,
// a frame that counts and drops what is sent): a page loop of requestSendChannelTextMsg(5, "general",
// "hello", f) beside the same call under a second name whose check passes everything with a clear mask.
// The second is the floor: the same callback id, callback store, conversion and message, without the
// check. The two run interleaved in rounds; the figures are medians of the rounds. Printed beside them:
// the check alone (C++, the four page values ready) and a refused call (the page loop catching the text).
// Target: the checked call at most 1.15 x the floor.
#include <benchmark/benchmark.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "counting_frame.h"
#include "cef/webkit/extension/jsc_values.h"
#include "renderer/vl_api_binding_renderer.h"

namespace {

namespace cef = com::velmora::cef;
using namespace com::velmora::client::ui;

double threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}


// Passes every call; no persistent parameter.
class Pass_All final : public TypeCheckBindingBase {
 public:
  std::string check(const cef::JS_Value_List&) const override { return {}; }
  std::vector<bool> persistentCallbackMask() const override { return std::vector<bool>(4, false); }
  std::vector<std::string> parameterTypeNames() const override { return {}; }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_RendererChecks(benchmark::State& state) {
  const bool smoke = std::getenv("VELMORA_BENCH_SMOKE") != nullptr;
  const int batch = smoke ? 50 : 2000;
  const int rounds = smoke ? 3 : 41;

  cef::set_engine(cef::webkit::make_renderer_engine({2, 50, 0, 0}));
  auto frame = cef::make_ref<Counting_Frame>();
  auto context = cef::webkit::Jsc_Context::create(jsc_context_new(), nullptr, frame);
  if (!context->enter()) {
    state.SkipWithError("no context");
    return;
  }
  auto api = cef::make_ref<VLApiBindingRenderer>();
  api->setTypeCheck("requestSendChannelTextMsgUnchecked", std::make_unique<Pass_All>());
  api->installApi(nullptr, frame, context);
  auto run = [&](const std::string& source) {
    JSCValue* v = jsc_context_evaluate(context->jsc(), source.c_str(), -1);
    if (v) g_object_unref(v);
  };
  run("globalThis.f = function () {};"
      "globalThis.checked = (n) => { const a = vlclient_internal;"
      "  for (let i = 0; i < n; i++) a.requestSendChannelTextMsg(5, 'general', 'hello', f); };"
      "globalThis.floor = (n) => { const a = vlclient_internal;"
      "  for (let i = 0; i < n; i++) a.requestSendChannelTextMsgUnchecked(5, 'general', 'hello', f); };"
      "globalThis.refused = (n) => { const a = vlclient_internal; let t = 0;"
      "  for (let i = 0; i < n; i++) { try { a.requestSendChannelTextMsg('5', 'general', 'hello', f); }"
      "  catch (e) { t++; } } return t; };"
      "globalThis.args = [5, 'general', 'hello', f];");
  const std::string n = std::to_string(batch);
  // One batch of page calls, in CPU nanoseconds per call; the callbacks stored are dropped afterwards.
  auto timed = [&](const std::string& loop) {
    const std::string call = loop + "(" + n + ")";
    const double start = threadCpuNs();
    run(call);
    const double ns = (threadCpuNs() - start) / batch;
    api->onContextReleased(nullptr, frame, context);
    return ns;
  };
  cef::JS_Value_List values;
  auto array = context->global()->get_value("args");
  for (int i = 0; i < array->get_array_length(); ++i) values.push_back(array->get_value(i));
  const TypeCheckBindingBase& check = *api->typeChecks().at("requestSendChannelTextMsg");

  std::vector<double> ours, floor, refused, alone;
  for (auto _ : state) {
    ours.clear();
    floor.clear();
    refused.clear();
    alone.clear();
    timed("checked");   // warm both paths once
    timed("floor");
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(timed("checked"));
      floor.push_back(timed("floor"));
      refused.push_back(timed("refused"));
      const double start = threadCpuNs();
      for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(check.check(values));
      alone.push_back((threadCpuNs() - start) / batch);
    }
  }
  const double o = median(ours), f = median(floor);
  state.counters["ns_per_call"] = o;
  state.counters["floor_ns_per_call"] = f;
  state.counters["ratio_to_floor"] = o / f;
  state.counters["check_alone_ns"] = median(alone);
  state.counters["refused_call_ns"] = median(refused);
  state.counters["messages_sent"] = static_cast<double>(frame->sent.load());
  values.clear();
  array.reset();
  api.reset();
  context->exit();
  context->end();
  context.reset();
  cef::set_engine(nullptr);
}
BENCHMARK(BM_RendererChecks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
