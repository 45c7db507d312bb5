/*
 * Checks the shell's small helpers for command lines, numbers, text, encodings, digests, files,
 * random strings and geometry, mostly as tables of inputs and results. The tests share no state,
 * and those that touch files work in a temporary folder of their own. Expected values are
 * literals, published vectors, or the output of the base64 and sha512sum programs, which must be
 * installed where the tests run. Failure shows in different ways, and the tests pin which helper
 * uses which: an empty optional, an empty string, false, or an exception with a fixed text.
 */
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/utilities.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;
namespace fs = std::filesystem;
namespace velmcrypto = com::velmora::velmcrypto;
using shell_test::ReadBytes;
using shell_test::WriteBytes;

namespace {

// Puts a program name in front because the first element of argv is the program, not a switch. The
// vector is a copy, so the caller's arguments stay as they are for the failure message.
cef::Ref_Ptr<cef::Command_Line> CommandLine(std::vector<std::string> argv) {
  auto line = cef::Command_Line::create();
  argv.insert(argv.begin(), "velmora");
  line->init_from_argv(argv);
  return line;
}

// The brackets make empty pieces visible: "a::b" split at ":" reads [a][][b].
std::string Views(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (auto p : pieces) out += "[" + std::string(p) + "]";
  return out;
}

}  // namespace

TEST(ProcessType, FromTheTypeSwitch) {
  // Kind 0 means that there is no type switch, and 3 is any value other than renderer or zygote.
  // An empty or absent value still counts as 3, because the switch itself is present.
  struct Case {
    std::vector<std::string> args;
    int kind;
  } cases[] = {{{}, 0}, {{"--type=renderer"}, 1}, {{"--type=zygote"}, 2}, {{"--type=gpu-process"}, 3},
               {{"--type="}, 3}, {{"--type"}, 3}, {{"--other=renderer"}, 0}};
  for (const auto& c : cases) EXPECT_EQ(GetProcessType(*CommandLine(c.args)), c.kind) << ::testing::PrintToString(c.args);
}

TEST(NumberParsing, WholeNonNegativeNumbersOnly) {
  // Leading blanks and a plus sign are accepted, trailing blanks are not. A minus is refused even
  // in "-0", whose value would be in range. 2147483647 is the largest int32_t, so one more gives
  // no value rather than a wrapped one.
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {{"12", 12},          {" 12", 12},      {"+7", 7},          {"0", 0},
               {"2147483647", 2147483647},            {"2147483648", {}}, {"12a", {}},
               {"-0", {}},          {"1-", {}},       {"", {}},           {"  ", {}},
               {"12 ", {}},         {"99999999999999999999999", {}}};
  for (const auto& c : cases) EXPECT_EQ(ParseNonNegativeInt(c.text), c.value) << "'" << c.text << "'";

  EXPECT_EQ(ParsePort("65535"), uint16_t{65535});
  EXPECT_EQ(ParsePort("65536"), std::nullopt);
  EXPECT_EQ(ParsePort("-1"), std::nullopt);
  EXPECT_EQ(ParsePort("9987"), uint16_t{9987});
  const char raw[] = "80xyz";
  // The length bounds what is parsed, so the text needs no terminator after the number: two
  // characters of "80xyz" are "80", three are "80x" and fail.
  EXPECT_EQ(ParsePort(raw, 2), uint16_t{80});
  EXPECT_EQ(ParsePort(raw, 3), std::nullopt);
}

TEST(TextHelpers, SplitReplaceAndEncode) {
  EXPECT_EQ(Views(SplitString("a::b", ":")), "[a][][b]");
  EXPECT_EQ(Views(SplitString("a:", ":")), "[a][]");
  EXPECT_EQ(Views(SplitString("", ":")), "[]");
  // Only the whole separator splits, so the single underscore at the end stays in the piece. Empty
  // text still gives one empty piece, never an empty list.
  EXPECT_EQ(Views(SplitString("x__y_", "__")), "[x][y_]");
  EXPECT_EQ(Views(SplitString("ab", "abc")), "[ab]");

  std::string text = "a%20%20b";
  EXPECT_EQ(ReplaceAll(text, "%20", " "), 2u);
  EXPECT_EQ(text, "a  b");
  std::string growing = "aa";
  EXPECT_EQ(ReplaceAll(growing, "a", "aa"), 2u);  // never searches inside what it inserted
  EXPECT_EQ(growing, "aaaa");

  EXPECT_EQ(UrlEncodePath("/dir-1/file_2.txt"), "/dir-1/file_2.txt");
  // Slashes stay so that the path keeps its folders, and the tilde is escaped too. Text outside
  // ASCII is escaped byte by byte, so a two-byte UTF-8 letter becomes two escapes.
  EXPECT_EQ(UrlEncodePath("a b/~x"), "a%20b/%7Ex");
  EXPECT_EQ(UrlEncodePath("a//b/"), "a//b/");
  EXPECT_EQ(UrlEncodePath("\xC3\xA4%"), "%C3%A4%25");

  EXPECT_EQ(HexEncode(std::vector<uint8_t>{0x00, 0xAB}), "00ab");
  EXPECT_EQ(HexEncode(nullptr, 0), "");
}

TEST(Base64, PublishedVectorsBothWays) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded.data(), encoded.size()), plain);
    EXPECT_EQ(Base64DecodeToBytes(encoded), std::vector<uint8_t>(plain.begin(), plain.end()));
  }
  // Foreign characters, blanks, wrong lengths and surplus padding all give an empty string. A
  // caller can't tell that from the decoding of empty input.
  for (const std::string bad : {"Zm9v!", "Zg=", "Z", "Zm9v====", "Zm 9v"}) EXPECT_EQ(Base64Decode(bad.data(), bad.size()), "") << bad;
}

TEST(Base64, MatchesTheBase64Program) {
  std::string bytes;
  // The factor 131 is odd, so the first 256 values are all different and each byte value occurs:
  // 7, 138, 13 and so on.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  // Lengths 1, 2 and 3 end in two, one and no padding characters.
  for (size_t length : {size_t{1}, size_t{2}, size_t{3}, size_t{57}, size_t{1000}}) {
    const std::string input = bytes.substr(0, length);
    // With -w 0 the program writes one unbroken line without a final newline, so its output can be
    // compared as it is.
    auto result = velmora_test::run_process({"base64", "-w", "0"}, input);
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(Base64Encode(input), result.out) << length;
    EXPECT_EQ(Base64Decode(result.out.data(), result.out.size()), input) << length;
  }
}

TEST(Sha512File, MatchesFipsAndSha512sum) {
  velmora_test::Temp_Dir dir;
  WriteBytes(dir.path() / "abc", "abc");
  // FIPS 180-4 example "abc".
  EXPECT_EQ(Sha512FileHex(dir.path() / "abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // One byte over 1 MiB, so reading in blocks of any power of two from 2 bytes to 1 MiB ends with
  // a partial block.
  std::string big(1024 * 1024 + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::pair<const char*, std::string> files[] = {{"empty", ""}, {"one", "\x7f"}, {"big", big}};
  for (const auto& [name, content] : files) {
    const fs::path path = dir.path() / name;
    WriteBytes(path, content);
    auto result = velmora_test::run_process({"sha512sum", path.string()});
    ASSERT_EQ(result.exit_code, 0);
    // The program prints the digest, then the file name. 512 bits are 128 hex digits, so the cut
    // leaves the digest alone.
    EXPECT_EQ(Sha512FileHex(path), result.out.substr(0, 128)) << name;
  }
  EXPECT_EQ(Sha512FileHex(dir.path() / "missing"), "");
  EXPECT_EQ(Sha512FileHex(dir.path()), "");  // a folder opens but cannot be read
}

TEST(Sha2Digest, FinishesIntoTheDigestBytes) {
  std::unique_ptr<velmcrypto::sha2::Sha2::Impl> digest;
  velmcrypto::sha2::Sha2::create(velmcrypto::sha2::kind_sha256, digest);
  ASSERT_TRUE(digest);
  ASSERT_TRUE(digest->update(reinterpret_cast<const uint8_t*>("abc"), 3));
  auto bytes = FinishSha2Digest(*digest);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(HexEncode(*bytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReadFile, FilesAndDataUrlsUnderALimit) {
  velmora_test::Temp_Dir dir;
  WriteBytes(dir.path() / "ten", "0123456789");
  // The limit is inclusive: ten bytes pass a limit of 10 and fail a limit of 9 in the table below.
  EXPECT_EQ(ReadFileContents((dir.path() / "ten").string(), 10), "0123456789");
  EXPECT_EQ(ReadFileContents("data:image/png;base64,Zm9vYmFy", 100), "foobar");

  struct Case {
    std::string source;
    size_t limit;
    const char* error;
  } cases[] = {
      {(dir.path() / "ten").string(), 9, "file too large"},
      {(dir.path() / "missing").string(), 100, "invalid file path"},
      {"", 100, "invalid file path"},
      {dir.path().string(), 1 << 20, "failed to read file"},  // a folder: opens, reads nothing
      {"data:text/plain,Zm9v", 100, "failed to read file"},     // no ";base64,"
      {"data:text/plain;x=1,;base64,Zm9v", 100, "failed to read file"},  // a comma before it
      {"data:plain;base64,Zm9v", 100, "failed to read file"},   // no "/" before it
      {"data:a/b;base64,Zm9vYmFy", 5, "file too large"},         // the payload's length alone
      {"data:a/b;base64,Zm9vYg==", 3, "file too large"},         // 8 characters fit 6, 4 bytes do not fit 3
  };
  for (const auto& c : cases) {
    try {
      ReadFileContents(c.source, c.limit);
      // Reached only when nothing was thrown. An exception of another type isn't caught here and
      // fails the test as well.
      ADD_FAILURE() << c.source << " did not throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error) << c.source;
    }
  }
  // Invalid Base64 decodes to nothing.
  EXPECT_EQ(ReadFileContents("data:a/b;base64,!!!!", 100), "");
}

TEST(RandomString, AlphabetLengthAndThreads) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  EXPECT_EQ(GenerateRandomString(0), "");
  EXPECT_EQ(GenerateRandomString(-5), "");
  const std::string s = GenerateRandomString(16);
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(s.find_first_not_of(alphabet), std::string::npos);
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  std::mutex mutex;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto r = GenerateRandomString(12);
        // The lock covers the set but not the call before it, so the threads really do generate at
        // the same time.
        std::lock_guard lock(mutex);
        seen.insert(r);
      }
    });
  for (auto& t : threads) t.join();
  // Four threads make 200 strings each. With 62 to the power of 12 possible strings a chance
  // repeat is negligible, so a smaller count points to threads producing the same sequence.
  EXPECT_EQ(seen.size(), 800u);
}

TEST(GeometryJson, RectanglesAndPoints) {
  const cef::Rect rect{-5, 7, 1100, 700};
  const nlohmann::json j = RectToJson(rect);
  // The library's default object sorts its keys, so the text is the same whatever order the fields
  // are written in.
  EXPECT_EQ(j.dump(), R"({"height":700,"width":1100,"x":-5,"y":7})");
  EXPECT_EQ(RectFromJson(j), rect);
  EXPECT_EQ(PointFromJson(PointToJson(cef::Point{3, -4})), (cef::Point{3, -4}));
  // Fractions are cut toward zero, true counts as 1, and an integer too wide for 32 bits keeps its
  // low bits: 4294967295 becomes -1. A double far out of range, such as 1e300 below, throws
  // instead.
  EXPECT_EQ(RectFromJson(nlohmann::json::parse(R"({"x":1.9,"y":true,"width":-2.9,"height":4294967295})")),
            (cef::Rect{1, 1, -2, -1}));
  for (const char* bad : {R"({"x":1,"y":2,"width":3})", R"([1,2,3,4])", R"({"x":"1","y":2,"width":3,"height":4})",
                          R"({"x":1e300,"y":2,"width":3,"height":4})"})
    EXPECT_THROW(RectFromJson(nlohmann::json::parse(bad)), nlohmann::json::exception) << bad;
}

TEST(ReplacingWrite, KeepsTheOldFileWhenTheWriteFails) {
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "f.json";
  ASSERT_TRUE(WriteFileReplacing(file, "one"));
  EXPECT_EQ(ReadBytes(file), "one");
  // Narrows the mode first, so the check after the second write shows that the replacement takes
  // over the old file's permissions and not those of a newly created file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(WriteFileReplacing(file, "two"));
  EXPECT_EQ(ReadBytes(file), "two");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A folder where nothing can be created (a file stands in its place): an error, nothing left behind.
  std::string error;
  EXPECT_FALSE(WriteFileReplacing(file / "below", "x", &error));
  EXPECT_FALSE(error.empty());
  // A full disk: the old file stays whole.
  {
    // Two bytes are allowed and "three" needs five, so the write fails partway. The block ends the
    // limit before the file is read again.
    shell_test::File_Size_Limit full_disk(2);
    EXPECT_FALSE(WriteFileReplacing(file, "three"));
  }
  EXPECT_EQ(ReadBytes(file), "two");
  // A name that cannot be replaced by a file (a folder stands there): the folder stays, no temporary left.
  fs::create_directory(dir.path() / "taken");
  EXPECT_FALSE(WriteFileReplacing(dir.path() / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
  size_t entries = 0;
  // Adds 1 for each leftover temporary file. Counting at the end covers the full disk as well as
  // the folder in the way.
  for (auto& e : fs::directory_iterator(dir.path())) entries += e.path().extension() == ".tmp";
  EXPECT_EQ(entries, 0u);
}
