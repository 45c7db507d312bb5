#include "windows/desktop/common/machine_identifier_rules.h"

#include <cstdio>

namespace com::velmora::client::ui {

std::string ChooseHardwareAddress(const std::vector<Network_Adapter>& adapters) {
  for (const auto& adapter : adapters) {
    if (adapter.type != kEthernetAdapterType || adapter.address.size() != 6) continue;
    if (adapter.description.find("VirtualBox") != std::string::npos) continue;
    char text[13];
    const auto& a = adapter.address;
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
  }
  return {};
}

}  // namespace com::velmora::client::ui
