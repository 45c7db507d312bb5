// Stable identifier texts of servers, channels and clients, and the small identity and digest helpers: server
// UUIDs against Python's uuid module, file digests against md5sum, and the lookups against two real
// connections to the test voice server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_loopback.h"
#include "test_tools.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/identity_utilities.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/md5_hex.h"

namespace com::velmora::client::ui::clientlib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Bridge_Loopback_Test;

// Python's version-5 UUIDs of each name (UTF-8) in the server namespace, one a line.
std::vector<std::string> pythonServerUuids(const std::vector<std::string>& names) {
  const auto run = velmora_test::run_python(
      "import json, sys, uuid\n"
      "space = uuid.UUID(sys.argv[1])\n"
      "for name in json.load(sys.stdin): print(uuid.uuid5(space, name))\n",
      {std::string(kServerUuidNamespace)}, json(names).dump());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

TEST(Identifiers_Test, ServerUuidsEqualPythonsNameBasedUuids) {
  const std::vector<std::string> names = {"", "a", "Y2hhbm5lbA==", "server/with+odd=chars", "Grüße 🎧",
                                          std::string(300, 'x')};
  const auto expected = pythonServerUuids(names);
  ASSERT_EQ(expected.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(serverUuidOf(names[i]), expected[i]) << names[i];
}

TEST(Identifiers_Test, FilesOfNoChannelAnswerChannelZeroWithoutALibraryCall) {
  // Connection 0 does not exist: only the fixed identifiers can answer without the library.
  for (const auto text : kNoChannelIds) {
    EXPECT_EQ(findChannelByUniqueId(0, std::string(text)), (LibraryResult<uint64_t>{0, 0})) << text;
  }
  EXPECT_NE(findChannelByUniqueId(0, "some-channel").first, 0u);
}

TEST(Identity_Utilities_Test, FileDigestsEqualMd5sumAndUnreadableFilesGiveNothing) {
  velmora_test::Temp_Dir dir;
  std::mt19937 random(223);
  for (const size_t size : {size_t{1}, size_t{65536}, (size_t{1} << 20) + 1, size_t{64} << 20}) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const auto path = dir.path() / ("bytes_" + std::to_string(size));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto sum = velmora_test::run_process({"md5sum", path.string()});
    ASSERT_EQ(sum.exit_code, 0) << sum.err;
    EXPECT_EQ(fileMd5Hex(path.string()), sum.out.substr(0, 32)) << size;
  }
  std::ofstream(dir.path() / "empty");
  EXPECT_EQ(fileMd5Hex((dir.path() / "empty").string()), "");
  EXPECT_EQ(fileMd5Hex((dir.path() / "missing").string()), "");
  EXPECT_EQ(fileMd5Hex(dir.path().string()), "");  // a folder reads as nothing
}

TEST(Identity_Utilities_Test, StoredTextsAreOneForZeroAndTheEmptySecondForEveryOtherNumber) {
  EXPECT_EQ(getScrambledText(0), "1.0.0 (Linux)");
  EXPECT_EQ(getScrambledText(1), "");
  EXPECT_EQ(getScrambledText(1), getScrambledText(7));
  EXPECT_EQ(getScrambledText(-1), "");
}

class Identity_Library_Test : public Bridge_Loopback_Test {};

TEST_F(Identity_Library_Test, IdentitiesAreRaisedAndNamedByTheLibrary) {
  EXPECT_EQ(getLibraryString("").first, 519u);
  EXPECT_EQ(raiseIdentityLevel("", 8).first, 519u);
  EXPECT_EQ(getLibraryString("no identity").first, 519u);

  char* created = nullptr;
  ASSERT_EQ(vl3client_createIdentity(&created), 0u);
  const std::string identity = created;
  freeMemory(created);

  const auto raised = raiseIdentityLevel(identity, 8);
  ASSERT_EQ(raised.first, 0u);
  int32_t quality = 0;
  ASSERT_EQ(vl3client_getIdentityQuality(raised.second.c_str(), &quality), 0u);
  EXPECT_GE(quality, 8);

  // Raising keeps the key: the unique identifier stays, and it is the library's own.
  const auto uid = getLibraryString(identity);
  ASSERT_EQ(uid.first, 0u);
  EXPECT_FALSE(uid.second.empty());
  EXPECT_EQ(getLibraryString(raised.second), uid);
  char* direct = nullptr;
  ASSERT_EQ(vl3client_identityToUniqueIdentifier(identity.c_str(), &direct), 0u);
  EXPECT_EQ(uid.second, direct);
  freeMemory(direct);
}

// A server whose key (and with it its unique identifier, the digest of that key) comes from `seed`, with a
// channel that has a unique identifier, and one other client.
json serverWithSeed(int seed, const std::string& channelUid) {
  return {{"seed", seed},
          {"after_initserver",
           {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
            " channel_unique_identifier=" + channelUid,
            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester"
            " client_unique_identifier=me=",
            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob"
            " client_unique_identifier=AAECAwQFBgcICQoLDA0ODxAREhM=",
            "channellistfinished"}}};
}

TEST_F(Bridge_Loopback_Test, TwoServersAreFoundByTheirIdentifiersAndGiveTheirHexForms) {
  auto first = startServer(serverWithSeed(1, "lobby-one"));
  auto second = startServer(serverWithSeed(2, "lobby-two"));
  const uint64_t a = connect(*first);
  const uint64_t b = connect(*second);
  ASSERT_EQ(status(a), 4);
  ASSERT_EQ(status(b), 4);
  const std::string uidA = queryServerText(a, 0).second;
  const std::string uidB = queryServerText(b, 0).second;
  ASSERT_FALSE(uidA.empty());
  ASSERT_NE(uidA, uidB);

  const auto uuids = pythonServerUuids({uidA, uidB});
  ASSERT_EQ(uuids.size(), 2u);
  EXPECT_EQ(getServerUuid(a), (LibraryResult<std::string>{0, uuids[0]}));
  EXPECT_EQ(getServerUuid(b), (LibraryResult<std::string>{0, uuids[1]}));
  EXPECT_NE(getServerUuid(99).first, 0u);

  EXPECT_EQ(findConnectionByServerUuid(uuids[1], ""), (LibraryResult<uint64_t>{0, b}));
  EXPECT_EQ(findConnectionByServerUid(uidA), (LibraryResult<uint64_t>{0, a}));
  EXPECT_EQ(findConnectionByServerUid(uidA + "x").first, kErrorNotConnected);
  // With the own client's unique identifier: only the connection whose own client has it.
  const auto ownUid = getOwnClientUid(b);
  ASSERT_EQ(ownUid.first, 0u);
  EXPECT_EQ(findConnectionByServerUuid(uuids[1], ownUid.second), (LibraryResult<uint64_t>{0, b}));
  EXPECT_EQ(findConnectionByServerUuid(uuids[1], ownUid.second + "x").first, kErrorNotConnected);
  EXPECT_EQ(findConnectionByServerUuid(serverUuidOf("other"), "").first, kErrorNotConnected);

  EXPECT_EQ(findChannelByUniqueId(a, "lobby-one"), (LibraryResult<uint64_t>{0, 1}));
  EXPECT_EQ(findChannelByUniqueId(a, "lobby-two").first, kErrorInvalidChannelId);
  EXPECT_EQ(findChannelByUniqueId(a, "").first, kErrorInvalidChannelId);

  // The server's text's own bytes; the client's decoded from Base64; both as Python writes them.
  const auto hex = velmora_test::run_python(
      "import base64, sys\n"
      "print(sys.argv[1].encode().hex())\n"
      "print(base64.b64decode(sys.argv[2]).hex())\n",
      {uidA, "AAECAwQFBgcICQoLDA0ODxAREhM="});
  ASSERT_EQ(hex.exit_code, 0) << hex.err;
  EXPECT_EQ(getServerUidHex(a).second + "\n" + getClientUidHex(a, 8) + "\n", hex.out);
  EXPECT_EQ(getClientUidHex(a, 99), "");
  EXPECT_EQ(getServerIp(a), (LibraryResult<std::string>{0, "127.0.0.1"}));

  events.connections.erase(a);
  events.connections.erase(b);
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
