// Fuzz target for the answers of the nickname services: the body is cut into lines (placeholders replaced or
// not) and handled as the resolver client handles it, with the search it would start scripted as the outcome.
// Besides not crashing, exactly one next step must follow and keep its documented shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora_vldns/src/client/impl/address_checker.h"
#include "velmora_vldns/src/client/impl/nickname_answer.h"
#include "velmora_vldns/src/client/impl/server_name_query.h"

namespace v = com::velmora::vldns;

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const v::Ip_Families families{(flags & 1) != 0, (flags & 2) != 0};
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> lines;
    const auto code = v::servernames::answer_lines(body, (flags & 4) != 0, lines);
    require((code == v::servernames::Error::Ok) == !lines.empty());
    require(body.empty() || code == v::servernames::Error::Ok || body.find_first_not_of('\n') == std::string::npos);

    int probes = 0;
    const auto outcome = v::nickname_outcome(lines, code, "fuzznick", [&] {
        ++probes;
        return families;
    });
    require(probes <= 1);
    switch (outcome.kind) {
    case v::Nickname_Outcome::Deliver: {
        require(!outcome.addresses.empty() && outcome.addresses.size() <= lines.size());
        bool seen_ipv4 = false;
        for (const auto& address : outcome.addresses) {
            // Numeric as the address checker reads it, without brackets; IPv6 before IPv4, usable families only.
            const auto type = v::Address_Checker::ip_type(address.host);
            require(type != v::Address_Checker::Ip_Type::Invalid && address.host.front() != '[');
            const bool ipv6 = type == v::Address_Checker::Ip_Type::IPv6;
            require(ipv6 ? std::get<1>(families) && !seen_ipv4 : std::get<0>(families));
            seen_ipv4 = seen_ipv4 || !ipv6;
            require(address.port != 0);
        }
        break;
    }
    case v::Nickname_Outcome::Search:
        require(!outcome.host.host.empty() && outcome.host.port != 0 && outcome.addresses.empty() && probes == 0);
        break;
    case v::Nickname_Outcome::Fallback:
        require(outcome.addresses.empty());
        break;
    }
    return 0;
}
