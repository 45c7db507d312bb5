// The readers of library state on the real library connected to the test voice server: property keys and the
// library's names, the server, channel, client and connection maps with the values the server sent, the small
// queries, capabilities and quotas, and the appliers as the server receives their edits.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bridge_loopback.h"
#include "test_tools.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/json_property_map.h"
#include "voice_bridge/library_memory.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/own_client_properties.h"
#include "voice_bridge/property_names.h"
#include "voice_bridge/server_info.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::Bridge_Loopback_Test;

// 2^64 - 1 as the server writes it. It shows how each reader narrows a value: the server's icon id
// becomes int32 -1, the channel's and Bob's become 4294967295, and the bandwidth stays this very
// text.
constexpr const char* kAllBits = "18446744073709551615";
// The smallest positive integer that a double cannot hold. An id that passed through a double
// would come back as 9007199254740992, and the channel would not be found.
constexpr uint64_t kBigChannel = 9007199254740993ull;  // 2^53 + 1

// Rows of the page's property maps: kind, id, page key, the library's name, the value's type.
json propertyRows() {
  std::ifstream in(std::string(VELMORA_TEST_DIR) + "/property_rows.json");
  // A missing or malformed table throws here, so the tests that walk the rows cannot pass by
  // looping over nothing.
  return json::parse(in);
}

// Turns the index of the stored alternative into the type word used in the rows. The numbers
// follow the order of alternatives in VariantType, so reordering those means changing this switch.
// An index without a word is printed as a number, which lets a failed comparison show what was
// stored.
std::string typeOf(const VariantType& value) {
  switch (value.index()) {
    case 1: return "bool";
    case 3: return "int32";
    case 4: return "uint32";
    case 6: return "uint64";
    case 7: return "double";
    case 8: return "text";
    default: return "index " + std::to_string(value.index());
  }
}

// Asks the library itself for a property's name, as the reference for the page keys. Kinds 1 to 3
// have their own calls, while server connections (4) and client connections (5) share the default
// one. An error comes back as text, so it fails the comparison in the caller and shows its code.
std::string libraryName(int kind, uint64_t id) {
  char* name = nullptr;
  uint32_t error = 0;
  switch (kind) {
    case 1: error = vl3client_getClientPropertyName(id, &name); break;
    case 2: error = vl3client_getChannelPropertyName(id, &name); break;
    case 3: error = vl3client_getServerPropertyName(id, &name); break;
    default: error = vl3client_getConnectionPropertyName(id, &name); break;
  }
  return error == 0 ? takeLibraryText(name) : "error " + std::to_string(error);
}

// Three channels, the own client (2), Bob (8) with values at the edges of their types, and Eve (9) without an
// account id; the server's version and limits as `initserver` says.
json handshake(const json& initserver = json::object()) {
  json values = {{"virtualserver_icon_id", kAllBits},
                 {"virtualserver_max_download_total_bandwidth", kAllBits},
                 {"virtualserver_capability_extensions", "FILETIME,STREAM_P2P"},
                 {"virtualserver_version", "3.13.7 [Build: 5680277999]"},
                 {"virtualserver_total_packetloss_speech", "0.25"}};
  // The quotas and totals come with the server's later update.
  json updated = {{"virtualserver_upload_quota", "100"},
                  {"virtualserver_download_quota", "4294967295"},
                  {"virtualserver_month_bytes_downloaded", "123"},
                  {"virtualserver_month_bytes_uploaded", "456"}};
  for (const auto& [key, value] : initserver.items()) {
    // Keys with "quota" in them go into the later update, the others into initserver. A caller's
    // virtualserver_storage_quota therefore arrives after the channel list, while a caller's
    // virtualserver_version replaces the default above.
    if (key.find("quota") != std::string::npos) {
      updated[key] = value;
    } else {
      values[key] = value;
    }
  }
  std::string update = "notifyserverupdated";
  // Values are appended as they are, so they must be JSON strings (get throws for a number) and
  // already escaped: a space would start a new key, which is why the topic below is written with
  // \s.
  for (const auto& [key, value] : updated.items()) update += " " + key + "=" + value.get<std::string>();
  // The channels come before the clients, whose ctid names them. The update follows the end of the
  // list, so a test that reads quotas has to wait for it.
  return {{"initserver", values},
          {"after_initserver",
           {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
            " channel_storage_quota=7|cid=2 cpid=0 channel_name=Talk channel_topic=chat\\shere channel_maxclients=10"
            " channel_flag_permanent=1 channel_order=1|cid=" +
                std::to_string(kBigChannel) +
                " cpid=2 channel_name=Deep channel_icon_id=18446744073709551615 channel_flag_permanent=1",
            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester"
            " client_unique_identifier=me= client_myvelmora_id=acc-me client_user_tag={\"tag\":\"own\"}",
            "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=8 client_nickname=Bob"
            " client_unique_identifier=AAECAwQFBgcICQoLDA0ODxAREhM= client_icon_id=18446744073709551615"
            " client_away=1 client_away_message=lunch client_month_bytes_downloaded=11"
            " client_month_bytes_uploaded=22 client_totalconnections=4294967295 client_volume_modificator=-3.5"
            " client_myvelmora_id=acc-bob client_user_tag={\"tag\":\"dev\",\"myvl_token\":\"t1\"}"
            " client_default_channel_password=secret client_server_password=secret",
            "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=Eve client_unique_identifier=x"
            " client_user_tag={\"tag\":\"dev\",\"myvl_token\":\"t1\"}",
            "channellistfinished", update}}};
}

// The rows tie three names together: the id, the library's name and the page key. The fixed cases
// after the loop cover what a table of pairs cannot, such as aliases, unknown names and kinds
// without a reverse lookup.
TEST_F(Bridge_Loopback_Test, EveryPageKeyNamesThePropertyTheLibraryNames) {
  for (const auto& row : propertyRows()) {
    const auto kind = static_cast<PropertyKind>(row["kind"].get<int>());
    const uint64_t id = row["id"];
    const std::string key = row["key"];
    SCOPED_TRACE(key);
    EXPECT_EQ(libraryName(row["kind"], id), row["library"].get<std::string>());
    EXPECT_EQ(propertyNameFromId(kind, id), key);
    EXPECT_EQ(getPropertyPageName(kind, id), key);
    // The lookup from name to id throws "not implemented" for both connection kinds, as checked
    // further down, so those rows are tested in one direction.
    if (kind != PropertyKind::ServerConnection && kind != PropertyKind::ClientConnection) {
      EXPECT_EQ(propertyIdFromName(key, kind), id);
    }
  }
  // The other direction's edges.
  EXPECT_EQ(propertyIdFromName("fileStorageQuota", PropertyKind::VirtualServer), 88u);
  // Two page names lead to id 88, but the id gives back just "storageQuota". Going from name to id
  // and back can therefore change the name.
  EXPECT_EQ(propertyIdFromName("storageQuota", PropertyKind::VirtualServer), 88u);
  EXPECT_EQ(propertyNameFromId(PropertyKind::VirtualServer, 88), "storageQuota");
  EXPECT_EQ(propertyIdFromName("unique_identifier", PropertyKind::Client), 0u);
  EXPECT_EQ(propertyIdFromName("flagPassword", PropertyKind::Channel), 12u);
  EXPECT_EQ(propertyNameFromId(PropertyKind::ClientConnection, 2), "connectedTime");
  EXPECT_EQ(propertyNameFromId(PropertyKind::ClientConnection, 28), "server2clientPacketlossSpeech");
  // A kind outside the named ones gives an empty name, whereas PropertyKind::Invalid throws.
  EXPECT_EQ(propertyNameFromId(static_cast<PropertyKind>(6), 1), "");
  // Returns the exception's text, or "nothing" when the call returns normally, so a lookup that
  // stops throwing fails the comparison instead of passing unnoticed.
  const auto raises = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "nothing";
  };
  EXPECT_EQ(raises([] { propertyIdFromName("noSuchThing", PropertyKind::Client); }), "convert error");
  EXPECT_EQ(raises([] { propertyIdFromName("ping", PropertyKind::ClientConnection); }), "not implemented");
  EXPECT_EQ(raises([] { propertyIdFromName("ping", PropertyKind::ServerConnection); }), "not implemented");
  EXPECT_EQ(raises([] { propertyIdFromName("name", PropertyKind::Invalid); }), "Cannot call with invalid property kind");
  EXPECT_EQ(raises([] { propertyNameFromId(PropertyKind::Invalid, 1); }), "Cannot call with invalid property kind");
  EXPECT_EQ(raises([] { propertyNameFromId(PropertyKind::Client, 90); }), "convert error");
  // For the same unknown id propertyNameFromId throws and this one answers with an empty text, so
  // a caller of this function has to check for the empty name.
  EXPECT_EQ(getPropertyPageName(PropertyKind::Client, 90), "");
  // Passwords, signatures and login data never reach the page.
  for (const uint64_t hidden : {13, 14, 19, 20, 21, 23, 30, 31, 63, 68}) {
    EXPECT_FALSE(isUiProperty(PropertyKind::Client, hidden)) << hidden;
  }
  // The counterpart of the loop: a filter that hid everything would pass the loop but fail here.
  EXPECT_TRUE(isUiProperty(PropertyKind::Client, 7));
}

// Decimal values are whole finite numbers, read alike in every locale: a server's "inf" or "nan" is no value.
TEST_F(Bridge_Loopback_Test, DecimalValuesThatAreNoFiniteNumberAreLeftOut) {
  json script = handshake({{"virtualserver_priority_speaker_dimm_modificator", "inf"}});
  // Appended last, so it reaches the library after Bob has entered with the valid modificator
  // -3.5.
  script["after_initserver"].push_back("notifyclientupdated clid=8 client_volume_modificator=nan");
  auto server = startServer(script);
  const uint64_t id = connect(*server);
  ASSERT_EQ(status(id), 4);
  // The key is there with -3.5 until the update arrives, so its disappearance shows that "nan"
  // replaced the old value and was then left out.
  ASSERT_TRUE(client_test::eventually([&] { return !buildClientInfo(id, 8).count("volumeModificator"); }));
  const PropertyMap serverMap = buildServerProperties(id);
  EXPECT_EQ(serverMap.count("prioritySpeakerDimmModificator"), 0u);
  // A good decimal from the same initserver is still there: one bad value costs its own key, not
  // the map.
  EXPECT_EQ(serverMap.at("totalPacketLossSpeech"), VariantType(0.25));
}

TEST_F(Bridge_Loopback_Test, MapsHoldTheServersValuesWithTheTypesOfTheirKeys) {
  auto server = startServer(handshake());
  const uint64_t id = connect(*server);
  ASSERT_EQ(status(id), 4);

  const PropertyMap serverMap = buildServerProperties(id);
  const PropertyMap channelMap = buildChannelInfo(id, kBigChannel);
  const PropertyMap bobMap = buildClientInfo(id, 8);
  const PropertyMap ownMap = buildClientInfo(id, 2);
  // Client id 0 asks for the figures of the server connection, whose keys are the rows of kind 4.
  // A real client id, as in the next test, gives the keys of kind 5.
  const PropertyMap serverConnection = buildConnectionInfo(id, 0);
  std::set<std::string> serverConnectionKeys;
  for (const auto& row : propertyRows()) {
    const int kind = row["kind"];
    const std::string key = row["key"];
    // Kind 5 has no map here and is skipped; client connections have a test of their own below.
    const PropertyMap* map = kind == 1 ? &bobMap : kind == 2 ? &channelMap : kind == 3 ? &serverMap
                             : kind == 4 ? &serverConnection : nullptr;
    if (kind == 4) serverConnectionKeys.insert(key);
    if (!map || !map->count(key)) continue;  // a value the server did not send is left out
    EXPECT_EQ(typeOf(map->at(key)), row["type"].get<std::string>()) << key;
  }
  // The loop above passes over keys that a map lacks. This goes the other way, so a key in the
  // connection map that no row lists is caught.
  for (const auto& [key, value] : serverConnection) EXPECT_EQ(serverConnectionKeys.count(key), 1u) << key;

  // The low 32 bits of kAllBits are all set, which reads as -1 in a signed 32-bit value. For the
  // channel and for Bob the same bits appear unsigned, widened to uint64.
  EXPECT_EQ(serverMap.at("iconId"), VariantType(int32_t{-1}));
  EXPECT_EQ(serverMap.at("maxDownloadTotalBandwidth"), VariantType(kAllBits));
  EXPECT_EQ(serverMap.at("name"), VariantType("Velmora test server"));
  EXPECT_EQ(serverMap.at("totalPacketLossSpeech"), VariantType(0.25));
  EXPECT_EQ(serverMap.count("password"), 0u);
  EXPECT_EQ(channelMap.at("iconId"), VariantType(uint64_t{4294967295u}));
  EXPECT_EQ(channelMap.at("name"), VariantType("Deep"));
  EXPECT_EQ(channelMap.count("password"), 0u);
  EXPECT_EQ(bobMap.at("iconId"), VariantType(uint64_t{4294967295u}));
  EXPECT_EQ(bobMap.at("away"), VariantType(true));
  // The server sent 4294967295, which wraps to -1 because this key holds a signed 32-bit number.
  EXPECT_EQ(bobMap.at("totalConnections"), VariantType(int32_t{-1}));
  EXPECT_EQ(bobMap.at("volumeModificator"), VariantType(-3.5));
  // The passwords the server sent are never part of a page map.
  EXPECT_EQ(bobMap.count("defaultChannelPassword"), 0u);
  EXPECT_EQ(bobMap.count("serverPassword"), 0u);

  // Another client's user tag only with the verifier's consent; the own one always.
  EXPECT_EQ(bobMap.at("userTag"), VariantType(""));
  EXPECT_EQ(ownMap.at("userTag"), VariantType("{\"tag\":\"own\"}"));
  // The verifier is a shared instance and its callback refers to the local `asked`. It has to be
  // disabled before this test ends, or later tests would call into a vector that is gone.
  const auto verifier = UserTagVerifier::instance();
  std::vector<std::string> asked;
  verifier->enable([&](const std::string& account, const std::string& tag, const std::string& token) {
    asked.push_back(account + " " + tag + " " + token);
    return token == "t1";
  });
  EXPECT_EQ(buildClientInfo(id, 8).at("userTag"), VariantType("{\"tag\":\"dev\",\"myvl_token\":\"t1\"}"));
  EXPECT_EQ(buildClientInfo(id, 9).at("userTag"), VariantType(""));  // no account id: not even asked
  // The account, the "tag" member and the token are passed separately, taken out of Bob's JSON.
  // The one entry also shows that Eve's map did not reach the callback.
  EXPECT_EQ(asked, std::vector<std::string>{"acc-bob dev t1"});
  // A tag whose token the verifier takes, nested deeper than any peer JSON may be, is not passed on (nor asked).
  const std::string deep = "{\"tag\":\"dev\",\"myvl_token\":\"t1\",\"x\":" + std::string(kMaxJsonDepth, '[') +
                           std::string(kMaxJsonDepth, ']') + "}";
  server->control({{"cmd", "send"}, {"text", "notifyclientupdated clid=8 client_user_tag=" + deep}});
  // Waits until the library holds the new text. Without this the map could still be built from
  // Bob's earlier tag, which the verifier accepts.
  ASSERT_TRUE(client_test::eventually([&] { return queryLibraryText(id, 8, propertyIdFromName("userTag", PropertyKind::Client)).second == deep; }));
  EXPECT_EQ(buildClientInfo(id, 8).at("userTag"), VariantType(""));
  // Still the single question from before: the depth is checked ahead of the callback, so its
  // consent to "t1" does not matter here.
  EXPECT_EQ(asked.size(), 1u);
  // Returns whether a verifier was enabled, hence true now and false on the second call. In
  // between Bob's tag is blank again, so consent is not remembered.
  EXPECT_TRUE(verifier->disable());
  EXPECT_EQ(buildClientInfo(id, 8).at("userTag"), VariantType(""));
  EXPECT_FALSE(verifier->disable());

  // Client lists: the own client first, then the library's order; channel ids as text for the whole server.
  const auto everybody = buildClientList(id, 0);
  ASSERT_EQ(everybody.size(), 3u);
  EXPECT_EQ(everybody[0].at("id"), VariantType(uint16_t{2}));
  // As text an id like kBigChannel keeps all its digits, which a number on the page would not.
  EXPECT_EQ(everybody[0].at("channelId"), VariantType("1"));
  EXPECT_EQ(everybody[1].at("channelId"), VariantType("2"));
  const auto talk = buildClientList(id, 2);
  // Bob and Eve. The own client sits in channel 1 and is not put in front here, so the channel
  // filter applies to it as well.
  ASSERT_EQ(talk.size(), 2u);
  // With a channel given, the entries do not repeat its id.
  EXPECT_EQ(talk[0].count("channelId"), 0u);
  EXPECT_TRUE(buildClientList(id, 1).size() == 1 && buildClientList(id, 1)[0].at("id") == VariantType(uint16_t{2}));
}

TEST_F(Bridge_Loopback_Test, AClientsConnectionFiguresAfterTheServersAnswer) {
  auto server = startServer(handshake());
  const uint64_t id = connect(*server);
  server->control({{"cmd", "send"},
                   {"text", "notifyconnectioninfo clid=8 connection_ping=12.5 connection_client_port=9987"
                            " connection_client_ip=127.0.0.9"
                            ""}});
  PropertyMap figures;
  // The message is handled on its own time, so the map is rebuilt until the ping shows up. The
  // port and address travel in the same message, which makes the ping a fitting sign for them.
  ASSERT_TRUE(client_test::eventually([&] {
    figures = buildConnectionInfo(id, 8);
    return figures.count("ping") != 0;
  }));
  EXPECT_EQ(figures.at("ping"), VariantType(12.5));
  EXPECT_EQ(figures.at("clientPort"), VariantType(uint32_t{9987}));
  EXPECT_EQ(figures.at("clientIp"), VariantType("127.0.0.9"));
  // These ids do have names, but their keys must stay out of the map even though the connection's
  // other figures are there.
  for (uint64_t hidden = 52; hidden <= 61; ++hidden) {
    EXPECT_EQ(figures.count(propertyNameFromId(PropertyKind::ClientConnection, hidden)), 0u) << hidden;
  }
}

TEST_F(Bridge_Loopback_Test, QueriesReadTheConnection) {
  // Before any connection exists the two queries differ: the client id comes with an error code,
  // while the status has no room for one and answers 0.
  EXPECT_EQ(getOwnClientId(1).first, kErrorNotConnected);
  EXPECT_EQ(getConnectionStatus(99), 0);
  auto server = startServer(handshake());
  const uint64_t id = connect(*server);

  EXPECT_EQ(getOwnClientId(id).second, 2);
  EXPECT_EQ(getOwnClientId(id).first, 0u);
  EXPECT_EQ(getOwnClientUid(id).second, "me=");
  EXPECT_EQ(getConnectionStatus(id), 4);
  EXPECT_EQ(queryServerText(id, 1).second, "Velmora test server");
  // The script sends the topic as chat\shere, and the library turns \s back into a space.
  EXPECT_EQ(queryChannelText(id, 2, 1).second, "chat here");
  EXPECT_EQ(queryLibraryText(id, 8, 1).second, "Bob");
  EXPECT_EQ(queryOwnClientText(id, 1).second, "tester");
  EXPECT_EQ(queryLibraryText(id, 77, 1).first, 512u);
  EXPECT_EQ(getErrorText(1540).second, "convert error");
  EXPECT_EQ(getChannelIds(id).second.size(), 3u);

  const auto others = getOtherClientIds(id, 0);
  EXPECT_EQ(others.ownClientId, 2);
  // The own id is reported apart from the list, so the list holds just the others. In channel 1,
  // where the own client is alone, it is empty.
  EXPECT_EQ(others.clientIds, (std::vector<uint16_t>{8, 9}));
  EXPECT_EQ(getOtherClientIds(id, 1).clientIds, std::vector<uint16_t>{});
  // The last argument limits the search to a channel, and 0 means the whole server. In channel 2
  // Bob's away message is "lunch", so the empty text matches Eve alone.
  EXPECT_EQ(findClientsByProperty(id, 1, "Bob", 0), std::vector<uint16_t>{8});
  EXPECT_EQ(findClientsByProperty(id, 39, "", 2), std::vector<uint16_t>{9});  // Eve's empty away message
  // An unknown channel is an exception, not an empty list, so callers can tell it from a channel
  // without other clients.
  EXPECT_THROW(getOtherClientIds(id, 404), std::logic_error);

  // The server has already sent acc-me for client 2, and still the answer is no. It changes once
  // property 61 is set on the own client itself.
  EXPECT_FALSE(hasOwnAccountId(id));
  ASSERT_EQ(vl3client_setClientSelfVariableAsString(id, 61, "acc-me"), 0u);
  EXPECT_TRUE(hasOwnAccountId(id));
  // The number inside "[Build: ...]" is larger than 32 bits can hold, so it has to stay 64-bit all
  // the way.
  EXPECT_EQ(parseVersion(id), 5680277999u);
  EXPECT_EQ(serverHasCapability(id, 3), true);
  for (const int32_t other : {0, 1, 2, 4, -1}) EXPECT_FALSE(serverHasCapability(id, other)) << other;
  // Client 0 stands for the own client, which is in channel 1. An unknown client gives channel 0,
  // not an error.
  EXPECT_EQ(getChannelOfClient(id, 0), 1u);
  EXPECT_EQ(getChannelOfClient(id, 8), 2u);
  EXPECT_EQ(getChannelOfClient(id, 77), 0u);
  EXPECT_EQ(getServerProtocolVersion(id), 8);
  EXPECT_EQ(getServerProtocolVersion(404), 0);

  // Avatar ids: the unique identifier's bytes as letters; Eve's identifier is no 20 or 32 bytes.
  const auto python = velmora_test::run_python(
      "import base64, sys\n"
      "raw = base64.b64decode(sys.argv[1])\n"
      "print(''.join(chr(97 + (b >> 4)) + chr(97 + (b & 15)) for b in raw))\n",
      {"AAECAwQFBgcICQoLDA0ODxAREhM="});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  // Each byte becomes two letters from 'a' to 'p', high half first: 0x01 gives "ab" and 0x13 gives
  // "bd". The added line break matches the one print writes.
  EXPECT_EQ(getClientAvatarId(id, 8).second + "\n", python.out);
  EXPECT_EQ(getClientAvatarId(id, 9).first, kErrorConvert);
  EXPECT_EQ(getClientAvatarId(id, 9).second, "");

  // Only connected connections are kept: a new, unconnected one is destroyed.
  uint64_t idle = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &idle), 0u);
  // The order of these three calls matters. The first shows that both connections exist, the
  // second returns the connected one and destroys the other, and the third, which filters nothing,
  // proves that `idle` is really gone.
  EXPECT_EQ(getServerConnectionHandlerList(false).second, (std::vector<uint64_t>{id, idle}));
  EXPECT_EQ(getServerConnectionHandlerList(true).second, std::vector<uint64_t>{id});
  EXPECT_EQ(getServerConnectionHandlerList(false).second, std::vector<uint64_t>{id});
}

TEST_F(Bridge_Loopback_Test, TheBuildNumberReachesItsLimitAndOwnTextIsFlushed) {
  // One above the default script's 5680277999, which is still read as a number. From this value on
  // the answer is 0, the same as for no build number.
  auto over = startServer(handshake({{"virtualserver_version", "3.13.7 [Build: 5680278000]"}}));
  const uint64_t id = connect(*over);
  EXPECT_EQ(parseVersion(id), 0u);
  // A set that fails still flushes; the set's code answers.
  EXPECT_EQ(setOwnClientText(id, 39, "brb", false), 0u);
  EXPECT_EQ(setOwnClientText(id, 999, "x", true), 1538u);
  EXPECT_NE(received(*over, "clientupdate").find("client_away_message=brb"), std::string::npos);
}

TEST_F(Bridge_Loopback_Test, QuotasInBytesOrStorageByTheServersCapability) {
  auto plain = startServer(handshake());
  const uint64_t id = connect(*plain);
  // The quotas and totals come with the server's update after the channel list, which may still be on its way
  // when the connection reports itself established.
  const auto updated = [](uint64_t connection, uint64_t channel, const char* key, uint64_t value) {
    // A missing key counts as not yet arrived, and so does a different value, because the map can
    // be built before the update is in.
    return client_test::eventually([&] {
      const auto quotas = buildQuotas(connection, channel, 0);
      const auto it = quotas.find(key);
      return it != quotas.end() && it->second == value;
    });
  };
  ASSERT_TRUE(updated(id, 0, "used_server_downloaded", 123u));
  auto quotas = buildQuotas(id, 0, 0);
  EXPECT_EQ(quotas.size(), 4u);
  // Quotas are scaled from MiB to bytes: 100 * 1048576 = 104857600. The second one, 4294967295
  // MiB, needs 64-bit arithmetic. The used totals are already bytes and stay as sent.
  EXPECT_EQ(quotas.at("server_upload_quota"), 104857600u);
  EXPECT_EQ(quotas.at("server_download_quota"), 4294967295ull * 1048576u);
  EXPECT_EQ(quotas.at("used_server_downloaded"), 123u);
  quotas = buildQuotas(id, 0, 8);
  // Naming client 8 adds its two used totals to the four server entries.
  EXPECT_EQ(quotas.size(), 6u);
  EXPECT_EQ(quotas.at("used_client_downloaded"), 11u);
  EXPECT_EQ(quotas.at("used_client_uploaded"), 22u);
  EXPECT_TRUE(buildQuotas(id, 0, 77).empty());  // a client that cannot be read empties the map
  // Ends the first connection together with the library, so the second half starts fresh. The
  // library must be initialised again before the next connect.
  shutDownLibrary("");
  ASSERT_EQ(vl3client_initClientLib(&record.functions, &record.rare, 0, nullptr, nullptr), 0u);

  // The capability text replaces the default list as a whole. Both quotas have "quota" in their
  // keys and so come with the later update, which is why the next check waits.
  auto storage = startServer(handshake({{"virtualserver_capability_extensions", "HTTPFT,FILETIME"},
                                        {"virtualserver_storage_quota", "2"},
                                        {"virtualserver_homebase_storage_quota", "3"}}));
  const uint64_t other = connect(*storage);
  ASSERT_TRUE(updated(other, 1, "server_storage_quota", 2u * 1048576u));
  // Here client 8 adds nothing: four entries, where the first server gave six.
  EXPECT_EQ(buildQuotas(other, 0, 8).size(), 4u);
  quotas = buildQuotas(other, 1, 0);
  EXPECT_EQ(quotas.size(), 5u);
  // The 7 comes from channel 1 in the channel list and is scaled to bytes like the server's
  // quotas.
  EXPECT_EQ(quotas.at("channel_storage_quota"), 7u * 1048576u);
  EXPECT_EQ(quotas.at("server_storage_quota"), 2u * 1048576u);
  EXPECT_TRUE(buildQuotas(other, 404, 0).empty());
}

// Each part fills a map with good and bad entries, applies it and checks the answer per key. One
// refused key does not hold back the others. The comparisons include the type of the code, so an
// int32 1538 and a uint32 1538 are different answers.
TEST_F(Bridge_Loopback_Test, AppliedMapsLeaveAsTheServersEditsAndEachKeyAnswers) {
  auto server = startServer(handshake());
  const uint64_t id = connect(*server);

  PropertyMap own;
  own.emplace("awayMessage", "brb");
  own.emplace("nickname", int64_t{5000000000});  // an integer for a text: set as the nearest 32-bit number
  own.emplace("talkPower", int32_t{50});
  own.emplace("metaData", std::vector<std::string>{"no"});
  own.emplace("userTag", "");
  own.emplace("noSuchKey", true);
  own.emplace("loginPassword", "x");
  own.emplace("away", true);
  PropertyMap results = applyOwnClientProperties(id, own);
  EXPECT_EQ(results.at("nickname"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("awayMessage"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("talkPower"), VariantType(uint32_t{1538}));  // the library's refusal
  EXPECT_EQ(results.at("metaData"), VariantType(int32_t{1538}));
  // An empty tag has its own code, 1541, apart from the codes for malformed tags in the loop
  // below.
  EXPECT_EQ(results.at("userTag"), VariantType(int32_t{1541}));
  EXPECT_EQ(results.at("noSuchKey"), VariantType(uint32_t{1540}));
  EXPECT_EQ(results.at("loginPassword"), VariantType(int32_t{1538}));
  EXPECT_EQ(results.at("away"), VariantType(uint32_t{0}));
  // 5000000000 is above the 32-bit maximum and is clamped to it, not wrapped.
  EXPECT_EQ(queryOwnClientText(id, 1).second, "2147483647");
  PropertyMap tags;
  // Text that is not JSON and a token that is no string give 1540. Valid JSON without a usable
  // token gives 1538, be it an array, an object lacking the token or an empty token.
  for (const auto& [text, code] : std::vector<std::pair<std::string, int32_t>>{
           {"{", 1540}, {"[1]", 1538}, {"{\"tag\":\"x\"}", 1538}, {"{\"myvl_token\":5}", 1540},
           {"{\"myvl_token\":\"\"}", 1538}}) {
    // The same key is used in each round, so it has to be assigned; emplace would keep the first
    // text.
    tags.insert_or_assign("userTag", text);
    EXPECT_EQ(applyOwnClientProperties(id, tags).at("userTag"), VariantType(code)) << text;
  }
  PropertyMap low;
  // The lower edge, this time from a double: -5e9 is clamped to -2147483648.
  low.emplace("nickname", -5e9);
  applyOwnClientProperties(id, low);
  EXPECT_EQ(queryOwnClientText(id, 1).second, "-2147483648");

  PropertyMap channel;
  channel.emplace("topic", "new");
  channel.emplace("password", "secret");
  channel.emplace("securitySalt", "salt");
  // Unlike the nickname above, this number is not clamped: its low 32 bits are kept, so 2^32 + 12
  // reaches the server as 12.
  channel.emplace("maxclients", uint64_t{4294967296ull + 12});
  channel.emplace("flagPermanent", std::vector<bool>{true});
  results = applyChannelProperties(id, 2, channel);
  EXPECT_EQ(results.at("topic"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("password"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("securitySalt"), VariantType(int32_t{1538}));
  EXPECT_EQ(results.at("maxclients"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("flagPermanent"), VariantType(int32_t{1538}));
  // Applying a map only sets the values in the library. The server sees a channeledit once they
  // are flushed, so received() would have nothing to find before this line.
  ASSERT_EQ(vl3client_flushChannelUpdates(id, 2, nullptr), 0u);
  const std::string edit = received(*server, "channeledit");
  EXPECT_NE(edit.find("channel_topic=new"), std::string::npos) << edit;
  EXPECT_NE(edit.find("channel_maxclients=12"), std::string::npos) << edit;
  // Checks just that a password is part of the edit, not the text in which it is sent.
  EXPECT_NE(edit.find("channel_password="), std::string::npos) << edit;

  PropertyMap serverEdit;
  serverEdit.emplace("maxClients", int32_t{64});
  serverEdit.emplace("name", "Renamed");
  serverEdit.emplace("password", "pw");
  serverEdit.emplace("encryptionCiphers", "x");
  // A list is no value for a text key and is refused with 1538, while the name and the limit in
  // the same map still go out.
  serverEdit.emplace("welcomeMessage", std::vector<PropertyMap>{});
  results = applyServerProperties(id, serverEdit);
  EXPECT_EQ(results.at("maxClients"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("name"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("password"), VariantType(uint32_t{0}));
  EXPECT_EQ(results.at("encryptionCiphers"), VariantType(int32_t{1538}));
  EXPECT_EQ(results.at("welcomeMessage"), VariantType(int32_t{1538}));
  // As with the channel, the edits wait in the library until this flush and then leave as one
  // serveredit.
  ASSERT_EQ(vl3client_flushServerUpdates(id, 1, nullptr), 0u);
  const std::string serverText = received(*server, "serveredit");
  EXPECT_NE(serverText.find("virtualserver_name=Renamed"), std::string::npos) << serverText;
  EXPECT_NE(serverText.find("virtualserver_maxclients=64"), std::string::npos) << serverText;
  EXPECT_NE(serverText.find("virtualserver_password="), std::string::npos) << serverText;
}

TEST_F(Bridge_Loopback_Test, ShutdownStopsConnectedConnectionsOnly) {
  auto server = startServer(handshake());
  connect(*server);
  uint64_t idle = 0;
  // A connection that never connected, present so that shutdown meets both sorts. It has to return
  // 0 with this one in the list.
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &idle), 0u);
  EXPECT_EQ(shutDownLibrary("closing"), 0u);
  EXPECT_NE(received(*server, "clientdisconnect").find("reasonmsg=closing"), std::string::npos);
  uint64_t* left = nullptr;
  // The error says that the library itself has ended, not merely that its connections were closed.
  EXPECT_EQ(vl3client_getServerConnectionHandlerList(&left), kErrorNotInitialized);
  // Nothing reaches the sink afterwards; the library starts again for the fixture's teardown.
  ASSERT_EQ(vl3client_initClientLib(&record.functions, &record.rare, 0, nullptr, nullptr), 0u);
  // The restarted library begins without connections: neither the connected one nor `idle`
  // survives the shutdown.
  EXPECT_EQ(getServerConnectionHandlerList(false).second, std::vector<uint64_t>{});
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
