// A stand-in plug-in for the test host's unload scenario: a backend of this library whose one device hangs in
// its stop is closed and finalized, so that the device thread is left running in this library's code when
// the host unloads it.
#include <windows.h>

#include <cstdio>

#include "scripted_backend.h"

using namespace com::velmora::audio;

// Opens, starts and closes a device whose stop waits for `release`, then destroys the backend (its delete
// list gives the thread up after the short join bound). 0 when the device opened and started.
extern "C" __declspec(dllexport) int leave_hung_device_thread(HANDLE release)
{
    g_release_hangs = release;
    // The backend's log goes to standard error, where the test reads it.
    static const BackendCallbacks callbacks{nullptr, nullptr, nullptr, nullptr,
                                            [](void*, const char*, const char* message, int32_t) {
                                                std::fprintf(stderr, "%s\n", message);
                                            }};
    int result = 1;
    {
        Scripted_WAS backend(&callbacks, was::Was_Timing{2000, 300});
        if (!backend.ready()) return 2;
        backend.lockDSP();
        if (backend.openDevice(DEVICETYPE_PLAYBACK, "hang-stop-unload", 1).code == 0 &&
            backend.startDevice(DEVICETYPE_PLAYBACK, "hang-stop-unload", 1) == 0)
            result = 0;
        backend.closeDevice(DEVICETYPE_PLAYBACK, "hang-stop-unload", 1);
        backend.unlockDSP();
    }
    return result;
}
