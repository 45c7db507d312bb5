// Fuzz target of the chat attachment ids a room member sends, and the names, paths and cache places made of
// them. Input: a room id, a newline, then the attachment id text. Checks: an id that reads as a decentral
// attachment names a user of the decentral form, a folder and a file name that stay below the attachments
// cache (also once joined with the cache key and resolved lexically), and a key of 32 hexadecimal digits; the
// remote path, when there is one, has its five segments without "." or ".."; an id made of a read
// attachment's user and file reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/vlchat/vlchat_attachment_names.h"

namespace va = com::velmora::client::ui::vlchat_attachments;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "chat attachment ids fuzz: %s: \"%s\"\n", what, text.c_str());
  std::abort();
}

bool below(const fs::path& root, const fs::path& path) {
  const auto relative = path.lexically_normal().lexically_relative(root);
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string room = newline == std::string::npos ? std::string() : input.substr(0, newline);
  const std::string id = newline == std::string::npos ? input : input.substr(newline + 1);

  (void)va::isDecentralAttachmentId(id);
  const auto attachment = va::readDecentralAttachmentId(id);
  if (!attachment) return 0;
  if (!va::isDecentralAttachmentId(id)) fail("read, but not decentral", id);
  if (attachment->user.empty() || !(va::parseDecentralUserId(attachment->userId) == attachment->user)) {
    fail("a user that is not of the decentral form", attachment->userId);
  }
  if (!va::isPlainFileName(attachment->fileName)) fail("a file name that is no plain name", attachment->fileName);
  const auto folder = va::attachmentFolderName(attachment->user.serverUid);
  if (!folder || *folder != attachment->folder) fail("a folder other than the server's", attachment->folder);
  const std::string key = va::attachmentCacheKey(room, attachment->userId, attachment->fileName);
  if (key.size() != 32 || key.find_first_not_of("0123456789abcdef") != std::string::npos) fail("a key of another form", key);
  const fs::path root = "/cache/attachments";
  const fs::path place = root / attachment->folder / key / attachment->fileName;
  if (!below(root / attachment->folder / key, place) || !below(root, root / attachment->folder)) {
    fail("a cache place outside the attachments", place.string());
  }
  const std::string address = va::attachmentAddress(attachment->user.serverUid, key, attachment->fileName);
  if (address != "vlic://attachments/" + attachment->folder + "/" + key + "/" + attachment->fileName) {
    fail("an address that names another place", address);
  }
  if (const auto remote = va::remotePath(attachment->user.userKey, room, attachment->fileName)) {
    size_t segments = 0;
    for (const auto& piece : fs::path(*remote)) {
      ++segments;
      if (piece == "." || piece == ".." || piece.empty()) fail("a remote path that steps", *remote);
    }
    if (segments != 5) fail("a remote path of another shape", *remote);
  }
  const auto again = va::readDecentralAttachmentId(va::makeAttachmentId(attachment->userId, attachment->fileName));
  if (!again || again->userId != attachment->userId || again->fileName != attachment->fileName) {
    fail("an id made of the attachment reads otherwise", id);
  }
  return 0;
}
