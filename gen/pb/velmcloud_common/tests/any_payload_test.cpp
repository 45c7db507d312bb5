// Payloads in google.protobuf.Any: packed with the default type-URL prefix and the full type name, recognised
// only when the URL ends with a slash and the expected full name and the value parses as that type.
#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/text_format.h>

#include "pb_test_support.h"
#include "velmcloud_common/myvelmora_avatar_common.pb.h"
#include "velmcloud_common/myvelmora_push.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"

namespace velmcloud_pb_test {
namespace {

namespace pb = com::velmora::myvelmora::proto;

TEST(AnyPayload, AMyvlKeyIsPackedUnderTheDefaultPrefixAndItsFullName) {
    pb::user::AvatarRequestID request;
    pb::user::AvatarRequestID::MYVLKey key;
    key.set_id(std::string("\x01\x02", 2));
    ASSERT_TRUE(request.mutable_key()->PackFrom(key));
    EXPECT_EQ(request.key().type_url(), "type.googleapis.com/com.velmora.myvelmora.proto.user.AvatarRequestID.MYVLKey");
    // Tag 0a is field 1 with a length-delimited value, then come the length 02 and the id's two
    // bytes.
    EXPECT_EQ(hex(request.key().value()), "0a020102");
    const std::string url = request.key().type_url();
    // The expected bytes are built by hand: tag 0a for the key, its length, then the Any's
    // type_url (field 1) and value (field 2, tag 12). The URL has 76 characters, so the Any takes
    // 2 + 76 + 2 + 4 = 84 bytes, 0x54. Both lengths must stay below 128 for a single byte to be
    // the right varint.
    const std::string expected = "0a" + hex(std::string(1, static_cast<char>(2 + url.size() + 2 + 4))) + "0a" +
                                 hex(std::string(1, static_cast<char>(url.size()))) + hex(url) + "12040a020102";
    EXPECT_EQ(hex(serialize(request)), expected);
    EXPECT_TRUE(request.key().Is<pb::user::AvatarRequestID::MYVLKey>());
    // Is compares the type name in the URL, so a sibling message nested in the same parent does
    // not match.
    EXPECT_FALSE(request.key().Is<pb::user::AvatarRequestID::KIDKey>());

    // Pure Python packs the same key into the same bytes.
    const auto replies = run_proto_check({{{"op", "encode_text"},
                                           {"message", "com.velmora.myvelmora.proto.user.AvatarRequestID"},
                                           {"text", "key { [type.googleapis.com/com.velmora.myvelmora.proto.user."
                                                    "AvatarRequestID.MYVLKey] { id: \"\\001\\002\" } }"}}});
    // The reply is indexed next, so a wrong count has to end the test here.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["hex"], expected) << replies[0].dump();
}

TEST(AnyPayload, AContactsAvatarCarriesItsOwnerUnderItsFullName) {
    pb::AvatarData avatar;
    pb::OptionalAvatarDataContactInfo owner;
    owner.set_myvlid(std::string(33, '\x01'));
    owner.set_user_cert("chain");
    avatar.mutable_optional()->PackFrom(owner);
    // Compared from the slash on, which pins the full name and leaves the prefix open.
    EXPECT_TRUE(avatar.optional().type_url().ends_with("/com.velmora.myvelmora.proto.OptionalAvatarDataContactInfo"));
    pb::AvatarData read;
    // The owner is read from a parsed copy, so the Any has to survive the wire as well as the
    // packing.
    ASSERT_TRUE(read.ParseFromString(serialize(avatar)));
    pb::OptionalAvatarDataContactInfo unpacked;
    ASSERT_TRUE(read.optional().Is<pb::OptionalAvatarDataContactInfo>());
    ASSERT_TRUE(read.optional().UnpackTo(&unpacked));
    EXPECT_EQ(unpacked.myvlid(), owner.myvlid());
    EXPECT_EQ(unpacked.user_cert(), "chain");
    // A payload of another type rides along unchanged but is not the owner.
    avatar.mutable_optional()->PackFrom(pb::push::AuthTokenUsed());
    // PackFrom replaced both URL and value in avatar; the copy in read still holds the owner.
    EXPECT_FALSE(avatar.optional().Is<pb::OptionalAvatarDataContactInfo>());
}

// Whether a push payload is recognised as a SimpleNotification: the URL test and a successful unpacking.
TEST(AnyPayload, PushPayloadsAreRecognisedByTheirUrlsEndAndAParsableValue) {
    const std::string name = "com.velmora.myvelmora.proto.push.SimpleNotification";
    pb::push::SimpleNotification simple;
    simple.set_type(pb::push::SIMPLE_NOTIFICATION_SESSION_EXPIRED);
    simple.set_relogin_neccessary(true);
    const std::string value = serialize(simple);
    // With has_payload false the payload stays unset. The member is gives the verdict on the URL
    // alone, while recognised also needs the value to parse.
    struct Row {
        const char* what;
        std::string url;
        std::string value;
        bool has_payload;
        bool is;
        bool recognised;
    };
    // The name with x before it ends in the right text but has no slash in front of it, so it does
    // not match. In the last row 0a 05 announces five bytes for field 1 and none follow: the URL
    // still matches and only the unpacking fails.
    const Row rows[] = {
        {"the default prefix", "type.googleapis.com/" + name, value, true, true, true},
        {"another prefix", "example.org/types/" + name, value, true, true, true},
        {"an empty prefix", "/" + name, value, true, true, true},
        {"the bare name", name, value, true, false, false},
        {"the name without its slash", "type.googleapis.com/x" + name, value, true, false, false},
        {"another type", "type.googleapis.com/com.velmora.myvelmora.proto.push.AuthTokenUsed", value, true, false, false},
        {"no payload", "", "", false, false, false},
        {"a value that does not parse", "type.googleapis.com/" + name, "\x0a\x05", true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pb::push::PushNotification push;
        if (row.has_payload) {
            push.mutable_payload()->set_type_url(row.url);
            push.mutable_payload()->set_value(row.value);
        }
        pb::push::PushNotification received;
        ASSERT_TRUE(received.ParseFromString(serialize(push)));
        // In the row without a payload this reads the default Any, whose URL is empty like the
        // row's.
        EXPECT_EQ(received.payload().type_url(), row.url);
        EXPECT_EQ(received.payload().Is<pb::push::SimpleNotification>(), row.is);
        pb::push::SimpleNotification out;
        const bool recognised = received.payload().Is<pb::push::SimpleNotification>() && received.payload().UnpackTo(&out);
        EXPECT_EQ(recognised, row.recognised);
        // The fields of out mean something only after a successful unpacking.
        if (row.recognised) {
            EXPECT_EQ(out.type(), pb::push::SIMPLE_NOTIFICATION_SESSION_EXPIRED);
            EXPECT_TRUE(out.relogin_neccessary());
        }
    }
}

}  // namespace
}  // namespace velmcloud_pb_test
