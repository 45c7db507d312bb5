// The server image file cache: "cache.db" as a Python struct script writes and reads it, expiry on a
// hand-moved clock, the sweep of unrecorded files and empty folders, and merged saves.
#include <cerrno>
#include <future>

#include "resource_test_support.h"
#include "resources/server_image_file_cache.h"

namespace {

using namespace velmora_resources_test;
using ui::ServerImageFileCache;

constexpr int64_t kDay = 24LL * 3600 * 1000000;
constexpr int64_t kNow = 1'750'000'000LL * 1000000;

const char* kStructScript = R"(
import json, struct, sys
path = sys.argv[2]
if sys.argv[1] == "write":
    records = json.loads(sys.argv[3])
    with open(path, "wb") as f:
        f.write(struct.pack("<I", int(sys.argv[4]) if len(sys.argv) > 4 else len(records)))
        for name, time in records:
            raw = name.encode()
            f.write(struct.pack("<I", len(raw)) + raw + struct.pack("<q", time))
else:
    data = open(path, "rb").read()
    count, = struct.unpack_from("<I", data, 0)
    at, out = 4, []
    for _ in range(count):
        n, = struct.unpack_from("<I", data, at)
        name = data[at + 4:at + 4 + n].decode()
        time, = struct.unpack_from("<q", data, at + 4 + n)
        out.append([name, time])
        at += 12 + n
    assert at == len(data), (at, len(data))
    print(json.dumps(sorted(out)))
)";

class Server_Image_File_Cache : public Resources_Test {
 protected:
  void SetUp() override {
    Resources_Test::SetUp();
    images = environment->cache_directory() / "images";
    fs::create_directories(images);
  }
  std::unique_ptr<int64_t> now = std::make_unique<int64_t>(kNow);
  // A cache that loads a "cache.db" asks the file thread for a save; it has run when this returns, so that
  // it neither sweeps nor writes behind the test's back later.
  cef::Ref_Ptr<ServerImageFileCache> make() {
    int64_t* clock = now.get();
    auto cache = ServerImageFileCache::Open(images, [clock] { return *clock; });
    EXPECT_TRUE(drain_file_thread());
    return cache;
  }
  using Records = std::vector<std::pair<std::string, int64_t>>;
  static nlohmann::json as_json(const Records& records) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [name, time] : records) out.push_back(nlohmann::json::array({name, time}));
    return out;
  }
  void write_db(const Records& records, std::optional<uint32_t> count = std::nullopt) {
    std::vector<std::string> args = {"write", (images / "cache.db").string(), as_json(records).dump()};
    if (count) args.push_back(std::to_string(*count));
    auto run = velmora_test::run_python(kStructScript, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  nlohmann::json read_db() {
    auto run = velmora_test::run_python(kStructScript, {"read", (images / "cache.db").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
  }
  std::string image(const std::string& relative) {
    write_file(images / relative, "image");
    return (images / relative).string();
  }
  fs::path images;
};

TEST_F(Server_Image_File_Cache, ReadsAndWritesTheFileThePythonScriptDoes) {
  const std::string a = image("ab12/5/logo.png"), b = image("ab12/0/Grüße 🎧.png");
  write_db({{a, kNow - kDay}, {b, kNow - 2 * kDay}});
  auto cache = make();
  auto entries = cache->Entries();
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[a], kNow - kDay);
  EXPECT_EQ(entries[b], kNow - 2 * kDay);
  const std::string c = image("ab12/5/new.png");
  *now += 1;
  cache->Touch(c);
  cache->Save();
  Records expected = {{a, kNow - kDay}, {b, kNow - 2 * kDay}, {c, kNow + 1}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read_db(), as_json(expected));
}

TEST_F(Server_Image_File_Cache, ExpiresRecordsAndFilesUnusedForThirtyDays) {
  const std::string old = image("s/1/old.png"), young = image("s/1/young.png"), exact = image("s/1/exact.png");
  write_db({{old, kNow - 31 * kDay}, {young, kNow - 29 * kDay}, {exact, kNow - 30 * kDay}});
  auto cache = make();
  cache->Save();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(exact));   // exactly 30 days old stays
  EXPECT_EQ(cache->Entries().count(old), 0u);
  EXPECT_EQ(cache->Entries().size(), 2u);
  EXPECT_EQ(read_db().size(), 2u);
}

TEST_F(Server_Image_File_Cache, AnExpiredPathThatCannotBeRemovedStaysWithAWarning) {
  const fs::path folder = images / "s" / "1" / "folder.png";
  write_file(folder / "inside", "x");   // a folder with content where the image was
  write_db({{folder.string(), kNow - 40 * kDay}});
  environment->sink->clear();
  auto cache = make();   // its first save
  EXPECT_EQ(cache->Entries().size(), 1u);
  EXPECT_TRUE(environment->sink->has("warning Failed to remove " + folder.string() + ": " + std::to_string(ENOTEMPTY)));
}

TEST_F(Server_Image_File_Cache, SweepsWhatItHasNoRecordOf) {
  const std::string kept = image("server/1/kept.png");
  const std::string orphan = image("server/1/orphan.png");
  image("server/2/alone.png");                    // the only file of its channel folder
  image("0123456789abcdef0123456789abcdef");      // a frame file of frame extraction
  fs::create_directories(images / "empty" / "deeper");
  const fs::path outside = environment->root() / "outside";
  write_file(outside / "precious.png", "keep me");
  fs::create_directory_symlink(outside, images / "link");
  auto cache = make();
  cache->Touch(kept);
  ASSERT_TRUE(drain_file_thread());   // the save the touch asked for is the first one
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(images / "cache.db"));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_FALSE(fs::exists(images / "0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(fs::exists(images / "server" / "2"));   // the file and its folder in the same save
  EXPECT_FALSE(fs::exists(fs::symlink_status(images / "link")));
  EXPECT_TRUE(fs::exists(outside / "precious.png"));   // never through a link
  EXPECT_FALSE(fs::exists(images / "empty" / "deeper"));
  EXPECT_TRUE(fs::exists(images / "empty"));           // emptied only by this save: the next one
  cache->Save();
  EXPECT_FALSE(fs::exists(images / "empty"));
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(Server_Image_File_Cache, TheFolderOfADownloadUnderWayIsLeftAlone) {
  const std::string target = (images / "server" / "3" / "coming.png").string();
  auto cache = make();
  cache->BeginDownload(target);
  fs::create_directories(images / "server" / "3");
  cache->Save();
  EXPECT_TRUE(fs::exists(images / "server" / "3"));   // empty, but about to receive the file
  write_file(images / "server" / "3" / ".transfer-temporary", "partial");
  cache->Save();
  EXPECT_TRUE(fs::exists(images / "server" / "3" / ".transfer-temporary"));
  cache->EndDownload(target);
  cache->Save();
  EXPECT_FALSE(fs::exists(images / "server" / "3" / ".transfer-temporary"));
}

TEST_F(Server_Image_File_Cache, LoadingSkipsOverLongNamesAndStopsAtTheEnd) {
  const std::string a = image("s/1/a.png"), c = image("s/1/c.png");
  write_db({{a, kNow}, {"/" + std::string(511, 'n'), kNow}, {c, kNow}});
  EXPECT_EQ(make()->Entries().size(), 3u);   // 512 bytes are taken
  write_db({{a, kNow}, {std::string(513, 'n'), kNow}, {c, kNow}});
  auto entries = make()->Entries();
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.count(a), 1u);
  EXPECT_EQ(entries.count(c), 1u);   // the records after the long one stay
  write_db({{a, kNow}, {c, kNow}}, 5);   // counts more records than it holds
  EXPECT_EQ(make()->Entries().size(), 2u);
}

TEST_F(Server_Image_File_Cache, SavesFollowTouchesAndMerge) {
  // A "cache.db" too short to count: an empty cache, and no save until the first touch.
  write_file(images / "cache.db", "abc");
  auto cache = make();
  cef::fake::Fake_Engine::run_pending();
  EXPECT_EQ(cache->SaveCount(), 0);
  EXPECT_TRUE(cache->Entries().empty());
  const std::string path = image("s/1/a.png");
  cache->Touch(path);
  *now += 10;
  cache->Touch(path);
  EXPECT_TRUE(wait([&] { return cache->SaveCount() >= 1; }));
  EXPECT_EQ(cache->Entries().size(), 1u);
  EXPECT_EQ(cache->Entries().at(path), kNow + 10);   // one record, with the later time
  cef::fake::Fake_Engine::run_pending(std::chrono::milliseconds(300));
  const int before = cache->SaveCount();
  // The file thread is held while the touches come, so that they all meet one pending save however slowly the
  // loop runs (a save that ran in between would fairly begin a second round).
  std::promise<void> release;
  cef::post_task(cef::Thread_Id::File_Background, [held = release.get_future().share()] { held.wait(); });
  for (int i = 0; i < 500; ++i) cache->Touch(path);
  release.set_value();
  EXPECT_TRUE(wait([&] { return cache->SaveCount() > before; }));
  cef::fake::Fake_Engine::run_pending(std::chrono::milliseconds(500));
  EXPECT_LE(cache->SaveCount() - before, 2);   // one or two saves for the 500 touches
  // A cache that finds a "cache.db" saves after its first use without any touch.
  auto reopened = make();
  EXPECT_TRUE(wait([&] { return reopened->SaveCount() == 1; }));
}

}  // namespace
