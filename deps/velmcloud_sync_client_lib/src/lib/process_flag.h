// A hold on a process-wide "one at a time" flag (one JSON login, one identity request), given up exactly once:
// by release() when the answer is in (its handler may start the next request), or when the hold is destroyed
// unreleased, its request dropped unanswered. A later release or destruction never clears the next holder's flag.
#pragma once

#include <atomic>

namespace com::velmora::account {

class Process_Flag_Hold {
public:
    // `flag` is set by the caller (it won it) and outlives the hold.
    explicit Process_Flag_Hold(std::atomic<bool>& flag) : m_flag(flag) {}
    ~Process_Flag_Hold() { release(); }
    Process_Flag_Hold(const Process_Flag_Hold&) = delete;
    Process_Flag_Hold& operator=(const Process_Flag_Hold&) = delete;

    void release()
    {
        if (m_held.exchange(false))
            m_flag = false;
    }

private:
    std::atomic<bool>& m_flag;
    std::atomic<bool> m_held{true};
};

}  // namespace com::velmora::account
