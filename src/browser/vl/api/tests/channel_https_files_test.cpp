// Channel files on the HTTPS file service and in the object store as the page asks for them, through the binding
// object on the fake engine with the voice library over its recording transport, and recording stand-ins of the
// token cache and of the two transfer services, which answer from threads of their own as the real ones do.
// The tokens asked for (kind, store or channel identifier, password), the calls handed on, the answers and the
// order of answer and release, data URLs sent from private copies that are gone afterwards, icon names, the
// remembered passwords kept in step, the refusals, and the object-store listing's message and reply.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/tests/channel_api_fixture.h"
#include "api/tests/https_transfer_stand_ins.h"
#include "voice_bridge/identifiers.h"

namespace binding_test {
namespace {

using namespace channel_fixture;
using namespace https_stand_ins;
namespace uilib = com::velmora::client::ui::clientlib;

constexpr char kFilesUid[] = "files-uid-20";

class Channel_Https_Files : public Channel_Api {
 protected:
  void SetUp() override {
    Channel_Api::SetUp();
    if (HasFatalFailure()) return;
    // A protected channel with a unique identifier, and the server's own identifier.
    deliver(std::string("notifychannelcreated cid=20 cpid=0 channel_name=Files channel_flag_password=1 "
                        "channel_flag_permanent=1 channel_unique_identifier=") +
            kFilesUid + " invokerid=0 invokername=server");
    deliver("notifyserverupdated virtualserver_unique_identifier=srvuid=");
    decentral::FiletransferStore::set_instance(store);
    decentral::setTokenCache(tokens);
    s3::S3FileTransfer::set_instance(objects);
  }

  // Sends a transfer method with these texts (and the offset for a download), result callback `callbackId`
  // and progress callback `callbackId` + 1.
  void transfer(const std::string& method, int32_t callbackId, const std::vector<std::string>& values,
                std::optional<double> offset = std::nullopt) {
    sendTransfer(main, id, method, callbackId, values, offset);
  }
  // The result's (code, time in ms, size) once it came.
  std::optional<std::tuple<int, double, double>> result(int32_t callbackId) {
    if (!answered(callbackId)) return std::nullopt;
    auto a = answers(callbackId)[0];
    return std::make_tuple(a->get_int(2), a->get_double(3), a->get_double(4));
  }
  int code(int32_t callbackId) {
    const auto r = result(callbackId);
    return r ? std::get<0>(*r) : -1;
  }
  // A method answering Callback<uint32_t> (or with a map after it): its code.
  int codeOf(const std::string& method, const std::vector<std::string>& values, std::optional<bool> flag = {}) {
    auto answer = askOn(method, [&](cef::List_Value& l) {
      for (const auto& v : values) l.set_string(l.size(), v);
      if (flag) l.set_bool(l.size(), *flag);
    });
    return answer ? answer->get_int(2) : -1;
  }
  std::vector<std::pair<double, double>> progress(int32_t callbackId) const { return progressReports(callbackId); }
  bool downloaded(const fs::path& file) {
    const auto files = binding()->downloadedFiles();
    return std::find(files.begin(), files.end(), file) != files.end();
  }
  std::optional<std::string> remembered() { return rememberedPassword(20); }

  std::shared_ptr<Recording_Store> store = std::make_shared<Recording_Store>();
  std::shared_ptr<Recording_Tokens> tokens = std::make_shared<Recording_Tokens>();
  std::shared_ptr<Recording_Object_Store> objects = std::make_shared<Recording_Object_Store>();
  velmora_test::Temp_Dir local;
};

TEST_F(Channel_Https_Files, EachCallAsksTheTokenOfItsStoreAndHandsTheWorkOn) {
  const fs::path file = local.path() / "up.bin";
  velmora_test::write_file(file, std::string(100, 'x'));
  const std::string icon = "icons/icon_" + crc32Of(std::string(100, 'x'));
  struct Case {
    std::string method;
    std::vector<std::string> values;
    std::string key, call;
  };
  const std::string target = (local.path() / "d" / "a.txt").string();
  const std::vector<Case> cases{
      {"decentralDownloadFile", {"20", "", target, "/a.txt"}, std::string("0 ") + kFilesUid + " []",
       std::string("download tok ") + kFilesUid + " " + target + " /a.txt 1000"},
      {"decentralUploadFile", {"20", "", file.string(), "/up.bin"}, std::string("0 ") + kFilesUid + " []",
       std::string("upload tok ") + kFilesUid + " " + file.string() + " /up.bin"},
      // Channel 0's icons are named by their bytes and kept under the icon store; channel 20 keeps the path.
      {"decentralUploadFile", {"0", "", file.string(), "/icons/x.png"}, std::string("2 ") + kIcons + " []",
       std::string("upload tok ") + kIcons + " " + file.string() + " " + icon},
      {"decentralUploadFile", {"20", "", file.string(), "/icons/x.png"}, std::string("0 ") + kFilesUid + " []",
       std::string("upload tok ") + kFilesUid + " " + file.string() + " /icons/x.png"},
      {"decentralUploadFile", {"0", "", file.string(), "my/avatar_7"}, std::string("1 ") + kAvatars + " []",
       std::string("upload tok ") + kAvatars + " " + file.string() + " my/avatar_7"},
      // A folder is its marker object.
      {"decentralUploadFile", {"20", "", "", "docs/"}, std::string("0 ") + kFilesUid + " []",
       std::string("upload tok ") + kFilesUid + "  docs/.vlfolder"},
      {"decentralDeleteFile", {"0", "", "icons/icon_5"}, std::string("2 ") + kIcons + " []",
       std::string("delete tok ") + kIcons + " icons/icon_5"},
      {"decentralDeleteFile", {"0", "", "a/avatar_1"}, std::string("1 ") + kAvatars + " []",
       std::string("delete tok ") + kAvatars + " a/avatar_1"},
      {"decentralDeleteFile", {"20", "", "old/"}, std::string("0 ") + kFilesUid + " []",
       std::string("delete tok ") + kFilesUid + " old/.vlfolder"},
      {"decentralGetFileList", {"0", ""}, std::string("2 ") + kIcons + " []", std::string("list tok ") + kIcons},
      {"decentralGetFileList", {"20", ""}, std::string("0 ") + kFilesUid + " []",
       std::string("list tok ") + kFilesUid},
  };
  int32_t callback = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.values.back());
    callback += 2;
    const bool isTransfer = c.method == "decentralDownloadFile" || c.method == "decentralUploadFile";
    if (isTransfer) {
      transfer(c.method, callback, c.values,
               c.method == "decentralDownloadFile" ? std::optional<double>(1000) : std::nullopt);
    } else {
      call(main, "VLClient." + c.method, [&](cef::List_Value& l) {
        l.set_double(0, static_cast<double>(id));
        for (const auto& v : c.values) l.set_string(l.size(), v);
        l.set_int(l.size(), callback);
      });
    }
    EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{c.key});
    EXPECT_EQ(store->transfer->takeCalls(), std::vector<std::string>{c.call});
    if (isTransfer) {
      ASSERT_EQ(store->transfer->heldCount(), 1u);
      store->transfer->finish(0, 100);
      ASSERT_EQ(result(callback), std::make_tuple(0, 1234.0, 100.0));
      EXPECT_EQ(progress(callback + 1), (std::vector<std::pair<double, double>>{{100, 100}}));
      // A download answers, then releases; an upload's source releases first.
      EXPECT_EQ(answerOrder(callback, callback + 1),
                c.method == "decentralDownloadFile" ? "answer first" : "release first");
    } else {
      ASSERT_TRUE(answered(callback));
      EXPECT_EQ(answers(callback)[0]->get_int(2), 0);
    }
  }
  // The token key's owner: the server UUID and the own client's identifier.
  ASSERT_FALSE(tokens->owners.empty());
  const std::string owner = uilib::getServerUuid(id).second + " " + uilib::getOwnClientUid(id).second;
  EXPECT_EQ(owner.size(), 36u + 1 + uilib::getOwnClientUid(id).second.size());
  for (const auto& o : tokens->owners) EXPECT_EQ(o, owner);
  // The download's folder was made and the file listed once it had come; the list's map reached the page.
  EXPECT_TRUE(fs::is_directory(local.path() / "d"));
  EXPECT_TRUE(downloaded(target));
  auto list = askOn("decentralGetFileList", texts({"20", ""}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_dictionary(3)->get_string("files"), "a.txt");
}

TEST_F(Channel_Https_Files, RefusalsAnswerOnceWithTheirCodesAndHandNothingOn) {
  const fs::path big = local.path() / "big.png";
  velmora_test::write_file(big, std::string(10485761, 'i'));
  const fs::path file = local.path() / "f.bin";
  velmora_test::write_file(file, "f");
  const std::string file_ = file.string();
  const std::string over5MiB = "data:a/b;base64," + std::string(7000000, 'A');
  struct Case {
    std::string method;
    std::vector<std::string> values;
    int code;
    std::string order;  // for downloads and uploads
  };
  const std::string into = (local.path() / "x.bin").string();
  const std::vector<Case> cases{
      {"decentralDownloadFile", {"x2", "", into, "/a"}, 768, "answer first"},
      {"decentralUploadFile", {"x2", "", file_, "/a"}, 768, "release first"},
      {"decentralDeleteFile", {"x2", "", "/a"}, 768, ""},
      {"decentralGetFileList", {"x2", ""}, 768, ""},
      {"decentralCancelFile", {"x2", "/a"}, 768, ""},
      // Channel 0 holds only icons and avatars.
      {"decentralUploadFile", {"0", "", file_, "/other.txt"}, 768, "release first"},
      {"decentralDeleteFile", {"0", "", "/icons/icon_5"}, 768, ""},
      {"decentralUploadFile", {"20", "", file_, "docs/"}, 1538, "release first"},
      {"decentralUploadFile", {"20", "", "", "/f.bin"}, 1538, "release first"},
      {"decentralUploadFile", {"20", "", file_, ""}, 1538, "release first"},
      {"decentralDeleteFile", {"20", "", ""}, 1538, ""},
      {"decentralUploadFile", {"20", "", "data:abc", "/f.bin"}, 1538, "release first"},
      {"decentralUploadFile", {"20", "", "data:text/plain,abcdefgh", "/f.bin"}, 1538, "release first"},
      {"decentralUploadFile", {"20", "", "data:a/b;base64,!!!!", "/f.bin"}, 1538, "release first"},
      {"decentralUploadFile", {"20", "", over5MiB, "/f.bin"}, 2057, "release first"},
      {"decentralUploadFile", {"20", "", (local.path() / "missing.bin").string(), "/f.bin"}, 2051, "release first"},
      {"decentralUploadFile", {"0", "", big.string(), "/icons/big.png"}, 2057, "release first"},
      {"decentralCancelFile", {"20", "/not-running"}, 3, ""},
      {"s3UploadFile", {"x2", "", file_, "k"}, 768, "release first"},
      {"s3UploadFile", {"0", "", big.string(), "icons/big.png"}, 2057, "release first"},
      {"s3UploadFile", {"5", "", "data:abc", "k"}, 1538, "release first"},
      {"s3CancelFile", {"5", "waiting-none"}, 3, ""},
  };
  int32_t callback = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.values.size() > 2 ? c.values[2].substr(0, 40) : c.values[0]));
    callback += 2;
    if (!c.order.empty()) {
      transfer(c.method, callback, c.values, c.method.find("Download") != std::string::npos ? std::optional<double>(0)
                                                                                            : std::nullopt);
      ASSERT_EQ(result(callback), std::make_tuple(c.code, 0.0, 0.0));
      EXPECT_EQ(answerOrder(callback, callback + 1), c.order);
    } else {
      EXPECT_EQ(codeOf(c.method, c.values, c.method.find("Cancel") != std::string::npos ? std::optional<bool>(true)
                                                                                       : std::nullopt),
                c.code);
    }
    EXPECT_EQ(answers(callback).size() + (c.order.empty() ? 1 : 0), 1u);
  }
  EXPECT_TRUE(tokens->takeKeys().empty());
  auto calls = store->transfer->takeCalls();
  EXPECT_EQ(calls, (std::vector<std::string>{std::string("cancel ") + kFilesUid + " /not-running delete"}));
  EXPECT_EQ(objects->takeCalls(), (std::vector<std::string>{"cancel " + std::to_string(id) + " 5 waiting-none delete"}));
  // No data URL's copy was left behind.
  EXPECT_FALSE(fs::exists(local.path() / "x.bin"));
}

TEST_F(Channel_Https_Files, WithoutTheirServicesTheCallsAnswerNotImplementedOrNotPossible) {
  const fs::path file = local.path() / "f.bin";
  velmora_test::write_file(file, "f");
  const std::string into = (local.path() / "x.bin").string();
  const auto all = [&](int32_t base, int transferCode, int otherCode, const std::string& what) {
    SCOPED_TRACE(what);
    transfer("decentralDownloadFile", base + 1, {"20", "", into, "/a"}, 0);
    EXPECT_EQ(code(base + 1), transferCode);
    transfer("decentralUploadFile", base + 3, {"20", "", file.string(), "/a"});
    EXPECT_EQ(code(base + 3), transferCode);
    EXPECT_EQ(answerOrder(base + 3, base + 4), "release first");
    EXPECT_EQ(codeOf("decentralDeleteFile", {"20", "", "/a"}), otherCode);
    EXPECT_EQ(codeOf("decentralGetFileList", {"20", ""}), otherCode);
  };
  // A process without a token cache: nothing can be asked for.
  decentral::setTokenCache(nullptr);
  all(300, 1796, 1796, "no token cache");
  // A server without the HTTPS file service.
  decentral::FiletransferStore::set_instance(nullptr);
  all(320, 2, 2, "no transfer object");
  EXPECT_EQ(codeOf("decentralCancelFile", {"20", "/a"}, true), 2);
  // A process without the object store's service.
  s3::S3FileTransfer::set_instance(nullptr);
  transfer("s3DownloadFile", 341, {"20", "", into, "k"}, 0);
  EXPECT_EQ(code(341), 2);
  transfer("s3UploadFile", 343, {"20", "", file.string(), "k"});
  EXPECT_EQ(code(343), 2);
  EXPECT_EQ(codeOf("s3DeleteFile", {"20", "", "k"}), 2);
  EXPECT_EQ(codeOf("s3CancelFile", {"20", "k"}, false), 2);
  EXPECT_TRUE(store->transfer->takeCalls().empty());
}

TEST_F(Channel_Https_Files, ADataUrlGoesFromAPrivateCopyThatIsGoneAfterwards) {
  transfer("decentralUploadFile", 401, {"20", "", "data:image/png;base64,iVBORw0KGgo=", "/pics/a.png"});
  const auto calls = store->transfer->takeCalls();
  ASSERT_EQ(calls.size(), 1u);
  // "upload tok <uid> <copy> /pics/a.png": the copy is a.png in a folder of its own in the temporary folder.
  const std::string prefix = std::string("upload tok ") + kFilesUid + " ";
  ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
  const fs::path copy = calls[0].substr(prefix.size(), calls[0].size() - prefix.size() - std::string(" /pics/a.png").size());
  EXPECT_EQ(copy.filename(), "a.png");
  EXPECT_EQ(copy.parent_path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(store->transfer->uploadedBytes, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  store->transfer->finish(0, 8);
  ASSERT_EQ(result(401), std::make_tuple(0, 1234.0, 8.0));
  EXPECT_EQ(answerOrder(401, 402), "release first");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(copy.parent_path()));

  // The object store's upload too; its copy is named after the key's last part.
  transfer("s3UploadFile", 403, {"5", "", "data:text/plain;base64,aGk=", "docs/hi.txt"});
  ASSERT_EQ(code(403), 0);
  EXPECT_EQ(answerOrder(403, 404), "answer first");
  EXPECT_EQ(objects->uploadedBytes, "hi");
  EXPECT_EQ(fs::path(objects->uploadedFile).filename(), "hi.txt");
  EXPECT_FALSE(fs::exists(fs::path(objects->uploadedFile).parent_path()));
}

TEST_F(Channel_Https_Files, DownloadsListTheirFileOnlyOnSuccessAndPassTheProgressOn) {
  const fs::path first = local.path() / "a" / "b" / "f.bin";
  transfer("decentralDownloadFile", 501, {"20", "", first.string(), "/f.bin"}, 0);
  EXPECT_TRUE(fs::is_directory(first.parent_path()));
  store->transfer->finish(0, 7);
  ASSERT_EQ(code(501), 0);
  EXPECT_EQ(progress(502), (std::vector<std::pair<double, double>>{{7, 7}}));
  // (size, bytes, start, report) in milliseconds.
  for (auto& m : renderer->messages("vlclient_persistent_callback")) {
    if (m.arguments->get_int(0) != 502) continue;
    EXPECT_EQ(m.arguments->get_double(4), 1000.0);
    EXPECT_EQ(m.arguments->get_double(5), 1200.0);
  }
  EXPECT_TRUE(downloaded(first));

  const fs::path second = local.path() / "g.bin";
  transfer("decentralDownloadFile", 503, {"20", "", second.string(), "/g.bin"}, 0);
  store->transfer->finish(2052, 0);
  EXPECT_EQ(code(503), 2052);
  EXPECT_FALSE(downloaded(second));

  // The object store's download lists the page's path.
  const fs::path third = local.path() / "h.bin";
  transfer("s3DownloadFile", 505, {"x2", "", third.string(), "key"}, 42);
  EXPECT_EQ(code(505), 0);
  EXPECT_EQ(answerOrder(505, 506), "answer first");
  EXPECT_EQ(objects->takeCalls(), (std::vector<std::string>{"download " + std::to_string(id) + " x2 [] " +
                                                            third.string() + " key 42"}));
  EXPECT_TRUE(downloaded(third));
}

TEST_F(Channel_Https_Files, TheTokensAnswerKeepsTheRememberedPasswordInStep) {
  const fs::path file = local.path() / "f.bin";
  velmora_test::write_file(file, "f");
  // A password the token request was given with success is remembered; an empty one is then replaced by it.
  transfer("decentralUploadFile", 601, {"20", "secret", file.string(), "/f.bin"});
  EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{std::string("0 ") + kFilesUid + " [secret]"});
  EXPECT_EQ(remembered(), "secret");
  store->transfer->finish(0, 1);
  EXPECT_EQ(codeOf("decentralGetFileList", {"20", ""}), 0);
  EXPECT_EQ(tokens->takeKeys(), std::vector<std::string>{std::string("0 ") + kFilesUid + " [secret]"});
  // A refused password is forgotten, and the page gets the refusal.
  tokens->error = 781;
  EXPECT_EQ(codeOf("decentralDeleteFile", {"20", "", "/f.bin"}), 781);
  EXPECT_EQ(remembered(), "");
  transfer("decentralDownloadFile", 603, {"20", "", (local.path() / "g").string(), "/g"}, 0);
  EXPECT_EQ(code(603), 781);
  EXPECT_EQ(answerOrder(603, 604), "answer first");
  EXPECT_TRUE(store->transfer->takeCalls().size() == 2u);  // the upload and the list only

  // The object store: the upload's answer keeps the password in step; a download sends the remembered one.
  objects->code = 0;
  transfer("s3UploadFile", 605, {"20", "other", file.string(), "k"});
  EXPECT_EQ(code(605), 0);
  EXPECT_EQ(remembered(), "other");
  transfer("s3DownloadFile", 607, {"20", "", (local.path() / "k").string(), "k"}, 0);
  EXPECT_EQ(code(607), 0);
  objects->code = 781;
  transfer("s3UploadFile", 609, {"20", "", file.string(), "k"});
  EXPECT_EQ(code(609), 781);
  EXPECT_EQ(remembered(), "");
  const auto calls = objects->takeCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "download " + std::to_string(id) + " 20 [other] " + (local.path() / "k").string() + " k 0");
  EXPECT_EQ(calls[2], "upload " + std::to_string(id) + " 20 [other] k");
  // Deletions pass the page's texts on unchanged.
  objects->code = 0;
  EXPECT_EQ(codeOf("s3DeleteFile", {"20", "", "k"}), 0);
  EXPECT_EQ(objects->takeCalls(), std::vector<std::string>{"remove " + std::to_string(id) + " 20 [] k"});
}

TEST_F(Channel_Https_Files, ACancelFindsTheTransferWhichThenEndsWith2066) {
  const fs::path target = local.path() / "part.bin";
  transfer("decentralDownloadFile", 701, {"20", "", target.string(), "/big.bin"}, 0);
  velmora_test::write_file(target, "partial");
  EXPECT_EQ(codeOf("decentralCancelFile", {"20", "/big.bin"}, true), 0);
  EXPECT_EQ(code(701), 2066);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(downloaded(target));
  EXPECT_EQ(codeOf("decentralCancelFile", {"20", "/big.bin"}, true), 3);
  EXPECT_EQ(codeOf("s3CancelFile", {"20", "running"}, false), 0);
  EXPECT_EQ(objects->takeCalls(), std::vector<std::string>{"cancel " + std::to_string(id) + " 20 running keep"});
}

TEST(Object_Store_List, TheRequestIsCompactWithItsMembersInOrderAndTheConnectionANumber) {
  EXPECT_EQ(com::velmora::client::ui::objectStoreListRequest(7, "5", "p\xc3\xa4\"", "ab1Cd"),
            "{\"cmd\":\"s3ListFiles\",\"payload\":{\"channelId\":\"5\",\"channelPassword\":\"p\xc3\xa4\\\"\","
            "\"connectionId\":7},\"returnCode\":\"ab1Cd\"}");
}

// (The reply's way back is tested against the test voice server, in the channel domain's tests.)
TEST_F(Channel_Https_Files, AnObjectStoreListTheLibraryRefusesIsAnsweredAtOnce) {
  // A connection the library does not know: refused at once, and nothing waits.
  auto refused = ask(main, "s3GetFileList", [](cef::List_Value& l) {
    l.set_double(0, 424242);
    l.set_string(1, "1");
    l.set_string(2, "");
  });
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->get_int(2), 0);
  EXPECT_EQ(refused->get_dictionary(3)->size(), 0u);
}

}  // namespace
}  // namespace binding_test
