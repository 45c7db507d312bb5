// Stable texts by which the page and the HTTPS file transfers name servers, channels and clients instead of the
// voice library's numeric handles: a server's UUID (name-based, from its unique identifier), a channel's unique
// identifier, hexadecimal forms of unique identifiers, and the lookups from those texts back to connections and
// channels. Read from the library each time; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {

// The namespace of every server UUID.
inline constexpr std::string_view kServerUuidNamespace = "be19ddb5-09e8-4d1c-9c99-26e654be6879";

// Channel identifiers of server files that belong to no channel (avatars, icons and two more areas); a channel
// lookup answers channel 0 for them.
inline constexpr std::string_view kNoChannelIds[] = {"57f93e35-9456-4701-77d9-2f80bdd4d2a4",
                                                     "af6c5578-621b-948c-a47f-6efecdde6322",
                                                     "a543a0b8-fb30-8468-dc47-b5ff80eb9497",
                                                     "FAKE_NOT_A_CHANNEL_listuserfiles"};

// The version-5 UUID (SHA-1, RFC 4122) in `namespaceUuid` of `name`, in its 36-character lower-case form.
std::string nameBasedUuid(std::string_view namespaceUuid, std::string_view name);
// The server UUID of a server unique identifier text, exactly as the library gives it.
std::string serverUuidOf(std::string_view serverUniqueIdentifier);

// The connection's server UUID; the read's error and an empty text when the identifier cannot be read.
LibraryResult<std::string> getServerUuid(uint64_t connectionId);
// The first connection (ascending ids) whose server UUID is `uuid` and, unless `ownUniqueIdentifier` is empty,
// whose own client has that unique identifier. 1794 when none matches (also without connections); a failed
// listing gives its error.
LibraryResult<uint64_t> findConnectionByServerUuid(const std::string& uuid, const std::string& ownUniqueIdentifier);
// The first connection whose server unique identifier equals `uid` exactly; errors as above.
LibraryResult<uint64_t> findConnectionByServerUid(const std::string& uid);
// The channel whose unique identifier is `text`: 0 for the identifiers of no channel (without asking the
// library), 768 when none matches (an empty text never does); a channel whose identifier cannot be read ends
// the search with that error.
LibraryResult<uint64_t> findChannelByUniqueId(uint64_t connectionId, const std::string& text);
// The channel's unique identifier (channel property 17) as the library reports it.
LibraryResult<std::string> getChannelUniqueId(uint64_t connectionId, uint64_t channelId);
// The bytes of the server's unique identifier text itself, two lower-case hexadecimal digits each.
LibraryResult<std::string> getServerUidHex(uint64_t connectionId);
// The client's unique identifier decoded from Base64, in lower-case hexadecimal; empty when it cannot be read
// or is no Base64.
std::string getClientUidHex(uint64_t connectionId, uint16_t clientId);
// The server address the own client's connection uses (1794 while not connected, 1 when it cannot be read).
LibraryResult<std::string> getServerIp(uint64_t connectionId);

}  // namespace com::velmora::client::ui::clientlib
