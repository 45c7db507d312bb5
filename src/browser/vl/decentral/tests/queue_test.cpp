// A server's HTTPS file queue against the test voice server's file service (HTTPS with a test-PKI leaf): the
// endpoint from the domain's document, ten transfers at a time, shared requests, the two upload phases with the
// bytes checked at the service, a file on its way wanted at another path or from another source, refusals,
// deletions, listings, counters, cancels, shared limits and the end of the queue with transfers waiting and
// running.
#include <algorithm>
#include <atomic>
#include <future>

#include "decentral/filetransfer_store.h"
#include "decentral/tests/httpft_fixture.h"
#include "voice_bridge/tests/nested_json.h"
#include "scoped_environment.h"

namespace decentral_test {
namespace {

// The code a caller gets for a transfer that was cancelled, whether one at a time through cancel()
// or all together when the queue ends.
constexpr uint32_t kCanceled = 2066;
constexpr char kChannel[] = "files-uid-20";

// The future's value once it came; a default value (and a failure) when it did not within a generous bound.
template <class T>
T bounded(std::future<T> future) {
  // T{} for a numeric answer is 0, which the tests read as success, so the ADD_FAILURE below is
  // what marks a missing answer. It also means T has to be default constructible.
  if (future.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return T{};
  }
  return future.get();
}

// Wraps the queue's long argument lists. download() starts a transfer and returns, so a test can
// look at the queue while it runs; upload() starts one and waits for its code.
class Queue : public Httpft_Fixture {
 protected:
  // Starts a download of the served file into the local folder.
  void download(dc::DecentralFiletransfer_Impl& queue, const std::string& remote, Result_Box& box,
                const std::string& localName = {}, const std::string& channel = kChannel) {
    // With no local name the file keeps its remote one: "a.txt" goes to a.txt in the local folder.
    // A test that downloads the same file twice passes a second name, or the two calls would share
    // a target.
    queue.download_file(token(channel), channel, (local.path() / (localName.empty() ? remote : localName)).string(),
                        remote, 0, box.handler(), box.progress());
  }
  // Ten downloads of served files that take every slot of the queue, once the service holds them all (its GETs
  // held by a fault).
  std::vector<std::unique_ptr<Result_Box>> fillSlots(dc::DecentralFiletransfer_Impl& queue, const std::string& prefix) {
    // Handlers taken from a box are still outstanding while the vector grows, so each box sits
    // behind a unique_ptr and keeps its address when the vector reallocates. The caller has to
    // keep the returned vector until the transfers are answered.
    std::vector<std::unique_ptr<Result_Box>> running;
    for (int i = 0; i < 10; ++i) {
      serve(kChannel, prefix + std::to_string(i), "x");
      running.push_back(std::make_unique<Result_Box>());
      download(queue, prefix + std::to_string(i), *running.back());
    }
    // The caller must have set the fault that holds GETs on /v1/file/ beforehand; without it
    // transfers may end and free their slots before the test looks. This is an EXPECT because
    // gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(seen("GET", "/v1/file/", 10));
    return running;
  }
  // Blocks until the answer is there, so the local box outlives the transfer. A test that holds
  // the service's answers has to call upload_file itself with its own box, since release() comes
  // after this would have returned; the exception is an upload expected to be refused without
  // reaching the service.
  uint32_t upload(dc::DecentralFiletransfer_Impl& queue, const std::string& localPath, const std::string& remote,
                  const std::string& channel = kChannel) {
    Result_Box box;
    queue.upload_file(token(channel), channel, localPath, remote, 0, box.handler(), box.progress());
    return box.code();
  }
};

TEST_F(Queue, TheServerIdIsTheUuidOfItsIdentifierAndBadIdentitiesMakeNoQueue) {
  // The expected id is computed outside the program, as a version 5 UUID of the identifier within
  // the namespace. Python's print ends its output with a newline, hence the one added in the
  // comparison below.
  const auto uuid = velmora_test::run_python("import sys,uuid; print(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2]))",
                                             {std::string(dc::kServerIdNamespace), serverUid});
  auto queue = dc::DecentralFiletransfer_Impl::create(io.GetIoContext(), logger, wellKnown, serverUid, domain);
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->server_id() + "\n", uuid.out);
  EXPECT_EQ(queue->server_id(), serverId);
  // This identifier comes back as it is instead of being hashed, while "abc", the same letters
  // without the dash, gives no queue at all.
  EXPECT_EQ(dc::DecentralFiletransfer_Impl::create(io.GetIoContext(), logger, wellKnown, "ab-c", domain)->server_id(),
            "ab-c");
  EXPECT_FALSE(dc::DecentralFiletransfer_Impl::create(io.GetIoContext(), logger, wellKnown, "abc", domain));
  EXPECT_TRUE(sink->has("error Invalid server uid specified: abc"));
  EXPECT_FALSE(dc::DecentralFiletransfer_Impl::create(io.GetIoContext(), logger, wellKnown, serverUid, ""));
  EXPECT_TRUE(sink->has("error Invalid domain specified"));
  // A queue also needs a source for the domain's document: with valid identifiers but a null one,
  // create() still gives nothing.
  EXPECT_FALSE(dc::DecentralFiletransfer_Impl::create(io.GetIoContext(), logger, nullptr, serverUid, domain));
}

// The program's "--server-ca-file" reaches the transfers through the store: the service's certificate is trusted
// through that file alone, also where the default locations hold only another CA.
TEST_F(Queue, TheStoresCaFileIsTrustedBesideTheDefaults) {
  serve(kChannel, "a.txt", "alpha");
  // OpenSSL reads its default CA file from this variable. Pointing it at a CA that did not sign
  // the service's certificate makes the defaults useless here, so the row that succeeds can owe it
  // to nothing but the file handed to the store.
  velmora_test::set_environment_variable("SSL_CERT_FILE", velmora_test::test_pki().untrusted_ca_file);
  const auto provider = [this] { return wellKnown; };
  struct Row {
    std::string caFile;
    bool fetched;
  };
  // The first row shows that the defaults alone fail, the second that the right file is enough,
  // and the third that a file that does not exist leaves the store usable but its transfers
  // failing, with an error in the log.
  const Row rows[] = {{"", false}, {velmora_test::test_pki().ca_file, true}, {(local.path() / "none.pem").string(), false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caFile);
    dc::FiletransferStore_Impl store(io.GetIoContext(), logger, provider, row.caFile);
    const auto queue = store.get_or_create(serverUid, domain);
    ASSERT_TRUE(queue);
    // The file of an earlier row would make the existence check below meaningless, and a download
    // over a file that is there is refused anyway.
    fs::remove(local.path() / "a.txt");
    Result_Box box;
    download(*queue, "a.txt", box);
    EXPECT_EQ(box.code() == 0, row.fetched) << box.code();
    EXPECT_EQ(fs::exists(local.path() / "a.txt"), row.fetched);
    store.clear();
  }
  EXPECT_TRUE(sink->has("error Cannot read the certificates of " + (local.path() / "none.pem").string()))
      << nlohmann::json(sink->lines()).dump(1);
}

TEST_F(Queue, DownloadsWaitForTheEndpointAndEqualOnesShareOneTransfer) {
  // With the domain's document held back the queue knows no endpoint, so everything asked for
  // until release() is either waiting or refused.
  faults({{{"path", "/.well-known/"}, {"hold", true}}});
  serve(kChannel, "a.txt", "alpha");
  serve(kChannel, "b.txt", "beta");
  serve(kChannel, "c.txt", "gamma");
  auto queue = dc::DecentralFiletransfer_Impl::create(io.GetIoContext(), logger, wellKnown, serverUid, domain);
  ASSERT_TRUE(queue);
  Result_Box a, again, b, c, early;
  download(*queue, "a.txt", a);
  download(*queue, "a.txt", again, "other.txt");  // shares the transfer, also before the endpoint
  download(*queue, "b.txt", b);
  download(*queue, "c.txt", c);
  Result_Box refused;
  // Downloads wait for the endpoint but an upload does not: without one it is answered 1796
  // straight away, while the document is still held.
  queue->upload_file(token(kChannel), kChannel, (local.path() / "x").string(), "x", 0, refused.handler(), nullptr);
  EXPECT_EQ(refused.code(), 1796u);
  EXPECT_FALSE(queue->has_endpoint());
  // Four downloads were asked for, but the two of a.txt count as one transfer, which leaves a.txt,
  // b.txt and c.txt.
  EXPECT_EQ(queue->pending_count(), 3u);
  release();
  for (Result_Box* box : {&a, &again, &b, &c}) EXPECT_EQ(box->code(), 0u);
  EXPECT_EQ(readFile(local.path() / "a.txt"), "alpha");
  EXPECT_EQ(readFile(local.path() / "other.txt"), "alpha");
  EXPECT_EQ(readFile(local.path() / "c.txt"), "gamma");
  // Both local files were filled from this one request, so the second caller's copy was made on
  // this side and not fetched.
  EXPECT_EQ(arrived("GET", "/a.txt"), 1u);
  EXPECT_TRUE(sink->has("trace File services endpoint: https://" + domain));
  const auto get = answered("GET", "/v1/file/", 1).at(0);
  // rfind with position 0 can match at the very start alone, so a result of 0 means that the
  // header begins with "Bearer ".
  EXPECT_EQ(get["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
}

TEST_F(Queue, TenTransfersRunAndTheEleventhStartsWhenOneEnds) {
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  std::vector<std::unique_ptr<Result_Box>> boxes;
  for (int i = 0; i < 11; ++i) {
    // Each file is filled with its own letter, 'a' for f0 up to 'k' for f10.
    serve(kChannel, "f" + std::to_string(i), std::string(100, static_cast<char>('a' + i)));
    boxes.push_back(std::make_unique<Result_Box>());
    download(*queue, "f" + std::to_string(i), *boxes.back());
  }
  // The counts below hold still from here on: ten requests are held at the service, so no slot can
  // come free before release().
  ASSERT_TRUE(seen("GET", "/v1/file/", 10));
  EXPECT_EQ(queue->running_count(), 10u);
  EXPECT_EQ(queue->pending_count(), 1u);
  EXPECT_EQ(arrived("GET", "/v1/file/"), 10u);
  // A transfer that is still waiting counts as transferring too; f10 has sent nothing at this
  // point.
  EXPECT_TRUE(queue->is_transferring(kChannel, "f10"));
  release();
  for (auto& box : boxes) EXPECT_EQ(box->code(), 0u);
  EXPECT_TRUE(waitUntil([&] { return requests("GET", "/v1/file/").size() == 11; }));
  EXPECT_TRUE(waitUntil([&] { return queue->running_count() == 0; }));
  EXPECT_FALSE(queue->has_transfers(false));
}

TEST_F(Queue, UploadsOfEverySizeArriveWholeThroughTheTwoPhases) {
  auto queue = readyQueue();
  // Empty, a single byte, and 16384 with one byte less and one more, so that a mistake at that
  // boundary shows as a wrong length or digest. The ascending order matters: the search for "up/1"
  // below matches part of a path and would also find "up/16383.bin" if that had gone first.
  for (size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385)}) {
    SCOPED_TRACE(size);
    const std::string bytes = patterned(size);
    const fs::path source = local.path() / ("s" + std::to_string(size));
    writeFile(source, bytes);
    const std::string remote = "up/" + std::to_string(size) + ".bin";
    // PUTs of earlier rounds stay in the service's record. In the third round this is 2, so the
    // test waits for a third PUT and takes the last one as its own.
    const size_t before = requests("PUT", "/v1/put/").size();
    ASSERT_EQ(upload(*queue, source.string(), remote), 0u);
    const auto announced = answered("POST", "/v1/upload/" + serverId + "/chan/files-uid-20/up/" + std::to_string(size), 1);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["headers"]["x-upload-content-type"], "application/octet-stream");
    EXPECT_EQ(announced[0]["headers"]["x-upload-content-length"], std::to_string(size));
    const auto stored = answered("PUT", "/v1/put/", before + 1).back();
    EXPECT_EQ(stored["stored"], remote);
    EXPECT_EQ(stored["body_sha256"], sha256Hex(bytes));
    // The token goes with the first phase; the PUT that carries the bytes is sent without it.
    EXPECT_FALSE(stored["headers"].contains("authorization"));
    EXPECT_EQ(stored["headers"]["expect"], "100-Continue");
    EXPECT_EQ(readFile(root / kChannel / remote), bytes);
  }
}

TEST_F(Queue, ALargeUploadAndItsDownloadKeepEveryByte) {
  auto queue = readyQueue();
  // 64 << 20 is 67108864 bytes, or 64 MiB.
  const std::string bytes = patterned(64u << 20);
  const fs::path source = local.path() / "large";
  writeFile(source, bytes);
  ASSERT_EQ(upload(*queue, source.string(), "large.bin"), 0u);
  const std::string digest = sha256Hex(bytes);
  EXPECT_EQ(answered("PUT", "/v1/put/", 1).back()["body_sha256"], digest);
  Result_Box back;
  download(*queue, "large.bin", back, "back.bin");
  ASSERT_EQ(back.code(300s), 0u);
  // sha256sum prints 64 hex digits followed by the file name, so the first 64 characters are the
  // digest. The downloaded file is hashed by that process and is not read into the test's memory.
  EXPECT_EQ(velmora_test::run_process({"sha256sum", (local.path() / "back.bin").string()}, {}, 120s).out.substr(0, 64),
            digest);
}

TEST_F(Queue, AFolderIsAnEmptyPutAndTheServicesHeadersAreSent) {
  // These are the headers the first phase's answer asks the PUT to carry. The number 7 is there on
  // purpose: a value that is not a string is left out with a warning, and the upload goes on
  // without it.
  control({{"upload_headers", {{"X-Upload-Secret", "s1"}, {"X-Number", 7}, {"Content-Type", "text/plain"}}}});
  auto queue = readyQueue();
  // An empty local path stands for a folder: there is no file to read, the type announced is
  // application/x-directory and the length 0.
  ASSERT_EQ(upload(*queue, "", "docs/.vlfolder"), 0u);
  const auto announced = answered("POST", "/docs/.vlfolder", 1).at(0);
  EXPECT_EQ(announced["headers"]["x-upload-content-type"], "application/x-directory");
  EXPECT_EQ(announced["headers"]["x-upload-content-length"], "0");
  const auto folder = answered("PUT", "/v1/put/", 1).at(0);
  EXPECT_EQ(folder["folder"], true);
  EXPECT_EQ(folder["body_length"], 0);
  // A folder has no body to hold back, so unlike the upload of an empty file its PUT does not ask
  // for a 100-continue.
  EXPECT_FALSE(folder["headers"].contains("expect"));
  EXPECT_EQ(folder["headers"]["x-upload-secret"], "s1");
  EXPECT_FALSE(folder["headers"].contains("x-number"));
  EXPECT_TRUE(sink->has("warning Error setting header X-Number"));
  // No headers at all: the file's own length and the continue are what the PUT carries.
  control({{"upload_headers", nullptr}});
  writeFile(local.path() / "n", "12345");
  ASSERT_EQ(upload(*queue, (local.path() / "n").string(), "n"), 0u);
  // The folder's PUT is the first in the record, so the test waits for two and looks at the last.
  const auto put = answered("PUT", "/v1/put/", 2).back();
  EXPECT_EQ(put["headers"]["content-length"], "5");
  EXPECT_EQ(put["headers"]["expect"], "100-Continue");
  EXPECT_FALSE(put["headers"].contains("x-upload-session"));
}

TEST_F(Queue, RequestsThatCannotGoAreRefusedAtOnce) {
  auto queue = readyQueue();
  const fs::path source = local.path() / "src";
  writeFile(source, "x");
  const std::string avatars(dc::kAvatarChannel), icons(dc::kIconChannel);
  // One request and the code it must be refused with; the upload flag picks the call, and for a
  // download the local path is the target.
  struct Case {
    std::string label, channel, local, remote, token;
    bool upload;
    uint32_t code;
  };
  const std::string t = token(kChannel);
  // The same bad name is refused with a different code in each direction: "ABC" in the avatar
  // channel gives 768 as an upload and 1799 as a download, and so does an icon outside icons/. The
  // source file exists in the upload rows except "missing source", so each row fails for its own
  // reason.
  const std::vector<Case> cases{
      {"empty token", kChannel, source.string(), "a", "", true, 1538},
      {"missing source", kChannel, (local.path() / "none").string(), "a", t, true, 2051},
      {"colon", kChannel, source.string(), "a:b", t, true, 2048},
      {"tilde", kChannel, source.string(), "a~b", t, true, 2048},
      {"avatar in capitals", avatars, source.string(), "ABC", t, true, 768},
      {"avatar in capitals, download", avatars, (local.path() / "av").string(), "ABC", t, false, 1799},
      {"icon outside icons/", icons, (local.path() / "ic").string(), "x.png", t, false, 1799},
      {"icon outside icons/, upload", icons, source.string(), "x.png", t, true, 768},
      {"download without token", kChannel, (local.path() / "nt").string(), "a", "", false, 1538},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Result_Box box;
    if (c.upload) {
      queue->upload_file(c.token, c.channel, c.local, c.remote, 0, box.handler(), nullptr);
    } else {
      queue->download_file(c.token, c.channel, c.local, c.remote, 0, box.handler(), nullptr);
    }
    // One second is enough because these refusals are decided without the service. The zero time
    // checked below tells them from a transfer that ran.
    const auto outcome = box.wait(1s);
    ASSERT_TRUE(outcome) << "not answered at once";
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(outcome->at.time_since_epoch().count(), 0);
  }
  EXPECT_EQ(arrived("POST", "/v1/upload/"), 0u);
  // Slashes, blanks and letters beyond ASCII pass, written as the service expects them.
  ASSERT_EQ(upload(*queue, source.string(), "sub dir/Grüße.txt"), 0u);
  // The slash between folders stays, the blank becomes %20, and letters beyond ASCII are escaped
  // byte by byte in UTF-8: ü is C3 BC and ß is C3 9F.
  EXPECT_EQ(answered("POST", "/v1/upload/", 1).at(0)["path"],
            "/v1/upload/" + serverId + "/chan/files-uid-20/sub%20dir/Gr%C3%BC%C3%9Fe.txt");
  EXPECT_EQ(readFile(root / kChannel / "sub dir" / "Grüße.txt"), "x");
  ASSERT_EQ(upload(*queue, source.string(), "icons/icon_1", icons), 0u);
  // The accepted counterpart of "ABC" above: digits and small letters.
  ASSERT_EQ(upload(*queue, source.string(), "0a1b", avatars), 0u);
}

TEST_F(Queue, AnUploadJoinedInItsFirstPhaseAnswersBothAndAFileIsNotMovedBothWays) {
  faults({{{"path", "/v1/upload/"}, {"hold", true}}});
  auto queue = readyQueue();
  const fs::path source = local.path() / "joined";
  writeFile(source, "joined bytes");
  Result_Box first, second;
  queue->upload_file(token(kChannel), kChannel, source.string(), "j.bin", 0, first.handler(), nullptr);
  // The second upload must come while the first phase is under way, so the test waits until its
  // POST is at the service; the held answer keeps it there.
  ASSERT_TRUE(seen("POST", "/j.bin", 1));
  queue->upload_file(token(kChannel), kChannel, source.string(), "j.bin", 0, second.handler(), nullptr);
  EXPECT_TRUE(sink->has("Upload found meta info download in progress, caching handlers"));
  // While it is uploaded, the file is not downloaded.
  Result_Box crossing;
  download(*queue, "j.bin", crossing, "crossing");
  // Answered before release(), so the refusal does not wait for the upload it collides with.
  EXPECT_EQ(crossing.code(), 1796u);
  EXPECT_TRUE(sink->has("error Attempt to download a file we are already uploading"));
  release();
  EXPECT_EQ(first.code(), 0u);
  EXPECT_EQ(second.code(), 0u);
  // Two callers were answered, yet the service saw one announcement and one PUT.
  EXPECT_EQ(answered("POST", "/j.bin", 1).size(), 1u);
  EXPECT_EQ(answered("PUT", "/v1/put/", 1).size(), 1u);
  // And the reverse: a file being downloaded is not uploaded.
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  serve(kChannel, "d.bin", "down");
  Result_Box down;
  download(*queue, "d.bin", down);
  // The download has to be running before the upload is tried, or the upload would be the one that
  // goes through.
  ASSERT_TRUE(seen("GET", "/d.bin", 1));
  EXPECT_EQ(upload(*queue, source.string(), "d.bin"), 1796u);
  EXPECT_TRUE(sink->has("error Attempting to upload a file that is already downloading"));
  release();
  EXPECT_EQ(down.code(), 0u);
}

// A download of a file already on its way shares that transfer: to the same path it is answered with it, to
// another path it gets a copy of the finished file (success only for a file that is there), over a file that
// is there it is refused as its own download would be; a failed transfer fails every one with nothing written.
TEST_F(Queue, ADownloadOfARunningFileToAnotherPathGetsItsOwnCopy) {
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  serve(kChannel, "s.bin", "shared bytes");
  writeFile(local.path() / "taken.bin", "mine");
  Result_Box first, same, other, taken;
  download(*queue, "s.bin", first);
  ASSERT_TRUE(seen("GET", "/s.bin", 1));
  // "./s.bin" is the same file as "s.bin" in another spelling. Compared as plain text it would
  // pass for another path, find the finished file there and get 2050 like the taken one.
  download(*queue, "s.bin", same, "./s.bin");
  // The test does not create "elsewhere"; making the missing folder is part of delivering the
  // copy.
  download(*queue, "s.bin", other, "elsewhere/s.bin");
  download(*queue, "s.bin", taken, "taken.bin");
  release();
  EXPECT_EQ(first.code(), 0u);
  EXPECT_EQ(same.code(), 0u);
  EXPECT_EQ(other.code(), 0u);
  // One transfer gives its callers different codes here: it succeeded, but this caller's target
  // already existed and keeps its content.
  EXPECT_EQ(taken.code(), 2050u);
  EXPECT_EQ(readFile(local.path() / "s.bin"), "shared bytes");
  EXPECT_EQ(readFile(local.path() / "elsewhere" / "s.bin"), "shared bytes");
  EXPECT_EQ(readFile(local.path() / "taken.bin"), "mine");
  EXPECT_EQ(arrived("GET", "/s.bin"), 1u);

  // The held request now ends in a 404, so the second caller joins a transfer that is going to
  // fail.
  faults({{{"path", "/v1/file/"}, {"hold", true}, {"status", 404}}});
  serve(kChannel, "gone.bin", "gone");
  Result_Box failed, alsoFailed;
  download(*queue, "gone.bin", failed);
  ASSERT_TRUE(seen("GET", "/gone.bin", 1));
  download(*queue, "gone.bin", alsoFailed, "elsewhere/gone.bin");
  release();
  EXPECT_NE(failed.code(), 0u);
  // Which code a 404 becomes is left open here; what counts is that the joined caller gets the
  // same one as the first.
  EXPECT_EQ(alsoFailed.code(), failed.code());
  EXPECT_FALSE(fs::exists(local.path() / "elsewhere" / "gone.bin"));
}

// An upload joins one to the same remote path only when it sends the same local file: another file is refused
// (its bytes would never leave, and the remote file holds the first one's).
TEST_F(Queue, AnUploadOfAnotherFileToAPathBeingUploadedIsRefused) {
  faults({{{"path", "/v1/upload/"}, {"hold", true}}});
  auto queue = readyQueue();
  const fs::path mine = local.path() / "mine.bin", theirs = local.path() / "theirs.bin";
  writeFile(mine, "my bytes");
  writeFile(theirs, "their bytes");
  Result_Box first, other, folder, again;
  queue->upload_file(token(kChannel), kChannel, mine.string(), "u.bin", 0, first.handler(), nullptr);
  ASSERT_TRUE(seen("POST", "/u.bin", 1));
  queue->upload_file(token(kChannel), kChannel, theirs.string(), "u.bin", 0, other.handler(), nullptr);
  queue->upload_file(token(kChannel), kChannel, "", "u.bin", 0, folder.handler(), nullptr);  // nor a folder
  // Both refusals come while the first upload is still held, so they are waited for before
  // release() with a short bound.
  EXPECT_EQ(other.code(5s), 1796u);
  EXPECT_EQ(folder.code(5s), 1796u);
  EXPECT_TRUE(sink->has("error Attempting to upload another file to a path that is already uploading"));
  // The refusals left the running upload as it was: the same local file can still join it.
  queue->upload_file(token(kChannel), kChannel, mine.string(), "u.bin", 0, again.handler(), nullptr);
  release();
  EXPECT_EQ(first.code(), 0u);
  EXPECT_EQ(again.code(), 0u);
  EXPECT_EQ(readFile(root / kChannel / "u.bin"), "my bytes");
  EXPECT_EQ(answered("PUT", "/v1/put/", 1).size(), 1u);
}

TEST_F(Queue, AFailedFirstPhaseAnswersEveryJoinedCallerAndFreesItsSlot) {
  // The service's error name decides the code: a 403 with QUOTA_STORAGE_CHANNEL reaches both
  // callers as 2074.
  faults({{{"path", "/v1/upload/"}, {"hold", true}, {"status", 403}, {"error", "QUOTA_STORAGE_CHANNEL"}}});
  auto queue = readyQueue();
  const fs::path source = local.path() / "q";
  writeFile(source, "q");
  Result_Box first, joined;
  queue->upload_file(token(kChannel), kChannel, source.string(), "q", 0, first.handler(), nullptr);
  ASSERT_TRUE(seen("POST", "/q", 1));
  queue->upload_file(token(kChannel), kChannel, source.string(), "q", 0, joined.handler(), nullptr);
  release();
  EXPECT_EQ(first.code(), 2074u);
  EXPECT_EQ(joined.code(), 2074u);
  EXPECT_TRUE(sink->has("Failed to request upload information from server: 2074"));
  // A first phase that fails never gets to the PUT, so the slot must be given back here too.
  // Otherwise ten such failures would leave the queue with no slot to run anything in.
  EXPECT_TRUE(waitUntil([&] { return queue->running_count() == 0; }));
}

TEST_F(Queue, DeletionsListingsAndCountersAnswerFromTheService) {
  auto queue = readyQueue();
  const fs::path source = local.path() / "l";
  // The same 2048 bytes are uploaded to two channels, which gives the numbers below: 2048 stored
  // in this channel, 4096 written on the server, and two files in the user's list.
  writeFile(source, std::string(2048, 'l'));
  ASSERT_EQ(upload(*queue, source.string(), "list/one.bin"), 0u);
  ASSERT_EQ(upload(*queue, source.string(), "icons/icon_9", std::string(dc::kIconChannel)), 0u);
  // Turns the callback into a returned value: the handler fulfils a promise and bounded() waits
  // for it, so the captured references are alive when the answer comes.
  const auto listed = [&](const std::string& channel) {
    std::promise<std::pair<uint32_t, com::velmora::client::ui::PropertyMap>> answer;
    queue->get_file_list(token(channel), channel, [&](uint32_t code, com::velmora::client::ui::PropertyMap files) {
      answer.set_value({code, std::move(files)});
    });
    return bounded(answer.get_future());
  };
  const auto files = listed(kChannel);
  ASSERT_EQ(files.first, 0u);
  EXPECT_EQ(json(files.second), json::parse(R"({"files":[{"name":"list/one.bin","size":2048,"type":0}]})"));
  EXPECT_EQ(listed(std::string(dc::kIconChannel)).first, 0u);
  // The listing of the icon channel asks for its icons/ folder rather than the channel's root. It
  // is the second listing on record, after the one of the ordinary channel.
  EXPECT_EQ(answered("GET", "/v1/filelist/", 2).back()["path"],
            "/v1/filelist/" + serverId + "/chan/" + std::string(dc::kIconChannel) + "/icons/");
  const auto counters = [&](const std::function<void(dc::DecentralFiletransfer::ListCallback)>& ask) {
    std::promise<std::pair<uint32_t, json>> answer;
    ask([&](uint32_t code, com::velmora::client::ui::PropertyMap map) { answer.set_value({code, json(map)}); });
    return bounded(answer.get_future());
  };
  const auto both = counters([&](auto done) { queue->request_channel_user_meta(token(kChannel), kChannel, "bWU=", done); });
  ASSERT_EQ(both.first, 0u);
  EXPECT_EQ(both.second["channel"]["bytes-stored"], 2048);
  EXPECT_EQ(both.second["server"]["bytes-written"], 4096);
  // The user is passed in base64 and written into the path in hex: "bWU=" is the two bytes 6d and
  // 65.
  EXPECT_EQ(answered("GET", "/v1/meta/", 1).back()["path"], "/v1/meta/" + serverId + "/chanuser/files-uid-20/6d65");
  const auto mine = counters([&](auto done) { queue->get_user_file_list(token("FAKE_NOT_A_CHANNEL_listuserfiles", 4), "bWU=", done); });
  ASSERT_EQ(mine.first, 0u);
  EXPECT_EQ(mine.second["files"].size(), 2u);
  EXPECT_EQ(counters([&](auto done) { queue->request_server_meta("", done); }).first, 1538u);
  // A user that is not valid base64 is refused with the same code as the empty token in the call
  // before.
  EXPECT_EQ(counters([&](auto done) { queue->get_user_file_list(token(kChannel), "not base64!", done); }).first, 1538u);

  // A deletion: 204 is success, a file that is gone 2051; a second one of a file whose first runs, 1796. A
  // deletion is over once it is answered: asked again from inside the answer, the file is gone, not busy.
  std::promise<uint32_t> deleted, missing;
  // The second deletion is asked for inside the first one's handler. If the queue forgot a
  // deletion only after answering it, this call would get 1796 instead of 2051.
  queue->delete_file(token(kChannel), kChannel, "list/one.bin", [&](uint32_t code) {
    deleted.set_value(code);
    queue->delete_file(token(kChannel), kChannel, "list/one.bin", [&](uint32_t again) { missing.set_value(again); });
  });
  EXPECT_EQ(bounded(deleted.get_future()), 0u);
  EXPECT_FALSE(fs::exists(root / kChannel / "list" / "one.bin"));
  EXPECT_EQ(bounded(missing.get_future()), 2051u);
  faults({{{"method", "DELETE"}, {"hold", true}}});
  std::promise<uint32_t> held, busy;
  queue->delete_file(token(kChannel), kChannel, "icons/x", [&](uint32_t code) { held.set_value(code); });
  queue->delete_file(token(kChannel), kChannel, "icons/x", [&](uint32_t code) { busy.set_value(code); });
  // The second caller is answered while the first deletion is still held, so it is waited for
  // before release().
  EXPECT_EQ(bounded(busy.get_future()), 1796u);
  release();
  // No file icons/x was uploaded to this channel, so the held deletion ends with 2051 and not with
  // 0.
  EXPECT_EQ(bounded(held.get_future()), 2051u);
}

// The service's JSON answers are converted whole up to 64 levels and refused with 1540 past them, before anything
// walks them: listings, counters and the upload's first phase alike.
TEST_F(Queue, JsonAnswersNestedTooDeeplyAreRefusedWith1540) {
  auto queue = readyQueue();
  using com::velmora::client::ui::PropertyMap;
  const auto ask = [&](const std::function<void(dc::DecentralFiletransfer::ListCallback)>& request) {
    std::promise<std::pair<uint32_t, json>> answer;
    request([&](uint32_t code, PropertyMap map) { answer.set_value({code, json(map)}); });
    return bounded(answer.get_future());
  };
  // 64 and 65 sit on either side of the limit, with and without lists, so list levels count as
  // well. The rows far beyond it would exhaust the stack of code that descends one call per level.
  const struct {
    size_t levels;
    bool lists;
    uint32_t code;
  } cases[] = {{1, false, 0},         {64, false, 0},          {64, true, 0},          {65, false, 1540},
               {65, true, 1540},      {20000, false, 1540},    {1000000, true, 1540}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + (c.lists ? " with lists" : ""));
    const std::string text = velmora_json_test::nestedObject(c.levels, c.lists);
    faults({{{"path", "/v1/filelist/"}, {"body", text}}, {{"path", "/v1/meta/"}, {"body", text}}});
    const auto listed = ask([&](auto done) { queue->get_file_list(token(kChannel), kChannel, done); });
    EXPECT_EQ(listed.first, c.code);
    // The text is parsed here just for the accepted rows, so the test itself does not build the
    // very deep ones. A refused answer comes with an empty map, not with part of the content.
    EXPECT_EQ(listed.second, c.code == 0 ? json::parse(text) : json(PropertyMap()));
    EXPECT_EQ(ask([&](auto done) { queue->request_server_meta(token(kChannel), done); }).first, c.code);
  }
  EXPECT_TRUE(sink->has("error Failed to get file list: nested deeper than 64 levels"));
  const fs::path source = local.path() / "deep";
  writeFile(source, "x");
  // In an upload this body is the answer to the first phase, which has to be read before the PUT
  // can go out; the upload ends with 1540.
  faults({{{"path", "/v1/upload/"}, {"body", velmora_json_test::nestedObject(100000, false)}}});
  EXPECT_EQ(upload(*queue, source.string(), "deep.bin"), 1540u);
}

// A deletion takes a slot of the queue as a transfer does: with ten transfers running it waits, the file it
// deletes is busy meanwhile, and it runs once a slot is free.
TEST_F(Queue, DeletionsWaitForAFreeSlot) {
  // Limited to GET, so that the fault fills the slots without holding the deletion once it runs.
  faults({{{"method", "GET"}, {"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  const auto running = fillSlots(*queue, "d");
  serve(kChannel, "doomed", "x");
  std::promise<uint32_t> deleted, downloaded;
  queue->delete_file(token(kChannel), kChannel, "doomed", [&](uint32_t code) { deleted.set_value(code); });
  EXPECT_EQ(queue->running_count(), 10u);
  EXPECT_EQ(queue->pending_count(), 1u);
  EXPECT_TRUE(queue->is_transferring(kChannel, "doomed"));
  queue->download_file(token(kChannel), kChannel, (local.path() / "doomed").string(), "doomed", 0,
                       [&](uint32_t code, dc::TimePoint, uint64_t) { downloaded.set_value(code); }, nullptr);
  EXPECT_EQ(bounded(downloaded.get_future()), 1796u);
  std::promise<uint32_t> again;
  queue->delete_file(token(kChannel), kChannel, "doomed", [&](uint32_t code) { again.set_value(code); });
  EXPECT_EQ(bounded(again.get_future()), 1796u);
  // Nothing has been sent for the deletion yet: it waits in this queue, not at the service.
  EXPECT_EQ(arrived("DELETE", "/doomed"), 0u);
  release();
  EXPECT_EQ(bounded(deleted.get_future()), 0u);
  EXPECT_FALSE(fs::exists(root / kChannel / "doomed"));
  for (auto& box : running) EXPECT_EQ(box->code(), 0u);
}

TEST_F(Queue, CancelsAnswerWaitingTransfersAtOnceAndStopRunningOnes) {
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  std::vector<std::unique_ptr<Result_Box>> running;
  for (int i = 0; i < 10; ++i) {
    serve(kChannel, "r" + std::to_string(i), "x");
    running.push_back(std::make_unique<Result_Box>());
    download(*queue, "r" + std::to_string(i), *running.back());
  }
  Result_Box waiting;
  // "w" is not served, which does not matter: it is the eleventh transfer and is cancelled before
  // its request goes out.
  download(*queue, "w", waiting);
  ASSERT_TRUE(seen("GET", "/v1/file/", 10));
  EXPECT_TRUE(queue->cancel(kChannel, "w", false));
  const auto pending = waiting.wait(1s);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->code, kCanceled);
  // The transfer had not started, and its answer carries a zero time. When the whole queue ends,
  // waiting transfers do get a time.
  EXPECT_EQ(pending->at.time_since_epoch().count(), 0);
  // The first cancel took the transfer out of the queue, so a second one finds as little as a name
  // that was never there.
  EXPECT_FALSE(queue->cancel(kChannel, "w", false));
  EXPECT_FALSE(queue->cancel(kChannel, "never", false));
  EXPECT_TRUE(queue->cancel(kChannel, "r0", true));
  EXPECT_EQ(running[0]->code(), kCanceled);
  release();
  // Starts at 1 because r0 was cancelled; the other nine must not notice it.
  for (size_t i = 1; i < running.size(); ++i) EXPECT_EQ(running[i]->code(), 0u);
}

// A transfer is over once it is answered: a cancel asked for from inside its answer finds nothing to cancel,
// and the file is not transferring any more (a download cancelled while it runs, and an upload that ended).
TEST_F(Queue, ATransferIsGoneFromTheQueueBeforeItsAnswer) {
  auto queue = readyQueue();
  // What a handler found when it asked the queue from inside its own answer. The defaults are the
  // wrong results, so a Seen that was not filled in fails the checks.
  struct Seen {
    uint32_t code = 0;
    bool cancelled = true;
    bool transferring = true;
  };
  const auto inside = [&](std::promise<Seen>& seen, const std::string& remote) {
    return [&seen, &queue, remote](uint32_t code, dc::TimePoint, uint64_t) {
      // A braced list is evaluated from left to right, so the cancel is tried before
      // is_transferring is asked.
      seen.set_value({code, queue->cancel(kChannel, remote, false), queue->is_transferring(kChannel, remote)});
    };
  };
  const auto quiet = [](uint64_t, uint64_t, dc::TimePoint, dc::TimePoint) {};
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  serve(kChannel, "held.bin", "x");
  // This name hides the fixture's download(), and upload below hides upload(); the queue is called
  // directly, with a handler that can look at it.
  std::promise<Seen> download;
  queue->download_file(token(kChannel), kChannel, (local.path() / "held.bin").string(), "held.bin", 0,
                       inside(download, "held.bin"), quiet);
  ASSERT_TRUE(seen("GET", "/v1/file/", 1));
  EXPECT_TRUE(queue->cancel(kChannel, "held.bin", true));
  // The answer arrives while the service still holds the request, so a cancel does not wait for
  // the other side; release() comes afterwards.
  const Seen cancelled = bounded(download.get_future());
  EXPECT_EQ(cancelled.code, kCanceled);
  EXPECT_FALSE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.transferring);
  release();

  const fs::path source = local.path() / "source";
  writeFile(source, patterned(20000));
  std::promise<Seen> upload;
  queue->upload_file(token(kChannel), kChannel, source.string(), "up/ended.bin", 0, inside(upload, "up/ended.bin"),
                     quiet);
  const Seen ended = bounded(upload.get_future());
  EXPECT_EQ(ended.code, 0u);
  EXPECT_FALSE(ended.cancelled);
  EXPECT_FALSE(ended.transferring);
}

TEST_F(Queue, LimitsAreSharedAmongTheRunningTransfers) {
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  queue->set_speed_limits(0, 1000);
  // A limit of 0 stays 0 and means none, while 1000 is raised to the floor of 5760.
  EXPECT_EQ(queue->speed_limits(), std::make_pair(uint64_t(0), uint64_t(5760)));
  std::vector<std::unique_ptr<Result_Box>> boxes;
  for (int i = 0; i < 3; ++i) {
    serve(kChannel, "l" + std::to_string(i), "x");
    boxes.push_back(std::make_unique<Result_Box>());
    download(*queue, "l" + std::to_string(i), *boxes.back());
  }
  ASSERT_TRUE(seen("GET", "/v1/file/", 3));
  // Three transfers are running, so each may read 30000 / 3 = 10000. Writing has no limit, which a
  // running transfer shows as UINT64_MAX.
  queue->set_speed_limits(0, 30000);
  for (const auto& [write, read] : queue->running_limits()) {
    EXPECT_EQ(write, UINT64_MAX);
    EXPECT_EQ(read, 10000u);
  }
  // An even share would be 12000 / 3 = 4000, below the floor, so each transfer gets 5760. Together
  // they may then read 17280, more than the total that was set.
  queue->set_speed_limits(0, 12000);
  for (const auto& [write, read] : queue->running_limits()) EXPECT_EQ(read, 5760u);
  release();
  for (auto& box : boxes) EXPECT_EQ(box->code(), 0u);
}

TEST_F(Queue, BackgroundDownloadsOfAvatarsAndIconsDoNotCountAsTransfers) {
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  const std::string avatars(dc::kAvatarChannel);
  serve(avatars, "0a", "a");
  Result_Box avatar;
  download(*queue, "0a", avatar, "avatar", avatars);
  ASSERT_TRUE(seen("GET", "/0a", 1));
  // With true the running avatar download is left out of the answer, with false it counts. The
  // download in an ordinary channel further down counts with true as well.
  EXPECT_FALSE(queue->has_transfers(true));
  EXPECT_TRUE(queue->has_transfers(false));
  serve(kChannel, "c", "c");
  Result_Box channel;
  download(*queue, "c", channel);
  ASSERT_TRUE(seen("GET", "/c", 1));
  EXPECT_TRUE(queue->has_transfers(true));
  release();
  EXPECT_EQ(avatar.code(), 0u);
  EXPECT_EQ(channel.code(), 0u);
}

TEST_F(Queue, TheEndOfTheQueueAnswersWaitingAndRunningTransfersBeforeItReturns) {
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  std::vector<std::unique_ptr<Result_Box>> boxes;
  // Twelve is two more than the queue runs at once, so its end meets both kinds: ten running and
  // two waiting.
  for (int i = 0; i < 12; ++i) {
    serve(kChannel, "e" + std::to_string(i), "x");
    boxes.push_back(std::make_unique<Result_Box>());
    download(*queue, "e" + std::to_string(i), *boxes.back());
  }
  // The service has to hold ten requests before the queue ends, which fixes the split of 2 and 10
  // that the log line below names.
  ASSERT_TRUE(seen("GET", "/v1/file/", 10));
  queue.reset();
  size_t stamped = 0;
  for (auto& box : boxes) {
    // A wait of 0ms accepts an answer that is already there and nothing later, so reset() must not
    // return before every caller has been told.
    const auto outcome = box->wait(0ms);
    ASSERT_TRUE(outcome) << "answered only after the queue ended";
    EXPECT_EQ(outcome->code, kCanceled);
    stamped += outcome->at.time_since_epoch().count() != 0 ? 1 : 0;
  }
  // All twelve answers carry a time, those of the two transfers that were still waiting included.
  EXPECT_EQ(stamped, 12u);
  EXPECT_TRUE(sink->has("FT::~FT -> Cancelling 2 pending and 10 running transfers"));
}

// The end of the queue answers its waiting callers with no lock of the queue held: an answer may wait for
// someone who asks the queue something (here another thread, as a caller's own worker would).
TEST_F(Queue, TheEndOfTheQueueAnswersWaitingCallersWithItsLockFree) {
  faults({{{"path", "/v1/file/"}, {"hold", true}}});
  auto queue = readyQueue();
  const auto running = fillSlots(*queue, "q");
  // Taken before reset(): while the destructor answers the callers, the smart pointer no longer
  // hands the object out.
  auto* raw = queue.get();
  std::atomic<int> answered{0};
  std::atomic<bool> askedFreely{false};
  queue->download_file(token(kChannel), kChannel, (local.path() / "waiting").string(), "waiting", 0,
                       [raw, &answered, &askedFreely](uint32_t code, dc::TimePoint, uint64_t) {
                         answered = static_cast<int>(code);
                         // Shared with the detached thread, so the promise stays alive for it even
                         // if the handler gives up waiting and returns first.
                         auto asked = std::make_shared<std::promise<size_t>>();
                         // Another thread has to ask: a recursive lock would let the answering
                         // thread in again and hide that it is held.
                         std::thread([raw, asked] { asked->set_value(raw->pending_count()); }).detach();
                         // The bound turns a held lock into a failed check. The destructor would
                         // be waiting here for a thread that waits for its lock, and without the
                         // bound the test would hang.
                         askedFreely = asked->get_future().wait_for(5s) == std::future_status::ready;
                       },
                       nullptr);
  ASSERT_EQ(queue->pending_count(), 1u);
  queue.reset();
  EXPECT_EQ(answered.load(), static_cast<int>(kCanceled));
  EXPECT_TRUE(askedFreely) << "the queue's lock was held while its waiting callers were answered";
  for (auto& box : running) EXPECT_EQ(box->code(0ms), kCanceled);
}

}  // namespace
}  // namespace decentral_test
