/*
 * Reads the voice library's state through its C calls and returns it as owned values. Text reads
 * go through readText and id lists through takeLibraryIds, which release the library's block once
 * it is copied. Failure reaches the caller in one of three ways: as the code in a LibraryResult,
 * as std::logic_error where a client list is needed, or as a neutral value such as 0 or an empty
 * text. Two functions also change library state: setOwnClientText, and
 * getServerConnectionHandlerList when asked for connected ones only.
 */
#include "voice_bridge/library_queries.h"

#include <charconv>
#include <stdexcept>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_memory.h"

namespace com::velmora::client::ui::clientlib {
namespace {

// Clients and servers number their properties separately, and 0 occurs in both sets, so a client
// constant belongs only in the client getters and a server constant only in queryServerText.
constexpr size_t kClientUniqueIdentifier = 0;
constexpr size_t kClientInputHardware = 8;
constexpr size_t kClientAccountId = 61;
constexpr size_t kClientAccountAvatar = 64;
constexpr size_t kServerVersion = 4;
constexpr size_t kServerUniqueIdentifier = 0;
constexpr uint64_t kBuildNumberLimit = 5680278000;

// Runs a library text getter; the text is copied and released only when it succeeded.
template <class Getter>
LibraryResult<std::string> readText(Getter&& get) {
  char* text = nullptr;
  const uint32_t error = get(&text);
  if (error != 0) return {error, {}};
  return {0, takeLibraryText(text)};
}

std::vector<uint16_t> clientList(uint64_t connectionId, uint64_t channelId) {
  uint16_t* ids = nullptr;
  if (channelId != 0) {
    if (vl3client_getChannelClientList(connectionId, channelId, &ids) != 0) {
      throw std::logic_error("Couldn't get channel client list");
    }
  } else if (vl3client_getClientList(connectionId, &ids) != 0) {
    throw std::logic_error("Couldn't get client list");
  }
  return takeLibraryIds(ids);
}

// Plain comparison works for every char value; std::isdigit is undefined for negative ones, which
// non-ASCII text can contain where char is signed.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

LibraryResult<std::string> queryLibraryText(uint64_t connectionId, uint16_t clientId, size_t property) {
  return readText([&](char** text) { return vl3client_getClientVariableAsString(connectionId, clientId, property, text); });
}

LibraryResult<std::string> queryOwnClientText(uint64_t connectionId, size_t property) {
  return readText([&](char** text) { return vl3client_getClientSelfVariableAsString(connectionId, property, text); });
}

LibraryResult<std::string> queryServerText(uint64_t connectionId, size_t property) {
  return readText([&](char** text) { return vl3client_getServerVariableAsString(connectionId, property, text); });
}

LibraryResult<std::string> queryChannelText(uint64_t connectionId, uint64_t channelId, size_t property) {
  return readText(
      [&](char** text) { return vl3client_getChannelVariableAsString(connectionId, channelId, property, text); });
}

LibraryResult<std::string> getErrorText(uint32_t code) {
  auto result = readText([&](char** text) { return vl3client_getErrorText(code, text); });
  // The failed lookup's code stays in first although second is filled, so here a text can be used
  // beside a nonzero code. A failed lookup of 1794 reads "error: 1794".
  if (result.first != 0) result.second = "error: " + std::to_string(code);
  return result;
}

LibraryResult<uint16_t> getOwnClientId(uint64_t connectionId) {
  uint16_t id = 0;
  const uint32_t error = vl3client_getOwnClientID(connectionId, &id);
  // Tested before the error: a failed call that leaves the id at 0 reports kErrorNotConnected
  // rather than its own code. The next test matters only when an id was written and the call still
  // failed.
  if (id == 0) return {kErrorNotConnected, 0};
  if (error != 0) return {error, 0};
  return {0, id};
}

LibraryResult<std::string> getOwnClientUid(uint64_t connectionId) {
  const auto own = getOwnClientId(connectionId);
  if (own.first != 0) return {own.first, {}};
  return queryLibraryText(connectionId, own.second, kClientUniqueIdentifier);
}

int32_t getConnectionStatus(uint64_t connectionId) {
  int32_t status = 0;
  return vl3client_getConnectionStatus(connectionId, &status) == 0 ? status : 0;
}

uint32_t setOwnClientText(uint64_t connectionId, size_t property, const std::string& text, bool flush) {
  const uint32_t error = vl3client_setClientSelfVariableAsString(connectionId, property, text.c_str());
  // The flush's own answer is dropped, so a result of 0 says that the set was accepted, not that
  // anything was sent.
  if (flush) vl3client_flushClientSelfUpdates(connectionId, nullptr);
  return error;
}

LibraryResult<std::vector<uint64_t>> getServerConnectionHandlerList(bool onlyConnected) {
  uint64_t* ids = nullptr;
  const uint32_t error = vl3client_getServerConnectionHandlerList(&ids);
  if (error != 0) return {error, {}};
  std::vector<uint64_t> all = takeLibraryIds(ids);
  if (!onlyConnected) return {0, std::move(all)};
  std::vector<uint64_t> kept;
  for (const uint64_t id : all) {
    int32_t status = 0;
    // getConnectionStatus would not do here: it also gives 0 when the status cannot be read, and
    // such a connection would then be destroyed. The loop walks a copy of the ids, so destroying
    // one does not disturb it. The caller must not use a destroyed id again.
    if (vl3client_getConnectionStatus(id, &status) == 0 && status == 0) {
      vl3client_destroyServerConnectionHandler(id);
    } else {
      kept.push_back(id);
    }
  }
  return {0, std::move(kept)};
}

uint64_t findCaptureConnection() {
  // Passing false keeps this search free of side effects, as true would destroy disconnected
  // connections. If the list cannot be read it is empty, and the result is 0.
  const auto connections = getServerConnectionHandlerList(false);
  for (const uint64_t id : connections.second) {
    int32_t inputHardware = 0;
    if (vl3client_getClientSelfVariableAsInt(id, kClientInputHardware, &inputHardware) == 0 && inputHardware != 0) {
      return id;
    }
  }
  return 0;
}

LibraryResult<std::vector<uint64_t>> getChannelIds(uint64_t connectionId) {
  uint64_t* ids = nullptr;
  const uint32_t error = vl3client_getChannelList(connectionId, &ids);
  if (error != 0) return {error, {}};
  return {0, takeLibraryIds(ids)};
}

OtherClients getOtherClientIds(uint64_t connectionId, uint64_t channelId) {
  OtherClients out;
  // Settled before the list is read: without a valid own id the filter below would let the own
  // client through as one of the others.
  if (vl3client_getOwnClientID(connectionId, &out.ownClientId) != 0 || out.ownClientId == 0) {
    throw std::logic_error("Couldn't get own client id");
  }
  for (const uint16_t id : clientList(connectionId, channelId)) {
    if (id != out.ownClientId) out.clientIds.push_back(id);
  }
  return out;
}

std::vector<uint16_t> findClientsByProperty(uint64_t connectionId, size_t property, std::string_view text,
                                            uint64_t channelId) {
  std::vector<uint16_t> found;
  // The own client is not filtered out here, unlike in getOtherClientIds, so it can be among the
  // matches. Each client costs one text read.
  for (const uint16_t id : clientList(connectionId, channelId)) {
    const auto value = queryLibraryText(connectionId, id, property);
    if (value.first == 0 && value.second == text) found.push_back(id);
  }
  return found;
}

LibraryResult<std::string> getClientAvatarId(uint64_t connectionId, uint16_t clientId) {
  const auto uid = queryLibraryText(connectionId, clientId, kClientUniqueIdentifier);
  if (uid.first != 0) return {uid.first, {}};
  return uidToAvatarId(uid.second);
}

LibraryResult<std::string> uidToAvatarId(const std::string& uniqueIdentifier) {
  return readText([&](char** text) { return vl3client_uniqueIdentifierToLetters(uniqueIdentifier.c_str(), text); });
}

bool hasOwnAccountId(uint64_t connectionId) {
  const auto id = queryOwnClientText(connectionId, kClientAccountId);
  // A failed read counts the same as having no account id.
  return id.first == 0 && !id.second.empty();
}

std::string getClientAccountAvatar(uint64_t connectionId, uint16_t clientId) {
  // The code can be ignored because readText leaves the text empty on failure.
  return queryLibraryText(connectionId, clientId, kClientAccountAvatar).second;
}

uint64_t parseVersion(uint64_t connectionId) {
  const auto version = queryServerText(connectionId, kServerVersion);
  return version.first == 0 ? parseBuildNumber(version.second) : 0;
}

std::string permissionCatalogueKey(uint64_t connectionId) {
  const uint64_t build = parseVersion(connectionId);
  const auto identifier = queryServerText(connectionId, kServerUniqueIdentifier);
  // parseVersion gives 0 for an unreadable version as well as for one without a usable build, so
  // one test covers both.
  if (build == 0 || identifier.first != 0 || identifier.second.empty()) return {};
  return std::to_string(build) + " " + identifier.second;
}

// The leftmost match of "\[Build: (\d+)(?::\d+)?[Mm]?\]", found in one pass: after the digits only ':', 'M', 'm'
// or ']' can follow, so no attempt needs to give digits back, and a failed attempt leaves no '[' behind it.
uint64_t parseBuildNumber(std::string_view text) {
  constexpr std::string_view kOpen = "[Build: ";
  size_t at = text.find(kOpen);
  while (at != std::string_view::npos) {
    const size_t digitsStart = at + kOpen.size();
    size_t i = digitsStart;
    while (i < text.size() && isDigit(text[i])) ++i;
    const size_t digitsEnd = i;
    bool matched = false;
    if (digitsEnd > digitsStart) {
      // The colon is stepped over only when a digit follows; otherwise i stays on it and the match
      // fails at the bracket test. In "[Build: 1573118010:3M]" the part ":3M" is skipped and the
      // result is 1573118010.
      if (i < text.size() && text[i] == ':' && i + 1 < text.size() && isDigit(text[i + 1])) {
        for (++i; i < text.size() && isDigit(text[i]);) ++i;
      }
      if (i < text.size() && (text[i] == 'M' || text[i] == 'm')) ++i;
      matched = i < text.size() && text[i] == ']';
    }
    if (matched) {
      uint64_t build = 0;
      const auto [end, error] = std::from_chars(text.data() + digitsStart, text.data() + digitsEnd, build);
      // from_chars reports a number too large for uint64 as an error. Like a build at or above the
      // limit, it ends the search with 0, and later tags are not tried.
      if (error != std::errc() || end != text.data() + digitsEnd) return 0;
      return build < kBuildNumberLimit ? build : 0;
    }
    // digitsEnd lies at least eight characters past at, so the search always advances. In "[Build:
    // x [Build: 12M]" the first attempt finds no digits, the search resumes at 8, finds the tag at
    // 10 and returns 12.
    at = text.find(kOpen, std::max(digitsEnd, at + 1));
  }
  return 0;
}

}  // namespace com::velmora::client::ui::clientlib
