// The account facade's small files against the fake account service and its object store: the size limit and
// the kinds of file an upload reads, the cache a transfer fills and a download is answered from, the room
// folders, and the ids that never name a place outside the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "account_fixture.h"
#include "cache_environment.h"
#include "test_tools.h"

namespace com::velmora::client::ui::test {
namespace {

namespace fs = std::filesystem;

using Upload = std::tuple<bool, std::string, std::string, uint64_t>;
using Download = std::tuple<bool, std::string, std::string>;

// Each test has a temporary directory of its own, with the cache as a subfolder and the files to
// upload beside it, so a file written one level above the cache would still land where a test can
// look for it.
class AccountFiles : public AccountFacade {
 protected:
  void SetUp() override {
    AccountFacade::SetUp();
    fs::create_directories(cache());
    SetResourceEnvironment(std::make_shared<Cache_Environment>(cache()));
  }
  void TearDown() override {
    // Taken away before the base shuts the program down and before dir, a member, is destroyed
    // after TearDown; otherwise the environment would go on naming this test's cache folder.
    SetResourceEnvironment(nullptr);
    AccountFacade::TearDown();
  }
  fs::path cache() const { return dir.path() / "cache"; }
  // The name is relative to dir, not to the cache, and may hold folders, which are made first. The
  // stream is a temporary, so it is closed, and the bytes written out, before the path is
  // returned.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path file = dir.path() / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // The answer and whether it came before the call returned.
  std::pair<std::optional<Upload>, bool> upload(const std::string& path, const std::string& room = "room") {
    // Shared with the callback because wait() gives up after 60 seconds: an answer that comes
    // later still needs a live object to write to.
    auto answer = std::make_shared<Answer<Upload>>();
    account->file_transfer_upload_bytes(path, "u1", room,
                                        [answer](bool ok, const std::string& id, const std::string& e, uint64_t n) {
                                          answer->set({ok, id, e, n});
                                        });
    // Must be read before wait(): afterwards a late answer would be counted too, and the two cases
    // could not be told apart.
    const bool at_once = answer->count() == 1;
    return {answer->wait(), at_once};
  }
  std::pair<std::optional<Download>, bool> download(const std::string& user, const std::string& room,
                                                    const std::string& file) {
    auto answer = std::make_shared<Answer<Download>>();
    account->file_transfer_download_bytes(
        user, room, file,
        [answer](bool ok, const std::string& url, const std::string& e) { answer->set({ok, url, e}); });
    const bool at_once = answer->count() == 1;
    return {answer->wait(), at_once};
  }
  // Counts over the whole life of this test's service, so an expected 2 means two requests since
  // SetUp. An event without a method counts as the empty name.
  size_t file_events(const std::string& method) {
    const auto events = service->events("file");
    return std::count_if(events.begin(), events.end(),
                         [&](const nlohmann::json& e) { return e.value("method", "") == method; });
  }

  velmora_test::Temp_Dir dir;
};

// The expected names carry no padding and use - and _ for + and /: the bytes fb ff split into the
// six-bit values 62, 63 and 60, giving "-_8", where plain base64 gives "+/8=". A slash would split
// the folder in two.
TEST(AccountFileNames, RoomFoldersAreUrlSafeBase64AndAnEmptyRoomAddsNoFolder) {
  const std::vector<std::pair<std::string, std::string>> rooms = {
      {"room", "cm9vbQ"}, {"a?>~", "YT8-fg"}, {"\xfb\xff", "-_8"}, {"", ""}};
  for (const auto& [room, folder] : rooms) EXPECT_EQ(MyVelmora::Account::room_folder_name(room), folder) << room;
  EXPECT_EQ(MyVelmora::Account::cached_file_url("u1", "room", "f1"), "vlic://myvlft/u1/cm9vbQ/f1");
  EXPECT_EQ(MyVelmora::Account::cached_file_url("u1", "", "f1"), "vlic://myvlft/u1/f1");
}

TEST_F(AccountFiles, AnUploadReadsOnlyRegularFilesWithinTheLimitAndSendsNothingElse) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const fs::path fifo = dir.path() / "fifo";
  // Opening a fifo that has no writer normally blocks, so this case also shows that the upload
  // does not wait on one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {write("large", std::string(MyVelmora::Account::kMaxTransferBytes + 1, 'x')).string(), "file too large"},
      {(dir.path() / "missing").string(), "invalid file path"},
      {fifo.string(), "failed to read file"},
      {dir.path().string(), "failed to read file"},
      {"data:text/plain,not base64", "failed to read file"},
  };
  for (const auto& [path, message] : refused) {
    const auto [answer, at_once] = upload(path);
    EXPECT_TRUE(at_once) << path;
    EXPECT_EQ(answer, Upload(false, "", message, 0)) << path;
  }
  // The count is still zero after all five refusals, so the one request expected below can only be
  // that of the small file.
  EXPECT_EQ(file_events("requestUploadFile"), 0u);
  // A refusal of the service comes with the transfer's error text, and nothing is cached.
  service->control({{"op", "fault"}, {"path", "/user"}, {"fault", {{"file_error", 107}}}});
  EXPECT_EQ(upload(write("small", "x").string()).first, Upload(false, "", "illegal action", 0));
  EXPECT_EQ(file_events("requestUploadFile"), 1u);
  // Even the cache's root folder is absent, so a refused upload leaves no empty folders behind
  // either.
  EXPECT_FALSE(fs::exists(cache() / "myvlft"));
}

TEST_F(AccountFiles, AnUploadedFileIsCachedAndItsDownloadAnsweredFromTheCache) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // The length is given because the text holds a zero byte: 11 characters, the bytes 00 and 01,
  // then 6 more make 19. Without it the string would end after 11.
  const std::string bytes("attachment \x00\x01 bytes", 19);
  const auto [uploaded, at_once] = upload(write("a.bin", bytes).string());
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_FALSE(at_once);
  const auto& [ok, file_id, error, size] = *uploaded;
  ASSERT_TRUE(ok) << error;
  EXPECT_FALSE(file_id.empty());
  EXPECT_EQ(size, bytes.size());
  // "cm9vbQ" is the folder name of "room", the default room of upload().
  const fs::path cached = cache() / "myvlft" / "u1" / "cm9vbQ" / file_id;
  std::ifstream in(cached, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  struct stat info {};
  ASSERT_EQ(::stat((cache() / "myvlft").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the cache is the user's alone";

  const auto [answer, from_cache] = download("u1", "room", file_id);
  EXPECT_TRUE(from_cache);
  EXPECT_EQ(answer, Download(true, "vlic://myvlft/u1/cm9vbQ/" + file_id, ""));
  // The upload alone filled the cache: the download was answered without a request to the service.
  EXPECT_EQ(file_events("requestDownloadFile"), 0u);

  // A plain local captured by reference, with no wait: the query has to answer before it returns,
  // or the comparison below finds no value. The third element is the local path here, not an error
  // text.
  std::optional<std::tuple<bool, std::string, std::string>> cached_answer;
  account->file_transfer_is_cached("u1", "room", "m1", file_id,
                                   [&](bool c, const std::string& url, const std::string& local) {
                                     cached_answer.emplace(c, url, local);
                                   });
  EXPECT_EQ(cached_answer, Download(true, "vlic://myvlft/u1/cm9vbQ/" + file_id, ""));
}

TEST_F(AccountFiles, ADownloadThatCannotBeCachedFailsAndTheNextOneAsksTheServiceAgain) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const auto [uploaded, at_once] = upload(write("b.bin", "second file").string(), "");
  ASSERT_TRUE(uploaded.has_value() && std::get<0>(*uploaded));
  const std::string file_id = std::get<1>(*uploaded);
  // Nowhere to store it: the cache root is taken by a file.
  fs::remove_all(cache() / "myvlft");
  // A regular file under the root's name keeps folders from being made beneath it, so the
  // service's answer arrives but cannot be stored.
  write("cache/myvlft", "in the way");
  EXPECT_EQ(download("u1", "", file_id).first, Download(false, "", "failed to store file"));
  fs::remove(cache() / "myvlft");
  EXPECT_EQ(download("u1", "", file_id).first, Download(true, "vlic://myvlft/u1/" + file_id, ""));
  // One request for the failed download and one for the repeat: a failure to store is not
  // remembered as an answer.
  EXPECT_EQ(file_events("requestDownloadFile"), 2u);
}

TEST_F(AccountFiles, IdsThatAreNoPlainFileNameAreNeverLookedUpNorWritten) {
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"..", "f1"}, {"u1", ".."}, {"a/b", "f1"}, {"u1", "../../escape"}, {"u1", "a\\b"}, {"", "f1"}};
  // A real entry for u1 and f1, so that the refusals below come from the ids and not from an empty
  // cache; the last check finds it again.
  write("cache/myvlft/u1/f1", "cached");
  for (const auto& [user, file] : ids) {
    const auto [answer, at_once] = download(user, "", file);
    EXPECT_TRUE(at_once) << user << " " << file;
    // The error text is empty too, unlike "failed to store file" for a download that reached the
    // service.
    EXPECT_EQ(answer, Download(false, "", "")) << user << " " << file;
    EXPECT_FALSE(MyVelmora::Account::has_cached_file(user, "", file)) << user << " " << file;
    EXPECT_FALSE(MyVelmora::Account::store_cached_file(user, "", file, "x")) << user << " " << file;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
  // From cache/myvlft/u1, "../../escape" leads to cache/escape; the check before it covers one
  // level further up.
  EXPECT_FALSE(fs::exists(cache() / "escape"));
  EXPECT_EQ(file_events("requestDownloadFile"), 0u);
  EXPECT_TRUE(MyVelmora::Account::has_cached_file("u1", "", "f1"));
}

}  // namespace
}  // namespace com::velmora::client::ui::test
