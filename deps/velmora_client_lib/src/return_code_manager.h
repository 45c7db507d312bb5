// Callables that wait for the answer to a request sent with a return code: the answer's arrival completes
// every callable registered under its code, once, in registration order. The library object keeps one for
// peer call messages, every server connection one for command results.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace com::velmora::clientlib {

// `Callable` is the wrapper template (std::function in this library), `Args` what the callables receive.
template <template <typename> class Callable, typename... Args>
class ReturnCodeManager {
public:
    using Function = Callable<void(Args...)>;

    virtual ~ReturnCodeManager() = default;  // drops pending callables without calling them

    // Registers a copy of `callable` under `returnCode`, after any callables already waiting there.
    void add(Function callable, const std::string& returnCode)
    {
        std::unique_lock lock(m_lock);
        m_pending[returnCode].push_back(std::move(callable));
    }

    // Whether any callable waits under `returnCode`.
    bool contains(const std::string& returnCode) const
    {
        std::shared_lock lock(m_lock);
        return m_pending.count(returnCode) != 0;
    }

    // Removes the code's entry and calls each of its callables in registration order (empty ones skipped);
    // nothing happens for a code with no entry. The callables run after the lock is released, so they may
    // add or complete codes of this manager. Each receives its own copy of by-value arguments.
    void complete(const std::string& returnCode, Args... args)
    {
        std::vector<Function> callables;
        {
            std::unique_lock lock(m_lock);
            const auto it = m_pending.find(returnCode);
            if (it == m_pending.end()) return;
            callables = std::move(it->second);
            m_pending.erase(it);
        }
        for (auto& callable : callables) {
            if (callable) callable(args...);
        }
    }

private:
    mutable std::shared_mutex m_lock;
    std::unordered_map<std::string, std::vector<Function>> m_pending;
};

// A server connection's pending command results: error number, message text, JSON value.
using Json_Return_Code_Manager = ReturnCodeManager<std::function, unsigned int, std::string, nlohmann::json>;

}  // namespace com::velmora::clientlib
