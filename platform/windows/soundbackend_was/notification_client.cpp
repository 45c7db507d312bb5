#include "windows/soundbackend_was/notification_client.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <cstdio>

#include "windows/soundbackend_was/common/was_device_events.h"
#include "windows/soundbackend_was/was.h"
#include "windows/soundbackend_was/win_text.h"

namespace com::velmora::audio {

using namespace was;

namespace {
// {F19F064D-082C-4E27-BC73-6882A1BB8E4C}, 0: the engine's device format.
bool is_device_format_key(const PROPERTYKEY& key)
{
    static const GUID format_key = {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}};
    return key.fmtid == format_key && key.pid == 0;
}
}  // namespace

void CMMNotificationClient::notifyDeviceEvent(int32_t kind, LPCWSTR id, int32_t value)
{
    char utf8[255];
    if (!id || utf16_to_utf8(id, -1, utf8, sizeof utf8) <= 0) return;
    ++m_in_flight;
    if (WAS* owner = m_owner.load()) owner->queue_device_event(kind, utf8, value);
    --m_in_flight;
}

HRESULT CMMNotificationClient::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id)
{
    const char* complaint = nullptr;
    if (const auto event = default_changed_event(flow, role, &complaint))
        notifyDeviceEvent(event->kind, id, event->value);
    else if (complaint)
        std::fprintf(stderr, "%s\n", complaint);
    return S_OK;
}

HRESULT CMMNotificationClient::OnDeviceAdded(LPCWSTR id)
{
    notifyDeviceEvent(added_event().kind, id, added_event().value);
    return S_OK;
}

HRESULT CMMNotificationClient::OnDeviceRemoved(LPCWSTR id)
{
    notifyDeviceEvent(removed_event().kind, id, removed_event().value);
    return S_OK;
}

HRESULT CMMNotificationClient::OnDeviceStateChanged(LPCWSTR id, DWORD state)
{
    const char* complaint = nullptr;
    if (const auto event = state_changed_event(state, &complaint))
        notifyDeviceEvent(event->kind, id, event->value);
    else if (complaint)
        std::fprintf(stderr, "%s\n", complaint);
    return S_OK;
}

HRESULT CMMNotificationClient::OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key)
{
    if (const auto event = property_changed_event(is_device_format_key(key))) notifyDeviceEvent(event->kind, id, event->value);
    return S_OK;
}

void CMMNotificationClient::detachBackend()
{
    m_owner.store(nullptr);
    if (m_in_flight.fetch_sub(1) == 1) return;
    while (m_in_flight.load() != 0) Sleep(1);
}

}  // namespace com::velmora::audio
