// Pieces several benchmarks share: per-packet keys shaped like the connection's, and a large channel tree
// delivered to a server connection handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace velmora_bench {

// Whether a downloaded file is there with all its bytes; removed either way, for the next transfer.
inline bool takeWholeFile(const std::filesystem::path& path, size_t size) {
  std::error_code error;
  const bool whole = std::filesystem::file_size(path, error) == size && !error;
  std::filesystem::remove(path, error);
  return whole;
}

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

// The long relayed lists: a 500-permission "notifypermissionlist" behind 26 group boundaries, and a 2,000-row
// "notifybanlist" with its count.
inline std::string relayPermissionList() {
    com::velmora::CommandBuilder b("notifypermissionlist");
    for (uint32_t g = 1; g <= 26; ++g) {
        b.addParam("group_id_end", g * 20);
        b.nextGroup();
    }
    for (int p = 0; p < 500; ++p) {
        b.addParam("permname", "i_client_permission_" + std::to_string(p), true);
        b.addParam("permdesc", "Lets a client do thing number " + std::to_string(p) + " | or not", true);
        b.nextGroup();
    }
    return b.toString();
}

inline std::string relayBanList() {
    com::velmora::CommandBuilder b("notifybanlist");
    b.addParam("count", uint64_t{2000});
    b.addParam("returnCode", "bans", true);
    for (int i = 0; i < 2000; ++i) {
        b.addParam("banid", static_cast<uint64_t>(i + 1));
        if (i % 2) b.addParam("ip", "198.51.100." + std::to_string(i % 256), true);
        if (i % 3) b.addParam("name", "Troll " + std::to_string(i), true);
        b.addParam("uid", "Kc8Lq" + std::to_string(i) + "abcdefghijklmnopq=", true);
        b.addParam("lastnickname", "Nick " + std::to_string(i), true);
        b.addParam("created", uint64_t{1700000000} + static_cast<uint64_t>(i));
        b.addParam("duration", uint64_t{3600});
        b.addParam("invokername", "Server Admin", true);
        b.addParam("invokercldbid", uint64_t{2});
        b.addParam("invokeruid", "AdminUid0123456789abcdefgh=", true);
        b.addParam("reason", "spamming the channel chat", true);
        b.addParam("enforcements", static_cast<int32_t>(i % 5));
        b.nextGroup();
    }
    return b.toString();
}

}  // namespace velmora_bench
