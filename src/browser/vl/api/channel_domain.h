// The channel domain of the page's API, one part of the binding object: the connection's channel tree as the
// voice library holds it, channel edits (the icon through the "i_icon_id" permission), moves, descriptions and
// password checks, the voice server's channel files (lists, deletions, folders, moves, downloads, uploads and
// cancels), and the channel passwords the connection remembers. Channel ids cross the API as decimal text. Every
// request to the server is registered under a return code tagged with its connection before it is sent, so each
// callback is answered exactly once: by the server, by the library's refusal at once, or with 1794 when the
// connection goes; a transfer is answered once by the connection's transfer manager, or by the HTTPS file
// service's or object store's transfer objects, which the program has none of yet (those refuse as "not
// implemented"; the object-store listing goes through the voice library and works).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/vl_api_binding_base.h"
#include "cef/ref_counted.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;
class FiletransferManager;

// A transfer's continuations: the result (code, when, size) once, and the progress (file size, bytes done, start,
// report time), released right after the result.
using ChannelTransferDone = Callback<uint32_t, TimePoint, uint64_t>;
using ChannelTransferProgress = PersistentCallback<uint64_t, uint64_t, TimePoint, TimePoint>;

// A channel id sent as text: (the number, true) for a whole unsigned decimal number of 64 bits, else (0, false)
// ("12a" names no channel, not channel 12).
inline std::pair<uint64_t, bool> readChannelId(const std::string& text) {
  const auto parsed = video::parse_unsigned(text);
  return {parsed.second ? parsed.first : 0, parsed.second};
}

// Whether a path of channel 0 names one of the server's icons ("/icons/<name>"), which the server keeps at the
// top of that channel's storage.
inline bool isServerIconPath(uint64_t channelId, const std::string& path) {
  return channelId == 0 && path.size() >= 7 && path.rfind("/icons/", 0) == 0;
}

// The object-store listing's message to the voice library: {"cmd":"s3ListFiles","payload":{"channelId",
// "channelPassword","connectionId"},"returnCode"}, compact, members in that order, the connection id a number.
std::string objectStoreListRequest(uint64_t connectionId, const std::string& channelId, const std::string& password,
                                   const std::string& returnCode);

class VLBindingBrowserChannel : public VLBindingBaseChannel<VLBindingBrowserChannel> {
 public:
  explicit VLBindingBrowserChannel(VLBindingBrowser* core) : m_core(core) {}

  // ---- the channel tree (channel_queries.cpp); each answers at once, nothing is sent ----
  // (0, ids in the library's order), or the library's code with no ids.
  void getChannelList(uint64_t connectionId, Callback<uint32_t, std::vector<std::string>> done) override;
  // The clients of the channel; an empty list for an id text that is no whole number or a channel the library
  // cannot list.
  void getChannelClientList(uint64_t connectionId, std::string channelId,
                            Callback<std::vector<std::string>> done) override;
  // (code, parent id); an id text that is no whole number asks for channel 0.
  void getParentChannelOfChannel(uint64_t connectionId, std::string channelId,
                                 Callback<uint32_t, std::string> done) override;
  // (0, the channel's readable properties; never its password, salt or file path).
  void getChannelInfo(uint64_t connectionId, std::string channelId, Callback<uint32_t, PropertyMap> done) override;
  // {"rootChannels", "subChannels"}; an empty map (and a log line with the library's text) when the channels
  // form no tree.
  void getChannels(uint64_t connectionId, Callback<PropertyMap> done) override;

  // ---- edits and moves (channel_edits.cpp) ----
  // Records the values in the connection's channel edit (a key per result code); "iconId" goes out at once as
  // the channel's "i_icon_id" permission (0 removes it) and leaves no entry.
  void setChannelProperties(uint64_t connectionId, std::string channelId, PropertyMap properties,
                            Callback<PropertyMap> done) override;
  // Sends the recorded values as one "channeledit"; 1540 at once for an id text that is no whole number.
  void flushChannelUpdates(uint64_t connectionId, std::string channelId, Callback<uint32_t> done) override;
  // Within the current parent the new order goes out as a "channeledit", under another parent as a
  // "channelmove". Parent and order read as the C library reads unsigned numbers (trailing characters
  // ignored); a text without digits or beyond 64 bits answers 1540.
  void moveChannel(uint64_t connectionId, std::string channelId, std::string newParentId, std::string order,
                   Callback<uint32_t> done) override;
  // The server's code only; the description itself arrives as a channel update.
  void requestChannelDescription(uint64_t connectionId, std::string channelId, Callback<uint32_t> done) override;
  // 0 when the server accepts the password; 1540 at once for an id text that is no whole number. The
  // remembered passwords are not touched.
  void validateChannelPassword(uint64_t connectionId, std::string channelId, std::string password,
                               Callback<uint32_t> done) override;

  // ---- the voice server's channel files (channel_files.cpp) ----
  // An empty password of a protected channel is replaced by the one remembered for it; a password the server
  // accepted (0, 3, 1281) is remembered, one it refused (781) forgotten.
  // ({"error", "message", "extra_message"}, the folder's entries by name); equal requests wait for one list.
  void requestFileList(uint64_t connectionId, std::string channelId, std::string password, std::string path,
                       Callback<PropertyMap, PropertyMap> done) override;
  // On channel 0 (the server's icons) a path under "/icons/" goes out without that folder.
  void deleteFiles(uint64_t connectionId, std::string channelId, std::string password, std::vector<std::string> paths,
                   Callback<uint32_t> done) override;
  void createFolder(uint64_t connectionId, std::string channelId, std::string password, std::string path,
                    Callback<uint32_t> done) override;
  void moveFile(uint64_t connectionId, std::string channelId, std::string password, std::string targetChannelId,
                std::string targetPassword, std::string oldPath, std::string newPath, Callback<uint32_t> done) override;

  // ---- the voice server's channel file transfers (channel_transfers.cpp) ----
  // The page's event when a download was saved under a free name: {"connectionId", "key": the transfer's key,
  // "path": where the file is}.
  static constexpr char kSavedAsEvent[] = "channelFileSavedAs";
  // Downloads the remote file into the local folder (the page's, else the download-location preference, else
  // the downloads folder; a missing one is made with its parents). The transfer's key is that folder joined with
  // the file's name; on success that path joins the list of downloaded files. Two downloads of one key share
  // one transfer. When a file of that name is there already and neither `overwrite` nor `resume` was asked, the
  // person's file stays: the download is written in a private folder beside it and, once whole, takes the first
  // free name ("film (1).mkv", "film (2).mkv", ...), which joins the downloaded files and is told the page
  // (kSavedAsEvent) before the answer.
  void downloadFile(uint64_t connectionId, std::string channelId, std::string password, std::string remotePath,
                    std::string localFolder, bool overwrite, bool resume, ChannelTransferDone done,
                    ChannelTransferProgress progress) override;
  // Uploads a local file, or the bytes of a base64 data URL from a private temporary copy removed at the end. On
  // channel 0 a path under "/icons/" stores an icon (at most 10 MiB) named by the CRC-32 of its bytes.
  void uploadFile(uint64_t connectionId, std::string channelId, std::string password, std::string localSource,
                  std::string remotePath, bool overwrite, bool resume, ChannelTransferDone done,
                  ChannelTransferProgress progress) override;
  // Cancels the transfer of that local path (0), or answers 2053 when there is none; the transfer's own result
  // then says how it ended (2066 deleted, 2067 kept).
  void cancelFile(uint64_t connectionId, std::string channelId, std::string localPath, bool deleteFile,
                  Callback<uint32_t> done) override;
  // The connection's queued and running channel-file transfers (icons and avatars left out): 0 and for each
  // {"key": its local path, "channelId", "name" on the server, "upload", "size", "done"}; 1024 for an unknown
  // connection. A page loaded again finds the transfers of its connections so.
  void getFileTransfers(uint64_t connectionId, Callback<uint32_t, std::vector<PropertyMap>> done) override;
  // Follows the transfer of that local path (a key of getFileTransfers) with new continuations, as the ones of
  // its start do: they hear its progress and its end. 2053 at once when no transfer has the key, 1024 for an
  // unknown connection.
  void followFileTransfer(uint64_t connectionId, std::string localPath, ChannelTransferDone done,
                          ChannelTransferProgress progress) override;

  // ---- the HTTPS file service's channel files (channel_https_files.cpp) ----
  // Each asks the token cache for the token of the channel (on channel 0: of the icons under "/icons/" or
  // "icons/", of the avatars for a path holding "avatar_") and hands the work to the connection's transfer
  // object; 2 ("not implemented") for a server without one, 1796 when the process has no token cache. An
  // empty password of a protected channel is replaced by the remembered one, and the token's answer keeps
  // the remembered password in step. A remote path ending in "/" names a folder (its ".vlfolder" object).
  void decentralDownload(uint64_t connectionId, std::string channelId, std::string password, std::string localPath,
                         std::string remotePath, uint64_t resumeOffset, ChannelTransferDone done,
                         ChannelTransferProgress progress) override;
  // Uploads a local file or a data URL's bytes (a private copy, gone at the end), or with an empty source and a
  // folder path makes the folder. An icon of channel 0 is stored as "icons/icon_" and its CRC-32.
  void decentralUpload(uint64_t connectionId, std::string channelId, std::string password, std::string localSource,
                       std::string remotePath, ChannelTransferDone done, ChannelTransferProgress progress) override;
  void decentralDelete(uint64_t connectionId, std::string channelId, std::string password, std::string remotePath,
                       Callback<uint32_t> done) override;
  // (the service's code, its answer); channel 0 lists the icons.
  void decentralGetFileList(uint64_t connectionId, std::string channelId, std::string password,
                            Callback<uint32_t, PropertyMap> done) override;
  // 0 when a transfer of the file was found (it then ends with 2066), 3 when none.
  void decentralCancelFile(uint64_t connectionId, std::string channelId, std::string remotePath, bool deleteFile,
                           Callback<uint32_t> done) override;

  // ---- the object store's channel files (channel_https_files.cpp) ----
  // Through the process's object-store service, which parses the channel id and answers through the handlers;
  // 2 ("not implemented") while the process has none. The listing is a message to the voice library, answered
  // with the server's reply map.
  void s3Download(uint64_t connectionId, std::string channelId, std::string password, std::string localPath,
                  std::string objectKey, uint64_t resumeOffset, ChannelTransferDone done,
                  ChannelTransferProgress progress) override;
  void s3Upload(uint64_t connectionId, std::string channelId, std::string password, std::string localSource,
                std::string objectKey, ChannelTransferDone done, ChannelTransferProgress progress) override;
  void s3GetFileList(uint64_t connectionId, std::string channelId, std::string password,
                     Callback<uint32_t, PropertyMap> done) override;
  void s3Delete(uint64_t connectionId, std::string channelId, std::string password, std::string objectKey,
                Callback<uint32_t> done) override;
  void s3CancelFile(uint64_t connectionId, std::string channelId, std::string objectKey, bool deleteFile,
                    Callback<uint32_t> done) override;

  // ---- remembered channel passwords (UI thread; the connection's own lock) ----
  // Whether the channel's password flag is set.
  bool haveCachedPassword(uint64_t connectionId, uint64_t channelId) const;
  // The remembered password (empty when none) of a protected channel; nothing for another channel.
  std::optional<std::string> cachedPassword(uint64_t connectionId, uint64_t channelId) const;
  // Remembers a non-empty password for the channel, replacing an older one; an empty one changes nothing.
  void updateCachedPassword(uint64_t connectionId, uint64_t channelId, const std::string& password);
  void removeCachedPassword(uint64_t connectionId, uint64_t channelId);

 private:
  // The page's password, or for an empty one that of a protected channel remembered.
  std::string passwordToSend(uint64_t connectionId, uint64_t channelId, const std::string& password) const;
  // Keeps the remembered password in step with the server's answer to a command that carried `sent`.
  void notePasswordAnswer(uint64_t connectionId, uint64_t channelId, const std::string& sent, uint32_t error);
  // The continuation of a file command on one channel: the password bookkeeping, then the page's code.
  std::function<void(uint32_t, const std::string&, const PropertyMap&)> answerNotingPassword(
      uint64_t connectionId, uint64_t channelId, std::string sent, Callback<uint32_t> done);

  // The connection's transfer manager (logged under `operation` when there is no record).
  com::velmora::cef::Ref_Ptr<FiletransferManager> transferManager(const char* operation, uint64_t connectionId) const;
  // Where a download goes: the requested folder, else the preference's, else the downloads folder.
  std::filesystem::path downloadFolder(const std::string& requested) const;

  VLBindingBrowser* const m_core;
};

}  // namespace com::velmora::client::ui
