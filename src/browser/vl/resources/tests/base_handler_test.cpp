// The resource handler base through the fake engine's request driver (files under the cache directory,
// served on "vlic"): one byte range per RFC 9110, directory traversal refused with its log line, content
// types by extension (as the system's media-type list has them) and by signature, and the asset cache
// in front of the files.
#include <sstream>

#include "resource_test_support.h"

namespace {

using namespace velmora_resources_test;

class Base_Handler : public Resources_Test {
 protected:
  void SetUp() override {
    Resources_Test::SetUp();
    file = counting_bytes(1000);
    // The base SetUp has to run first, because the path is built from the environment it is
    // expected to provide.
    write_file(environment->cache_directory() / "images" / "file.bin", file);
  }
  std::string file;
};

struct Range_Case {
  // Sent as it stands, so a case can carry a leading space or a malformed value.
  std::string header;
  int status;
  int64_t first;   // for 206: the bytes served
  // Inclusive, like the end of a byte range. Both ends stay 0 and are not looked at when the
  // status is 416.
  int64_t last;
};

TEST_F(Base_Handler, AnswersOneByteRange) {
  // The file has bytes 0 to 999. An end past the last byte is cut back, so 10-5000 serves 10 to
  // 999. A suffix counts from the end: -100 starts at 1000 - 100 = 900, and -5000 covers the whole
  // file. Reversed, multiple, malformed and foreign-unit ranges answer 416 instead of falling back
  // to the whole file.
  const Range_Case cases[] = {
      {"bytes=0-", 206, 0, 999},        {"bytes=10-20", 206, 10, 20},    {"bytes=10-1000", 206, 10, 999},
      {"bytes=10-5000", 206, 10, 999},  {"bytes=0-0", 206, 0, 0},        {"bytes=999-", 206, 999, 999},
      {"bytes=-100", 206, 900, 999},    {"bytes=-5000", 206, 0, 999},    {"bytes=20-10", 416, 0, 0},
      {"bytes=1000-", 416, 0, 0},       {"bytes=-0", 416, 0, 0},         {"items=0-5", 416, 0, 0},
      {"bytes=0-5,7-9", 416, 0, 0},     {"bytes=5", 416, 0, 0},          {" bytes=0-5", 416, 0, 0},
      {"bytes=abc-", 416, 0, 0},        {"bytes=1x-5", 416, 0, 0},       {"bytes=", 416, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto r = load("vlic://images/file.bin", c.header);
    // A refused range is still a completed request for the engine; only the HTTP status tells the
    // two outcomes apart.
    EXPECT_EQ(r.status, cef::URL_Request_Status::Success);
    EXPECT_EQ(r.http_status, c.status);
    if (c.status == 206) {
      // Both ends count, so 10-20 is 20 - 10 + 1 = 11 bytes.
      const int64_t length = c.last - c.first + 1;
      EXPECT_EQ(r.announced_length, length);
      EXPECT_EQ(r.body, file.substr(c.first, length));
      EXPECT_EQ(r.headers.find("Content-Range")->second,
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000");
      EXPECT_EQ(r.headers.find("Content-Length")->second, std::to_string(length));
    } else {
      EXPECT_EQ(r.announced_length, 0);
      EXPECT_EQ(r.body, "");
      // With no range to name, the header gives just the file's size, from which a client can form
      // a valid request.
      EXPECT_EQ(r.headers.find("Content-Range")->second, "bytes */1000");
    }
  }
}

TEST_F(Base_Handler, WithoutRangeTheWholeFileAnd200) {
  auto r = load("vlic://images/file.bin");
  EXPECT_EQ(r.http_status, 200);
  EXPECT_EQ(r.announced_length, 1000);
  EXPECT_EQ(r.body, file);
  EXPECT_EQ(r.headers.count("Content-Range"), 0u);
}

TEST_F(Base_Handler, RangeHeaderNameInAnyCaseAndEmptyFileIsUnsatisfiable) {
  auto upper = load("vlic://images/file.bin", "bytes=10-19", "RANGE");
  EXPECT_EQ(upper.http_status, 206);
  EXPECT_EQ(upper.body, file.substr(10, 10));
  write_file(environment->cache_directory() / "images" / "empty", "");
  // An empty file has no byte 0, so even the widest range fails, while the plain request below
  // succeeds with an empty body.
  EXPECT_EQ(load("vlic://images/empty", "bytes=0-").http_status, 416);
  auto whole = load("vlic://images/empty");
  EXPECT_EQ(whole.http_status, 200);
  EXPECT_EQ(whole.body, "");
  EXPECT_EQ(whole.mime_type, "");   // nothing to tell it from
}

TEST_F(Base_Handler, RefusesDirectoryTraversalWithItsDebugLine) {
  // The target really exists one level above "images", so the 404 for a path leading there comes
  // from the refusal and not from a missing file.
  write_file(environment->cache_directory() / "secret.txt", "secret");
  const std::string line = "debug Failed to get file, bad request, contains invalid directory traversal";
  for (const std::string url : {"vlic://images/../secret.txt", "vlic://images/..\\secret.txt",
                                "vlic://images/%2e%2e/secret.txt", "vlic://images/%2E%2E/secret.txt",
                                "vlic://images/a/%2e%2e/../secret.txt", "vlui://default/..%2f..\\x"}) {
    SCOPED_TRACE(url);
    // The comparison below takes the whole log, so lines of the previous address must be gone.
    environment->sink->clear();
    auto r = load(url);
    EXPECT_EQ(r.http_status, 404);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(environment->sink->lines(), std::vector<std::string>{line});
  }
}

TEST_F(Base_Handler, MissingFilesAndDirectoriesAnswer404) {
  fs::create_directories(environment->cache_directory() / "images" / "folder");
  EXPECT_EQ(load("vlic://images/nothing.png").http_status, 404);
  EXPECT_EQ(load("vlic://images/folder").http_status, 404);
}

// The system's media-type list: extension -> type.
std::map<std::string, std::string> SystemMimeTypes() {
  // Each line of the list is a type followed by any number of extensions. A type without
  // extensions adds nothing, and emplace keeps the first type if an extension appears twice.
  std::map<std::string, std::string> types;
  std::istringstream in(read_file("/etc/mime.types"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, extension;
    fields >> type;
    while (fields >> extension) types.emplace(extension, type);
  }
  return types;
}

TEST_F(Base_Handler, TypesFilesByExtensionAsTheSystemListDoes) {
  auto system = SystemMimeTypes();
  // With an empty list every system.at() below would throw, so the test stops here with a clearer
  // failure.
  ASSERT_FALSE(system.empty());
  // The kinds of files the web UI and extensions ship, and the media the pages play.
  for (const std::string extension : {"html", "js", "css", "json", "svg", "png", "gif", "jpg", "jpeg", "webp",
                                      "ico", "tiff", "ttf", "woff", "woff2", "txt", "gz", "ogg", "opus", "mp3",
                                      "wav", "webm", "mp4"}) {
    SCOPED_TRACE(extension);
    // The content matches no picture signature, so the type can only come from the extension.
    write_file(environment->cache_directory() / "images" / ("f." + extension), "some content");
    auto typed = load("vlic://images/f." + extension);
    EXPECT_EQ(typed.http_status, 200);
    EXPECT_EQ(typed.mime_type, system.at(extension));
  }
}

TEST_F(Base_Handler, TypesFilesWithoutExtensionBySignature) {
  struct Case {
    std::string bytes;
    std::string type;
  };
  // Binary samples state their length because a string built from a bare literal ends at its first
  // zero byte. The long SVG sample puts a byte order mark, blanks, a declaration, a comment and a
  // DOCTYPE with a quoted ">" before its root element, and all of these have to be skipped. HTML,
  // XML with another root and a near miss such as GIF88a get the general binary type.
  const Case cases[] = {
      {"GIF89a\x01\x00\x01\x00\x00\x00\x00;", "image/gif"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), "image/jpeg"},
      {std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14), "image/bmp"},
      {std::string("RIFF\x24\0\0\0WEBPVP8L", 15), "image/webp"},
      {std::string("\0\0\1\0\1\0\x10\x10\0\0", 10), "image/x-icon"},
      {std::string("\0\0\2\0\1\0\x10\x10\0\0", 10), "image/x-icon"},
      {std::string("II*\0\x08\0\0\0", 8), "image/tiff"},
      {std::string("MM\0*\0\0\0\x08", 8), "image/tiff"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg [<!ENTITY a \">\">]>\n<svg/>",
       "image/svg+xml"},
      {"<html><script>alert(1)</script></html>", "application/octet-stream"},
      {"<?xml version=\"1.0\"?><html/>", "application/octet-stream"},
      {"plain text of no kind", "application/octet-stream"},
      {"GIF88a\x01\x00\x01\x00", "application/octet-stream"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(n));
    // A new name for each case gives it its own address, so the asset cache cannot answer with the
    // bytes of an earlier case.
    const std::string name = "noext" + std::to_string(n++);
    write_file(environment->cache_directory() / "images" / name, c.bytes);
    auto r = load("vlic://images/" + name);
    EXPECT_EQ(r.http_status, 200);
    EXPECT_EQ(r.mime_type, c.type);
    // Looking at the leading bytes for the signature must not take them away from the body.
    EXPECT_EQ(r.body, c.bytes);
  }
}

// Adds a way to change a file unnoticed. After such an edit, the body shows whether the cache or
// the file answered.
class Base_Handler_Cache : public Base_Handler {
 protected:
  // Rewrites the file with bytes of the same size and puts its old last-write time back.
  void edit_keeping_time(const fs::path& path, const std::string& bytes) {
    // The time has to be read before the write, which would replace it.
    auto time = fs::last_write_time(path);
    write_file(path, bytes);
    fs::last_write_time(path, time);
  }
};

TEST_F(Base_Handler_Cache, ASmallFileReadWholeIsServedFromMemoryUntilItsTimeChanges) {
  const fs::path path = environment->cache_directory() / "images" / "two.bin";
  const std::string first = counting_bytes(2 * 1024 * 1024);
  write_file(path, first);
  EXPECT_EQ(load("vlic://images/two.bin").body, first);
  EXPECT_EQ(environment->cache->EntryCount(), 1u);
  std::string second = first;
  // One flipped bit keeps the size equal. Its offset lies inside the range 12340-12349 requested
  // below, so that partial read also shows which copy it came from.
  second[12345] ^= 1;
  edit_keeping_time(path, second);
  EXPECT_EQ(load("vlic://images/two.bin").body, first);   // the cached copy: the file's time did not change
  EXPECT_EQ(load("vlic://images/two.bin", "bytes=12340-12349").body, first.substr(12340, 10));
  // A cached copy counts only while its stored time equals the file's, so moving the time by one
  // second is enough to have the file read again.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
  EXPECT_EQ(load("vlic://images/two.bin").body, second);
}

TEST_F(Base_Handler_Cache, LargeFilesAndPartialReadsAreNeverCached) {
  const fs::path large = environment->cache_directory() / "images" / "six.bin";
  write_file(large, counting_bytes(6 * 1024 * 1024));
  // Reading the whole 6 MiB file leaves no entry, unlike the 2 MiB file of the test above. The
  // small file here stays out for another reason: it is read from byte 100 on.
  EXPECT_EQ(load("vlic://images/six.bin").body.size(), 6u * 1024 * 1024);
  const fs::path small = environment->cache_directory() / "images" / "small.bin";
  const std::string bytes = counting_bytes(2 * 1024 * 1024);
  write_file(small, bytes);
  EXPECT_EQ(load("vlic://images/small.bin", "bytes=100-").body, bytes.substr(100));
  EXPECT_EQ(environment->cache->EntryCount(), 0u);
  std::string edited = counting_bytes(6 * 1024 * 1024);
  edited[0] ^= 1;
  // With size and time unchanged, a cached copy would pass as current. Getting the edited bytes
  // shows that there was none.
  edit_keeping_time(large, edited);
  EXPECT_EQ(load("vlic://images/six.bin").body, edited);
}

TEST_F(Base_Handler_Cache, ACachedCopyOfAnotherLengthIsDroppedAndTheFileRead) {
  const fs::path path = environment->cache_directory() / "images" / "file.bin";
  // The planted entry has the right address and the file's own time, so only its length, 5 bytes
  // against 1000, can give it away.
  environment->cache->Put("vlic://images/file.bin", "short", "text/plain", fs::last_write_time(path), 28800);
  auto r = load("vlic://images/file.bin");
  EXPECT_EQ(r.body, file);
  auto again = environment->cache->Get("vlic://images/file.bin");
  ASSERT_TRUE(again);   // stored again from this read
  EXPECT_EQ(again->data->size(), 1000u);
}

}  // namespace
