// The names chat attachments travel under: attachment ids against Python's base64, decentral user ids, the
// names a page or a peer hands in, the remote path, the chat access token text and the free file name.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/vlchat/vlchat_attachment_names.h"
#include "test_tools.h"

namespace {

namespace va = com::velmora::client::ui::vlchat_attachments;
namespace fs = std::filesystem;
using nlohmann::json;

// Python's answers, one line per argument, of an expression of `a` (the argument as text).
std::vector<std::string> python(const std::string& expression, const std::vector<std::string>& args) {
  // The expression is pasted into the script as code, while the arguments travel as argv entries,
  // so spaces and non-ASCII letters such as those in "notes ä.txt" need no quoting inside the
  // script.
  auto r = velmora_test::run_python("import base64,sys\nfor a in sys.argv[1:]: print(" + expression + ")", args);
  std::vector<std::string> lines;
  // Takes only text that ends in a newline, so the empty rest after Python's last print adds no
  // entry. An answer that itself held a newline would count as two and shift those after it.
  for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  return lines;
}

TEST(Attachment_Ids, AreBuiltAndReadAsPythonsBase64DoesIt) {
  const std::vector<std::string> names = {"photo.png", "notes ä.txt", "a", "x.tar.gz"};
  const std::string user = "@vl_6d65_server-uid:chat.loopback";
  std::vector<std::string> texts;
  for (const auto& n : names) texts.push_back(user + ":" + n);
  const auto encoded = python("base64.b64encode(a.encode()).decode()", texts);
  // Fatal on purpose: the loop below indexes `encoded` by name, and a Python run that printed too
  // few lines would make it read past the end.
  ASSERT_EQ(encoded.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(va::makeAttachmentId(user, names[i]), encoded[i]);
    const auto read = va::readDecentralAttachmentId(encoded[i]);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->userId, user);
    EXPECT_EQ(read->fileName, names[i]);
    // The user id is taken apart as well: "@vl_6d65_server-uid:chat.loopback" gives the server
    // after the colon, then the uid, then the piece between the two underscores, "6d65", still
    // undecoded.
    EXPECT_EQ(read->user, (va::Decentral_User{"chat.loopback", "server-uid", "6d65"}));
  }
}

TEST(Attachment_Ids, ThatNameNoPlainFileOrNoDecentralUserAreRefused) {
  const std::vector<std::pair<std::string, bool>> texts = {
      {"@vl_6d65_srv:chat.loopback:ok.txt", true},
      {"@vl_6d65_srv:chat.loopback", false},             // two parts
      {"@vl_6d65_srv:chat.loopback:8448:ok.txt", false}, // four parts
      {"@vl_local_srv:chat.loopback:ok.txt", false},
      {"@vl_6d65:chat.loopback:ok.txt", false},          // no server uid piece
      {"@alice:chat.loopback:ok.txt", false},
      {"@vl_6d65_srv:chat.loopback:..", false},
      {"@vl_6d65_srv:chat.loopback:.", false},
      {"@vl_6d65_srv:chat.loopback:", false},
      {"@vl_6d65_srv:chat.loopback:a/b", false},
      {"@vl_6d65_srv:chat.loopback:a\\b", false},
      {"@vl_6d65_..:chat.loopback:ok.txt", false},
      {"@vl_6d65_kLEc6bim+/mTmn=:chat.loopback:ok.txt", true},  // a Base64 uid with "/"
      {"@vl_6d65_/mTmn+:chat.loopback:ok.txt", true},
      {"@vl_6d65_a/../b:chat.loopback:ok.txt", false},
      {"@vl_6d65_//:chat.loopback:ok.txt", false},
      {"@vl_6d65_a\\b:chat.loopback:ok.txt", false},
      {std::string("@vl_6d65_srv:chat.loopback:a\0b", 30), false},
  };
  for (const auto& [text, good] : texts) {
    SCOPED_TRACE(json(text).dump());
    // Splitting at the last colon and letting makeAttachmentId join the halves again encodes
    // exactly the row's text. So "@vl_6d65_srv:chat.loopback" goes in as user "@vl_6d65_srv" and
    // name "chat.loopback", and the reader meets two parts where it needs three.
    const std::string id = va::makeAttachmentId(text.substr(0, text.rfind(':')), text.substr(text.rfind(':') + 1));
    EXPECT_EQ(va::readDecentralAttachmentId(id).has_value(), good);
  }
  EXPECT_FALSE(va::readDecentralAttachmentId("not base64 at all!"));
  EXPECT_FALSE(va::isDecentralAttachmentId(va::makeAttachmentId("@alice", "x")));
  // This check is looser than readDecentralAttachmentId: three parts are enough, whoever the user
  // is. "@alice:chat:x" passes here, though the table above shows that the reader refuses an
  // "@alice" user; "@alice:x" has only two parts and fails.
  EXPECT_TRUE(va::isDecentralAttachmentId(va::makeAttachmentId("@alice:chat", "x")));
}

TEST(Attachment_Names, AServerUidIsAFolderBelowTheAttachmentsEvenWithSlashes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"kLEc6bim+mTmnqHLz6pgLGgKEw=", "kLEc6bim+mTmnqHLz6pgLGgKEw="},
      {"kLEc6bim+/mTmnqHLz6pgLGgKEw=", "kLEc6bim+/mTmnqHLz6pgLGgKEw="},
      {"/LEc6bim+mTmnqHLz6pgLGg//w=", "LEc6bim+mTmnqHLz6pgLGg/w="},
      {"abc/", "abc"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"a/./b", std::nullopt},
      {"../b", std::nullopt},
      {"a/..", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a/\0b", 4), std::nullopt},
  };
  // Slashes in a uid separate folders: leading, trailing and doubled ones vanish ("abc/" gives
  // "abc"), but a "." or ".." piece, a backslash or a NUL refuses the whole uid, as does a uid
  // with no piece left.
  for (const auto& [uid, folder] : rows) {
    SCOPED_TRACE(json(uid).dump());
    EXPECT_EQ(va::attachmentFolderName(uid), folder);
    if (folder) {
      EXPECT_EQ(va::attachmentAddress(uid, "0f", "a b.png"), "vlic://attachments/" + *folder + "/0f/a b.png");
      // Whatever the uid, the folder stays below "attachments".
      const fs::path below = fs::path("/cache/attachments") / *folder;
      // rfind with position 0 can match only at the start, which makes it a prefix test. The slash
      // that ends the prefix matters: a folder that resolved to "/cache/attachments" itself would
      // fail.
      EXPECT_EQ(below.lexically_normal().string().rfind("/cache/attachments/", 0), 0u);
    }
  }
}

// Each attachment has a cache place of its own: the key tells apart rooms, senders and names, even where their
// joined texts would be alike, and is the digest Python's hashlib gives.
TEST(Attachment_Names, TheCacheKeyIsTheDigestOfTheRoomAndTheWholeAttachment) {
  // The last two rows join to the same text, "!ab@vl_x_y:z:f". Only the room's length in front,
  // "2:" against "3:", keeps their keys apart.
  const struct {
    std::string room, user, name;
  } rows[] = {{"!room1:chat.loopback", "@vl_6d65_uid:localhost", "contract.pdf"},
              {"!room1:chat.loopback", "@vl_6f74_uid:localhost", "contract.pdf"},
              {"!room2:chat.loopback", "@vl_6d65_uid:localhost", "contract.pdf"},
              {"!room1:chat.loopback", "@vl_6d65_uid:localhost", "contract.pdf.txt"},
              {"!a", "b@vl_x_y:z", "f"},
              {"!ab", "@vl_x_y:z", "f"}};
  std::vector<std::string> args, keys;
  for (const auto& r : rows) {
    args.push_back(r.room);
    args.push_back(r.user + ":" + r.name);
    keys.push_back(va::attachmentCacheKey(r.room, r.user, r.name));
  }
  // Arguments come in pairs, room then "user:name", and the script walks them two at a time. The
  // length counts the room's UTF-8 bytes, not its characters, and the key is the first 32 hex
  // digits of the SHA-256.
  const auto r = velmora_test::run_python(
      "import hashlib,sys\na=sys.argv[1:]\nfor room,text in zip(a[0::2],a[1::2]):\n"
      " print(hashlib.sha256((str(len(room.encode()))+':'+room+text).encode()).hexdigest()[:32])",
      args);
  std::string expected;
  for (const auto& key : keys) expected += key + "\n";
  EXPECT_EQ(r.out, expected);
  // std::unique finds only neighbouring duplicates, hence the sort. It destroys the row order, so
  // it has to follow the comparison with Python's output.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
}

TEST(Attachment_Names, UploadNamesRefuseTheCharactersOfAddressesAndShells) {
  for (const std::string& bad : std::vector<std::string>{"a:b.txt", "a#b", "x?", "back\\slash", "tab\tname", std::string("\x01"), "~"}) {
    EXPECT_EQ(va::checkUploadName(bad), va::kInvalidFileName) << json(bad).dump();
  }
  // An empty name and "x/y" pass this check, so it does not prove that a name is a single path
  // segment; remotePath refuses the slash itself. Control characters are not all refused either:
  // 0x18 and 0x1f pass, tab and 0x01 do not.
  for (const std::string& good : std::vector<std::string>{"", "photo (1).png", "a-b_c.d!", "über.txt", std::string("\x18\x1f"), "x/y"}) {
    EXPECT_EQ(va::checkUploadName(good), 0u) << json(good).dump();
  }
}

TEST(Attachment_Names, TheRemotePathKeepsEachPartInItsOwnSegment) {
  // The room id is cut at its first colon, so the port stays with the server:
  // "!room:chat.loopback:8448" gives "chat.loopback:8448" and, without the "!", "room".
  EXPECT_EQ(va::remotePath("6d65", "!room:chat.loopback:8448", "a b.png"),
            std::optional<std::string>("6d65/chat.loopback:8448/rooms/room/a b.png"));
  EXPECT_FALSE(va::remotePath("6d65", "!room", "a.png"));        // no ":"
  EXPECT_FALSE(va::remotePath("6d65", "!..:chat", "a.png"));
  EXPECT_FALSE(va::remotePath("6d65", "!room:../x", "a.png"));
  EXPECT_FALSE(va::remotePath("..", "!room:chat", "a.png"));
  EXPECT_FALSE(va::remotePath("6d65", "!room:chat", "a/b.png"));
}

TEST(Attachment_Names, TheChatAccessTokenTextNamesTheServerFirst) {
  // Compared as text, so key order and escaping count too: the quote inside the token must come
  // out escaped again, and "expires_in" is dropped.
  EXPECT_EQ(va::chatAccessTokenText(R"({"access_token":"t\"1","matrix_server_name":"chat.loopback","expires_in":5})"),
            R"({"HomeServer":"chat.loopback","Token":"t\"1"})");
  // Text that is no JSON, JSON of another shape, a missing server name and a token that is a
  // number all give the empty text instead of an exception.
  for (const std::string& bad : std::vector<std::string>{"", "[]", "{", R"({"access_token":"t"})", R"({"access_token":1,"matrix_server_name":"s"})"}) {
    EXPECT_EQ(va::chatAccessTokenText(bad), "") << bad;
  }
}

TEST(Attachment_Names, AFileThatExistsGetsTheNextFreeNumber) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("vlchat_names_" + std::to_string(::getpid()));
  fs::create_directories(folder / "dir_1");
  // "dir" is a plain file here despite its name; the folder is "dir_1", the first name the search
  // tries for it.
  for (const char* name : {"a.txt", "a_1.txt", "a.tar.gz", "README", "dir"}) std::ofstream(folder / name) << "x";
  EXPECT_EQ(va::uniqueFileName(folder / "a.txt"), folder / "a_2.txt");
  // The number goes before the last extension only, so "a.tar" counts as the stem.
  EXPECT_EQ(va::uniqueFileName(folder / "a.tar.gz"), folder / "a.tar_1.gz");
  EXPECT_EQ(va::uniqueFileName(folder / "README"), folder / "README_1");
  EXPECT_EQ(va::uniqueFileName(folder / "new.txt"), folder / "new.txt");
  EXPECT_EQ(va::uniqueFileName(folder / "dir"), folder / "dir_1");   // a folder ends the search
  // The checks above are EXPECTs, so a failed one still lets the test reach this cleanup.
  fs::remove_all(folder);
}

}  // namespace
