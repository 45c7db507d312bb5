// Thread functions of the voice library: a millisecond sleep, the calling thread's identity and name, and
// requests for real-time scheduling. They keep no state of their own and may be called from any thread.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace com::velmora {

// Identity of a thread: the platform thread handle. Compare with pthread_equal.
using Thread_Id = pthread_t;

// Suspends the calling thread for `milliseconds`. Zero or a negative count returns at once.
void sleep_ms(int32_t milliseconds);

// Identity of the calling thread.
Thread_Id current_thread_id();

// Names the calling thread (its first 15 bytes, what the kernel keeps), so that a profile or a debugger shows
// whose thread it is.
void set_current_thread_name(const char* name);

// Switches the calling thread to SCHED_RR at that policy's highest priority. True when the system accepted
// it; false (usually missing privilege) leaves the thread's policy and priority as they were.
bool raise_thread_priority();

// A hint that the calling thread would like a good priority; changes nothing and returns true.
bool thread_priority_hint();

// Marks the calling thread as one of the voice library's own threads (receive pool, timers, workers, audio)
// while the scope lives. Work that would wait for such a thread (joining it, or waiting for the delivery it is
// making) must not run on one: callers ask on_library_thread() and hand that work to a thread of its own.
class Library_Thread_Scope {
public:
    Library_Thread_Scope();
    ~Library_Thread_Scope();
    Library_Thread_Scope(const Library_Thread_Scope&) = delete;
    Library_Thread_Scope& operator=(const Library_Thread_Scope&) = delete;
};

// True on a thread inside a Library_Thread_Scope.
bool on_library_thread();

}  // namespace com::velmora
