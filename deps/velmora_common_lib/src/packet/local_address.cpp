#include "velmora_common_lib/src/packet/local_address.h"

#include <sys/socket.h>

#include <cstring>

#include "velmlog/src/lib/log.h"

namespace com::velmora {

std::optional<Local_Address> Local_Address::fromControl(const uint8_t* control, size_t length) {
    if (control == nullptr || length < 16) return std::nullopt;
    msghdr header{};
    header.msg_control = const_cast<uint8_t*>(control);
    header.msg_controllen = length;
    const cmsghdr* message = CMSG_FIRSTHDR(&header);
    if (message == nullptr || message->cmsg_len > length) return std::nullopt;
    Local_Address result;
    if (message->cmsg_level == IPPROTO_IP && message->cmsg_type == IP_PKTINFO &&
        message->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
        result.is_v4 = true;
        std::memcpy(&result.v4, CMSG_DATA(message), sizeof(in_pktinfo));
        return result;
    }
    if (message->cmsg_level == IPPROTO_IPV6 && message->cmsg_type == IPV6_PKTINFO &&
        message->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
        result.is_v4 = false;
        std::memcpy(&result.v6, CMSG_DATA(message), sizeof(in6_pktinfo));
        return result;
    }
    return std::nullopt;
}

size_t Local_Address::toControl(uint8_t* buffer, size_t capacity) const {
    const size_t dataSize = is_v4 ? sizeof(in_pktinfo) : sizeof(in6_pktinfo);
    const size_t total = CMSG_SPACE(dataSize);
    VL_ASSERT(capacity >= total, "OutPacket");
    std::memset(buffer, 0, total);
    msghdr header{};
    header.msg_control = buffer;
    header.msg_controllen = total;
    cmsghdr* message = CMSG_FIRSTHDR(&header);
    message->cmsg_len = CMSG_LEN(dataSize);
    if (is_v4) {
        message->cmsg_level = IPPROTO_IP;
        message->cmsg_type = IP_PKTINFO;
        std::memcpy(CMSG_DATA(message), &v4, sizeof(in_pktinfo));
    } else {
        message->cmsg_level = IPPROTO_IPV6;
        message->cmsg_type = IPV6_PKTINFO;
        std::memcpy(CMSG_DATA(message), &v6, sizeof(in6_pktinfo));
    }
    return total;
}

}  // namespace com::velmora
