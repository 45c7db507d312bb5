#include "windows/soundbackend_was/was.h"

#include <process.h>

#include <cstdio>

#include "windows/soundbackend_was/capture_device_context.h"
#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/endpoint_enumeration.h"
#include "windows/soundbackend_was/notification_client.h"
#include "windows/soundbackend_was/render_device_context.h"
#include "windows/soundbackend_was/win_text.h"

namespace com::velmora::audio {

using namespace was;

namespace {

bool is_windows7_or_later()
{
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 1;
    version.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

BackendDevice device_of(const Sound_Device_Record& record)
{
    const Sound_Device_Info info = info_of(record);
    return {info.id, info.name};
}

}  // namespace

WAS::WAS(const BackendCallbacks* callbacks, Was_Timing timing)
    : m_callbacks(*callbacks), m_timing(timing), m_delete_list(callbacks, this, timing.join_ms)
{
    m_com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_windows7 = is_windows7_or_later();
    InitializeCriticalSection(&m_data_path);
    InitializeCriticalSection(&m_count_guard);
    InitializeCriticalSection(&m_queue_guard);
    m_data_path_free = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_queue_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_queue_event || !m_data_path_free) {
        std::fputs("Error int CreateEvent\n", stderr);
        return;
    }
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&m_enumerator)))) {
        m_enumerator = nullptr;
        std::fputs("Error getting IMMDeviceEnumerator\n", stderr);
        return;
    }
    m_notification_client = new CMMNotificationClient(this);
    m_enumerator->RegisterEndpointNotificationCallback(m_notification_client);
    m_event_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WAS::event_thread_main, this, 0, nullptr));
}

WAS::~WAS()
{
    EnterCriticalSection(&m_data_path);
    m_quit = true;
    if (m_queue_event) SetEvent(m_queue_event);
    LeaveCriticalSection(&m_data_path);
    m_delete_list.quit();
    if (m_event_thread) WaitForSingleObject(m_event_thread, INFINITE);

    for (auto* map : {&m_playback, &m_capture}) {
        for (auto& [id, context] : *map) {
            context->request_close();
            if (context->join(m_timing.join_ms))
                delete context;
            else
                m_delete_list.abandon(context);
        }
        map->clear();
    }
    m_delete_list.shutdown();

    if (m_enumerator && m_notification_client) {
        m_enumerator->UnregisterEndpointNotificationCallback(m_notification_client);
        m_notification_client->detachBackend();
        m_notification_client->Release();
    }
    if (m_enumerator) m_enumerator->Release();
    DeleteCriticalSection(&m_data_path);
    DeleteCriticalSection(&m_count_guard);
    DeleteCriticalSection(&m_queue_guard);
    if (m_com == S_OK || m_com == S_FALSE) CoUninitialize();
    m_events.clear();
    if (m_data_path_free) CloseHandle(m_data_path_free);
    if (m_queue_event) CloseHandle(m_queue_event);
    if (m_event_thread) CloseHandle(m_event_thread);
}

std::string WAS::getErrorString(int32_t code)
{
    return error_name(code);
}

void WAS::log(int32_t level, const char* device, const std::string& message) const
{
    if (m_callbacks.on_log)
        m_callbacks.on_log(m_callbacks.context, device, message.c_str(), level);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

void WAS::note_pro_audio_refused(DWORD error)
{
    if (!m_pro_audio_noted.exchange(true))
        log(2, nullptr, "The device threads run without the \"Pro Audio\" scheduling class: " + last_error_text(error));
}

// ---- Data-path lock --------------------------------------------------------------------------------------

void WAS::lockDSP()
{
    EnterCriticalSection(&m_data_path);
    EnterCriticalSection(&m_count_guard);
    if (m_lock_count == 0) ResetEvent(m_data_path_free);
    ++m_lock_count;
    LeaveCriticalSection(&m_count_guard);
}

bool WAS::tryLockDSP()
{
    if (!TryEnterCriticalSection(&m_data_path)) return false;
    EnterCriticalSection(&m_count_guard);
    if (m_lock_count == 0) ResetEvent(m_data_path_free);
    ++m_lock_count;
    LeaveCriticalSection(&m_count_guard);
    return true;
}

void WAS::unlockDSP()
{
    EnterCriticalSection(&m_count_guard);
    if (m_lock_count > 0) {
        --m_lock_count;
        LeaveCriticalSection(&m_data_path);
        if (m_lock_count == 0) SetEvent(m_data_path_free);
    }
    LeaveCriticalSection(&m_count_guard);
}

// ---- Device events ---------------------------------------------------------------------------------------

void WAS::queue_device_event(int32_t kind, const std::string& device_id, int32_t value)
{
    EnterCriticalSection(&m_queue_guard);
    if (m_events.push(m_callbacks.on_device_notify != nullptr, {kind, device_id, value}) && m_queue_event)
        SetEvent(m_queue_event);
    LeaveCriticalSection(&m_queue_guard);
}

unsigned __stdcall WAS::event_thread_main(void* self)
{
    static_cast<WAS*>(self)->event_thread();
    return 0;
}

void WAS::event_thread()
{
    for (;;) {
        const DWORD result = WaitForSingleObject(m_queue_event, INFINITE);
        if (m_quit) return;
        if (result != WAIT_OBJECT_0) {
            std::fprintf(stderr, "error during WaitForMultipleObjects %lu %lu\n", result, GetLastError());
            return;
        }
        EnterCriticalSection(&m_queue_guard);
        while (auto event = m_events.pop()) {
            LeaveCriticalSection(&m_queue_guard);
            m_callbacks.on_device_notify(m_callbacks.context, event->kind, event->device_id.c_str(), event->value);
            EnterCriticalSection(&m_queue_guard);
        }
        LeaveCriticalSection(&m_queue_guard);
    }
}

// ---- Devices ---------------------------------------------------------------------------------------------

std::map<std::string, DeviceContext*>& WAS::devices(int32_t device_type)
{
    return device_type == DEVICETYPE_PLAYBACK ? m_playback : m_capture;
}

int32_t WAS::common_checks(int32_t device_type)
{
    if (device_type != DEVICETYPE_PLAYBACK && device_type != DEVICETYPE_CAPTURE) return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    EnterCriticalSection(&m_count_guard);
    const bool locked = m_lock_count > 0;
    LeaveCriticalSection(&m_count_guard);
    return locked ? 0 : WAS_CALL_OUT_OF_ORDER;
}

int32_t WAS::find(int32_t device_type, const std::string& device_id, int32_t open_id, DeviceContext*& context)
{
    if (const int32_t code = common_checks(device_type); code != 0) return code;
    auto& map = devices(device_type);
    const auto it = map.find(device_id);
    if (it == map.end()) return SOUNDBACKEND_DEVICE_NOT_OPEN;
    if (it->second->context_id() != open_id) return WAS_INVALID_CONTEXT_ID;
    context = it->second;
    return 0;
}

DeviceContext* WAS::make_context(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    if (device_type == DEVICETYPE_CAPTURE) return new CaptureDeviceContext(device_id, open_id, this);
    return new RenderDeviceContext(device_id, open_id, this);
}

void WAS::dispose_failed_context(DeviceContext* context)
{
    context->request_close();
    if (context->join(m_timing.join_ms))
        delete context;
    else
        m_delete_list.abandon(context);
}

Backend_Result<BackendStreamFormat> WAS::openDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    log(3, device_id.c_str(), "WAS::openDevice-enter");
    Backend_Result<BackendStreamFormat> result;
    if ((result.code = common_checks(device_type)) != 0) return result;
    auto& map = devices(device_type);
    if (map.count(device_id)) {
        result.code = SOUNDBACKEND_DEVICE_ALREADY_OPEN;
        return result;
    }
    DeviceContext* context = make_context(device_type, device_id, open_id);
    Reported_Format format;
    result.code = context->open(format);
    if (result.code != 0) {
        if (result.code == WAS_WAIT_FAILED) queue_device_event(NOTIFY_DEVICESTATECHANGED, device_id, DEVICESTATE_UNAVAILABLE);
        dispose_failed_context(context);
        return result;
    }
    map[device_id] = context;
    result.value = {format.channels, format.bits_per_sample, format.sample_rate, format.channel_mask};
    log(3, device_id.c_str(), "WAS::openDevice-leave");
    return result;
}

int32_t WAS::closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    log(3, device_id.c_str(), "WAS::closeDevice-enter");
    DeviceContext* context = nullptr;
    int32_t code = find(device_type, device_id, open_id, context);
    if (code != 0) return code;
    m_delete_list.queue_device_delete(context);
    devices(device_type).erase(device_id);
    log(3, device_id.c_str(), "WAS::closeDevice-leave");
    return 0;
}

int32_t WAS::startDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    log(3, device_id.c_str(), "WAS::startDevice-enter");
    DeviceContext* context = nullptr;
    int32_t code = find(device_type, device_id, open_id, context);
    if (code != 0) return code;
    code = context->start();
    if (code == WAS_WAIT_FAILED) queue_device_event(NOTIFY_DEVICESTATECHANGED, device_id, DEVICESTATE_UNAVAILABLE);
    log(3, device_id.c_str(), code == 0 ? "WAS::startDevice-leave" : "WAS::startDevice-leave-error");
    return code;
}

int32_t WAS::stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    log(3, device_id.c_str(), "WAS::stopDevice-enter");
    DeviceContext* context = nullptr;
    int32_t code = find(device_type, device_id, open_id, context);
    if (code != 0) return code;
    context->stop();
    log(3, device_id.c_str(), "WAS::stopDevice-leave");
    return 0;
}

Backend_Result<BackendStreamFormat> WAS::associateAECDevice(const std::string& capture_device_id,
                                                            const std::string& echo_device_id, int32_t capture_open_id)
{
    log(3, capture_device_id.c_str(), "WAS::associateAECDevice-enter");
    Backend_Result<BackendStreamFormat> result;
    DeviceContext* context = nullptr;
    result.code = find(DEVICETYPE_CAPTURE, capture_device_id, capture_open_id, context);
    if (result.code != 0) return result;
    auto* capture = dynamic_cast<CaptureDeviceContext*>(context);
    if (!capture) {
        result.code = WAS_CALL_OUT_OF_ORDER;
        return result;
    }
    if (echo_device_id.empty()) {
        capture->detachEchoDevice();
    } else {
        BackendStreamFormat& f = result.value;
        result.code = capture->attachEchoDevice(echo_device_id, &f.channels, &f.bits_per_sample, &f.sample_rate, &f.channel_mask);
        if (result.code != 0) return result;
    }
    log(3, capture_device_id.c_str(), "WAS::associateAECDevice-leave");
    return result;
}

void WAS::waitForClosedDevices()
{
    m_delete_list.wait_for_deletes();
}

// ---- Enumeration -----------------------------------------------------------------------------------------

int32_t WAS::enum_device_records(int32_t device_type, std::vector<Sound_Device_Record>& records)
{
    return enumerate_endpoints(*this, m_enumerator, device_type, records);
}

int32_t WAS::default_device_record(int32_t device_type, Sound_Device_Record& record)
{
    return default_endpoint(*this, m_enumerator, device_type, record);
}

Backend_Result<std::vector<BackendDevice>> WAS::enumDevices(int32_t device_type)
{
    Backend_Result<std::vector<BackendDevice>> result;
    std::vector<Sound_Device_Record> records;
    result.code = enum_device_records(device_type, records);
    if (result.code == 0)
        for (const auto& record : records) result.value.push_back(device_of(record));
    return result;
}

Backend_Result<BackendDevice> WAS::getDefaultDevice(int32_t device_type)
{
    Backend_Result<BackendDevice> result;
    Sound_Device_Record record;
    result.code = default_device_record(device_type, record);
    if (result.code == 0) result.value = device_of(record);
    return result;
}

}  // namespace com::velmora::audio
