// The server administration's lists: bans, privilege keys, the client database and its search, temporary
// passwords and integrations, gathered in the connection's buffers (each bounded); the end of the ban list goes
// to the page with the buffer, which it empties.
#include <string>

#include "voice_bridge/events.h"

namespace com::velmora::client::ui::clientlib {

// Called once per ban; the entries pile up in the connection until onBanListFinishedEvent takes
// them. The invoker's database id is not kept.
void Events::onBanListEvent(uint64_t connectionId, uint64_t banId, std::string_view address, std::string_view name,
                            std::string_view uniqueIdentifier, std::string_view accountIdentifier,
                            uint64_t creationTime, uint64_t duration, std::string_view invokerName,
                            uint64_t /*invokerClientDatabaseId*/, std::string_view invokerUniqueIdentifier,
                            std::string_view reason, int32_t enforcementCount, std::string_view lastNickname) {
  if (gateClosed()) return;
  // Filled by position, so the order must follow BanEntry's fields. Neighbours often share a type
  // (address and name, creation time and duration), and swapping two of them would compile
  // unnoticed. The strings are copied here, before withConnection is entered, which keeps that
  // work out of the lock.
  const BanEntry ban{banId,        std::string(address),     std::string(name),
                     std::string(uniqueIdentifier),          std::string(accountIdentifier),
                     creationTime, duration,                 std::string(invokerName),
                     std::string(invokerUniqueIdentifier),   std::string(reason),
                     enforcementCount,                       std::string(lastNickname)};
  withConnection("banList", connectionId, [&](Connection& c) { c.addBan(ban); });
}

// Sends the list even when it holds no bans, so the page also learns of an empty result. Nothing
// is sent if withConnection fails.
void Events::onBanListFinishedEvent(uint64_t connectionId, uint64_t totalCount, std::string_view) {
  if (gateClosed()) return;
  std::pair<std::vector<PropertyMap>, bool> bans;
  uint64_t recordId = 0;
  // Taken under the store's lock, sent after it: the page's handlers may look the connection up again. The
  // next list, asked for or not, starts empty.
  if (!withConnection("banList", connectionId, [&](Connection& c) {
        // Yields the entries and a flag for a shortened list, sent below as "truncated".
        bans = c.takeBanList();
        recordId = c.getConnectionId();
      })) {
    return;
  }
  PropertyMap payload;
  payload["connectionId"] = recordId;
  // The count reported with the event, passed on unchanged; it is not computed from the entries
  // and can be larger than their number when the list was cut.
  payload["totalCount"] = totalCount;
  payload["data"] = std::move(bans.first);
  payload["truncated"] = bans.second;
  dispatchEvent("banList", payload);
}

// Only gathers: neither this handler nor the empty onPrivilegeKeyListFinishedEvent sends anything
// to the page.
void Events::onPrivilegeKeyListEvent(uint64_t connectionId, std::string_view key, int32_t keyType, uint64_t keyId1,
                                     uint64_t keyId2, uint64_t creationTime, std::string_view description) {
  if (gateClosed()) return;
  withConnection("onPrivilegeKeyListEvent", connectionId, [&](Connection& c) {
    c.addPrivilegeKey(std::string(key), keyType, keyId1, keyId2, creationTime, std::string(description));
  });
}

void Events::onClientDatabaseListEvent(uint64_t connectionId, uint64_t clientDatabaseId,
                                       std::string_view uniqueIdentifier, std::string_view nickname,
                                       uint64_t lastConnectionTime, uint64_t totalConnections, uint64_t creationTime,
                                       std::string_view description, std::string_view lastAddress) {
  if (gateClosed()) return;
  withConnection("onClientDatabaseListEvent", connectionId, [&](Connection& c) {
    // The order differs from the event's: creation time comes first here, then last connection and
    // total connections. All three are uint64_t, so the compiler would not notice a mix-up.
    c.addDatabaseClient(clientDatabaseId, std::string(uniqueIdentifier), std::string(nickname), creationTime,
                        lastConnectionTime, totalConnections, std::string(description), std::string(lastAddress));
  });
}

// Keeps the reported total beside the gathered clients and sends no page event. The total need not
// match the number of entries held.
void Events::onClientDatabaseListFinishedEvent(uint64_t connectionId, uint64_t total) {
  if (gateClosed()) return;
  withConnection("onClientDatabaseListFinishedEvent", connectionId,
                 [&](Connection& c) { c.setDatabaseClientsTotal(total); });
}

void Events::onClientFindDBEvent(uint64_t connectionId, uint64_t clientDatabaseId, std::string_view uniqueIdentifier,
                                 std::string_view nickname, uint64_t lastConnectionTime, uint64_t totalConnections,
                                 std::string_view lastAddress) {
  if (gateClosed()) return;
  withConnection("onClientFindDBEvent", connectionId, [&](Connection& c) {
    // Search results go in through their own call, apart from the full client list, and carry
    // neither a creation time nor a description. The three numbers and the address keep the
    // event's order here.
    c.addDatabaseSearchResult(clientDatabaseId, std::string(uniqueIdentifier), std::string(nickname),
                              lastConnectionTime, totalConnections, std::string(lastAddress));
  });
}

void Events::onServerTemporaryPasswordListEvent(uint64_t connectionId, std::string_view creatorNickname,
                                                std::string_view creatorUniqueIdentifier, std::string_view description,
                                                std::string_view password, uint64_t startTime, uint64_t endTime,
                                                uint64_t targetChannelId, std::string_view targetChannelPassword) {
  if (gateClosed()) return;
  withConnection("onServerTemporaryPasswordListEvent", connectionId, [&](Connection& c) {
    // Arguments are regrouped: the channel id moves ahead of the description, the two passwords
    // stand side by side, and the times come last. The server password precedes the channel
    // password; both are strings, so swapping them would compile.
    c.addTemporaryPassword(std::string(creatorNickname), std::string(creatorUniqueIdentifier), targetChannelId,
                           std::string(description), std::string(password), std::string(targetChannelPassword),
                           startTime, endTime);
  });
}

void Events::onIntegrationListEvent(uint64_t connectionId, uint32_t type, std::span<const uint8_t> integrationId,
                                    std::span<const uint8_t> userInformation, std::string_view) {
  if (gateClosed()) return;
  // Views the bytes as text without copying. The length goes along, so a zero byte does not end
  // the text: 41 00 42 stays three characters long. An empty span gives an empty view. The view is
  // valid only as long as the event's bytes are, hence its use within this call alone.
  const auto text = [](std::span<const uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  withConnection("onIntegrationListEvent", connectionId, [&](Connection& c) {
    // Unlike the other lists, this one is handed views instead of strings made here.
    c.addIntegration(static_cast<int32_t>(type), text(integrationId), text(userInformation));
  });
}

// Closes the gathered list inside the connection; no page event is sent from here.
void Events::onIntegrationListFinishedEvent(uint64_t connectionId, std::string_view) {
  if (gateClosed()) return;
  withConnection("onIntegrationListFinishedEvent", connectionId, [&](Connection& c) { c.finishIntegrationList(); });
}

// From here on the events are accepted and ignored, without a gate check, as their bodies do
// nothing.
void Events::onClientServerQueryLoginPasswordEvent(uint64_t, std::string_view) {}
void Events::onPluginCommandEvent(uint64_t, std::string_view, std::string_view, uint16_t, std::string_view,
                                  std::string_view) {}
void Events::onPrivilegeKeyAddedEvent(uint64_t, std::string_view) {}
// The end of the key list changes nothing: the keys are in the buffer as soon as each one arrives.
// The same holds for the database search below.
void Events::onPrivilegeKeyListFinishedEvent(uint64_t) {}
void Events::onClientFindDBFinishedEvent(uint64_t) {}
void Events::onWatchedCommandEvent(uint64_t, std::string_view) {}
void Events::onRdCommandEvent(uint64_t, uint32_t, std::string_view) {}
// An integration added or deleted while connected does not alter the gathered list; only
// onIntegrationListEvent adds to it.
void Events::onIntegrationAddEvent(uint64_t, uint32_t, std::span<const uint8_t>, std::span<const uint8_t>,
                                   std::span<const uint8_t>, uint64_t, std::string_view, std::string_view) {}
void Events::onIntegrationDeleteEvent(uint64_t, std::span<const uint8_t>, std::span<const uint8_t>, uint64_t,
                                      std::string_view, std::string_view) {}
void Events::onIntegrationActionAddEvent(uint64_t, std::span<const uint8_t>, uint32_t, std::string_view, uint64_t,
                                         uint64_t, std::string_view) {}
void Events::onIntegrationActionListEvent(uint64_t, std::span<const uint8_t>, uint32_t, std::string_view, uint64_t,
                                          uint64_t, std::string_view) {}
void Events::onIntegrationActionListFinishedEvent(uint64_t, std::string_view) {}

}  // namespace com::velmora::client::ui::clientlib
