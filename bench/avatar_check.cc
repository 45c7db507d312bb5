// The avatar upload's picture check per second: AvatarImageCheck on a 1920 x 1080 JPEG and a 640 x 480 PNG (the
// header and signature checks, the decoding, the shrinking into 320 x 320 and the PNG encoding), next to the
// bare stb calls doing the same work on the same bytes in the same run (stbi_load_from_memory,
// stbir_resize_uint8, stbi_write_png_to_func: "stb/s", the floor) and the fraction of that rate the check
// reaches ("of_stb"). PIL's thumbnail and PNG save of the same picture is printed as a peer ("pil/s").
//
// BM_ScreenShareUpdate: one update of the screen-share source list, 20 sources (2 screens, 18 windows) each with a
// 352 x 198 WebP thumbnail (made by PIL), from the library's message text (its onJsonMessageEvent, into the
// binding's tables) to the subscription's persistent-callback message, beside nlohmann's parse of the same text
// (the floor, measured before and after). Printed: ours over the floor (target at most 3).
#include <benchmark/benchmark.h>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "bench_timing.h"
#include "binding/callback.h"
#include "binding/vl_binding_browser.h"
#include "counting_frame.h"
#include "resources/avatar_image_check.h"
#include "test_tools.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/velm_video/records/source_records.h"

using com::velmora::client::ui::AvatarImageCheck;

namespace {

constexpr int kSide = 320;

struct Pictures {
    std::string jpeg;  // 1920 x 1080
    std::string png;   // 640 x 480
    double pilJpegRate = 0;
    double pilPngRate = 0;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Made by PIL with some detail in them (a plain colour compresses into nothing), and PIL's own rate of the work.
const Pictures& pictures() {
    static const Pictures made = [] {
        Pictures p;
        velmora_test::Temp_Dir dir;
        const bool smoke = std::getenv("VELMORA_BENCH_SMOKE") != nullptr;
        auto run = velmora_test::run_python(R"(
import io, sys, time
from PIL import Image
def make(size):
    picture = Image.radial_gradient("L").resize(size).convert("RGB")
    for x in range(0, size[0], 3):
        picture.putpixel((x, (x * 7) % size[1]), (250, 10, 10))
    return picture
make((1920, 1080)).save(sys.argv[1] + "/big.jpg", "JPEG", quality=90)
make((640, 480)).save(sys.argv[1] + "/mid.png", "PNG")
rounds = 1 if sys.argv[2] == "1" else 20
for name in ("big.jpg", "mid.png"):
    data = open(sys.argv[1] + "/" + name, "rb").read()
    start = time.perf_counter()
    for _ in range(rounds):
        picture = Image.open(io.BytesIO(data))
        picture.thumbnail((320, 320))
        picture.save(io.BytesIO(), "PNG")
    print(rounds / (time.perf_counter() - start))
)",
                                            {dir.path().string(), smoke ? "1" : "0"});
        if (run.exit_code != 0) return p;
        p.jpeg = readFile(dir.path() / "big.jpg");
        p.png = readFile(dir.path() / "mid.png");
        const auto newline = run.out.find('\n');
        p.pilJpegRate = std::atof(run.out.substr(0, newline).c_str());
        p.pilPngRate = std::atof(run.out.substr(newline + 1).c_str());
        return p;
    }();
    return made;
}

void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// The floor: decode, resize into the same box, encode as PNG.
size_t bareStb(const std::string& bytes) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &w, &h, &channels, 0);
    if (pixels == nullptr) return 0;
    const double ratio = static_cast<double>(w) / h;
    int tw = kSide, th = static_cast<int>(std::lround(kSide / ratio));
    if (th > kSide) tw = static_cast<int>(std::lround(kSide * ratio)), th = kSide;
    std::vector<unsigned char> scaled(static_cast<size_t>(tw) * th * channels);
    stbir_resize_uint8(pixels, w, h, 0, scaled.data(), tw, th, 0, channels);
    stbi_image_free(pixels);
    std::string png;
    stbi_write_png_to_func(appendBytes, &png, tw, th, channels, scaled.data(), tw * channels);
    return png.size();
}

size_t ours(const std::string& bytes) {
    AvatarImageCheck check(2147483647u, kSide, kSide);
    if (!check.accept(bytes) && !check.prepare()) return 0;
    return check.acceptedData().size();
}

double rate(size_t (*work)(const std::string&), const std::string& bytes) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int64_t done = 0;
    std::chrono::duration<double> elapsed{};
    do {
        benchmark::DoNotOptimize(work(bytes));
        ++done;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(300));
    return static_cast<double>(done) / elapsed.count();
}

void run(benchmark::State& state, const std::string& bytes, double pilRate) {
    if (bytes.empty() || ours(bytes) == 0 || bareStb(bytes) == 0) {
        state.SkipWithError("the pictures could not be made or checked");
        return;
    }
    // The floor is measured before and after, so a change of the machine's load meanwhile weighs on both.
    const double floorBefore = rate(bareStb, bytes);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(ours(bytes));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    const double floor = (floorBefore + rate(bareStb, bytes)) / 2;
    state.counters["stb/s"] = floor;
    state.counters["of_stb"] = static_cast<double>(state.iterations()) / seconds / floor;
    state.counters["pil/s"] = pilRate;
}

void BM_Jpeg1920x1080(benchmark::State& state) { run(state, pictures().jpeg, pictures().pilJpegRate); }
BENCHMARK(BM_Jpeg1920x1080)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Png640x480(benchmark::State& state) { run(state, pictures().png, pictures().pilPngRate); }
BENCHMARK(BM_Png640x480)->UseRealTime()->Unit(benchmark::kMillisecond);

// The library's message of 20 sources with thumbnails of one WebP picture of some detail, or "" when PIL could
// not make it.
std::string sourceListText() {
  auto run = velmora_test::run_python(R"(
import base64, io
from PIL import Image
picture = Image.radial_gradient("L").resize((352, 198)).convert("RGB")
for x in range(0, 352, 2):
    picture.putpixel((x, (x * 7) % 198), (250, 10, 10))
out = io.BytesIO()
picture.save(out, "WEBP", quality=80)
print(base64.b64encode(out.getvalue()).decode())
)",
                                      {});
  if (run.exit_code != 0) return {};
  const std::string webp = run.out.substr(0, run.out.find('\n'));
  nlohmann::json screens = nlohmann::json::array(), windows = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    com::velmora::video::SourceInfoScreenOrWindow source;
    source.title = i < 2 ? "Screen " + std::to_string(i + 1) : "Document " + std::to_string(i) + " - Editor";
    source.sourceId = 4200000 + i;
    source.displayId = i < 2 ? i : 0;
    source.active = i == 3;
    source.screenshot = com::velmora::video::SourceScreenshot{webp, 352, 198, 1920, 1080};
    com::velmora::video::write_json((i < 2 ? screens : windows).emplace_back(), source);
  }
  const nlohmann::json cameras = {{"error", 0}, {"arr", nlohmann::json::array()}};
  return nlohmann::json{{"cmd", "availableScreenShareSources"},
                        {"payload",
                         {{"cameras", cameras},
                          {"screens", {{"error", 0}, {"arr", screens}}},
                          {"windows", {{"error", 0}, {"arr", windows}}}}}}
      .dump();
}

void BM_ScreenShareUpdate(benchmark::State& state) {
  const std::string text = sourceListText();
  if (text.empty()) {
    state.SkipWithError("the thumbnail could not be made");
    return;
  }
  velmora_test::Temp_Dir config;
  boost::asio::io_context io;
  {
    namespace cef = com::velmora::cef;
    namespace ui = com::velmora::client::ui;
    // The binding starts the library with its tables; the page's subscription is in place.
    auto binding = cef::make_ref<ui::VLBindingBrowser>(io, config.path());
    auto* library = com::velmora::clientlib::library_instance();
    const auto message = library ? library->functions().onJsonMessageEvent : nullptr;
    auto frame = cef::make_ref<Counting_Frame>();
    auto& subscription = binding->screenSourcesSubscription();
    {
      std::lock_guard<std::mutex> lock(subscription.mutex);
      subscription.callback = ui::PersistentCallback<uint32_t, ui::PropertyMap>(frame, cef::Process_Id::Renderer, 7);
    }
    if (message) message(text.c_str());
    if (frame->sent.load() != 1) {
      state.SkipWithError("the update did not reach the subscription");
    } else {
      const auto floorWork = [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); };
      const double before = nanoseconds_per_call(floorWork);
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) message(text.c_str());
      const double ours = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(state.iterations());
      const double floor = (before + nanoseconds_per_call(floorWork)) / 2;
      state.counters["ours_us"] = ours / 1e3;
      state.counters["floor_us"] = floor / 1e3;
      state.counters["text_bytes"] = static_cast<double>(text.size());
      state.counters["of_floor"] = ours / floor;  // target <= 3
    }
    std::lock_guard<std::mutex> lock(subscription.mutex);
    subscription.callback.reset();
  }
}
BENCHMARK(BM_ScreenShareUpdate)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
VELMORA_BENCHMARK_MAIN();
