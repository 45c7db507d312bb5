// The server image handler with a recording voice side: how a URL names a file, what is refused with which
// line, the choice of transfer, and the HTTPS transfer's token and download with a recording token cache and
// transfer store.
#include "decentral/transfer_services.h"
#include "resource_test_support.h"
#include "resources/server_image_file_cache.h"

namespace {

using namespace velmora_resources_test;

// Answers for connection 1 (identifier "server1" as hex) and records the transfers it is asked to start.
class Recording_Source : public ui::IServerImageSource {
 public:
  // Connection 1 is the one id that resolves. Any other id gets a nonzero code and an empty
  // identifier, which is what makes the server=2 row of the URL table a refusal.
  std::pair<uint32_t, std::string> GetServerUidHex(uint64_t connection_id) override {
    if (connection_id == 1) return {0, velmora_test::to_hex(std::string("server1"))};
    return {1799, ""};
  }
  // Picks the transfer route: false leads to StartFileTransfer below, true to the token cache and
  // the transfer store.
  bool HasHttpFileTransfer(uint64_t) override { return http; }
  // Channel 5 becomes "channel-uid-5". Channel 404 fails, so that a test can break the HTTPS route
  // after its token has been granted.
  std::pair<uint32_t, std::string> GetChannelUniqueIdentifier(uint64_t, uint64_t channel) override {
    if (channel == 404) return {1794, ""};
    return {0, "channel-uid-" + std::to_string(channel)};
  }
  // Completes in the calling thread: the file is written and done has run before the method
  // returns. A caller must therefore cope with its callback coming before it sees Started.
  TransferStart StartFileTransfer(uint64_t connection_id, uint64_t channel_id, const std::string& password,
                                  const std::string& file_name, const std::string& remote_path,
                                  const std::string& local_directory, int32_t flag1, int32_t flag2,
                                  TransferDone done) override {
    // Held across the call of done, so done must not start another transfer on this source: the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    // Recorded before the outcome is chosen, so refused starts show up too. The brackets keep an
    // empty password visible, as in "1 5 [] logo.png /icons/ <folder> 1 0".
    starts.push_back(std::to_string(connection_id) + " " + std::to_string(channel_id) + " [" + password + "] " +
                     file_name + " " + remote_path + " " + local_directory + " " + std::to_string(flag1) + " " +
                     std::to_string(flag2));
    // A refused start never calls done; the return value is the caller's sole answer.
    if (start != TransferStart::Started) return start;
    // Written whatever return_code says, so a failing transfer can leave bytes behind as an
    // interrupted one would.
    if (write_bytes) write_file(fs::path(local_directory) / file_name, *write_bytes);
    done(return_code, {}, 0);
    return start;
  }

  bool http = false;
  TransferStart start = TransferStart::Started;
  // Set to nullopt, the transfer reports its end without having written a file.
  std::optional<std::string> write_bytes = std::string("image bytes");
  // Handed to done. It is separate from start, which says whether the transfer began at all.
  uint32_t return_code = 0;
  std::mutex mutex;
  std::vector<std::string> starts;
};

// Answers each token request before the call returns and keeps its arguments as one line of text.
class Recording_Tokens : public ui::decentral::TokenCache {
 public:
  void request_download_token(uint64_t connection_id, uint64_t channel_id, const std::string& text, bool flag1,
                              bool flag2, TokenCallback callback) override {
    requests.push_back(std::to_string(connection_id) + " " + std::to_string(channel_id) + " [" + text + "] " +
                       std::to_string(flag1) + " " + std::to_string(flag2));
    // The token text is passed even along with a nonzero code, so the handler has to judge a
    // refusal by the code and not by an empty token.
    callback(return_code, "token-1");
  }
  void reportRequestError(uint64_t, uint64_t, int32_t, int32_t) override {}
  std::vector<std::string> requests;
  uint32_t return_code = 0;
};

// Downloads succeed at once. Uploads, deletions and listings answer code 2, and cancel finds
// nothing to stop.
class Recording_Transfer : public ui::decentral::DecentralFiletransfer {
 public:
  void download_file(const std::string& token, const std::string& channel_uid, const std::string& local_path,
                     const std::string& remote_name, uint64_t offset, DoneCallback done,
                     ProgressCallback progress) override {
    // A callback cannot be compared, so the line records just whether a progress callback was
    // given.
    downloads.push_back(token + " " + channel_uid + " " + local_path + " " + remote_name + " " +
                        std::to_string(offset) + " " + (progress ? "progress" : "none"));
    // local_path is the whole path including the file name, unlike the voice side, which gets
    // folder and name apart. The file is in place before done runs.
    write_file(local_path, "over https");
    done(0, {}, 10);
  }
  void upload_file(const std::string&, const std::string&, const std::string&, const std::string&, uint64_t,
                   DoneCallback done, ProgressCallback) override {
    done(2, {}, 0);
  }
  void delete_file(const std::string&, const std::string&, const std::string&, ResultCallback done) override {
    done(2);
  }
  void get_file_list(const std::string&, const std::string&, ListCallback done) override { done(2, {}); }
  bool cancel(const std::string&, const std::string&, bool) override { return false; }
  std::vector<std::string> downloads;
};

class Recording_Store : public ui::decentral::FiletransferStore {
 public:
  // The same transfer object serves every connection, so its downloads add up over a test and can
  // be read through the store.
  std::shared_ptr<ui::decentral::DecentralFiletransfer> get_for_connection(uint64_t) override { return transfer; }
  std::shared_ptr<Recording_Transfer> transfer = std::make_shared<Recording_Transfer>();
};

class Server_Image : public Resources_Test {
 protected:
  void SetUp() override {
    Resources_Test::SetUp();
    // The cache instance outlives a single test; without the reset, a test could meet one opened
    // on the folder of an earlier test.
    ui::ServerImageFileCache::ResetInstanceForTesting();
    environment->source = source;
    // Built from the same hex text that GetServerUidHex returns for connection 1, so expected
    // paths and the handler's paths meet in one folder.
    images = environment->cache_directory() / "images" / velmora_test::to_hex(std::string("server1"));
  }
  void TearDown() override {
    // The store is process-wide too. Left in place, it would break the step of the HTTPS test that
    // expects a 404 because there is no store.
    ui::decentral::FiletransferStore::set_instance(nullptr);
    Resources_Test::TearDown();
    ui::ServerImageFileCache::ResetInstanceForTesting();
  }
  std::shared_ptr<Recording_Source> source = std::make_shared<Recording_Source>();
  fs::path images;
};

TEST_F(Server_Image, UrlPartsNameTheFile) {
  struct Case {
    std::string url;
    std::string local;   // below images/<server>; empty: refused
    std::string remote_path;
    uint64_t channel;
  };
  // The rows show that "filename" wins over the host part, that the first of a repeated key
  // counts, and that a value runs from the first "=", so "path=a=b" gives "a=b". An empty channel
  // means 0, but an empty server is refused. 18446744073709551616 is 2^64, one more than a
  // uint64_t holds. "%20" is decoded, while "%2F" and "%5C" stay as written and so remain part of
  // a plain name.
  const Case cases[] = {
      {"vl3image://logo.png?server=1&channel=5&path=/", "5/logo.png", "/", 5},
      {"vl3image://ignored?server=1&filename=My%20Logo.png", "0/My Logo.png", "", 0},
      {"vl3image://x?server=1&channel=&filename=a.png", "0/a.png", "", 0},
      {"vl3image://x?server=1&server=2&channel=3&channel=4&filename=a.png", "3/a.png", "", 3},
      {"vl3image://x?server=1&path=a=b&filename=a.png", "0/a.png", "a=b", 0},
      {"vl3image://x?server=+1&filename=a.png", "0/a.png", "", 0},
      {"vl3image://x?server=%201&filename=a.png", "", "", 0},
      {"vl3image://x?&&server=1&&filename=a.png&", "0/a.png", "", 0},
      {"vl3image://x?channel=5&filename=a.png", "", "", 0},
      {"vl3image://x?server=&filename=a.png", "", "", 0},
      {"vl3image://x?server=abc&filename=a.png", "", "", 0},
      {"vl3image://x?server=-1&filename=a.png", "", "", 0},
      {"vl3image://x?server=18446744073709551616&filename=a.png", "", "", 0},
      {"vl3image://x?server=1&channel=abc&filename=a.png", "", "", 0},
      {"vl3image://x?server=2&filename=a.png", "", "", 0},   // no such connection
      {"vl3image://x?server=1&filename=..%2Fx.png", "0/..%2Fx.png", "", 0},   // "/" never comes out of decoding
      {"vl3image://x?server=1&filename=../x.png", "", "", 0},
      {"vl3image://x?server=1&filename=/etc/x", "", "", 0},
      {"vl3image://x?server=1&filename=a/b.png", "", "", 0},
      {"vl3image://x?server=1&filename=a%5Cb.png", "0/a%5Cb.png", "", 0},
      {"vl3image://x?server=1&filename=..", "", "", 0},
      {"vl3image://x?server=1&filename=.", "", "", 0},
      {"logo.png?server=1&filename=a.png", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new handler for each row, so that remote_path and channel_id cannot be left over from the
    // row before.
    auto handler = cef::make_ref<ui::ServerImageResourceHandler>();
    auto lookup = handler->ResolveFilePath(c.url);
    EXPECT_FALSE(lookup.found);   // nothing is downloaded yet
    // found is false for accepted and refused URLs alike here; the empty path is what tells a
    // refusal.
    if (c.local.empty()) {
      EXPECT_EQ(lookup.path, "");
    } else {
      EXPECT_EQ(lookup.path, (images / c.local).string());
      EXPECT_EQ(handler->remote_path(), c.remote_path);
      EXPECT_EQ(handler->channel_id(), c.channel);
    }
  }
}

TEST_F(Server_Image, APresentFileIsServedAtOnceAndTouched) {
  write_file(images / "5" / "logo.png", "present");
  auto r = load("vl3image://logo.png?server=1&channel=5&path=/");
  EXPECT_EQ(r.http_status, 200);
  EXPECT_EQ(r.body, "present");
  EXPECT_TRUE(source->starts.empty());
  auto cache = ui::ServerImageFileCache::Instance();
  ASSERT_TRUE(cache);
  // Records are keyed by the full local path, not by the URL or the bare name.
  EXPECT_EQ(cache->Entries().count((images / "5" / "logo.png").string()), 1u);
}

TEST_F(Server_Image, AMissingOrEmptyFileIsDownloadedThroughTheVoiceConnection) {
  write_file(images / "5" / "empty.png", "");
  for (const std::string name : {"logo.png", "empty.png"}) {
    SCOPED_TRACE(name);
    // Cleared so that the comparison below proves exactly one transfer per request.
    source->starts.clear();
    auto r = load("vl3image://" + name + "?server=1&channel=5&path=/icons/");
    EXPECT_EQ(r.http_status, 200);
    EXPECT_EQ(r.body, "image bytes");
    EXPECT_EQ(source->starts, std::vector<std::string>{"1 5 [] " + name + " /icons/ " + (images / "5").string() +
                                                       " 1 0"});
  }
  // A failed download answers 404 and leaves no file, so the next request tries again.
  source->return_code = 2051;
  // These bytes reach the disk before done reports 2051. If the handler left them there, the next
  // request would find a file that is not empty and serve it as the image.
  source->write_bytes = "partial";
  EXPECT_EQ(load("vl3image://new.png?server=1&channel=5").http_status, 404);
  EXPECT_FALSE(fs::exists(images / "5" / "new.png"));
}

TEST_F(Server_Image, RefusalsSayWhy) {
  struct Case {
    std::string url;
    ui::IServerImageSource::TransferStart start;
    std::string line;
  };
  using Start = ui::IServerImageSource::TransferStart;
  // Expected lines for bad requests carry the URL with a "/" after the host, the form in which it
  // arrives through load, not as written in the table.
  const Case cases[] = {
      {"vl3image://x?server=1&channel=abc&filename=a.png", Start::Started,
       "warning Invalid Image Request: vl3image://x/?server=1&channel=abc&filename=a.png"},
      {"vl3image://x?filename=a.png", Start::Started, "warning Invalid Image Request: vl3image://x/?filename=a.png"},
      {"vl3image://x?server=1&filename=a.png", Start::NoConnection,
       "error ServerImageResourceHandler::GetFilePath: Didn't find connection for id 1"},
      {"vl3image://x?server=1&filename=b.png", Start::NoConnectionObject,
       "error ServerImageResourceHandler::GetFilePath: Target object for connection id 1 is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    source->start = c.start;
    environment->sink->clear();
    EXPECT_EQ(load(c.url).http_status, 404);
    // Comparing the whole list also catches a second line logged for the same refusal.
    EXPECT_EQ(environment->sink->lines(), std::vector<std::string>{c.line});
  }
  // The image's folder cannot be made: a file stands where the server's folder would be.
  // The refusals above touched their images; their save would sweep the unrecorded file away.
  source->start = Start::Started;
  ASSERT_TRUE(drain_file_thread());
  // The path must be free before a plain file can be written under the same name.
  fs::remove_all(images);
  write_file(images, "a file, not a folder");
  environment->sink->clear();
  EXPECT_EQ(load("vl3image://x?server=1&channel=2&filename=a.png").http_status, 404);
  EXPECT_EQ(environment->sink->lines(),
            std::vector<std::string>{"warning Failed to create " + (images / "2" / "a.png").string()});
}

TEST_F(Server_Image, HttpsTransferNeedsTheTokenCacheAndTheStore) {
  source->http = true;
  EXPECT_EQ(load("vl3image://a.png?server=1&channel=5&path=/").http_status, 404);   // no token cache: at once
  EXPECT_TRUE(source->starts.empty());

  auto tokens = std::make_shared<Recording_Tokens>();
  environment->tokens = tokens;
  EXPECT_EQ(load("vl3image://a.png?server=1&channel=5&path=/").http_status, 404);   // no transfer store
  auto store = std::make_shared<Recording_Store>();
  ui::decentral::FiletransferStore::set_instance(store);
  auto r = load("vl3image://a.png?server=1&channel=5&path=/");
  EXPECT_EQ(r.http_status, 200);
  EXPECT_EQ(r.body, "over https");
  // Just the last request is checked, since the attempt without a store may have asked for a token
  // as well.
  EXPECT_EQ(tokens->requests.back(), "1 5 [] 0 0");
  // The remote name is the path joined to the file name, "/" and "a.png" giving "/a.png", with
  // offset 0 and no progress callback.
  EXPECT_EQ(store->transfer->downloads,
            std::vector<std::string>{"token-1 channel-uid-5 " + (images / "5" / "a.png").string() + " /a.png 0 none"});
  // With HTTPS on, neither the failures nor the success fell back to the voice connection.
  EXPECT_TRUE(source->starts.empty());
  // A refused token, or a channel whose identifier cannot be read: 404.
  tokens->return_code = 1538;
  // A new name is needed: a.png is on disk by now and would be served without asking for a token.
  EXPECT_EQ(load("vl3image://b.png?server=1&channel=5").http_status, 404);
  tokens->return_code = 0;
  EXPECT_EQ(load("vl3image://b.png?server=1&channel=404").http_status, 404);
  // Still the one download of a.png, so both refusals ended before the transfer was asked for
  // anything.
  EXPECT_EQ(store->transfer->downloads.size(), 1u);

  // The server's icons (channel 0) come from the service's icon store under "icons/", however the page names
  // their folder.
  for (const auto& [url, remote] : std::vector<std::pair<std::string, std::string>>{
           {"vl3image://icon_7?server=1&channel=0&path=/", "icons/icon_7"},
           {"vl3image://icon_8?server=1&path=/icons/", "icons/icon_8"},
           {"vl3image://icon_9?server=1", "icons/icon_9"}}) {
    // Each row uses its own icon name, as a file fetched by an earlier row would be served from
    // disk and add no download.
    EXPECT_EQ(load(url).http_status, 200) << url;
    const std::string last = store->transfer->downloads.back();
    const std::string store_name(ui::decentral::kIconPseudoChannel);
    // The icon store's name stands where the channel identifier otherwise does; the spaces make
    // the whole field match.
    EXPECT_NE(last.find(" " + store_name + " "), std::string::npos) << last;
    // The leading space rules out "/icons/icon_8": the remote name must begin with "icons/" even
    // when the page's path begins with a slash.
    EXPECT_NE(last.find(" " + remote + " 0 none"), std::string::npos) << last;
  }
}

}  // namespace
