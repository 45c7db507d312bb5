// The fifteen vl3soundbackend_ functions of the plug-in interface over WAS: strings become views, structured
// results are unpacked into the caller's integers, and every result is 0 or a negative backend code.
#include <windows.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/was.h"
#include "windows/soundbackend_was/win_text.h"

using com::velmora::audio::WAS;
namespace was = com::velmora::audio::was;

#define VL3_EXPORT extern "C" __declspec(dllexport)

namespace {

const BackendInfo kInfo = {1, "Windows Audio Session", 100, 0, 0};

WAS* backend(void* handle)
{
    return static_cast<WAS*>(handle);
}

int32_t unpack(const com::velmora::audio::Backend_Result<com::velmora::audio::BackendStreamFormat>& result,
               int32_t* a, int32_t* b, int32_t* c, int32_t* d)
{
    if (result.code != 0) return result.code;
    *a = result.value.channels;
    *b = result.value.bits_per_sample;
    *c = result.value.sample_rate;
    *d = result.value.channel_mask;
    return 0;
}

}  // namespace

VL3_EXPORT int32_t vl3soundbackend_isSupported(void)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* enumerator = nullptr;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                        __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    if (SUCCEEDED(hr) && enumerator) enumerator->Release();
    if (com == S_OK || com == S_FALSE) CoUninitialize();
    if (SUCCEEDED(hr)) return 0;
    std::printf("%s\n", was::win_failure_line(SOUNDBACKEND_NOTSUPPORTED, hr).c_str());
    return SOUNDBACKEND_NOTSUPPORTED;
}

VL3_EXPORT const BackendInfo* vl3soundbackend_getInfo(void)
{
    return &kInfo;
}

VL3_EXPORT int32_t vl3soundbackend_initialize(void** handle, const BackendCallbacks* callbacks)
{
    if (!handle) return SOUNDBACKEND_INVALID_PARAM;
    *handle = nullptr;
    if (!callbacks) return was::WAS_BACKEND_CREATION;
    GUID guid;
    const HRESULT guid_result = CoCreateGuid(&guid);
    auto* object = new WAS(callbacks);
    if (SUCCEEDED(guid_result) && object->ready()) {
        *handle = object;
        return 0;
    }
    delete object;
    return was::WAS_BACKEND_CREATION;
}

VL3_EXPORT int32_t vl3soundbackend_finalize(void* handle)
{
    delete backend(handle);
    return 0;
}

VL3_EXPORT int32_t vl3soundbackend_lockDSP(void* handle)
{
    backend(handle)->lockDSP();
    return 0;
}

VL3_EXPORT int32_t vl3soundbackend_unlockDSP(void* handle)
{
    backend(handle)->unlockDSP();
    return 0;
}

VL3_EXPORT int32_t vl3soundbackend_enumDevices(void* handle, int32_t device_type, BackendEnumCallback callback, void* user)
{
    std::vector<was::Sound_Device_Record> records;
    const int32_t code = backend(handle)->enum_device_records(device_type, records);
    if (code != 0) return code;
    if (callback)
        for (const auto& record : records) callback(reinterpret_cast<const BackendDeviceRecord*>(&record), user);
    return 0;
}

VL3_EXPORT int32_t vl3soundbackend_getDefaultDevice(void* handle, int32_t device_type, BackendDeviceRecord* device)
{
    if (!device) return SOUNDBACKEND_INVALID_PARAM;
    was::Sound_Device_Record record;
    const int32_t code = backend(handle)->default_device_record(device_type, record);
    // The caller's record is the full 1000-byte one of this backend.
    if (code == 0) std::memcpy(device, &record, sizeof record);
    return code;
}

VL3_EXPORT const char* vl3soundbackend_getErrorString(int32_t code, const char** text)
{
    const char* name = was::error_name(code);
    if (text) *text = name;
    return name;
}

VL3_EXPORT int32_t vl3soundbackend_openDevice(void* handle, int32_t device_type, const char* device_id, int32_t open_id,
                                              int32_t* channels, int32_t* bits_per_sample, int32_t* sample_rate,
                                              int32_t* channel_mask)
{
    if (!channels || !bits_per_sample || !sample_rate || !channel_mask || !device_id) return SOUNDBACKEND_INVALID_PARAM;
    return unpack(backend(handle)->openDevice(static_cast<uint8_t>(device_type), device_id, open_id), channels,
                  bits_per_sample, sample_rate, channel_mask);
}

VL3_EXPORT int32_t vl3soundbackend_closeDevice(void* handle, int32_t device_type, const char* device_id, int32_t open_id)
{
    if (!device_id) return SOUNDBACKEND_INVALID_PARAM;
    return backend(handle)->closeDevice(static_cast<uint8_t>(device_type), device_id, open_id);
}

VL3_EXPORT int32_t vl3soundbackend_startDevice(void* handle, int32_t device_type, const char* device_id, int32_t open_id)
{
    if (!device_id) return SOUNDBACKEND_INVALID_PARAM;
    return backend(handle)->startDevice(static_cast<uint8_t>(device_type), device_id, open_id);
}

VL3_EXPORT int32_t vl3soundbackend_stopDevice(void* handle, int32_t device_type, const char* device_id, int32_t open_id)
{
    if (!device_id) return SOUNDBACKEND_INVALID_PARAM;
    return backend(handle)->stopDevice(static_cast<uint8_t>(device_type), device_id, open_id);
}

VL3_EXPORT int32_t vl3soundbackend_associateAECDevice(void* handle, const char* capture_device_id,
                                                      const char* echo_device_id, int32_t capture_open_id,
                                                      int32_t* channels, int32_t* bits_per_sample, int32_t* sample_rate,
                                                      int32_t* echo_stream_id)
{
    if (!channels || !bits_per_sample || !sample_rate || !echo_stream_id || !capture_device_id)
        return SOUNDBACKEND_INVALID_PARAM;
    const auto result =
        backend(handle)->associateAECDevice(capture_device_id, echo_device_id ? echo_device_id : "", capture_open_id);
    if (!echo_device_id || !*echo_device_id) return result.code;  // detaching leaves the outputs alone
    return unpack(result, channels, bits_per_sample, sample_rate, echo_stream_id);
}

VL3_EXPORT int32_t vl3soundbackend_waitForClosedDevices(void* handle)
{
    backend(handle)->waitForClosedDevices();
    return 0;
}
