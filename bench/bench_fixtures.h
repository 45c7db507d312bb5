// Pieces several benchmarks share: per-packet keys shaped like the connection's, and a large channel tree
// delivered to a server connection handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace velmora_bench {

// A per-packet key as the connection hands it out: a kept digest with the packet id in its first two bytes.
inline com::velmora::Key_Nonce packetKey(int32_t cipher, uint16_t packetId) {
    uint8_t digest[64];
    for (int i = 0; i < 64; ++i) digest[i] = static_cast<uint8_t>(i * 29 + 3);
    digest[0] ^= static_cast<uint8_t>(packetId >> 8);
    digest[1] ^= static_cast<uint8_t>(packetId);
    const size_t k = com::velmora::cipherKeyLength(cipher);
    return com::velmora::Key_Nonce(digest, k, k);
}

// Delivers a tree of `channels` top-level channels (1 the default, needing `defaultNeededTalkPower`) and clients
// 1..`clients`, client n in channel 1 + n % channels, each with client_input_hardware set when `inputHardware`, then
// "channellistfinished". The channel of an entering group is its first entry's, so each channel's clients enter
// in one command.
inline void deliverTree(const std::function<void(const std::string&)>& deliver, int channels, int clients,
                        int32_t defaultNeededTalkPower, bool inputHardware = false) {
    using com::velmora::CommandBuilder;
    CommandBuilder list("channellist");
    for (int cid = 1; cid <= channels; ++cid) {
        list.addParam("cid", static_cast<uint64_t>(cid));
        list.addParam("cpid", uint64_t{0});
        list.addParam("channel_name", "Channel " + std::to_string(cid), true);
        list.addParam("channel_flag_permanent", true);
        list.addParam("channel_flag_default", cid == 1);
        list.addParam("channel_needed_talk_power", int32_t{cid == 1 ? defaultNeededTalkPower : 0});
        list.nextGroup();
    }
    deliver(list.toString());
    for (int cid = 1; cid <= channels; ++cid) {
        CommandBuilder entering("notifycliententerview");
        for (int clid = cid == 1 ? channels : cid - 1; clid <= clients; clid += channels) {
            entering.addParam("cfid", uint64_t{0});
            entering.addParam("ctid", static_cast<uint64_t>(cid));
            entering.addParam("reasonid", uint32_t{0});
            entering.addParam("clid", static_cast<uint16_t>(clid));
            entering.addParam("client_nickname", "Client " + std::to_string(clid), true);
            entering.addParam("client_unique_identifier", "uid" + std::to_string(clid) + "=", true);
            if (inputHardware) entering.addParam("client_input_hardware", true);
            entering.nextGroup();
        }
        deliver(entering.toString());
    }
    deliver("channellistfinished");
}

}  // namespace velmora_bench
