// The voice server's channel files: folder lists, deletions, new folders and moves, with the channel passwords a
// connection remembers kept in step with the server's answers.
#include <optional>

#include "api/channel_domain.h"
#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kDatabaseEmptyResultSet = 1281;
constexpr uint32_t kInvalidChannelPassword = 781;
constexpr uint32_t kOkNothingToDo = 3;
// "/icons/icon_42" of channel 0 is "/icon_42" on the server.
std::string iconPath(uint64_t channelId, const std::string& path) {
  return isServerIconPath(channelId, path) ? path.substr(6) : path;
}

}  // namespace

bool VLBindingBrowserChannel::haveCachedPassword(uint64_t connectionId, uint64_t channelId) const {
  bool flag = false;
  withConnection(m_core->GetConnectionStore(), "haveCachedPassword", connectionId,
                 [&](Connection& record) { flag = record.getCachedPassword(channelId).has_value(); });
  return flag;
}

std::optional<std::string> VLBindingBrowserChannel::cachedPassword(uint64_t connectionId, uint64_t channelId) const {
  std::optional<std::string> password;
  withConnection(m_core->GetConnectionStore(), "cachedPassword", connectionId,
                 [&](Connection& record) { password = record.getCachedPassword(channelId); });
  return password;
}

std::string VLBindingBrowserChannel::passwordToSend(uint64_t connectionId, uint64_t channelId,
                                                    const std::string& password) const {
  if (!password.empty() || !haveCachedPassword(connectionId, channelId)) return password;
  return cachedPassword(connectionId, channelId).value_or(password);
}

void VLBindingBrowserChannel::notePasswordAnswer(uint64_t connectionId, uint64_t channelId, const std::string& sent,
                                                 uint32_t error) {
  if (error == 0 || error == kOkNothingToDo || error == kDatabaseEmptyResultSet) {
    updateCachedPassword(connectionId, channelId, sent);
  } else if (error == kInvalidChannelPassword && haveCachedPassword(connectionId, channelId)) {
    removeCachedPassword(connectionId, channelId);
  }
}

std::function<void(uint32_t, const std::string&, const PropertyMap&)> VLBindingBrowserChannel::answerNotingPassword(
    uint64_t connectionId, uint64_t channelId, std::string sent, Callback<uint32_t> done) {
  return [this, connectionId, channelId, sent = std::move(sent), done = std::move(done)](
             uint32_t error, const std::string&, const PropertyMap&) {
    notePasswordAnswer(connectionId, channelId, sent, error);
    done(error);
  };
}

void VLBindingBrowserChannel::requestFileList(uint64_t connectionId, std::string channelId, std::string password,
                                              std::string path, Callback<PropertyMap, PropertyMap> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) {
    PropertyMap status;
    status.emplace("error", static_cast<int32_t>(kErrorInvalidChannelId));
    done(status, PropertyMap());
    return;
  }
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  // The bridge completes the list under the same key once the server's list is complete.
  const std::string key = fileListRequestCode(connectionId, channel.first, path);
  joinOrSendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId, key,
      [this, connectionId, channel, sent, done](uint32_t error, const std::string& message, const PropertyMap& result) {
        notePasswordAnswer(connectionId, channel.first, sent, error);
        std::string extra;
        // The bridge hands a server error's extra message in the result; the page reads it in the status. Only
        // then is the result copied (a listing of thousands of files is passed on as it is).
        std::optional<PropertyMap> trimmed;
        if (const auto it = result.find("extraMessage"); it != result.end()) {
          if (const auto* text = std::get_if<std::string>(&it->second.base())) extra = *text;
          trimmed.emplace(result);
          trimmed->erase("extraMessage");
        }
        // A listing longer than the bridge keeps says so in its status.
        const bool cut = result.count(kFileListCutMember) != 0;
        if (cut) {
          if (!trimmed) trimmed.emplace(result);
          trimmed->erase(kFileListCutMember);
        }
        PropertyMap status;
        status.emplace("error", error);
        status.emplace("message", message);
        status.emplace("extra_message", extra);
        status.emplace("truncated", cut);
        done(status, trimmed ? *trimmed : result);
      },
      [&](const char* code) {
        return vl3client_ftGetFileList(connectionId, channel.first, sent.c_str(), path.c_str(), code);
      });
}

void VLBindingBrowserChannel::deleteFiles(uint64_t connectionId, std::string channelId, std::string password,
                                          std::vector<std::string> paths, Callback<uint32_t> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) {
    done(kErrorInvalidChannelId);
    return;
  }
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& path : paths) names.push_back(iconPath(channel.first, path));
  std::vector<const char*> texts;
  texts.reserve(names.size() + 1);
  for (const auto& name : names) texts.push_back(name.c_str());
  texts.push_back(nullptr);
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId, answerNotingPassword(connectionId, channel.first, sent, done),
      [&](const char* code) { return vl3client_ftDeleteFile(connectionId, channel.first, sent.c_str(), texts.data(), code); });
}

void VLBindingBrowserChannel::createFolder(uint64_t connectionId, std::string channelId, std::string password,
                                           std::string path, Callback<uint32_t> done) {
  const auto channel = readChannelId(channelId);
  if (!channel.second) {
    done(kErrorInvalidChannelId);
    return;
  }
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId, answerNotingPassword(connectionId, channel.first, sent, done),
      [&](const char* code) { return vl3client_ftCreateDir(connectionId, channel.first, sent.c_str(), path.c_str(), code); });
}

void VLBindingBrowserChannel::moveFile(uint64_t connectionId, std::string channelId, std::string password,
                                       std::string targetChannelId, std::string targetPassword, std::string oldPath,
                                       std::string newPath, Callback<uint32_t> done) {
  const auto channel = readChannelId(channelId);
  const auto target = readChannelId(targetChannelId);
  if (!channel.second || !target.second) {
    done(kErrorInvalidChannelId);
    return;
  }
  const std::string sent = passwordToSend(connectionId, channel.first, password);
  const std::string targetSent = passwordToSend(connectionId, target.first, targetPassword);
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [this, connectionId, channel, target, sent, targetSent, done](uint32_t error, const std::string&,
                                                                    const PropertyMap&) {
        notePasswordAnswer(connectionId, channel.first, sent, error);
        notePasswordAnswer(connectionId, target.first, targetSent, error);
        done(error);
      },
      [&](const char* code) {
        return vl3client_ftRenameFile(connectionId, channel.first, sent.c_str(), target.first, targetSent.c_str(),
                                      oldPath.c_str(), newPath.c_str(), code);
      });
}

}  // namespace com::velmora::client::ui
