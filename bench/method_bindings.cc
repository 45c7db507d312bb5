// Method bindings, result continuations and chat dispatch, each beside the unavoidable work in one run.
// - invoke: "requestSendPrivateTextMsg" with the list (int 5, text, double 7.0, true, int 3) converted and
//   answered at once [3, false, 0, ""] to a frame that counts; floor: the five typed reads from the list
//   and the same answer message built by hand with the layer's setters. Target: at most 1.3 x the floor.
// - Callback<uint32, PropertyMap> of 50 entries (ints, doubles, texts, bools); floor: the same dictionary
//   built with the layer's setters and sent in the same message. Target: at most 1.2 x.
// - post_vlchat_call on the caller's thread (holder, copied arguments, queued) beside an empty task posted
//   to the same worker; printed, no target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <spdlog/sinks/null_sink.h>

#include "bench_main.h"
#include "binding/message_binding.h"
#include "binding/vlchat_calls.h"

namespace {

using namespace com::velmora::client::ui;

// This thread's CPU time in nanoseconds: both sides of a comparison are timed so, so that the machine's
// other load (preemption) does not enter the ratio.
double threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU nanoseconds per call of `work`, over about 100 ms.
template <class F>
double cpuNsPerCall(F&& work) {
  const double start = threadCpuNs();
  int64_t calls = 0;
  while (threadCpuNs() - start < 1e8) {
    for (int i = 0; i < 64; ++i) work();
    calls += 64;
  }
  return (threadCpuNs() - start) / static_cast<double>(calls);
}
namespace cef = com::velmora::cef;

// A frame that counts what is sent through it and drops it.
class Counting_Frame final : public cef::Frame {
 public:
  bool is_valid() const override { return true; }
  bool is_main() const override { return true; }
  std::string identifier() const override { return "counting"; }
  std::string url() const override { return {}; }
  cef::Ref_Ptr<cef::Browser> browser() const override { return nullptr; }
  void send_process_message(cef::Process_Id, cef::Ref_Ptr<cef::Process_Message> m) override {
    sent.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(m.get());
  }
  cef::Ref_Ptr<cef::URL_Request> create_url_request(cef::Ref_Ptr<cef::Request>, cef::Ref_Ptr<cef::URL_Request_Client>) override {
    return nullptr;
  }
  void send_descriptor(const std::string&, int) override {}
  std::atomic<int64_t> sent{0};
};

cef::Ref_Ptr<cef::List_Value> exampleList() {
  auto l = cef::List_Value::create();
  l->set_int(0, 5);
  l->set_string(1, "a private message of ordinary length");
  l->set_double(2, 7.0);
  l->set_bool(3, true);
  l->set_int(4, 3);
  return l;
}

struct Answering {
  void requestSendPrivateTextMsg(uint64_t c, std::string t, uint16_t id, bool p, Callback<uint32_t, std::string> cb) {
    benchmark::DoNotOptimize(c + id + p + t.size());
    cb(0, std::string());
  }
};

void invokeFloor(Counting_Frame& frame, const cef::List_Value& l) {
  const int32_t connection = l.get_int(0);
  const std::string text = l.get_string(1);
  const double client = l.get_double(2);
  const bool poke = l.get_bool(3);
  const int32_t id = l.get_int(4);
  benchmark::DoNotOptimize(connection + client + poke + text.size());
  auto m = cef::Process_Message::create("vlclient_callback");
  auto a = m->argument_list();
  a->set_size(4);
  a->set_int(0, id);
  a->set_bool(1, false);
  a->set_int(2, 0);
  a->set_string(3, std::string());
  frame.send_process_message(cef::Process_Id::Renderer, std::move(m));
}

void BM_InvokePrivateText(benchmark::State& state) {
  cef::Ref_Ptr<Counting_Frame> frame(new Counting_Frame);
  Answering target;
  MethodMap map;
  bindMethod(map, "requestSendPrivateTextMsg", &target, &Answering::requestSendPrivateTextMsg);
  auto& binding = *map.at("requestSendPrivateTextMsg");
  const auto list = exampleList();
  const cef::Ref_Ptr<cef::Frame> asFrame(frame.get());
  const auto floorWork = [&] { invokeFloor(*frame, *list); };
  double floor = cpuNsPerCall(floorWork);
  const double start = threadCpuNs();
  for (auto _ : state) binding.invoke(asFrame, cef::Process_Id::Renderer, list);
  const double ours = (threadCpuNs() - start) / static_cast<double>(state.iterations());
  floor = std::min(floor, cpuNsPerCall(floorWork));   // measured on both sides of ours: the cheaper
  state.counters["ours_ns"] = ours;
  state.counters["floor_ns"] = floor;
  state.counters["x_floor"] = ours / floor;   // target <= 1.3
}
BENCHMARK(BM_InvokePrivateText);

PropertyMap fiftyEntries() {
  PropertyMap map;
  for (int i = 0; i < 50; ++i) {
    const std::string key = "property_" + std::to_string(i);
    switch (i % 4) {
    case 0: map.emplace(key, int32_t(i)); break;
    case 1: map.emplace(key, i * 0.5); break;
    case 2: map.emplace(key, std::string("value number ") + std::to_string(i)); break;
    default: map.emplace(key, i % 8 == 3); break;
    }
  }
  return map;
}

void dictionaryFloor(Counting_Frame& frame, const PropertyMap& map) {
  auto m = cef::Process_Message::create("vlclient_callback");
  auto a = m->argument_list();
  a->set_size(4);
  a->set_int(0, 1);
  a->set_bool(1, false);
  a->set_int(2, 0);
  auto d = cef::Dictionary_Value::create();
  // The same entries through the typed setters, their kinds known in advance.
  for (const auto& [key, value] : map) {
    switch (value.index()) {
    case 3: d->set_int(key, std::get<int32_t>(value)); break;
    case 7: d->set_double(key, std::get<double>(value)); break;
    case 8: d->set_string(key, std::get<std::string>(value)); break;
    default: d->set_bool(key, std::get<bool>(value)); break;
    }
  }
  a->set_dictionary(3, std::move(d));
  frame.send_process_message(cef::Process_Id::Renderer, std::move(m));
}

void BM_CallbackFiftyEntries(benchmark::State& state) {
  cef::Ref_Ptr<Counting_Frame> frame(new Counting_Frame);
  const PropertyMap map = fiftyEntries();
  Callback<uint32_t, PropertyMap> callback(cef::Ref_Ptr<cef::Frame>(frame.get()), cef::Process_Id::Renderer, 1);
  const auto floorWork = [&] { dictionaryFloor(*frame, map); };
  double floor = cpuNsPerCall(floorWork);
  const double start = threadCpuNs();
  for (auto _ : state) callback(0, map);
  const double ours = (threadCpuNs() - start) / static_cast<double>(state.iterations());
  floor = std::min(floor, cpuNsPerCall(floorWork));
  state.counters["ours_ns"] = ours;
  state.counters["floor_ns"] = floor;
  state.counters["x_floor"] = ours / floor;   // target <= 1.2
}
BENCHMARK(BM_CallbackFiftyEntries);

void BM_PostChatCall(benchmark::State& state) {
  auto library = std::make_unique<com::velmora::vlchat::VLChat_Library>(VELMORA_VLCHAT_STUB);
  if (!library->ready()) {
    state.SkipWithError("the stand-in chat library cannot be opened");
    return;
  }
  VLChatCalls calls(std::move(library), std::make_shared<spdlog::logger>("vlchat", std::make_shared<spdlog::sinks::null_sink_mt>()));
  cef::Ref_Ptr<Counting_Frame> frame(new Counting_Frame);
  const cef::Ref_Ptr<cef::Frame> asFrame(frame.get());
  const std::string room = "!room:example", text = "a chat message of ordinary length";
  const double floor = cpuNsPerCall([&] { calls.post([] {}); });
  int64_t posted = 0;
  const double start = threadCpuNs();
  for (auto _ : state) {
    post_vlchat_call(calls, nullptr, VLChatTextNumber(asFrame, cef::Process_Id::Renderer, 1), "vlchat_sendMessage",
                     uint32_t(1), room, text);
    ++posted;
  }
  const double ours = (threadCpuNs() - start) / static_cast<double>(state.iterations());
  // Every call is answered before the worker goes.
  while (frame->sent.load() < posted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  state.counters["ours_ns"] = ours;
  state.counters["empty_task_ns"] = floor;
  state.counters["x_empty_task"] = ours / floor;
}
BENCHMARK(BM_PostChatCall);

}  // namespace

VELMORA_BENCHMARK_MAIN();
