// Choosing the network adapter whose hardware address identifies the machine, from the system's adapter
// list, and its text form.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace com::velmora::client::ui {

// What the choice needs of one adapter of the system's list.
struct Network_Adapter {
  unsigned type = 0;             // the interface type; 6 is Ethernet
  std::vector<uint8_t> address;  // the hardware address bytes
  std::string description;
};

inline constexpr unsigned kEthernetAdapterType = 6;

// The address of the first Ethernet adapter with a six-byte address whose description does not name
// VirtualBox (a virtual adapter whose address changes with the virtual machine), as twelve upper-case
// hexadecimal digits; empty when no adapter qualifies.
std::string ChooseHardwareAddress(const std::vector<Network_Adapter>& adapters);

// The machine identifier: the system's product identifier, then the hardware address; each empty when it
// could not be read.
using Machine_Identifier = std::pair<std::string, std::string>;

}  // namespace com::velmora::client::ui
