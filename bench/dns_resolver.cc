// DNS questions per second through the resolver thread (add_query to on_result) against dnsmasq on loopback,
// with 1 and 64 questions in flight; next to a bare c-ares channel asking the same server the same question
// with the same window and the same poll loop (c-ares's timeout capped at 10 ms, poll, process the ready
// descriptors) on the benchmark's own thread. Both ask for the A record of one name that dnsmasq answers from
// its own records, and reduce nothing beyond what c-ares hands back.
#include <ares.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bare_cares_channel.h"
#include "bench_main.h"
#include "dnsmasq_process.h"
#include "velmora_vldns/src/client/impl/resolver_impl_cares.h"

namespace {

using namespace com::velmora::vldns;
using Clock = std::chrono::steady_clock;

constexpr int kQuestions = 512;
const char* const kName = "bench.vltest";

velmora_test::Dnsmasq_Process& dns()
{
    static velmora_test::Dnsmasq_Process server({{"--host-record=bench.vltest,127.0.0.9"}});
    return server;
}

Resolver_Settings settings()
{
    Resolver_Settings s;
    s.servers = std::vector<Dns_Server>{{boost::asio::ip::make_address("127.0.0.1"), dns().port(), dns().port()}};
    s.fallback_ipv4.clear();
    s.fallback_ipv6.clear();
    return s;
}

// kQuestions questions through the resolver thread, at most `window` at once.
void ask_resolver(Resolver_Impl_CAres& resolver, int window, std::atomic<int>& failures)
{
    std::mutex mutex;
    std::condition_variable answered;
    int outstanding = 0;
    auto handler = [&](std::vector<VLDNSHostTuple>& records, const std::string&, std::error_code& ec) {
        if (ec || records.empty())
            ++failures;
        std::lock_guard<std::mutex> lock(mutex);
        --outstanding;
        answered.notify_one();
    };
    std::unique_lock<std::mutex> lock(mutex);
    for (int sent = 0; sent < kQuestions;) {
        answered.wait(lock, [&] { return outstanding < window; });
        ++outstanding;
        ++sent;
        lock.unlock();
        resolver.add_query(std::make_unique<Search_Info<decltype(handler)>>(kName, Dns_Type_A, &resolver, handler));
        lock.lock();
    }
    answered.wait(lock, [&] { return outstanding == 0; });
}

// Asks kQuestions questions, at most `window` at once, on a bare channel.
class Bare_Channel {
public:
    void ask(int window, std::atomic<int>& failures)
    {
        m_failures = &failures;
        int sent = 0;
        while (sent < kQuestions || m_outstanding > 0) {
            while (sent < kQuestions && m_outstanding < window) {
                ++m_outstanding;
                ++sent;
                ares_query(m_bare.channel(), kName, 1, Dns_Type_A, &Bare_Channel::on_answer, this);
            }
            m_bare.step();
        }
    }

private:
    static void on_answer(void* arg, int status, int, unsigned char* answer, int length)
    {
        auto* self = static_cast<Bare_Channel*>(arg);
        --self->m_outstanding;
        ares_addrttl addresses[16];
        int count = 16;
        if (status != ARES_SUCCESS || ares_parse_a_reply(answer, length, nullptr, addresses, &count) != ARES_SUCCESS ||
            count == 0)
            ++*self->m_failures;
    }

    Bare_Cares_Channel m_bare{dns().port()};
    int m_outstanding = 0;
    std::atomic<int>* m_failures = nullptr;
};

void BM_DnsResolver(benchmark::State& state)
{
    const int window = static_cast<int>(state.range(0));
    ares_library_init(ARES_LIB_INIT_ALL);
    Resolver_Impl_CAres resolver(settings());
    Bare_Channel bare;
    std::atomic<int> failures{0};
    double resolver_seconds = 0, bare_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ask_resolver(resolver, window, failures);
        const auto t1 = Clock::now();
        bare.ask(window, failures);
        const auto t2 = Clock::now();
        resolver_seconds += std::chrono::duration<double>(t1 - t0).count();
        bare_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    resolver.shutdown();
    ares_library_cleanup();
    if (failures != 0)
        state.SkipWithError("some questions were not answered");
    const double questions = kQuestions * static_cast<double>(state.iterations());
    state.counters["questions_per_s"] = questions / resolver_seconds;
    state.counters["bare_cares_per_s"] = questions / bare_seconds;
    state.counters["ratio_to_bare_cares"] = bare_seconds / resolver_seconds;
}
BENCHMARK(BM_DnsResolver)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
