// The names the chat attachments travel under: decentral attachment ids (the Base64 of the uploader's
// decentral user id, ":" and the file name), decentral user ids ("@vl_<user key>_<server uid>:<domain>"),
// the remote path of an attachment in the uploader's file store, the checks of the names a page or a peer
// hands in, the chat access token text, and the first free variant of a local file name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace com::velmora::client::ui::vlchat_attachments {

inline constexpr uint32_t kInvalidParameter = 1538;
inline constexpr uint32_t kInvalidFileName = 2048;

// A decentral user id's parts; all empty for an id that is not of the decentral form.
struct Decentral_User {
  std::string domain;
  std::string serverUid;
  std::string userKey;
  bool empty() const { return domain.empty() || serverUid.empty() || userKey.empty(); }
  bool operator==(const Decentral_User&) const = default;
};

// The domain after the first ":", the user key and server uid as the second and third "_" pieces before it
// (later pieces ignored). Empty for an id without "@vl_", with "@vl_local", without ":" or with fewer than three
// pieces.
Decentral_User parseDecentralUserId(const std::string& userId);

// The Base64 text of "<user id>:<file name>".
std::string makeAttachmentId(const std::string& userId, const std::string& fileName);

// A decentral attachment id read: the uploader, the folder of its server's attachments (see
// attachmentFolderName) and the file.
struct Decentral_Attachment {
  std::string userId;
  Decentral_User user;
  std::string fileName;
  std::string folder;
};

// Whether the id's decoded text splits at ":" into exactly three parts (else the attachment is central).
bool isDecentralAttachmentId(const std::string& attachmentId);
// The attachment the id names, or nothing (1538) when it is not decentral, its user id is not of the decentral
// form, its server uid names no folder (see attachmentFolderName) or its file name is no plain file name (see
// isPlainFileName).
std::optional<Decentral_Attachment> readDecentralAttachmentId(const std::string& attachmentId);

// A name that can stand as one path component below a folder of ours: not empty, not "." or "..", without "/",
// "\" or NUL.
bool isPlainFileName(const std::string& name);

// The folder below "attachments" in the cache that holds a server's attachments: "attachments/<server uid>/"
// read as a relative path. A server uid is Base64 text and holds "/" about every third time, anywhere and also
// first, so the uid's "/"-separated pieces become nested folders, empty pieces dropped ("/ab+/cd=" is
// "ab+/cd="). Nothing when a piece is "." or "..", holds "\" or NUL, or no piece is left: such a uid would name a
// folder outside its own.
std::optional<std::string> attachmentFolderName(const std::string& serverUid);

// 0 for a name an upload may carry (also the empty name), else 2048: a byte from 0x01 to 0x17 or one of
// " # $ % & ' * + , : ; < = > ? @ [ \ ] ^ ` { | } ~.
uint32_t checkUploadName(const std::string& name);

// The local part (between the sigil and the first ":") and the server part (after it) of a room id; nothing
// without ":".
std::optional<std::pair<std::string, std::string>> roomParts(const std::string& roomId);

// "<user key>/<room server part>/rooms/<room local part>/<file name>"; nothing when the room id has no ":" or
// a part is no plain file name (so no part can step into another folder of the store). The file transfer
// percent-encodes each segment when it builds the address.
std::optional<std::string> remotePath(const std::string& userKey, const std::string& roomId,
                                      const std::string& fileName);

// The chat access token text the file service takes, {"HomeServer": ..., "Token": ...} in this order, from the
// chat library's OpenID token text; empty when that is not JSON or lacks "access_token" or "matrix_server_name"
// as texts.
std::string chatAccessTokenText(const std::string& openIdToken);

// The path itself, or while that is an existing regular file the first of "<stem>_1<ext>", "<stem>_2<ext>", ...
// that is not (a folder or another kind of file ends the search).
std::filesystem::path uniqueFileName(const std::filesystem::path& path);

// The folder, below its server's folder, that holds one cached decentral attachment: 32 lower-case hexadecimal
// digits of the SHA-256 of the room id's length in decimal, ":", the room id and the attachment's text ("<user
// id>:<file name>"). Each sender's file of a name, in each room, has a place of its own: a file name alone would
// let one member's "contract.pdf" stand for everyone's.
std::string attachmentCacheKey(const std::string& roomId, const std::string& userId, const std::string& fileName);

// The page's address of a cached decentral attachment: "vlic://attachments/<folder>/<key>/<file name>", the
// folder as attachmentFolderName gives it for the server uid, the key as attachmentCacheKey gives it.
std::string attachmentAddress(const std::string& serverUid, const std::string& key, const std::string& fileName);

}  // namespace com::velmora::client::ui::vlchat_attachments
