// Applies arbitrary command text to a property set of each group, as a server's notification would, reads
// every property through every typed reader, and checks that what the set writes back reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

using namespace com::velmora;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

const VariablesPrototype& group(uint8_t selector) {
    switch (selector % 5) {
        case 0: return serverInstancePrototype();
        case 1: return virtualServerPrototype();
        case 2: return channelPrototype();
        case 3: return clientPrototype();
        default: return connectionPrototype();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const uint32_t kMasks[] = {0xffff, 0x12, 0x16, 0x100, 0xa, 0x2, 0x22, 0xffffffff};
    const VariablesPrototype& prototype = group(data[0]);
    const uint32_t mask = kMasks[(data[0] >> 3) % 8];
    const std::string command(reinterpret_cast<const char*>(data + 1), size - 1);

    Variables received(prototype);
    const int result = received.setFromCommand(command, mask, toNameValuePair);
    check(result == 0 || result == 0x602 || result == 0x604);

    for (size_t i = 0; i < received.getVariableCount(); ++i) {
        int error = -1;
        (void)received.getVariableAsInt(i, &error);
        check(error == 0 || error == 0x604);
        (void)received.getVariableAsUInt(i, &error);
        (void)received.getVariableAsUInt64(i, &error);
        (void)received.getVariableAsDouble(i, &error);
        (void)received.getVariableAsBool(i, &error);
        check(error == 0);
        (void)received.getVariableAsString(i, &error);
        check(error == 0);
    }

    // What the set sends reads back into an equal set (doubles travel with four decimals, so only their
    // presence is compared).
    const std::string sent = received.addToCommand(0xffffffff, true, toNameValuePair);
    Variables echoed(prototype);
    check(echoed.setFromCommand(sent, 0xffffffff, toNameValuePair) == 0);
    for (size_t i = 0; i < received.getVariableCount(); ++i) {
        if (received.getVariableFlags(i) == 0) continue;
        check(received.isVariableSet(i) == echoed.isVariableSet(i));
        if (received.getVariableType(i) == vt_double) continue;
        check(received.getVariableAsString(i) == echoed.getVariableAsString(i));
    }
    (void)Variables::addChangesToCommand(received, echoed, 0xffffffff, toNameValuePair);
    Variables merged(prototype);
    merged.applyUpdate(received, mask);
    (void)Variables::addChangesToCommand(merged, received, 0xffff, toNameValuePair);
    return 0;
}
