// Device contexts whose steps hang in the audio service until released, behind a backend that makes them by
// the device id ("hang-stop..." hangs in its stop, "hang-setup..." in its set-up, any other id does not):
// for the scenarios of the test host and of the stand-in plug-in that leaves a hung thread behind.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "windows/soundbackend_was/device_context.h"
#include "windows/soundbackend_was/was.h"

namespace com::velmora::audio {

// Set at the end: the hung steps return. Each module that includes this has its own.
inline HANDLE g_release_hangs = nullptr;
inline std::atomic<int> g_destroyed{0};

class Scripted_Context final : public DeviceContext {
public:
    enum Hang { NONE, SETUP, STOP };
    Scripted_Context(std::string id, int32_t open_id, WAS* owner, Hang hang)
        : DeviceContext(std::move(id), open_id, owner), m_hang(hang)
    {
    }
    ~Scripted_Context() override { ++g_destroyed; }

protected:
    int32_t setup() override
    {
        if (m_hang == SETUP) WaitForSingleObject(g_release_hangs, INFINITE);
        auto* format = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
        *format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        m_format = format;
        return 0;
    }
    int32_t start_stream() override { return 0; }
    int32_t run() override { return WaitForSingleObject(m_command_event, INFINITE) == WAIT_OBJECT_0 ? 0 : -110; }
    int32_t stop_stream() override
    {
        if (m_hang == STOP) WaitForSingleObject(g_release_hangs, INFINITE);
        return 0;
    }
    void release() override {}

private:
    Hang m_hang;
};

class Scripted_WAS final : public WAS {
public:
    using WAS::WAS;

protected:
    DeviceContext* make_context(int32_t, const std::string& id, int32_t open_id) override
    {
        Scripted_Context::Hang hang = Scripted_Context::NONE;
        if (id.rfind("hang-stop", 0) == 0) hang = Scripted_Context::STOP;
        if (id.rfind("hang-setup", 0) == 0) hang = Scripted_Context::SETUP;
        return new Scripted_Context(id, open_id, this, hang);
    }
};

}  // namespace com::velmora::audio
