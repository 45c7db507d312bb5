// WAS: the Windows sound backend over the Windows Audio Session API (shared-mode WASAPI endpoint streams). One
// object per backend instance: it owns the device enumerator and its change notifications, the open devices
// (one DeviceContext per open endpoint stream), the data-path lock that the host and the device threads share,
// the device-event queue with the thread that delivers it, and the delete list that retires closed devices.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "velm_audio/velm_audio/private/sound_backend_interface.h"
#include "windows/soundbackend_was/common/was_device_events.h"
#include "windows/soundbackend_was/common/was_device_record.h"
#include "windows/soundbackend_was/device_context.h"
#include "windows/soundbackend_was/device_delete_list.h"

namespace com::velmora::audio {

class CMMNotificationClient;

class WAS : public I_Sound_Backend {
public:
    // `callbacks` must outlive the object (the delete list keeps its address). Check ready() after.
    explicit WAS(const BackendCallbacks* callbacks, was::Was_Timing timing = {});
    ~WAS() override;
    WAS(const WAS&) = delete;
    WAS& operator=(const WAS&) = delete;

    // The enumerator exists: the object can be used.
    bool ready() const { return m_enumerator != nullptr; }

    std::string getErrorString(int32_t code) override;
    std::string getName() override { return "Windows Audio Session"; }
    int32_t getRank() override { return 100; }
    bool offersDefaultDevice() override { return false; }
    bool acceptsUnlistedDevices() override { return false; }
    void lockDSP() override;
    void unlockDSP() override;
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
    void waitForClosedDevices() override;

    // The full records of the plug-in functions: 0 or a code.
    int32_t enum_device_records(int32_t device_type, std::vector<was::Sound_Device_Record>& records);
    int32_t default_device_record(int32_t device_type, was::Sound_Device_Record& record);

    // The data-path lock without waiting: true when taken (the device threads, before a data callback).
    bool tryLockDSP();
    HANDLE data_path_free_event() const { return m_data_path_free; }

    // Queued for the host's onDeviceEvent (dropped when the host has none).
    void queue_device_event(int32_t kind, const std::string& device_id, int32_t value);

    // Through the host's onLog (standard error when it has none); `device` may be null.
    void log(int32_t level, const char* device, const std::string& message) const;
    const BackendCallbacks& callbacks() const { return m_callbacks; }
    bool windows7_or_later() const { return m_windows7; }
    const was::Was_Timing& timing() const { return m_timing; }
    DeviceDeleteList& delete_list() { return m_delete_list; }
    // The "Pro Audio" refusal is logged once per backend.
    void note_pro_audio_refused(DWORD error);

    // Closes a context that failed to open: closed and destroyed at once, or abandoned to the delete list when
    // its thread does not end in time.
    void dispose_failed_context(DeviceContext* context);

protected:
    // The context of a newly opened stream (tests give their own).
    virtual DeviceContext* make_context(int32_t device_type, const std::string& device_id, int32_t open_id);

private:
    static unsigned __stdcall event_thread_main(void* self);
    void event_thread();
    // After the common checks, the open context of (type, id) with a matching open id, or the code.
    int32_t find(int32_t device_type, const std::string& device_id, int32_t open_id, DeviceContext*& context);
    int32_t common_checks(int32_t device_type);
    std::map<std::string, DeviceContext*>& devices(int32_t device_type);

    IMMDeviceEnumerator* m_enumerator = nullptr;
    CMMNotificationClient* m_notification_client = nullptr;
    BackendCallbacks m_callbacks;
    was::Was_Timing m_timing;
    volatile bool m_quit = false;
    std::map<std::string, DeviceContext*> m_playback;
    std::map<std::string, DeviceContext*> m_capture;
    HANDLE m_event_thread = nullptr;
    HANDLE m_queue_event = nullptr;
    CRITICAL_SECTION m_data_path;
    CRITICAL_SECTION m_count_guard;
    int32_t m_lock_count = 0;
    HANDLE m_data_path_free = nullptr;
    CRITICAL_SECTION m_queue_guard;
    was::Device_Event_Queue m_events;
    DeviceDeleteList m_delete_list;
    HRESULT m_com = E_FAIL;
    bool m_windows7 = false;
    std::atomic<bool> m_pro_audio_noted{false};
};

}  // namespace com::velmora::audio
