// The STUN hosts of the streams' ICE server list as the settings write them: comma-separated entries, each a
// host name, an IPv4 address or an IPv6 address in brackets, optionally followed by ":port" (3478 when none is
// given), e.g. "stun1.example.net, 192.0.2.7:3479, [2001:db8::1]".
#pragma once

#include <string>
#include <vector>

namespace com::velmora::video {

// The usable entries in their order, trimmed and as written. An entry that is no host, or whose port is not a
// number from 1 to 65535, is left out with a warning naming it; empty entries are passed over.
std::vector<std::string> read_stun_hosts(const std::string& text);

}  // namespace com::velmora::video
