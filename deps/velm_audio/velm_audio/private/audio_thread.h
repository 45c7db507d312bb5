// The handle of an audio thread (the capture thread, the playback thread): a POSIX thread started with an
// explicit stack size, owned by the object that starts it and joined in that object's destructor.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace com::velmora::audio {

class Audio_Thread {
public:
    Audio_Thread() = default;
    // Detaches a thread that was started and never joined.
    ~Audio_Thread();
    Audio_Thread(const Audio_Thread&) = delete;
    Audio_Thread& operator=(const Audio_Thread&) = delete;

    // Starts a thread that runs `body` once, with a stack of `stack_size` bytes (raised to the system's
    // minimum). A stack size the system refuses is a warning (the default size is used); a thread that
    // cannot be created is a critical log entry, which ends the process.
    void start(size_t stack_size, std::function<void()> body);
    // Marks the handle joined and waits for the thread.
    void join();
    // Lets the thread run on its own; nothing after a join.
    void detach();

    // The stack size `start` asks for: `requested`, or the system's minimum when that is larger.
    static size_t effective_stack_size(size_t requested);

private:
    pthread_t m_thread{};
    bool m_started = false;
    bool m_joined = false;
};

}  // namespace com::velmora::audio
