// The endpoint notification receiver of the WASAPI backend: turns each notification of the device enumerator
// into a device event on its backend's queue, and makes sure none is still being delivered once the backend
// has detached it.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>

namespace com::velmora::audio {

class WAS;

// IUnknown with an atomic reference count (1 after construction) for one COM interface.
template <typename Interface>
class Com_Ref_Count_Base : public Interface {
public:
    virtual ~Com_Ref_Count_Base() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(Interface)) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --m_refs;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    std::atomic<long> m_refs{1};
};

class CMMNotificationClient final : public Com_Ref_Count_Base<IMMNotificationClient> {
public:
    explicit CMMNotificationClient(WAS* owner) : m_owner(owner) {}

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

    // No notification reaches the backend after this returns.
    void detachBackend();

private:
    void notifyDeviceEvent(int32_t kind, LPCWSTR id, int32_t value);

    std::atomic<int32_t> m_in_flight{1};
    std::atomic<WAS*> m_owner;
};

}  // namespace com::velmora::audio
