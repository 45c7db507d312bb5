// Avatars as the page handles them, against the test voice server with its file-transfer side (one folder per
// channel; avatars lie in channel 0's): another client's avatar fetched into the cache and reused while its
// digest is the client's flag, the own avatar checked, shrunk, uploaded and published, removals. Pictures are
// made and read back by PIL, digests by hashlib; the server's records of commands and transfers are the witness.
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "api/tests/https_transfer_stand_ins.h"
#include "api/tests/server_api_fixture.h"
#include "resources/avatar_image_check.h"
#include "resources/resource_environment.h"
#include "shell/utilities.h"
#include "test_tools.h"
#include "transfer_files.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/library_queries.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
using com::velmora::client::ui::AvatarImageCheck;

// Unique identifiers of 20 bytes: 1 ... 20 (the own client) and "efgh...wx" (Bob).
constexpr char kOwnUid[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQ=";
constexpr char kBobUid[] = "ZWZnaGlqa2xtbm9wcXJzdHV2d3g=";

// The avatar name of identifier bytes: each byte as two letters "a" + its high and low four bits.
std::string avatarName(const std::string& bytes) {
  std::string out = "avatar_";
  for (const unsigned char c : bytes) {
    out += static_cast<char>('a' + (c >> 4));
    out += static_cast<char>('a' + (c & 15));
  }
  return out;
}
std::string ownBytes() {
  std::string out;
  for (int i = 1; i <= 20; ++i) out += static_cast<char>(i);
  return out;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Python's answer to a short script over one file: stdout without its newline.
std::string python(const std::string& script, const fs::path& file) {
  auto run = velmora_test::run_python(script, {file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}
std::string md5Of(const fs::path& file) {
  return python("import hashlib,sys; print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())", file);
}
// "<format> <width>x<height>" as PIL reads the file.
std::string pictureOf(const fs::path& file) {
  return python("import sys; from PIL import Image; i=Image.open(sys.argv[1]); print(i.format, '%dx%d' % i.size)",
                file);
}

class Client_Avatars : public Server_Api_Test {
 protected:
  void SetUp() override {
    Server_Api_Test::SetUp();
    const auto environment = com::velmora::client::ui::GetResourceEnvironment();
    ASSERT_TRUE(environment);
    cache = environment->GetCacheDirectory();
  }

  // The test server: the own client 2 and Bob (8, with that avatar flag) in channel 1; a catalogue that lists
  // the avatar size permission (id 1) when `listPermission`, and the own client's value of it when given.
  std::unique_ptr<velmora_test::Voice_Server_Process> startServer(const std::string& bobFlag, bool listPermission,
                                                                  std::optional<int64_t> limit,
                                                                  json initserver = json::object()) {
    json session = json::array(
        {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
         std::string("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                     "client_unique_identifier=") + kOwnUid + " client_database_id=7",
         std::string("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob "
                     "client_unique_identifier=") + kBobUid + " client_database_id=8 client_flag_avatar=" + bobFlag,
         "channellistfinished"});
    if (limit) session.push_back("notifyclientneededpermissions permid=1 permvalue=" + std::to_string(*limit));
    json handshake = json::object();
    handshake["after_initserver"] = session;
    if (!initserver.empty()) handshake["initserver"] = initserver;
    std::string catalogue = "notifypermissionlist ";
    for (int i = 0; i < 26; ++i) catalogue += (i ? "|" : "") + std::string("group_id_end=") + std::to_string(i + 1);
    catalogue += std::string("|permname=") + (listPermission ? "i_client_max_avatar_filesize" : "i_channel_join") +
                 " permdesc=";
    handshake["replies"]["permissionlist"] = json::array({catalogue});
    auto o = options(handshake);
    o.config.update(extraConfig);
    o.config["filetransfer"] = {{"root", serverRoot.path().string()}};
    o.max_seconds = 240;
    auto server = std::make_unique<velmora_test::Voice_Server_Process>(o);
    // Counted from before this connection: a test may connect more than once with the same page.
    const size_t lists = renderer->events("permissionList").size();
    const size_t needed = renderer->events("neededPermissions").size();
    id = connectTo(*server);
    EXPECT_TRUE(wait([&] { return renderer->events("permissionList").size() > lists; }));
    if (limit) {
      EXPECT_TRUE(wait([&] { return renderer->events("neededPermissions").size() > needed; }));
    }
    serverFolder = com::velmora::client::ui::clientlib::getServerUidHex(id).second;
    return server;
  }
  fs::path serverFile(const std::string& name) const { return serverRoot.path() / "channel_0" / name; }
  fs::path clientsFolder() const { return cache / serverFolder / "clients"; }

  // requestAvatar / setServerAvatar: (code, text).
  std::pair<int, std::string> avatarAnswer(const std::string& method, std::function<void(cef::List_Value&)> args) {
    auto answer = askOn(id, method, std::move(args));
    if (!answer) return {-1, "<no answer>"};
    return {answer->get_int(2), answer->get_string(3)};
  }
  std::pair<int, std::string> requestAvatar(int client) {
    return avatarAnswer("requestAvatar", [&](cef::List_Value& l) { l.set_int(1, client); });
  }
  std::pair<int, std::string> setServerAvatar(const fs::path& file) {
    return avatarAnswer("setServerAvatar", [&](cef::List_Value& l) { l.set_string(1, file.string()); });
  }
  int deleteServerAvatar(const std::string& uid) {
    auto answer = askOn(id, "deleteServerAvatar", [&](cef::List_Value& l) { l.set_string(1, uid); });
    return answer ? answer->get_int(2) : -1;
  }
  static size_t eventCount(velmora_test::Voice_Server_Process& server, const std::string& name,
                           const std::string& direction) {
    size_t count = 0;
    for (const auto& e : server.events(name)) count += e.value("direction", "") == direction ? 1 : 0;
    return count;
  }

  // Pictures made by PIL in `pictures`: "<name> <format> <w> <h>" a line (GIF ones animated, two frames).
  void makePictures(const std::string& lines) {
    auto run = velmora_test::run_python(R"(
import sys
from PIL import Image
for line in sys.argv[2].strip().splitlines():
    name, fmt, w, h = line.split()
    size = (int(w), int(h))
    if fmt == "GIF":
        frames = [Image.new("P", size, 1), Image.new("P", size, 2)]
        frames[0].save(sys.argv[1] + "/" + name, "GIF", save_all=True, append_images=frames[1:], duration=100)
    else:
        picture = Image.new("RGB", size, (10, 120, 230))
        for x in range(0, size[0], 7):
            picture.putpixel((x, x % size[1]), (250, 0, 0))
        picture.save(sys.argv[1] + "/" + name, fmt)
)",
                                        {pictures.path().string(), lines});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // On servers whose avatars lie on the HTTPS file service or the object store, for which the client has no
  // transfer objects: the names are formed and checked, then the call stops where the transfer would start;
  // nothing is asked of the voice server's file transfer.
  void expectNoVoiceTransfer(const std::string& capability, int uploadError) {
    // A process without the transfers of that kind (the program installs the object store's at start-up).
    com::velmora::client::ui::s3::S3FileTransfer::set_instance(nullptr);
    makePictures("square.jpg JPEG 100 100");
    auto server = startServer("", true, 1000000, {{"virtualserver_capability_extensions", capability}});
    EXPECT_EQ(requestAvatar(8), std::make_pair(1796, std::string()));
    EXPECT_TRUE(fs::is_directory(clientsFolder()));
    EXPECT_EQ(setServerAvatar(pictures.path() / "square.jpg"), std::make_pair(uploadError, std::string()));
    EXPECT_EQ(deleteServerAvatar(kOwnUid), 1796);
    EXPECT_EQ(deleteServerAvatar("bob="), capability == "s3" ? 1540 : 1796);
    EXPECT_EQ(commandCount(*server, "ftinitdownload") + commandCount(*server, "ftinitupload") +
                  commandCount(*server, "ftdeletefile") + commandCount(*server, "clientupdate"),
              0u);
  }

  // More sides of the test server (its object store, ...).
  json extraConfig = json::object();
  velmora_test::Temp_Dir serverRoot, pictures, temporary;
  fs::path cache;
  std::string serverFolder;
  uint64_t id = 0;
};

TEST_F(Client_Avatars, AnotherClientsAvatarIsFetchedIntoTheCacheAndReusedWhileItsDigestIsTheFlag) {
  fs::create_directories(serverRoot.path() / "channel_0");
  const std::string bobName = avatarName("efghijklmnopqrstuvwx");
  std::ofstream(serverFile(bobName), std::ios::binary) << std::string("first picture\0bytes", 19);
  const std::string flag = md5Of(serverFile(bobName));
  auto server = startServer(flag, true, 1000);
  const std::string relative = serverFolder + "/clients/" + bobName;
  ASSERT_FALSE(serverFolder.empty());

  EXPECT_EQ(requestAvatar(8), std::make_pair(0, relative));
  EXPECT_EQ(md5Of(cache / relative), flag);
  ASSERT_TRUE(server->wait_for("ft_start", std::chrono::seconds(20)));
  EXPECT_EQ(server->events("ft_start").back()["name"], "/" + bobName);

  // Current: answered from the cache, nothing asked of the server.
  EXPECT_EQ(requestAvatar(8), std::make_pair(0, relative));
  EXPECT_EQ(server->events("ft_start").size(), 1u);

  // A new flag: fetched anew, the copy overwritten.
  std::ofstream(serverFile(bobName), std::ios::binary | std::ios::trunc) << "second picture";
  const std::string second = md5Of(serverFile(bobName));
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "notifyclientupdated clid=8 client_flag_avatar=" + second}}));
  ASSERT_TRUE(wait([&] { return com::velmora::client::ui::clientlib::queryLibraryText(id, 8, 41).second == second; }));
  EXPECT_EQ(requestAvatar(8), std::make_pair(0, relative));
  EXPECT_EQ(readFile(cache / relative), "second picture");
  EXPECT_EQ(server->events("ft_start").size(), 2u);

  // A file the server lacks: its code with the path; a client the library does not hold: its code alone.
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "notifyclientupdated clid=8 client_flag_avatar=00ff"}}));
  ASSERT_TRUE(wait([&] { return com::velmora::client::ui::clientlib::queryLibraryText(id, 8, 41).second == "00ff"; }));
  fs::remove(serverFile(bobName));
  const auto missing = requestAvatar(8);
  EXPECT_NE(missing.first, 0);
  EXPECT_EQ(missing.second, relative);
  const auto unknown = requestAvatar(99);
  EXPECT_NE(unknown.first, 0);
  EXPECT_EQ(unknown.second, "");
}

TEST_F(Client_Avatars, AnUploadIsCheckedShrunkSentAndPublishedAndARefusedPictureSendsNothing) {
  velmora_test::Temp_Folder_Override override(temporary.path());
  makePictures(R"(
wide.png PNG 640 480
square.jpg JPEG 320 320
moving.gif GIF 400 400
)");
  std::ofstream(pictures.path() / "text.png") << "no picture at all";
  auto server = startServer("", true, 1000000);
  const fs::path cacheFile = clientsFolder() / avatarName(ownBytes());

  // 640 x 480: sent as a 320 x 240 PNG under "/avatar_", its digest the new flag, the cache copy the page's path.
  EXPECT_EQ(setServerAvatar(pictures.path() / "wide.png"), std::make_pair(0, cacheFile.string()));
  ASSERT_TRUE(server->wait_for("ft_done", std::chrono::seconds(60)));
  EXPECT_EQ(server->events("ft_done").back()["name"], "/avatar_");
  EXPECT_EQ(pictureOf(serverFile("avatar_")), "PNG 320x240");
  // A loaded machine can take a while to send it; a wait that ends without it is a failure, not a value. The
  // server reports "ft_done" only after closing the connection and hashing the file, and the client's update can
  // arrive in between: it is looked for among all commands, not only those after "ft_done".
  std::optional<json> update;
  const bool updated = com::velmora::cef::fake::Fake_Engine::run_until([&] {
    for (const auto& command : server->events("command")) {
      if (command["word"] == "clientupdate") update = command;
    }
    return update.has_value();
  }, std::chrono::seconds(60));
  ASSERT_TRUE(updated && update) << "no clientupdate after the upload";
  EXPECT_NE((*update)["text"].get<std::string>().find("client_flag_avatar=" + md5Of(serverFile("avatar_"))),
            std::string::npos);
  EXPECT_EQ(md5Of(cacheFile), md5Of(serverFile("avatar_")));
  EXPECT_TRUE(wait([&] { return fs::is_empty(temporary.path()); }));
  // The own avatar fetched once the server confirmed the new flag is the cache copy, current by that flag.
  const std::string digest = md5Of(serverFile("avatar_"));
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "notifyclientupdated clid=2 client_flag_avatar=" + digest}}));
  ASSERT_TRUE(wait([&] { return com::velmora::client::ui::clientlib::queryLibraryText(id, 2, 41).second == digest; }));
  EXPECT_EQ(requestAvatar(2), std::make_pair(0, serverFolder + "/clients/" + avatarName(ownBytes())));
  EXPECT_EQ(eventCount(*server, "ft_start", "download"), 0u);

  // Small enough: sent byte for byte.
  EXPECT_EQ(setServerAvatar(pictures.path() / "square.jpg"), std::make_pair(0, cacheFile.string()));
  ASSERT_TRUE(wait([&] { return eventCount(*server, "ft_done", "upload") == 2; }));
  EXPECT_EQ(readFile(serverFile("avatar_")), readFile(pictures.path() / "square.jpg"));
  EXPECT_TRUE(wait([&] { return fs::is_empty(temporary.path()); }));

  // Refused before anything is sent; nothing else changes.
  struct Case {
    fs::path file;
    int error;
  };
  const Case refused[] = {
      {pictures.path() / "moving.gif", 2073},
      {pictures.path() / "text.png", 2048},
      {pictures.path() / "absent.png", 2051},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(setServerAvatar(c.file), std::make_pair(c.error, std::string())) << c.file;
  }
  // A limit below the file's size, and the picture within the box: nothing to shrink, refused.
  ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", "notifyclientneededpermissions permid=1 permvalue=100"}}));
  ASSERT_TRUE(wait([&] { return renderer->events("neededPermissions").size() >= 2; }));
  EXPECT_EQ(setServerAvatar(pictures.path() / "square.jpg"), std::make_pair(2057, std::string()));
  pump();
  EXPECT_EQ(eventCount(*server, "ft_start", "upload"), 2u);
  EXPECT_EQ(commandCount(*server, "clientupdate"), 2u);
  EXPECT_EQ(readFile(serverFile("avatar_")), readFile(pictures.path() / "square.jpg"));
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(Client_Avatars, APhotoOverTheLimitIsShrunkAndOnlyAHugeFileIsRefusedUnread) {
  velmora_test::Temp_Folder_Override override(temporary.path());
  makePictures("photo.jpg JPEG 1600 1200");
  auto server = startServer("", true, std::nullopt);
  const auto setLimit = [&](int64_t value) {
    const size_t before = renderer->events("neededPermissions").size();
    const std::string text = "notifyclientneededpermissions permid=1 permvalue=" + std::to_string(value);
    ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", text}}));
    ASSERT_TRUE(wait([&] { return renderer->events("neededPermissions").size() > before; }));
  };
  // The photo is larger than the limit; the 320 x 240 picture made of it is not.
  const auto photoSize = static_cast<int64_t>(fs::file_size(pictures.path() / "photo.jpg"));
  setLimit(photoSize - 1);
  EXPECT_EQ(setServerAvatar(pictures.path() / "photo.jpg").first, 0);
  ASSERT_TRUE(server->wait_for("ft_done", std::chrono::seconds(60)));
  EXPECT_EQ(pictureOf(serverFile("avatar_")), "PNG 320x240");
  EXPECT_LT(static_cast<int64_t>(fs::file_size(serverFile("avatar_"))), photoSize);
  // Beyond any photo's size: refused unread with 2057, even with no limit (read, it would be "no picture").
  setLimit(-1);
  std::ofstream(pictures.path() / "huge.png") << std::string((10 << 20) + 1, 'x');
  EXPECT_EQ(setServerAvatar(pictures.path() / "huge.png").first, 2057);
  std::ofstream(pictures.path() / "large.png") << std::string(10 << 20, 'x');
  EXPECT_EQ(setServerAvatar(pictures.path() / "large.png").first, 2048);
  EXPECT_EQ(commandCount(*server, "ftinitupload"), 1u);
}

TEST_F(Client_Avatars, TheByteLimitFollowsThePermissionsValue) {
  makePictures("square.jpg JPEG 100 100");
  auto server = startServer("", true, std::nullopt);
  struct Case {
    std::optional<int64_t> value;  // sent before the upload; none: the permission has no value yet
    int error;
  };
  const Case cases[] = {
      {std::nullopt, 2057},  // listed without a value: 0 bytes
      {0, 2057},
      {-1, 0},               // no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.value) {
      const size_t before = renderer->events("neededPermissions").size();
      const std::string text = "notifyclientneededpermissions permid=1 permvalue=" + std::to_string(*c.value);
      ASSERT_TRUE(server->request({{"cmd", "send"}, {"text", text}}));
      ASSERT_TRUE(wait([&] { return renderer->events("neededPermissions").size() > before; }));
    }
    EXPECT_EQ(setServerAvatar(pictures.path() / "square.jpg").first, c.error);
    EXPECT_EQ(commandCount(*server, "ftinitupload"), c.error == 0 ? 1u : 0u);
  }
}

TEST_F(Client_Avatars, AServerThatDidNotListTheSizePermissionGetsNoUpload) {
  std::ofstream(pictures.path() / "text.png") << "no picture at all";
  auto server = startServer("", false, 1000000);
  // Refused before the file is looked at: a picture that is none gets the same answer.
  EXPECT_EQ(setServerAvatar(pictures.path() / "text.png"), std::make_pair(1796, std::string()));
  EXPECT_EQ(commandCount(*server, "ftinitupload"), 0u);
}

TEST_F(Client_Avatars, ARemovalNamesTheOwnAvatarPlainlyAndAnotherByItsIdentifier) {
  fs::create_directories(serverRoot.path() / "channel_0");
  std::ofstream(serverFile("avatar_")) << "own";
  auto server = startServer("", true, 1000);
  EXPECT_EQ(deleteServerAvatar(kOwnUid), 0);
  auto sent = received(*server, "ftdeletefile");
  EXPECT_EQ(parameter(sent, "name"), "\\/avatar_");
  EXPECT_EQ(parameter(sent, "cid"), "0");
  EXPECT_FALSE(fs::exists(serverFile("avatar_")));
  // Another client's: the identifier as the page gave it; the server's refusal is the answer.
  EXPECT_NE(deleteServerAvatar(kBobUid), 0);
  sent = received(*server, "ftdeletefile");
  EXPECT_EQ(parameter(sent, "name"), std::string("\\/avatar_") + kBobUid);
}

// Both capabilities: the HTTPS file service wins (its upload without a transfer object answers 1538).
TEST_F(Client_Avatars, AServerWithHttpsTransfersGetsNoVoiceTransfer) { expectNoVoiceTransfer("HTTPFT,s3", 1538); }

// The object store names avatars by letters: an identifier of another length than 20 or 32 bytes is refused.
TEST_F(Client_Avatars, AServerWithAnObjectStoreGetsNoVoiceTransfer) { expectNoVoiceTransfer("s3", 1796); }

// The HTTPS file service keeps avatars under the identifier's hexadecimal in its avatar store, with a token of
// that store; the object store under "avatar_" and the identifier's letters in channel "0". Removals take the
// cache copy too, and clear the own flag without sending it or tell the server of another client's.
TEST_F(Client_Avatars, TheHttpsFileServiceAndTheObjectStoreCarryAvatarsUnderTheirNames) {
  using namespace https_stand_ins;
  namespace ui = com::velmora::client::ui;
  makePictures("square.jpg JPEG 100 100");
  const fs::path picture = pictures.path() / "square.jpg";
  const std::string bobBytes = "efghijklmnopqrstuvwx";
  for (const std::string capability : {"HTTPFT", "s3"}) {
    SCOPED_TRACE(capability);
    const bool https = capability == "HTTPFT";
    auto store = std::make_shared<Recording_Store>();
    store->transfer->finishAtOnce = true;
    auto tokens = std::make_shared<Recording_Tokens>();
    auto objects = std::make_shared<Recording_Object_Store>();
    decentral::FiletransferStore::set_instance(store);
    decentral::setTokenCache(tokens);
    s3::S3FileTransfer::set_instance(objects);
    auto server = startServer("", true, 1000000, {{"virtualserver_capability_extensions", capability}});
    const std::string connection = std::to_string(id);
    const std::string bobName = https ? ui::HexEncode(reinterpret_cast<const uint8_t*>(bobBytes.data()), 20)
                                      : avatarName(bobBytes);
    const std::string ownName = https ? ui::HexEncode(reinterpret_cast<const uint8_t*>(ownBytes().data()), 20)
                                      : avatarName(ownBytes());
    const std::string avatarStoreKey = std::string("1 ") + kAvatars + " []";
    const auto handedOn = [&] { return https ? store->transfer->takeCalls() : objects->takeCalls(); };

    // Another client's avatar, into the cache.
    const fs::path bobCopy = clientsFolder() / bobName;
    EXPECT_EQ(requestAvatar(8), std::make_pair(0, (fs::path(serverFolder) / "clients" / bobName).string()));
    if (https) {
      EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{avatarStoreKey});
      EXPECT_EQ(handedOn(), std::vector<std::string>{std::string("download tok ") + kAvatars + " " + bobCopy.string() +
                                                     " " + bobName + " 0"});
    } else {
      EXPECT_EQ(handedOn(), std::vector<std::string>{"download " + connection + " 0 [] " + bobCopy.string() + " " +
                                                     bobName + " 0"});
    }

    // The own avatar: sent, kept in the cache and published by its digest.
    const size_t updates = commandCount(*server, "clientupdate");
    // The page hears of the size permission before the connection's record holds it: until then an upload
    // answers 1796 and sends nothing.
    auto set = setServerAvatar(picture);
    for (int i = 0; i < 300 && set.first == 1796; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      set = setServerAvatar(picture);
    }
    EXPECT_EQ(set, std::make_pair(0, (clientsFolder() / ownName).string()));
    if (https) {
      EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{avatarStoreKey});
      EXPECT_EQ(handedOn(), std::vector<std::string>{std::string("upload tok ") + kAvatars + " " + picture.string() +
                                                     " " + ownName});
    } else {
      EXPECT_EQ(handedOn(), std::vector<std::string>{"upload " + connection + " 0 [] /" + ownName});
    }
    EXPECT_TRUE(wait([&] { return commandCount(*server, "clientupdate") == updates + 1; }));
    EXPECT_EQ(parameter(received(*server, "clientupdate"), "client_flag_avatar"), md5Of(picture));
    EXPECT_EQ(readFile(clientsFolder() / ownName), readFile(picture));

    // Removing the own avatar: the cache copy goes, the flag is cleared but not sent.
    EXPECT_EQ(deleteServerAvatar(kOwnUid), 0);
    EXPECT_EQ(handedOn(), std::vector<std::string>{https ? std::string("delete tok ") + kAvatars + " " + ownName
                                                         : "remove " + connection + " 0 [] /" + ownName});
    EXPECT_FALSE(fs::exists(clientsFolder() / ownName));
    EXPECT_EQ(ui::clientlib::queryOwnClientText(id, 41), std::make_pair(0u, std::string()));
    EXPECT_EQ(commandCount(*server, "clientupdate"), updates + 1);
    // Another client's: the server is told.
    EXPECT_EQ(deleteServerAvatar(kBobUid), 0);
    EXPECT_EQ(handedOn(), std::vector<std::string>{https ? std::string("delete tok ") + kAvatars + " " + bobName
                                                         : "remove " + connection + " 0 [] /" + bobName});
    EXPECT_TRUE(wait([&] { return commandCount(*server, "clientavatardeleted") == 1; }));
    EXPECT_EQ(parameter(received(*server, "clientavatardeleted"), "cluid"), kBobUid);
    if (https) {
      EXPECT_EQ(tokens->takeKeys(), (std::vector<std::string>{avatarStoreKey, avatarStoreKey}));
    }
    EXPECT_EQ(commandCount(*server, "ftinitdownload") + commandCount(*server, "ftinitupload") +
                  commandCount(*server, "ftdeletefile"),
              0u);
    decentral::FiletransferStore::set_instance(nullptr);
    decentral::setTokenCache(nullptr);
    s3::S3FileTransfer::set_instance(nullptr);
  }
}

// On a server that keeps avatars in its object store, through the process's object-store transfers and the test
// server's store: another client's avatar is fetched into the cache once, the own one is checked, sent and
// published, and removals take the objects and the cache copies.
class Client_Avatars_Object_Store : public Client_Avatars {
 protected:
  void SetUp() override {
    trustTheTestStore();
    Client_Avatars::SetUp();
    extraConfig["s3"] = httpsSideSettings();
  }
};

TEST_F(Client_Avatars_Object_Store, AvatarsGoUpComeBackAndAreRemovedThroughPresignedUrls) {
  makePictures("square.jpg JPEG 100 100");
  const fs::path picture = pictures.path() / "square.jpg";
  const std::string bobName = avatarName("efghijklmnopqrstuvwx");
  const std::string ownName = avatarName(ownBytes());
  const std::string bobPicture("Bob's\0picture", 13);
  velmora_test::write_file(pictures.path() / "bob", bobPicture);
  auto server = startServer(md5Of(pictures.path() / "bob"), true, 1000000);
  const fs::path objects = fs::path(server->events("listening").at(0)["s3"]["root"].get<std::string>()) / "0";
  velmora_test::write_file(objects / bobName, bobPicture);

  EXPECT_EQ(requestAvatar(8), std::make_pair(0, serverFolder + "/clients/" + bobName));
  EXPECT_EQ(readFile(clientsFolder() / bobName), bobPicture);
  // Current by its digest: shown from the cache.
  EXPECT_EQ(requestAvatar(8), std::make_pair(0, serverFolder + "/clients/" + bobName));
  EXPECT_EQ(commandCount(*server, "s3ft_getpresignedurl"), 1u);

  // The page hears of the size permission before the connection's record holds it: until then an upload
  // answers 1796 and sends nothing.
  std::pair<int, std::string> set;
  ASSERT_TRUE(wait([&] { return (set = setServerAvatar(picture)).first != 1796; }));
  EXPECT_EQ(set, std::make_pair(0, (clientsFolder() / ownName).string()));
  EXPECT_EQ(readFile(objects / ownName), readFile(picture));
  EXPECT_EQ(readFile(clientsFolder() / ownName), readFile(picture));
  EXPECT_EQ(parameter(received(*server, "s3ft_upload_done_notification"), "chid"), "0");
  EXPECT_EQ(parameter(received(*server, "clientupdate"), "client_flag_avatar"), md5Of(picture));

  EXPECT_EQ(deleteServerAvatar(kOwnUid), 0);
  EXPECT_FALSE(fs::exists(objects / ownName));
  EXPECT_FALSE(fs::exists(clientsFolder() / ownName));
  EXPECT_EQ(com::velmora::client::ui::clientlib::queryOwnClientText(id, 41), std::make_pair(0u, std::string()));
  EXPECT_EQ(deleteServerAvatar(kBobUid), 0);
  EXPECT_FALSE(fs::exists(objects / bobName));
  EXPECT_FALSE(fs::exists(clientsFolder() / bobName));
  EXPECT_TRUE(wait([&] { return commandCount(*server, "clientavatardeleted") == 1; }));
  // Nothing went over the voice server's own file transfer.
  EXPECT_EQ(commandCount(*server, "ftinitdownload") + commandCount(*server, "ftinitupload") +
                commandCount(*server, "ftdeletefile"),
            0u);
}

// The checker's verdicts on PIL's pictures: what passes unchanged, what is shrunk to which size.
TEST(Avatar_Image_Check, StillPicturesAreShrunkToTheBoxAndOthersKeptOrRefused) {
  velmora_test::Temp_Dir dir;
  auto run = velmora_test::run_python(R"(
import sys
from PIL import Image
for name, fmt, w, h in [("tall.png", "PNG", 1000, 2000), ("narrow.jpg", "JPEG", 200, 1000),
                        ("odd.png", "PNG", 641, 960), ("fits.jpg", "JPEG", 320, 200)]:
    Image.new("RGB", (w, h), (10, 120, 230)).save(sys.argv[1] + "/" + name, fmt)
)",
                                      {dir.path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  struct Case {
    const char* name;
    uint64_t limit;
    bool accepted;   // loadFile
    bool prepared;   // prepare afterwards
    bool reencoded;
    const char* picture;  // of acceptedData, as PIL reads it
  };
  const Case cases[] = {
      {"tall.png", 10000000, false, true, true, "PNG 160x320"},
      {"narrow.jpg", 10000000, false, true, true, "PNG 64x320"},
      {"odd.png", 10000000, false, true, true, "PNG 214x320"},   // 213.67 rounds up
      {"fits.jpg", 10000000, true, true, false, "JPEG 320x200"},
      {"fits.jpg", 10, false, false, false, ""},               // over the byte limit: not even decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AvatarImageCheck check(c.limit, 320, 320);
    EXPECT_EQ(check.loadFile((dir.path() / c.name).string()), c.accepted);
    EXPECT_TRUE(check.isKnownFormat());
    // Bytes over the limit are not decoded by the check; the shrinking step decodes them and finds them fitting.
    EXPECT_EQ(check.isDecoded(), c.limit > 10);
    EXPECT_EQ(check.prepare(), c.prepared);
    EXPECT_EQ(check.isReencoded(), c.reencoded);
    EXPECT_TRUE(check.dimensionsAccepted());
    const std::string data = check.acceptedData();
    if (!c.prepared) {
      EXPECT_EQ(data, "");
      continue;
    }
    const fs::path out = dir.path() / "out";
    std::ofstream(out, std::ios::binary | std::ios::trunc) << data;
    EXPECT_EQ(pictureOf(out), c.picture);
  }
}

}  // namespace
}  // namespace binding_test
