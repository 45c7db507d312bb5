// Channel-file transfers end to end: the real voice library connected to the test voice server's file-transfer
// side (one folder per channel in a temporary folder), the statuses coming back through the library's table,
// the event sink and the connection's record to its FiletransferManager, progress polled on the browser layer's
// background file thread. The server reports every transfer's start, stop and end, with the SHA-256 of its file.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bridge_loopback.h"
#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "test_tools.h"
#include "tmpdir_override.h"
#include "voice_bridge/filetransfer_manager.h"

namespace com::velmora::client::ui::clientlib {
namespace {

namespace fs = std::filesystem;
namespace cef = com::velmora::cef;
using nlohmann::json;
using testing::Bridge_Loopback_Test;

// One-shot digest: EVP_Digest sets length to the bytes it wrote, 32 for SHA-256, so the result is
// 64 hex digits however large the buffer is.
std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return velmora_test::to_hex(digest, length);
}

// Reads the raw bytes without newline translation; a file that cannot be opened reads as an empty
// string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// data is flushed and the file closed before the function returns.
void writeFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Repeatable data: the same size and seed give the same bytes, since each character is the low
// byte of the next mt19937 number.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

// What one transfer's handlers heard.
struct Outcome {
  // Guards the fields below, because handlers run on other threads than the waiting test.
  std::mutex mutex;
  std::condition_variable changed;
  // Every status heard, in order, so that a transfer ending twice shows as a second entry.
  std::vector<uint32_t> statuses;
  int progress = 0;
  bool progressAfterEnd = false;

  // The handler keeps a pointer to this Outcome, which must therefore stay in place and outlive
  // the transfer. The same holds for onProgress().
  TransferFinishHandler finish() {
    return [this](uint32_t status, TransferTime, uint64_t) {
      std::lock_guard lock(mutex);
      statuses.push_back(status);
      changed.notify_all();
    };
  }
  TransferProgressHandler onProgress() {
    return [this](uint64_t, uint64_t, TransferTime, TransferTime) {
      std::lock_guard lock(mutex);
      ++progress;
      // Once set it stays set. Statuses are read under the same lock that finish() takes, so
      // progress counts as late exactly when an end was recorded before it.
      progressAfterEnd = progressAfterEnd || !statuses.empty();
      changed.notify_all();
    };
  }
  // The first status, waiting at most `limit`; 99999 when none came.
  uint32_t wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping too, so a status that came before this call returns
    // at once.
    if (!changed.wait_for(lock, limit, [this] { return !statuses.empty(); })) return 99999;
    return statuses.front();
  }
  bool waitForProgress(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return progress > 0; });
  }
  // A copy of what has been heard so far, without waiting. Tests use it where the end must already
  // have been reported when the manager's call returns.
  std::vector<uint32_t> all() {
    std::lock_guard lock(mutex);
    return statuses;
  }
};

// Runs each test with a fake browser engine, a real voice library connection and a test server
// process. A test calls start() first, since manager(), faults() and serverEvent() need the server
// or the connection it makes.
class Transfer_Loopback_Test : public Bridge_Loopback_Test {
 protected:
  void SetUp() override {
    // The engine has to be in place before cef::initialize, which starts on it; the voice side
    // comes up last.
    engine = cef::fake::Fake_Engine::install();
    ASSERT_EQ(cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), nullptr), cef::Init_Result::Started);
    Bridge_Loopback_Test::SetUp();
  }
  void TearDown() override {
    // The connection's record goes first, because erasing it ends its transfers while the library
    // and the browser layer are still up. One test has already erased it by then, so this may be a
    // second erase.
    events.connections.erase(connection);
    Bridge_Loopback_Test::TearDown();
    cef::shutdown();
    cef::set_engine(nullptr);
  }

  // The test server with a file-transfer side, and a connection at status 4 with its record.
  void start(json handshake = json::object()) {
    if (!handshake.contains("after_initserver")) {
      handshake["after_initserver"] = {
          "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
          "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester"
          " client_unique_identifier=me=",
          "channellistfinished"};
    }
    handshake["host"] = "127.0.0.1";
    auto options = client_test::accepting_server_options(handshake);
    options.max_seconds = 280;
    // The server's file root must be in the options before the process is created from them;
    // serverFile() builds its paths under the same folder.
    options.config["filetransfer"] = {{"root", serverRoot.path().string()}};
    server = std::make_unique<velmora_test::Voice_Server_Process>(options);
    connection = connect(*server);
  }
  // The reference is taken inside the store's callback and counted, so the manager outlives the
  // callback and even the connection's record. It is null when the callback did not run.
  cef::Ref_Ptr<FiletransferManager> manager() {
    cef::Ref_Ptr<FiletransferManager> out;
    events.connections.with(connection, [&](Connection& c) { out = &c.getFiletransferManager(); });
    return out;
  }
  // The server's own path of a channel file: channel 1 and "pics/logo.png" give
  // channel_1/pics/logo.png under the root.
  fs::path serverFile(uint64_t channel, const std::string& name) const {
    return serverRoot.path() / ("channel_" + std::to_string(channel)) / name;
  }
  // Must return void, as ASSERT_TRUE needs; a failure leaves only this helper, not the calling
  // test.
  void faults(const json& rules) { ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", rules}})); }
  // Successive calls with one name move on to later events, whereas server->events() gives all of
  // them for counting.
  std::optional<json> serverEvent(const std::string& name, const std::function<bool(const json&)>& match = {}) {
    return server->wait_for(name, std::chrono::seconds(120), match);
  }

  std::shared_ptr<cef::fake::Fake_Engine> engine;
  // Declared before the server, so these folders are removed only after the server object is
  // destroyed.
  velmora_test::Temp_Dir serverRoot, local;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  uint64_t connection = 0;
};

TEST_F(Transfer_Loopback_Test, DownloadsOfEverySizeEqualTheServersFile) {
  start();
  auto m = manager();
  // An empty file, one byte, 1048577 bytes (one past a mebibyte) and 67108864 bytes.
  for (const size_t size : {size_t{0}, size_t{1}, (size_t{1} << 20) + 1, size_t{64} << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "file_" + std::to_string(size);
    const std::string data = randomBytes(size, static_cast<unsigned>(size));
    writeFile(serverFile(1, name), data);
    Outcome outcome;
    m->startFileTransfer(1, "", name, "/", local.path(), true, false, outcome.finish(), outcome.onProgress());
    ASSERT_EQ(outcome.wait(), 0u);
    // The server names files by their full path in the channel, hence the leading slash.
    const auto done = serverEvent("ft_done", [&](const json& e) { return e["name"] == "/" + name; });
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["sha256"], sha256Hex(data));
    // Comparing hashes keeps the printout of a mismatch short, even for the 64 MiB file.
    EXPECT_EQ(sha256Hex(readFile(local.path() / name)), sha256Hex(data));
    EXPECT_FALSE(outcome.progressAfterEnd);
  }
  EXPECT_FALSE(m->hasActiveTransfers(false));
}

TEST_F(Transfer_Loopback_Test, AnUploadUnderAnotherNameSendsAPrivateCopyThatGoesAfterTheEnd) {
  velmora_test::Temp_Dir temporary;
  // Temporary files go to a folder of this test alone, so whatever appears in it is the upload's
  // copy.
  velmora_test::Tmpdir_Override override(temporary.path());
  start();
  fs::create_directories(serverFile(1, "pics"));
  const std::string photo = randomBytes(300000, 7);
  writeFile(local.path() / "photo.png", photo);
  // Slow enough that the copy can be looked at while it is sent.
  faults({{{"match", "logo.png"}, {"throttle", 200000}}});
  auto m = manager();
  Outcome renamed;
  m->startFileUpload(1, "", "/pics/logo.png", local.path() / "photo.png", false, false, renamed.finish(), {});
  // Once the server reports the start, the copy must exist, and the throttled transfer is still
  // using it.
  ASSERT_TRUE(serverEvent("ft_start", [](const json& e) { return e["direction"] == "upload"; }));
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(temporary.path())) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  // The one entry is a folder that only its owner can enter; the copy lies inside it under the
  // remote name.
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(readFile(copies[0] / "logo.png"), photo);
  ASSERT_EQ(renamed.wait(), 0u);
  EXPECT_EQ(readFile(serverFile(1, "pics/logo.png")), photo);
  // Checked right after the finish handler was heard, so the copy has to be removed before that
  // handler is called.
  EXPECT_TRUE(fs::is_empty(temporary.path()));

  // Equal names: the file itself.
  Outcome same;
  m->startFileUpload(1, "", "/pics/photo.png", local.path() / "photo.png", false, false, same.finish(), {});
  ASSERT_EQ(same.wait(), 0u);
  EXPECT_EQ(readFile(serverFile(1, "pics/photo.png")), photo);
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(Transfer_Loopback_Test, TenRunTheEleventhAfterOneEndsThenTheConnectionsEndStopsTheRest) {
  start();
  faults({{{"match", "*"}, {"throttle", 20000}}});
  for (int i = 0; i < 12; ++i) writeFile(serverFile(1, "f" + std::to_string(i)), randomBytes(400000, i));
  writeFile(local.path() / "up.bin", randomBytes(400000, 99));
  auto m = manager();
  // Held by pointer because the handlers keep the address of their Outcome: a growing vector moves
  // the pointers, not the objects, which hold a mutex and could not move anyway.
  std::vector<std::unique_ptr<Outcome>> outcomes;
  // Eleven downloads and then one upload make twelve requests: f0 to f9 start, while f10 and
  // up.bin wait in the queue.
  for (int i = 0; i < 11; ++i) {
    outcomes.push_back(std::make_unique<Outcome>());
    m->startFileTransfer(1, "", "f" + std::to_string(i), "/", local.path(), true, false, outcomes.back()->finish(),
                         outcomes.back()->onProgress());
  }
  Outcome upload;
  m->startFileUpload(1, "", "/up.bin", local.path() / "up.bin", true, false, upload.finish(), {});
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(serverEvent("ft_start")) << i;
  EXPECT_EQ(server->events("ft_start").size(), 10u);
  EXPECT_TRUE(m->hasActiveTransfers(true));

  // One of the ten ends (cancelled with deletion): the 11th request starts, the download before the upload.
  ASSERT_TRUE(m->cancelTransfer(local.path() / "f0", true));
  EXPECT_EQ(outcomes[0]->wait(), 2066u);
  const auto eleventh = serverEvent("ft_start");
  ASSERT_TRUE(eleventh);
  EXPECT_EQ((*eleventh)["direction"], "download");
  EXPECT_EQ((*eleventh)["name"], "/f10");
  EXPECT_TRUE(upload.all().empty());
  // Makes sure progress was already flowing, so the later check for progress after the end has
  // something to catch.
  ASSERT_TRUE(outcomes[1]->waitForProgress());

  // The connection goes: every transfer ends once with 2067, the running ones are stopped without deleting.
  const size_t stopsBefore = server->events("ft_stop").size();
  events.clear();
  // Switched on before the erase, so that library status calls arriving from then on are recorded
  // and can be counted below.
  events.tapHandlers = true;
  events.connections.erase(connection);
  // Read without waiting: erasing the connection must report every end before it returns. The
  // queued upload gets 2067 as well, though it never started.
  for (int i = 1; i < 11; ++i) EXPECT_EQ(outcomes[i]->all(), std::vector<uint32_t>{2067}) << i;
  EXPECT_EQ(upload.all(), std::vector<uint32_t>{2067});
  // Ten were running: f1 to f9 and f10, which took the place of f0. The upload has nothing to stop
  // on the server.
  for (int i = 0; i < 10; ++i) {
    const auto stop = serverEvent("ft_stop");
    ASSERT_TRUE(stop) << i;
    EXPECT_EQ((*stop)["deleted"], false);
  }
  EXPECT_EQ(server->events("ft_stop").size(), stopsBefore + 10);
  // The library's late statuses find nothing; no handler hears twice and no progress follows.
  EXPECT_TRUE(events.waitFor([](const std::vector<json>& records) {
    size_t statuses = 0;
    for (const auto& r : records) statuses += r.value("handler", "") == "onFileTransferStatusEvent";
    // One late status for each of the ten stopped transfers; only after they have arrived does the
    // check for a single end mean anything.
    return statuses >= 10;
  }));
  events.tapHandlers = false;
  for (int i = 1; i < 11; ++i) {
    EXPECT_EQ(outcomes[i]->all().size(), 1u) << i;
    EXPECT_FALSE(outcomes[i]->progressAfterEnd) << i;
  }
}

TEST_F(Transfer_Loopback_Test, ASecondDownloadOfOneFileJoinsAndBothHearProgressAndTheOneEnd) {
  start();
  faults({{{"match", "*"}, {"throttle", 400000}}});
  writeFile(serverFile(1, "big.bin"), randomBytes(1200000, 3));
  auto m = manager();
  Outcome first, second;
  m->startFileTransfer(1, "", "big.bin", "/", local.path(), true, false, first.finish(), first.onProgress());
  // The same local file while the first download runs: this request is attached to it instead of
  // starting another, so the server sees one start.
  m->startFileTransfer(1, "", "big.bin", "/", local.path(), true, false, second.finish(), second.onProgress());
  ASSERT_EQ(first.wait(), 0u);
  ASSERT_EQ(second.wait(), 0u);
  EXPECT_GT(first.progress, 1);
  // Equal because the second joined before the first progress report, and each report goes to both
  // handlers.
  EXPECT_EQ(first.progress, second.progress);
  EXPECT_EQ(server->events("ft_start").size(), 1u);
  EXPECT_FALSE(first.progressAfterEnd || second.progressAfterEnd);
}

TEST_F(Transfer_Loopback_Test, CancelsReachTheServerWithTheirDeleteFlag) {
  start();
  faults({{{"match", "*"}, {"throttle", 20000}}});
  writeFile(local.path() / "keep.bin", randomBytes(400000, 1));
  writeFile(local.path() / "drop.bin", randomBytes(400000, 2));
  writeFile(serverFile(1, "down.bin"), randomBytes(400000, 3));
  auto m = manager();
  Outcome keep, drop, down;
  m->startFileUpload(1, "", "/keep.bin", local.path() / "keep.bin", true, false, keep.finish(), {});
  m->startFileUpload(1, "", "/drop.bin", local.path() / "drop.bin", true, false, drop.finish(), {});
  fs::create_directories(local.path() / "in");
  m->startFileTransfer(1, "", "down.bin", "/", local.path() / "in", true, false, down.finish(), {});
  // All three must have reached the server's file side before they are cancelled, so that each
  // cancel stops a transfer the server knows.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(serverEvent("ft_connected"));

  ASSERT_TRUE(m->cancelTransfer(local.path() / "keep.bin", false));
  const auto kept = serverEvent("ft_stop");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["deleted"], false);
  EXPECT_EQ(keep.wait(), 2067u);   // the server's 2066, stopped without deleting
  ASSERT_TRUE(m->cancelTransfer(local.path() / "drop.bin", true));
  const auto dropped = serverEvent("ft_stop");
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["deleted"], true);
  EXPECT_EQ(drop.wait(), 2066u);
  // The delete flag decides about the partial upload: kept for keep.bin, removed for drop.bin.
  EXPECT_TRUE(fs::exists(serverFile(1, "keep.bin")));
  EXPECT_FALSE(fs::exists(serverFile(1, "drop.bin")));
  ASSERT_TRUE(m->cancelTransfer(local.path() / "in" / "down.bin", false));
  EXPECT_EQ(down.wait(), 2067u);
  // An ended transfer is no longer found under its local path, so a second cancel returns false.
  EXPECT_FALSE(m->cancelTransfer(local.path() / "in" / "down.bin", false));
}

TEST_F(Transfer_Loopback_Test, RefusalsAndLocalChecksEndAtOnceWithTheirCodes) {
  start();
  auto m = manager();
  // The file exists, so the 2054 below comes from the refusal rule and not from a missing file.
  writeFile(serverFile(1, "refused.bin"), "x");
  faults({{{"match", "refused.bin"}, {"refuse", 2054}}});
  Outcome refusedByServer, refusedByLibrary, missing, noName;
  m->startFileTransfer(1, "", "refused.bin", "/", local.path(), true, false, refusedByServer.finish(), {});
  EXPECT_EQ(refusedByServer.wait(), 2054u);
  // Overwrite and resume at once: the library's own refusal, before anything is sent.
  m->startFileTransfer(1, "", "refused.bin", "/", local.path(), true, true, refusedByLibrary.finish(), {});
  // The handler has already run when the start call returns, so no wait is needed.
  EXPECT_EQ(refusedByLibrary.all(), std::vector<uint32_t>{2056});
  m->startFileUpload(1, "", "/x.bin", local.path() / "missing.bin", false, false, missing.finish(), {});
  // A remote path ending in a slash has no file name. The local file is missing here too, yet 2048
  // comes back rather than 2051, so the name is checked first.
  m->startFileUpload(1, "", "/pics/", local.path() / "missing.bin", false, false, noName.finish(), {});
  EXPECT_EQ(missing.all(), std::vector<uint32_t>{2051});
  EXPECT_EQ(noName.all(), std::vector<uint32_t>{2048});
  const auto uploads = server->events("command");
  // Neither failed upload may have sent its request to the server.
  for (const auto& c : uploads) EXPECT_NE(c["word"], "ftinitupload");
  EXPECT_FALSE(m->hasActiveTransfers(false));
}

TEST_F(Transfer_Loopback_Test, SpeedLimitsReadBackFromTheLibraryAndIconDownloadsAreNoChannelFiles) {
  start();
  auto m = manager();
  struct Case {
    uint64_t given, stored;
  };
  // Zero means no limit and is stored as the largest 64-bit value; 1 is raised to the floor of
  // 5760; 5760 and anything above it stay as given.
  for (const Case& c : std::vector<Case>{{0, ~uint64_t{0}}, {1, 5760}, {5760, 5760}, {5761, 5761}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(m->setSpeedLimits(c.given, c.given), 0u);
    uint64_t up = 0, down = 0;
    ASSERT_EQ(vl3client_getInstanceUploadLimit(&up), 0u);
    ASSERT_EQ(vl3client_getInstanceDownloadLimit(&down), 0u);
    EXPECT_EQ(up, c.stored);
    EXPECT_EQ(down, c.stored);
  }
  faults({{{"match", "*"}, {"throttle", 20000}}});
  // Channel 0 with the folder /icons is where icons lie; the request below names the file and its
  // folder separately.
  writeFile(serverFile(0, "icons/icon_77"), randomBytes(200000, 5));
  Outcome icon;
  m->startFileTransfer(0, "", "icon_77", "/icons", local.path(), true, false, icon.finish(), {});
  ASSERT_TRUE(serverEvent("ft_start"));
  EXPECT_TRUE(m->hasActiveTransfers(false));
  // With true, only channel files count, so a running icon download is active for the first
  // question and not for this one.
  EXPECT_FALSE(m->hasActiveTransfers(true));
  m->cancelAll();
  // cancelAll() reports the end before it returns, with 2067 as for any stop without deletion.
  EXPECT_EQ(icon.all(), std::vector<uint32_t>{2067});
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
