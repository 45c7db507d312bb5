// Server images fetched through the voice library's own file transfer from the test voice server on
// loopback: the voice side is the plain C interface (server identity, capability, channel identifier, the
// download into the image's folder). Fetched, served byte-equal, then from disk; a file the server lacks;
// two requests for one image at once sharing one download.
#include <map>

#include "resource_test_support.h"
#include "resources/server_image_file_cache.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_server_process.h"

namespace {

using namespace velmora_resources_test;
using nlohmann::json;

const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
constexpr uint32_t kTransferComplete = 2065;

std::string LibraryText(uint32_t error, char* text) {
  std::string out = (error == 0 && text) ? text : "";
  freeMemory(text);
  return out;
}

// The voice side of server images over the library's C interface, as the program's bridge will be.
class Library_Image_Source : public ui::IServerImageSource {
 public:
  static Library_Image_Source* active;

  std::pair<uint32_t, std::string> GetServerUidHex(uint64_t connection) override {
    char* text = nullptr;
    uint32_t error = vl3client_getServerVariableAsString(connection, 0, &text);
    std::string uid = LibraryText(error, text);
    return {error, error ? std::string() : velmora_test::to_hex(uid)};
  }
  bool HasHttpFileTransfer(uint64_t connection) override {
    char* text = nullptr;
    uint32_t error = vl3client_getServerVariableAsString(connection, 87, &text);
    return LibraryText(error, text).find("HTTPFT") != std::string::npos;
  }
  std::pair<uint32_t, std::string> GetChannelUniqueIdentifier(uint64_t connection, uint64_t channel) override {
    char* text = nullptr;
    uint32_t error = vl3client_getChannelVariableAsString(connection, channel, 17, &text);
    return {error, LibraryText(error, text)};
  }
  TransferStart StartFileTransfer(uint64_t connection, uint64_t channel, const std::string& password,
                                  const std::string& file_name, const std::string& remote_path,
                                  const std::string& local_directory, int32_t flag1, int32_t flag2,
                                  TransferDone done) override {
    int32_t status = 0;
    if (vl3client_getConnectionStatus(connection, &status) != 0) return TransferStart::NoConnection;
    std::lock_guard<std::mutex> lock(mutex_);   // the status event waits until the transfer is noted
    uint16_t transfer = 0;
    const std::string directory = local_directory + "/";   // the library takes folders with their separator
    uint32_t error = vl3client_ftRequestFile(connection, channel, password.c_str(), (remote_path + file_name).c_str(),
                                             flag1, flag2, directory.c_str(), &transfer, nullptr);
    ++starts;
    if (error) {
      done(error, {}, 0);
    } else {
      pending_[transfer] = std::move(done);
    }
    return TransferStart::Started;
  }

  static void OnTransferStatus(uint16_t transfer, uint32_t status, const char*, uint64_t size, uint64_t) {
    if (!active) return;
    TransferDone done;
    {
      std::lock_guard<std::mutex> lock(active->mutex_);
      auto it = active->pending_.find(transfer);
      if (it == active->pending_.end()) return;
      done = std::move(it->second);
      active->pending_.erase(it);
    }
    done(status == kTransferComplete ? 0 : status, std::chrono::system_clock::now(), size);
  }

  std::atomic<int> starts{0};

 private:
  std::mutex mutex_;
  std::map<uint16_t, TransferDone> pending_;
};
Library_Image_Source* Library_Image_Source::active = nullptr;
std::mutex g_status_mutex;
std::string g_statuses;
void OnStatus(uint64_t, int32_t status, uint32_t error) {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  g_statuses += std::to_string(status) + "/" + std::to_string(error) + " ";
}

class Server_Image_Transfer : public Resources_Test {
 protected:
  void SetUp() override {
    Resources_Test::SetUp();
    ui::ServerImageFileCache::ResetInstanceForTesting();
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);

    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 120;
    options.config = {
        {"init", {{"level", 50}}},
        {"handshake",
         {{"mode", 3},
          {"root_private_hex", kRootPrivateHex},
          {"after_initserver", json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_default=1 channel_flag_permanent=1|"
                                            "cid=5 cpid=0 channel_name=Icons channel_flag_permanent=1",
                                            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 "
                                            "client_nickname=tester client_unique_identifier=me=",
                                            "channellistfinished"})}}},
        {"filetransfer", {{"root", server_files.path().string()}}}};
    server = std::make_unique<velmora_test::Voice_Server_Process>(options);

    ClientUIFunctions functions{};
    ClientUIFunctionsRare rare{};
    functions.onFileTransferStatusEvent = Library_Image_Source::OnTransferStatus;
    functions.onConnectionStatusChangedEvent = OnStatus;
    ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr), 0u);
    char* identity = nullptr;
    ASSERT_EQ(vl3client_createIdentity(&identity), 0u);
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
    ASSERT_EQ(vl3client_startConnection(connection, identity, "127.0.0.1", server->port(), "tester", nullptr, 0, "", "",
                                        "hw"),
              0u);
    freeMemory(identity);
    int32_t status = 0;
    ASSERT_TRUE(wait([&] { return vl3client_getConnectionStatus(connection, &status) == 0 && status == 4; }))
        << "status " << status << " " << g_statuses;
    Library_Image_Source::active = source.get();
    environment->source = source;
    auto [error, uid] = source->GetServerUidHex(connection);
    ASSERT_EQ(error, 0u);
    images = environment->cache_directory() / "images" / uid / "5";
  }
  void TearDown() override {
    Library_Image_Source::active = nullptr;
    vl3client_stopConnection(connection, "bye");
    vl3client_destroyServerConnectionHandler(connection);
    vl3client_destroyClientLib();
    Resources_Test::TearDown();
    ui::ServerImageFileCache::ResetInstanceForTesting();
  }
  void put_server_file(const std::string& name, const std::string& bytes) {
    write_file(server_files.path() / "channel_5" / name, bytes);
  }
  std::string url(const std::string& name) {
    return "vl3image://" + name + "?server=" + std::to_string(connection) + "&channel=5&path=/";
  }
  size_t downloads() { return server->events("ft_done").size(); }

  velmora_test::Temp_Dir server_files;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  std::shared_ptr<Library_Image_Source> source = std::make_shared<Library_Image_Source>();
  uint64_t connection = 0;
  fs::path images;
};

TEST_F(Server_Image_Transfer, FetchesOnceThenServesFromDisk) {
  const std::string icon = counting_bytes(70000);
  put_server_file("icon.png", icon);
  auto first = load(url("icon.png"));
  EXPECT_EQ(first.http_status, 200);
  EXPECT_TRUE(first.body == icon);
  EXPECT_TRUE(read_file(images / "icon.png") == icon);
  ASSERT_TRUE(wait([&] { return downloads() == 1; }));
  auto second = load(url("icon.png"));
  EXPECT_TRUE(second.body == icon);
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(source->starts, 1);
  // An empty local file counts as absent: fetched again, overwriting it.
  write_file(images / "icon.png", "");
  EXPECT_TRUE(load(url("icon.png")).body == icon);
  EXPECT_EQ(source->starts, 2);
}

TEST_F(Server_Image_Transfer, AFileTheServerLacksIs404AndLeavesNothing) {
  auto r = load(url("absent.png"));
  EXPECT_EQ(r.http_status, 404);
  EXPECT_FALSE(fs::exists(images / "absent.png"));
}

TEST_F(Server_Image_Transfer, TwoRequestsForOneImageShareOneDownload) {
  const std::string icon = counting_bytes(200000);
  put_server_file("slow.png", icon);
  server->request({{"cmd", "ft_faults"}, {"rules", json::array({{{"match", "*"}, {"throttle", 400000}}})}});
  auto a = engine->load(frame, [&] {
    auto r = cef::Request::create();
    r->set_url(url("slow.png"));
    return r;
  }());
  auto b = engine->load(frame, [&] {
    auto r = cef::Request::create();
    r->set_url(url("slow.png"));
    return r;
  }());
  ASSERT_TRUE(wait([&] { return a->done() && b->done(); }));
  EXPECT_TRUE(a->result().body == icon);
  EXPECT_TRUE(b->result().body == icon);
  EXPECT_EQ(source->starts, 1);
  // The server's record of the finished transfer can come after the client has the file.
  EXPECT_TRUE(wait([&] { return downloads() >= 1; }));
  EXPECT_EQ(downloads(), 1u);
}

}  // namespace
