// Alive tokens for work that finishes on another thread after it was started by a server connection handler:
// the work keeps a token and tests its flag before it touches the handler, which sets every flag when it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace com::velmora {

class Internal_Alive_Check {
public:
    struct Entry {
        std::atomic<bool> gone{false};  // true once the owner is destroyed
        uint64_t id = 0;
    };

    Internal_Alive_Check() = default;
    Internal_Alive_Check(const Internal_Alive_Check&) = delete;
    Internal_Alive_Check& operator=(const Internal_Alive_Check&) = delete;
    // Flags every token still out (see flagAll).
    ~Internal_Alive_Check();

    // Sets the flag of every token still out and lets them go. The owner calls it first thing in its own
    // destructor, so that no late answer touches members that are already gone.
    void flagAll();

    // A new token (flag clear) with the next id; the ids wrap to 0 after the largest value.
    std::shared_ptr<Entry> add();
    // Gives a token back (matched by identity); nothing when it is not out.
    void remove(const std::shared_ptr<Entry>& entry);
    size_t outstanding() const;

private:
    mutable std::mutex m_aliveMutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    uint64_t m_nextId = 0;
};

}  // namespace com::velmora
