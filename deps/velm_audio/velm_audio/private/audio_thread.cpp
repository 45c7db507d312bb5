/*
 * Wraps one POSIX thread: start moves the body to the heap and hands it to run_body, which owns it
 * from then on and runs it once on the new thread. m_started and m_joined record whether the
 * handle still has to be given up, so join, detach and the destructor can follow one another
 * without releasing the thread twice. No lock guards the two flags, so calls on one handle must
 * not overlap.
 */
#include "velm_audio/velm_audio/private/audio_thread.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora::audio {

namespace {

void* run_body(void* argument)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    const Library_Thread_Scope libraryThread;
    (*body)();
    return nullptr;
}

}  // namespace

size_t Audio_Thread::effective_stack_size(size_t requested)
{
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    // sysconf returns -1 when it has no value to give; the test for a positive result keeps that
    // from turning into a huge size_t. With a minimum of 16384, a request of 4096 becomes 16384
    // and one of 0x100000 stays as it is.
    return minimum > 0 && requested < static_cast<size_t>(minimum) ? static_cast<size_t>(minimum) : requested;
}

void Audio_Thread::start(size_t stack_size, std::function<void()> body)
{
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0) {
        logging::logMessage("Failure during pthread_attr_init " + std::to_string(result), logging::LogLevel_CRITICAL,
                            "", 0);
        return;
    }
    result = pthread_attr_setstacksize(&attributes, effective_stack_size(stack_size));
    if (result != 0)
        logging::logMessage("Could not set the stack size via pthread_attr_setstacksize " + std::to_string(result),
                            logging::LogLevel_WARNING, "", 0);
    auto* heap_body = new std::function<void()>(std::move(body));
    result = pthread_create(&m_thread, &attributes, &run_body, heap_body);
    if (result != 0) {
        // Without a thread, run_body never takes the body over, so it is freed here.
        delete heap_body;
        logging::logMessage(result == EAGAIN ? std::string("Failure during pthread_create, error = EAGAIN")
                                             : "Failure during pthread_create " + std::to_string(result),
                            logging::LogLevel_CRITICAL, "", 0);
    } else {
        m_started = true;
    }
    pthread_attr_destroy(&attributes);
}

void Audio_Thread::join()
{
    if (!m_started || m_joined) return;
    // Set before the wait, so that the destructor's detach does nothing even if pthread_join
    // fails.
    m_joined = true;
    const int result = pthread_join(m_thread, nullptr);
    if (result != 0)
        logging::logMessage("Failure during pthread_join " + std::to_string(result), logging::LogLevel_CRITICAL, "", 0);
}

void Audio_Thread::detach()
{
    if (!m_started || m_joined) return;
    m_joined = true;  // a detached thread can be neither joined nor detached again
    const int result = pthread_detach(m_thread);
    if (result != 0)
        logging::logMessage("Could not run pthread_detach " + std::to_string(result), logging::LogLevel_WARNING, "", 0);
}

Audio_Thread::~Audio_Thread()
{
    detach();
}

}  // namespace com::velmora::audio
