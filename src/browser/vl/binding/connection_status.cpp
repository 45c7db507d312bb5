// The connection tracking of the binding object: each connect-status change keeps the connection's record in
// step, completes what waits for the connection, retries the next resolved address, replays the channel tree
// and the visible clients when the connection is established, and tells the page; client moves become
// "clientMoved".
#include <boost/asio/post.hpp>

#include "api/connection_lookup.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "cef/tasks.h"
#include "myvelmora/identity_publisher.h"
#include "shell/main_context.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

constexpr size_t kServerUniqueIdentifier = 0;
constexpr size_t kServerName = 1;

// Null while there is no main context, so callers test the result before they log.
std::shared_ptr<spdlog::logger> logger() {
  MainContext* context = MainContext::Get();
  return context ? context->GetLogger() : nullptr;
}

}  // namespace

// Runs one step and turns a std::exception into a debug line, so that a step which throws does not
// keep established() from its remaining ones. Anything thrown that is not a std::exception passes
// through.
template <class Call>
void VLBindingBrowser::callDomain(const char* name, Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    if (auto log = logger()) log->debug("{}: {}", name, e.what());
  }
}

// Callable from any thread: off the UI thread it posts the same change to itself and returns
// before anything was done. Without a browser the change is dropped whole, record keeping
// included; the check runs again when a posted change arrives.
void VLBindingBrowser::onConnectStatusChanged(uint64_t connectionId, int status, uint32_t error, bool hotReload) {
  if (noBrowsers()) return;
  if (!cef::currently_on(cef::Thread_Id::UI)) {
    // The task looks the binding up again: the one that posted may be gone when it runs.
    cef::post_task(cef::Thread_Id::UI, [connectionId, status, error, hotReload] {
      if (auto binding = instance()) binding->onConnectStatusChanged(connectionId, status, error, hotReload);
    });
    return;
  }
  connectStatusOnUiThread(connectionId, status, error, hotReload);
}

// The switch does the bookkeeping of the status first, the event to the page comes after it.
// Status 3 has no bookkeeping but is still reported.
void VLBindingBrowser::connectStatusOnUiThread(uint64_t connectionId, int status, uint32_t error, bool hotReload) {
  switch (status) {
  case 0:
    {
      // The block ends the lock before the whisper and disconnect handling, which therefore run
      // without m_accountLock.
      std::lock_guard lock(m_accountLock);
      m_identitySharing.erase(connectionId);
    }
    whisperConnectionEnded(connectionId);
    // False means the page must not hear of this end: the event, the status notification and the
    // capture check below are all skipped.
    if (!disconnected(connectionId, error)) return;
    break;
  case 1:
    // A hot reload replays status 1 for a connection that is already tracked, so no second record
    // is made. If the insert throws, the failure is logged and the page still gets the status.
    if (!hotReload) {
      try {
        m_connectionStore.insert(connectionId, std::make_unique<Connection>(connectionId));
      } catch (const std::exception& e) {
        if (auto log = logger()) log->error("No record for connection {}: {}", connectionId, e.what());
      }
    }
    break;
  case 2:
    logConnectionLookup("setConnectInitDone", connectionId,
                        m_connectionStore.withRecord(connectionId, [](Connection& record) { record.onConnected(true); }));
    break;
  case 4:
    logConnectionLookup("setEstablished", connectionId,
                        m_connectionStore.withRecord(connectionId, [](Connection& record) { record.onEstablished(); }));
    // Dispatches "channels" and the "clientMoved" events before the "connectStatusChanged" with
    // status 4 further down.
    established(connectionId, hotReload);
    // The account identity, certificate and shown badges go to a connection that shares them.
    if (m_myVelmora && m_myVelmora->identity_publisher())
      m_myVelmora->identity_publisher()->connection_established(connectionId);
    break;
  default:
    break;
  }

  PropertyMap info;
  // "info" is empty for status 0 and 1. From 2 on it has "clientId", which is 0 when the query
  // fails; the two server texts come with status 2 alone, and a text whose query fails is left
  // out.
  if (status >= 2) {
    uint16_t ownId = 0;
    if (vl3client_getOwnClientID(connectionId, &ownId) != 0) ownId = 0;
    info.emplace("clientId", ownId);
  }
  if (status == 2) {
    if (auto uid = clientlib::queryServerText(connectionId, kServerUniqueIdentifier); uid.first == 0) {
      info.emplace("serverUid", std::move(uid.second));
    }
    if (auto name = clientlib::queryServerText(connectionId, kServerName); name.first == 0) {
      info.emplace("serverName", std::move(name.second));
    }
  }
  PropertyMap payload;
  payload.emplace("connectionId", connectionId);
  payload.emplace("status", static_cast<int32_t>(status));
  payload.emplace("error", error);
  payload.emplace("info", std::move(info));
  payload.emplace("hotReload", hotReload);
  m_events.dispatchEvent("connectStatusChanged", payload);
  m_events.notifyConnectStatus(connectionId, status, error, hotReload);
  // A waiting level meter looks for a connection to meter at once.
  captureMayHaveChanged();
}

// Clears what the connection leaves behind and returns whether the page is to be told. For
// example, a failed set-up with addresses left gives false and goes on with the next address,
// while one with no address left gives true.
bool VLBindingBrowser::disconnected(uint64_t connectionId, uint32_t error) {
  // The page's stop request is answered first, then every other request of the connection: its server will
  // not answer them any more.
  const std::string stopKey = "stopConnection" + std::to_string(connectionId);
  // Must come before completeOwner, which answers with kErrorNotConnected: a requested stop is
  // answered with code 0. Connection 7 waits under the key "stopConnection7".
  if (m_returnCodeManager.contains(stopKey)) clientlib::completePendingRequest(m_returnCodeManager, stopKey, 0, {}, {});
  m_returnCodeManager.completeOwner(connectionId, kErrorNotConnected, std::string(), PropertyMap());

  // Read before the record is erased below; stays false unless the record says that its set-up was
  // done.
  bool initDone = false;
  logConnectionLookup("isInitDone", connectionId, m_connectionStore.withRecord(connectionId, [&](Connection& record) {
    initDone = record.isInitDone();
  }));
  m_connectionStore.erase(connectionId);
  onVoiceConnectionStatus(connectionId, 0);   // a chat connect waiting for this connection's token ends
  I_Domain_Operations& operations = domainOperations();
  if (initDone) {
    // A connection that was up is over: its set-up is not retried.
    if (operations.pendingAttempt(connectionId) != I_Domain_Operations::Attempt::None) {
      operations.removePendingAttempt(connectionId);
    }
    return true;
  }

  // Reached only when the set-up was never completed.
  if (error == 0) {
    // A set-up that ends without an error tells the page nothing, unless the page started it through the server
    // domain (its stop ended the attempt, a name lookup perhaps): then the page hears of the end.
    if (operations.pendingAttempt(connectionId) == I_Domain_Operations::Attempt::None) return false;
    operations.removePendingAttempt(connectionId);
    return true;
  }
  if (error == kErrorConnectionInitialization) {
    switch (operations.pendingAttempt(connectionId)) {
    case I_Domain_Operations::Attempt::None:
      return true;
    case I_Domain_Operations::Attempt::NoAddressLeft:
      operations.removePendingAttempt(connectionId);
      return true;
    case I_Domain_Operations::Attempt::AddressesLeft:
      // Posted, not called, so that this disconnect is handled to its end before the next attempt
      // starts. The attempt stays registered, so another failure comes back to this switch.
      cef::post_task(cef::Thread_Id::UI, [connectionId] {
        if (auto binding = instance()) binding->domainOperations().connectToNextAddress(connectionId);
      });
      return false;
    }
  }
  // Other errors end the set-up for good: addresses that are left are not tried.
  if (operations.pendingAttempt(connectionId) != I_Domain_Operations::Attempt::None) {
    operations.removePendingAttempt(connectionId);
  }
  return true;
}

// Brings the page up to date on an established connection: permission caches, channel tree, then
// clients. With hotReload the connection itself is old and only the page is new, so the
// subscription is not repeated, but the group lists and permissions are requested again.
void VLBindingBrowser::established(uint64_t connectionId, bool hotReload) {
  if (MainContext* context = MainContext::Get()) {
    // The task holds the operations pointer and does not touch the binding, which may be gone when
    // it runs on the I/O context.
    boost::asio::post(context->GetIoContext(), [operations = m_domainOperations, connectionId] {
      operations->refreshIntegrations({connectionId});
    });
  }
  domainOperations().loadPermissionCaches(clientlib::parseVersion(connectionId), connectionId, hotReload);
  if (!hotReload) vl3client_channelSubscribeAll(connectionId, nullptr);

  auto tree = clientlib::buildChannelTree(connectionId);
  // Without a tree the "channels" event is left out; the clients are announced all the same.
  if (tree.first == 0) {
    PropertyMap channels;
    channels.emplace("connectionId", connectionId);
    channels.emplace("info", std::move(tree.second));
    channels.emplace("hotReload", hotReload);
    m_events.dispatchEvent("channels", channels);
  }

  uint64_t channelId = 0;
  std::vector<PropertyMap> clients;
  // A reload lists clients with 0 in place of a channel and takes each one's channel from its map.
  // Otherwise the list covers the own client's channel, and stays empty if that channel cannot be
  // found out.
  if (hotReload) {
    clients = clientlib::buildClientList(connectionId, 0);
  } else {
    uint16_t ownId = 0;
    if (vl3client_getOwnClientID(connectionId, &ownId) == 0 &&
        vl3client_getChannelOfClient(connectionId, ownId, &channelId) == 0) {
      clients = clientlib::buildClientList(connectionId, channelId);
    }
  }
  std::vector<uint16_t> announced;
  for (const PropertyMap& client : clients) {
    uint16_t clientId = 0;
    if (!client.getUInt16("id", clientId)) continue;
    // Handing the properties over filled spares onClientMoveCommon from building them again. A
    // client without an id or properties is neither announced nor given stored audio settings.
    std::optional<PropertyMap> properties(std::in_place);
    if (!client.getMap("properties", *properties)) continue;
    if (hotReload) {
      std::string text;
      if (client.getString("channelId", text)) {
        if (const auto [value, ok] = video::parse_unsigned(text); ok) channelId = value;
      }
    }
    // Type 0 with old channel 0 reports the client as newly appeared in channelId. Type 0 also
    // keeps onClientMoveCommon from applying the stored audio settings one client at a time; they
    // are applied once for the whole list below.
    onClientMoveCommon(connectionId, clientId, 0, 0, channelId, 0, "", std::nullopt, 0, properties, hotReload);
    announced.push_back(clientId);
  }
  if (!announced.empty()) domainOperations().applyStoredClientAudioSettings(connectionId, announced);
  if (hotReload) {
    callDomain("requestServerGroupList", [&] { requestServerGroupList(connectionId); });
    callDomain("requestChannelGroupList", [&] { requestChannelGroupList(connectionId); });
    callDomain("retrievePermissions", [&] { retrievePermissions(connectionId); });
  }
  m_events.onServerPropertiesEvent(connectionId);
}

// Sends one "clientMoved". `properties` works both ways: given, it is sent as it is; empty, it may
// be filled here, and the caller then sees the result.
void VLBindingBrowser::onClientMoveCommon(uint64_t connectionId, uint16_t clientId, int8_t type, uint64_t oldChannelId,
                                          uint64_t newChannelId, uint32_t visibility, std::string_view message,
                                          const std::optional<PropertyMap>& invoker, uint64_t time,
                                          std::optional<PropertyMap>& properties, bool hotReload) {
  if (noBrowsers()) return;
  uint16_t ownId = 0;
  // New channel 0 means the client left, so the whisper receiving side forgets it. The own client
  // is excepted, and nothing is done if its id cannot be read.
  if (newChannelId == 0 && vl3client_getOwnClientID(connectionId, &ownId) == 0 && ownId != clientId) {
    logConnectionLookup("onClientMoveCommon", connectionId,
                        m_connectionStore.withRecord(connectionId, [&](Connection& record) {
                          record.getWhisperReceiveManager().onClientLeft(clientId);
                        }));
  }
  PropertyMap payload;
  payload.emplace("connectionId", connectionId);
  payload.emplace("clientId", clientId);
  payload.emplace("type", static_cast<int32_t>(type));
  // Channel ids go out as decimal text, the form they also have in the client maps that
  // established() parses.
  payload.emplace("oldChannelId", std::to_string(oldChannelId));
  payload.emplace("newChannelId", std::to_string(newChannelId));
  payload.emplace("visibility", visibility);
  payload.emplace("hotReload", hotReload);
  if (!message.empty()) payload.emplace("message", std::string(message));
  // The optional keys depend on the type, not just on what the caller passed: an invoker given
  // with type 1 is left out, and a time is sent for type 6 alone.
  if (type == 6) payload.emplace("time", time);
  if ((type == 2 || type == 4 || type == 5 || type == 6) && invoker) payload.emplace("invoker", *invoker);
  if (properties) {
    // A move between two channels with a nonzero visibility goes without "properties" unless the
    // caller supplied them.
    payload.emplace("properties", *properties);
  } else if (oldChannelId == 0 || visibility == 0) {
    properties = clientlib::buildClientInfo(connectionId, clientId);
    payload.emplace("properties", *properties);
  }
  m_events.dispatchEvent("clientMoved", payload);
  if (visibility == 0 && type != 0) domainOperations().applyStoredClientAudioSettings(connectionId, {clientId});
}

}  // namespace com::velmora::client::ui
