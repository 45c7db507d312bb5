// The one-line description of a Windows machine that the voice library logs: the release named from the
// version numbers, service pack, build, processor architecture and the program's own width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace com::velmora {

// The fields of the system's extended version record that the text uses.
struct Windows_Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint16_t service_pack_major = 0;
  uint16_t service_pack_minor = 0;
  uint8_t product_type = 0;  // 1 for a workstation
};

// The fields of the processor information that the text uses.
struct Windows_Processor {
  uint16_t architecture = 0;   // 9 x64, 5 ARM, 6 Itanium, 0 x86
  uint32_t processor_type = 0;
};

// "SystemInformation: <release>[ SP<n>[.<m>]] (<build>)<architecture> Binary: 64bit". Without a version
// record (the system would not give one): "SystemInformation: Error getting system information Binary: 64bit".
// `server_r2` tells a 5.2 server release R2 apart; a version no name is known for gets the generic form
// "Windows <architecture> <processor type> {<major>} {<minor>} {<build>} ".
std::string SystemInformationText(const std::optional<Windows_Version>& version, const Windows_Processor& processor,
                                  bool server_r2);

}  // namespace com::velmora
