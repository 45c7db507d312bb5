// A started file layer whose owner context runs on a thread of the test, and a way to wait for callbacks.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmora_common_lib/src/asyncfile/asyncfile.h"

namespace com::velmora::asyncfile::test {

// Collects one callback's values; get() waits for them (bounded) and fails the test on a time-out.
template <typename... T>
class Callback_Result {
public:
    auto callback() {
        return [this](T... values) { m_promise.set_value(std::tuple<T...>(values...)); };
    }
    std::tuple<T...> get(std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto future = m_promise.get_future();
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "no callback";
            return {};
        }
        return future.get();
    }

private:
    std::promise<std::tuple<T...>> m_promise;
};

class Async_File_Test : public ::testing::Test {
protected:
    Async_File_Test() {
        file_system.start();
        owner_thread = std::thread([this] { owner.run(); });
    }
    ~Async_File_Test() override {
        file_system.stop();
        guard.reset();
        owner_thread.join();
    }

    std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }

    // open_and_get_size, waited for.
    std::tuple<std::error_code, uint64_t> open(File& file, const std::string& file_path, Open_Mode open_mode,
                                               Create_Mode create_mode) {
        Callback_Result<std::error_code, uint64_t> result;
        file.open_and_get_size(file_path, open_mode, create_mode, result.callback());
        return result.get();
    }
    std::tuple<std::error_code, uint64_t> read(File& file, void* buffer, int64_t offset, uint64_t length) {
        Callback_Result<std::error_code, uint64_t> result;
        file.read(buffer, offset, length, result.callback());
        return result.get();
    }
    std::tuple<std::error_code, uint64_t> write(File& file, const void* buffer, int64_t offset, uint64_t length) {
        Callback_Result<std::error_code, uint64_t> result;
        file.write(buffer, offset, length, result.callback());
        return result.get();
    }

    velmora_test::Recording_Sink sink;
    velmora_test::Temp_Dir dir;
    boost::asio::io_context owner;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{owner.get_executor()};
    File_System file_system{owner};
    std::thread owner_thread;
};

}  // namespace com::velmora::asyncfile::test
