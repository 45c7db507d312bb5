// 100,000 64-byte messages on one stream from an in-process grpc++ push service to the push client's counting
// message handler. Floor, same run: a bare ClientReadReactor that only reads again, on a channel with the same
// server and channel arguments: the library's own cost of delivering the same messages.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bench_main.h"
#include "velmora_push_grpc.grpc.pb.h"
#include "velmprotobufrpc/push/grpc_push_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using com::velmora::push::proto::Message;
using com::velmora::push::proto::PushService;

// Only the presence of the variable counts, so an empty value also selects 2000. The service and
// the benchmark both ask here, which keeps the number sent equal to the number waited for.
size_t message_count()
{
    return std::getenv("VELMORA_BENCH_SMOKE") != nullptr ? 2000 : 100000;
}

// Writes the messages of each call as fast as the stream takes them, then keeps the call open.
class Service final : public PushService::Service {
public:
    grpc::Status longPull(grpc::ServerContext* context, const google::protobuf::Empty*,
                          grpc::ServerWriter<Message>* writer) override
    {
        Message message;
        message.set_payload(std::string(64, 'p'));
        const size_t count = message_count();
        for (size_t i = 0; i < count && !context->IsCancelled(); ++i)
            writer->Write(message);
        // Returning would end the stream, so the handler idles until the client cancels or the
        // server shuts down, polling every millisecond.
        while (!context->IsCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return grpc::Status::CANCELLED;
    }
};

class Server {
public:
    Server()
    {
        grpc::ServerBuilder builder;
        // Port 0 lets the system pick a free port. BuildAndStart stores the choice in m_port, so
        // target() is meaningful once the constructor has run.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(&m_service);
        m_server = builder.BuildAndStart();
    }
    // The deadline is already reached, so calls still open are cancelled at once. That is what
    // releases a longPull handler from its idle loop; a Shutdown without a deadline would wait for
    // it.
    ~Server() { m_server->Shutdown(std::chrono::system_clock::now()); }
    std::string target() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    // Declared before m_server and therefore destroyed after it, as the server holds a plain
    // pointer to the service.
    Service m_service;
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
};

// Counts until `count` and lets a waiter know.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    size_t seen = 0;
    size_t target = 0;
    void add()
    {
        std::lock_guard<std::mutex> lock(m);
        // Equality makes the notification happen once, on the add that reaches the target, so
        // target must be set before the first add. A waiter that arrives later still passes,
        // because wait() tests seen >= target before sleeping.
        if (++seen == target)
            cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return seen >= target; });
    }
};

// The floor: reads and reads again, nothing else.
class Bare_Reader final : public grpc::ClientReadReactor<Message> {
public:
    Bare_Reader(PushService::Stub& stub, Counter& counter) : m_counter(counter)
    {
        m_context.AddMetadata("authorization", "token");
        stub.async()->longPull(&m_context, &m_request, this);
        // The first read is queued before StartCall and takes effect with it. After StartCall,
        // callbacks can run on library threads even before this constructor returns.
        StartRead(&m_message);
        StartCall();
    }
    void OnReadDone(bool ok) override
    {
        if (!ok)
            return;
        m_counter.add();
        // m_message is reused, so the next read may start only once the previous one has been
        // counted; one read is outstanding at a time.
        StartRead(&m_message);
    }
    void OnDone(const grpc::Status&) override
    {
        // Notifying under the lock keeps cancel_and_wait() from returning, and the reader from
        // being destroyed, while m_cv is still in use here.
        std::lock_guard<std::mutex> lock(m_m);
        m_done = true;
        m_cv.notify_all();
    }
    // Must be called before the reader is destroyed: the service never ends the call by itself,
    // and the library uses this object until OnDone.
    void cancel_and_wait()
    {
        m_context.TryCancel();
        std::unique_lock<std::mutex> lock(m_m);
        m_cv.wait(lock, [&] { return m_done; });
    }

private:
    Counter& m_counter;
    grpc::ClientContext m_context;
    google::protobuf::Empty m_request;
    Message m_message;
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_done = false;
};

void BM_PushClient(benchmark::State& state)
{
    Server server;
    const size_t count = message_count();
    auto channel = grpc::CreateCustomChannel(server.target(), grpc::InsecureChannelCredentials(),
                                         com::velmora::push::Grpc_Push_Client::channel_arguments());
    auto stub = PushService::NewStub(channel);
    double ours = 0, floor = 0;
    for (auto _ : state) {
        Counter counter;
        counter.target = count;
        const auto t0 = Clock::now();
        {
            com::velmora::push::Grpc_Push_Client client(server.target(), "token");
            client.set_message_handler([&](const std::string&) { counter.add(); });
            client.start();
            counter.wait();
            // Taken inside the block, so the client's construction and start are timed but its
            // destruction is not. The counter is declared outside the block and outlives the
            // client whose handler refers to it.
            ours += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        Counter bare_counter;
        bare_counter.target = count;
        const auto t1 = Clock::now();
        Bare_Reader reader(*stub, bare_counter);
        bare_counter.wait();
        floor += std::chrono::duration<double>(Clock::now() - t1).count();
        reader.cancel_and_wait();
    }
    const double messages = static_cast<double>(count * state.iterations());
    state.counters["messages_per_s"] = messages / ours;
    state.counters["floor_messages_per_s"] = messages / floor;
    // Both sums cover the same number of messages, so floor time over our time equals our rate
    // over the floor's rate: 0.20 s against 0.25 s gives 0.8.
    state.counters["ratio_to_floor"] = floor / ours;
}
// Delivery happens on library threads while this thread sleeps in wait(), so real time, not this
// thread's CPU time, has to decide how long to run.
BENCHMARK(BM_PushClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

// LeakSanitizer finds this hook by its exact name, hence the C linkage. Leaks with libcares.so in
// their allocation stack are left out of its report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcares.so\n";
}

VELMORA_BENCHMARK_MAIN();
