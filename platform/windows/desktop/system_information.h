// The Windows body of the voice library's system information text, and the WOW64 question it depends on.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora {

// The text of SystemInformationText for this machine: the version from ntdll's RtlGetVersion (looked up at
// run time), the processor from the native system information when the process runs under WOW64.
std::string SystemInformation();
// The running system's major version from RtlGetVersion; 0 when it cannot be read.
uint32_t RunningMajorVersion();
// True when this process runs under WOW64; false when the system lacks the question or it fails (that is
// written to standard error as "SystemInfo: Error in fnIsWow64Process").
bool fnIsWow64Process();

}  // namespace com::velmora
