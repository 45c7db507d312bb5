// Lost video packets and their repair, on a stream between two peers of the layer through the tests' lossy relay
// (40 ms each way, the program's 200 ms receive jitter buffer, a moving 640x360 picture at 30 frames a second,
// 20 s; 2 s in the ctest smoke run). One row for each line of the loss table: 1 % and 3 % of the video packets
// towards the viewer lost at random (retransmissions among them), and a burst of 10 in a row every 3 s. Each row
// gives the share of pictures shown, the longest stop and the key frames a second:
//   ours:      the layer as it is, which asks for lost packets again (NACK) and gets them on their own payload
//              type (RTX), and paces its key-frame requests
//   reference: the same run with retransmission off (the descriptions name no RTX, as from a peer without it),
//              so that each loss is mended by a key frame only
//   floor:     the same run with nothing lost (made once, printed in every row)
// Target: fewer key frames a second and shorter stops than the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "bench_main.h"
#include "webrtc/mock/loss_run.h"

namespace {

using namespace std::chrono_literals;
using webrtc::test::LossRunFigures;
using webrtc::test::LossRunOptions;

std::chrono::seconds Measured() { return std::getenv("VELMORA_BENCH_SMOKE") ? 2s : 20s; }

LossRunFigures Run(std::function<bool(uint64_t)> lost, bool retransmission)
{
    LossRunOptions options;
    options.one_way = 40ms;
    options.lost = std::move(lost);
    options.retransmission = retransmission;
    options.measured = Measured();
    return webrtc::test::RunThroughLoss(options);
}

const LossRunFigures& Floor()
{
    static const LossRunFigures floor = Run(nullptr, true);
    return floor;
}

void Report(benchmark::State& state, const char* prefix, const LossRunFigures& f)
{
    const std::string p = prefix;
    state.counters[p + "shown_pct"] = f.sent ? 100.0 * f.shown / f.sent : 0;
    state.counters[p + "longest_stop_s"] = f.longest_stop_s;
    state.counters[p + "key_frames_per_s"] = f.seconds > 0 ? f.key_frames / f.seconds : 0;
}

void BM_LossRepair(benchmark::State& state, std::function<std::function<bool(uint64_t)>()> rule)
{
    LossRunFigures ours, ref;
    for (auto _ : state) {
        ours = Run(rule(), true);
        ref = Run(rule(), false);
    }
    const LossRunFigures& floor = Floor();
    Report(state, "", ours);
    Report(state, "ref_", ref);
    Report(state, "floor_", floor);
    state.counters["lost"] = static_cast<double>(ours.lost);
    state.counters["ref_lost"] = static_cast<double>(ref.lost);
    state.counters["retransmitted"] = static_cast<double>(ours.retransmitted);
    if (!ours.connected || !ref.connected || !floor.connected) state.SkipWithError("a run did not connect");
    else if (!ours.rtx_negotiated || ref.rtx_negotiated) state.SkipWithError("retransmission was not on in ours and off in the reference");
}

BENCHMARK_CAPTURE(BM_LossRepair, random_1pct, [] { return webrtc::test::RandomLoss(0.01); })->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LossRepair, random_3pct, [] { return webrtc::test::RandomLoss(0.03); })->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LossRepair, burst_10_every_3s, [] { return webrtc::test::BurstLoss(10, 3s); })->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
