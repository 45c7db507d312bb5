// Chat attachments from the page through the test voice server's HTTPS file side (its chat token service and
// the attachments' store): uploads of a file and of data URLs, downloads into the cache and to a chosen path,
// the cache check, and the ids, names and paths that are refused before anything is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "api/vlchat/tests/vlchat_fixture.h"
#include "decentral/filetransfer_store.h"
#include "decentral/token_cache.h"
#include "decentral/well_known_cache.h"
#include "shell/utilities.h"
#include "file_bytes.h"
#include "own_network.h"
#include "test_tools.h"
#include "velmora_common_lib/src/io_context_worker.h"
#include "velmprotobufrpc/http/http_client.h"
#include "voice_bridge/token_cache.h"
#include "transfer_files.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
namespace dc = com::velmora::client::ui::decentral;

constexpr char kStore[] = "a543a0b8-fb30-8468-dc47-b5ff80eb9497";
constexpr char kRoom[] = "!room1:chat.loopback";

std::string pythonBase64(const std::string& text) {
  auto r = velmora_test::run_python("import base64,sys; print(base64.b64encode(sys.argv[1].encode()).decode())", {text});
  return r.out.substr(0, r.out.find('\n'));
}

std::string sha256(const fs::path& path) {
  auto r = velmora_test::run_python(
      "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())", {path.string()});
  return r.out.substr(0, r.out.find('\n'));
}

std::string randomBytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// The page's attachment methods and their answers.
class Attachment_Test : public Chat_Test {
 protected:
  struct Answer {
    int32_t code = -1;
    std::string first, second;
    double size = 0;
  };
  Answer download(const std::string& id, const std::string& target, const std::string& room = kRoom,
                  const std::string& storeFolder = "", const std::string& messageId = "$message1") {
    auto a = ask(main, "vlchat_downloadAttachment", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      l.set_string(1, id);
      l.set_string(2, storeFolder);
      l.set_string(3, room);
      l.set_string(4, target);
      l.set_string(5, messageId);
    });
    return a ? Answer{a->get_int(2), a->get_string(3), a->get_string(4), a->get_double(5)} : Answer{};
  }
  // "vlchat_isAttachmentCached": "<found> <address> <local path>", or "none" without an answer.
  std::string cached(const std::string& id, const std::string& storeFolder = "", const std::string& room = kRoom) {
    auto a = ask(main, "vlchat_isAttachmentCached", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      l.set_string(1, id);
      l.set_string(2, storeFolder);
      l.set_string(3, room);
      l.set_string(4, "$message1");
    });
    return a ? std::string(a->get_bool(2) ? "true " : "false ") + a->get_string(3) + " " + a->get_string(4) : "none";
  }
  fs::path cacheRoot() const { return home.logs().parent_path(); }

  uint32_t chatId = 0;
};

class Chat_Attachments : public Attachment_Test {
 protected:
  void SetUp() override {
    trustTheTestStore();
    Chat_Test::SetUp();
    if (HasFatalFailure()) return;
    velmora_test::Voice_Server_Process::Options o;
    o.max_seconds = 200;
    o.config["httpft"] = fileSide();
    server = std::make_unique<velmora_test::Voice_Server_Process>(o);
    const json side = server->events("listening").at(0)["httpft"];
    domain = side["domain"];
    serverUid = side["uid"];
    root = side["root"].get<std::string>();
    com::velmora::http_v2::Client_Settings settings;
    settings.timeout_seconds = 20;
    settings.ca_file = velmora_test::test_pki().ca_file;
    http = std::make_unique<com::velmora::http_v2::Http_Client>(io.GetIoContext(), settings);
    auto logger = std::make_shared<spdlog::logger>("attachments", transferLog);
    logger->set_level(spdlog::level::trace);
    wellKnown = std::make_shared<dc::WellKnownCache>(http.get(), logger);
    auto provider = [cache = wellKnown] { return cache; };
    store = std::make_shared<dc::FiletransferStore_Impl>(io.GetIoContext(), logger, provider);
    dc::FiletransferStore::set_instance(store);
    tokenCache = std::make_shared<dc::TokenCache_Impl>(http.get(), provider, nullptr, logger);
    dc::setTokenCache(tokenCache);

    userId = "@vl_6d65_" + serverUid + ":" + domain;
    stub->setText("connect.user", userId);
    stub->setText("openid", R"({"access_token":"openid-1","matrix_server_name":"chat.loopback"})");
    sync->setCredentials({"central.test", "alice", "pw"});
    const auto made = create(0, "", "", "__CENTRAL__");
    ASSERT_EQ(made.first, 0);
    chatId = made.second;
    ASSERT_EQ(connect(chatId)[0], "0");
    folder = home.path() / "picked";
    fs::create_directories(folder);
  }
  void TearDown() override {
    dc::FiletransferStore::set_instance(nullptr);
    dc::setTokenCache(nullptr);
    if (store) store->clear();
    store.reset();
    tokenCache.reset();
    wellKnown.reset();
    Chat_Test::TearDown();
    http.reset();
  }

  // The settings of the voice server's HTTPS file side.
  virtual json fileSide() const { return httpsSideSettings(); }

  Answer upload(const std::string& input, const std::string& name, const std::string& room = kRoom) {
    auto a = ask(main, "vlchat_uploadAttachment", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      l.set_string(1, room);
      l.set_string(2, input);
      l.set_string(3, name);
    });
    return a ? Answer{a->get_int(2), a->get_string(3), a->get_string(4), a->get_double(5)} : Answer{};
  }
  size_t fileRequests() {
    size_t n = 0;
    for (const auto& e : server->events("httpft_request")) n += e["path"].get<std::string>().find(kStore) != std::string::npos;
    return n;
  }
  fs::path cacheFolder() const { return cacheRoot() / "attachments" / serverUid; }
  // The folder of one attachment below its server's folder, as Python's hashlib digests the room and the
  // attachment's text ("<user id>:<file name>").
  static std::string keyOf(const std::string& text, const std::string& room = kRoom) {
    const auto r = velmora_test::run_python(
        "import hashlib,sys; r=sys.argv[1]; print(hashlib.sha256((str(len(r.encode()))+':'+r+sys.argv[2]).encode())"
        ".hexdigest()[:32])",
        {room, text});
    return r.out.substr(0, r.out.find('\n'));
  }
  // Where the cache keeps the attachment `name` of `user` (the test's own user unless named) in `room`, and the
  // page's address of it (its last segment the file actually used).
  fs::path cachedFile(const std::string& name, const std::string& user = "", const std::string& room = kRoom) const {
    return cacheFolder() / keyOf((user.empty() ? userId : user) + ":" + name, room) / name;
  }
  std::string addressOf(const std::string& name, const std::string& used = "", const std::string& user = "") const {
    return "vlic://attachments/" + serverUid + "/" + keyOf((user.empty() ? userId : user) + ":" + name) + "/" +
           (used.empty() ? name : used);
  }
  // Whether the file transfers logged a line holding `part`.
  bool transfersLogged(const std::string& part) {
    for (const auto& line : transferLog->last_formatted()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The store's file of the sender `userKey` in room 1 of the chat server `roomServer`.
  fs::path stored(const std::string& name, const std::string& userKey = "6d65",
                  const std::string& roomServer = "chat.loopback") const {
    return root / kStore / userKey / roomServer / "rooms" / "room1" / name;
  }

  com::velmora::IoContextWorker io;
  std::unique_ptr<com::velmora::http_v2::Http_Client> http;
  std::shared_ptr<dc::WellKnownCache> wellKnown;
  std::shared_ptr<dc::FiletransferStore_Impl> store;
  std::shared_ptr<dc::TokenCache_Impl> tokenCache;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> transferLog =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  std::string domain, serverUid, userId;
  fs::path root, folder;
};

TEST_F(Chat_Attachments, AFileGoesToTheStoreAndIntoTheSendersCache) {
  const fs::path file = folder / "report.bin";
  std::ofstream(file, std::ios::binary) << randomBytes(200000);
  const auto sent = upload(file.string(), "");
  ASSERT_EQ(sent.code, 0);
  EXPECT_EQ(sent.first, pythonBase64(userId + ":report.bin"));
  EXPECT_EQ(sent.second, "report.bin");
  EXPECT_EQ(sent.size, 200000.0);
  ASSERT_TRUE(fs::is_regular_file(stored("report.bin")));
  EXPECT_EQ(sha256(stored("report.bin")), sha256(file));
  EXPECT_EQ(sha256(cachedFile("report.bin")), sha256(file));
  EXPECT_FALSE(logHolds("openid-1"));
  // The token service was handed the chat access token text.
  bool handed = false;
  for (const auto& e : server->events("httpft_request")) {
    if (e["path"] == "/v1/matrix_uploadtoken") {
      handed = e["body_sha256"] == velmora_test::run_python(
                                       "import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())",
                                       {R"({"HomeServer":"chat.loopback","Token":"openid-1"})"})
                                       .out.substr(0, 64);
    }
  }
  EXPECT_TRUE(handed);
}

TEST_F(Chat_Attachments, ACachedAttachmentIsAnsweredWithoutATransfer) {
  // A chat domain with a port would make a fourth ":" part: the cached case uses one without.
  const std::string sender = "@vl_6d65_" + serverUid + ":chat.loopback";
  const std::string id = pythonBase64(sender + ":photo.png");
  EXPECT_EQ(cached(id), "false  ");
  const fs::path kept = cachedFile("photo.png", sender);
  fs::create_directories(kept.parent_path());
  std::ofstream(kept, std::ios::binary) << "12345";
  const auto found = download(id, "");
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.first, addressOf("photo.png", "", sender));
  EXPECT_EQ(found.second, "");
  EXPECT_EQ(found.size, 5.0);
  EXPECT_EQ(cached(id), "true " + addressOf("photo.png", "", sender) + " ");
  EXPECT_EQ(fileRequests(), 0u);
  // Not cached and for another path: asked of the uploader's server, whose domain cannot be reached here.
  EXPECT_EQ(download(id, (folder / "photo.png").string()).code, 1796);
}

// The cache answers an attachment only with its own file: another member's file of that name, or the same one
// sent into another room, is not it (both are fetched from the store, which cannot be reached here).
TEST_F(Chat_Attachments, AnotherSendersFileOfTheSameNameIsNotAnsweredFromTheCache) {
  const std::string sender = "@vl_6d65_" + serverUid + ":chat.loopback";
  const fs::path kept = cachedFile("contract.pdf", sender);
  fs::create_directories(kept.parent_path());
  std::ofstream(kept, std::ios::binary) << "the first sender's contract";
  const std::string other = pythonBase64("@vl_6f74_" + serverUid + ":chat.loopback:contract.pdf");
  EXPECT_EQ(cached(other), "false  ");
  EXPECT_EQ(download(other, "").code, 1796);
  const std::string same = pythonBase64(sender + ":contract.pdf");
  EXPECT_EQ(cached(same, "", "!room2:chat.loopback"), "false  ");
  EXPECT_EQ(download(same, "", "!room2:chat.loopback").code, 1796);
  EXPECT_EQ(cached(same), "true " + addressOf("contract.pdf", "", sender) + " ");
  // Files cached under a server's folder by name alone are no longer found.
  std::ofstream(cacheFolder() / "old.png", std::ios::binary) << "kept from before";
  EXPECT_EQ(cached(pythonBase64(sender + ":old.png")), "false  ");
  EXPECT_EQ(velmora_test::read_file(cacheFolder() / "old.png"), "kept from before");
}

// The entries of a folder.
size_t entries(const fs::path& folder) {
  std::error_code error;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) ++n;
  return n;
}

TEST_F(Chat_Attachments, DataUrlsAreCopiedPrivatelyAndBadOnesAreRefused) {
  // The private copies go to a temporary folder of this test's own.
  const fs::path temporary = home.path() / "tmp";
  fs::create_directories(temporary);
  const velmora_test::Temp_Folder_Override scoped(temporary);
  const std::string small = "data:image/png;base64," + com::velmora::client::ui::Base64Encode(std::string("\x89PNG", 4));
  const auto named = upload(small, "");
  ASSERT_EQ(named.code, 0);
  EXPECT_EQ(named.second.size(), 14u);
  EXPECT_EQ(named.second.substr(10), ".png");
  EXPECT_EQ(named.size, 4.0);
  EXPECT_TRUE(fs::is_regular_file(stored(named.second)));

  const std::string large = "data:application/octet-stream;base64," +
                            com::velmora::client::ui::Base64Encode(std::string(5 * 1024 * 1024 + 1, 'x'));
  const size_t requests = fileRequests();
  struct Row {
    const char* what;
    std::string input, name;
    int32_t code;
  };
  const std::vector<Row> rows = {
      {"5 MiB + 1", large, "big.bin", 2057},
      {"no ;base64,", "data:text/plain,hello", "a.txt", 2052},
      {"no type", "data:;base64,aGk=", "a.txt", 2052},
      {"neither URL nor path", (folder / "missing.bin").string(), "", 2054},
      {"colon in the name", small, "a:b.png", 2048},
      {"number sign in the name", small, "a#b.png", 2048},
      {"a parent step as name", small, "..", 2048},
      {"a path as name", small, "x/y.png", 2048},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(upload(row.input, row.name).code, row.code);
  }
  EXPECT_EQ(fileRequests(), requests);
  // A regular file whose name has a number sign is refused as well.
  std::ofstream(folder / "x#y.txt") << "x";
  EXPECT_EQ(upload((folder / "x#y.txt").string(), "").code, 2048);
  EXPECT_EQ(upload(small, "ok.png", "!noserverpart").code, 1538);
  EXPECT_EQ(fileRequests(), requests);
  // Every copy went with its answer.
  EXPECT_EQ(entries(temporary), 0u);
}

// A FIFO nobody writes to is no file to send: refused at once, as the caller is the UI thread.
TEST_F(Chat_Attachments, AFifoIsRefusedWithoutWaitingOnIt) {
  const fs::path fifo = folder / "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const size_t requests = fileRequests();
  // The page's calls are made from this thread; should the read wait on the FIFO, a writer opening it lets the
  // reader go on, and says so.
  std::atomic<bool> held{false};
  std::promise<void> answered;
  std::thread watch([&, ended = answered.get_future()] {
    if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
    held = true;
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  });
  const int32_t code = upload(fifo.string(), "").code;
  answered.set_value();
  watch.join();
  EXPECT_FALSE(held.load()) << "the FIFO held the caller";
  EXPECT_EQ(code, 2052);
  EXPECT_EQ(fileRequests(), requests);
}

TEST_F(Chat_Attachments, IdsThatNameNoPlainFileTouchNothing) {
  const std::string user = "@vl_6d65_" + serverUid + ":chat.loopback";
  const std::vector<std::string> texts = {"@vl_local_x_y:chat.loopback:a",
                                          user + ":..",         user + ":a/b",       user + ":a\\b",
                                          user + std::string(":a\0b", 4), "@vl_6d65_..:chat.loopback:a"};
  for (const auto& text : texts) {
    SCOPED_TRACE(json(text).dump());
    const std::string id = com::velmora::client::ui::Base64Encode(text);
    EXPECT_EQ(download(id, "").code, 1538);
    EXPECT_EQ(cached(id), "false  ");
  }
  // Two or four parts make a central id: asked of the account's file store (whose failure and "not cached"
  // the recording account side answers), never of a voice server.
  for (const auto& text : {user, user + ":a:b"}) {
    const std::string id = com::velmora::client::ui::Base64Encode(text);
    EXPECT_EQ(download(id, "").code, 1);
    EXPECT_EQ(cached(id), "false  ");
    EXPECT_EQ(tokens->count("file_transfer_is_cached  " + std::string(kRoom) + " $message1 " + id), 1u);
  }
  EXPECT_FALSE(fs::exists(cacheRoot() / "attachments"));
  EXPECT_EQ(download(com::velmora::client::ui::Base64Encode(user + ":a.txt"), (folder / "../x.txt").string()).code,
            2054);
  EXPECT_EQ(fileRequests(), 0u);
}

// Downloads through a real transfer. An attachment id names its uploader's chat domain without a port, so the
// uploader's file side answers on port 443 of "localhost" (a name the test certificate carries), which only root
// may listen on: each test runs again in a user and network namespace of its own, where it is root.
class Decentral_Downloads : public Chat_Attachments {
 protected:
  void SetUp() override {
    if (!velmora_test::in_own_network()) {
      if (!velmora_test::own_network_available()) GTEST_SKIP() << "no user and network namespaces here";
      return;  // the test runs again in one
    }
    Chat_Attachments::SetUp();
  }
  void TearDown() override {
    if (velmora_test::in_own_network()) Chat_Attachments::TearDown();
  }
  json fileSide() const override {
    json side = httpsSideSettings();
    side["port"] = 443;
    side["domain"] = "localhost";
    return side;
  }

  // An attachment of the sender in the store; its id.
  std::string put(const std::string& name, const std::string& bytes) { return putAs(name, bytes, "6d65", userId); }
  // An attachment of `user` (whose user key is `userKey`) in room 1 of `roomServer`; its id.
  std::string putAs(const std::string& name, const std::string& bytes, const std::string& userKey,
                    const std::string& user, const std::string& roomServer = "chat.loopback") {
    const fs::path file = stored(name, userKey, roomServer);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return pythonBase64(user + ":" + name);
  }
  // The store's answers to downloads of that attachment.
  size_t gets(const std::string& name) {
    size_t n = 0;
    for (const auto& e : server->events("httpft_request")) {
      const std::string path = e["path"];
      const std::string tail = "/rooms/room1/" + name;
      n += e["method"] == "GET" && path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    }
    return n;
  }
  // How many requests of the file side's paths begin with `prefix`.
  size_t requestsTo(const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : server->events("httpft_request")) n += e["path"].get<std::string>().rfind(prefix, 0) == 0;
    return n;
  }
  // The downloaded-files records as the sqlite3 program reads them: "message id|file id|destination" lines.
  std::string records() {
    return sqlite(cacheRoot() / "file_cache.data",
                  "SELECT message_id || '|' || file_id || '|' || destination FROM downloaded ORDER BY message_id;");
  }
  std::vector<fs::path> openable() { return binding()->downloadedFiles(); }
  bool becomesOpenable(const fs::path& path) {
    return wait([&] {
      const auto files = openable();
      return std::find(files.begin(), files.end(), path) != files.end();
    });
  }
  // A path of the table below: "@cache" is the profile's cache folder, "@uid" the server's uid, "@key" the
  // folder of the attachment `name` of the test's user, anything else lies below the test's home.
  fs::path place(std::string text, const std::string& name = "") const {
    if (const auto at = text.find("@uid"); at != std::string::npos) text.replace(at, 4, serverUid);
    if (const auto at = text.find("@key"); at != std::string::npos) text.replace(at, 4, keyOf(userId + ":" + name));
    if (text.rfind("@cache", 0) == 0) return cacheRoot().string() + text.substr(6);
    return home.path() / text;
  }
};

TEST_F(Decentral_Downloads, EachDownloadLandsOnAFreeNameAndIsRecordedAndOpenable) {
  if (velmora_test::ran_in_own_network()) return;
  struct Row {
    const char* what;
    std::string name;                // the attachment's file name
    std::string chosen;              // the page's target ("": the cache)
    std::vector<std::string> taken;  // files there before ("mine")
    std::string landed;              // where the file arrives
    bool recorded;                   // outside the cache: answered with its path and recorded
    std::pair<std::string, std::string> link = {};  // a link made before, and where it points
    int32_t code = 0;                // not 0: the store does not have the file
  };
  const std::vector<Row> rows = {
      {"into the cache", "photo.png", "", {}, "@cache/attachments/@uid/@key/photo.png", false},
      {"to a chosen path", "report.pdf", "picked/report.pdf", {}, "picked/report.pdf", true},
      {"to a name that is taken", "notes.txt", "picked/notes.txt", {"picked/notes.txt"}, "picked/notes_1.txt", true},
      {"to a name taken twice", "a.tar.gz", "picked/a.tar.gz", {"picked/a.tar.gz", "picked/a.tar_1.gz"},
       "picked/a.tar_2.gz", true},
      {"into a folder not there yet", "b.bin", "picked/new/deeper/b.bin", {}, "picked/new/deeper/b.bin", true},
      {"into a folder that cannot be made", "c.bin", "blocker/sub/c.bin", {"blocker"}, "Downloads/c.bin", true},
      {"into a folder that cannot be made, the name taken in the downloads folder", "d.bin", "blocker/sub/d.bin",
       {"blocker", "Downloads/d.bin"}, "Downloads/d_1.bin", true},
      {"to a chosen path in the cache", "e.png", "@cache/kept/e.png", {}, "@cache/kept/e.png", false},
      {"through a link out of the cache", "f.png", "@cache/out/f.png", {}, "@cache/out/f.png", true,
       {"@cache/out", "picked"}},
      {"of a file the store does not have", "gone.bin", "picked/gone.bin", {}, "picked/gone.bin", true, {}, 2051},
  };
  std::vector<fs::path> opened;
  std::string expectedRecords;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    const std::string bytes = randomBytes(1000 + 997 * i);
    const std::string id = row.code == 0 ? put(row.name, bytes) : pythonBase64(userId + ":" + row.name);
    for (const auto& taken : row.taken) {
      fs::create_directories(place(taken).parent_path());
      std::ofstream(place(taken)) << "mine";
    }
    if (!row.link.first.empty()) {
      fs::create_directories(place(row.link.first).parent_path());
      fs::create_directory_symlink(place(row.link.second), place(row.link.first));
    }
    const std::string message = "$m" + std::to_string(i);
    const fs::path landed = place(row.landed, row.name);
    const auto got = download(id, row.chosen.empty() ? "" : place(row.chosen).string(), kRoom, "", message);
    EXPECT_EQ(got.code, row.code);
    EXPECT_EQ(got.first, addressOf(row.name, landed.filename().string()));
    EXPECT_EQ(got.second, row.recorded ? landed.string() : "");
    EXPECT_EQ(gets(row.name), 1u);
    for (const auto& taken : row.taken) EXPECT_EQ(velmora_test::read_file(place(taken)), "mine") << taken;
    if (row.code != 0) {
      EXPECT_EQ(got.size, 0.0);
      EXPECT_FALSE(fs::exists(landed));
      continue;
    }
    EXPECT_EQ(got.size, static_cast<double>(bytes.size()));
    EXPECT_EQ(sha256(landed), sha256(stored(row.name)));
    // The page is answered first; the record and the registration follow.
    EXPECT_TRUE(becomesOpenable(landed));
    opened.push_back(landed);
    if (row.recorded) expectedRecords += (expectedRecords.empty() ? "" : "\n") + message + "|" + id + "|" + landed.string();
  }
  EXPECT_EQ(openable(), opened);
  EXPECT_EQ(records(), expectedRecords);
}

TEST_F(Decentral_Downloads, AnEarlierDownloadIsAnsweredUntilItsFileChanges) {
  if (velmora_test::ran_in_own_network()) return;
  const std::string id = put("minutes.txt", "first minutes");
  std::ofstream(folder / "minutes.txt") << "mine";
  const fs::path first = folder / "minutes_1.txt";
  const std::string address = addressOf("minutes.txt", "minutes_1.txt");
  const auto got = download(id, (folder / "minutes.txt").string());
  ASSERT_EQ(got.code, 0);
  EXPECT_EQ(got.first, address);
  ASSERT_TRUE(becomesOpenable(first));

  // The same attachment again, to that path, to another or into the cache: the recorded file, not fetched again.
  for (const std::string& target : {(folder / "minutes.txt").string(), (folder / "elsewhere.txt").string(), std::string()}) {
    SCOPED_TRACE(target);
    const auto again = download(id, target);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.first, address);
    EXPECT_EQ(again.second, first.string());
    EXPECT_EQ(again.size, 13.0);
  }
  EXPECT_EQ(gets("minutes.txt"), 1u);
  EXPECT_FALSE(fs::exists(folder / "elsewhere.txt"));

  // Once the recorded file was changed it is left alone: fetched anew to the next free name, which the record
  // then names.
  std::ofstream(first) << "my own notes";
  const fs::path second = folder / "minutes_2.txt";
  const auto anew = download(id, (folder / "minutes.txt").string());
  EXPECT_EQ(anew.code, 0);
  EXPECT_EQ(anew.first, addressOf("minutes.txt", "minutes_2.txt"));
  EXPECT_EQ(anew.second, second.string());
  EXPECT_EQ(velmora_test::read_file(second), "first minutes");
  EXPECT_EQ(velmora_test::read_file(first), "my own notes");
  EXPECT_EQ(gets("minutes.txt"), 2u);
  EXPECT_TRUE(becomesOpenable(second));
  EXPECT_EQ(records(), "$message1|" + id + "|" + second.string());
  EXPECT_EQ(openable(), (std::vector<fs::path>{first, second}));
}

// A transfer cut short answers its failure and leaves no part of the file behind: neither in the cache, where it
// would be answered as the attachment next time, nor at the chosen path. The next download fetches it whole,
// under the same name.
TEST_F(Decentral_Downloads, ATransferCutShortLeavesNoPartBehind) {
  if (velmora_test::ran_in_own_network()) return;
  struct Row {
    const char* what;
    std::string name;
    std::string chosen;  // "": the cache
  };
  for (const Row& row : {Row{"into the cache", "cut.bin", ""}, Row{"to a chosen path", "cut2.bin", "picked/cut2.bin"}}) {
    SCOPED_TRACE(row.what);
    const std::string bytes = randomBytes(100000);
    const std::string id = put(row.name, bytes);
    const fs::path landed = row.chosen.empty() ? cachedFile(row.name) : place(row.chosen);
    const std::string target = row.chosen.empty() ? "" : landed.string();
    ASSERT_TRUE(server->request({{"cmd", "httpft"},
                                 {"faults", {{{"method", "GET"}, {"path", "/" + row.name}, {"cut", 5000}, {"count", 1}}}}},
                                std::chrono::seconds(20)));
    const auto cut = download(id, target);
    EXPECT_NE(cut.code, 0);
    EXPECT_NE(cut.code, -1);
    EXPECT_EQ(cut.first, addressOf(row.name));
    EXPECT_EQ(cut.second, target);
    EXPECT_FALSE(fs::exists(landed));

    const auto whole = download(id, target);
    EXPECT_EQ(whole.code, 0);
    EXPECT_EQ(whole.second, target);
    EXPECT_EQ(whole.size, 100000.0);
    EXPECT_EQ(sha256(landed), sha256(stored(row.name)));
    EXPECT_EQ(gets(row.name), 2u);
    EXPECT_TRUE(becomesOpenable(landed));
  }
  // Only the whole downloads were registered, and the one outside the cache recorded.
  EXPECT_EQ(openable(), (std::vector<fs::path>{cachedFile("cut.bin"), folder / "cut2.bin"}));
  EXPECT_EQ(records(), "$message1|" + pythonBase64(userId + ":cut2.bin") + "|" + (folder / "cut2.bin").string());
}

// A download of an attachment that is still on its way, to another chosen path, shares the transfer and is
// answered once its own file is there: both files whole, both recorded and openable, the store asked once.
TEST_F(Decentral_Downloads, ASecondDownloadToAnotherPathWhileTheFirstRunsGetsItsOwnFile) {
  if (velmora_test::ran_in_own_network()) return;
  const std::string id = put("shared.bin", randomBytes(50000));
  ASSERT_TRUE(server->request(
      {{"cmd", "httpft"}, {"faults", {{{"method", "GET"}, {"path", "/shared.bin"}, {"hold", true}}}}},
      std::chrono::seconds(20)));
  const fs::path first = folder / "one" / "shared.bin", second = folder / "two" / "shared.bin";
  const auto start = [&](int32_t callback, const fs::path& target, const std::string& message) {
    call(main, "VLClient.vlchat_downloadAttachment", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(chatId));
      l.set_string(1, id);
      l.set_string(2, "");
      l.set_string(3, kRoom);
      l.set_string(4, target.string());
      l.set_string(5, message);
      l.set_int(6, callback);
    });
  };
  start(7001, first, "$m1");
  ASSERT_TRUE(wait([&] {
    for (const auto& e : server->events("httpft_arrived")) {
      if (e["method"] == "GET" && e["path"].get<std::string>().find("/shared.bin") != std::string::npos) return true;
    }
    return false;
  }));
  start(7002, second, "$m2");
  // Released only once the second has reached the running transfer (the service's answer is held so long).
  ASSERT_TRUE(wait([&] { return transfersLogged("Download found already running"); }));
  ASSERT_TRUE(server->request({{"cmd", "httpft"}, {"release", true}}, std::chrono::seconds(20)));
  ASSERT_TRUE(answered(7001));
  ASSERT_TRUE(answered(7002));
  for (const auto& [callback, target] : {std::pair{7001, first}, std::pair{7002, second}}) {
    SCOPED_TRACE(target.string());
    const auto got = answers(callback)[0];
    EXPECT_EQ(got->get_int(2), 0);
    EXPECT_EQ(got->get_string(4), target.string());
    EXPECT_EQ(got->get_double(5), 50000.0);
    ASSERT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(sha256(target), sha256(stored("shared.bin")));
    EXPECT_TRUE(becomesOpenable(target));
  }
  EXPECT_EQ(gets("shared.bin"), 1u);
  EXPECT_EQ(records(), "$m1|" + id + "|" + first.string() + "\n$m2|" + id + "|" + second.string());
}

// What a page uploads comes back by the id it was given, fetched with a download token of the uploader's
// domain.
TEST_F(Decentral_Downloads, AnUploadComesBackByItsId) {
  if (velmora_test::ran_in_own_network()) return;
  const fs::path file = folder / "talk.ogg";
  std::ofstream(file, std::ios::binary) << randomBytes(300000);
  const auto sent = upload(file.string(), "");
  ASSERT_EQ(sent.code, 0);
  fs::remove(cachedFile("talk.ogg"));
  const auto got = download(sent.first, "");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.first, addressOf("talk.ogg"));
  EXPECT_EQ(got.second, "");
  EXPECT_EQ(got.size, 300000.0);
  EXPECT_EQ(sha256(cachedFile("talk.ogg")), sha256(file));
  EXPECT_EQ(gets("talk.ogg"), 1u);
  size_t asked = 0;
  for (const auto& e : server->events("httpft_request")) {
    asked += e["path"].get<std::string>().rfind("/v1/matrix_downloadtoken/", 0) == 0 && e["status"] == 200;
  }
  EXPECT_EQ(asked, 1u);
}

// Each member's file of a name has its own place in the cache, and so has the sender's own copy of what it
// uploaded: none stands for another.
TEST_F(Decentral_Downloads, EachSendersFileOfANameIsItsOwnAndSoIsTheSendersCopy) {
  if (velmora_test::ran_in_own_network()) return;
  const std::string other = "@vl_6f74_" + serverUid + ":localhost";
  const std::string theirs = putAs("contract.pdf", "their contract", "6f74", other);
  const auto first = download(theirs, "");
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.first, addressOf("contract.pdf", "", other));
  EXPECT_EQ(velmora_test::read_file(cachedFile("contract.pdf", other)), "their contract");

  const fs::path file = folder / "contract.pdf";
  std::ofstream(file, std::ios::binary) << "my own contract, longer";
  const auto sent = upload(file.string(), "");
  ASSERT_EQ(sent.code, 0);
  EXPECT_EQ(velmora_test::read_file(cachedFile("contract.pdf")), "my own contract, longer");
  const auto mine = download(sent.first, "");
  EXPECT_EQ(mine.code, 0);
  EXPECT_EQ(mine.first, addressOf("contract.pdf"));
  EXPECT_EQ(mine.size, 23.0);
  EXPECT_EQ(cached(theirs), "true " + addressOf("contract.pdf", "", other) + " ");
  EXPECT_EQ(velmora_test::read_file(cachedFile("contract.pdf", other)), "their contract");
  // A new upload of the name replaces the sender's copy, as it replaced the stored file.
  std::ofstream(file, std::ios::binary) << "second version";
  ASSERT_EQ(upload(file.string(), "").code, 0);
  EXPECT_EQ(velmora_test::read_file(stored("contract.pdf")), "second version");
  EXPECT_EQ(velmora_test::read_file(cachedFile("contract.pdf")), "second version");
}

// An attachment id names its sender's domain, whose token service would get the user's chat token, good in the
// user's name elsewhere. It goes only to the user's own server and its homebases' servers: another domain is
// asked for nothing (no document, no token) and the download is refused with 1796, also in a room of that
// domain, which anyone there may make and invite the user into.
TEST_F(Decentral_Downloads, TheChatTokenGoesOnlyToTheUsersServers) {
  if (velmora_test::ran_in_own_network()) return;
  // The file side answers for 127.0.0.1 as well, naming its services there.
  const json services = {{"files", {{"base_url", "https://127.0.0.1"}}}, {"authorization", {{"base_url", "https://127.0.0.1"}}}};
  ASSERT_TRUE(server->request({{"cmd", "httpft"}, {"well_known", services}}, std::chrono::seconds(20)));
  const std::string sender = "@vl_6d65_" + serverUid + ":127.0.0.1";
  const std::string id = putAs("deal.pdf", "the deal", "6d65", sender, "127.0.0.1");
  const size_t objects = store->size();
  const size_t documents = requestsTo("/.well-known/");
  for (const std::string& room : {std::string(kRoom), std::string("!room1:127.0.0.1")}) {
    SCOPED_TRACE(room);
    const auto refused = download(id, "", room);
    EXPECT_EQ(refused.code, 1796);
    EXPECT_EQ(refused.first, "");
    EXPECT_TRUE(logged("warning", "Not asking 127.0.0.1 for an attachment's token: not one of the user's servers"));
    EXPECT_EQ(store->size(), objects);
    EXPECT_EQ(requestsTo("/.well-known/"), documents);
    EXPECT_EQ(requestsTo("/v1/matrix_downloadtoken/"), 0u);
  }

  // A homebase of the user there makes it the user's own, in a room of any server.
  sync->setHomebases({{"127.0.0.1", "", "me", "", "", "", "home"}});
  const auto atHome = download(id, "", "!room1:127.0.0.1");
  EXPECT_EQ(atHome.code, 0);
  EXPECT_EQ(velmora_test::read_file(cacheFolder() / keyOf(sender + ":deal.pdf", "!room1:127.0.0.1") / "deal.pdf"), "the deal");
  EXPECT_EQ(requestsTo("/v1/matrix_downloadtoken/"), 1u);
  const std::string plan = putAs("plan.pdf", "the plan", "6d65", sender);
  EXPECT_EQ(download(plan, "").code, 0);
  EXPECT_EQ(requestsTo("/v1/matrix_downloadtoken/"), 2u);
}

// A server uid is Base64 text and holds "/" about every third time, also first. Such a server's attachments
// still go into and come out of its own folder of the cache, and the page's address names the file there.
class Decentral_Downloads_Slashed_Uid : public Decentral_Downloads {
 protected:
  json fileSide() const override {
    json side = Decentral_Downloads::fileSide();
    side["server_uid"] = "/LEc6bim+/mTmnqHLz6pgLGgKEw=";
    return side;
  }
};

TEST_F(Decentral_Downloads_Slashed_Uid, AnUploadAndItsDownloadUseTheServersFolderInTheCache) {
  if (velmora_test::ran_in_own_network()) return;
  ASSERT_EQ(serverUid, "/LEc6bim+/mTmnqHLz6pgLGgKEw=");
  const fs::path kept = cacheRoot() / "attachments" / "LEc6bim+" / "mTmnqHLz6pgLGgKEw=";
  const std::string address = "vlic://attachments/LEc6bim+/mTmnqHLz6pgLGgKEw=/";
  const std::string talk = keyOf(userId + ":talk.ogg") + "/talk.ogg";
  const std::string minutes = keyOf(userId + ":minutes.txt") + "/minutes.txt";
  const fs::path file = folder / "talk.ogg";
  std::ofstream(file, std::ios::binary) << randomBytes(300000);
  const auto sent = upload(file.string(), "");
  ASSERT_EQ(sent.code, 0);
  EXPECT_EQ(sent.first, pythonBase64(userId + ":talk.ogg"));
  EXPECT_EQ(sha256(kept / talk), sha256(file));
  EXPECT_EQ(cached(sent.first), "true " + address + talk + " ");

  fs::remove(kept / talk);
  EXPECT_EQ(cached(sent.first), "false  ");
  const auto got = download(sent.first, "");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.first, address + talk);
  EXPECT_EQ(got.second, "");
  EXPECT_EQ(sha256(kept / talk), sha256(file));

  // Another member's file of that server, by the id Python builds.
  const std::string id = put("minutes.txt", randomBytes(5000));
  const auto theirs = download(id, "");
  EXPECT_EQ(theirs.code, 0);
  EXPECT_EQ(theirs.first, address + minutes);
  EXPECT_EQ(sha256(kept / minutes), sha256(stored("minutes.txt")));
  std::vector<std::string> inCache;
  for (const auto& entry : fs::recursive_directory_iterator(cacheRoot() / "attachments")) {
    if (entry.is_regular_file()) inCache.push_back(fs::relative(entry.path(), cacheRoot() / "attachments").string());
  }
  std::sort(inCache.begin(), inCache.end());
  std::vector<std::string> expected{"LEc6bim+/mTmnqHLz6pgLGgKEw=/" + minutes, "LEc6bim+/mTmnqHLz6pgLGgKEw=/" + talk};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(inCache, expected);
}

// Attachments of the central chat: fetched by the account side into its cache folder "myvlft", then copied to
// the path the page chose (never over a file), registered as openable; the service's refusal and the
// addresses that name no file of that folder answer their codes.
class Account_Attachments : public Attachment_Test {
 protected:
  // The account's store answers with `bytes` as the file, placed where the account side keeps it; `before`
  // runs just before the answer (a file appearing meanwhile).
  void serve(const std::string& bytes, std::function<void()> before = {}) {
    tokens->accountDownload = [this, bytes, before](const std::string& user, const std::string&, const std::string& file,
                                                    std::function<void(bool, const std::string&, const std::string&)> done) {
      const fs::path kept = cacheRoot() / "myvlft" / user / file;
      fs::create_directories(kept.parent_path());
      std::ofstream(kept, std::ios::binary) << bytes;
      if (before) before();
      done(true, "vlic://myvlft/" + user + "/" + file, "");
    };
  }
  void refuse(const std::string& text) {
    tokens->accountDownload = [text](const std::string&, const std::string&, const std::string&,
                                     std::function<void(bool, const std::string&, const std::string&)> done) {
      done(false, "", text);
    };
  }
  Answer fetch(const std::string& target, const std::string& id = "") {
    return download(id.empty() ? kId : id, target, kRoom, "acct-7");
  }
  std::vector<fs::path> openable() { return binding()->downloadedFiles(); }

  const std::string kId = com::velmora::client::ui::Base64Encode("central-file-42");
};

TEST_F(Account_Attachments, TheServicesAnswerAndRefusalsReachThePage) {
  struct Row {
    const char* text;
    int32_t code;
  };
  for (const Row& row : {Row{"illegal action", 2051}, Row{"Illegal action", 1}, Row{"internal server error", 1}}) {
    SCOPED_TRACE(row.text);
    refuse(row.text);
    const auto a = fetch("");
    EXPECT_EQ(a.code, row.code);
    EXPECT_EQ(a.first, row.text);
    EXPECT_EQ(a.second, "");
    EXPECT_EQ(a.size, 0.0);
  }
  EXPECT_EQ(tokens->count("file_transfer_download_bytes acct-7 " + std::string(kRoom) + " " + kId), 3u);

  // Without a destination the account side's copy is the answer: nothing copied or registered.
  serve("twelve bytes");
  const auto kept = fetch("");
  EXPECT_EQ(kept.code, 0);
  EXPECT_EQ(kept.first, "vlic://myvlft/acct-7/" + kId);
  EXPECT_EQ(kept.second, "");
  EXPECT_EQ(kept.size, 12.0);
  EXPECT_TRUE(openable().empty());

  // Without an account side: refused before anything is asked.
  chat().setAccountServices({sync, facade, nullptr});
  EXPECT_EQ(fetch("").code, 1538);
}

TEST_F(Account_Attachments, ACopyGoesToAFreeNameNeverOverAFileAndIsFoundAgain) {
  const fs::path folder = home.path() / "picked";
  fs::create_directories(folder);
  const fs::path chosen = folder / "notes.txt";
  serve("central bytes");
  const auto first = fetch(chosen.string());
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.first, "vlic://myvlft/acct-7/" + kId);
  EXPECT_EQ(first.second, chosen.string());
  EXPECT_EQ(first.size, 13.0);
  EXPECT_EQ(velmora_test::read_file(chosen), "central bytes");
  EXPECT_EQ(openable(), std::vector<fs::path>{chosen});
  // The downloaded-files record, as the sqlite3 program reads it.
  EXPECT_EQ(sqlite(cacheRoot() / "file_cache.data",
                   "SELECT room_id || '|' || message_id || '|' || file_id || '|' || destination FROM downloaded;"),
            std::string(kRoom) + "|$message1|" + kId + "|" + chosen.string());

  // The same attachment again: its earlier download, without asking the account side.
  const size_t asked = tokens->calls().size();
  const auto again = fetch(chosen.string());
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.second, chosen.string());
  EXPECT_EQ(tokens->calls().size(), asked);

  // Another file to the same path: the next free name.
  const auto other = fetch(chosen.string(), com::velmora::client::ui::Base64Encode("central-file-43"));
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(other.second, (folder / "notes_1.txt").string());
  EXPECT_EQ(velmora_test::read_file(folder / "notes_1.txt"), "central bytes");

  // A file that appears at the free name while the account side fetches stays as it is.
  serve("central bytes", [&] { std::ofstream(folder / "notes_2.txt") << "mine"; });
  EXPECT_EQ(fetch(chosen.string(), com::velmora::client::ui::Base64Encode("central-file-44")).code, 2050);
  EXPECT_EQ(velmora_test::read_file(folder / "notes_2.txt"), "mine");

  // A folder that is not there is made for the copy.
  serve("central bytes");
  const fs::path made = folder / "missing" / "deeper" / "a.txt";
  const auto into = fetch(made.string(), com::velmora::client::ui::Base64Encode("central-file-45"));
  EXPECT_EQ(into.code, 0);
  EXPECT_EQ(into.second, made.string());
  EXPECT_EQ(velmora_test::read_file(made), "central bytes");
  // A destination that is a folder: the copy fails.
  fs::create_directories(folder / "a_folder");
  EXPECT_EQ(fetch((folder / "a_folder").string(), com::velmora::client::ui::Base64Encode("central-file-46")).code, 2052);
  EXPECT_EQ(openable(), (std::vector<fs::path>{chosen, folder / "notes_1.txt", made}));
}

// A chosen folder that cannot be made (a file stands in its way) sends the copy to the downloads folder under
// the same name and the free-name rule; without a downloads folder nothing is asked of the account side.
TEST_F(Account_Attachments, ACopyWhoseFolderCannotBeMadeGoesToTheDownloadsFolder) {
  const fs::path blocker = home.path() / "a_file";
  std::ofstream(blocker) << "in the way";
  const fs::path chosen = blocker / "sub" / "report.txt";
  const fs::path downloads = home.path() / "Downloads";
  serve("central bytes");
  const auto first = fetch(chosen.string());
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.second, (downloads / "report.txt").string());
  EXPECT_EQ(velmora_test::read_file(downloads / "report.txt"), "central bytes");
  const auto second = fetch(chosen.string(), com::velmora::client::ui::Base64Encode("central-file-43"));
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.second, (downloads / "report_1.txt").string());
  EXPECT_EQ(velmora_test::read_file(blocker), "in the way");
  EXPECT_EQ(openable(), (std::vector<fs::path>{downloads / "report.txt", downloads / "report_1.txt"}));

  fs::remove_all(downloads);
  std::ofstream(downloads) << "no folder";
  const size_t asked = tokens->calls().size();
  const auto refused = fetch(chosen.string(), com::velmora::client::ui::Base64Encode("central-file-44"));
  EXPECT_EQ(refused.code, 2052);
  EXPECT_EQ(refused.second, "");
  EXPECT_EQ(tokens->calls().size(), asked);
  EXPECT_EQ(velmora_test::read_file(downloads), "no folder");
}

// Whether a central attachment is on disk is the account side's answer, handed to the page unchanged.
TEST_F(Account_Attachments, TheCacheCheckOfACentralFileIsTheAccountSidesAnswer) {
  const std::string asked = "file_transfer_is_cached acct-7 " + std::string(kRoom) + " $message1 " + kId;
  EXPECT_EQ(cached(kId, "acct-7"), "false  ");
  tokens->cachedAnswer = {true, "vlic://myvlft/acct-7/" + kId, "/picked/notes.txt"};
  EXPECT_EQ(cached(kId, "acct-7"), "true vlic://myvlft/acct-7/" + kId + " /picked/notes.txt");
  EXPECT_EQ(tokens->count(asked), 2u);
  // Without an account side nothing is on disk.
  chat().setAccountServices({sync, facade, nullptr});
  EXPECT_EQ(cached(kId, "acct-7"), "false  ");
  EXPECT_EQ(tokens->count(asked), 2u);
}

TEST_F(Account_Attachments, AnAddressOutsideTheAccountsFolderNamesNoFile) {
  const fs::path outside = home.path() / "secret.txt";
  std::ofstream(outside) << "not for the page";
  const fs::path target = home.path() / "copy.txt";
  int n = 0;
  for (const std::string url : {"vlic://myvlft/../../secret.txt", "vlic://other/secret.txt", "vlic://myvlft/"}) {
    SCOPED_TRACE(url);
    tokens->accountDownload = [url](const std::string&, const std::string&, const std::string&,
                                    std::function<void(bool, const std::string&, const std::string&)> done) {
      done(true, url, "");
    };
    EXPECT_EQ(fetch(target.string(), com::velmora::client::ui::Base64Encode("outside-" + std::to_string(++n))).code, 2052);
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
}  // namespace binding_test
