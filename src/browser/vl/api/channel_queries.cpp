// The channel tree as the voice library holds it: channel ids, a channel's clients and parent, one channel's
// properties and the whole tree. Nothing is sent to the server; every query answers before it returns.
#include "api/channel_domain.h"
#include "api/connection_lookup.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/library_memory.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {

void VLBindingBrowserChannel::getChannelList(uint64_t connectionId, Callback<uint32_t, std::vector<std::string>> done) {
  const auto ids = clientlib::getChannelIds(connectionId);
  std::vector<std::string> texts;
  texts.reserve(ids.second.size());
  for (const uint64_t id : ids.second) texts.push_back(std::to_string(id));
  done(ids.first, texts);
}

void VLBindingBrowserChannel::getChannelClientList(uint64_t connectionId, std::string channelId,
                                                   Callback<std::vector<std::string>> done) {
  std::vector<std::string> texts;
  const auto channel = readChannelId(channelId);
  uint16_t* ids = nullptr;
  if (channel.second && vl3client_getChannelClientList(connectionId, channel.first, &ids) == 0) {
    for (const uint16_t id : clientlib::takeLibraryIds(ids)) texts.push_back(std::to_string(id));
  }
  done(texts);
}

void VLBindingBrowserChannel::getParentChannelOfChannel(uint64_t connectionId, std::string channelId,
                                                        Callback<uint32_t, std::string> done) {
  uint64_t parent = 0;
  const uint32_t error = vl3client_getParentChannelOfChannel(connectionId, readChannelId(channelId).first, &parent);
  done(error, std::to_string(error == 0 ? parent : 0));
}

void VLBindingBrowserChannel::getChannelInfo(uint64_t connectionId, std::string channelId,
                                             Callback<uint32_t, PropertyMap> done) {
  done(0, clientlib::buildChannelInfo(connectionId, readChannelId(channelId).first));
}

void VLBindingBrowserChannel::getChannels(uint64_t connectionId, Callback<PropertyMap> done) {
  auto tree = clientlib::buildChannelTree(connectionId);
  if (tree.first != 0) {
    // The page still gets its answer; why there is no tree goes to the log.
    if (const auto log = apiLogger()) {
      log->error("getChannels: no channel tree for connection {}: {}", connectionId,
                 clientlib::getErrorText(tree.first).second);
    }
    done(PropertyMap());
    return;
  }
  done(tree.second);
}

}  // namespace com::velmora::client::ui
