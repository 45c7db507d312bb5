// Fuzz target for the texts a user types as a server address and the texts lookup servers answer with:
// address classification, the nickname test, host/port splitting and the public suffix walk. Besides not
// crashing, results must keep their documented shape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora_vldns/src/client/impl/address_checker.h"
#include "velmora_vldns/src/client/impl/address_utils.h"
#include "velmora_vldns/src/client/impl/public_suffix.h"

namespace v = com::velmora::vldns;

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool ends_with(const std::string& text, const std::string& tail)
{
    // The length test must come first: with a longer tail the subtraction would wrap and compare
    // would throw. For "b.co.uk" and ".co.uk" the comparison starts at 7 - 6 = 1.
    return tail.size() <= text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Bits 0 and 1 switch the two split options and bit 2 picks the default port, so 5 gives true,
    // false and 4000.
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto parsed = v::Address_Checker::parse(text);
    if (parsed.type == v::Address_Checker::Invalid)
        require(parsed.host.empty());
    if (parsed.type == v::Address_Checker::VLServerName)
        require(parsed.port == 9987 && v::Address_Checker::is_servername(parsed.host));
    if (parsed.type == v::Address_Checker::IPv6)
        require(v::Address_Checker::ip_type(parsed.host) == v::Address_Checker::Ip_Type::IPv6);
    if (parsed.type == v::Address_Checker::IPv4)
        require(v::Address_Checker::ip_type(parsed.host) == v::Address_Checker::Ip_Type::IPv4);
    v::Address_Checker::is_servername(text);
    // Called for any text, even an empty one or one that is no IPv6 address.
    const auto bracketed = v::Address_Checker::bracket_ipv6(text);
    require(!bracketed.empty() && bracketed[0] == '[');

    if (!text.empty()) {
        const uint16_t default_port = flags & 4 ? 4000 : 0;
        const auto split = v::split_host_port(text, {(flags & 1) != 0, (flags & 2) != 0}, default_port);
        // Without a host only port 0 or 1 may come back, even when the default is 4000. With a
        // host the port is nonzero even when the default is 0.
        if (split.address.host.empty())
            require(split.address.port <= 1);
        else
            require(split.address.port != 0 && split.is_ipv6 == (split.address.host.find(':') != std::string::npos));
    }

    const std::string suffix = v::public_suffix(text);
    // The added dot makes the suffix start at a label: "co.uk" passes for "a.co.uk" but would trap
    // for "xco.uk".
    require(suffix.empty() || suffix == text || ends_with(text, "." + suffix));
    return 0;
}
