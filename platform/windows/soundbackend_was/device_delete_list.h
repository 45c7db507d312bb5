// Retires closed device contexts on a thread of its own, so closeDevice returns at once. Each pass asks every
// queued context to close, then waits for their threads together within the join bound: a context whose
// thread does not end in time is abandoned (logged, reported to the host as unavailable, freed once its thread
// ends), so a later deletion never waits behind an earlier one and waitForClosedDevices always returns.
#pragma once

#include <windows.h>

#include <list>
#include <string>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

namespace com::velmora::audio {

class DeviceContext;
class WAS;

class DeviceDeleteList {
public:
    // `callbacks` (only userData and onLog are used) must outlive the list; `owner` hears of abandoned devices.
    DeviceDeleteList(const BackendCallbacks* callbacks, WAS* owner, DWORD join_ms);
    // After shutdown(): frees what is left.
    ~DeviceDeleteList();
    DeviceDeleteList(const DeviceDeleteList&) = delete;
    DeviceDeleteList& operator=(const DeviceDeleteList&) = delete;

    // Takes ownership; returns at once.
    void queue_device_delete(DeviceContext* context);
    // Takes ownership of a context whose thread did not end in time: freed once it has.
    void abandon(DeviceContext* context);
    // Closes and destroys every queued context (the delete thread's pass; once more at shutdown).
    void clear_queue();
    // Returns once the queue is empty, or after the bound (logged).
    void wait_for_deletes();
    // Ends the delete thread's loop.
    void quit();
    // quit, join the thread, a last clear_queue on the calling thread, and a last bounded wait for abandoned
    // contexts (those whose thread still runs then are left allocated: freeing them would pull memory from
    // under a running thread, and the library is pinned: unloading it would pull its code from under them).
    void shutdown();

private:
    static unsigned __stdcall thread_main(void* self);
    void thread_body();
    void log(int32_t level, const std::string& message) const;
    // Frees abandoned contexts whose thread has ended; waits up to `ms` for them.
    void reap_abandoned(DWORD ms);
    // Keeps the library this code lives in loaded until the process ends.
    void pin_module();

    const BackendCallbacks* m_callbacks;
    WAS* const m_owner;
    const DWORD m_join_ms;
    CRITICAL_SECTION m_lock;
    HANDLE m_thread = nullptr;
    HANDLE m_work_event = nullptr;
    HANDLE m_done_event = nullptr;
    std::list<DeviceContext*> m_queue;
    std::list<DeviceContext*> m_abandoned;
    bool m_quit = false;
    bool m_shut_down = false;
};

}  // namespace com::velmora::audio
