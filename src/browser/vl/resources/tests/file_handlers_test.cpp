// File previews, the image cache and extension files: which URL names which file, and what is refused.
#include "api/vlchat/vlchat_attachment_names.h"
#include "myvelmora/account.h"
#include "resource_test_support.h"

namespace {

using namespace velmora_resources_test;

// Checks the handlers behind the vlif:, vlic: and vlui: addresses and the addresses built for
// account files and chat attachments. Each test writes files below the environment's directories,
// asks load() for an address and compares the status or the body. The bodies differ from file to
// file, so a wrong file shows as clearly as a refused one. Several tests also put a real file just
// outside what may be served, so that a 404 there cannot come from a missing file.
class File_Handlers : public Resources_Test {};

// The web UI's spelling of a listed path: "vlif:" and the path with "%", "?" and "#" percent-encoded.
std::string PreviewUrl(const std::string& path) {
  std::string url = "vlif:";
  for (char c : path) {
    // Each character of the path is looked at once, so the "%" of an added escape is not escaped
    // again: "100%?.png" becomes "100%25%3F.png". Blanks and the bytes of "ü" go in unchanged.
    if (c == '%') url += "%25";
    else if (c == '?') url += "%3F";
    else if (c == '#') url += "%23";
    else url += c;
  }
  return url;
}

TEST_F(File_Handlers, PreviewsServeOnlyListedPaths) {
  const fs::path dir = environment->root() / "picked";
  const std::vector<std::string> names = {"photo.png", "a#b.png", "with space.png", "100%?.png", "Grüße.png"};
  std::vector<std::string> listed;
  for (const auto& name : names) {
    write_file(dir / name, "bytes of " + name);
    listed.push_back((dir / name).string());
  }
  // This file exists beside the listed ones, so its 404 below shows that the list decides, not the
  // folder.
  write_file(dir / "other.png", "not picked");
  factory->set_preview_paths(listed);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto r = load(PreviewUrl(listed[i]));
    EXPECT_EQ(r.http_status, 200);
    EXPECT_EQ(r.body, "bytes of " + names[i]);
  }
  // "#" left as it is: split off as a fragment and put back; a blank written as %20.
  EXPECT_EQ(load("vlif:" + (dir / "a#b.png").string()).http_status, 200);
  EXPECT_EQ(load("vlif:" + dir.string() + "/with%20space.png").http_status, 200);
  EXPECT_EQ(load(PreviewUrl((dir / "other.png").string())).http_status, 404);
  EXPECT_EQ(load(PreviewUrl((dir / "PHOTO.png").string())).http_status, 404);
  // Being listed is not enough once the file is gone. The removal comes last because the loop
  // above still needs photo.png, which is listed[0].
  fs::remove(dir / "photo.png");
  EXPECT_EQ(load(PreviewUrl(listed[0])).http_status, 404);
}

TEST_F(File_Handlers, ImageCacheServesBelowTheCacheDirectory) {
  const fs::path images = environment->cache_directory() / "images";
  write_file(images / "x y.png", "spaced");
  write_file(images / "x.png", "plain");
  write_file(images / "a" / "b.png", "nested");
  write_file(environment->root() / "outside.png", "outside");
  // "images" stands where a host would, yet it counts as the first folder below the cache
  // directory.
  EXPECT_EQ(load("vlic://images/x%20y.png").body, "spaced");
  EXPECT_EQ(load("vlic://images//x.png").body, "plain");
  EXPECT_EQ(load("vlic://images/x.png").body, "plain");
  EXPECT_EQ(load("vlic://images/a/b.png").body, "nested");
  EXPECT_EQ(load("vlic://../outside.png").http_status, 404);
  EXPECT_EQ(load("vlic://images/nothing.png").http_status, 404);
  // Called directly, the handler gets the path exactly as written, with its ".." parts. A leading
  // slash does not make the path absolute: "/images/x.png" is still looked up below the cache
  // directory.
  auto handler = cef::make_ref<ui::ImageCacheResourceHandler>();
  EXPECT_TRUE(handler->ResolveFilePath("/images/x.png").found);
  EXPECT_FALSE(handler->ResolveFilePath("images/../../outside.png").found);
}

// An account file's address names the file its ids name, whatever they hold: "#" no fragment, "?" no query, "%"
// no escape of something else.
TEST_F(File_Handlers, AnAccountFilesAddressServesTheFileItsIdsName) {
  using Account = ui::MyVelmora::Account;
  // If "a%2Fb" were decoded once too often it would name "a/b", and "q?x=1" cut at its "?" would
  // name "q". The last pair puts the "#" in the user id instead of the file id.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"u1", "plain"}, {"u1", "a#b"}, {"u1", "a%2Fb"}, {"u1", "q?x=1"}, {"@amy:chat.test", "f 1"}, {"u#2", "f"}};
  for (const auto& [user, file] : ids) {
    SCOPED_TRACE(user + " " + file);
    // The body repeats both ids, so an address that leads to another pair's file fails on the body
    // even with status 200.
    ASSERT_TRUE(Account::store_cached_file(user, "!room:chat.test", file, "bytes of " + user + file));
    const auto r = load(Account::cached_file_url(user, "!room:chat.test", file));
    EXPECT_EQ(r.http_status, 200);
    EXPECT_EQ(r.body, "bytes of " + user + file);
  }
}

TEST_F(File_Handlers, AChatAttachmentsAddressServesItsFileAlsoForAServerUidWithSlashes) {
  namespace va = ui::vlchat_attachments;
  // One uid without a slash, one with a slash inside, and one with a slash in front and a double
  // slash. Used raw as a folder name, the last two would split into several folders.
  for (const std::string uid : {"kLEc6bim+mTmnqHLz6pgLGgKEw=", "kLEc6bim+/mTmnqHLz6pgLGgKEw=", "/LEc6bim+mTmnqHLz6//gKEw="}) {
    SCOPED_TRACE(uid);
    const auto folder = va::attachmentFolderName(uid);
    // The folder name can come back empty, so it is checked before it is dereferenced below.
    ASSERT_TRUE(folder);
    const std::string key = va::attachmentCacheKey("!room:chat.example", "@vl_6d65_" + uid + ":example", "talk.ogg");
    // The file is placed by hand from the folder name and the key, while the address is built from
    // the uid itself. The load succeeds only if both lead to the same place.
    write_file(environment->cache_directory() / "attachments" / *folder / key / "talk.ogg", uid);
    EXPECT_EQ(load(va::attachmentAddress(uid, key, "talk.ogg")).body, uid);
  }
}

TEST_F(File_Handlers, ExtensionFilesComeFromValidInstalledExtensions) {
  const fs::path folder = write_extension(environment->extensions_directory(), valid_manifest());
  write_file(folder / "index.html", "<p>theme</p>");
  // The limit is inclusive: a file of exactly kMaxServedSize bytes is served whole, one byte more
  // gives 404. The larger file does not spoil the extension, as index.html is still served beside
  // it.
  write_file(folder / "max.bin", std::string(ui::ExtensionResourceHandler::kMaxServedSize, 'm'));
  write_file(folder / "limit.bin", std::string(ui::ExtensionResourceHandler::kMaxServedSize + 1, 'l'));
  write_file(folder / "dark theme.css", "spaced");
  // Lies one level above the extension's folder, where the address with "%2e%2e" points once
  // decoded.
  write_file(environment->extensions_directory() / "escape.css", "above the folder");

  auto index = load("vlui://extension/com.example.theme/index.html");
  EXPECT_EQ(index.http_status, 200);
  EXPECT_EQ(index.body, "<p>theme</p>");
  EXPECT_EQ(load("vlui://extension/com.example.theme/max.bin").body.size(), ui::ExtensionResourceHandler::kMaxServedSize);
  EXPECT_EQ(load("vlui://extension/com.example.theme/limit.bin").http_status, 404);
  EXPECT_EQ(load("vlui://extension/com.example.theme/dark%20theme.css").body, "spaced");
  // In order: no path, an empty path, an absolute path, an empty extension id, an encoded "..",
  // and a file that does not exist.
  for (const std::string url : {"vlui://extension/com.example.theme", "vlui://extension/com.example.theme/",
                                "vlui://extension/com.example.theme//etc/passwd", "vlui://extension//escape.css",
                                "vlui://extension/com.example.theme/%2e%2e/escape.css",
                                "vlui://extension/com.example.theme/missing.css"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(load(url).http_status, 404);
  }
  // A folder the manager refuses (here: one file over its limit) serves nothing.
  write_file(folder / "huge.bin", std::string(2097153, 'h'));
  // The same address answered 200 above, so an earlier success does not keep a folder served after
  // it turns invalid. Loads that expect an answer must come before huge.bin is written.
  EXPECT_EQ(load("vlui://extension/com.example.theme/index.html").http_status, 404);
}

}  // namespace
