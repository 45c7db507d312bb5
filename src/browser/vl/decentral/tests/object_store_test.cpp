// The object-store manager on its own: the voice library's messages go to a recording poster and the answers
// come back through a real return-code registry as the bridge would complete them; the presigned URLs are signed
// by the test voice server's object-store side, whose HTTPS store takes the bytes. Channel ids, sources and
// folders, the replies' forms, upload-done batching (on an injected clock), refusals, cancels, limits and the
// list's clean-up.
#include <atomic>
#include <future>
#include <map>

#include <nlohmann/json.hpp>

#include "binding/api_return_codes.h"
#include "decentral/s3_file_transfer_impl.h"
#include "decentral/tests/decentral_test_support.h"
#include "voice_server_process.h"

namespace decentral_test {
namespace {

namespace s3 = com::velmora::client::ui::s3;
using com::velmora::client::ui::ApiReturnCodeManager;
using com::velmora::client::ui::PropertyMap;
using nlohmann::json;
using State = s3::S3FileTransfer_Impl::TransferState;

constexpr uint32_t kCanceled = 2066;

// A message the manager posted, with its return code.
struct Posted {
  json message;
  std::string code;
};

class Object_Store : public Transfer_Fixture {
 protected:
  void SetUp() override {
    Transfer_Fixture::SetUp();
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 280;
    options.config["s3"] = {{"cert", velmora_test::test_pki().leaf.cert}, {"key", velmora_test::test_pki().leaf.key}};
    server = std::make_unique<velmora_test::Voice_Server_Process>(options);
    root = server->events("listening").at(0)["s3"]["root"].get<std::string>();
    manager = std::make_shared<s3::S3FileTransfer_Impl>(
        io.GetIoContext(), logger,
        [this](const std::string& message, const std::string& code) {
          std::lock_guard<std::mutex> lock(mutex);
          posted.push_back({json::parse(message), code});
          return refusal.load();
        },
        [this] { return now.load(); });
  }
  void TearDown() override { manager.reset(); }

  std::vector<Posted> messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return posted;
  }
  // The next posted message of that command not yet handed out (each command has its own cursor).
  std::optional<Posted> next(const std::string& command) {
    std::optional<Posted> found;
    waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      size_t& cursor = taken[command];
      for (size_t i = cursor; i < posted.size(); ++i) {
        if (posted[i].message["cmd"] == command) {
          found = posted[i];
          cursor = i + 1;
          return true;
        }
      }
      return false;
    }, 30s);
    return found;
  }
  size_t count(const std::string& command) {
    size_t n = 0;
    for (const auto& m : messages()) n += m.message["cmd"] == command ? 1 : 0;
    return n;
  }
  // A reply as the bridge completes it: the library's message as a map, or an error number.
  void reply(const std::string& code, const json& message, uint32_t error = 0) {
    PropertyMap map;
    if (!message.is_null()) map = message.get<PropertyMap>();
    codes.complete(code, error, std::string(), map);
  }
  // The presigned URL the server's object store takes for the request.
  std::string sign(const json& request) {
    const json object = request["payload"]["objectRequests"][0];
    const auto done = server->request({{"cmd", "s3"},
                                       {"sign",
                                        {{"channel", request["payload"]["channelId"]},
                                         {"key", object["objectKey"]},
                                         {"verb", object["verb"]},
                                         {"length", object["contentLength"]}}}});
    return done ? (*done)["url"].get<std::string>() : std::string();
  }
  // Answers the next URL request with a signed URL.
  void answerWithUrl() {
    const auto request = next("s3GetPresignedUrls");
    ASSERT_TRUE(request);
    const json key = request->message["payload"]["objectRequests"][0]["objectKey"];
    reply(request->code, {{"cmd", "s3GetPresignedUrls"},
                          {"payload", json::array({{{"key", key}, {"url", sign(request->message)}}})},
                          {"returnCode", request->code}});
  }
  void upload(const std::string& channel, const fs::path& source, const std::string& key, Result_Box& box) {
    manager->upload(1, channel, "", source.string(), key, box.handler(), box.progress());
  }

  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  fs::path root;
  ApiReturnCodeManager codes;
  std::shared_ptr<s3::S3FileTransfer_Impl> manager;
  std::mutex mutex;
  std::vector<Posted> posted;
  std::map<std::string, size_t> taken;
  std::atomic<uint32_t> refusal{0};
  std::atomic<dc::TimePoint> now{dc::TimePoint(std::chrono::seconds(1700000000))};
};

TEST_F(Object_Store, ChannelIdsSourcesAndFoldersAreCheckedBeforeAnythingIsListed) {
  manager->setReturnCodeManager(&codes);
  const fs::path source = local.path() / "source";
  writeFile(source, "abc");
  for (const std::string channel : {"12a", "-5", "", "18446744073709551616", "1-2"}) {
    SCOPED_TRACE(channel);
    Result_Box up, down;
    upload(channel, source, "k", up);
    manager->download(1, channel, "", (local.path() / "d").string(), "k", 0, down.handler(), nullptr);
    EXPECT_EQ(up.code(0ms), 768u);
    EXPECT_EQ(down.code(0ms), 768u);
  }
  EXPECT_EQ(manager->size(), 0u);
  for (const fs::path& bad : {local.path() / "missing", local.path()}) {
    Result_Box box;
    upload("1", bad, "k", box);
    EXPECT_EQ(box.code(0ms), 2051u) << bad;
  }
  // A file where the folder should be.
  writeFile(local.path() / "file", "x");
  Result_Box blocked;
  manager->download(1, "1", "", (local.path() / "file" / "sub" / "d").string(), "k", 0, blocked.handler(), nullptr);
  EXPECT_EQ(blocked.code(0ms), 2052u);
  EXPECT_EQ(manager->size(), 0u);
  EXPECT_TRUE(messages().empty());
  // Blanks and a plus sign before the digits pass; three missing folders are made.
  Result_Box spaced, plus;
  upload(" 12", source, "spaced", spaced);
  const fs::path deep = local.path() / "a" / "b" / "c" / "d.bin";
  manager->download(1, "+12", "", deep.string(), "plus", 0, plus.handler(), nullptr);
  EXPECT_TRUE(fs::is_directory(deep.parent_path()));
  const auto first = next("s3GetPresignedUrls");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message["payload"]["channelId"], " 12");
  EXPECT_EQ(first->message["payload"]["objectRequests"],
            json::array({{{"contentLength", 3}, {"objectKey", "spaced"}, {"verb", "PUT"}}}));
  const auto second = next("s3GetPresignedUrls");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message["payload"]["objectRequests"],
            json::array({{{"contentLength", 0}, {"objectKey", "plus"}, {"verb", "GET"}}}));
  EXPECT_EQ(first->code.size(), 5u);
}

TEST_F(Object_Store, RepliesOfTheWrongFormFailTheirTransfer) {
  manager->setReturnCodeManager(&codes);
  struct Case {
    std::string label;
    json reply;
    uint32_t error, code;
  };
  const std::vector<Case> cases{
      {"empty payload", {{"payload", json::array()}}, 0, 1538},
      {"no payload", {{"cmd", "s3GetPresignedUrls"}}, 0, 1538},
      {"no key", {{"payload", json::array({{{"url", "https://localhost/x"}}})}}, 0, 1538},
      {"numeric url", {{"payload", json::array({{{"url", 5}, {"key", "k"}}})}}, 0, 1540},
      {"http url", {{"payload", json::array({{{"url", "http://localhost/x"}, {"key", "k"}}})}}, 0, 1538},
      {"no path", {{"payload", json::array({{{"url", "https://localhost"}, {"key", "k"}}})}}, 0, 1538},
      {"an error", nullptr, 2568, 2568},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Result_Box box;
    manager->download(1, "3", "", (local.path() / "f").string(), c.label, 0, box.handler(), nullptr);
    const auto request = next("s3GetPresignedUrls");
    ASSERT_TRUE(request);
    reply(request->code, c.reply, c.error);
    const auto outcome = box.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(outcome->at.time_since_epoch().count(), 0);
    EXPECT_EQ(manager->stateOf(c.label), State::Error);
  }
  EXPECT_TRUE(sink->has("error Invalid presigned URL response: no payload or empty payload array"));
  EXPECT_TRUE(sink->has("error Invalid presigned URL response: missing url or key"));
  EXPECT_TRUE(sink->has("error Error parsing presigned URL response:"));
  // A reply for a transfer that is no longer listed only logs.
  Result_Box gone;
  manager->download(1, "3", "", (local.path() / "g").string(), "gone", 0, gone.handler(), nullptr);
  const auto late = next("s3GetPresignedUrls");
  ASSERT_TRUE(late);
  ASSERT_TRUE(manager->cancel(1, "3", "gone", false));
  now = now.load() + std::chrono::seconds(5);
  manager->processQueue();
  ASSERT_FALSE(manager->stateOf("gone").has_value());
  reply(late->code, {{"payload", json::array({{{"url", "https://localhost/x"}, {"key", "gone"}}})}});
  EXPECT_TRUE(sink->has("warning Received presigned URL response for unknown transfer"));
  EXPECT_EQ(gone.count(), 1u);
}

TEST_F(Object_Store, BytesGoUpAndComeBackWholeFromAnOffset) {
  manager->setReturnCodeManager(&codes);
  for (size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16385)}) {
    SCOPED_TRACE(size);
    const std::string bytes = patterned(size);
    const fs::path source = local.path() / ("s" + std::to_string(size));
    writeFile(source, bytes);
    Result_Box up;
    upload("4", source, "docs/o" + std::to_string(size), up);
    answerWithUrl();
    const auto done = next("s3UploadDone");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message["payload"], json({{"channelId", "4"}, {"connectionId", 1}}));
    EXPECT_EQ(up.count(), 0u) << "answered before the server confirmed";
    reply(done->code, json::object());
    ASSERT_EQ(up.code(), 0u);
    EXPECT_EQ(readFile(root / "4" / "docs" / ("o" + std::to_string(size))), bytes);
    Result_Box down;
    const fs::path back = local.path() / ("back" + std::to_string(size));
    manager->download(1, "4", "", back.string(), "docs/o" + std::to_string(size), 0, down.handler(), down.progress());
    answerWithUrl();
    ASSERT_EQ(down.code(), 0u);
    EXPECT_EQ(readFile(back), bytes);
  }
  // From an offset: the store sends the rest (206), written after the part the file holds.
  writeFile(local.path() / "part", patterned(16385).substr(0, 100));
  Result_Box rest;
  manager->download(1, "4", "", (local.path() / "part").string(), "docs/o16385", 100, rest.handler(), nullptr);
  answerWithUrl();
  ASSERT_EQ(rest.code(), 0u);
  EXPECT_EQ(readFile(local.path() / "part"), patterned(16385));
  const auto puts = server->events("s3_request");
  EXPECT_EQ(puts.at(0)["headers"]["expect"], "100-Continue");
  // The URLs' signatures stay out of the log.
  for (const auto& line : sink->lines()) EXPECT_EQ(line.find("X-Signature"), std::string::npos) << line;
}

TEST_F(Object_Store, A64MiBObjectArrivesWholeAtBothEnds) {
  manager->setReturnCodeManager(&codes);
  const std::string bytes = patterned(64u << 20);
  const std::string digest = sha256Hex(bytes);
  const fs::path source = local.path() / "large";
  writeFile(source, bytes);
  Result_Box up;
  upload("9", source, "large", up);
  answerWithUrl();
  const auto done = next("s3UploadDone");
  ASSERT_TRUE(done);
  reply(done->code, json::object());
  ASSERT_EQ(up.code(240s), 0u);
  Result_Box down;
  const fs::path back = local.path() / "large.back";
  manager->download(1, "9", "", back.string(), "large", 0, down.handler(), nullptr);
  answerWithUrl();
  ASSERT_EQ(down.code(240s), 0u);
  EXPECT_EQ(sha256Hex(readFile(back)), digest);
  std::vector<std::string> stored;
  for (const auto& request : server->events("s3_request")) stored.push_back(request["body_sha256"]);
  EXPECT_EQ(stored, (std::vector<std::string>{digest, digest})) << "the store's view of the PUT and the GET";
}

TEST_F(Object_Store, ABurstOfUploadsIntoAChannelIsToldOnceAndASlowOneAtOnce) {
  manager->setReturnCodeManager(&codes);
  const fs::path source = local.path() / "burst";
  writeFile(source, "burst");
  Result_Box first, second;
  upload("5", source, "b1", first);
  upload("5", source, "b2", second);
  answerWithUrl();
  ASSERT_EQ(first.code(), 0u) << "the first of a burst is answered at once";
  EXPECT_EQ(count("s3UploadDone"), 0u);
  answerWithUrl();
  const auto done = next("s3UploadDone");
  ASSERT_TRUE(done);
  EXPECT_NE(done->code, "s3UploadDone");
  EXPECT_EQ(second.count(), 0u) << "the last of a burst waits for the server";
  reply(done->code, json::object());
  EXPECT_EQ(second.code(), 0u);
  EXPECT_EQ(count("s3UploadDone"), 1u);

  // 30 s or more after its start an upload tells the server at once, others pending or not.
  Result_Box slow, other;
  upload("6", source, "s1", slow);
  upload("6", source, "s2", other);
  const auto slowRequest = next("s3GetPresignedUrls");
  ASSERT_TRUE(slowRequest);
  // The reply starts the transfer before it returns, so its start time is taken before the clock moves.
  reply(slowRequest->code, {{"payload", json::array({{{"key", "s1"}, {"url", sign(slowRequest->message)}}})}});
  now = now.load() + std::chrono::seconds(30);
  const auto slowDone = next("s3UploadDone");
  ASSERT_TRUE(slowDone);
  EXPECT_EQ(slowDone->message["payload"]["channelId"], "6");
  reply(slowDone->code, json::object());
  EXPECT_EQ(slow.code(), 0u);
  // The last one fails: the deferred notice goes with the fixed code.
  Result_Box third;
  upload("6", source, "s3", third);
  const auto otherRequest = next("s3GetPresignedUrls");
  const auto thirdRequest = next("s3GetPresignedUrls");
  ASSERT_TRUE(otherRequest && thirdRequest);
  reply(otherRequest->code, {{"payload", json::array({{{"key", "s2"}, {"url", sign(otherRequest->message)}}})}});
  EXPECT_EQ(other.code(), 0u);
  reply(thirdRequest->code, nullptr, 2568);
  EXPECT_EQ(third.code(), 2568u);
  const auto deferred = next("s3UploadDone");
  ASSERT_TRUE(deferred);
  EXPECT_EQ(deferred->code, "s3UploadDone");
}

TEST_F(Object_Store, RefusedMessagesCancelsAndTheRegistryDecideWhatStarts) {
  const fs::path source = local.path() / "r";
  writeFile(source, "r");
  // Accepted before the registry: they wait, and start once it is set.
  Result_Box early;
  upload("7", source, "early", early);
  EXPECT_EQ(manager->stateOf("early"), State::Waiting);
  EXPECT_TRUE(sink->has("error Return code manager not configured"));
  EXPECT_TRUE(messages().empty());
  manager->setReturnCodeManager(&codes);
  ASSERT_TRUE(next("s3GetPresignedUrls"));
  EXPECT_TRUE(manager->cancel(1, "7", "early", false));
  EXPECT_EQ(early.code(0ms), kCanceled);
  EXPECT_FALSE(manager->cancel(1, "7", "early", false));
  // Its late URL starts nothing.
  const auto lateCode = messages().back().code;
  reply(lateCode, {{"payload", json::array({{{"key", "early"}, {"url", "https://localhost/x"}}})}});
  EXPECT_TRUE(server->events("s3_request").empty());
  EXPECT_EQ(early.count(), 1u);

  // A message the library refuses fails the transfer at once with the refusal; a deletion answers it.
  refusal = 1801;
  Result_Box refused;
  upload("7", source, "refused", refused);
  EXPECT_EQ(refused.code(), 1801u);
  std::promise<uint32_t> removed;
  manager->remove(1, "7", "", "x", [&](uint32_t code) { removed.set_value(code); });
  EXPECT_EQ(removed.get_future().get(), 1801u);
  refusal = 0;

  // The list keeps ended entries for 5 s.
  EXPECT_EQ(manager->size(), 2u);
  now = now.load() + std::chrono::milliseconds(4900);
  manager->processQueue();
  EXPECT_EQ(manager->size(), 2u);
  now = now.load() + std::chrono::milliseconds(100);
  manager->processQueue();
  EXPECT_EQ(manager->size(), 0u);
}

// Once the bytes are on the server and the server is being told, a cancel comes too late: the server's answer to
// the notice decides the upload's end.
TEST_F(Object_Store, ACancelWhileTheServerConfirmsAnUploadLeavesTheEndToTheServer) {
  manager->setReturnCodeManager(&codes);
  const fs::path source = local.path() / "c";
  writeFile(source, "confirm");
  for (const uint32_t answer : {0u, 2568u}) {
    SCOPED_TRACE(answer);
    const std::string key = "confirmed" + std::to_string(answer);
    Result_Box up;
    upload("8", source, key, up);
    answerWithUrl();
    const auto done = next("s3UploadDone");
    ASSERT_TRUE(done);
    EXPECT_EQ(manager->stateOf(key), State::Confirming);
    EXPECT_FALSE(manager->cancel(1, "8", key, false));
    EXPECT_EQ(up.count(), 0u);
    EXPECT_EQ(manager->stateOf(key), State::Confirming);
    reply(done->code, json::object(), answer);
    EXPECT_EQ(up.code(), answer);
    EXPECT_EQ(up.count(), 1u);
    EXPECT_EQ(manager->stateOf(key), answer == 0 ? State::Finished : State::Error);
  }
}

TEST_F(Object_Store, ARunningDownloadIsCancelledWithItsPartialFileAndLimitsHaveAFloor) {
  manager->setReturnCodeManager(&codes);
  manager->setTransferLimits(1000, 0);
  EXPECT_EQ(manager->limits(), std::make_pair(uint64_t(5760), uint64_t(0)));
  manager->setTransferLimits(0, 6000);
  writeFile(root / "8" / "big", patterned(200000));
  const fs::path target = local.path() / "big";
  Result_Box box;
  // A handler that asks the manager from inside its answer does not wait on it.
  std::atomic<bool> activeInside{true};
  manager->download(
      1, "8", "", target.string(), "big", 0,
      [&, report = box.handler()](uint32_t code, dc::TimePoint at, uint64_t size) {
        activeInside = manager->isTransferActive("8", target.string());
        report(code, at, size);
      },
      box.progress());
  EXPECT_TRUE(manager->isTransferActive("8", target.string()));
  answerWithUrl();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(target) && fs::file_size(target) > 0; }));
  EXPECT_TRUE(manager->cancel(1, "8", "big", true));
  EXPECT_EQ(box.code(), kCanceled);
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(target); }));
  EXPECT_FALSE(manager->isTransferActive("8", target.string()));
  EXPECT_FALSE(manager->cancel(1, "8", "big", true));
  EXPECT_FALSE(activeInside.load());
}

}  // namespace
}  // namespace decentral_test
