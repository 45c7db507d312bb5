// Small readers of the voice library's state for one connection: property texts, the own client, the connect
// status, lists of connections, channels and clients, avatar ids, the server's build number, error texts. Each
// copies what the library hands out and releases the library's memory; none keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace com::velmora::client::ui::clientlib {

// A library call's error code (first; 0 = success) with the value it delivered (second); the value is empty
// when the code is not 0, so callers can pass the code on unchanged.
template <class Value>
using LibraryResult = std::pair<uint32_t, Value>;

// Library error codes these readers produce or pass on.
inline constexpr uint32_t kErrorInvalidChannelId = 768;
inline constexpr uint32_t kErrorInvalidParameter = 1538;
inline constexpr uint32_t kErrorConvert = 1540;
inline constexpr uint32_t kErrorInvalidParameterSize = 1541;
inline constexpr uint32_t kErrorNotConnected = 1794;
inline constexpr uint32_t kErrorNotInitialized = 1801;

// Property texts of a visible client, the own client, the virtual server and a channel.
LibraryResult<std::string> queryLibraryText(uint64_t connectionId, uint16_t clientId, size_t property);
LibraryResult<std::string> queryOwnClientText(uint64_t connectionId, size_t property);
LibraryResult<std::string> queryServerText(uint64_t connectionId, size_t property);
LibraryResult<std::string> queryChannelText(uint64_t connectionId, uint64_t channelId, size_t property);

// The library's message for `code`; when the lookup itself fails, "error: " and the code.
LibraryResult<std::string> getErrorText(uint32_t code);

// The own client id; 1794 whenever the id is 0 (not connected yet), whatever the library answered.
LibraryResult<uint16_t> getOwnClientId(uint64_t connectionId);
// The own client's unique identifier (client property 0); the own id's error when that cannot be read.
LibraryResult<std::string> getOwnClientUid(uint64_t connectionId);
// The connect status (0 disconnected ... 4 established); 0 when the library cannot say.
int32_t getConnectionStatus(uint64_t connectionId);
// Sets an own-client text; with `flush`, sends the recorded changes afterwards whatever the set answered. The
// set's code is the result.
uint32_t setOwnClientText(uint64_t connectionId, size_t property, const std::string& text, bool flush);

// Every connection id in ascending order. With `onlyConnected`, a connection whose status reads 0 is destroyed
// and left out (one whose status cannot be read stays).
LibraryResult<std::vector<uint64_t>> getServerConnectionHandlerList(bool only_connected);
// The first connection whose own client has its input hardware on (client property 8), or 0.
uint64_t findCaptureConnection();
// The connection's channel ids in the library's order.
LibraryResult<std::vector<uint64_t>> getChannelIds(uint64_t connectionId);

// The own id and the other visible clients, of one channel or (channel 0) of the server, in the library's order.
// Throws std::logic_error "Couldn't get own client id", "Couldn't get channel client list" or "Couldn't get
// client list".
struct OtherClients {
  uint16_t ownClientId = 0;
  std::vector<uint16_t> clientIds;
};
OtherClients getOtherClientIds(uint64_t connectionId, uint64_t channelId);
// The visible clients (of one channel, or all for channel 0) whose property reads exactly `text`; clients whose
// read fails are skipped. Throws as getOtherClientIds for the client list.
std::vector<uint16_t> findClientsByProperty(uint64_t connectionId, size_t property, std::string_view text,
                                            uint64_t channelId);

// The avatar id of a client: its unique identifier's bytes as letters "a" to "p" (40 or 64 of them).
LibraryResult<std::string> getClientAvatarId(uint64_t connectionId, uint16_t clientId);
// 1540 unless the identifier's Base64 gives 20 or 32 bytes.
LibraryResult<std::string> uidToAvatarId(const std::string& uniqueIdentifier);
// Whether the own client has an account id (client property 61, non-empty).
bool hasOwnAccountId(uint64_t connectionId);
// Client property 64 of a client; empty when it cannot be read.
std::string getClientAccountAvatar(uint64_t connectionId, uint16_t clientId);

// The build number in the server's version text ("... [Build: 1573118010]"), 0 when there is none, it does not
// fit, it is 5680278000 or more, or the version cannot be read.
uint64_t parseVersion(uint64_t connectionId);
// The same for a version text.
uint64_t parseBuildNumber(std::string_view versionText);
// The key the stored permission catalogue of the connection's server goes under: its build and its unique
// identifier ("<build> <identifier>"), so that no server's catalogue stands for another's; empty (nothing is
// stored or read) when the build is 0 or the identifier cannot be read.
std::string permissionCatalogueKey(uint64_t connectionId);

}  // namespace com::velmora::client::ui::clientlib
