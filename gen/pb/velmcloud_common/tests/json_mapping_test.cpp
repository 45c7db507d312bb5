// A login reply in protobuf's JSON mapping, read as a LoginSession by the C++ JSON utilities and by pure Python
// with unknown members ignored: both give the bytes of the same message written out in text format.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include "pb_test_support.h"

namespace velmcloud_pb_test {
namespace {

// The same full name serves both sides: make_message looks it up in the generated pool, and the
// commands pass it to the Python decoder.
constexpr const char* kLoginSession = "com.velmora.myvelmora.proto.LoginSession";

// One row is one reply in two notations. The label appears in failure output through SCOPED_TRACE,
// json goes to both runtimes unchanged, and same_as supplies the expected bytes.
struct Json_Case {
    const char* what;
    const char* json;
    const char* same_as;   // the message in text format
};

// Bytes fields are base64 in JSON and octal escapes in text format: "AQI=" is 01 02, "/w==" is FF.
// The raw literals matter, because the backslashes must reach the text parser. Empty objects such
// as "userData": {} still count as present and are written, unlike the empty string, zero and null
// of the last row. 18446744073709551615 is 2^64-1, the top of the unsigned range, and would lose
// digits if read as a double.
const Json_Case kCases[] = {
    {"lowerCamelCase member names", R"({"session": "s", "uuid": "u", "pushToken": "p", "addonDev": "CONFIRMED",
       "myvlIdData": {"userPublicKey": "AQI=", "accountCreationTime": "5", "userPrivateKey": {}},
       "myvlidUserCert": {"cert": "/w=="}, "alternativeLoginInfo": {"renewalToken": "r", "otpRenewalToken": "o",
       "deviceId": "d"}, "userData": {}})",
     R"(session: "s" uuid: "u" push_token: "p" addon_dev: CONFIRMED
        myvl_id_data { user_public_key: "\001\002" account_creation_time: 5 user_private_key {} }
        myvlid_user_cert { cert: "\377" }
        alternative_login_info { renewal_token: "r" otp_renewal_token: "o" device_id: "d" } user_data {})"},
    {"the schema's own field names", R"({"push_token": "p", "addon_dev": "REQUESTED", "myvl_id_data":
       {"my_velmora_id": "AQ==", "public_signature": "AAE="}, "alternative_login_info": {"device_id": "d"},
       "limits": [{"limitID": 3, "value": -1}, {"limitID": 0, "value": 7}]})",
     R"(push_token: "p" addon_dev: REQUESTED myvl_id_data { my_velmora_id: "\001" public_signature: "\000\001" }
        alternative_login_info { device_id: "d" } limits { limitID: 3 value: -1 } limits { limitID: 0 value: 7 })"},
    {"enums by name and by number", R"({"error": "ERRIR_RENEWAL_TOKEN_INVALID", "addonDev": 5})",
     "error: ERRIR_RENEWAL_TOKEN_INVALID addon_dev: CONFIRMED"},
    {"an enum number the enum does not list", R"({"error": 150})", "error: 150"},
    {"64-bit numbers as text and as numbers", R"({"purge": "-5", "myvlIdData": {"accountCreationTime": 18446744073709551615}})",
     "purge: -5 myvl_id_data { account_creation_time: 18446744073709551615 }"},
    {"unknown members at both levels are ignored", R"({"session": "s", "extra": {"x": [1, 2]}, "token_type": "bearer",
       "myvlIdData": {"unknownInner": true, "myVelmoraId": "AQ=="}, "userAvatar": {"timestamp": "9", "other": null}})",
     R"(session: "s" myvl_id_data { my_velmora_id: "\001" } user_avatar { timestamp: 9 })"},
    {"defaults and nulls write nothing", R"({"session": "", "purge": 0, "error": "UNKNOWN_ERRORCOMMON", "key": null})", ""},
};

// A parse error is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the bytes of whatever the message then holds are still returned.
std::string from_json_cxx(const std::string& json) {
    auto message = make_message(kLoginSession);
    google::protobuf::util::JsonParseOptions options;
    // Without this option the parser fails on the first member the schema lacks, such as "extra"
    // or "token_type".
    options.ignore_unknown_fields = true;
    const auto status = google::protobuf::util::JsonStringToMessage(json, message.get(), options);
    EXPECT_TRUE(status.ok()) << status.ToString();
    return serialize(*message);
}

std::string from_text(const std::string& text) {
    auto message = make_message(kLoginSession);
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get()));
    return serialize(*message);
}

TEST(JsonMapping, LoginRepliesReadAsTheSameBytesInBothRuntimes) {
    std::vector<nlohmann::json> commands;
    // nlohmann turns a braced list into an object when each element is a pair that starts with a
    // string, so this is one command with three members.
    for (const auto& c : kCases) commands.push_back({{"op", "encode_json"}, {"message", kLoginSession}, {"json", c.json}});
    const auto replies = run_proto_check(commands);
    // Replies are matched to cases by position, and run_proto_check may return fewer after a
    // failure, so the count must hold before indexing.
    ASSERT_EQ(replies.size(), std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].what);
        const std::string expected = hex(from_text(kCases[i].same_as));
        EXPECT_EQ(hex(from_json_cxx(kCases[i].json)), expected);
        // An error reply ends the whole test here, so later cases are not compared.
        ASSERT_FALSE(replies[i].contains("error")) << replies[i]["error"];
        EXPECT_EQ(replies[i]["hex"], expected);
    }
}

// An enum name that the enum does not have: with unknown members ignored the C++ utilities drop the member,
// pure Python refuses the reply. So the misspelling ERROR_RENEWAL_TOKEN_INVALID is no value of the schema.
TEST(JsonMapping, AnUnknownEnumNameIsDroppedInCxxAndRefusedInPurePython) {
    const std::string json = R"({"session": "s", "error": "ERROR_RENEWAL_TOKEN_INVALID"})";
    // Only the session remains: 12 01 73, which is field 2, length 1 and "s".
    EXPECT_EQ(hex(from_json_cxx(json)), hex(from_text(R"(session: "s")")));
    const auto replies = run_proto_check({{{"op", "encode_json"}, {"message", kLoginSession}, {"json", json}}});
    ASSERT_EQ(replies.size(), 1u);
    // The refusal arrives as an ordinary reply with an "error" member, while the decoder's run
    // itself succeeds; a failed run would have stopped at the size check.
    EXPECT_TRUE(replies[0].contains("error"));
}

}  // namespace
}  // namespace velmcloud_pb_test
