// The two stored records, proto2: explicit presence and declared defaults, one body per envelope, fields of newer
// schemas kept; and whole records that go to pure Python and back unchanged.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>
#include <type_traits>

#include "pb_test_support.h"
#include "velmcloud_common/Account_Serializing.pb.h"
#include "velmcloud_common/Sync_Serializing.pb.h"

namespace velmcloud_pb_test {
namespace {

namespace account = com::velmora::account::proto;
namespace sync = com::velmora::sync::proto;

// The bodies share the oneof item_content, so a setter or a parsed member for one body clears
// whichever was set before. Both ways in, accessors and wire, must end with the same five bytes.
TEST(StoredRecords, ASecondBodyDropsTheFirst) {
    sync::Item_Data item;
    item.mutable_bookmark()->set_name("b");
    // Calling mutable_config() is enough to switch the oneof; the bookmark and its name are gone
    // before default_subscribe_mode is stored.
    item.mutable_config()->set_default_subscribe_mode(1);
    EXPECT_EQ(item.item_content_case(), sync::Item_Data::kConfig);
    EXPECT_FALSE(item.has_bookmark());
    // aa 01 is the tag of field 21, length-delimited (21 * 8 + 2 = 170, a two-byte varint); 02 is
    // the body's length and 08 01 is its field 1 with value 1. No trace of the bookmark may
    // precede it.
    EXPECT_EQ(hex(serialize(item)), "aa01020801");

    sync::Item_Data read;   // the same on the wire: the later member wins
    // 82 01 03 opens field 16, the bookmark, with three bytes that name it "b"; the config of
    // field 21 follows. Swapping the two members would leave the bookmark as the winner.
    ASSERT_TRUE(read.ParseFromString(unhex("82 01 03 0A 01 62 AA 01 02 08 01")));
    EXPECT_EQ(read.item_content_case(), sync::Item_Data::kConfig);
    EXPECT_EQ(hex(serialize(read)), "aa01020801");
}

TEST(StoredRecords, AbsentFieldsReadTheirDeclaredDefaultsAndPresentDefaultsAreKept) {
    sync::Bookmark_Data bookmark;
    ASSERT_TRUE(bookmark.ParseFromString(unhex("0A 01 62")));
    // Only field 1, the name, is on the wire. The has-call tells an absent flag from a stored one,
    // while the getter answers with the declared default, which is true for this flag and false
    // for announce_to_chat.
    EXPECT_FALSE(bookmark.has_send_myvlid_on_server());
    EXPECT_TRUE(bookmark.send_myvlid_on_server());
    EXPECT_FALSE(bookmark.announce_to_chat());
    // b0 01 is field 22 as a varint (22 * 8 + 0 = 176) and 00 is false. ParseFromString clears the
    // message first, so nothing from the earlier parse carries over. A stored false has to
    // override the default of true, or a user's choice to switch the flag off would be lost.
    ASSERT_TRUE(bookmark.ParseFromString(unhex("B0 01 00")));
    EXPECT_TRUE(bookmark.has_send_myvlid_on_server());
    EXPECT_FALSE(bookmark.send_myvlid_on_server());

    account::Account_Data record;
    // Setting an empty string still marks the field as present, so it is written as tag 12 (field
    // 2) with length 00. Only clear_password() takes it off the wire.
    record.set_password("");
    EXPECT_TRUE(record.has_password());
    EXPECT_EQ(hex(serialize(record)), "1200");
    record.clear_password();
    EXPECT_EQ(serialize(record), "");
}

TEST(StoredRecords, UnlistedFlagsAndNewerFieldsSurviveAParseAndASerialization) {
    sync::Item_Data item;
    // Three fields, out of order: 20 07 is manipulated with a number its enum does not list, ba 01
    // 01 78 is field 23, which the schema does not know, and 12 01 75 is item_uuid "u".
    ASSERT_TRUE(item.ParseFromString(unhex("20 07 BA 01 01 78 12 01 75")));
    // A proto2 enum is closed: the unlisted 7 goes to the unknown fields instead of the member, so
    // the field reads as absent and the getter gives its default. That makes two unknown fields
    // together with field 23.
    EXPECT_FALSE(item.has_manipulated());
    EXPECT_EQ(item.manipulated(), sync::Item_Data::ITEM_ADDED);
    EXPECT_EQ(item.item_uuid(), "u");
    EXPECT_EQ(item.GetReflection()->GetUnknownFields(item).field_count(), 2);
    // Known fields come first, then the unknown ones in the order they arrived: item_uuid moves to
    // the front, and 20 07 and field 23 follow with their bytes intact.
    EXPECT_EQ(hex(serialize(item)), "1201752007ba010178");
}

// Cipher bytes in the authentication-token package travel as bytes: the C++ accessors are those of a string
// field, the wire form is the same length-delimited field 3, and no reader refuses or complains.
TEST(StoredRecords, TheTokenPackageCarriesRawCipherBytes) {
    // Checked at compile time, since callers depend on the accessor's exact return type; declval
    // needs no real object here.
    static_assert(std::is_same_v<decltype(std::declval<account::Auth_Token_Package>().encrypted_encryption_password()),
                                 const std::string&>);
    account::Auth_Token_Package package;
    package.set_version(1);
    package.set_auth_token("t");
    package.set_encrypted_encryption_password(std::string("\xff\x00\x80", 3));
    package.set_encryption_tag("dGFn");
    package.set_iv("aXY=");
    // Created before the first serialization, so that the check on errors() covers both writing
    // and reading a value that is not valid UTF-8.
    Runtime_Log log;
    const std::string bytes = serialize(package);
    // Split by field: version 1, auth_token "t" and the three cipher bytes under tag 1a (field 3,
    // length 03) in the first literal, then fields 4 and 5 with four characters each.
    EXPECT_EQ(hex(bytes), "08011201741a03ff0080" "22046447466e" "2a046158593d");
    account::Auth_Token_Package read;
    ASSERT_TRUE(read.ParseFromString(bytes));
    // The length 3 is passed explicitly because the value holds a zero byte, at which a plain C
    // string would end.
    EXPECT_EQ(read.encrypted_encryption_password(), std::string("\xff\x00\x80", 3));
    EXPECT_TRUE(log.errors().empty());
    // The same bytes go through Python, which decodes them and writes them again; its hex must
    // match ours.
    const auto replies = run_proto_check(
        {{{"op", "decode"}, {"message", "com.velmora.account.proto.Auth_Token_Package"}, {"hex", hex(bytes)}}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["hex"], hex(bytes)) << replies[0].dump();
}

// One sample for the exchange with Python: a label for failure messages, the full message name
// that both sides look up, and the content in protobuf text format, which each side parses for
// itself.
struct Record {
    const char* what;
    const char* message;
    const char* text;
};

// The raw strings leave escapes such as \377 to the text-format parser. Several fields are set to
// false, 0 or -1 on purpose-relevant terms of presence: they must survive as present. In the
// items, item_type runs from 0 to 8 beside the matching body, but it is an ordinary field and does
// not select the oneof member. A field that no record names is not exercised by the round trip.
const Record kRecords[] = {
    {"a full account record", "com.velmora.account.proto.Account_Data",
     R"(email: "e@x" password: "bG9naW4ta2V5" uuid: "00010203-0405-0607-0809-0a0b0c0d0e0f" user_name: "n"
        encryption_password: "\000\377\001" global_items_uuid: "g" class_bookmark_version_uuid: "b"
        class_identity_version_uuid: "i" class_add_on_version_uuid: "a" class_config_version_uuid: "c"
        class_hotkey_profile_version_uuid: "h" class_whisper_list_version_uuid: "w" class_item_folder_version_uuid: "f"
        class_item_room_category_version_uuid: "r" class_group_chats_version_uuid: "gc" class_contact_version_uuid: "ct"
        session { id: "sess" } limits { limitID: 0 value: 10 } limits { limitID: 8 value: -1 }
        key: "\002k" backup_ed_key: "\002b"
        myvelmoraid_data { user_public_key: "\001" user_private_key { encrypted_user_private_key: "\002" }
                           account_creation_time: 72057594037927936 my_velmora_id: "\001\002" public_signature: "\003" }
        integration_cache { user_integration_id: "i1" user_integration_id: "i2"
          integration_cache { data { list { integration_id: "\001" type: TWITCH cache_valid_timestamp: 99 } }
                              signature: "\004" signing_certificate: "\005" timestamp: 7 } }
        myvelmoraid_user_certificate { cert: "\006" }
        avatar_data { info { map { state: AVATAR_STATE_ONLINE name: "img" } } timestamp: 5 sign: "\007" }
        push_token: "pt" permissions { permission: "p1" permission: "p2" }
        identifier_token { signature: "\010" sign_certificate: "\011" timestamp: 3 tags { tag: "t" } }
        auth_token_cache { auth_token: "at" renewal_token: "rt" }
        firebase_device_token: "fd" otp_renewal_token: "ot" device_id: "dv")"},
    {"a bookmark", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u0" sync_version_uuid: "v0" manipulated: ITEM_CHANGED last_known_version: "k0" item_type: 0
        parent: "p" sort_order: "1" timestamp: 1700000000
        bookmark { name: "b" address: "voice.example" port: 9987 nickname: "n" phonetic_nickname: "ph" identity: "id"
          server_password: "sp" default_channel: "dc" default_channel_password: "dcp" default_channel_id: 7
          capture_profile: "c" playback_profile: "pl" hotkey_profile: "h" autoconnect: true server_uid: "su"
          server_icon: "si" sound_pack: "s" show_server_query_clients: false subscription_mode: Current
          subscribed_channel_ids: 1 subscribed_channel_ids: 2 channel_passwords { channel_id: 3 password: "cp" }
          send_myvlid_on_server: false announce_to_chat: true resolved_server_nickname: "r" connect_muted: false })"},
    {"an identity", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u1" item_type: 1 identity { unique_identity: "u" id_name: "n" nickname: "k" phonetic_nickname: "p"
        is_default: true })"},
    {"a whisper list", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u2" item_type: 2 whisperlist { uuid: "w" name: "n" type: WLT_LIST groupType: -1 groupTargetMode: 2
        targetGroupID: 5 targetGroupName: "g" targetServerUid: "s" targetServerName: "sn"
        whisperListEntries { type: WET_CHANNEL name: "c" uid: "x" } whisperListEntries { type: WET_CLIENT } })"},
    {"a hotkey profile", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u3" item_type: 3 hotkeyprofile { uuid: "h" name: "n" is_default: false
        hotkeys { os: Linux event_type: 1 event_uuid: "e" event_mode: "m" keys { identifier: "i" key: "k" }
          action_type: 2 action_uuid: "a" action_discard: true action_mode: "am" action_flag: "f" action_description: "d"
          action_plugin: "p" action_away_message: "away" action_soundpack: "s" action_plugincommand: "pc"
          action_plugindescription: "pd" action_deviceuid: "du" action_devicename: "dn" action_target: "t"
          action_auto: false action_profiles: "pr" action_active_tab: true } })"},
    {"an add-on switch", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u4" item_type: 4 add_on { uuid: "a" enabled: false })"},
    {"the configuration", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u5" item_type: 5 config { default_subscribe_mode: 2 user_badges: "b1" user_badges: "b2"
        show_user_badges: false global_presence_token: "\377\000" vlchat_credentials { domain: "d" username: "u" password: "p" }
        vlchat_de_data { url: "u" identity: "i" username: "n" server_id: "s" address: "a" port: "9987" name: "nm" } })"},
    {"an item folder", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u6" item_type: 6 item_folder { folder_name: "f" folder_type: CONFIG })"},
    {"a group-chat category", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u7" item_type: 7 group_chats { category_name: "c" })"},
    {"a chat contact", "com.velmora.sync.proto.Item_Data",
     R"(item_uuid: "u8" item_type: 8 contact { chat_room_id: "r" custom_name: "n" custom_category: "c"
        notification_preference: NOTIFY_NONE is_favourite: true is_direct_chat: false myvlid: "m" chat_member_id: "cm" })"},
};

// Each record is sent twice, as our bytes to decode and as text for Python to encode itself, so
// both directions are tested from one source.
TEST(StoredRecords, RecordsGoToPurePythonAndBackUnchanged) {
    std::vector<nlohmann::json> commands;
    std::vector<std::string> ours;
    for (const auto& r : kRecords) {
        auto message = make_message(r.message);
        // A field or enum name that the schema lacks fails here, before Python is run; no trace is
        // set up in this loop, so the label is streamed by hand.
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(r.text, message.get())) << r.what;
        ours.push_back(serialize(*message));
        // The order of these two pushes fixes where the replies are found: record i has its decode
        // reply at 2 * i and its encode reply at 2 * i + 1, so record 3 owns replies 6 and 7.
        commands.push_back({{"op", "decode"}, {"message", r.message}, {"hex", hex(ours.back())}});
        commands.push_back({{"op", "encode_text"}, {"message", r.message}, {"text", r.text}});
    }
    const auto replies = run_proto_check(commands);
    // Fatal, because the loop below indexes the replies without further checks.
    ASSERT_EQ(replies.size(), 2 * std::size(kRecords));
    for (size_t i = 0; i < std::size(kRecords); ++i) {
        SCOPED_TRACE(kRecords[i].what);
        // Read back from the serialized bytes rather than reused from the text parse, so the dumps
        // compare what came through the wire.
        auto ours_read = make_message(kRecords[i].message);
        ASSERT_TRUE(ours_read->ParseFromString(ours[i]));
        // Ours, read by Python: the same fields, written back byte for byte.
        const auto& decoded = replies[2 * i];
        // The error entry is looked up only when the assertion fails, which is when it is known to
        // exist.
        ASSERT_FALSE(decoded.contains("error")) << decoded["error"];
        // Equal bytes alone would prove little, since unknown fields are also kept and written
        // back; the dumps compare the contents as well.
        EXPECT_EQ(decoded["dump"], dump(*ours_read));
        EXPECT_EQ(decoded["hex"], hex(ours[i]));
        // Python's, read by us.
        const auto& written = replies[2 * i + 1];
        ASSERT_FALSE(written.contains("error")) << written["error"];
        auto theirs = make_message(kRecords[i].message);
        ASSERT_TRUE(theirs->ParseFromString(unhex(written["hex"].get<std::string>())));
        EXPECT_EQ(dump(*theirs), dump(*ours_read));
        // Python's message is compared after our own serialization, so this line does not depend
        // on the order in which Python wrote the fields.
        EXPECT_EQ(hex(serialize(*theirs)), hex(ours[i]));
    }
}

}  // namespace
}  // namespace velmcloud_pb_test
