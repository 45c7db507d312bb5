// Fuzz target for DNS answer bytes as a server may send them: the SRV reduction (one target per priority,
// weighted choice, the record limit) and the A/AAAA reduction (one address, uniform choice).
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "velmora_vldns/src/client/impl/dns_answer.h"
#include "velmora_vldns/src/client/impl/search_info.h"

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
    if (size > 65535)
        return 0;
    const int length = static_cast<int>(size);
    std::mt19937 gen(static_cast<uint32_t>(size));
    std::vector<v::VLDNSHostTuple> out;

    const auto srv = v::reduce_srv_answer(data, length, gen, out);
    if (srv)
        require(out.empty());
    require(out.size() <= v::kMaxSrvRecords);

    for (int type : {v::Dns_Type_A, v::Dns_Type_AAAA}) {
        const auto ec = v::reduce_address_answer(type, data, length, gen, out);
        require(out.size() <= 1);
        if (ec)
            require(out.empty());
        for (const auto& address : out)
            require(address.port == 0 && !address.host.empty());
    }
    return 0;
}
