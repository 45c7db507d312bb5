// How the sound device manager talks to a sound backend, whichever kind it is: I_Sound_Backend is one backend's
// operations; SoundBackendInterface adds the life-cycle queries and owns the callback table whose trampolines
// add the backend's name and forward to the manager (SoundBackendNotifyInterface). Two bindings: _Static wraps
// the platform's built-in backend object, _Dynamic a plug-in library exporting the vl3soundbackend_ functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

namespace com::velmora::audio {

// A device as a backend lists it.
struct BackendDevice {
    std::string id;
    std::string name;
    bool operator==(const BackendDevice&) const = default;
};

// The format of an opened stream: channels, bits per sample, rate and channel mask (for an echo association
// the fourth value is the echo stream id).
struct BackendStreamFormat {
    int32_t channels = 0;
    int32_t bits_per_sample = 0;
    int32_t sample_rate = 0;
    int32_t channel_mask = 0;
};

// A backend result: `code` 0 with a value, or a negative backend code (value untouched).
template <typename T>
struct Backend_Result {
    int32_t code = 0;
    T value{};
    bool ok() const { return code == 0; }
};

// The receiver of backend events (the sound device manager). Called on backend threads; strings are UTF-8.
class SoundBackendNotifyInterface {
public:
    virtual ~SoundBackendNotifyInterface() = default;
    virtual void onDeviceNotify(const std::string& mode_id, int32_t kind, const std::string& device_id,
                                int32_t value) = 0;
    // Frames written into `buffer` for the backend, 0 on failure.
    virtual int32_t onPlaybackData(const std::string& mode_id, const std::string& device_id,
                                   BackendAudioBuffer* buffer) = 0;
    // `echo` is null unless an echo reference stream is associated with the capture device.
    virtual void onCaptureData(const std::string& mode_id, const std::string& device_id,
                               const BackendAudioBuffer* capture, const BackendAudioBuffer* echo) = 0;
    // `device_id` null: the line names no device.
    virtual void onBackendLog(const std::string& mode_id, const char* device_id, const std::string& message,
                              int32_t level) = 0;
};

// One backend's operations. Device types, open ids and codes as at the plug-in boundary.
class I_Sound_Backend {
public:
    virtual ~I_Sound_Backend() = default;
    virtual std::string getErrorString(int32_t code) = 0;
    // The backend's name: its sound device mode id.
    virtual std::string getName() = 0;
    virtual int32_t getRank() = 0;
    virtual bool offersDefaultDevice() = 0;
    virtual bool acceptsUnlistedDevices() = 0;
    // Holds back the data callbacks (one running finishes first) until unlockDSP.
    virtual void lockDSP() = 0;
    virtual void unlockDSP() = 0;
    virtual Backend_Result<std::vector<BackendDevice>> enumDevices(int32_t device_type) = 0;
    virtual Backend_Result<BackendDevice> getDefaultDevice(int32_t device_type) = 0;
    virtual Backend_Result<BackendStreamFormat> openDevice(int32_t device_type, const std::string& device_id,
                                                           int32_t open_id) = 0;
    virtual int32_t closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id) = 0;
    virtual int32_t startDevice(int32_t device_type, const std::string& device_id, int32_t open_id) = 0;
    virtual int32_t stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id) = 0;
    // An empty echo device id removes the association.
    virtual Backend_Result<BackendStreamFormat> associateAECDevice(const std::string& capture_device_id,
                                                                   const std::string& echo_device_id,
                                                                   int32_t capture_open_id) = 0;
    // Blocks until every stream closed before the call is fully released.
    virtual void waitForClosedDevices() = 0;
};

class SoundBackendInterface : public I_Sound_Backend {
public:
    explicit SoundBackendInterface(SoundBackendNotifyInterface* owner);
    SoundBackendInterface(const SoundBackendInterface&) = delete;
    SoundBackendInterface& operator=(const SoundBackendInterface&) = delete;

    // Plug-ins: runs the plug-in's initialize once; false when it failed (logged). Built-ins: true.
    virtual bool initialize() = 0;
    virtual bool isInitialized() = 0;
    virtual bool isApiSupported() = 0;

    // Answers `code`; a non-zero code is written as the ERROR line "<name> error: <error name>".
    int32_t logBackendError(int32_t code);

    // The table the backend calls; lives as long as this object.
    const BackendCallbacks* callbacks() const { return &m_callbacks; }

protected:
    SoundBackendNotifyInterface* const m_owner;
    BackendCallbacks m_callbacks;

private:
    static void on_device_notify(void* context, int32_t kind, const char* device_id, int32_t value);
    static int32_t on_playback_data(void* context, const char* device_id, BackendAudioBuffer* buffer);
    static void on_capture_data(void* context, const char* device_id, const BackendAudioBuffer* capture,
                                const BackendAudioBuffer* echo);
    static void on_log(void* context, const char* device_id, const char* message, int32_t level);
};

// The platform's built-in backend maker: given the callback table, answers 0 and sets `backend`, or a
// backend code (NOTSUPPORTED when the platform's audio service is absent).
using Builtin_Backend_Factory =
    std::function<int32_t(const BackendCallbacks* callbacks, std::unique_ptr<I_Sound_Backend>& backend)>;

// The name the built-in backend reports, used for its log lines before an object exists.
inline constexpr const char* kBuiltinBackendName = "PulseAudio";

// The platform's built-in backend: the sound-server backend, NOTSUPPORTED where its client library is absent.
Builtin_Backend_Factory platform_builtin_backend_factory();

class SoundBackendInterface_Static final : public SoundBackendInterface {
public:
    SoundBackendInterface_Static(SoundBackendNotifyInterface* owner, const Builtin_Backend_Factory& factory);

    std::string getErrorString(int32_t code) override { return m_backend->getErrorString(code); }
    // The built-in backend's name is fixed; its callbacks may arrive while its factory is still running, before
    // there is a backend object to ask.
    std::string getName() override { return kBuiltinBackendName; }
    int32_t getRank() override { return m_backend->getRank(); }
    bool offersDefaultDevice() override { return m_backend->offersDefaultDevice(); }
    bool acceptsUnlistedDevices() override { return m_backend->acceptsUnlistedDevices(); }
    void lockDSP() override { m_backend->lockDSP(); }
    void unlockDSP() override { m_backend->unlockDSP(); }
    Backend_Result<std::vector<BackendDevice>> enumDevices(int32_t device_type) override;
    Backend_Result<BackendDevice> getDefaultDevice(int32_t device_type) override;
    Backend_Result<BackendStreamFormat> openDevice(int32_t device_type, const std::string& device_id,
                                                   int32_t open_id) override;
    int32_t closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    int32_t startDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    int32_t stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    Backend_Result<BackendStreamFormat> associateAECDevice(const std::string& capture_device_id,
                                                           const std::string& echo_device_id,
                                                           int32_t capture_open_id) override;
    void waitForClosedDevices() override { m_backend->waitForClosedDevices(); }
    bool initialize() override { return true; }
    bool isInitialized() override { return true; }
    bool isApiSupported() override { return true; }

    bool ready() const { return m_backend != nullptr; }

private:
    std::unique_ptr<I_Sound_Backend> m_backend;
};

// The binding of one loaded plug-in library: its path, the fifteen functions and the library handle (closed
// on destruction).
struct BackendLibrary {
    std::string path;
    vl3soundbackend_isSupported_t isSupported = nullptr;
    vl3soundbackend_getInfo_t getInfo = nullptr;
    vl3soundbackend_lockDSP_t lockDSP = nullptr;
    vl3soundbackend_unlockDSP_t unlockDSP = nullptr;
    vl3soundbackend_initialize_t initialize = nullptr;
    vl3soundbackend_finalize_t finalize = nullptr;
    vl3soundbackend_enumDevices_t enumDevices = nullptr;
    vl3soundbackend_getDefaultDevice_t getDefaultDevice = nullptr;
    vl3soundbackend_openDevice_t openDevice = nullptr;
    vl3soundbackend_closeDevice_t closeDevice = nullptr;
    vl3soundbackend_startDevice_t startDevice = nullptr;
    vl3soundbackend_stopDevice_t stopDevice = nullptr;
    vl3soundbackend_associateAECDevice_t associateAECDevice = nullptr;
    vl3soundbackend_waitForClosedDevices_t waitForClosedDevices = nullptr;
    vl3soundbackend_getErrorString_t getErrorString = nullptr;
    void* library = nullptr;

    BackendLibrary() = default;
    BackendLibrary(const BackendLibrary&) = delete;
    BackendLibrary& operator=(const BackendLibrary&) = delete;
    ~BackendLibrary();

    // Loads the library at `path` (UTF-8) with every symbol bound now and resolves the fifteen functions; null
    // (logged on "SoundBckndIntf") when the path cannot be converted, the library does not load or a function
    // is missing.
    static std::unique_ptr<BackendLibrary> load(const std::string& path);
    // The fifteen functions from `resolve` (a symbol name to its address, null when missing); null (logged as
    // load() does) when one is missing. No library handle is kept.
    using Symbol_Resolver = std::function<void*(const char* name)>;
    static std::unique_ptr<BackendLibrary> bind(const std::string& path, const Symbol_Resolver& resolve);
};

class SoundBackendInterface_Dynamic final : public SoundBackendInterface {
public:
    SoundBackendInterface_Dynamic(SoundBackendNotifyInterface* owner, const std::string& path);
    // Finalizes the instance (when initialized), then unloads the library.
    ~SoundBackendInterface_Dynamic() override;

    std::string getErrorString(int32_t code) override;
    std::string getName() override;
    int32_t getRank() override { return m_info->rank; }
    bool offersDefaultDevice() override { return m_info->offers_default_device != 0; }
    bool acceptsUnlistedDevices() override { return m_info->accepts_unlisted_devices != 0; }
    void lockDSP() override { m_library->lockDSP(m_handle); }
    void unlockDSP() override { m_library->unlockDSP(m_handle); }
    Backend_Result<std::vector<BackendDevice>> enumDevices(int32_t device_type) override;
    Backend_Result<BackendDevice> getDefaultDevice(int32_t device_type) override;
    Backend_Result<BackendStreamFormat> openDevice(int32_t device_type, const std::string& device_id,
                                                   int32_t open_id) override;
    int32_t closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    int32_t startDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    int32_t stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id) override;
    Backend_Result<BackendStreamFormat> associateAECDevice(const std::string& capture_device_id,
                                                           const std::string& echo_device_id,
                                                           int32_t capture_open_id) override;
    void waitForClosedDevices() override { m_library->waitForClosedDevices(m_handle); }
    bool initialize() override;
    bool isInitialized() override { return m_handle != nullptr; }
    bool isApiSupported() override { return m_info && m_info->api_version == 1; }

    // Library bound, interface version 1 and the plug-in reports support.
    bool ready() const { return m_ready; }

private:
    std::unique_ptr<BackendLibrary> m_library;
    const BackendInfo* m_info = nullptr;
    void* m_handle = nullptr;
    bool m_ready = false;
};

// Null when the object could not be made ready (the reason is logged).
std::unique_ptr<SoundBackendInterface> createStaticBackend(SoundBackendNotifyInterface* owner,
                                                           const Builtin_Backend_Factory& factory);
std::unique_ptr<SoundBackendInterface> createDynamicBackend(const std::string& path,
                                                            SoundBackendNotifyInterface* owner);

}  // namespace com::velmora::audio
