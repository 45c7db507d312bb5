// Interface messages dispatched per second through ClientLibPrivate::post_message: "pauseSession" (one
// session found and paused on a stand-in screen-share manager, the reply {"err":0} written) and
// "requestAllStreamInfos" (the streams of 3 connections, two each, gathered and written as the reply), each
// next to the JSON library alone parsing the same message text and writing the same reply text in the same run
// ("parse_dump/s"), and the fraction of that rate the dispatcher reaches ("of_parse_dump"). The dispatcher adds
// the name look-up, the payload reading, the session or connection look-ups and the reply call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/mock/recording_screenshare.h"
#include "velmora_client_lib/tests/mock/recording_stream_commands.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmlog/src/lib/log.h"

using namespace com::velmora;
using nlohmann::json;

namespace {

const std::string kPause = R"({"cmd":"pauseSession","payload":{"id":4,"isPaused":true}})";
const std::string kStreamInfos = R"({"cmd":"requestAllStreamInfos"})";

struct Bench_Library {
    std::shared_ptr<client_test::Transport_Record> record = std::make_shared<client_test::Transport_Record>();
    std::shared_ptr<client_test::Recording_Screenshare> screenshare =
        std::make_shared<client_test::Recording_Screenshare>();
    std::atomic<int> switches{0};
    std::string streamReply;

    Bench_Library() {
        logging::setLogLevel(logging::LogLevel_CRITICAL);
        const ClientUIFunctions functions{};
        const ClientUIFunctionsRare rare{};
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.transport = client_test::recording_transport_factory(record);
        neighbours.screenshare = screenshare;
        neighbours.streamCommandHandler = [this](video::I_Connection_Video&, std::function<void(const char*)>,
                                                 std::shared_ptr<video::I_Screenshare_Manager>) {
            std::vector<clientlib::Stream_Info> streams(2);
            for (size_t i = 0; i < streams.size(); ++i) {
                streams[i].config.name = "Stream " + std::to_string(i);
                streams[i].config.bitrate = 4000000;
                streams[i].viewer = 3;
                streams[i].streamIdentifier = video::PeerIdentifierServer{{1, "session-" + std::to_string(i)}, 7};
            }
            return std::make_unique<client_test::Recording_Stream_Command_Handler>(switches, std::move(streams));
        };
        clientlib::init_client_lib(&functions, &rare, 0, nullptr, nullptr, std::move(neighbours));
        screenshare->addOutbound(4);
        for (int i = 0; i < 3; ++i) {
            uint64_t id = 0;
            vl3client_createServerConnectionHandler(0, &id);
        }
        clientlib::library_instance()->post_message(kStreamInfos,
                                                    [this](const std::string& reply) { streamReply = reply; });
    }
    ~Bench_Library() { vl3client_destroyClientLib(); }
};

Bench_Library& bench_library() {
    static Bench_Library library;
    return library;
}

// Messages per second of the JSON library parsing `message` and writing `reply` again, for about 50 ms.
double parseDumpRate(const std::string& message, const json& reply) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t done = 0;
    Clock::duration elapsed{};
    do {
        for (int i = 0; i < 64; ++i) {
            const json parsed = json::parse(message);
            benchmark::DoNotOptimize(parsed.size());
            std::string text = reply.dump();
            benchmark::DoNotOptimize(text.data());
        }
        done += 64;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(50));
    return static_cast<double>(done) / std::chrono::duration<double>(elapsed).count();
}

void run(benchmark::State& state, const std::string& message, const json& reply) {
    Bench_Library& library = bench_library();
    clientlib::ClientLibPrivate& core = *clientlib::library_instance();
    size_t written = 0;
    const clientlib::ClientLibPrivate::Reply_Function onReply = [&written](const std::string& text) {
        written += text.size();
    };
    if (core.post_message(message, onReply) != 0 || written != reply.dump().size()) {
        state.SkipWithError("the message is not answered as expected");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(core.post_message(message, onReply));
        // The session journal grows with every pause: keep it small.
        if ((state.iterations() & 1023) == 0) library.screenshare->journal.take();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    const double reference = parseDumpRate(message, reply);
    state.counters["parse_dump/s"] = reference;
    state.counters["of_parse_dump"] = static_cast<double>(state.iterations()) / seconds / reference;
    benchmark::DoNotOptimize(written);
}

void BM_PauseSession(benchmark::State& state) { run(state, kPause, json{{"err", 0}}); }
BENCHMARK(BM_PauseSession)->UseRealTime();

void BM_RequestAllStreamInfos(benchmark::State& state) {
    run(state, kStreamInfos, json::parse(bench_library().streamReply));
}
BENCHMARK(BM_RequestAllStreamInfos)->UseRealTime();

}  // namespace
VELMORA_BENCHMARK_MAIN();
