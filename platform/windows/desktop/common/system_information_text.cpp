#include "windows/desktop/common/system_information_text.h"

namespace com::velmora {
namespace {

// The release name, or nothing where the version has none (the generic form is used then). An empty name
// is a known version without one (5.3 and later 5.x).
std::optional<std::string> ReleaseName(const Windows_Version& v, bool server_r2) {
  const bool workstation = v.product_type == 1;
  auto pick = [&](const char* station, const char* server) { return std::string(workstation ? station : server); };
  if (v.major == 5) {
    if (v.minor == 0) return "Windows 2000";
    if (v.minor == 1) return "Windows XP";
    if (v.minor == 2) return server_r2 ? "Windows Server 2003 R2" : "Windows Server 2003";
    return std::string();
  }
  if (v.major == 6) {
    switch (v.minor) {
      case 0: return pick("Windows Vista", "Windows Server 2008");
      case 1: return pick("Windows 7", "Windows Server 2008 R2");
      case 2: return pick("Windows 8", "Windows Server 2012");
      case 3: return pick("Windows 8.1", "Windows Server 2012 R2");
      default: return std::nullopt;
    }
  }
  if (v.major == 10) {
    if (v.build >= 22000) return "Windows 11";
    if (v.minor == 0) return pick("Windows 10", "Windows Server 2016");
  }
  return std::nullopt;
}

const char* ArchitectureText(uint16_t architecture) {
  switch (architecture) {
    case 9: return " x64 (AMD or Intel)";
    case 5: return " ARM";
    case 6: return " Intel Itanium-based";
    case 0: return " x86";
    default: return " Unknown architecture";
  }
}

}  // namespace

std::string SystemInformationText(const std::optional<Windows_Version>& version, const Windows_Processor& processor,
                                  bool server_r2) {
  std::string text = "SystemInformation: ";
  if (!version) {
    text += "Error getting system information";
  } else {
    const Windows_Version& v = *version;
    if (auto name = ReleaseName(v, server_r2)) {
      text += *name;
    } else {
      text += "Windows " + std::to_string(processor.architecture) + " " + std::to_string(processor.processor_type) +
              " {" + std::to_string(v.major) + "} {" + std::to_string(v.minor) + "} {" + std::to_string(v.build) + "} ";
    }
    if (v.service_pack_major > 0) {
      text += " SP" + std::to_string(v.service_pack_major);
      if (v.service_pack_minor > 0) text += "." + std::to_string(v.service_pack_minor);
    }
    text += " (" + std::to_string(v.build) + ")";
    text += ArchitectureText(processor.architecture);
  }
  text += " Binary: 64bit";
  return text;
}

}  // namespace com::velmora
