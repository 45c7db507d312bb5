// The I/O worker runs posted handlers on its one thread and, when destroyed, waits for the work that is still
// pending on its context.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "velmora_common_lib/src/io_context_worker.h"

namespace com::velmora {
namespace {

TEST(Io_Context_Worker, HandlersRunOnTheWorkersOneThreadInOrder) {
    std::vector<int> order;
    std::thread::id first, second;
    {
        IoContextWorker worker;
        boost::asio::post(worker.GetIoContext(), [&] {
            first = std::this_thread::get_id();
            order.push_back(1);
        });
        boost::asio::post(worker.GetIoContext(), [&] {
            second = std::this_thread::get_id();
            order.push_back(2);
        });
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
}

TEST(Io_Context_Worker, DestructionWaitsForAPendingTimer) {
    std::atomic<bool> fired{false};
    const auto start = std::chrono::steady_clock::now();
    {
        IoContextWorker worker;
        auto timer = std::make_shared<boost::asio::steady_timer>(worker.GetIoContext(), std::chrono::milliseconds(50));
        timer->async_wait([timer, &fired](const boost::system::error_code&) { fired = true; });
    }
    EXPECT_TRUE(fired.load());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace com::velmora
