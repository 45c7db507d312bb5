// Channel file transfers as the page asks for them, through the binding object against the test voice server's
// file-transfer side (one folder per channel below a temporary root): downloads and uploads with their bytes
// compared to the server's files and to its SHA-256 in "ft_done", progress rising to the size and released after
// the result, data URLs sent from private copies that are gone afterwards, icons named by the CRC-32 that
// Python's zlib gives, cancels of a queued and a running transfer, a stop mid-transfer, and the refusals.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/channel_domain.h"
#include "api/tests/server_api_fixture.h"
#include "shell/utilities.h"
#include "transfer_files.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

using velmora_test::random_bytes;
using velmora_test::read_file;
using velmora_test::sha256_hex;
using velmora_test::write_file;

class Channel_Transfers : public Server_Api_Test {
 protected:
  void SetUp() override {
    Server_Api_Test::SetUp();
    auto o = options();
    o.max_seconds = 240;
    o.config["filetransfer"] = {{"root", root.path().string()}};
    server = std::make_unique<velmora_test::Voice_Server_Process>(o);
    id = connectTo(*server);
  }

  fs::path serverFile(uint64_t channel, const std::string& name) const {
    return root.path() / ("channel_" + std::to_string(channel)) / name;
  }
  // Sends downloadFile or uploadFile with these texts, the two flags, the result callback `callbackId` and the
  // progress callback `callbackId` + 1.
  void transfer(const std::string& method, int32_t callbackId, const std::vector<std::string>& texts,
                bool overwrite = false, bool resume = false, std::optional<uint64_t> connection = std::nullopt) {
    call(main, "VLClient." + method, [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection.value_or(id)));
      for (const auto& text : texts) l.set_string(l.size(), text);
      l.set_bool(l.size(), overwrite);
      l.set_bool(l.size(), resume);
      l.set_int(l.size(), callbackId);
      l.set_int(l.size(), callbackId + 1);
    });
  }
  static bool waitLong(const std::function<bool()>& done) {
    return fake::Fake_Engine::run_until(done, std::chrono::seconds(120));
  }
  // The transfer's result code once it came; -1 when none did.
  int result(int32_t callbackId) {
    return waitLong([&] { return !answers(callbackId).empty(); }) ? answers(callbackId)[0]->get_int(2) : -1;
  }
  int cancel(const std::string& localPath, bool deleteFile, const std::string& channel = "1",
             std::optional<uint64_t> connection = std::nullopt) {
    auto answer = ask(main, "cancelFile", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(connection.value_or(id)));
      l.set_string(1, channel);
      l.set_string(2, localPath);
      l.set_bool(3, deleteFile);
    });
    return answer ? answer->get_int(2) : -1;
  }
  // The progress reports of a progress callback: (file size, bytes done).
  std::vector<std::pair<double, double>> progress(int32_t callbackId) const { return progressReports(callbackId); }
  std::string order(int32_t callbackId) { return answerOrder(callbackId, callbackId + 1, std::chrono::seconds(120)); }
  std::optional<json> serverEvent(const std::string& name, const std::function<bool(const json&)>& match = {}) {
    return server->wait_for(name, seconds(120), match);
  }
  std::string pythonCrc32(const fs::path& file) {
    return commandOutput("/usr/bin/python3 -c \"import sys,zlib; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" +
                         file.string() + "'");
  }

  velmora_test::Temp_Dir root, local, temporary;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  uint64_t id = 0;
};

TEST_F(Channel_Transfers, DownloadsAndUploadsMoveTheBytesWithProgressUpToTheSizeThenReleased) {
  const velmora_test::Temp_Folder_Override override(temporary.path());
  // A download into a folder that does not exist yet: made with its parents, the file listed as downloaded.
  const std::string data = random_bytes(16385, 1);
  write_file(serverFile(1, "docs/a.bin"), data);
  const fs::path folder = local.path() / "new" / "deeper";
  transfer("downloadFile", 201, {"1", "", "/docs/a.bin", folder.string()});
  ASSERT_EQ(result(201), 0);
  EXPECT_EQ(answers(201)[0]->get_double(4), 16385.0);
  EXPECT_GT(answers(201)[0]->get_double(3), 0.0);
  EXPECT_EQ(sha256_hex(read_file(folder / "a.bin")), sha256_hex(data));
  auto done = serverEvent("ft_done", [](const json& e) { return e["name"] == "/docs/a.bin"; });
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["sha256"], sha256_hex(data));
  EXPECT_EQ(order(201), "answer first");
  const auto reports = progress(202);
  ASSERT_FALSE(reports.empty());
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].second, reports[i].second);
  EXPECT_EQ(reports.back(), std::make_pair(16385.0, 16385.0));
  const auto downloaded = binding()->downloadedFiles();
  EXPECT_NE(std::find(downloaded.begin(), downloaded.end(), folder / "a.bin"), downloaded.end());

  // A local file of 16 KiB - 1.
  const std::string up = random_bytes(16383, 2);
  write_file(local.path() / "b.bin", up);
  transfer("uploadFile", 203, {"1", "", (local.path() / "b.bin").string(), "/b.bin"});
  ASSERT_EQ(result(203), 0);
  EXPECT_EQ(read_file(serverFile(1, "b.bin")), up);
  done = serverEvent("ft_done", [](const json& e) { return e["name"] == "/b.bin"; });
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["sha256"], sha256_hex(up));
  EXPECT_EQ(order(203), "answer first");
  ASSERT_FALSE(progress(204).empty());
  EXPECT_EQ(progress(204).back(), std::make_pair(16383.0, 16383.0));

  // A base64 data URL: its bytes from a private copy that is gone with its folder afterwards.
  const std::string inline_bytes = random_bytes(1000, 3);
  transfer("uploadFile", 205,
           {"1", "", "data:application/octet-stream;base64," + com::velmora::client::ui::Base64Encode(inline_bytes),
            "/c.bin"});
  ASSERT_EQ(result(205), 0);
  EXPECT_EQ(read_file(serverFile(1, "c.bin")), inline_bytes);
  EXPECT_EQ(order(205), "answer first");
  EXPECT_TRUE(waitLong([&] { return fs::is_empty(temporary.path()); }));

  // An icon to channel 0 is stored under the CRC-32 of its bytes; the same path on channel 2 stays as it is.
  write_file(local.path() / "x.png", random_bytes(100, 4));
  transfer("uploadFile", 207, {"0", "", (local.path() / "x.png").string(), "/icons/x.png"});
  ASSERT_EQ(result(207), 0);
  const std::string crc = pythonCrc32(local.path() / "x.png");
  ASSERT_FALSE(crc.empty());
  EXPECT_EQ(read_file(serverFile(0, "icon_" + crc)), read_file(local.path() / "x.png"));
  EXPECT_FALSE(fs::exists(serverFile(0, "icons")));
  fs::create_directories(serverFile(2, "icons"));
  transfer("uploadFile", 209, {"2", "", (local.path() / "x.png").string(), "/icons/x.png"});
  ASSERT_EQ(result(209), 0);
  EXPECT_EQ(read_file(serverFile(2, "icons/x.png")), read_file(local.path() / "x.png"));
  EXPECT_TRUE(waitLong([&] { return fs::is_empty(temporary.path()); }));
}

// Empty files move too: a download of 0 bytes leaves an empty local file, an upload of one an empty file on the
// server, each answered 0.
TEST_F(Channel_Transfers, EmptyFilesGoBothWays) {
  write_file(serverFile(1, "empty.bin"), "");
  transfer("downloadFile", 301, {"1", "", "/empty.bin", local.path().string()});
  ASSERT_EQ(result(301), 0);
  ASSERT_TRUE(fs::exists(local.path() / "empty.bin"));
  EXPECT_EQ(fs::file_size(local.path() / "empty.bin"), 0u);
  write_file(local.path() / "none.bin", "");
  transfer("uploadFile", 303, {"1", "", (local.path() / "none.bin").string(), "/none.bin"});
  ASSERT_EQ(result(303), 0);
  ASSERT_TRUE(fs::exists(serverFile(1, "none.bin")));
  EXPECT_EQ(fs::file_size(serverFile(1, "none.bin")), 0u);
}

// 64 MiB each way: the bytes whole (the server's SHA-256 in "ft_done"), progress rising to the size.
TEST_F(Channel_Transfers, SixtyFourMebibytesGoBothWaysWhole) {
  const std::string data = random_bytes(64u << 20, 5);
  write_file(serverFile(1, "big.bin"), data);
  transfer("downloadFile", 321, {"1", "", "/big.bin", local.path().string()});
  ASSERT_EQ(result(321), 0);
  EXPECT_EQ(sha256_hex(read_file(local.path() / "big.bin")), sha256_hex(data));
  auto reports = progress(322);
  ASSERT_FALSE(reports.empty());
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1].second, reports[i].second);
  EXPECT_EQ(reports.back(), std::make_pair(double(64u << 20), double(64u << 20)));

  fs::rename(local.path() / "big.bin", local.path() / "up.bin");
  transfer("uploadFile", 323, {"1", "", (local.path() / "up.bin").string(), "/up.bin"});
  ASSERT_EQ(result(323), 0);
  const auto done = serverEvent("ft_done", [](const json& e) { return e["name"] == "/up.bin"; });
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["sha256"], sha256_hex(data));
  reports = progress(324);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(double(64u << 20), double(64u << 20)));
}

// A download the server cuts short fails and keeps what came; asked again with resume it goes on from the
// partial size (the server's seek position) and the file ends whole.
TEST_F(Channel_Transfers, ACutDownloadResumesFromItsPartialFile) {
  const std::string data = random_bytes(1u << 20, 6);
  write_file(serverFile(1, "cut.bin"), data);
  const size_t cut = data.size() * 4 / 10;
  ASSERT_TRUE(server->request({{"cmd", "ft_faults"},
                               {"rules", {{{"match", "*"}, {"close_after", cut}, {"count", 1}}}}}));
  transfer("downloadFile", 331, {"1", "", "/cut.bin", local.path().string()});
  const int first = result(331);
  EXPECT_NE(first, 0);
  EXPECT_NE(first, -1);
  EXPECT_EQ(read_file(local.path() / "cut.bin"), data.substr(0, cut));

  transfer("downloadFile", 333, {"1", "", "/cut.bin", local.path().string()}, false, true);
  ASSERT_EQ(result(333), 0);
  const auto started = serverEvent("ft_start", [cut](const json& e) {
    return e["name"] == "/cut.bin" && e["direction"] == "download" && e["seekpos"] == cut;
  });
  EXPECT_TRUE(started);
  EXPECT_EQ(sha256_hex(read_file(local.path() / "cut.bin")), sha256_hex(data));
}

// Two downloads of one file into one folder share one transfer: one start at the server, both answered 0 with
// the same size, both progress callbacks reaching the size.
TEST_F(Channel_Transfers, TwoDownloadsOfOneFileIntoOneFolderShareOneTransfer) {
  ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", "*"}, {"throttle", 200000}}}}}));
  const std::string data = random_bytes(200000, 7);
  write_file(serverFile(1, "shared.bin"), data);
  transfer("downloadFile", 341, {"1", "", "/shared.bin", local.path().string()});
  transfer("downloadFile", 343, {"1", "", "/shared.bin", local.path().string()});
  ASSERT_EQ(result(341), 0);
  ASSERT_EQ(result(343), 0);
  EXPECT_EQ(answers(343)[0]->get_double(4), 200000.0);
  EXPECT_EQ(sha256_hex(read_file(local.path() / "shared.bin")), sha256_hex(data));
  for (int callback : {342, 344}) {
    ASSERT_FALSE(progress(callback).empty()) << callback;
    EXPECT_EQ(progress(callback).back(), std::make_pair(200000.0, 200000.0)) << callback;
  }
  size_t starts = 0;
  for (const auto& e : server->events("ft_start")) starts += e["name"] == "/shared.bin";
  EXPECT_EQ(starts, 1u);
}

// A download of a name the local folder holds already keeps the person's file (and a numbered one beside it): the
// download is written in a private folder and, once whole, takes the first free name, which the page is told and
// which joins the downloaded files. Asked to replace, it replaces. A failed one leaves the person's file as it was
// and nothing of its own.
TEST_F(Channel_Transfers, ADownloadOfANameTakenLocallyIsSavedBesideThePersonsFile) {
  const std::string data = random_bytes(50000, 8);
  write_file(serverFile(1, "film.mkv"), data);
  write_file(local.path() / "film.mkv", "mine");
  write_file(local.path() / "film (1).mkv", "mine too");
  transfer("downloadFile", 351, {"1", "", "/film.mkv", local.path().string()});
  ASSERT_EQ(result(351), 0);
  EXPECT_EQ(read_file(local.path() / "film.mkv"), "mine");
  EXPECT_EQ(read_file(local.path() / "film (1).mkv"), "mine too");
  EXPECT_EQ(sha256_hex(read_file(local.path() / "film (2).mkv")), sha256_hex(data));
  pump();
  const auto told = renderer->events(com::velmora::client::ui::VLBindingBrowserChannel::kSavedAsEvent);
  ASSERT_EQ(told.size(), 1u);
  const auto payload = told[0].arguments->get_dictionary(1);
  EXPECT_EQ(payload->get_string("key"), (local.path() / "film.mkv").string());
  EXPECT_EQ(payload->get_string("path"), (local.path() / "film (2).mkv").string());
  EXPECT_EQ(payload->get_double("connectionId"), static_cast<double>(id));
  const auto downloaded = binding()->downloadedFiles();
  EXPECT_NE(std::find(downloaded.begin(), downloaded.end(), local.path() / "film (2).mkv"), downloaded.end());
  EXPECT_EQ(std::find(downloaded.begin(), downloaded.end(), local.path() / "film.mkv"), downloaded.end());

  // Asked to replace: the download takes the name.
  transfer("downloadFile", 353, {"1", "", "/film.mkv", local.path().string()}, true);
  ASSERT_EQ(result(353), 0);
  EXPECT_EQ(sha256_hex(read_file(local.path() / "film.mkv")), sha256_hex(data));
  // A download that fails: the person's file of its name stays as it was, and nothing else is made.
  write_file(local.path() / "gone.mkv", "mine");
  transfer("downloadFile", 355, {"1", "", "/gone.mkv", local.path().string()});
  EXPECT_EQ(result(355), 2051);
  EXPECT_EQ(read_file(local.path() / "gone.mkv"), "mine");
  pump();
  EXPECT_EQ(renderer->events(com::velmora::client::ui::VLBindingBrowserChannel::kSavedAsEvent).size(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(local.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"film (1).mkv", "film (2).mkv", "film.mkv", "gone.mkv"}));
}

// A page loaded again finds a running download in the connection's list and follows it by its key to its end, as
// the first request's callbacks do; a key no transfer has is answered 2053 at once, an unknown connection 1024.
TEST_F(Channel_Transfers, ARunningDownloadIsListedAndFollowedByItsKeyToItsEnd) {
  ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", "*"}, {"throttle", 200000}}}}}));
  const std::string data = random_bytes(200000, 8);
  write_file(serverFile(1, "long.bin"), data);
  transfer("downloadFile", 351, {"1", "", "/long.bin", local.path().string()});
  ASSERT_TRUE(serverEvent("ft_start"));
  const auto listOf = [&](uint64_t connection) {
    return ask(main, "getFileTransfers", [&](cef::List_Value& l) { l.set_double(0, static_cast<double>(connection)); });
  };
  auto listed = listOf(id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->get_int(2), 0);
  ASSERT_EQ(listed->get_list(3)->size(), 1u);
  auto entry = listed->get_list(3)->get_dictionary(0);
  const std::string key = (local.path() / "long.bin").string();
  EXPECT_EQ(entry->get_string("key"), key);
  EXPECT_EQ(entry->get_string("channelId"), "1");
  EXPECT_EQ(entry->get_string("name"), "long.bin");
  EXPECT_FALSE(entry->get_bool("upload"));
  const auto follow = [&](const std::string& path, int32_t callbackId) {
    call(main, "VLClient.followFileTransfer", [&](cef::List_Value& l) {
      l.set_double(0, static_cast<double>(id));
      l.set_string(1, path);
      l.set_int(2, callbackId);
      l.set_int(3, callbackId + 1);
    });
  };
  follow(key, 353);
  follow((local.path() / "other.bin").string(), 355);
  EXPECT_EQ(result(355), 2053);
  ASSERT_EQ(result(353), 0);
  EXPECT_EQ(answers(353)[0]->get_double(4), 200000.0);
  ASSERT_FALSE(progress(354).empty());
  EXPECT_EQ(progress(354).back(), std::make_pair(200000.0, 200000.0));
  EXPECT_EQ(result(351), 0);
  EXPECT_EQ(sha256_hex(read_file(key)), sha256_hex(data));
  listed = listOf(id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->get_list(3)->size(), 0u);
  listed = listOf(id + 1000);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->get_int(2), 1024);
}

TEST_F(Channel_Transfers, TransfersRememberTheAcceptedPasswordAndForgetARefusedOne) {
  auto& channels = static_cast<com::velmora::client::ui::VLBindingBrowserChannel&>(*binding());
  const auto refuseOnce = [&] {
    ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", "*"}, {"refuse", 781}, {"count", 1}}}}}));
  };
  // The server's record of a command can come after its answer reached the client: it is waited for (10 s).
  const auto lastPassword = [&](const std::string& word) {
    std::string found = "<none>";
    fake::Fake_Engine::run_until([&] {
      const auto commands = server->events("command");
      for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
        if ((*it)["word"] != word) continue;
        found = parameter((*it)["text"].get<std::string>(), "cpw");
        return true;
      }
      return false;
    }, std::chrono::seconds(10));
    return found;
  };
  write_file(serverFile(5, "locked.bin"), "locked");
  write_file(local.path() / "up.bin", "up");
  const std::string folder = (local.path() / "in").string();
  // Channel 5 is protected: a refusal leaves nothing remembered, an accepted password is kept.
  refuseOnce();
  transfer("downloadFile", 401, {"5", "secret5", "/locked.bin", folder}, true);
  ASSERT_EQ(result(401), 781);
  EXPECT_EQ(channels.cachedPassword(id, 5), "");
  transfer("downloadFile", 403, {"5", "secret5", "/locked.bin", folder}, true);
  ASSERT_EQ(result(403), 0);
  EXPECT_EQ(channels.cachedPassword(id, 5), "secret5");
  const std::string accepted = lastPassword("ftinitdownload");
  // An empty password sends the remembered one; refused, it is forgotten.
  refuseOnce();
  transfer("uploadFile", 405, {"5", "", (local.path() / "up.bin").string(), "/up.bin"});
  ASSERT_EQ(result(405), 781);
  EXPECT_EQ(lastPassword("ftinitupload"), accepted);
  EXPECT_EQ(channels.cachedPassword(id, 5), "");
  EXPECT_FALSE(log->contains("secret5"));
}

TEST_F(Channel_Transfers, CancelsEndQueuedAndRunningTransfersAndAStopEndsTheRestOnce) {
  ASSERT_TRUE(server->request({{"cmd", "ft_faults"}, {"rules", {{{"match", "*"}, {"throttle", 20000}}}}}));
  for (int i = 0; i < 11; ++i) write_file(serverFile(1, "f" + std::to_string(i)), random_bytes(400000, i));
  const fs::path folder = local.path();
  const auto path = [&](int i) { return (folder / ("f" + std::to_string(i))).string(); };
  // Downloads that overwrite write to a partial file of their own beside the target until they are complete.
  const auto entries = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
  for (int i = 0; i < 11; ++i) {
    transfer("downloadFile", 300 + 2 * i, {"1", "", "/f" + std::to_string(i), folder.string()}, true);
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(serverEvent("ft_start")) << i;

  // The eleventh waits: cancelled without deleting it ends with 2067 at once.
  EXPECT_EQ(cancel(path(10), false), 0);
  EXPECT_EQ(result(320), 2067);
  EXPECT_EQ(answers(320)[0]->get_double(4), 0.0);
  EXPECT_EQ(order(320), "answer first");
  // A running one cancelled with its file deleted: 2066, its partial file gone.
  ASSERT_TRUE(waitLong([&] { return !progress(301).empty() && entries() == 10; })) << entries();
  EXPECT_EQ(cancel(path(0), true), 0);
  EXPECT_EQ(result(300), 2066);
  EXPECT_TRUE(waitLong([&] { return entries() == 9; })) << entries();
  EXPECT_FALSE(fs::exists(path(0)));
  EXPECT_EQ(cancel(path(0), true), 2053);
  // One started without a folder goes to the download folder and is cancelled by its file name alone.
  const velmora_test::Temp_Dir downloads;
  binding()->GetPrefRegistry().Set("filetransfer.download_location", downloads.path().string());
  write_file(serverFile(1, "g"), random_bytes(400000, 11));
  transfer("downloadFile", 398, {"1", "", "/g", ""}, true);
  ASSERT_TRUE(waitLong([&] { return !progress(399).empty(); }));
  EXPECT_EQ(cancel("g", true), 0);
  EXPECT_EQ(result(398), 2066);
  EXPECT_TRUE(waitLong([&] { return fs::is_empty(downloads.path()); }));

  // The connection stops mid-transfer: every running download is answered once with 2067 and released.
  send(id, "stopConnection", 397, [](cef::List_Value& l) { l.set_string(1, ""); });
  for (int i = 1; i < 10; ++i) {
    EXPECT_EQ(result(300 + 2 * i), 2067) << i;
    EXPECT_EQ(order(300 + 2 * i), "answer first") << i;
  }
  EXPECT_TRUE(waitLong([&] { return entries() == 0; })) << entries();
  pump();
  for (int i = 0; i < 11; ++i) EXPECT_EQ(answers(300 + 2 * i).size(), 1u) << i;
}

TEST_F(Channel_Transfers, RefusalsAnswerOnceWithTheirCodesAndLeaveNoFileBehind) {
  const velmora_test::Temp_Folder_Override override(temporary.path());
  write_file(local.path() / "up.bin", "up");
  write_file(serverFile(1, "a.bin"), "a");
  const fs::path big = local.path() / "big.png";
  write_file(big, "");
  fs::resize_file(big, 10485761);
  const std::string file = (local.path() / "up.bin").string();
  const std::string missing = (local.path() / "missing.bin").string();
  const std::string folder = (local.path() / "in").string();
  struct Row {
    const char* method;
    bool knownConnection;
    std::vector<std::string> texts;
    bool overwrite;
    int code;
    const char* order;
  };
  const std::vector<Row> rows = {
      {"downloadFile", true, {"1x", "", "/a.bin", folder}, false, 768, "answer first"},
      {"downloadFile", true, {"1", "", "/docs/", folder}, false, 2048, "answer first"},
      // A name that would leave the local folder.
      {"downloadFile", true, {"1", "", "/docs/..", folder}, false, 2048, "answer first"},
      {"downloadFile", false, {"1", "", "/a.bin", folder}, false, 1799, "release first"},
      {"downloadFile", true, {"1", "", "/missing.bin", folder}, false, 2051, "answer first"},
      {"uploadFile", true, {"1 ", "", file, "/u.bin"}, false, 768, "answer first"},
      {"uploadFile", false, {"1", "", file, "/u.bin"}, false, 1799, "release first"},
      {"uploadFile", true, {"1", "", file, ""}, false, 1538, "release first"},
      {"uploadFile", true, {"1", "", "data:text/plain;utf8,abc", "/u.bin"}, false, 1538, "release first"},
      {"uploadFile", true, {"1", "", "data:text/plain;base64,@@@@", "/u.bin"}, false, 1538, "release first"},
      {"uploadFile", true, {"1", "", missing, "/u.bin"}, false, 2051, "answer first"},
      {"uploadFile", true, {"0", "", big.string(), "/icons/big.png"}, false, 2057, "release first"},
      {"uploadFile", true, {"0", "", missing, "/icons/x.png"}, false, 2051, "release first"},
      // Remote paths that would leave the channel's folder: refused here, or by the server.
      {"uploadFile", true, {"1", "", file, "/x/.."}, false, 2048, "answer first"},
      {"uploadFile", true, {"1", "", file, "/../escape.bin"}, false, 2054, "answer first"},
  };
  int32_t callbackId = 500;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + json(row.texts).dump());
    callbackId += 2;
    transfer(row.method, callbackId, row.texts, row.overwrite, false,
             row.knownConnection ? std::nullopt : std::optional<uint64_t>(424242));
    EXPECT_EQ(result(callbackId), row.code);
    EXPECT_EQ(order(callbackId), row.order);
    EXPECT_TRUE(progress(callbackId + 1).empty());
    EXPECT_TRUE(waitLong([&] { return fs::is_empty(temporary.path()); }));
  }
  EXPECT_FALSE(fs::exists(local.path() / "in" / "a.bin"));
  EXPECT_FALSE(fs::exists(root.path() / "escape.bin"));
  EXPECT_FALSE(fs::exists(serverFile(1, "u.bin")));
  EXPECT_TRUE(log->contains("downloadFile: Didn't find connection for id 424242"));

  EXPECT_EQ(cancel(file, false, "x"), 768);
  EXPECT_EQ(cancel(file, false, "1", 424242), 1024);
  EXPECT_EQ(cancel(file, false), 2053);
  pump();
  for (int32_t i = 502; i <= callbackId; i += 2) EXPECT_EQ(answers(i).size(), 1u) << i;
}

}  // namespace
}  // namespace binding_test
