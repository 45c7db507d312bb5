// Listing the active endpoints of one direction and describing each into the fixed device record.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <vector>

#include "windows/soundbackend_was/common/was_device_record.h"

namespace com::velmora::audio {

class WAS;

namespace was {
// 0 or a code; property read failures are written to standard output. Names longer than their field are cut
// behind a whole character; an id that does not fit gives SOUNDBACKEND_INIT_IMPL.
int32_t describe_endpoint(IMMDevice* device, Sound_Device_Record& record);
// The active endpoints of the type; one whose id does not fit the record is left out (logged).
int32_t enumerate_endpoints(WAS& owner, IMMDeviceEnumerator* enumerator, int32_t device_type,
                            std::vector<Sound_Device_Record>& records);
int32_t default_endpoint(WAS& owner, IMMDeviceEnumerator* enumerator, int32_t device_type, Sound_Device_Record& record);
}  // namespace was

}  // namespace com::velmora::audio
