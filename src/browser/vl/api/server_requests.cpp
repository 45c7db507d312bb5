// Server properties, group lists, channel creation and deletion, client moves with saved channel passwords,
// connection information and the client list.
#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "api/server_domain.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/server_info.h"

namespace com::velmora::client::ui {
namespace {

// Positions of channel variables in the client library's numbering, except the last, which is a
// server variable. They are passed to the library as plain numbers, so they have to agree with it.
constexpr size_t kChannelName = 0;
constexpr size_t kChannelPassword = 3;
constexpr size_t kChannelOrder = 8;
constexpr size_t kChannelFlagPermanent = 9;
constexpr size_t kChannelFlagSemiPermanent = 10;
constexpr size_t kVirtualServerId = 39;
// The library's id of the channel being prepared for creation.
constexpr uint64_t kNewChannel = 0;

// Null means the key is absent or holds something other than a bool, which lets the caller tell an
// explicit false from no value. The pointer leads into the map and is good only while that entry
// stays.
const bool* boolValue(const PropertyMap& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : std::get_if<bool>(&it->second.base());
}

}  // namespace

// ---- server properties and group lists ----

void VLBindingBrowserServer::setServerProperties(uint64_t connectionId, PropertyMap properties, bool flush,
                                                 Callback<PropertyMap> done) {
  // Applies the edits locally and keeps the result map for the answer. Without a flush that map is
  // the whole answer and nothing is sent to the server.
  PropertyMap results = clientlib::applyServerProperties(connectionId, properties);
  if (!flush) {
    done(results);
    return;
  }
  // The completion owns copies because it can run after this method has returned. The sender
  // captures by reference and therefore has to run before sendWithReturnCode returns.
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [done, results](uint32_t error, const std::string&, const PropertyMap&) mutable {
        // The flush outcome joins the per-property results under its own key, so the page gets
        // both in one map.
        results["flush"] = error;
        done(results);
      },
      [&](const char* code) {
        // The edit belongs to the connected virtual server.
        uint64_t serverId = 0;
        // A failure to read the server id is returned in place of the flush result, and no flush
        // is attempted with the id still 0.
        const uint32_t error = vl3client_getServerVariableAsUInt64(connectionId, kVirtualServerId, &serverId);
        return error != 0 ? error : vl3client_flushServerUpdates(connectionId, serverId, code);
      });
}

void VLBindingBrowserServer::getServerProperties(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) {
  done(0, clientlib::buildServerProperties(connectionId));
}

void VLBindingBrowserServer::requestServerGroupList(uint64_t connectionId) {
  vl3client_serverGroupList(connectionId, nullptr);
}

void VLBindingBrowserServer::requestChannelGroupList(uint64_t connectionId) {
  vl3client_channelGroupList(connectionId, nullptr);
}

// ---- channels ----

void VLBindingBrowserServer::createChannel(uint64_t connectionId, std::string parentId, PropertyMap properties,
                                           Callback<uint32_t, std::string> done) {
  const uint64_t parent = video::parse_unsigned(parentId).first;
  std::string text;
  // An empty order is skipped, leaving the library's value in place, whereas an empty name or
  // password is passed on as given.
  if (properties.getString("order", text) && !text.empty()) {
    vl3client_setChannelVariableAsString(connectionId, kNewChannel, kChannelOrder, text.c_str());
  }
  if (properties.getString("name", text)) {
    vl3client_setChannelVariableAsString(connectionId, kNewChannel, kChannelName, text.c_str());
  }
  if (properties.getString("password", text)) {
    vl3client_setChannelVariableAsString(connectionId, kNewChannel, kChannelPassword, text.c_str());
  }
  // A flag the page left out is not set at all; only a real bool becomes 1 or 0.
  if (const bool* flag = boolValue(properties, "flagPermanent")) {
    vl3client_setChannelVariableAsInt(connectionId, kNewChannel, kChannelFlagPermanent, *flag ? 1 : 0);
  }
  if (const bool* flag = boolValue(properties, "flagSemiPermanent")) {
    vl3client_setChannelVariableAsInt(connectionId, kNewChannel, kChannelFlagSemiPermanent, *flag ? 1 : 0);
  }
  // Copied to a local so that the completion holds the binding object itself and not this domain;
  // the binding object must still exist when the answer arrives.
  VLBindingBrowser* core = m_core;
  sendWithReturnCode(
      core->getReturnCodeManager(), connectionId,
      [core, connectionId, done](uint32_t error, const std::string&, const PropertyMap&) {
        std::optional<std::string> answer;
        // The id comes from the connection's record, not from the reply. With error 0 and a
        // recorded id of 42 the page gets "42"; with an error it gets "0". The lambda fills the
        // answer on every path, so reading it is valid whenever the record was found.
        const bool known = withConnection(core->GetConnectionStore(), "createChannel", connectionId,
                                          [&](Connection& record) {
                                            if (error != 0) {
                                              answer = "0";
                                            } else if (const auto id = record.takeCreatedChannelId()) {
                                              answer = std::to_string(*id);
                                            } else {
                                              // The server reported no creation of ours: no id to give.
                                              answer = std::string();
                                            }
                                          });
        if (!known) {
          // The record is gone: the server's error is kept if there was one, otherwise a success
          // is turned into "not connected", since no id can be told.
          done(error != 0 ? error : kErrorNotConnected, std::string());
          return;
        }
        done(error, *answer);
      },
      [&](const char* code) { return vl3client_flushChannelCreation(connectionId, parent, code); });
}

void VLBindingBrowserServer::deleteChannel(uint64_t connectionId, std::string channelId, bool force,
                                           Callback<uint32_t> done) {
  const auto parsedId = video::parse_unsigned(channelId);
  const uint64_t id = parsedId.first;
  const bool whole = parsedId.second;
  if (!whole) {
    // "12abc" must not delete channel 12.
    done(kErrorInvalidChannelId);
    return;
  }
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      answerError(std::move(done)),
      [&](const char* code) { return vl3client_channelDelete(connectionId, id, force ? 1 : 0, code); });
}

// ---- clients ----

void VLBindingBrowserServer::getClients(uint64_t connectionId, Callback<std::vector<PropertyMap>> done) {
  done(clientlib::buildClientList(connectionId, 0));
}

void VLBindingBrowserServer::requestClientMove(uint64_t connectionId, std::vector<uint16_t> clientIds,
                                               std::string channelId, std::string password, Callback<uint32_t> done) {
  const auto parsedChannel = video::parse_unsigned(channelId);
  const uint64_t channel = parsedChannel.first;
  const bool whole = parsedChannel.second;
  if (!whole) {
    done(kErrorInvalidChannelId);
    return;
  }
  // The id list is zero-terminated, so a leading 0 means an empty list just as an empty vector
  // does.
  if (clientIds.empty() || clientIds.front() == 0) {
    // No client to move: nothing is sent.
    done(kErrorInvalidParameter);
    return;
  }
  ConnectionTable& table = m_core->GetConnectionStore();
  std::string toSend = password;
  bool protectedChannel = false;
  withConnection(table, "requestClientMove", connectionId, [&](Connection& record) {
    // An entry for the channel marks it as password-protected even when the saved password is
    // empty. A non-empty saved password takes precedence over the one the page passed.
    if (const auto saved = record.getCachedPassword(channel)) {
      protectedChannel = true;
      if (!saved->empty()) toSend = *saved;
    }
  });
  // True also when the saved password equals the page's one; storing it again then changes
  // nothing.
  const bool sentOwn = toSend == password;
  // The library gets only a pointer, so the end is marked by 0: {5, 7} becomes {5, 7, 0}, and a
  // list that already ends in 0 stays as it is.
  if (clientIds.back() != 0) clientIds.push_back(0);
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [&table, connectionId, channel, password, protectedChannel, sentOwn, done](uint32_t error, const std::string&,
                                                                                 const PropertyMap&) {
        constexpr uint32_t kInvalidChannelPassword = 781;
        // A refused password is dropped from the record, so the next move does not send it again.
        // The page's password is saved only after the server accepted it, and only for a channel
        // that had an entry when the move was sent.
        if (protectedChannel && error == kInvalidChannelPassword) {
          withConnection(table, "operator()", connectionId,
                         [&](Connection& record) { record.removeCachedPassword(channel); });
        } else if (protectedChannel && error == 0 && sentOwn) {
          withConnection(table, "operator()", connectionId,
                         [&](Connection& record) { record.setCachedPassword(channel, password); });
        }
        done(error);
      },
      [&](const char* code) {
        return vl3client_clientMove(connectionId, clientIds.data(), channel, toSend.c_str(), code);
      });
}

void VLBindingBrowserServer::requestServerConnectionInfo(uint64_t connectionId, Callback<uint32_t, PropertyMap> done) {
  // The reply carries only the outcome here; the properties are built from the library's state
  // once the answer is in, and also when it is an error.
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      [connectionId, done](uint32_t error, const std::string&, const PropertyMap&) {
        done(error, clientlib::buildConnectionInfo(connectionId, 0));
      },
      [&](const char* code) { return vl3client_serverRequestConnectionInfo(connectionId, code); });
}

void VLBindingBrowserServer::requestServerProperties(uint64_t connectionId, Callback<uint32_t> done) {
  sendWithReturnCode(
      m_core->getReturnCodeManager(), connectionId,
      answerError(std::move(done)),
      [&](const char* code) { return vl3client_serverGetVariables(connectionId, code); });
}

}  // namespace com::velmora::client::ui
