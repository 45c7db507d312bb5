/*
 * Translates between the page's camelCase keys and the library's numeric property ids, and decides
 * from fixed tables how a property is typed and whether the page sees it. Both directions try a
 * small override table before asking the library, so an override wins over the library's own name.
 * The value-kind tables also gate exposure: an id without a kind stays hidden whatever its range
 * rule says. The exposed lists join kind, rule and name. Tables, overrides and lists are
 * function-local statics, built on first use and only read afterwards.
 */
#include "voice_bridge/property_names.h"

#include <array>
#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_memory.h"

namespace com::velmora::client::ui::clientlib {
namespace {

// Bounds both the unchecked writes in makeTable and the check in valueKindOf, so a row naming an
// id of 97 or more needs this raised first.
constexpr size_t kTableSize = 97;  // the largest table (virtual server) has ids 0 to 96
using KindTable = std::array<int8_t, kTableSize>;
using Ranges = std::initializer_list<std::pair<int, int>>;

// Rows: (value kind, inclusive id ranges); ids not named have no kind (-1).
KindTable makeTable(std::initializer_list<std::pair<ValueKind, Ranges>> rows) {
  // Absence is -1 because 0 is a real kind (Integer), so the fill has to come before the rows.
  // Where ranges overlap, the later row wins. The row {V::Wide, {{28, 29}}} sets entries 28 and 29
  // to 2.
  KindTable table;
  table.fill(-1);
  for (const auto& [kind, ranges] : rows) {
    for (const auto& [first, last] : ranges) {
      for (int id = first; id <= last; ++id) table[static_cast<size_t>(id)] = static_cast<int8_t>(kind);
    }
  }
  return table;
}

const KindTable& kindTable(PropertyKind kind) {
  using V = ValueKind;
  static const KindTable client = makeTable({
      {V::Integer, {{16, 17}, {42, 42}, {46, 46}, {54, 54}, {66, 66}}},
      {V::SmallInteger, {{4, 10}, {22, 22}, {37, 38}, {40, 40}, {51, 52}, {57, 57}}},
      {V::Wide, {{11, 11}, {28, 29}, {35, 36}, {43, 43}, {47, 50}, {56, 56}}},
      {V::Text, {{0, 3}, {12, 15}, {19, 21}, {30, 34}, {39, 39}, {41, 41}, {44, 45}, {53, 53}, {55, 55}, {58, 65},
                 {67, 67}}},
      {V::Floating, {{18, 18}}},
  });
  static const KindTable channel = makeTable({
      {V::Integer, {{6, 7}, {16, 16}, {28, 28}, {33, 34}}},
      {V::SmallInteger, {{4, 5}, {13, 13}, {35, 35}}},
      {V::Wide, {{31, 31}}},
      {V::Text, {{0, 3}, {8, 8}, {15, 15}, {17, 17}, {27, 27}, {30, 30}, {32, 32}}},
      {V::Flag, {{9, 12}, {14, 14}, {23, 26}, {29, 29}}},
  });
  static const KindTable server = makeTable({
      {V::Integer, {{11, 11}, {40, 42}, {55, 55}, {58, 58}, {78, 79}, {86, 86}, {95, 95}}},
      {V::SmallInteger, {{5, 5}, {7, 8}, {23, 23}, {33, 37}, {48, 50}, {68, 68}, {88, 88}, {96, 96}}},
      {V::Wide, {{9, 10}, {29, 30}, {43, 44}, {51, 54}, {65, 65}, {67, 67}, {80, 82}}},
      {V::Text, {{0, 4}, {6, 6}, {12, 14}, {21, 22}, {24, 26}, {28, 28}, {31, 32}, {39, 39}, {45, 47}, {57, 57},
                 {66, 66}, {74, 74}, {76, 76}, {83, 85}, {87, 87}, {89, 93}}},
      {V::Flag, {{27, 27}, {56, 56}, {59, 64}, {75, 75}, {77, 77}, {94, 94}}},
      {V::Floating, {{38, 38}, {69, 73}}},
  });
  static const KindTable connection = makeTable({
      {V::SmallInteger, {{5, 5}, {7, 7}}},
      {V::Wide, {{2, 3}, {8, 23}, {36, 51}, {62, 65}}},
      {V::Text, {{4, 4}, {6, 6}}},
      {V::Floating, {{0, 1}, {24, 35}}},
  });
  // The invalid kind and values outside the enum get a table of nothing but -1, so valueKindOf
  // finds no kind for them without a special case.
  static const KindTable none = makeTable({});
  switch (kind) {
    case PropertyKind::Client:
      return client;
    case PropertyKind::Channel:
      return channel;
    case PropertyKind::VirtualServer:
      return server;
    case PropertyKind::ServerConnection:
    case PropertyKind::ClientConnection:
      return connection;
    default:
      return none;
  }
}

// Both ends count: {13, 14} matches 13 and 14 but not 15. Empty ranges match nothing.
bool inRanges(uint64_t id, Ranges ranges) {
  for (const auto& [first, last] : ranges) {
    if (id >= static_cast<uint64_t>(first) && id <= static_cast<uint64_t>(last)) return true;
  }
  return false;
}

// Keys whose camelCase form does not follow from the library's name. The server's last row names id 88 only on
// the way in: id 88 reads back as "storageQuota".
struct Overrides {
  // The views point at string literals, which live as long as the program; text built at run time
  // must not be put here.
  std::unordered_map<std::string_view, uint64_t> clientIds, serverIds;
  std::unordered_map<uint64_t, std::string_view> clientKeys, serverKeys;
};

const Overrides& overrides() {
  static const Overrides table = [] {
    Overrides o;
    for (const auto& [key, id] : std::initializer_list<std::pair<std::string_view, uint64_t>>{
             {"lastConnected", 36}, {"totalConnections", 37}, {"serverGroups", 34},
             {"neededServerQueryViewPower", 54}, {"outputOnlyMuted", 7}}) {
      // emplace keeps the first entry on a repeat, so keys and ids must each be unique in the list
      // for the two maps to mirror each other.
      o.clientIds.emplace(key, id);
      o.clientKeys.emplace(id, key);
    }
    for (const auto& [key, id] : std::initializer_list<std::pair<std::string_view, uint64_t>>{
             {"welcomeMessage", 2}, {"maxClients", 5}, {"clientsOnline", 7}, {"channelsOnline", 8},
             {"hostMessage", 22}, {"hostMessageMode", 23}, {"hostBannerUrl", 31}, {"hostBannerGfxUrl", 32},
             {"hostBannerGfxInterval", 33}, {"hostBannerMode", 78}, {"hostButtonTooltip", 45},
             {"hostButtonUrl", 46}, {"hostButtonGfxUrl", 47}, {"queryClientsOnline", 48},
             {"webListEnabled", 75}, {"antiFloodPointsTickReduce", 40},
             {"antiFloodPointsNeededCommandBlock", 41}, {"antiFloodPointsNeededIpBlock", 42},
             {"antiFloodPointsNeededPluginBlock", 86}, {"askForPrivilegeKey", 77},
             {"totalPacketLossKeepAlive", 70}, {"totalPacketLossControl", 71}, {"totalPacketLossSpeech", 69},
             {"totalPacketLossTotal", 72}}) {
      o.serverIds.emplace(key, id);
      o.serverKeys.emplace(id, key);
    }
    o.serverIds.emplace("fileStorageQuota", 88);
    return o;
  }();
  return table;
}

// Lengths of the texts in prefix(), underscore included ("virtualserver_" is 14). The two switches
// must change together, or page keys lose letters or keep a piece of the prefix.
size_t prefixLength(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Client:
      return 7;
    case PropertyKind::Channel:
      return 8;
    case PropertyKind::VirtualServer:
      return 14;
    default:
      return 11;
  }
}

const char* prefix(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Client:
      return "client_";
    case PropertyKind::Channel:
      return "channel_";
    case PropertyKind::VirtualServer:
      return "virtualserver_";
    default:
      return "connection_";
  }
}

// Only the message travels in the exception; a caller that needs the numeric code uses
// lookupPropertyId instead.
[[noreturn]] void raiseLibraryError(uint32_t code) { throw std::logic_error(getErrorText(code).second); }

// "hostbanner_gfx_url" -> "hostbannerGfxUrl": pieces between underscores (empty ones dropped), each with its
// first letter upper-cased, the result's first letter lower-cased.
std::string camelCase(std::string_view snake) {
  std::string out;
  size_t start = 0;
  // The bound is inclusive so that a start equal to the size, after a trailing underscore or for
  // empty text, is still a valid search position and yields an empty piece. The last piece ends at
  // size(), which moves start past it and ends the loop.
  while (start <= snake.size()) {
    const size_t end = std::min(snake.find('_', start), snake.size());
    if (end > start) {
      // toupper is undefined for negative values, hence the cast through unsigned char.
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(snake[start])));
      out.append(snake.substr(start + 1, end - start - 1));
    }
    start = end + 1;
  }
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace

std::optional<ValueKind> valueKindOf(PropertyKind kind, uint64_t id) {
  // Has to precede the indexing, since ids come from callers and the array access is unchecked.
  if (id >= kTableSize) return std::nullopt;
  const int8_t code = kindTable(kind)[id];
  if (code < 0) return std::nullopt;
  return static_cast<ValueKind>(code);
}

LibraryResult<uint64_t> lookupPropertyId(std::string_view pageKey, PropertyKind kind) {
  if (kind == PropertyKind::Invalid) throw std::invalid_argument("Cannot call with invalid property kind");
  if (kind != PropertyKind::Client && kind != PropertyKind::Channel && kind != PropertyKind::VirtualServer) {
    return {2, 0};  // not implemented: the connection kinds are never set
  }
  if (kind == PropertyKind::Client) {
    const auto it = overrides().clientIds.find(pageKey);
    if (it != overrides().clientIds.end()) return {0, it->second};
  }
  if (kind == PropertyKind::VirtualServer) {
    const auto it = overrides().serverIds.find(pageKey);
    if (it != overrides().serverIds.end()) return {0, it->second};
  }
  // Undoes camelCase for the library: "hostbannerGfxUrl" becomes
  // "virtualserver_hostbanner_gfx_url". Only ASCII capitals are split off; digits and other
  // characters pass through unchanged.
  std::string name = prefix(kind);
  for (const char c : pageKey) {
    if (c >= 'A' && c <= 'Z') {
      name += '_';
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c;
    }
  }
  size_t id = 0;
  uint32_t error = 0;
  switch (kind) {
    case PropertyKind::Client:
      error = vl3client_getClientPropertyFlag(name.c_str(), &id);
      break;
    case PropertyKind::Channel:
      error = vl3client_getChannelPropertyFlag(name.c_str(), &id);
      break;
    // Only VirtualServer gets here, the other kinds having returned above.
    default:
      error = vl3client_getServerPropertyFlag(name.c_str(), &id);
      break;
  }
  if (error != 0) return {error, 0};
  return {0, id};
}

uint64_t propertyIdFromName(std::string_view pageKey, PropertyKind kind) {
  const auto found = lookupPropertyId(pageKey, kind);
  if (found.first != 0) raiseLibraryError(found.first);
  return found.second;
}

std::string propertyNameFromId(PropertyKind kind, uint64_t id) {
  if (kind == PropertyKind::Invalid) throw std::invalid_argument("Cannot call with invalid property kind");
  // Without this, a value outside the enum would fall into the default branch below and be looked
  // up as a connection property.
  if (static_cast<int32_t>(kind) > 5 || static_cast<int32_t>(kind) < 0) return {};
  if (kind == PropertyKind::Client) {
    const auto it = overrides().clientKeys.find(id);
    if (it != overrides().clientKeys.end()) return std::string(it->second);
  }
  if (kind == PropertyKind::VirtualServer) {
    const auto it = overrides().serverKeys.find(id);
    if (it != overrides().serverKeys.end()) return std::string(it->second);
  }
  char* name = nullptr;
  uint32_t error = 0;
  const auto flag = static_cast<size_t>(id);
  switch (kind) {
    case PropertyKind::Client:
      error = vl3client_getClientPropertyName(flag, &name);
      break;
    case PropertyKind::Channel:
      error = vl3client_getChannelPropertyName(flag, &name);
      break;
    case PropertyKind::VirtualServer:
      error = vl3client_getServerPropertyName(flag, &name);
      break;
    default:
      error = vl3client_getConnectionPropertyName(flag, &name);
      break;
  }
  // Checked before the name is touched, since it is meaningful only after a successful call.
  if (error != 0) raiseLibraryError(error);
  const std::string libraryName = takeLibraryText(name);
  // The clamp keeps substr from throwing when a name is shorter than its prefix; the key is then
  // empty.
  const size_t skip = std::min(prefixLength(kind), libraryName.size());
  return camelCase(std::string_view(libraryName).substr(skip));
}

bool isPropertyExposed(PropertyKind kind, uint64_t id) {
  // Runs first, so the ranges below may span ids that have no kind, and ids of 97 or more never
  // pass. A kind alone is not enough: server id 6 is Text, yet its rule leaves it out.
  if (!valueKindOf(kind, id)) return false;
  switch (kind) {
    case PropertyKind::Client:
      // 13 and 14 are the default channel's and the server's passwords: never shown, so never broadcast either.
      return id <= 67 && !inRanges(id, {{13, 14}, {19, 21}, {23, 31}, {63, 63}});
    case PropertyKind::Channel:
      return id <= 35 && !inRanges(id, {{3, 3}, {15, 15}, {18, 22}, {27, 27}});
    case PropertyKind::VirtualServer:
      return inRanges(id, {{0, 5}, {7, 11}, {13, 14}, {22, 23}, {25, 72}, {74, 75}, {77, 83}, {86, 88}, {91, 91},
                           {93, 96}});
    // Both connection kinds share one value table and differ only in these rules: id 1 is Floating
    // for both, but exposed only for ClientConnection.
    case PropertyKind::ServerConnection:
      return inRanges(id, {{0, 0}, {2, 2}, {11, 11}, {15, 15}, {19, 19}, {23, 23}, {27, 27}, {39, 39}, {43, 43},
                           {47, 47}, {51, 51}, {62, 65}});
    case PropertyKind::ClientConnection:
      return id < 66 && !inRanges(id, {{52, 61}});
    default:
      return false;
  }
}

// The first call, whatever its kind, builds the lists of all five kinds and needs the library's
// names for them. If one name fails, the std::logic_error leaves the static uninitialised, and the
// next call starts again from the beginning.
const std::vector<ExposedProperty>& exposedProperties(PropertyKind kind) {
  // Indexed by kind; the invalid kind (0) has none.
  static const std::array<std::vector<ExposedProperty>, 6> lists = [] {
    std::array<std::vector<ExposedProperty>, 6> all;
    for (int32_t k = 1; k <= 5; ++k) {
      const auto of = static_cast<PropertyKind>(k);
      for (uint64_t id = 0; id < kTableSize; ++id) {
        // The dereference relies on isPropertyExposed having required a value kind.
        if (isPropertyExposed(of, id)) all[k].push_back({id, *valueKindOf(of, id), propertyNameFromId(of, id)});
      }
    }
    return all;
  }();
  // Kinds outside 1 to 5 map to entry 0, which the loop above leaves empty.
  const auto index = static_cast<int32_t>(kind);
  return lists[index >= 1 && index <= 5 ? index : 0];
}

bool isUiProperty(PropertyKind kind, uint64_t id) { return isPropertyExposed(kind, id); }

// The non-throwing form of propertyNameFromId: the invalid kind also gives empty text here.
// Exposure is not considered, so a hidden property still gets its name.
std::string getPropertyPageName(PropertyKind kind, uint64_t id) {
  try {
    return propertyNameFromId(kind, id);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace com::velmora::client::ui::clientlib
