// The page's error texts: getErrorMessage of a cached language (the bundle's en.json, checked against the
// built digest table on first use), answered to a frame that only counts its messages. Shown beside the floor,
// the work no answer can skip: reading "preferences.json" for the language (the user may change it at any
// moment) and one lookup of the code's key in the already parsed document ("of_floor"; target at most 1.5).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "api/vl_binding_browser_general.h"
#include "bench_timing.h"
#include "counting_frame.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "test_tools.h"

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

}  // namespace

BENCHMARK_MAIN();
