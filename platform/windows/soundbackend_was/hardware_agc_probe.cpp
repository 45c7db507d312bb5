/*
 * Looks for a hardware automatic gain control by walking the device topology that starts at an
 * audio endpoint. probeHardwareAgc obtains the first part, and walkAgcParts recurses from part to
 * part and across connections into neighbouring devices, collecting its findings in one shared
 * result. Failures end only the branch in which they occur.
 */
#include "windows/soundbackend_was/hardware_agc_probe.h"

namespace com::velmora::audio {

namespace {
// Returned when a part has no further parts in the direction asked; the walk treats it as the end
// of a path, not as an error.
constexpr HRESULT kElementNotFound = static_cast<HRESULT>(0x80070490);

// The gain control's interface as the audio service lays it out: the toolchain's header declares its two
// methods in a form that does not match the service's table, so the probe calls it through this one.
struct Auto_Gain_Control : public IUnknown {
    // The order of declaration fixes the call slots: GetEnabled has to come directly after the
    // three methods of IUnknown, with SetEnabled behind it.
    virtual HRESULT STDMETHODCALLTYPE GetEnabled(WINBOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEnabled(WINBOOL enable, LPCGUID context) = 0;
};

template <typename T>
void release(T*& object)
{
    // Null is accepted, so cleanup can run over pointers that were never filled, and clearing the
    // pointer makes a second call harmless.
    if (object) object->Release();
    object = nullptr;
}
}  // namespace

void probeHardwareAgc(IMMDevice* endpoint, Hardware_Agc_Result& result)
{
    IDeviceTopology* topology = nullptr;
    IConnector* connector = nullptr;
    IPart* part = nullptr;
    // Each step needs the object of the one before, and the chain stops at the first failure. The
    // result then stays as the caller passed it in.
    if (SUCCEEDED(endpoint->Activate(__uuidof(IDeviceTopology), CLSCTX_INPROC_SERVER, nullptr,
                                     reinterpret_cast<void**>(&topology))) &&
        SUCCEEDED(topology->GetConnector(0, &connector)) &&
        SUCCEEDED(connector->QueryInterface(__uuidof(IPart), reinterpret_cast<void**>(&part))))
        walkAgcParts(result, part, true, true);
    release(part);
    release(connector);
    release(topology);
}

// Visits the part itself, then the parts linked to it, then the part across its connection. Only a
// walk in the outgoing direction looks for the gain control.
void walkAgcParts(Hardware_Agc_Result& result, IPart* part, bool outgoing, bool followConnection)
{
    if (outgoing) {
        Auto_Gain_Control* agc = nullptr;
        const HRESULT hr = part->Activate(CLSCTX_ALL, __uuidof(IAudioAutoGainControl), reinterpret_cast<void**>(&agc));
        // Most parts of a topology need not offer this interface, so its absence leaves the status
        // alone.
        if (hr == E_NOINTERFACE) {
        } else if (FAILED(hr)) {
            result.status = hr;
        } else {
            result.found = 1;
            // The first control whose state can be read decides. If reading fails, stateRead stays
            // 0 and a control found later gets its turn.
            if (!result.stateRead) {
                WINBOOL enabled = FALSE;
                result.status = agc->GetEnabled(&enabled);
                if (SUCCEEDED(result.status)) {
                    result.enabled = enabled != FALSE;
                    result.stateRead = 1;
                }
            }
        }
        release(agc);
    }

    IPartsList* parts = nullptr;
    const HRESULT listed = outgoing ? part->EnumPartsOutgoing(&parts) : part->EnumPartsIncoming(&parts);
    if (SUCCEEDED(listed)) {
        UINT count = 0;
        if (FAILED(parts->GetCount(&count))) {
            release(parts);
            return;
        }
        for (UINT i = 0; i < count; ++i) {
            IPart* next = nullptr;
            if (FAILED(parts->GetPart(i, &next))) {
                release(parts);
                return;
            }
            // Connections may be followed again from here, because this part was reached through a
            // link inside the device.
            walkAgcParts(result, next, outgoing, true);
            release(next);
        }
        release(parts);
    } else if (listed != kElementNotFound) {
        return;
    }

    // The part just across a connection must not follow that connection again: its counterpart is
    // the part the walk came from, and the two would call each other without end. That is why the
    // call below passes false.
    if (!followConnection) return;
    IConnector* connector = nullptr;
    IConnector* other = nullptr;
    IPart* across = nullptr;
    if (SUCCEEDED(part->QueryInterface(__uuidof(IConnector), reinterpret_cast<void**>(&connector))) &&
        SUCCEEDED(connector->GetConnectedTo(&other)) &&
        SUCCEEDED(other->QueryInterface(__uuidof(IPart), reinterpret_cast<void**>(&across))))
        walkAgcParts(result, across, outgoing, false);
    release(across);
    release(other);
    release(connector);
}

}  // namespace com::velmora::audio
