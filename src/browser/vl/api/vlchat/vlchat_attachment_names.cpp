/*
 * Converts between the ids chat attachments carry and the paths, addresses and keys built from
 * them. Reading an attachment id decodes it, splits the text, parses the uploader's user id and
 * checks both the folder and the file name before anything is returned, so callers can join the
 * results to a cache path. The functions share no state and need no call order. Refusals come back
 * as empty values or a code, and only the search for a free file name looks at the disk.
 */
#include "api/vlchat/vlchat_attachment_names.h"

#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "shell/utilities.h"

namespace com::velmora::client::ui::vlchat_attachments {
namespace {

constexpr std::string_view kDecentralPrefix = "@vl_";
constexpr std::string_view kLocalPrefix = "@vl_local";
constexpr std::string_view kForbiddenInUploadNames = "\"#$%&'*+,:;<=>?@[\\]^`{|}~";

// The pieces are copied into strings of their own, so the result does not depend on the local
// decoded text.
std::vector<std::string> decodedParts(const std::string& attachmentId) {
  const std::string text = Base64Decode(attachmentId.data(), attachmentId.size());
  std::vector<std::string> parts;
  for (const auto piece : SplitString(text, ":")) parts.emplace_back(piece);
  return parts;
}

}  // namespace

Decentral_User parseDecentralUserId(const std::string& userId) {
  if (userId.compare(0, kDecentralPrefix.size(), kDecentralPrefix) != 0) return {};
  // The local form also starts with "@vl_", so it has to be excluded separately after the first
  // test.
  if (userId.compare(0, kLocalPrefix.size(), kLocalPrefix) == 0) return {};
  const auto colon = userId.find(':');
  if (colon == std::string::npos) return {};
  const auto pieces = SplitString(std::string_view(userId).substr(0, colon), "_");
  if (pieces.size() < 3) return {};
  // Piece 0 is "@vl", so "@vl_k1_s9:chat.test" gives domain "chat.test", server uid "s9" and user
  // key "k1".
  return {userId.substr(colon + 1), std::string(pieces[2]), std::string(pieces[1])};
}

std::string makeAttachmentId(const std::string& userId, const std::string& fileName) {
  return Base64Encode(userId + ":" + fileName);
}

// The user id brings one ":" and the join adds the second, so "@vl_k1_s9:chat.test:a.png" has
// three parts. A ":" in the file name would make a fourth, and checkUploadName refuses it.
bool isDecentralAttachmentId(const std::string& attachmentId) { return decodedParts(attachmentId).size() == 3; }

std::optional<Decentral_Attachment> readDecentralAttachmentId(const std::string& attachmentId) {
  const auto parts = decodedParts(attachmentId);
  if (parts.size() != 3) return std::nullopt;
  Decentral_Attachment attachment{parts[0] + ":" + parts[1], {}, parts[2], {}};
  attachment.user = parseDecentralUserId(attachment.userId);
  if (attachment.user.empty()) return std::nullopt;
  // Both name a folder or file below the attachments cache.
  auto folder = attachmentFolderName(attachment.user.serverUid);
  if (!folder || !isPlainFileName(attachment.fileName)) return std::nullopt;
  attachment.folder = std::move(*folder);
  return attachment;
}

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given because the NUL would otherwise end the literal and drop out of the set.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::optional<std::string> attachmentFolderName(const std::string& serverUid) {
  std::string folder;
  for (const auto piece : SplitString(serverUid, "/")) {
    if (piece.empty()) continue;
    if (!isPlainFileName(std::string(piece))) return std::nullopt;
    if (!folder.empty()) folder += '/';
    folder += piece;
  }
  if (folder.empty()) return std::nullopt;
  return folder;
}

// Passing is not enough for a path: "/", "." and the empty name get through here and are refused
// by remotePath.
uint32_t checkUploadName(const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x01 && byte <= 0x17) || kForbiddenInUploadNames.find(c) != std::string_view::npos) {
      return kInvalidFileName;
    }
  }
  return 0;
}

std::optional<std::pair<std::string, std::string>> roomParts(const std::string& roomId) {
  const auto colon = roomId.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // "!abc:chat.test" gives "abc" and "chat.test"; later colons stay in the server part. With the
  // colon first, colon - 1 would wrap around and take the rest of the id as local part.
  return std::make_pair(colon == 0 ? std::string() : roomId.substr(1, colon - 1), roomId.substr(colon + 1));
}

std::optional<std::string> remotePath(const std::string& userKey, const std::string& roomId,
                                      const std::string& fileName) {
  const auto room = roomParts(roomId);
  if (!room) return std::nullopt;
  // Empty parts fail too, so a room id such as "!:chat.test" has no path.
  for (const auto* part : {&userKey, &room->first, &room->second, &fileName}) {
    if (!isPlainFileName(*part)) return std::nullopt;
  }
  return userKey + "/" + room->second + "/rooms/" + room->first + "/" + fileName;
}

std::string chatAccessTokenText(const std::string& openIdToken) {
  const auto parsed = nlohmann::json::parse(openIdToken, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  const auto token = parsed.find("access_token");
  const auto server = parsed.find("matrix_server_name");
  if (token == parsed.end() || server == parsed.end() || !token->is_string() || !server->is_string()) return {};
  // Written by hand: the members keep this order.
  const auto quoted = [](const nlohmann::json& value) {
    // dump adds the quotes and escapes; the replace handler keeps it from throwing on invalid
    // UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "{\"HomeServer\":" + quoted(*server) + ",\"Token\":" + quoted(*token) + "}";
}

std::filesystem::path uniqueFileName(const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  std::error_code error;
  for (uint64_t n = 1; std::filesystem::is_regular_file(candidate, error); ++n) {
    // Built from the original path each time, so "a.png" is followed by "a_1.png" and "a_2.png",
    // not "a_1_2.png". The name is not reserved.
    candidate = path.parent_path() / (path.stem().string() + "_" + std::to_string(n) + path.extension().string());
  }
  return candidate;
}

std::string attachmentCacheKey(const std::string& roomId, const std::string& userId, const std::string& fileName) {
  // The length marks where the room id ends: "ab" with "c" starts "2:abc", "a" with "bc" starts
  // "1:abc".
  const std::string text = std::to_string(roomId.size()) + ":" + roomId + userId + ":" + fileName;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16) return {};
  return HexEncode(digest, 16);
}

std::string attachmentAddress(const std::string& serverUid, const std::string& key, const std::string& fileName) {
  return "vlic://attachments/" + attachmentFolderName(serverUid).value_or(serverUid) + "/" + key + "/" + fileName;
}

}  // namespace com::velmora::client::ui::vlchat_attachments
