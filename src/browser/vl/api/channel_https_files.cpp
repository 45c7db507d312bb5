// Channel files on the HTTPS file service and in the object store. The methods check and prepare their
// arguments here, on the UI thread; the transfers themselves, their tokens and their answers belong to the
// process's transfer services, whose handlers may run on threads of their own. Each continuation keeps the
// binding alive until it has answered.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/channel_domain.h"
#include "api/return_code_request.h"
#include "api/upload_source.h"
#include "binding/vl_binding_browser.h"
#include "decentral/s3_file_transfer.h"
#include "decentral/transfer_services.h"
#include "shell/directories.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

using decentral::TokenKind;

constexpr uint32_t kOkNothingToDo = 3;
constexpr std::string_view kFolderMarker = ".vlfolder";

bool endsWithSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

// Where a remote path of a channel lies and which token it needs: (0, the channel's identifier, Channel) for a
// channel; on channel 0 the icon store for a path beginning `iconPrefix`, the avatar store for one holding
// "avatar_", else 768. A channel whose identifier cannot be read gives the read's code.
struct HttpsStore {
  uint32_t error = 0;
  std::string channelUid;
  TokenKind kind = TokenKind::Channel;
};
HttpsStore storeOf(uint64_t connectionId, uint64_t channelId, const std::string& remotePath,
                   std::string_view iconPrefix) {
  if (channelId != 0) {
    auto read = clientlib::getChannelUniqueId(connectionId, channelId);
    return {read.first, std::move(read.second), TokenKind::Channel};
  }
  if (remotePath.rfind(iconPrefix, 0) == 0) return {0, std::string(decentral::kIconPseudoChannel), TokenKind::Icons};
  if (remotePath.find("avatar_") != std::string::npos) return {0, std::string(decentral::kAvatarPseudoChannel), TokenKind::Avatars};
  return {kErrorInvalidChannelId, std::string(), TokenKind::Channel};
}

// Where a download goes: the page's path when its folder exists or can be made, else the downloads folder with
// the file's name; nothing when neither can be used.
std::optional<fs::path> downloadTarget(const fs::path& local) {
  std::error_code error;
  const fs::path folder = local.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, error);
    if (fs::is_directory(folder, error)) return local;
  }
  const fs::path downloads = GetDownloadsDirectory();
  if (!fs::is_directory(downloads, error)) return std::nullopt;
  return downloads / local.filename();
}

// The source of an upload to a channel whose id parsed (`channelRead`) under a remote path, prepared; null when
// the upload was refused (and answered, the progress released first).
std::shared_ptr<ChannelUploadSource> preparedUpload(bool channelRead, const std::string& localSource,
                                                    const std::string& remotePath, ChannelTransferDone done,
                                                    ChannelTransferProgress progress) {
  auto source =
      std::make_shared<ChannelUploadSource>(std::make_shared<TransferAnswer>(std::move(done), std::move(progress)));
  uint32_t refusal = 0;
  if (!channelRead) {
    refusal = kErrorInvalidChannelId;
  } else if (remotePath.empty()) {
    refusal = kErrorInvalidParameter;
  } else {
    refusal = source->prepare(localSource, remotePath);
  }
  if (refusal == 0) return source;
  source->finish(refusal);
  return nullptr;
}

}  // namespace

std::string objectStoreListRequest(uint64_t connectionId, const std::string& channelId, const std::string& password,
                                   const std::string& returnCode) {
  // Members in alphabetical order (the object type sorts them), written compactly, text outside ASCII as UTF-8.
  const nlohmann::json message = {
      {"cmd", "s3ListFiles"},
      {"payload", {{"channelId", channelId}, {"channelPassword", password}, {"connectionId", connectionId}}},
      {"returnCode", returnCode}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- the HTTPS file service ----

void VLBindingBrowserChannel::decentralDownload(uint64_t connectionId, std::string channelId, std::string password,
                                                std::string localPath, std::string remotePath, uint64_t resumeOffset,
                                                ChannelTransferDone done, ChannelTransferProgress progress) {
  auto answer = std::make_shared<TransferAnswer>(std::move(done), std::move(progress));
  const auto channel = readChannelId(channelId);
  if (!channel.second) return answer->answer(kErrorInvalidChannelId);
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  auto transfer = decentral::FiletransferStore::transferFor(connectionId);
  if (!transfer) return answer->answer(ERROR_not_implemented);
  // The identifier of the channel as the library reports it, channel 0 included.
  auto [readError, channelUid] = clientlib::getChannelUniqueId(connectionId, channel.first);
  if (readError != 0) return answer->answer(readError);
  // The token's kind; the transfer itself keeps the identifier read above, channel 0's too.
  TokenKind kind = TokenKind::Channel;
  if (channel.first == 0) {
    const HttpsStore store = storeOf(connectionId, 0, remotePath, "/icons/");
    if (store.error != 0) return answer->answer(store.error);
    kind = store.kind;
  }
  const auto target = downloadTarget(fs::path(localPath));
  if (!target) return answer->answer(kErrorFileIo);
  const auto tokens = decentral::getTokenCache();
  if (!tokens) return answer->answer(kErrorNotPossible);

  cef::Ref_Ptr<VLBindingBrowser> keep(m_core);
  const std::string local = target->string();
  tokens->getToken(
      connectionId, channel.first, sent, kind,
      [this, keep, connectionId, channel = channel.first, sent, transfer, channelUid = channelUid, local, remotePath,
       resumeOffset, answer](uint32_t error, const std::string& token) {
        notePasswordAnswer(connectionId, channel, sent, error);
        if (error != 0) return answer->answer(error);
        transfer->download_file(
            token, channelUid, local, remotePath, resumeOffset,
            [keep, local, answer](uint32_t code, TimePoint at, uint64_t size) {
              if (code == 0) keep->addDownloadedFile(local);
              answer->answer(code, at, size);
            },
            progressTo(answer));
      });
}

void VLBindingBrowserChannel::decentralUpload(uint64_t connectionId, std::string channelId, std::string password,
                                              std::string localSource, std::string remotePath,
                                              ChannelTransferDone done, ChannelTransferProgress progress) {
  const auto channel = readChannelId(channelId);
  const auto source = preparedUpload(channel.second, localSource, remotePath, std::move(done), std::move(progress));
  if (!source) return;
  std::error_code error;
  if (!localSource.empty() && !fs::exists(fs::path(source->localFile()), error)) {
    return source->finish(kErrorFileNotFound);
  }
  // A folder is made by uploading its marker object with no source; a file needs one.
  if (endsWithSlash(remotePath)) {
    if (!localSource.empty()) return source->finish(kErrorInvalidParameter);
    remotePath += kFolderMarker;
  } else if (localSource.empty()) {
    return source->finish(kErrorInvalidParameter);
  }
  if (isServerIconPath(channel.first, remotePath)) {
    auto [code, crc] = iconCrcOf(source->dataBytes(), localSource);
    if (code != 0) return source->finish(code);
    remotePath = "icons/icon_" + crc;
  }
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  auto transfer = decentral::FiletransferStore::transferFor(connectionId);
  if (!transfer) return source->finish(ERROR_not_implemented);
  const HttpsStore target = storeOf(connectionId, channel.first, remotePath, "icons/icon_");
  if (target.error != 0) return source->finish(target.error);
  const auto tokens = decentral::getTokenCache();
  if (!tokens) return source->finish(kErrorNotPossible);

  cef::Ref_Ptr<VLBindingBrowser> keep(m_core);
  tokens->getToken(connectionId, channel.first, sent, target.kind,
                   [this, keep, connectionId, channel = channel.first, sent, transfer, channelUid = target.channelUid,
                    remotePath, source](uint32_t error, const std::string& token) {
                     notePasswordAnswer(connectionId, channel, sent, error);
                     if (error != 0) return source->finish(error);
                     transfer->upload_file(
                         token, channelUid, source->localFile(), remotePath, 0,
                         [source](uint32_t code, TimePoint at, uint64_t size) { source->finish(code, at, size); },
                         progressTo(source->answer()));
                   });
}

void VLBindingBrowserChannel::decentralDelete(uint64_t connectionId, std::string channelId, std::string password,
                                              std::string remotePath, Callback<uint32_t> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) return done(kErrorInvalidChannelId);
  if (remotePath.empty()) return done(kErrorInvalidParameter);
  if (endsWithSlash(remotePath)) remotePath += kFolderMarker;
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  auto transfer = decentral::FiletransferStore::transferFor(connectionId);
  if (!transfer) return done(ERROR_not_implemented);
  const HttpsStore target = storeOf(connectionId, channel.first, remotePath, "icons/");
  if (target.error != 0) return done(target.error);
  const auto server = clientlib::getServerUuid(connectionId);
  if (server.first != 0) return done(server.first);
  const auto own = clientlib::getOwnClientUid(connectionId);
  if (own.first != 0) return done(own.first);
  const auto tokens = decentral::getTokenCache();
  if (!tokens) return done(kErrorNotPossible);

  cef::Ref_Ptr<VLBindingBrowser> keep(m_core);
  tokens->getChannelToken(server.second, own.second, target.kind, target.channelUid, sent,
                          [this, keep, connectionId, channel = channel.first, sent, transfer,
                           channelUid = target.channelUid, remotePath, done](uint32_t error, const std::string& token) {
                            notePasswordAnswer(connectionId, channel, sent, error);
                            if (error != 0) return done(error);
                            transfer->delete_file(token, channelUid, remotePath, done);
                          });
}

void VLBindingBrowserChannel::decentralGetFileList(uint64_t connectionId, std::string channelId, std::string password,
                                                   Callback<uint32_t, PropertyMap> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) return done(kErrorInvalidChannelId, PropertyMap());
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  auto transfer = decentral::FiletransferStore::transferFor(connectionId);
  if (!transfer) return done(ERROR_not_implemented, PropertyMap());
  std::string channelUid(decentral::kIconPseudoChannel);
  TokenKind kind = TokenKind::Icons;
  if (channel.first != 0) {
    auto read = clientlib::getChannelUniqueId(connectionId, channel.first);
    if (read.first != 0) return done(read.first, PropertyMap());
    channelUid = std::move(read.second);
    kind = TokenKind::Channel;
  }
  // A server whose identity cannot be read has no files to list.
  if (const auto server = clientlib::queryServerText(connectionId, 0); server.first != 0) {
    return done(server.first, PropertyMap());
  }
  const auto tokens = decentral::getTokenCache();
  if (!tokens) return done(kErrorNotPossible, PropertyMap());

  cef::Ref_Ptr<VLBindingBrowser> keep(m_core);
  tokens->getToken(connectionId, channel.first, sent, kind,
                   [this, keep, connectionId, channel = channel.first, sent, transfer, channelUid,
                    done](uint32_t error, const std::string& token) {
                     notePasswordAnswer(connectionId, channel, sent, error);
                     if (error != 0) return done(error, PropertyMap());
                     transfer->get_file_list(token, channelUid, done);
                   });
}

void VLBindingBrowserChannel::decentralCancelFile(uint64_t connectionId, std::string channelId, std::string remotePath,
                                                  bool deleteFile, Callback<uint32_t> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) return done(kErrorInvalidChannelId);
  auto transfer = decentral::FiletransferStore::transferFor(connectionId);
  if (!transfer) return done(ERROR_not_implemented);
  const auto [readError, channelUid] = clientlib::getChannelUniqueId(connectionId, channel.first);
  if (readError != 0) return done(readError);
  done(transfer->cancel(channelUid, remotePath, deleteFile) ? 0u : kOkNothingToDo);
}

// ---- the object store ----

void VLBindingBrowserChannel::s3Download(uint64_t connectionId, std::string channelId, std::string password,
                                         std::string localPath, std::string objectKey, uint64_t resumeOffset,
                                         ChannelTransferDone done, ChannelTransferProgress progress) {
  auto answer = std::make_shared<TransferAnswer>(std::move(done), std::move(progress));
  // The service parses the channel id and answers one that does not parse; only a parsed one has a password.
  if (const auto channel = readChannelId(channelId); channel.second) {
    password = passwordToSend(connectionId, channel.first, password);
  }
  const auto service = s3::S3FileTransfer::instance();
  if (!service) return answer->answer(ERROR_not_implemented);
  cef::Ref_Ptr<VLBindingBrowser> keep(m_core);
  service->download(
      connectionId, channelId, password, localPath, objectKey, resumeOffset,
      [keep, localPath, answer](uint32_t code, TimePoint at, uint64_t size) {
        // The page's path, also when the service moved the file into the downloads folder.
        if (code == 0) keep->addDownloadedFile(localPath);
        answer->answer(code, at, size);
      },
      progressTo(answer));
}

void VLBindingBrowserChannel::s3Upload(uint64_t connectionId, std::string channelId, std::string password,
                                       std::string localSource, std::string objectKey, ChannelTransferDone done,
                                       ChannelTransferProgress progress) {
  const auto channel = readChannelId(channelId);
  const auto source = preparedUpload(channel.second, localSource, objectKey, std::move(done), std::move(progress));
  if (!source) return;
  // Only the text "0" names the server's icons ("00" is a channel id like any other here).
  if (channelId == "0" && (objectKey.rfind("/icons/", 0) == 0 || objectKey.rfind("icons/", 0) == 0)) {
    auto [code, crc] = iconCrcOf(source->dataBytes(), localSource);
    if (code != 0) return source->finish(code);
    objectKey = "icons/icon_" + crc;
  }
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  const auto service = s3::S3FileTransfer::instance();
  if (!service) return source->finish(ERROR_not_implemented);
  cef::Ref_Ptr<VLBindingBrowser> keep(m_core);
  service->upload(
      connectionId, channelId, sent, source->localFile(), objectKey,
      [this, keep, connectionId, channel = channel.first, sent, source](uint32_t code, TimePoint at, uint64_t size) {
        notePasswordAnswer(connectionId, channel, sent, code);
        source->finish(code, at, size, ChannelUploadSource::Order::AnswerFirst);
      },
      progressTo(source->answer()));
}

void VLBindingBrowserChannel::s3GetFileList(uint64_t connectionId, std::string channelId, std::string password,
                                            Callback<uint32_t, PropertyMap> done) {
  ApiReturnCodeManager& codes = m_core->getReturnCodeManager();
  const std::string code = freeReturnCode(codes);
  const std::string text = objectStoreListRequest(connectionId, channelId, password, code);
  // Registered before the message goes: the reply may come during the call.
  codes.add(
      [done](uint32_t error, const std::string&, const PropertyMap& reply) {
        // A reply carries its own code as "error", or as the library writes it, "err" (none: 0).
        uint32_t answered = error;
        auto it = reply.find("error");
        if (it == reply.end()) it = reply.find("err");
        if (answered == 0 && it != reply.end()) {
          answered = std::visit(
              [](const auto& v) -> uint32_t {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                  return v >= 0 && v <= 4294967295.0 ? static_cast<uint32_t>(v) : kErrorConvert;
                } else {
                  return kErrorConvert;
                }
              },
              it->second.base());
        }
        done(answered, reply);
      },
      code, connectionId);
  const uint32_t error = vl3client_postMessage(text.c_str(), code.c_str());
  if (error != 0) codes.complete(code, error, std::string(), PropertyMap());
}

void VLBindingBrowserChannel::s3Delete(uint64_t connectionId, std::string channelId, std::string password,
                                       std::string objectKey, Callback<uint32_t> done) {
  const auto service = s3::S3FileTransfer::instance();
  if (!service) return done(ERROR_not_implemented);
  service->remove(connectionId, channelId, password, objectKey, done);
}

void VLBindingBrowserChannel::s3CancelFile(uint64_t connectionId, std::string channelId, std::string objectKey,
                                           bool deleteFile, Callback<uint32_t> done) {
  const auto service = s3::S3FileTransfer::instance();
  if (!service) return done(ERROR_not_implemented);
  done(service->cancel(connectionId, channelId, objectKey, deleteFile) ? 0u : kOkNothingToDo);
}

}  // namespace com::velmora::client::ui
