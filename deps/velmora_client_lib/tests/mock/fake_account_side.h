// A fake account side for server connection tests: registered in the process-wide integration callbacks
// registry while it lives, it records the requests and answers them from a thread of its own, when the test
// says so or at once with scripted answers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velmora_common_lib/src/hideous_callbacks.h"

namespace com::velmora::client_test {

class Fake_Account_Side {
public:
    using Subscription_Reply = interfaces::IHideous_Callbacks_Integration::Subscription_Reply;
    using Types_Reply = interfaces::IHideous_Callbacks_Integration::Types_Reply;

    Fake_Account_Side() : m_state(std::make_shared<State>()) {
        interfaces::account_callbacks_instance().set_integration_callbacks(std::make_unique<Registered>(m_state));
    }
    ~Fake_Account_Side() {
        interfaces::account_callbacks_instance().set_integration_callbacks(nullptr);
        m_state->stop();
    }
    Fake_Account_Side(const Fake_Account_Side&) = delete;
    Fake_Account_Side& operator=(const Fake_Account_Side&) = delete;

    // Answers given at once (from the fake's thread) to every later request; empty: requests wait for the test.
    void autoSubscription(std::optional<std::pair<std::string, uint32_t>> answer) {
        std::lock_guard lock(m_state->lock);
        m_state->autoSubscription = std::move(answer);
    }
    void autoTypes(std::optional<std::string> answer) {
        std::lock_guard lock(m_state->lock);
        m_state->autoTypes = std::move(answer);
    }

    // The request data of every subscription request so far, and the number of integration type requests.
    std::vector<std::string> subscriptionRequests() {
        std::lock_guard lock(m_state->lock);
        std::vector<std::string> out;
        for (const auto& r : m_state->subscriptions) out.push_back(r.first);
        return out;
    }
    size_t typesRequests() {
        std::lock_guard lock(m_state->lock);
        return m_state->types.size();
    }

    // Answers request `index` from the fake's thread and returns once the answer ran.
    void answerSubscription(size_t index, const std::string& info, uint32_t seconds) {
        Subscription_Reply reply;
        {
            std::lock_guard lock(m_state->lock);
            reply = m_state->subscriptions.at(index).second;
        }
        m_state->run([reply, info, seconds] { reply(info, seconds); }).wait();
    }
    void answerTypes(size_t index, const std::string& types) {
        Types_Reply reply;
        {
            std::lock_guard lock(m_state->lock);
            reply = m_state->types.at(index);
        }
        m_state->run([reply, types] { reply(types); }).wait();
    }
    // Returns once every answer queued so far ran.
    void drain() { m_state->run([] {}).wait(); }

private:
    struct State {
        State() : worker([this] { work(); }) {}
        ~State() { stop(); }

        std::future<void> run(std::function<void()> job) {
            auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
            std::future<void> done = task->get_future();
            {
                std::lock_guard guard(lock);
                jobs.push_back([task] { (*task)(); });
            }
            wake.notify_one();
            return done;
        }
        void stop() {
            {
                std::lock_guard guard(lock);
                if (stopping) return;
                stopping = true;
            }
            wake.notify_one();
            if (worker.joinable()) worker.join();
        }
        void work() {
            std::unique_lock guard(lock);
            for (;;) {
                wake.wait(guard, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return;
                std::function<void()> job = std::move(jobs.front());
                jobs.pop_front();
                guard.unlock();
                job();
                guard.lock();
            }
        }

        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        std::vector<std::pair<std::string, Subscription_Reply>> subscriptions;
        std::vector<Types_Reply> types;
        std::optional<std::pair<std::string, uint32_t>> autoSubscription;
        std::optional<std::string> autoTypes;
        std::thread worker;  // last: starts once the rest exists
    };

    // The object the registry owns; the test's state outlives it.
    class Registered final : public interfaces::IHideous_Callbacks_Integration {
    public:
        explicit Registered(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void request_user_subscription_info(const std::string& data, Subscription_Reply reply) override {
            std::optional<std::pair<std::string, uint32_t>> answer;
            {
                std::lock_guard lock(m_state->lock);
                m_state->subscriptions.emplace_back(data, reply);
                answer = m_state->autoSubscription;
            }
            if (answer) m_state->run([reply, answer] { reply(answer->first, answer->second); });
        }
        void get_serialized_user_integration_types(Types_Reply reply) override {
            std::optional<std::string> answer;
            {
                std::lock_guard lock(m_state->lock);
                m_state->types.push_back(reply);
                answer = m_state->autoTypes;
            }
            if (answer) m_state->run([reply, answer] { reply(*answer); });
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state;
};

}  // namespace com::velmora::client_test
