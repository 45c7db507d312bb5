// The browser resources' costs, each beside the work no implementation can skip, measured in the same run:
//
//  - A 2 MiB web-UI file requested again: the web-UI handler hashes the whole file (its digest is checked on
//    every request) and serves it from the asset cache, read in 64 KiB pieces ("ns/request"). Floor: OpenSSL's
//    SHA-512 over the file read in 64 KiB steps, plus one memcpy of its bytes ("floor_ns", "of_floor" = ours /
//    floor; target at most 1.5). "digest_ns" is the shell's file digest alone, the share of the request that
//    hashing takes.
//  - First frames of 320 x 320 animations (GIF, animated PNG, animated WebP) from their whole bytes, encoded as
//    lossless WebP ("ns/frame"). Floor: the first frame decoded into RGBA by a library (a GIF's first image on
//    its logical screen and an animated PNG's default image by stb_image, a WebP's first frame, the demuxer's
//    fragment, by libwebp) and WebPEncodeLosslessRGBA of those pixels, which every answer must pay
//    ("floor_ns", "of_floor"; target at most 1.25). Ours and the floor alternate within each iteration, and
//    the benchmark's own time is their sum.
//  - A 6 MiB file, too large for the cache, served from disk in 64 KiB reads ("ns/request"); beside read() of
//    the same file in 64 KiB steps into one buffer ("read_ns", "of_read" = ours / read()).
//
// The handlers run on the fake engine's browser threads (the file lookup on the user-visible file thread) and
// are driven directly: open, headers, reads into the benchmark's buffer, as an engine calls them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <stb_image.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "bench_main.h"
#include "bench_timing.h"
#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "resources/asset_cache.h"
#include "resources/file_resource_handlers.h"
#include "resources/first_frame.h"
#include "resources/resource_environment.h"
#include "resources/ui_file_digests.h"
#include "resources/ui_resource_handler.h"
#include "shell/utilities.h"
#include "test_tools.h"

namespace {

namespace fs = std::filesystem;
namespace ui = com::velmora::client::ui;
namespace cef = com::velmora::cef;

constexpr size_t kPiece = 64 * 1024;

// Nanoseconds per iteration of the state's loop, measured around it.
class Loop_Timer {
 public:
  Loop_Timer() : start_(std::chrono::steady_clock::now()) {}
  double per_iteration(const benchmark::State& state) const {
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
    return state.iterations() ? ns / static_cast<double>(state.iterations()) : 0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

std::string Bytes(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return s;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Environment final : public ui::IResourceEnvironment {
 public:
  explicit Environment(fs::path root) : root_(std::move(root)) {}
  std::shared_ptr<spdlog::logger> GetLogger() override { return logger_; }
  std::shared_ptr<ui::AssetCache> GetAssetCache() override { return cache_; }
  fs::path GetCacheDirectory() override { return root_ / "cache"; }
  fs::path GetExecutableDirectory() override { return root_ / "exe"; }
  fs::path GetExtensionsDirectory() override { return root_ / "extensions"; }
  com::velmora::http_v2::Http_Client* GetHttpClient() override { return nullptr; }
  std::shared_ptr<ui::decentral::TokenCache> GetTokenCache() override { return nullptr; }
  std::shared_ptr<ui::IServerImageSource> GetServerImageSource() override { return nullptr; }

 private:
  fs::path root_;
  std::shared_ptr<spdlog::logger> logger_ =
      std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  std::shared_ptr<ui::AssetCache> cache_ = std::make_shared<ui::AssetCache>();
};

// The client's custom schemes, declared as its application object does.
class Schemes_App final : public cef::App {
 public:
  void on_register_custom_schemes(cef::Scheme_Registrar& registrar) override {
    const uint32_t options = cef::Scheme_Standard | cef::Scheme_Secure | cef::Scheme_Cors_Enabled |
                             cef::Scheme_Csp_Bypassing | cef::Scheme_Fetch_Enabled;
    for (const char* scheme : {"vlui", "vlic", "vl3image"}) registrar.add_custom_scheme(scheme, options);
  }
};

// The layer on the fake engine, the resource environment over a temporary folder, the web-UI table with the
// benchmark's file in it.
struct Stage {
  Stage() {
    engine = cef::fake::Fake_Engine::install();
    cef::Settings settings;
    settings.no_sandbox = true;
    cef::initialize(cef::Main_Args({"bench"}), settings, cef::make_ref<Schemes_App>());
    ui::SetResourceEnvironment(std::make_shared<Environment>(dir.path()));
    ui_file = Bytes(2 * 1024 * 1024);
    WriteFile(dir.path() / "exe" / "html" / "client_ui" / "bundle.js", ui_file);
    table.emplace("bundle.js", ui::Sha512FileHex(dir.path() / "exe" / "html" / "client_ui" / "bundle.js"));
    ui::ReplaceUiFileDigestsForTesting(&table);
    large = Bytes(6 * 1024 * 1024);
    WriteFile(dir.path() / "cache" / "images" / "large.bin", large);
  }
  ~Stage() {
    ui::ReplaceUiFileDigestsForTesting(nullptr);
    ui::SetResourceEnvironment(nullptr);
    cef::shutdown();
    cef::set_engine(nullptr);
  }
  velmora_test::Temp_Dir dir;
  std::shared_ptr<cef::fake::Fake_Engine> engine;
  ui::UiFileDigestTable table;
  std::string ui_file;
  std::string large;
};

Stage& stage() {
  static Stage s;
  return s;
}

// Continues an open; the benchmark thread waits for it.
class Open_Wait final : public cef::Callback {
 public:
  void continue_request() override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cv_.notify_one();
  }
  void cancel() override { continue_request(); }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// One request through a handler as an engine drives it; the bytes served.
size_t Serve(cef::Ref_Ptr<cef::Resource_Handler> handler, const std::string& url, std::vector<char>& buffer) {
  auto request = cef::Request::create();
  request->set_url(url);
  auto wait = cef::make_ref<Open_Wait>();
  bool now = false;
  handler->open(request, now, wait);
  if (!now) wait->wait();
  auto response = cef::Response::create();
  int64_t length = 0;
  std::string redirect;
  handler->get_response_headers(response, length, redirect);
  size_t total = 0;
  for (;;) {
    int n = 0;
    if (!handler->read(buffer.data() + total, static_cast<int>(kPiece), n, nullptr) || n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

double FloorHashAndCopy(const fs::path& path, size_t size) {
  std::vector<char> piece(kPiece), out(size);
  const std::string bytes = ReadFile(path);
  return nanoseconds_per_call([&] {
    int fd = ::open(path.c_str(), O_RDONLY);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
    for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;) EVP_DigestUpdate(ctx, piece.data(), n);
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    std::memcpy(out.data(), bytes.data(), size);
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_WebUiFileAgain(benchmark::State& state) {
  Stage& s = stage();
  std::vector<char> buffer(s.ui_file.size() + kPiece);
  Serve(cef::make_ref<ui::UIResourceHandler>(), "vlui://default/bundle.js", buffer);   // now in the cache
  size_t served = 0;
  Loop_Timer timer;
  for (auto _ : state) {
    served = Serve(cef::make_ref<ui::UIResourceHandler>(), "vlui://default/bundle.js", buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  const double ours = timer.per_iteration(state);
  if (served != s.ui_file.size() || std::memcmp(buffer.data(), s.ui_file.data(), served) != 0) {
    state.SkipWithError(("the served bytes differ from the file: " + std::to_string(served)).c_str());
    return;
  }
  const fs::path file = s.dir.path() / "exe" / "html" / "client_ui" / "bundle.js";
  const double floor = FloorHashAndCopy(file, s.ui_file.size());
  // Where the time goes: the shell's file digest alone.
  const double digest = nanoseconds_per_call([&] { benchmark::DoNotOptimize(ui::Sha512FileHex(file)); });
  state.counters["ns/request"] = ours;
  state.counters["floor_ns"] = floor;
  state.counters["of_floor"] = ours / floor;
  state.counters["digest_ns"] = digest;
}

// The default image of an animated PNG: every chunk before the first other one after its image data, then an
// image-end chunk (the fixture has no text or time chunks among its image data).
std::string DefaultImagePng(const std::string& png) {
  const auto* data = reinterpret_cast<const uint8_t*>(png.data());
  bool image_begun = false;
  for (size_t pos = 8; pos + 8 <= png.size();) {
    const uint32_t length = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                            (uint32_t(data[pos + 2]) << 8) | uint32_t(data[pos + 3]);
    const bool image_data = png.compare(pos + 4, 4, "IDAT") == 0;
    if (image_begun && !image_data) return png.substr(0, pos) + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    image_begun = image_begun || image_data;
    pos += 12 + size_t(length);
  }
  std::abort();
}

// Each answer's unavoidable work on the same bytes: the decoding of the first frame into RGBA and the lossless
// encoding of those pixels. stb_image decodes a GIF's first image onto its logical screen, and an animated
// PNG's default image as the answer's is; libwebp an animated WebP's first frame, the demuxer's fragment.
class Frame_Floor {
 public:
  Frame_Floor(int which, const std::string& animation) : which_(which) {
    if (which_ != 2) {
      image_ = which_ == 0 ? animation : DefaultImagePng(animation);
    } else {
      const WebPData data{reinterpret_cast<const uint8_t*>(animation.data()), animation.size()};
      demuxer_ = WebPDemux(&data);
      if (!demuxer_ || !WebPDemuxGetFrame(demuxer_, 1, &frame_)) std::abort();
    }
  }
  ~Frame_Floor() {
    if (demuxer_) {
      WebPDemuxReleaseIterator(&frame_);
      WebPDemuxDelete(demuxer_);
    }
  }
  Frame_Floor(const Frame_Floor&) = delete;
  Frame_Floor& operator=(const Frame_Floor&) = delete;

  // The decoding and the encoding; `decoded`, when given, receives the decoded pixels.
  void run(std::string* decoded = nullptr) const {
    int width = 0, height = 0, channels = 0;
    if (which_ != 2) {
      stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(image_.data()),
                                              static_cast<int>(image_.size()), &width, &height, &channels, 4);
      encode(pixels, width, height, decoded);
      stbi_image_free(pixels);
    } else {
      uint8_t* pixels = WebPDecodeRGBA(frame_.fragment.bytes, frame_.fragment.size, &width, &height);
      encode(pixels, width, height, decoded);
      WebPFree(pixels);
    }
  }

 private:
  static void encode(const uint8_t* rgba, int width, int height, std::string* decoded) {
    if (!rgba) std::abort();
    if (decoded) decoded->assign(reinterpret_cast<const char*>(rgba), size_t(width) * height * 4);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(rgba, width, height, width * 4, &out);
    benchmark::DoNotOptimize(size);
    WebPFree(out);
  }

  int which_;
  std::string image_;  // the GIF, or the PNG's default image
  WebPDemuxer* demuxer_ = nullptr;
  WebPIterator frame_{};
};

// Ours and the floor alternate, one of each per iteration, so that a change of the machine's load between
// them weighs on both alike.
void BM_FirstFrame(benchmark::State& state) {
  static velmora_test::Temp_Dir fixtures;
  static bool made = velmora_test::run_python_file(VELMORA_IMAGE_FIXTURES, {"make", fixtures.path().string()}).exit_code == 0;
  if (!made) {
    state.SkipWithError("the fixtures could not be made");
    return;
  }
  using Kind = ui::clientlib::ImageKind;
  const int which = static_cast<int>(state.range(0));
  const char* names[] = {"anim320.gif", "anim320.png", "anim320.webp"};
  const std::string bytes = ReadFile(fixtures.path() / names[which]);
  auto extract = [&](ui::FirstFrameExtractor& extractor) {
    Kind kind = which == 1 ? Kind::Png : (which == 0 ? Kind::Gif : Kind::Webp);
    ui::ExtractionMode mode = which == 0   ? extractor.ExtractGifFrame(bytes)
                              : which == 1 ? extractor.ExtractPngFrame(bytes, kind, [] {})
                                           : extractor.ExtractWebpFrame(bytes);
    return mode == ui::ExtractionMode::FrameReady && extractor.frame_bytes();
  };
  std::string frame;
  {
    ui::FirstFrameExtractor extractor;
    if (!extract(extractor)) {
      state.SkipWithError("no frame");
      return;
    }
    frame.assign(reinterpret_cast<const char*>(extractor.frame_bytes()), extractor.frame_size());
  }
  // The floor encodes the very pixels of our answer, or it would not be doing our work.
  const Frame_Floor floor(which, bytes);
  std::string floor_pixels;
  floor.run(&floor_pixels);
  int width = 0, height = 0;
  uint8_t* ours_pixels =
      WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), &width, &height);
  const bool same = ours_pixels && floor_pixels.size() == size_t(width) * height * 4 &&
                    std::memcmp(ours_pixels, floor_pixels.data(), floor_pixels.size()) == 0;
  WebPFree(ours_pixels);
  if (!same) {
    state.SkipWithError("the floor decodes other pixels than our frame holds");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double, std::nano> ours{0}, floor_time{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      ui::FirstFrameExtractor extractor;
      if (!extract(extractor)) {
        state.SkipWithError("no frame");
        return;
      }
    }
    const auto middle = Clock::now();
    floor.run();
    ours += middle - start;
    floor_time += Clock::now() - middle;
  }
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(names[which]);
  state.counters["ns/frame"] = ours.count() / n;
  state.counters["floor_ns"] = floor_time.count() / n;
  state.counters["of_floor"] = ours / floor_time;
}

void BM_UncachedLargeFile(benchmark::State& state) {
  Stage& s = stage();
  std::vector<char> buffer(s.large.size() + kPiece);
  size_t served = 0;
  Loop_Timer timer;
  for (auto _ : state) {
    served = Serve(cef::make_ref<ui::ImageCacheResourceHandler>(), "vlic://images/large.bin", buffer);
  }
  const double ours = timer.per_iteration(state);
  if (served != s.large.size()) {
    state.SkipWithError("the served length differs from the file");
    return;
  }
  const fs::path path = s.dir.path() / "cache" / "images" / "large.bin";
  const double read_ns = nanoseconds_per_call([&] {
    int fd = ::open(path.c_str(), O_RDONLY);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data() + total, kPiece)) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  });
  state.counters["ns/request"] = ours;
  state.counters["read_ns"] = read_ns;
  state.counters["of_read"] = ours / read_ns;
}

}  // namespace

BENCHMARK(BM_WebUiFileAgain)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FirstFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UncachedLargeFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

VELMORA_BENCHMARK_MAIN();
