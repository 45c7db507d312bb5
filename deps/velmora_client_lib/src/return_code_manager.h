// Callables that wait for the answer to a request sent with a return code: the answer's arrival completes
// every callable registered under its code, once, in registration order. The library object keeps one for
// peer call messages, every server connection one for command results.
#pragma once

#include <cstdint>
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
// Codes are exact byte strings; the empty string is a code like any other.
template <template <typename> class Callable, typename... Args>
class ReturnCodeManager {
public:
    using Function = Callable<void(Args...)>;

    virtual ~ReturnCodeManager() = default;  // drops pending callables without calling them

    // Registers a copy of `callable` under `returnCode`, after any callables already waiting there. True
    // when this call made the entry (no request with this code was waiting): callers that share a code
    // between equal requests send theirs only then.
    bool add(Function callable, const std::string& returnCode)
    {
        std::unique_lock lock(m_lock);
        auto& entry = m_pending[returnCode];
        entry.callables.push_back(std::move(callable));
        return entry.callables.size() == 1;
    }

    // The same, and the entry (when this call makes it) belongs to `owner`, for example a connection id:
    // completeOwner answers every entry of an owner at once.
    bool add(Function callable, const std::string& returnCode, uint64_t owner)
    {
        std::unique_lock lock(m_lock);
        auto& entry = m_pending[returnCode];
        entry.callables.push_back(std::move(callable));
        if (entry.callables.size() != 1) return false;
        entry.owner = owner;
        entry.owned = true;
        return true;
    }

    // Whether any callable waits under `returnCode`.
    bool contains(const std::string& returnCode) const
    {
        std::shared_lock lock(m_lock);
        return m_pending.count(returnCode) != 0;
    }

    // Removes the code's entry and calls each of its callables in registration order (empty ones skipped);
    // nothing happens for a code with no entry. The callables run after the lock is released, so they may
    // add or complete codes of this manager. Each receives its own copy of by-value arguments; the last one
    // is given the arguments themselves (a long list answered to one waiting request is not copied).
    void complete(const std::string& returnCode, Args... args)
    {
        std::vector<Function> callables;
        {
            std::unique_lock lock(m_lock);
            const auto it = m_pending.find(returnCode);
            if (it == m_pending.end()) return;
            callables = std::move(it->second.callables);
            m_pending.erase(it);
        }
        callAll(callables, std::move(args)...);
    }

    // Completes, as complete() does, every entry that belongs to `owner`, in no particular order.
    void completeOwner(uint64_t owner, Args... args)
    {
        std::vector<Function> callables;
        {
            std::unique_lock lock(m_lock);
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                if (it->second.owned && it->second.owner == owner) {
                    for (auto& callable : it->second.callables) callables.push_back(std::move(callable));
                    it = m_pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        callAll(callables, std::move(args)...);
    }

    // Drops every entry without calling it (its callables are destroyed after the lock is released).
    void clear()
    {
        std::unordered_map<std::string, Entry> dropped;
        {
            std::unique_lock lock(m_lock);
            dropped.swap(m_pending);
        }
    }

private:
    static void callAll(std::vector<Function>& callables, Args&&... args)
    {
        size_t last = callables.size();
        while (last > 0 && !callables[last - 1]) --last;
        for (size_t i = 0; i < last; ++i) {
            if (!callables[i]) continue;
            if (i + 1 == last)
                callables[i](std::move(args)...);
            else
                callables[i](args...);
        }
    }

    struct Entry {
        std::vector<Function> callables;
        uint64_t owner = 0;
        bool owned = false;
    };
    mutable std::shared_mutex m_lock;
    std::unordered_map<std::string, Entry> m_pending;
};

// A server connection's pending command results: error number, message text, JSON value.
using Json_Return_Code_Manager = ReturnCodeManager<std::function, unsigned int, std::string, nlohmann::json>;

}  // namespace com::velmora::clientlib
