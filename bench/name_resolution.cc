// Latency of one lookup through the resolver client against dnsmasq on loopback, lookups one after the other:
//  - start_resolve_address of a name whose voice-service SRV record has one target: the search asks its five
//    questions at once and goes on as soon as the SRV answer is in (the first query found wins), then asks the
//    target's A,
//  - start_resolve_address of a name with only an A record, where every query of the search runs (two SRV,
//    three A; the A record of the name itself also makes its candidate lookup server be asked, a refused TCP
//    connect on loopback),
//  - start_DNSOnly_resolve of that name (one A).
// Beside each, a bare c-ares channel on this thread asks the same question chain of the same dnsmasq (the same
// questions, stage by stage, each stage's questions at once, a stage ending when the answers the search waits
// for are in; the others are read as they come) with the resolver's own event step, parsing each answer as the
// resolver does. Only IPv4 is taken as usable, so every address question is a single A.
#include <ares.h>
#include <arpa/nameser.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bare_cares_channel.h"
#include "bench_main.h"
#include "dnsmasq_process.h"
#include "velmora_vldns/src/client/impl/vldns_client.h"
#include "velmprotobufrpc/http/http_client.h"

namespace {

using namespace com::velmora::vldns;
using Clock = std::chrono::steady_clock;

constexpr int kLookups = 50;

velmora_test::Dnsmasq_Process& dns()
{
    velmora_test::Dnsmasq_Options options;
    options.records = {"--srv-host=_vl3._udp.srv.bench.test,t.bench.test,9001,10,5",
                       "--host-record=t.bench.test,127.0.0.9", "--host-record=a.bench.test,127.0.0.10"};
    options.local_domains = {"test"};
    options.ipv6 = false;
    static velmora_test::Dnsmasq_Process server(options);
    return server;
}

// The resolver client with its I/O thread, asking only dnsmasq.
class Client {
public:
    Client() : m_thread([this] { m_io.run(); })
    {
        VLDNSClient_Settings settings;
        settings.resolver.servers =
            std::vector<Dns_Server>{{boost::asio::ip::make_address("127.0.0.1"), dns().port(), dns().port()}};
        settings.resolver.fallback_ipv4.clear();
        settings.resolver.fallback_ipv6.clear();
        settings.lookup_port = 1;
        auto http = [](boost::asio::io_context& io, const servernames::Http_Client_Settings& s) {
            return std::make_unique<servernames::Http_Client_Adapter<com::velmora::http_v2::Http_Client>>(
                io, s.timeout_seconds);
        };
        client = std::make_unique<VLDNSClient>(m_io, Named_Server_Lookup_Info{}, Named_Server_Lookup_Info{}, http,
                                               [] { return Ip_Families{true, false}; }, settings);
    }
    ~Client()
    {
        client->stop();
        m_guard.reset();
        m_thread.join();
    }

    // Runs `start(done)` and waits until done(ok) has been called.
    template <typename Start>
    bool run(Start start)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done = false;
        lock.unlock();
        start([this](bool ok) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_ok = ok;
            m_done = true;
            m_cv.notify_all();
        });
        lock.lock();
        m_cv.wait(lock, [this] { return m_done; });
        return m_ok;
    }

    std::unique_ptr<VLDNSClient> client;

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard{m_io.get_executor()};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_ok = false;
};

struct Question {
    const char* name;
    int type;
    bool awaited = true;  // the stage ends only once this answer is in
};

// A bare channel asking question chains, stage after stage.
class Bare_Channel {
public:
    // The number of answers with records.
    int ask(const std::vector<std::vector<Question>>& stages)
    {
        m_answered = 0;
        for (const auto& stage : stages) {
            for (const auto& question : stage) {
                if (question.awaited)
                    ++m_outstanding;
                ares_query(m_bare.channel(), question.name, ns_c_in, question.type,
                           question.awaited ? &Bare_Channel::on_awaited_answer : &Bare_Channel::on_answer, this);
            }
            while (m_outstanding > 0)
                m_bare.step();
        }
        return m_answered;
    }

private:
    static void on_awaited_answer(void* arg, int status, int timeouts, unsigned char* answer, int length)
    {
        --static_cast<Bare_Channel*>(arg)->m_outstanding;
        on_answer(arg, status, timeouts, answer, length);
    }

    static void on_answer(void* arg, int status, int, unsigned char* answer, int length)
    {
        auto* self = static_cast<Bare_Channel*>(arg);
        if (status != ARES_SUCCESS)
            return;
        ares_srv_reply* srv = nullptr;
        if (ares_parse_srv_reply(answer, length, &srv) == ARES_SUCCESS && srv != nullptr) {
            ++self->m_answered;
            ares_free_data(srv);
            return;
        }
        ares_addrttl addresses[16];
        int count = 16;
        if (ares_parse_a_reply(answer, length, nullptr, addresses, &count) == ARES_SUCCESS && count > 0)
            ++self->m_answered;
    }

    Bare_Cares_Channel m_bare{dns().port()};
    int m_outstanding = 0;
    int m_answered = 0;
};

enum Road { Srv_Hit, A_Only, Dns_Only };

void BM_NameResolution(benchmark::State& state)
{
    const Road road = static_cast<Road>(state.range(0));
    ares_library_init(ARES_LIB_INIT_ALL);
    std::vector<std::vector<Question>> chain;
    if (road == Srv_Hit)
        chain = {{{"_vl3._udp.srv.bench.test", ns_t_srv},
                  {"_vldns._tcp.bench.test", ns_t_srv, false},
                  {"bench.test", ns_t_a, false},
                  {"srv.bench.test", ns_t_a, false},
                  {"srv.bench.test", ns_t_a, false}},
                 {{"t.bench.test", ns_t_a}}};
    else if (road == A_Only)
        chain = {{{"_vl3._udp.a.bench.test", ns_t_srv},
                  {"_vldns._tcp.bench.test", ns_t_srv},
                  {"bench.test", ns_t_a},
                  {"a.bench.test", ns_t_a},
                  {"a.bench.test", ns_t_a}}};
    else
        chain = {{{"a.bench.test", ns_t_a}}};
    const int expected_answers = road == Srv_Hit ? 2 : road == A_Only ? 2 : 1;

    double client_seconds = 0, bare_seconds = 0;
    bool failed = false;
    {
        Client client;
        Bare_Channel bare;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            for (int i = 0; i < kLookups; ++i) {
                failed |= !client.run([&](std::function<void(bool)> done) {
                    if (road == Dns_Only) {
                        client.client->start_DNSOnly_resolve(
                            "a.bench.test", [done](const std::vector<std::string>& found, const std::string&,
                                                   unsigned error) { done(error == 0 && found.size() == 1); });
                    } else {
                        client.client->start_resolve_address(
                            road == Srv_Hit ? "srv.bench.test" : "a.bench.test",
                            [done](const std::vector<VLDNSHostTuple>& found, const std::string&, bool, bool,
                                   unsigned error) { done(error == 0 && found.size() == 1); });
                    }
                });
            }
            const auto t1 = Clock::now();
            for (int i = 0; i < kLookups; ++i)
                failed |= bare.ask(chain) != expected_answers;
            const auto t2 = Clock::now();
            client_seconds += std::chrono::duration<double>(t1 - t0).count();
            bare_seconds += std::chrono::duration<double>(t2 - t1).count();
        }
    }
    ares_library_cleanup();
    if (failed)
        state.SkipWithError("a lookup failed");
    const double lookups = kLookups * static_cast<double>(state.iterations());
    state.counters["client_us"] = client_seconds / lookups * 1e6;
    state.counters["bare_cares_us"] = bare_seconds / lookups * 1e6;
    state.counters["ratio_to_bare_cares"] = client_seconds / bare_seconds;
}
BENCHMARK(BM_NameResolution)
    ->ArgName("road")
    ->Arg(Srv_Hit)
    ->Arg(A_Only)
    ->Arg(Dns_Only)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
