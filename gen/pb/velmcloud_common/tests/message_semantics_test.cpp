// What the rest of the program relies on of the generated classes: merge and copy rules, oneofs, the enum
// companions, the runtime's UTF-8 complaint naming the field, and the shape of a few generated classes.
#include <gtest/gtest.h>

#include <google/protobuf/generated_message_bases.h>
#include <type_traits>

#include "pb_test_support.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_common/myvelmora_namedserver_common.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_common/myvelmora_user_management.pb.h"

namespace velmcloud_pb_test {
namespace {

namespace pb = com::velmora::myvelmora::proto;

TEST(MessageSemantics, MergingOverwritesNonDefaultScalarsMergesMessagesAndAppendsLists) {
    pb::LoginSession target;
    // Read by tag: 12 is field 2 with "t", 1A is field 3 with one limit whose limitID is 1, and 4A
    // is field 9 holding a one-byte field 4. The tag 98 06 is 24 + 6 * 128 = 792 = 99 * 8, so
    // field 99 as a varint with value 1.
    ASSERT_TRUE(target.ParseFromString(unhex("12 01 74 1A 02 08 01 4A 03 22 01 01 98 06 01")));   // unknown 99 last
    pb::LoginSession source;
    source.set_session("");             // default: leaves the target's
    source.set_uuid("u");
    source.add_limits()->set_value(-1);
    source.mutable_myvl_id_data()->set_user_public_key("k");
    // MergeFromString keeps what the setters above stored; ParseFromString would clear the message
    // first. A0 06 is 800 = 100 * 8, a varint field 100.
    ASSERT_TRUE(source.MergeFromString(unhex("A0 06 02")));   // unknown 100
    target.MergeFrom(source);
    // A plain string field has no presence of its own, so an empty source value looks unset and
    // cannot erase "t".
    EXPECT_EQ(target.session(), "t");
    EXPECT_EQ(target.uuid(), "u");
    ASSERT_EQ(target.limits_size(), 2);
    EXPECT_EQ(target.limits(0).limitid(), 1u);
    EXPECT_EQ(target.limits(1).value(), -1);
    // Field 9 merged recursively: the target's identity kept, the source's public key added.
    EXPECT_EQ(target.myvl_id_data().my_velmora_id(), "\x01");
    EXPECT_EQ(target.myvl_id_data().user_public_key(), "k");
    // Unknown fields are appended like a list: 99 from the target comes first, then 100 from the
    // source.
    EXPECT_EQ(target.GetReflection()->GetUnknownFields(target).field_count(), 2);
    EXPECT_EQ(target.GetReflection()->GetUnknownFields(target).field(1).number(), 100);
}

TEST(MessageSemantics, CopyingAMessageOntoItselfChangesNothing) {
    pb::user::UserAccountData data;
    data.set_phone("1");
    (*data.mutable_user_metadata()->mutable_metadata())["k"] = "v";
    const std::string before = serialize(data);
    const pb::user::UserAccountData& same = data;
    // CopyFrom means clear, then merge. Without a check for the same object it would empty its own
    // source, and the phone and the map entry would be gone.
    data.CopyFrom(same);
    EXPECT_EQ(serialize(data), before);
}

TEST(MessageSemantics, TheNamedServerTargetHoldsOneMember) {
    pb::namedserver::NamedServerTarget target;
    target.mutable_ip_address()->set_ipv4("192.0.2.1");
    target.set_domain_name("voice.example");
    // Setting the second member destroyed the first one, so only the name can reach the wire.
    EXPECT_EQ(target.target_case(), pb::namedserver::NamedServerTarget::kDomainName);
    EXPECT_FALSE(target.has_ip_address());
    // 0a is field 1 with a length and 0d is 13, the length of "voice.example". The hex escape ends
    // at the "v", which is not a hex digit; a name starting with a to f would be swallowed into
    // the escape.
    EXPECT_EQ(hex(serialize(target)), hex("\x0a\x0dvoice.example"));

    // A domain name merged into an address holder replaces the address, even an empty name.
    pb::namedserver::NamedServerTarget holder, name;
    holder.mutable_ip_address()->set_ipv6("::1");
    // An empty string still selects the member, because a oneof records which member is set apart
    // from its value. That is why the merge replaces the address and the bytes are 0a 00, not
    // nothing.
    name.set_domain_name("");
    holder.MergeFrom(name);
    EXPECT_EQ(holder.target_case(), pb::namedserver::NamedServerTarget::kDomainName);
    EXPECT_EQ(hex(serialize(holder)), "0a00");
    // A source with nothing set leaves the target as it is; an address into an address merges.
    holder.MergeFrom(pb::namedserver::NamedServerTarget());
    EXPECT_EQ(holder.target_case(), pb::namedserver::NamedServerTarget::kDomainName);
    pb::namedserver::NamedServerTarget a, b;
    a.mutable_ip_address()->set_ipv4("v4");
    b.mutable_ip_address()->set_ipv6("v6");
    // With the same message member set on both sides the merge goes field by field, so ipv4 and
    // ipv6 both survive.
    a.MergeFrom(b);
    EXPECT_EQ(a.ip_address().ipv4(), "v4");
    EXPECT_EQ(a.ip_address().ipv6(), "v6");

    // Handing an address over: a null one leaves the oneof unset, an object becomes the member.
    pb::namedserver::NamedServerTarget handed;
    handed.set_domain_name("d");
    // The setter clears the oneof before it looks at the pointer, so even null removes the domain
    // name "d".
    handed.set_allocated_ip_address(nullptr);
    EXPECT_EQ(handed.target_case(), pb::namedserver::NamedServerTarget::TARGET_NOT_SET);
    // Ownership passes to the message, which deletes the address; the caller must not. An address
    // without content is still present and is written as 12 00: field 2, length 0.
    handed.set_allocated_ip_address(new pb::namedserver::IpAddress());
    EXPECT_EQ(handed.target_case(), pb::namedserver::NamedServerTarget::kIpAddress);
    EXPECT_EQ(hex(serialize(handed)), "1200");
}

TEST(MessageSemantics, SettingAnotherMemberOfAManagementOneofClearsTheFirst) {
    pb::management::user::AssignBadgeRequest assign;
    assign.set_email("a@b");
    assign.set_client_id("c");
    EXPECT_EQ(assign.user_identifier_case(), pb::management::user::AssignBadgeRequest::kClientId);
    // Reading a member that is not set gives the default and does not switch the oneof back.
    EXPECT_EQ(assign.email(), "");
    pb::management::user::Request request;
    // Field 1 with length 0 carries no content, yet its presence on the wire is enough to select
    // the member.
    ASSERT_TRUE(request.ParseFromString(unhex("0A 00")));
    EXPECT_EQ(request.request_oneof_case(), pb::management::user::Request::kEmail);
}

TEST(MessageSemantics, PresenceOfMessageFieldsAndTheirOutOfLineClear) {
    pb::user::UserData user;
    // 2A is 42 = 5 * 8 + 2: field 5 with a length, here 0. An empty sub-message therefore counts
    // as present.
    ASSERT_TRUE(user.ParseFromString(unhex("2A 00")));
    EXPECT_TRUE(user.has_image());
    pb::user::AvatarRequestID id;
    // Asking for the mutable sub-message creates it, so the call alone sets presence even if
    // nothing is stored in it.
    id.mutable_key();
    EXPECT_TRUE(id.has_key());
    id.clear_key();
    EXPECT_FALSE(id.has_key());
    EXPECT_EQ(serialize(id), "");
    pb::user::RequestUploadAvatarResponse empty;
    // Empty input is a valid message with every field unset, and the enum then reads as its
    // default value.
    ASSERT_TRUE(empty.ParseFromString(""));
    EXPECT_EQ(empty.error(), pb::AVATAR_ERROR_INVALID);
    pb::user::UserAccountData data;
    EXPECT_FALSE(data.has_return_code());
    // The getter of an unset message field refers to a shared default instance. It creates
    // nothing, so callers need has_return_code to tell a missing code from a default one.
    EXPECT_EQ(data.return_code().error_code(), pb::user::UNKNOWN_ERRORRETURNCODE);
}

TEST(MessageSemantics, EnumCompanionsNameParseAndBoundTheirValues) {
    EXPECT_EQ(pb::ErrorCommon_Name(pb::ERRIR_RENEWAL_TOKEN_INVALID), "ERRIR_RENEWAL_TOKEN_INVALID");
    // Left uninitialized on purpose of order: it is read only after the parse that succeeds, since
    // a failed parse gives no value to rely on.
    pb::ErrorCommon parsed;
    EXPECT_FALSE(pb::ErrorCommon_Parse("ERROR_RENEWAL_TOKEN_INVALID", &parsed));
    EXPECT_TRUE(pb::ErrorCommon_Parse("ERROR_LOGIN_OK", &parsed));
    EXPECT_EQ(parsed, 200);
    // IsValid asks whether the number is listed, not whether a field can hold it: the JSON test
    // keeps error 150 in a message.
    EXPECT_FALSE(pb::ErrorCommon_IsValid(150));
    EXPECT_EQ(pb::CONFIRMED, 5);
    EXPECT_EQ(pb::user::ERROR_VOICE_SERVER_DELETE_FAILED, 132);
    // An index is the enum's position among the top-level enums of its schema file, not a number
    // from the schema. Declaring another enum ahead of it shifts the index.
    EXPECT_EQ(pb::user::ErrorReturnCode_descriptor()->index(), 2);
    namespace mu = pb::management::user;
    EXPECT_EQ(mu::VLCommunityState_MIN, 0);
    EXPECT_EQ(mu::VLCommunityState_MAX, 3);
    EXPECT_EQ(mu::UserSearchCriterionSelector_MAX, 7);
    EXPECT_EQ(mu::UserManagementErrorReturnCode_MIN, 0);
    // MIN and MAX are the lowest and highest listed numbers. They are bounds and not a count,
    // since numbers between them may be unlisted.
    EXPECT_EQ(mu::UserManagementErrorReturnCode_MAX, 139);
    EXPECT_EQ(mu::VLCommunityState_descriptor()->index(), 0);
    EXPECT_EQ(mu::UserManagementErrorReturnCode_descriptor()->index(), 2);
}

// Serializing a string that is not UTF-8: the runtime logs the field by its full name (never its value) and
// writes the bytes anyway.
TEST(MessageSemantics, SerializingInvalidUtf8NamesTheFieldAndWritesTheBytes) {
    // Nested message types are named with dots, as the pool knows them, not with the underscores
    // of the C++ class names.
    const std::pair<const char*, const char*> fields[] = {
        {"com.velmora.myvelmora.proto.LoginSession", "session"},
        {"com.velmora.myvelmora.proto.user.AvatarRequestID.KIDKey", "id"},
        {"com.velmora.myvelmora.proto.user.AvatarSignedUrlResponse.SignedUrl", "signed_url"},
        {"com.velmora.myvelmora.proto.user.VoiceServerPayload", "virtualserver_unique_identifier"},
        {"com.velmora.myvelmora.proto.user.EmailChange", "validationKey"},
        {"com.velmora.myvelmora.proto.user.UploadFileRequest", "room_id"},
        {"com.velmora.myvelmora.proto.user.FileInfo", "signed_url"},
        {"com.velmora.myvelmora.proto.user.AccountDataRequest", "session"},
        {"com.velmora.myvelmora.proto.user.UserAccountData", "vl_chat_id"},
        {"com.velmora.myvelmora.proto.management.user.Activation", "email"},
        {"com.velmora.myvelmora.proto.management.user.SearchTerm", "content"},
    };
    for (const auto& [type, field_name] : fields) {
        const std::string full = std::string(type) + "." + field_name;
        SCOPED_TRACE(full);
        auto message = make_message(type);
        const auto* field = message->GetDescriptor()->FindFieldByName(field_name);
        ASSERT_NE(field, nullptr);
        // The bytes FF and FE never occur in UTF-8. Storing them through reflection is not
        // checked; the complaint comes with serialization.
        message->GetReflection()->SetString(message.get(), field, "\xff\xfe");
        // A fresh log for each field starts empty, so the count of one below belongs to this field
        // alone. It must exist before the message is serialized.
        Runtime_Log log;
        const std::string bytes = message->SerializeAsString();
        ASSERT_EQ(log.errors().size(), 1u);
        // The quotes are part of the search, so a longer field name that merely starts with this
        // one does not match.
        EXPECT_NE(log.errors()[0].find("'" + full + "'"), std::string::npos) << log.errors()[0];
        EXPECT_NE(bytes.find("\xff\xfe"), std::string::npos);
    }
    // A map entry is checked under the map's name: this runtime names the entry's field
    // ("...UserMetadata.MetadataEntry.key"), later ones the map field itself ("...UserMetadata.metadata").
    pb::user::UserMetadata metadata;
    (*metadata.mutable_metadata())["\xff"] = "v";
    Runtime_Log log;
    metadata.SerializeAsString();
    ASSERT_FALSE(log.errors().empty());
    // The searched text stops after the dot, which lets either way of naming the entry pass.
    EXPECT_NE(log.errors()[0].find("'com.velmora.myvelmora.proto.user.UserMetadata."), std::string::npos)
        << log.errors()[0];
}

TEST(MessageSemantics, GeneratedClassesHaveTheirNamesAndBases) {
    // These checks run at compile time: a changed name or base stops the build of the test program
    // instead of failing a test.
    static_assert(std::is_final_v<pb::LoginSession>);
    // A nested message is generated as a flat class with an underscore, and the nested name is an
    // alias for it; both spellings must remain the same type.
    static_assert(std::is_same_v<pb::MyVelmoraIdData::UserPrivateKey, pb::MyVelmoraIdData_UserPrivateKey>);
    static_assert(std::is_same_v<pb::LoginSession::AlternativeLoginInformation, pb::LoginSession_AlternativeLoginInformation>);
    static_assert(std::is_same_v<pb::user::AvatarSignedUrlResponse::SignedUrl, pb::user::AvatarSignedUrlResponse_SignedUrl>);
    static_assert(std::is_base_of_v<google::protobuf::internal::ZeroFieldsBase, pb::user::UserImg>);
    static_assert(std::is_base_of_v<google::protobuf::Message, pb::user::UserMetadata_MetadataEntry_DoNotUse>);
    static_assert(std::is_base_of_v<pb::user::UserAccountService, pb::user::UserAccountService_Stub>);
    EXPECT_EQ(pb::user::UserImg().SerializeAsString(), "");
}

}  // namespace
}  // namespace velmcloud_pb_test
