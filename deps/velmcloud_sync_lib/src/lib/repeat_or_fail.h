// The action a session renewal runs once it signed in. The account manager drops the action unrun when the
// sign-in fails, is blocked or cannot start; the caller waiting behind it must still hear an end.
#pragma once

#include <functional>
#include <utility>

namespace com::velmora::cloud {

// A repeat after a session renewal that answers `fail` instead when it is destroyed without having run.
class Repeat_Or_Fail {
public:
    Repeat_Or_Fail(std::function<void()> repeat, std::function<void()> fail)
        : m_repeat(std::move(repeat)), m_fail(std::move(fail))
    {
    }
    ~Repeat_Or_Fail()
    {
        if (m_fail)
            m_fail();
    }
    Repeat_Or_Fail(const Repeat_Or_Fail&) = delete;
    Repeat_Or_Fail& operator=(const Repeat_Or_Fail&) = delete;

    void run()
    {
        m_fail = nullptr;
        if (auto repeat = std::move(m_repeat))
            repeat();
    }

private:
    std::function<void()> m_repeat;
    std::function<void()> m_fail;
};

}  // namespace com::velmora::cloud
