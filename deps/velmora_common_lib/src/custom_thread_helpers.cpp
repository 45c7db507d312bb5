#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <sched.h>

#include <chrono>
#include <thread>

namespace com::velmora {

void sleep_ms(int32_t milliseconds)
{
    // A negative count must not turn into a huge unsigned sleep; sleep_for also resumes after signals.
    if (milliseconds <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Thread_Id current_thread_id()
{
    return pthread_self();
}

void set_current_thread_name(const char* name)
{
    char kept[16] = {};
    for (size_t i = 0; i + 1 < sizeof kept && name[i] != '\0'; ++i) kept[i] = name[i];
    pthread_setname_np(pthread_self(), kept);
}

bool raise_thread_priority()
{
    const int top = sched_get_priority_max(SCHED_RR);
    if (top < 0)
        return false;
    sched_param param{};
    param.sched_priority = top;
    // Policy and priority change together or not at all.
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

bool thread_priority_hint()
{
    return true;
}

namespace {
thread_local int t_libraryThreadDepth = 0;
}  // namespace

Library_Thread_Scope::Library_Thread_Scope()
{
    ++t_libraryThreadDepth;
}

Library_Thread_Scope::~Library_Thread_Scope()
{
    --t_libraryThreadDepth;
}

bool on_library_thread()
{
    return t_libraryThreadDepth > 0;
}

}  // namespace com::velmora
