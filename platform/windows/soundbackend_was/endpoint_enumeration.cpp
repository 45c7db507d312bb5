/*
 * Turns the audio endpoints of Windows into fixed-size device records, either all active ones of a
 * direction or the default one. Both public listing functions check the device type, fetch the COM
 * endpoint, zero a record and have describe_endpoint fill it from the endpoint's id and property
 * store. Errors travel as non-zero codes, and each COM object obtained is released on the failure
 * paths too. The caller supplies the enumerator and keeps ownership of it.
 */
#include "windows/soundbackend_was/endpoint_enumeration.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "windows/soundbackend_was/common/was_codes.h"
#include "windows/soundbackend_was/hardware_agc_probe.h"
#include "windows/soundbackend_was/was.h"
#include "windows/soundbackend_was/win_text.h"

namespace com::velmora::audio::was {

namespace {

// A name property converted into a record field, cut behind its last whole character where it is longer than
// the field; a value that is not a string (an endpoint without that name) is the empty text. 0 or a code.
int32_t read_text(IPropertyStore* store, const PROPERTYKEY& key, char* field, uint8_t& length)
{
    PROPVARIANT value;
    // An initialised variant is empty, so its type can be tested whatever the store delivers.
    PropVariantInit(&value);
    const HRESULT hr = store->GetValue(key, &value);
    if (FAILED(hr)) {
        std::printf("%s\n", win_failure_line(WAS_GETTING_PROPERTY_VAR_NAME, hr).c_str());
        return WAS_GETTING_PROPERTY_VAR_NAME;
    }
    std::string text;
    // The text is converted before PropVariantClear, which frees the string the variant points to.
    // A missing property arrives as an empty variant with a success code and so ends as empty
    // text, not as an error.
    const int32_t code = value.vt == VT_LPWSTR && value.pwszVal ? utf16_to_utf8(value.pwszVal, text) : 0;
    PropVariantClear(&value);
    if (code < 0) return code;
    put_record_text(field, length, text);
    return 0;
}

}  // namespace

// Fills the fields in a fixed order and stops at the first failure, so a record is complete only
// when 0 is returned. Callers zero the record beforehand, which leaves the fields not reached
// empty.
int32_t describe_endpoint(IMMDevice* device, Sound_Device_Record& record)
{
    record.zero = 0;
    LPWSTR id = nullptr;
    HRESULT hr = device->GetId(&id);
    if (FAILED(hr)) return WAS_GETTING_ID;
    IPropertyStore* store = nullptr;
    hr = device->OpenPropertyStore(STGM_READ, &store);
    if (FAILED(hr)) {
        // The id string was allocated by the COM call and belongs to this function, so it is freed
        // on this early return as well as after its conversion below.
        CoTaskMemFree(id);
        return WAS_GETTING_PROPERTY_STORE;
    }
    int32_t code = 0;
    // The id is converted straight into its field with the field's capacity as limit. Unlike the
    // names it is not shortened, since a cut id would no longer identify the endpoint.
    const int32_t n = utf16_to_utf8(id, -1, record.id, static_cast<int32_t>(kRecordTextCapacity));
    CoTaskMemFree(id);
    if (n < 0)
        code = n;
    else
        set_text_length(record.id_length, static_cast<size_t>(n));
    // Each step runs only while the code is still 0, so a failure falls through to the single
    // Release of the store at the end.
    if (code == 0) code = read_text(store, PKEY_Device_FriendlyName, record.name, record.name_length);
    if (code == 0) code = read_text(store, PKEY_DeviceInterface_FriendlyName, record.interface_name, record.interface_name_length);
    if (code == 0) code = read_text(store, PKEY_Device_DeviceDesc, record.description, record.description_length);
    if (code == 0) {
        PROPVARIANT form;
        PropVariantInit(&form);
        hr = store->GetValue(PKEY_AudioEndpoint_FormFactor, &form);
        if (FAILED(hr)) {
            std::printf("%s\n", win_failure_line(WAS_GETTING_PROPERTY_VAR_NAME, hr).c_str());
            code = WAS_GETTING_PROPERTY_VAR_NAME;
        } else {
            // The form factor is a 32-bit enumeration value of which the record keeps the low 16
            // bits; headphones, for instance, arrive as 3 and are stored as 3.
            record.form_factor = static_cast<uint16_t>(form.ulVal & 0xFFFF);
        }
        PropVariantClear(&form);
    }
    store->Release();
    return code;
}

int32_t enumerate_endpoints(WAS& owner, IMMDeviceEnumerator* enumerator, int32_t device_type,
                            std::vector<Sound_Device_Record>& records)
{
    // Clearing first means that even a refused device type leaves the caller with an empty list,
    // not with old entries.
    records.clear();
    if (device_type != DEVICETYPE_PLAYBACK && device_type != DEVICETYPE_CAPTURE) return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    IMMDeviceCollection* collection = nullptr;
    HRESULT hr = enumerator->EnumAudioEndpoints(device_type == DEVICETYPE_PLAYBACK ? eRender : eCapture,
                                                DEVICE_STATE_ACTIVE, &collection);
    if (FAILED(hr)) {
        owner.log(1, nullptr, win_failure_line(SOUNDBACKEND_NOT_CONNECTED, hr));
        return SOUNDBACKEND_NOT_CONNECTED;
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
        collection->Release();
        owner.log(1, nullptr, win_failure_line(WAS_GETTING_AUDIOENDPOINTCOUNT, hr));
        return WAS_GETTING_AUDIOENDPOINTCOUNT;
    }
    int32_t code = 0;
    // The list is all or nothing apart from over-long ids: another error at the third of five
    // endpoints ends the loop, and the two records already gathered are thrown away below.
    for (UINT i = 0; i < count && code == 0; ++i) {
        IMMDevice* device = nullptr;
        hr = collection->Item(i, &device);
        if (FAILED(hr)) {
            owner.log(1, nullptr, win_failure_line(WAS_GETTING_AUDIOENDPOINT, hr));
            code = WAS_GETTING_AUDIOENDPOINT;
            break;
        }
        Sound_Device_Record record;
        std::memset(&record, 0, sizeof record);
        code = describe_endpoint(device, record);
        // This code is turned back into 0 so that the loop goes on. The continue skips the common
        // Release below, hence the one in this branch.
        if (code == SOUNDBACKEND_INIT_IMPL) {
            // Names are cut to fit, an id cannot be: this endpoint alone is left out of the list.
            owner.log(1, nullptr, "an endpoint whose id is longer than " + std::to_string(kRecordTextCapacity - 1) +
                                      " bytes is left out");
            device->Release();
            code = 0;
            continue;
        }
        // The gain control probe serves the log only; its result neither enters the record nor
        // changes the code. A control that was found but whose state could not be read is logged
        // as not available.
        if (code == 0 && device_type == DEVICETYPE_CAPTURE) {
            Hardware_Agc_Result agc;
            probeHardwareAgc(device, agc);
            std::string line = "Hardware agc not available";
            if (agc.found && agc.stateRead)
                line = std::string("Hardware agc available") + (agc.enabled ? " and enabled." : " and disabled.");
            owner.log(5, record.name, line);
        }
        device->Release();
        if (code == 0) records.push_back(record);
    }
    collection->Release();
    if (code != 0) records.clear();
    return code;
}

int32_t default_endpoint(WAS& owner, IMMDeviceEnumerator* enumerator, int32_t device_type, Sound_Device_Record& record)
{
    if (device_type != DEVICETYPE_PLAYBACK && device_type != DEVICETYPE_CAPTURE) return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    const EDataFlow flow = device_type == DEVICETYPE_PLAYBACK ? eRender : eCapture;
    IMMDevice* device = nullptr;
    HRESULT hr = E_FAIL;
    // The roles are tried in order of preference and the first one with a default endpoint wins:
    // if there is none for communications but one for multimedia, that one is taken and the
    // console role is not asked.
    for (ERole role : {eCommunications, eMultimedia, eConsole}) {
        hr = enumerator->GetDefaultAudioEndpoint(flow, role, &device);
        if (SUCCEEDED(hr)) break;
        // The pointer is the test after the loop, so it is reset after each failed try. The logged
        // failure is then that of the last role tried.
        device = nullptr;
    }
    if (!device) {
        owner.log(1, nullptr, win_failure_line(WAS_GETTING_DEFAULTAUDIOENDPOINT, hr));
        return WAS_GETTING_DEFAULTAUDIOENDPOINT;
    }
    // The record is cleared only once an endpoint is found; until then the caller's content stays
    // as it was. An id too long for the record is not skipped here but returned as the error.
    std::memset(&record, 0, sizeof record);
    const int32_t code = describe_endpoint(device, record);
    device->Release();
    return code;
}

}  // namespace com::velmora::audio::was
