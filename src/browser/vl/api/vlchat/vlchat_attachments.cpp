// Chat attachments of voice servers' chats: a file or data URL uploaded into the uploader's decentral file
// store (and copied into the local attachments cache), an attachment downloaded into that cache or to a path
// the page chose (an earlier download found again), and whether an attachment is on disk already. The
// transfers are the HTTPS file transfers of the uploader's voice server, with tokens of the chat's token
// service. Attachments of the central chat live in the account's file store: the account side fetches them into
// its cache folder "myvlft", from where a copy goes to a path the page chose.
#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "api/temporary_upload.h"
#include "api/vlchat/vlchat_attachment_names.h"
#include "api/vlchat/vlchat_domain.h"
#include "cef/url.h"
#include "binding/vl_binding_browser.h"
#include "decentral/decentral_filetransfer.h"
#include "decentral/filetransfer_store.h"
#include "decentral/token_cache.h"
#include "decentral/transfer_services.h"
#include "resources/resource_environment.h"
#include "shell/directories.h"
#include "shell/file_cache_db.h"
#include "shell/main_context.h"
#include "shell/utilities.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;
namespace va = vlchat_attachments;

using Attachment_Answer = Callback<uint32_t, std::string, std::string, uint64_t>;

// The file service's container of chat attachments.
constexpr char kChatAttachmentStore[] = "a543a0b8-fb30-8468-dc47-b5ff80eb9497";
constexpr size_t kDataUrlLimit = 5 * 1024 * 1024;

constexpr uint32_t kUndefined = 1;
constexpr uint32_t kConvertError = 1540;
constexpr uint32_t kNotConnected = 1794;
constexpr uint32_t kNotPossible = 1796;
constexpr uint32_t kInvalidPath = 2054;
constexpr uint32_t kFileExists = 2050;
constexpr uint32_t kFileNotFound = 2051;
constexpr uint32_t kIoError = 2052;
constexpr uint32_t kInvalidSize = 2057;

void bare(const Attachment_Answer& done, uint32_t code) { done(code, std::string(), std::string(), uint64_t{0}); }

fs::path cacheRoot() {
  if (auto environment = GetResourceEnvironment()) return environment->GetCacheDirectory();
  return GetCacheDirectory(*ProcessCommandLine());
}

// `folder` as va::attachmentFolderName gives it: relative, never empty, no piece stepping out; `key` as
// va::attachmentCacheKey gives it.
fs::path attachmentsFolder(const std::string& folder, const std::string& key) {
  return cacheRoot() / "attachments" / folder / key;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether the user's chat token may go to the token service of `domain`, which an attachment id names: only
// the user's own server (its chat user id) and the servers of the user's homebases are trusted with it. Any
// other domain, the server part of the room's id included, is whatever a member chose (anyone may make a room
// on a server of their own and invite the user there), and would get a token good in the user's name
// elsewhere.
bool tokenDomainTied(const std::string& domain, const std::string& ownUserId,
                     const std::shared_ptr<sync::I_VLChat_Sync>& sync) {
  const std::string wanted = lowerCase(domain);
  if (const auto own = va::parseDecentralUserId(ownUserId); !own.empty() && lowerCase(own.domain) == wanted) return true;
  if (sync) {
    for (const auto& homebase : sync->get_homebases()) {
      if (!homebase.url.empty() && lowerCase(homebase.url) == wanted) return true;
    }
  }
  return false;
}

uint64_t sizeOf(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool makeFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  fs::create_directories(folder, error);
  return fs::is_directory(folder, error);
}

// Where a download the page sent to `target` goes: there when its folder is there or can be made, else under
// the same name in the downloads folder; nothing when that folder is not there either.
std::optional<fs::path> usableTarget(const fs::path& target) {
  if (makeFolder(target.parent_path())) return target;
  const fs::path downloads = GetDownloadsDirectory();
  std::error_code error;
  if (downloads.empty() || !fs::is_directory(downloads, error)) return std::nullopt;
  return downloads / target.filename();
}

// Whether `path` lies below the cache root, both resolved (a ".." step or a link out of the cache counts as
// outside).
bool insideCache(const fs::path& path) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(cacheRoot(), error);
  if (error) return false;
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return false;
  const auto rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

std::shared_ptr<FileCacheDB> downloadedFiles() {
  MainContext* context = MainContext::Get();
  return context ? context->GetFileCacheDB() : nullptr;
}

std::shared_ptr<decentral::TokenCache_Impl> chatTokenCache() {
  return std::dynamic_pointer_cast<decentral::TokenCache_Impl>(decentral::getTokenCache());
}

// The HTTPS file transfer of the server that keeps the uploader's files.
std::shared_ptr<decentral::DecentralFiletransfer> transferOf(const va::Decentral_User& user) {
  const auto store = std::dynamic_pointer_cast<decentral::FiletransferStore_Impl>(
      decentral::FiletransferStore::get_instance());
  return store ? store->get_or_create(user.serverUid, user.domain) : nullptr;
}

// What a failed download wrote of the file: left in the cache it would pass for the attachment at the next
// request, left at a chosen path for the user's copy. A transfer that found a file there first (2050) wrote
// nothing, and that file stays.
void removePartialFile(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() == fs::file_type::regular) fs::remove(path, error);
}

void rememberDownload(const fs::path& path) {
  if (auto binding = VLBindingBrowser::instance()) binding->addDownloadedFile(path);
}

// The address with its last segment naming the file actually used.
std::string renamedAddress(std::string address, const std::string& fileName, const fs::path& used) {
  const auto at = address.rfind(fileName);
  if (at != std::string::npos) address.replace(at, std::string::npos, used.filename().string());
  return address;
}

// The file an account file address names below the cache folder "myvlft"; none for an address of another
// kind or one whose path would leave that folder.
std::optional<fs::path> accountCachedFile(const std::string& url) {
  constexpr std::string_view kPrefix = "vlic://myvlft/";
  if (url.size() <= kPrefix.size() || url.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  // The address carries each id percent-encoded.
  const fs::path relative =
      fs::path(cef::uri_decode(url.substr(kPrefix.size()), cef::Unescape_Url_Special_Chars_Except_Path_Separators))
          .lexically_normal();
  if (relative.is_absolute() || relative.empty() || *relative.begin() == "..") return std::nullopt;
  return cacheRoot() / "myvlft" / relative;
}

// The earlier download of the attachment recorded in the downloaded-files table, when its file is still there.
std::optional<fs::path> earlierDownload(const std::string& roomId, const std::string& messageId,
                                        const std::string& attachmentId) {
  const auto table = downloadedFiles();
  if (!table) return std::nullopt;
  const fs::path found = table->Find(roomId, messageId, attachmentId);
  if (found.empty() || !isRegularFile(found)) return std::nullopt;
  return found;
}

}  // namespace

std::string VLBindingBrowserVLChat::getChatAccessToken(uint32_t chatId) const {
  const auto request = reinterpret_cast<vlchat_openIdRequestToken_fn>(libraryFunction("vlchat_openIdRequestToken"));
  if (!request) return {};
  char* text = request(chatId);
  if (!text) return {};
  const std::string openId(text);
  if (const auto release = reinterpret_cast<vlchat_free_fn>(libraryFunction("vlchat_free"))) release(text);
  return va::chatAccessTokenText(openId);
}

void VLBindingBrowserVLChat::downloadAttachment(uint32_t chatId, std::string attachmentId, std::string storeFolder,
                                                std::string roomId, std::string targetPath, std::string messageId,
                                                Attachment_Answer done) {
  if (targetPath.find("..") != std::string::npos) return bare(done, kInvalidPath);
  if (va::isDecentralAttachmentId(attachmentId)) {
    return decentralDownloadAttachment(chatId, roomId, messageId, attachmentId, targetPath, std::move(done));
  }
  if (const auto found = earlierDownload(roomId, messageId, attachmentId)) {
    return done(0u, std::string(), found->string(), sizeOf(*found));
  }
  const auto account = accountServices().account;
  if (!account) return bare(done, va::kInvalidParameter);
  // A chosen path that is taken already gets the next free name; the page learns the one used.
  fs::path target;
  if (!targetPath.empty()) {
    const auto usable = usableTarget(targetPath);
    if (!usable) return bare(done, kIoError);
    target = va::uniqueFileName(*usable);
  }
  account->file_transfer_download_bytes(
      storeFolder, roomId, attachmentId,
      [done, target, roomId, messageId, attachmentId](bool ok, const std::string& url, const std::string& error) {
        if (!ok) return done(error == "illegal action" ? kFileNotFound : kUndefined, error, std::string(), uint64_t{0});
        const auto cached = accountCachedFile(url);
        if (!cached) return bare(done, kIoError);
        if (target.empty()) return done(0u, url, std::string(), sizeOf(*cached));
        // Never overwritten: a file that appeared there meanwhile stays as it is.
        if (isRegularFile(target)) return bare(done, kFileExists);
        std::error_code error_code;
        if (!fs::copy_file(*cached, target, fs::copy_options::none, error_code) || error_code) {
          return bare(done, kIoError);
        }
        if (const auto table = downloadedFiles()) table->Store(roomId, messageId, attachmentId, target.string());
        rememberDownload(target);
        done(0u, url, target.string(), sizeOf(target));
      });
}

void VLBindingBrowserVLChat::decentralDownloadAttachment(uint32_t chatId, const std::string& roomId,
                                                         const std::string& messageId,
                                                         const std::string& attachmentId,
                                                         const std::string& targetPath,
                                                         Attachment_Answer done) const {
  const auto attachment = va::readDecentralAttachmentId(attachmentId);
  if (!attachment) return bare(done, va::kInvalidParameter);
  const std::string& name = attachment->fileName;
  const std::string key = va::attachmentCacheKey(roomId, attachment->userId, name);
  std::string address = va::attachmentAddress(attachment->user.serverUid, key, name);

  fs::path target;
  if (targetPath.empty()) {
    const fs::path folder = attachmentsFolder(attachment->folder, key);
    if (!makeFolder(folder)) return bare(done, kIoError);
    target = folder / name;
    if (isRegularFile(target)) return done(0u, address, std::string(), sizeOf(target));
  } else {
    const auto usable = usableTarget(targetPath);
    if (!usable) return bare(done, va::kInvalidParameter);
    target = *usable;
  }
  if (const auto found = earlierDownload(roomId, messageId, attachmentId)) {
    rememberDownload(*found);
    return done(0u, renamedAddress(address, name, *found), found->string(), sizeOf(*found));
  }
  const fs::path free = va::uniqueFileName(target);
  if (free != target) address = renamedAddress(address, name, free);
  target = free;

  std::string ownUserId;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    if (const auto it = m_connections.find(chatId); it != m_connections.end()) ownUserId = it->second->connectResult2;
  }
  if (!tokenDomainTied(attachment->user.domain, ownUserId, accountServices().sync)) {
    log().warn("Not asking {} for an attachment's token: not one of the user's servers",
               attachment->user.domain);
    return bare(done, kNotPossible);
  }
  const auto transfer = transferOf(attachment->user);
  if (!transfer) return bare(done, kNotPossible);
  const auto remote = va::remotePath(attachment->user.userKey, roomId, name);
  if (!remote) return bare(done, va::kInvalidParameter);
  const std::string accessToken = getChatAccessToken(chatId);
  if (accessToken.empty()) return bare(done, kConvertError);
  const auto tokens = chatTokenCache();
  if (!tokens) return bare(done, kNotPossible);
  tokens->get_or_request_token(
      attachment->user.serverUid, attachment->userId, roomId, accessToken,
      [transfer, remote = *remote, target, address, done, roomId, messageId, attachmentId](uint32_t code,
                                                                                         const std::string& token) {
        if (code != 0) return bare(done, code);
        transfer->download_file(
            token, kChatAttachmentStore, target.string(), remote, 0,
            [target, address, done, roomId, messageId, attachmentId](uint32_t result, auto, uint64_t size) {
              const bool cached = insideCache(target);
              if (result != 0 && result != kFileExists) removePartialFile(target);
              done(result, address, cached ? std::string() : target.string(), size);
              if (result != 0) return;
              if (!cached) {
                if (const auto table = downloadedFiles()) table->Store(roomId, messageId, attachmentId, target.string());
              }
              rememberDownload(target);
            },
            nullptr);
      });
}

void VLBindingBrowserVLChat::vlchat_isAttachmentCached(uint32_t chatId, std::string attachmentId,
                                                       std::string storeFolder, std::string roomId,
                                                       std::string messageId,
                                                       Callback<bool, std::string, std::string> done) {
  (void)chatId;
  if (!va::isDecentralAttachmentId(attachmentId)) {
    const auto account = accountServices().account;
    if (!account) return done(false, std::string(), std::string());
    return account->file_transfer_is_cached(
        storeFolder, roomId, messageId, attachmentId,
        [done](bool found, const std::string& url, const std::string& path) { done(found, url, path); });
  }
  const auto attachment = va::readDecentralAttachmentId(attachmentId);
  if (!attachment) return done(false, std::string(), std::string());
  const std::string key = va::attachmentCacheKey(roomId, attachment->userId, attachment->fileName);
  const std::string address = va::attachmentAddress(attachment->user.serverUid, key, attachment->fileName);
  if (const auto found = earlierDownload(roomId, messageId, attachmentId)) {
    rememberDownload(*found);
    return done(true, renamedAddress(address, attachment->fileName, *found), found->string());
  }
  if (isRegularFile(attachmentsFolder(attachment->folder, key) / attachment->fileName)) {
    return done(true, address, std::string());
  }
  done(false, std::string(), std::string());
}

void VLBindingBrowserVLChat::vlchat_uploadAttachment(uint32_t chatId, std::string roomId, std::string input,
                                                     std::string fileName, Attachment_Answer done) {
  // A page's data URL is written to a private copy first; a file is sent from where it is.
  std::shared_ptr<TemporaryUpload> copy;
  fs::path source = input;
  if (!isRegularFile(source)) {
    if (!fileName.empty() && !va::isPlainFileName(fileName)) return bare(done, va::kInvalidFileName);
    std::string content;
    try {
      // Not a regular file: a data URL, or a path that must not hold the UI thread (a FIFO, a device).
      content = ReadRegularFileContents(input, kDataUrlLimit);
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      if (what == "file too large") return bare(done, kInvalidSize);
      if (what == "invalid file path") return bare(done, kInvalidPath);
      if (what == "failed to read file") return bare(done, kIoError);
      return bare(done, kUndefined);
    } catch (const std::exception&) {
      return bare(done, va::kInvalidParameter);
    }
    const std::string name = fileName.empty() ? GenerateRandomString(10) + ".png" : fileName;
    auto written = TemporaryUpload::write(content, name);
    if (!written) return bare(done, kIoError);
    copy = std::shared_ptr<TemporaryUpload>(new TemporaryUpload(std::move(*written)), [](TemporaryUpload* upload) {
      upload->remove();
      delete upload;
    });
    source = copy->file();
  }
  std::string userId;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    const auto it = m_connections.find(chatId);
    if (it == m_connections.end()) return bare(done, kNotConnected);
    userId = it->second->connectResult2;
  }
  const std::string name = source.filename().string();
  if (va::checkUploadName(name) != 0) return bare(done, va::kInvalidFileName);
  const auto user = va::parseDecentralUserId(userId);
  // The id answered names the server's cache folder; one that names none would be refused by every reader.
  const auto cacheFolder = va::attachmentFolderName(user.serverUid);
  if (user.empty() || !cacheFolder) return bare(done, va::kInvalidParameter);
  const auto transfer = transferOf(user);
  if (!transfer) return bare(done, kNotPossible);
  const std::string accessToken = getChatAccessToken(chatId);
  if (accessToken.empty()) return bare(done, kConvertError);
  const auto remote = va::remotePath(user.userKey, roomId, name);
  if (!remote) return bare(done, va::kInvalidParameter);
  const auto tokens = chatTokenCache();
  if (!tokens) return bare(done, kNotPossible);
  // The sender's own copy goes where a download of the id in this room looks, under its own key.
  const fs::path ownCopy = attachmentsFolder(*cacheFolder, va::attachmentCacheKey(roomId, userId, name));
  tokens->get_or_request_token(
      user.domain, user.userKey, accessToken,
      [transfer, source, remote = *remote, copy, done, userId, name, ownCopy](uint32_t code, const std::string& token) {
        if (code != 0) return bare(done, code);
        transfer->upload_file(
            token, kChatAttachmentStore, source.string(), remote, 0,
            [source, copy, done, userId, name, ownCopy](uint32_t result, auto, uint64_t size) mutable {
              // The store holds these bytes under the id now, also when an earlier upload of the name was there.
              if (result == 0 && makeFolder(ownCopy)) {
                std::error_code ignored;
                fs::copy_file(source, ownCopy / name, fs::copy_options::overwrite_existing, ignored);
              }
              copy.reset();
              done(result, va::makeAttachmentId(userId, name), name, size);
            },
            nullptr);
      });
}

}  // namespace com::velmora::client::ui
