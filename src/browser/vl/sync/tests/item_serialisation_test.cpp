// Items to and from their stored messages: every class written here and read by protobuf's pure-Python
// runtime, messages written there (with fields this side does not model) read and updated here, and the
// envelope and body rules that are not plain copies.
#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "recording_log_sink.h"
#include "sync/item_serialisation.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync {
namespace {

using logging::LogLevel_ERROR;
using logging::LogLevel_WARNING;

// The python side: decodes Item_Data messages (hex lines on standard input) into JSON with the schema's
// field names, only fields that are set, or builds messages from JSON (with raw unknown bytes appended to
// the body) and answers their hex.
constexpr char kPython[] = R"(
import json, os, sys
os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"
sys.path.insert(0, sys.argv[1])
from google.protobuf import json_format
import Sync_Serializing_pb2 as pb
for line in sys.stdin:
    op, arg = line.split(" ", 1)
    if op == "decode":
        m = pb.Item_Data()
        m.ParseFromString(bytes.fromhex(arg.strip()))
        body = m.WhichOneof("item_content")
        unknown = getattr(m, body).UnknownFields() if body else []
        print(json.dumps({"m": json_format.MessageToDict(m, preserving_proto_field_name=True),
                          "unknown": [f.field_number for f in unknown]}))
    else:
        wanted = json.loads(arg)
        m = pb.Item_Data()
        json_format.ParseDict(wanted["m"], m)
        body = m.WhichOneof("item_content")
        sub = getattr(m, body)
        sub.ParseFromString(sub.SerializeToString() + bytes.fromhex(wanted["extra"]))
        print(m.SerializeToString().hex())
)";

std::vector<std::string> python(const std::vector<std::string>& lines) {
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  const auto r = velmora_test::run_python(kPython, {VELMCLOUD_PB_PYTHON_DIR}, input, std::chrono::seconds(120));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < r.out.size()) {
    const size_t end = r.out.find('\n', start);
    out.push_back(r.out.substr(start, end - start));
    start = end == std::string::npos ? r.out.size() : end + 1;
  }
  return out;
}

std::string hex(const std::string& bytes) { return velmora_test::to_hex(bytes.data(), bytes.size()); }

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Numbered versions, so that each drawn UUID is known.
struct Counting_Uuids {
  int next = 0;
  Item_Serialisation serialisation{[this] { return "uuid-" + std::to_string(++next); }};
};

// A fresh envelope for an add, then the body.
template <class T, class Write>
std::string added(const Item_Serialisation& s, const T& item, Write write) {
  Item_Data data;
  s.write_item_envelope(item, data);
  return (s.*write)(data, item);
}

TEST(ItemSerialisation, EveryClassWrittenHereReadsTheSameInTheSecondRuntime) {
  Counting_Uuids u;
  const auto& s = u.serialisation;

  Bookmark bookmark;
  bookmark.uuid = "b-1";
  bookmark.location = Sync_Location::remote;
  bookmark.parent_id = "f-1";
  bookmark.sort_order = "0002";
  bookmark.name = "Home";
  bookmark.address = "voice.example";
  bookmark.port = 10011;
  bookmark.server_password = "pw-4c7e91";
  bookmark.default_channel_id = 1ull << 40;
  bookmark.subscription_mode = 2;
  bookmark.send_myvlid = false;
  bookmark.subscribed_channel_ids = {9, 3};
  bookmark.channel_passwords = {{9, "nine"}, {3, "three"}};

  Folder folder;
  folder.name = "Servers";
  folder.folder_type = Folder::bookmark_folder;

  Identity identity;
  identity.uuid = "i-1";
  identity.identity = "exported";
  identity.name = "Main";
  identity.is_default = true;

  HotKeyProfile profile;
  profile.uuid = "h-1";
  profile.profile_uuid = "p-1";
  profile.name = "Default";
  HotKey hotkey;
  hotkey.os = 2;
  hotkey.keys = {"keyboard:A", "keyboard:B"};
  hotkey.action_type = 320;
  hotkey.action_active_tab = true;
  hotkey.extra_text = "not stored";
  profile.hotkeys.push_back(hotkey);

  WhisperList whisper;
  whisper.uuid = "w-1";
  whisper.list_uuid = "l-1";
  whisper.list_type = 1;
  whisper.target_group_id = 7;
  whisper.entries = {{2, "Lobby", "c-1"}, {1, "Ann", "u-1"}};

  Contact contact;
  contact.uuid = "c-1";
  contact.chat_room_id = "room";
  contact.myvlid = "mv-1";
  contact.notification_preference = 3;
  contact.is_favourite = true;

  Config config;
  config.uuid = "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
  config.default_subscribe_mode = 0;
  config.show_user_badges = false;
  config.user_badges = {"b1", "b2"};
  config.chat_servers.push_back({"__CENTRAL__", "id", "user", "sid", "addr", "443", "Central"});

  Addon addon;
  addon.uuid = "a-1";
  addon.addon_uuid = "addon";
  addon.enabled = true;

  const std::vector<std::string> written = {
      added(s, bookmark, &Item_Serialisation::bookmark_to_string),
      added(s, folder, &Item_Serialisation::folder_to_string),
      added(s, identity, &Item_Serialisation::identity_to_string),
      added(s, profile, &Item_Serialisation::hotkey_profile_to_string),
      added(s, whisper, &Item_Serialisation::whisper_list_to_string),
      added(s, contact, &Item_Serialisation::contact_to_string),
      added(s, config, &Item_Serialisation::config_to_string),
      added(s, addon, &Item_Serialisation::addon_to_string),
  };
  std::vector<std::string> commands;
  for (const auto& w : written) commands.push_back("decode " + hex(w));
  const auto answers = python(commands);
  ASSERT_EQ(answers.size(), written.size());

  // What protobuf's own JSON mapping prints (64-bit numbers as text, enums by name, set fields only).
  const nlohmann::json expected[] = {
      R"({"item_uuid":"b-1","sync_version_uuid":"uuid-1","item_type":0,"parent":"f-1","sort_order":"0002",
          "bookmark":{"name":"Home","address":"voice.example","port":10011,"nickname":"","phonetic_nickname":"",
          "identity":"","server_password":"pw-4c7e91","default_channel":"","default_channel_password":"",
          "default_channel_id":"1099511627776","capture_profile":"","playback_profile":"","hotkey_profile":"",
          "autoconnect":false,"server_uid":"","sound_pack":"","show_server_query_clients":false,
          "subscription_mode":"Current","subscribed_channel_ids":["3","9"],
          "channel_passwords":[{"channel_id":"3","password":"three"},{"channel_id":"9","password":"nine"}],
          "send_myvlid_on_server":false,"announce_to_chat":false,"resolved_server_nickname":"",
          "connect_muted":false}})"_json,
      R"({"item_uuid":"uuid-2","item_type":6,"parent":"","sort_order":"",
          "item_folder":{"folder_name":"Servers","folder_type":"BOOKMARK"}})"_json,
      R"({"item_uuid":"i-1","item_type":1,"parent":"","sort_order":"",
          "identity":{"unique_identity":"exported","id_name":"Main","nickname":"","phonetic_nickname":"",
          "is_default":true}})"_json,
      R"({"item_uuid":"h-1","item_type":3,"parent":"","sort_order":"",
          "hotkeyprofile":{"uuid":"p-1","name":"Default","is_default":false,"hotkeys":[{"os":"Linux",
          "event_type":0,"event_uuid":"","event_mode":"","keys":[{"identifier":"keyboard:A"},
          {"identifier":"keyboard:B"}],"action_type":320,"action_uuid":"","action_discard":false,
          "action_mode":"","action_flag":"","action_description":"","action_plugin":"",
          "action_away_message":"","action_soundpack":"","action_plugincommand":"",
          "action_plugindescription":"","action_deviceuid":"","action_devicename":"","action_target":"",
          "action_auto":false,"action_profiles":"","action_active_tab":true}]}})"_json,
      R"({"item_uuid":"w-1","item_type":2,"parent":"","sort_order":"",
          "whisperlist":{"uuid":"l-1","name":"","type":"WLT_LIST","groupType":0,"groupTargetMode":0,
          "targetGroupID":"7","targetGroupName":"","targetServerUid":"","targetServerName":"",
          "whisperListEntries":[{"type":"WET_CHANNEL","name":"Lobby","uid":"c-1"},
          {"type":"WET_CLIENT","name":"Ann","uid":"u-1"}]}})"_json,
      R"({"item_uuid":"c-1","item_type":8,"parent":"","sort_order":"",
          "contact":{"chat_room_id":"room","custom_name":"","custom_category":"",
          "notification_preference":"NOTIFY_NONE","is_favourite":true,"is_direct_chat":false,"myvlid":"mv-1",
          "chat_member_id":""}})"_json,
      R"({"item_uuid":"11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa","item_type":5,"parent":"","sort_order":"",
          "config":{"default_subscribe_mode":1,"user_badges":["b1","b2"],"show_user_badges":false,
          "vlchat_de_data":[{"url":"__CENTRAL__","identity":"id","username":"user","server_id":"sid",
          "address":"addr","port":"443","name":"Central"}]}})"_json,
      R"({"item_uuid":"a-1","item_type":4,"parent":"","sort_order":"",
          "add_on":{"uuid":"addon","enabled":true}})"_json,
  };
  for (size_t i = 0; i < written.size(); ++i) {
    const auto answer = nlohmann::json::parse(answers[i]);
    EXPECT_EQ(answer["m"], expected[i]) << i;
  }

  // And back here: each reads as the item written (equality ignores the version drawn for the remote one).
  EXPECT_EQ(s.bookmark_from_string(written[0], Sync_Location::remote), bookmark);
  EXPECT_EQ(s.bookmark_from_string(written[0], Sync_Location::remote).sync_version_uuid, "uuid-1");
  Folder folderBack = folder;
  folderBack.uuid = "uuid-2";  // the writer drew one; the object kept its empty id
  EXPECT_TRUE(folder.uuid.empty());
  EXPECT_EQ(s.folder_from_string(written[1], Sync_Location::local), folderBack);
  EXPECT_EQ(s.identity_from_string(written[2], Sync_Location::local), identity);
  EXPECT_EQ(s.hotkey_profile_from_string(written[3], Sync_Location::local), profile);
  EXPECT_TRUE(s.hotkey_profile_from_string(written[3], Sync_Location::local).hotkeys[0].extra_text.empty());
  EXPECT_TRUE(s.whisper_list_from_string(written[4], Sync_Location::local) == whisper);
  EXPECT_EQ(s.contact_from_string(written[5], Sync_Location::local), contact);
  Config configBack = config;
  configBack.default_subscribe_mode = 1;
  EXPECT_EQ(s.config_from_string(written[6], Sync_Location::local), configBack);
  EXPECT_EQ(s.addon_from_string(written[7], Sync_Location::local), addon);
}

TEST(ItemSerialisation, AnUpdateKeepsWhatThisSideDoesNotModel) {
  Counting_Uuids u;
  const auto& s = u.serialisation;
  // Written elsewhere: a server icon, channel ids 9, 3, 9, two passwords for channel 5, and an unknown field
  // 99 (varint 7) in the body.
  const nlohmann::json bookmark = R"({"m": {"item_uuid": "b-7", "sync_version_uuid": "v-1", "timestamp": "1234",
      "bookmark": {"name": "Elsewhere", "server_icon": "icon-1", "subscribed_channel_ids": ["9", "3", "9"],
      "channel_passwords": [{"channel_id": "5", "password": "first"}, {"channel_id": "5", "password": "second"}]}},
      "extra": "980607"})"_json;
  const nlohmann::json config = R"({"m": {"item_uuid": "cfg", "config": {"default_subscribe_mode": 9,
      "global_presence_token": "AAEC", "vlchat_credentials": {"domain": "d", "username": "u", "password": "p"}}},
      "extra": ""})"_json;
  const nlohmann::json hotkeys = R"({"m": {"item_uuid": "h", "hotkeyprofile": {"hotkeys": [{"keys": [
      {"identifier": "keyboard:A", "key": "stored key"}]}]}}, "extra": ""})"_json;
  const auto built = python({"encode " + bookmark.dump(), "encode " + config.dump(), "encode " + hotkeys.dump()});
  ASSERT_EQ(built.size(), 3u);

  velmora_test::Recording_Sink sink;
  Item_Data stored;
  ASSERT_TRUE(stored.ParseFromString(unhex(built[0])));
  Bookmark b = s.bookmark_from_data(stored, Sync_Location::remote);
  EXPECT_EQ(b.subscribed_channel_ids, (std::set<uint64_t>{3, 9}));
  EXPECT_EQ(b.channel_passwords, (std::map<uint64_t, std::string>{{5, "first"}}));
  EXPECT_EQ(b.sync_version_uuid, "v-1");
  EXPECT_EQ(b.timestamp, 1234u);
  EXPECT_TRUE(b.send_myvlid);  // absent field 22 reads as its default
  b.name = "Changed";

  Item_Data stored_config;
  ASSERT_TRUE(stored_config.ParseFromString(unhex(built[1])));
  Config c = s.config_from_data(stored_config, Sync_Location::local);
  EXPECT_EQ(c.default_subscribe_mode, 1);
  EXPECT_TRUE(c.show_user_badges);  // absent reads as shown
  EXPECT_EQ(sink.messages(LogLevel_WARNING, "SyncImpl"), std::vector<std::string>{"Unknown default subscribe mode"});

  Item_Data stored_hotkeys;
  ASSERT_TRUE(stored_hotkeys.ParseFromString(unhex(built[2])));
  HotKeyProfile h = s.hotkey_profile_from_data(stored_hotkeys, Sync_Location::local);
  ASSERT_EQ(h.hotkeys.size(), 1u);
  EXPECT_EQ(h.hotkeys[0].keys, std::vector<std::string>{"keyboard:A"});

  // Updates write into the stored messages.
  const auto answers = python({"decode " + hex(s.bookmark_to_string(stored, b)),
                               "decode " + hex(s.config_to_string(stored_config, c)),
                               "decode " + hex(s.hotkey_profile_to_string(stored_hotkeys, h))});
  ASSERT_EQ(answers.size(), 3u);
  const auto back = nlohmann::json::parse(answers[0]);
  EXPECT_EQ(back["m"]["bookmark"]["name"], "Changed");
  EXPECT_EQ(back["m"]["bookmark"]["server_icon"], "icon-1");
  EXPECT_EQ(back["m"]["bookmark"]["subscribed_channel_ids"], nlohmann::json({"3", "9"}));
  EXPECT_EQ(back["m"]["bookmark"]["channel_passwords"],
            nlohmann::json::parse(R"([{"channel_id":"5","password":"first"}])"));
  EXPECT_EQ(back["m"]["sync_version_uuid"], "v-1");  // an update keeps the stored envelope
  EXPECT_EQ(back["unknown"], nlohmann::json({99}));
  const auto configBack = nlohmann::json::parse(answers[1]);
  EXPECT_EQ(configBack["m"]["config"]["global_presence_token"], "AAEC");
  EXPECT_EQ(configBack["m"]["config"]["vlchat_credentials"]["domain"], "d");
  const auto hotkeysBack = nlohmann::json::parse(answers[2]);
  EXPECT_EQ(hotkeysBack["m"]["hotkeyprofile"]["hotkeys"][0]["keys"],
            nlohmann::json::parse(R"([{"identifier":"keyboard:A"}])"));
}

TEST(ItemSerialisation, EnvelopeRules) {
  Counting_Uuids u;
  const auto& s = u.serialisation;
  Identity remote;
  remote.uuid = "i-1";
  remote.location = Sync_Location::remote;
  Item_Data first, second, local;
  s.write_item_envelope(remote, first);
  s.write_item_envelope(remote, second);
  EXPECT_NE(first.sync_version_uuid(), second.sync_version_uuid());
  Identity here;
  here.uuid = "i-2";
  s.write_item_envelope(here, local);
  EXPECT_FALSE(local.has_sync_version_uuid());

  // A remote record without a version gets one; a local record keeps none.
  Item_Data record;
  record.set_item_uuid("i-3");
  record.set_sync_version_uuid("");
  record.mutable_identity()->set_id_name("x");
  const Identity asRemote = s.identity_from_data(record, Sync_Location::remote);
  EXPECT_FALSE(asRemote.sync_version_uuid.empty());
  record.set_sync_version_uuid("v-9");
  EXPECT_TRUE(s.identity_from_data(record, Sync_Location::local).sync_version_uuid.empty());

  // A location that is neither is input from a record: logged, and the record reads as absent.
  velmora_test::Recording_Sink sink;
  EXPECT_EQ(s.identity_from_data(record, static_cast<Sync_Location>(7)), empty_item<Identity>());
  const auto errors = sink.messages(LogLevel_ERROR, "SyncImpl");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Invalid sync location: 7", 0), 0u);
}

TEST(ItemSerialisation, BodyRulesAndBadInput) {
  Counting_Uuids u;
  const auto& s = u.serialisation;
  velmora_test::Recording_Sink sink;

  // Bytes that do not parse give the empty item.
  EXPECT_EQ(s.bookmark_from_string("\xff\xff\xff", Sync_Location::local), empty_item<Bookmark>());
  EXPECT_TRUE(s.whisper_list_from_string("\xff\xff\xff", Sync_Location::local).entries.empty());

  // Another class's body reads as the body message's defaults.
  Item_Data identity;
  identity.set_item_uuid("i");
  identity.mutable_identity()->set_id_name("n");
  const Bookmark fromIdentity = s.bookmark_from_data(identity, Sync_Location::local);
  EXPECT_EQ(fromIdentity.port, 0u);
  EXPECT_TRUE(fromIdentity.send_myvlid);
  EXPECT_FALSE(fromIdentity.connect_muted);

  // A folder of identities reads as the empty folder; a folder of another kind writes nothing.
  Item_Data folder;
  folder.set_item_uuid("f");
  folder.mutable_item_folder()->set_folder_name("n");
  folder.mutable_item_folder()->set_folder_type(::com::velmora::myvelmora::proto::synchronization::IDENTITY);
  EXPECT_EQ(s.folder_from_data(folder, Sync_Location::local), empty_item<Folder>());
  Folder odd;
  odd.folder_type = 0;
  Item_Data out;
  EXPECT_EQ(s.folder_to_string(out, odd), "");

  // Numbers outside the stored enumerations are written as 0.
  Bookmark bookmark;
  bookmark.subscription_mode = 5;
  WhisperList whisper;
  whisper.list_type = 4;
  whisper.entries = {{9, "x", "y"}};
  Item_Data b, w;
  ASSERT_TRUE(b.ParseFromString(s.bookmark_to_string(b, bookmark)));
  EXPECT_EQ(b.bookmark().subscription_mode(), 0);
  ASSERT_TRUE(w.ParseFromString(s.whisper_list_to_string(w, whisper)));
  EXPECT_EQ(w.whisperlist().type(), 0);
  EXPECT_EQ(w.whisperlist().whisperlistentries(0).type(), 0);

  // A writer replaces a body of another class.
  Item_Data reused;
  reused.mutable_identity()->set_id_name("old");
  s.addon_to_string(reused, Addon());
  EXPECT_FALSE(reused.has_identity());
  EXPECT_TRUE(reused.has_add_on());

  EXPECT_EQ(sink.messages(LogLevel_ERROR, "SyncImpl"),
            (std::vector<std::string>{"Unknown item folder type in create folder",
                                      "Unknown item folder type in serialize folder",
                                      "Invalid protobuf whisperlist type: 4", "Invalid protobuf whisperentry type: 9"}));
  EXPECT_EQ(sink.messages(LogLevel_WARNING, "SyncImpl"),
            std::vector<std::string>{"Invalid bookmark subscribe mode: 5"});
}

// Stored texts come back from the item store and the library: one past the size bound, or nesting deeper than
// an item's messages do (groups of unknown fields, which protobuf reads recursively), does not parse; an item
// at the bound's edge does.
TEST(ItemSerialisation, ATextPastTheSizeOrNestingBoundDoesNotParse) {
  const auto varint = [](uint32_t value) {
    std::string out;
    for (; value >= 0x80; value >>= 7) out += static_cast<char>(value | 0x80);
    return out + static_cast<char>(value);
  };
  // An item whose uuid field holds `length` bytes.
  const auto with_uuid_of = [&](size_t length) {
    return std::string(1, static_cast<char>((2 << 3) | 2)) + varint(static_cast<uint32_t>(length)) + std::string(length, 'u');
  };
  // An item of exactly `size` bytes (its uuid's length takes as many bytes as the bound's does).
  const auto of_size = [&](size_t size) { return with_uuid_of(size - 1 - varint(static_cast<uint32_t>(kMaxItemTextBytes)).size()); };
  // `depth` groups of an unknown field, each inside the last.
  const auto nested = [&](int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += varint((100u << 3) | 3);
    for (int i = 0; i < depth; ++i) out += varint((100u << 3) | 4);
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"a small item", with_uuid_of(36), true},
      {"nesting at the bound", nested(kMaxItemNesting), true},
      {"nesting just past the bound", nested(kMaxItemNesting + 1), false},
      {"nesting far past it", nested(100000), false},
      {"a text at the size bound", of_size(kMaxItemTextBytes), true},
      {"a text past the size bound", of_size(kMaxItemTextBytes + 1), false},
  };
  // The bound is ours: protobuf's own nesting limit lies past it.
  ASSERT_LT(kMaxItemNesting, google::protobuf::io::CodedInputStream::GetDefaultRecursionLimit());
  for (const auto& c : cases) {
    Item_Data data;
    EXPECT_EQ(parse_item_data(c.text, data), c.parses) << c.name;
  }
  // What the item store and the library hand on reads through the same bound.
  const Item_Serialisation serialisation;
  EXPECT_TRUE(serialisation.bookmark_from_string(with_uuid_of(kMaxItemTextBytes), Sync_Location::local).uuid.empty());
}

}  // namespace
}  // namespace com::velmora::client::ui::sync
