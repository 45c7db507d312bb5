// The query coordinator: which outcome is delivered, and when, for completions that arrive in any order and
// from several threads.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora_vldns/src/client/impl/dns_query_handler2.h"
#include "velmora_vldns/tests/vldns_fixture.h"

using namespace com::velmora::vldns;

namespace {

// A copy of what the coordinator's callback received. It is filled by position, so the members
// must keep the order of the callback's parameters; swapping two of the bools would still compile
// and mix up the flags.
struct Delivery {
    std::vector<VLDNSHostTuple> results;
    std::string name;
    bool lookup_servers_found;
    bool lookup_server_answered;
    bool srv_targets;
    unsigned status;
};

// A search of `count` queries whose completions the test triggers.
class Coordinated_Search {
public:
    // The local pointer to the coordinator ends with this constructor. From then on the test
    // reaches it only through the data pointers and done functions stored in m_pending.
    Coordinated_Search(boost::asio::io_context& io, size_t count)
    {
        auto handler = std::make_shared<DnsQueryHandler2>(
            io, "voice.example",
            [this](std::vector<VLDNSHostTuple>& results, const std::string& name, bool found, bool answered,
                   bool srv, unsigned status) {
                // Deliveries arrive on an I/O thread while the test thread reads the list, so both
                // sides take the mutex.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_deliveries.push_back({results, name, found, answered, srv, status});
                m_delivered.notify_all();
            });
        std::vector<Query_Function> queries;
        for (size_t i = 0; i < count; ++i)
            queries.push_back([this](DnsQueryHandlerData* data, std::function<void()> done) {
                // The query does no work; it only keeps what finish() needs later. This relies on
                // start() calling the queries in order before it returns, since finish(i) takes
                // entry i to be query i.
                m_pending.push_back({data, std::move(done)});
            });
        handler->start(queries);
    }

    // Writes the outcome of query i and calls its done on a new thread; waits until that thread has returned.
    void finish(size_t i, uint32_t status, std::vector<VLDNSHostTuple> results, bool srv = false)
    {
        // The outcome must be written completely before done is called, because done is the signal
        // that lets the coordinator read it.
        auto& [data, done] = m_pending.at(i);
        data->status = status;
        data->results = std::move(results);
        data->srv_targets = srv;
        // The flag depends on the position, so a delivered value shows whose flag was passed on:
        // false for queries 0 and 2, true for query 1.
        data->lookup_servers_found = i % 2 == 1;
        // Joining proves only that done has returned. The delivery itself may still be queued on
        // the I/O context, which is why deliveries() waits.
        std::thread([done = done] { done(); }).join();
    }

    // The deliveries after the coordinator's strand had time to run what is queued.
    std::vector<Delivery> deliveries(std::chrono::milliseconds settle = std::chrono::milliseconds(100))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns early once something has been delivered. When nothing is expected the whole
        // settle time passes, so such a check takes at least 100 ms by default.
        m_delivered.wait_for(lock, settle, [&] { return !m_deliveries.empty(); });
        lock.unlock();
        // The lock is released during this pause so that a surplus second delivery can still get
        // into the list and be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.lock();
        return m_deliveries;
    }

private:
    std::vector<std::pair<DnsQueryHandlerData*, std::function<void()>>> m_pending;
    std::mutex m_mutex;
    std::condition_variable m_delivered;
    std::vector<Delivery> m_deliveries;
};

// Query 0 always reports kFirst, query 1 kSecond and query 2 kThird, so the delivered records show
// which query was chosen.
const std::vector<VLDNSHostTuple> kFirst{{"192.0.2.1", 0}};
const std::vector<VLDNSHostTuple> kSecond{{"192.0.2.2", 0}};
const std::vector<VLDNSHostTuple> kThird{{"192.0.2.3", 0}};

}  // namespace

TEST(QueryCoordinator, DeliversPreferredOutcomeOnceItIsKnown)
{
    struct Step {
        size_t query;
        uint32_t status;
        std::vector<VLDNSHostTuple> results;
        bool delivered_after;  // the outcome must be out once this completion has run
    };
    struct Case {
        const char* what;
        size_t queries;
        std::vector<Step> steps;
        std::vector<VLDNSHostTuple> results;
        unsigned status;
        bool lookup_servers_found;  // the fake queries set it for odd positions
    };
    // In the first case query 2 finds something but is held back, since queries 0 and 1 come
    // before it and could still find something better. Query 0 fails, query 1 is still open; when
    // that fails too, kThird goes out.
    const std::vector<Case> cases = {
        {"a later find waits for the queries before it",
         3,
         {{2, Query_Found, kThird, false}, {0, Query_Failed, kFirst, false}, {1, Query_Failed, kSecond, true}},
         kThird,
         Query_Found,
         false},
        {"the first query's find is delivered at once; later completions change nothing",
         3,
         {{0, Query_Found, kFirst, true}, {1, Query_Found, kSecond, true}, {2, Query_Not_Listed, kThird, true}},
         kFirst,
         Query_Found,
         false},
        {"all failed: the earliest record",
         3,
         {{2, Query_Failed, kThird, false}, {1, Query_Failed, kSecond, false}, {0, Query_Failed, kFirst, true}},
         kFirst,
         Query_Failed,
         false},
        {"found beats not listed",
         2,
         {{0, Query_Not_Listed, kFirst, false}, {1, Query_Found, kSecond, true}},
         kSecond,
         Query_Found,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velmora_test::Io_Thread io(2);
        Coordinated_Search search(io.io, c.queries);
        for (const auto& step : c.steps) {
            search.finish(step.query, step.status, step.results);
            // An expected delivery gets up to five seconds but is picked up as soon as it arrives,
            // so a slow machine does not fail the test. An unexpected one is watched for over a
            // short time only.
            const auto deliveries = search.deliveries(step.delivered_after ? std::chrono::seconds(5)
                                                                           : std::chrono::milliseconds(100));
            // The count is checked again after later completions, so a second delivery would show
            // up as 2.
            ASSERT_EQ(deliveries.size(), step.delivered_after ? 1u : 0u) << "after query " << step.query;
        }
        const auto delivery = search.deliveries().at(0);
        EXPECT_EQ(delivery.results, c.results);
        EXPECT_EQ(delivery.status, c.status);
        EXPECT_EQ(delivery.lookup_servers_found, c.lookup_servers_found);
        EXPECT_EQ(delivery.name, "voice.example");
    }
}

TEST(QueryCoordinator, FlagsTravelWithTheirRecord)
{
    velmora_test::Io_Thread io;
    Coordinated_Search search(io.io, 2);
    // Query 1 wins with both of its flags set, while the failed query 0 has both clear. Flags
    // taken from the last completion instead of the chosen record would come out false.
    search.finish(1, Query_Found, kSecond, true);
    search.finish(0, Query_Failed, kFirst, false);
    const auto deliveries = search.deliveries(std::chrono::seconds(5));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].srv_targets);
    EXPECT_TRUE(deliveries[0].lookup_servers_found);
    EXPECT_FALSE(deliveries[0].lookup_server_answered);
}

TEST(QueryCoordinator, ConcurrentCompletionsDeliverOnce)
{
    velmora_test::Io_Thread io(4);
    // The threads interleave differently from round to round, so repeating the search covers many
    // completion orders.
    for (int round = 0; round < 50; ++round) {
        std::promise<Delivery> delivered;
        std::atomic<int> deliveries{0};
        auto handler = std::make_shared<DnsQueryHandler2>(
            io.io, "n", [&](std::vector<VLDNSHostTuple>& results, const std::string& name, bool, bool, bool,
                            unsigned status) {
                // Setting a promise twice throws, so only the first delivery sets it. Further ones
                // are just counted, and the check at the end of the round reports them.
                if (deliveries++ == 0)
                    delivered.set_value({results, name, false, false, false, status});
            });
        std::vector<std::thread> threads;
        std::vector<Query_Function> queries;
        for (int i = 0; i < 8; ++i)
            queries.push_back([&threads, i](DnsQueryHandlerData* data, std::function<void()> done) {
                // The thread starts inside start(), so its done may run before the later queries
                // have even been launched. The coordinator must not take the search for finished
                // at that point.
                threads.emplace_back([data, done, i] {
                    // Queries 5 and 7 both find something. Whichever finishes first, 5 must be
                    // delivered, because it comes earlier in the list.
                    data->status = i == 5 || i == 7 ? Query_Found : Query_Failed;
                    data->results = {{"192.0.2." + std::to_string(i), 0}};
                    done();
                });
            });
        handler->start(queries);
        for (auto& t : threads)
            t.join();
        auto future = delivered.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(future.get().results, (std::vector<VLDNSHostTuple>{{"192.0.2.5", 0}}));
        handler.reset();
        // Leaves time for a stray second delivery to be counted while the locals that the callback
        // refers to still exist.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(deliveries.load(), 1);
    }
}
