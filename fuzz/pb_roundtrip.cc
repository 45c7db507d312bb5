// Random bytes as the schema messages the client reads from the services and from its own storage (the account
// data reply, the stored account record, a stored item, a pushed payload): whatever parses serializes, parses
// again and serializes to the same bytes. The first byte picks the message.
#include <cstddef>
#include <cstdint>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <string>

#include "velmcloud_common/Account_Serializing.pb.h"
#include "velmcloud_common/Sync_Serializing.pb.h"
#include "velmcloud_common/myvelmora_push.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"

namespace {

std::string serialize(const google::protobuf::Message& message) {
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);   // map entries in key order
        message.SerializeToCodedStream(&coded);
    }
    return out;
}

template <class Message>
void round_trip(const uint8_t* data, size_t size) {
    Message first;
    if (!first.ParseFromArray(data, static_cast<int>(size))) return;
    const std::string once = serialize(first);
    Message second;
    if (!second.ParseFromString(once)) __builtin_trap();
    if (serialize(second) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    switch (data[0] % 4) {
        case 0: round_trip<com::velmora::myvelmora::proto::user::UserAccountData>(data + 1, size - 1); break;
        case 1: round_trip<com::velmora::account::proto::Account_Data>(data + 1, size - 1); break;
        case 2: round_trip<com::velmora::sync::proto::Item_Data>(data + 1, size - 1); break;
        default: round_trip<com::velmora::myvelmora::proto::push::PushNotification>(data + 1, size - 1); break;
    }
    return 0;
}
