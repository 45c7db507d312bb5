// What the answer of the nickname lookup leads to: addresses delivered at once, a host-name search of a host it
// names, or the fallback search of the nickname itself. Pure apart from its log lines and the family probe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmora_vldns/src/client/impl/address_utils.h"
#include "velmora_vldns/src/client/impl/server_name_query.h"

namespace com::velmora::vldns {

struct Nickname_Outcome {
    enum Kind {
        Deliver,   // `addresses` are the result (IPv6 first, without brackets)
        Search,    // search `host` (its host and port) as a host name
        Fallback,  // search the nickname itself as a host name
    };
    Kind kind = Fallback;
    std::vector<VLDNSHostTuple> addresses;
    VLDNSHostTuple host;
};

// Reads the answer lines in order: an unusable line or another nickname means Fallback; the first host-name
// line wins over every numeric one; otherwise the numeric addresses of usable families (asked of `probe` only
// then) are delivered, IPv6 before IPv4, or Fallback when none is usable. Any code but Ok, or no lines, means
// Fallback. An empty probe throws std::bad_function_call.
Nickname_Outcome nickname_outcome(const std::vector<std::string>& lines, servernames::Error code,
                                  const std::string& nickname, const std::function<Ip_Families()>& probe);

}  // namespace com::velmora::vldns
