/*
 * Takes ownership of closed device contexts and deletes them on a worker thread once their own
 * device threads have ended. queue_device_delete fills m_queue and wakes the worker through
 * m_work_event; clear_queue then asks the contexts to close, joins them and either deletes them or
 * moves them to m_abandoned, which reap_abandoned polls later. Both lists and m_quit are shared
 * under m_lock, which is dropped for joins and deletes so that queueing is not held up. At
 * shutdown the worker is stopped first, and only then does the calling thread run the last pass
 * itself.
 */
#include "windows/soundbackend_was/device_delete_list.h"

#include <process.h>

#include <cstdio>
#include <string>
#include <vector>

#include "windows/soundbackend_was/device_context.h"
#include "windows/soundbackend_was/was.h"
#include "windows/soundbackend_was/win_text.h"

namespace com::velmora::audio {

DeviceDeleteList::DeviceDeleteList(const BackendCallbacks* callbacks, WAS* owner, DWORD join_ms)
    : m_callbacks(callbacks), m_owner(owner), m_join_ms(join_ms)
{
    InitializeCriticalSection(&m_lock);
    // The work event is manual-reset because the worker resets it itself under the lock, and after
    // quit it has to stay set. The done event is auto-reset, so one successful wait uses it up.
    m_work_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_done_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_work_event || !m_done_event) {
        log(1, "Error int CreateEvent");
        return;  // no thread: the queue is cleared at shutdown, and waiting never blocks
    }
    m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &DeviceDeleteList::thread_main, this, 0, nullptr));
}

DeviceDeleteList::~DeviceDeleteList()
{
    // Shutdown has to come before the lock and the events are destroyed, since the worker uses
    // them until its loop ends.
    if (!m_shut_down) shutdown();
    DeleteCriticalSection(&m_lock);
    if (m_work_event) CloseHandle(m_work_event);
    if (m_done_event) CloseHandle(m_done_event);
    if (m_thread) CloseHandle(m_thread);
}

void DeviceDeleteList::log(int32_t level, const std::string& message) const
{
    if (m_callbacks && m_callbacks->on_log) m_callbacks->on_log(m_callbacks->context, "DeviceDeleteList", message.c_str(), level);
}

void DeviceDeleteList::queue_device_delete(DeviceContext* context)
{
    // The name is copied before the push: once the context is in the queue the delete thread may
    // free it, so the leave line must not touch it. For the same reason a caller must queue a
    // context only once and not use it afterwards.
    const std::string name = context->log_name();
    log(5, "DeviceDeleteList::queue_device_delete - enter: " + name);
    EnterCriticalSection(&m_lock);
    m_queue.push_back(context);
    if (m_work_event) SetEvent(m_work_event);
    LeaveCriticalSection(&m_lock);
    log(5, "DeviceDeleteList::queue_device_delete - leave: " + name);
}

void DeviceDeleteList::abandon(DeviceContext* context)
{
    // Silence comes first, so the hung thread reports nothing to the owner while the device is
    // declared unavailable. The push into m_abandoned comes last, because from then on
    // reap_abandoned may delete the context and its name and id could no longer be read.
    context->abandon();
    log(1, "Device thread of " + context->log_name() + " did not end within " + std::to_string(m_join_ms) +
               " ms; the device is given up");
    if (m_owner) m_owner->queue_device_event(NOTIFY_DEVICESTATECHANGED, context->device_id(), DEVICESTATE_UNAVAILABLE);
    EnterCriticalSection(&m_lock);
    m_abandoned.push_back(context);
    LeaveCriticalSection(&m_lock);
}

void DeviceDeleteList::reap_abandoned(DWORD ms)
{
    // One deadline is shared by all abandoned contexts; once it has passed, the rest are polled
    // with 0 ms. Called with 0, the whole function only polls.
    const ULONGLONG deadline = GetTickCount64() + ms;
    EnterCriticalSection(&m_lock);
    for (auto it = m_abandoned.begin(); it != m_abandoned.end();) {
        DeviceContext* context = *it;
        // The lock is released around join and delete, both of which may take time. The iterator
        // stays valid meanwhile because appending to a std::list moves no existing node; erasing
        // is done only here, under the lock.
        LeaveCriticalSection(&m_lock);
        const ULONGLONG now = GetTickCount64();
        const bool ended = context->join(now < deadline ? static_cast<DWORD>(deadline - now) : 0);
        EnterCriticalSection(&m_lock);
        if (ended) {
            it = m_abandoned.erase(it);
            LeaveCriticalSection(&m_lock);
            delete context;
            EnterCriticalSection(&m_lock);
        } else {
            ++it;
        }
    }
    LeaveCriticalSection(&m_lock);
}

void DeviceDeleteList::clear_queue()
{
    log(5, "DeviceDeleteList::clear_queue - enter");
    for (;;) {
        EnterCriticalSection(&m_lock);
        // The pass works on a copy, while the contexts stay in m_queue until each is joined, so
        // wait_for_deletes still sees them as pending. Contexts queued meanwhile are picked up by
        // the next turn of the loop, which ends when a copy comes out empty.
        std::vector<DeviceContext*> pass(m_queue.begin(), m_queue.end());
        LeaveCriticalSection(&m_lock);
        if (pass.empty()) break;
        // Every thread is released first, so they all end together and one that hangs holds up nobody.
        for (DeviceContext* context : pass) context->request_close();
        // The bound covers the whole pass, not each context. With a bound of 10000 ms and a first
        // thread that ends after 4000 ms, the second gets the remaining 6000 ms; if that is used
        // up, a third is polled with 0 ms and is still deleted if its thread has already ended.
        const ULONGLONG deadline = GetTickCount64() + m_join_ms;
        for (DeviceContext* context : pass) {
            const ULONGLONG now = GetTickCount64();
            const bool ended = context->join(now < deadline ? static_cast<DWORD>(deadline - now) : 0);
            EnterCriticalSection(&m_lock);
            // The context leaves the queue before it is deleted or abandoned, so the queue never
            // holds a freed pointer.
            m_queue.remove(context);
            LeaveCriticalSection(&m_lock);
            if (ended)
                delete context;
            else
                abandon(context);
        }
    }
    reap_abandoned(0);
    EnterCriticalSection(&m_lock);
    // The queue is checked again under the lock because a context may have arrived since the last
    // empty copy; in that case the waiters stay blocked until a later pass signals.
    if (m_queue.empty() && m_done_event) SetEvent(m_done_event);
    LeaveCriticalSection(&m_lock);
}

void DeviceDeleteList::wait_for_deletes()
{
    log(5, "DeviceDeleteList::wait_for_deletes - enter");
    EnterCriticalSection(&m_lock);
    // The reset and the look at the queue share one lock section. A signal left from an earlier
    // pass is thus cleared, and a pass that ends afterwards sets the event anew, so the wait below
    // cannot miss it.
    if (m_done_event) ResetEvent(m_done_event);
    const bool pending = !m_queue.empty();
    LeaveCriticalSection(&m_lock);
    if (pending) {
        // With a join bound of 10000 ms the wait lasts at most 21000 ms. Without a worker thread
        // nobody would signal, so the message is logged at once.
        log(5, "Waiting for device to close ");
        // A pass takes at most the join bound; twice that covers a context queued during a pass.
        if (!m_thread || WaitForSingleObject(m_done_event, 2 * m_join_ms + 1000) != WAIT_OBJECT_0)
            log(1, "DeviceDeleteList::wait_for_deletes - closed devices did not finish in time");
    }
    log(5, "DeviceDeleteList::wait_for_deletes - leave");
}

void DeviceDeleteList::quit()
{
    // The flag and the event change under the lock under which thread_body reads the flag and
    // resets the event, so the wake-up for quitting cannot be wiped out.
    EnterCriticalSection(&m_lock);
    m_quit = true;
    if (m_work_event) SetEvent(m_work_event);
    LeaveCriticalSection(&m_lock);
}

void DeviceDeleteList::shutdown()
{
    m_shut_down = true;
    quit();
    if (m_thread && WaitForSingleObject(m_thread, 2 * m_join_ms + 1000) != WAIT_OBJECT_0) {
        // Cannot happen while every step of a pass is bounded; the thread is left to end on its own.
        log(1, "DeviceDeleteList: the delete thread did not end");
        pin_module();
        return;
    }
    // The worker leaves its loop on quit without another pass, so contexts queued late are still
    // waiting here. With the worker gone, this thread is the only one deleting.
    clear_queue();
    reap_abandoned(m_join_ms);
    EnterCriticalSection(&m_lock);
    const size_t left = m_abandoned.size();
    m_abandoned.clear();
    LeaveCriticalSection(&m_lock);
    if (left) {
        log(1, "DeviceDeleteList: " + std::to_string(left) + " hung device thread(s) left running");
        pin_module();
    }
}

void DeviceDeleteList::pin_module()
{
    // A thread left running returns into this library's code once the audio service answers: the host may
    // unload the library after finalize, so it stays loaded until the process ends.
    HMODULE module = nullptr;
    // The address of a function in this library is passed in place of a module name, and the pin
    // flag makes later unload calls without effect for the life of the process.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&DeviceDeleteList::thread_main), &module))
        log(1, "DeviceDeleteList: the library cannot be kept loaded: " + was::last_error_text());
}

unsigned __stdcall DeviceDeleteList::thread_main(void* self)
{
    static_cast<DeviceDeleteList*>(self)->thread_body();
    return 0;
}

void DeviceDeleteList::thread_body()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
    // S_FALSE means COM was already initialised on this thread and, like S_OK, needs a matching
    // CoUninitialize; a failed call must not be balanced.
    const bool com_ok = com == S_OK || com == S_FALSE;
    if (!com_ok) std::fprintf(stderr, "%s\n", was::win_hresult_text(com).c_str());
    // Without COM the contexts are still closed (their own threads hold the COM objects).
    for (;;) {
        WaitForSingleObject(m_work_event, INFINITE);
        EnterCriticalSection(&m_lock);
        const bool quit = m_quit;
        // The event is reset before the pass, not after it: a context queued while clear_queue
        // runs sets it again and causes another pass instead of being overlooked.
        if (!quit) ResetEvent(m_work_event);
        LeaveCriticalSection(&m_lock);
        if (quit) break;
        clear_queue();
        log(5, "DeviceDeleteList::clear_queue - leave ");
    }
    if (com_ok) CoUninitialize();
}

}  // namespace com::velmora::audio
