// Two of the page's API paths whose work is mostly not the binding's.
//
// An identity's level raised by the identity domain's background job (improveIdentity from a new identity's
// level to 20, step by step, each step going on from the last step's identity, a progress event per step,
// the result stored and answered to a frame that only counts its messages), beside one direct
// vl3client_improveIdentity to 20 of the same identity (the floor: the same counters searched once) and the
// restarting steps run directly, each step searching again from the new identity (the reference). The three
// run in turn on each round's fresh identity; printed are the sums over the rounds ("of_floor"; target at
// most 1.15).
//
// The page's error texts: getErrorMessage of a cached language (the bundle's en.json, checked against the
// built digest table on first use), answered to a frame that only counts its messages. Shown beside the floor,
// the work no answer can skip: reading "preferences.json" for the language (the user may change it at any
// moment) and one lookup of the code's key in the already parsed document ("of_floor"; target at most 1.5).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include "api/mock/in_memory_account_side.h"
#include "api/vl_binding_browser_general.h"
#include "bench_main.h"
#include "bench_timing.h"
#include "binding/vl_binding_browser.h"
#include "counting_frame.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace ui = com::velmora::client::ui;
namespace cef = com::velmora::cef;
namespace fs = std::filesystem;

namespace {

void BM_GetErrorMessage(benchmark::State& state) {
  velmora_test::Temp_Dir home;
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  const fs::path config = ui::GetConfigDirectory(*ui::ProcessCommandLine());
  std::ofstream(config / "preferences.json") << R"({"application.language": "en"})";
  fs::create_directories(home.path() / "ui" / "locales");
  fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "ui" / "locales" / "en.json", home.path() / "ui" / "locales" / "en.json");
  ui::VLBindingBrowserGeneral::setLocaleDirectoryForTesting(home.path() / "ui" / "locales");

  ui::VLBindingBrowserGeneral general(nullptr, config);
  auto frame = cef::make_ref<Counting_Frame>();
  int32_t id = 0;
  auto ours = [&] { general.getErrorMessage(2, ui::Callback<std::string>(frame, cef::Process_Id::Renderer, id++)); };
  ours();
  if (frame->sent != 1) state.SkipWithError("no answer");

  const auto document = ui::VLBindingBrowserGeneral::loadLocaleDocument("en");
  if (!document->contains("error.server.not_implemented")) state.SkipWithError("the bundle's en.json lacks the key");
  std::string text;
  auto floor = [&] {
    const std::string language = ui::MainContext::ReadLanguagePreference(config);
    benchmark::DoNotOptimize(language);
    text = document->find("error.server.not_implemented")->get<std::string>();
    benchmark::DoNotOptimize(text);
  };

  double oursNs = 0, floorNs = 0;
  for (auto _ : state) {
    oursNs = nanoseconds_per_call(ours);
    floorNs = nanoseconds_per_call(floor);
  }
  state.counters["ours_ns"] = oursNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["of_floor"] = oursNs / floorNs;
  ui::VLBindingBrowserGeneral::setLocaleDirectoryForTesting({});
}
BENCHMARK(BM_GetErrorMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

// A library text as a string, released.
std::string taken(char* text) {
  std::string out = text ? text : "";
  if (text) freeMemory(text);
  return out;
}

int32_t levelOf(const std::string& identity) {
  int32_t level = -1;
  return vl3client_getIdentityQuality(identity.c_str(), &level) == 0 ? level : -1;
}

void BM_ImproveIdentity(benchmark::State& state) {
  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
  if (vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr) != 0) {
    state.SkipWithError("the library did not start");
    return;
  }
  const bool smoke = std::getenv("VELMORA_BENCH_SMOKE") != nullptr;
  const int rounds = smoke ? 1 : 8;
  {
    velmora_test::Temp_Dir config;
    boost::asio::io_context io;
    auto binding = cef::make_ref<ui::VLBindingBrowser>(io, config.path());
    auto account = std::make_shared<ui::InMemoryAccountSide>();
    binding->setAccountSide(account);
    auto frame = cef::make_ref<Counting_Frame>();
    double ours = 0, floor = 0, reference = 0;
    int32_t id = 0;
    for (auto _ : state) {
      for (int round = 0; round < rounds && !state.error_occurred(); ++round) {
        char* text = nullptr;
        vl3client_createIdentity(&text);
        const std::string start = taken(text);
        const int32_t level = levelOf(start);
        const int32_t target = smoke ? level + 2 : std::max(20, level + 1);
        ui::AccountIdentity stored;
        stored.uuid = "u";
        stored.uuid += std::to_string(round);
        stored.identityData = start;
        account->setIdentities({stored});

        auto t0 = Clock::now();
        const int64_t before = frame->sent.load();
        binding->improveIdentity(stored.uuid, target, ui::Callback<uint32_t>(frame, cef::Process_Id::Renderer, ++id));
        while (frame->sent.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(50));
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        if (levelOf(account->getIdentity(stored.uuid).identityData) < target) {
          state.SkipWithError("the job did not store an identity of the level");
          break;
        }

        t0 = Clock::now();
        const std::string direct = (vl3client_improveIdentity(start.c_str(), target, &text), taken(text));
        floor += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(direct);

        t0 = Clock::now();
        for (int32_t step = level + 1; step <= target; ++step) {
          benchmark::DoNotOptimize((vl3client_improveIdentity(start.c_str(), step, &text), taken(text)));
        }
        reference += std::chrono::duration<double>(Clock::now() - t0).count();
      }
    }
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["of_floor"] = floor > 0 ? ours / floor : 0;
    state.counters["of_reference"] = reference > 0 ? ours / reference : 0;
  }
  vl3client_destroyClientLib();
}
BENCHMARK(BM_ImproveIdentity)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
