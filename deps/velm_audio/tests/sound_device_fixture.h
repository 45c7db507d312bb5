// Shared set-up of the sound device manager tests: the scripted plug-in in a temporary folder, the recorded
// pipeline, the host's two announcement callbacks, a recording log sink and a built-in backend of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mock/recording_device_pipeline.h"
#include "mock/scripted_plugin.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/sound_device_manager.h"

namespace velmora_test {

// What the host's callbacks received, in order ("json <text>" or "changed <mode> <io>").
struct Host_Announcements {
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void json(const char* text)
    {
        std::lock_guard lock(mutex());
        lines().push_back(std::string("json ") + text);
    }
    static void changed(const char* mode, int io)
    {
        std::lock_guard lock(mutex());
        lines().push_back(std::string("changed ") + mode + " " + std::to_string(io));
    }
    static std::vector<std::string> take()
    {
        std::lock_guard lock(mutex());
        return std::exchange(lines(), {});
    }
};

// A built-in backend of the test's own, named like the platform's: one playback and one capture device.
class Fake_Builtin_Backend final : public com::velmora::audio::I_Sound_Backend {
public:
    using BackendDevice = com::velmora::audio::BackendDevice;
    template <typename T>
    using Result = com::velmora::audio::Backend_Result<T>;

    std::string getErrorString(int32_t code) override { return com::velmora::audio::sound_backend_error_name(code); }
    std::string getName() override { return "PulseAudio"; }
    int32_t getRank() override { return rank; }
    bool offersDefaultDevice() override { return true; }
    bool acceptsUnlistedDevices() override { return false; }
    void lockDSP() override {}
    void unlockDSP() override {}
    Result<std::vector<BackendDevice>> enumDevices(int32_t type) override
    {
        return {0, {type == DEVICETYPE_PLAYBACK ? BackendDevice{"sink", "Sink"} : BackendDevice{"source", "Source"}}};
    }
    Result<BackendDevice> getDefaultDevice(int32_t type) override
    {
        return {0, type == DEVICETYPE_PLAYBACK ? BackendDevice{"sink", "Sink"} : BackendDevice{"source", "Source"}};
    }
    Result<com::velmora::audio::BackendStreamFormat> openDevice(int32_t, const std::string&, int32_t) override
    {
        return {0, {2, 16, 48000, 3}};
    }
    int32_t closeDevice(int32_t, const std::string&, int32_t) override { return 0; }
    int32_t startDevice(int32_t, const std::string&, int32_t) override { return 0; }
    int32_t stopDevice(int32_t, const std::string&, int32_t) override { return 0; }
    Result<com::velmora::audio::BackendStreamFormat> associateAECDevice(const std::string&, const std::string&,
                                                                        int32_t) override
    {
        return {SOUNDBACKEND_NOT_IMPLEMENTED, {}};
    }
    void waitForClosedDevices() override {}

    int32_t rank = 100;
};

// No built-in backend: the sound-server backend is offered whether or not a server runs (it connects when one
// comes), so tests of the plug-ins leave it out.
inline com::velmora::audio::Builtin_Backend_Factory no_builtin()
{
    return [](const BackendCallbacks*, std::unique_ptr<com::velmora::audio::I_Sound_Backend>&) {
        return int32_t{SOUNDBACKEND_NOTSUPPORTED};
    };
}

inline com::velmora::audio::Builtin_Backend_Factory fake_builtin(int32_t rank = 100)
{
    return [rank](const BackendCallbacks*, std::unique_ptr<com::velmora::audio::I_Sound_Backend>& backend) {
        auto made = std::make_unique<Fake_Builtin_Backend>();
        made->rank = rank;
        backend = std::move(made);
        return 0;
    };
}

class Sound_Device_Test : public ::testing::Test {
protected:
    using Manager = com::velmora::audio::Sound_Device_Manager;

    void SetUp() override { Host_Announcements::take(); }

    // Builds the manager over the plug-in's folder (or `path`).
    Manager& make(const std::string& path = {}, com::velmora::audio::Builtin_Backend_Factory builtin = no_builtin())
    {
        manager = std::make_unique<Manager>(&capture, &playback, &Host_Announcements::json, &Host_Announcements::changed,
                                            path.empty() ? plugin.folder() : path, std::move(builtin));
        return *manager;
    }

    // Opens the connection's playback or capture on a device of a mode (empty: the defaults).
    uint32_t open_playback(com::velmora::audio::I_Connection_Audio& connection, const std::string& id,
                           const std::string& mode = "Scripted")
    {
        com::velmora::audio::I_Playback* p = nullptr;
        com::velmora::audio::I_Decode_Manager* d = nullptr;
        return manager->openPlaybackForConnection(p, d, connection, mode, id);
    }
    uint32_t open_capture(com::velmora::audio::I_Connection_Audio& connection, const std::string& id,
                          const std::string& mode = "Scripted")
    {
        com::velmora::audio::I_PreProcessor* p = nullptr;
        com::velmora::audio::I_Encoder* e = nullptr;
        return manager->openCaptureForConnection(p, e, connection, 4, 10, mode, id);
    }

    // Messages at `level` on `channel`.
    std::vector<std::string> lines(int32_t level, const std::string& channel = "SoundDevManager")
    {
        return sink.messages(level, channel);
    }

    Recording_Sink sink;
    Scripted_Plugin plugin;
    Recording_Capture_Devices capture;
    Recording_Playback_Devices playback;
    std::unique_ptr<Manager> manager;
};

}  // namespace velmora_test
