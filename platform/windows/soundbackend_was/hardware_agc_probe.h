// Whether the hardware path behind a capture endpoint has an automatic gain control, and whether it is on:
// a walk of the endpoint's device topology from its connector through the parts of the audio hardware.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include <devicetopology.h>

#include <cstdint>

namespace com::velmora::audio {

struct Hardware_Agc_Result {
    uint8_t found = 0;                                   // some part offered the gain control
    HRESULT status = static_cast<HRESULT>(0x80070490);  // element not found until a step says otherwise
    uint8_t enabled = 0;
    uint8_t stateRead = 0;
};

// Fills `result`; an endpoint without a topology leaves it as prepared (no hardware gain control).
void probeHardwareAgc(IMMDevice* endpoint, Hardware_Agc_Result& result);
void walkAgcParts(Hardware_Agc_Result& result, IPart* part, bool outgoing, bool followConnection);

}  // namespace com::velmora::audio
