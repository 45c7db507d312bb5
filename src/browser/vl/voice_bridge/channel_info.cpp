/*
 * Reads channels from the client library into property maps, and writes page values back into a
 * channel's edit. The tree is made in two stages: buildChannelTree collects id, parent and order
 * of each channel, then arrangeChannelTree checks that they form a tree and orders each sibling
 * list. Properties are fetched through a callback while the entries are built, so arranging needs
 * no library call of its own. Structural faults inside the ordering travel as std::logic_error and
 * leave as an error code with an empty map.
 */
#include "voice_bridge/channel_info.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/property_applier.h"
#include "voice_bridge/property_names.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr uint64_t kChannelOrder = 8;
constexpr uint64_t kChannelIconId = 31;
constexpr uint64_t kLastChannelProperty = 35;

// Orders one sibling list (indexes into the channel list, in the library's order): the first sibling with order
// 0, then repeatedly the first not yet placed sibling whose order is the id of the one placed last; the rest
// keep their order behind. Each order value's siblings wait in a queue, so every sibling is looked at once.
std::vector<size_t> orderSiblings(const std::vector<ChannelNode>& channels, const std::vector<size_t>& siblings) {
  std::unordered_map<uint64_t, std::vector<size_t>> byOrder;  // order -> positions in `siblings`, ascending
  byOrder.reserve(siblings.size());
  for (size_t position = 0; position < siblings.size(); ++position) {
    byOrder[channels[siblings[position]].order].push_back(position);
  }
  std::unordered_map<uint64_t, size_t> taken;  // order -> how many of its queue are placed
  std::vector<bool> placed(siblings.size(), false);
  std::vector<size_t> ordered;
  ordered.reserve(siblings.size());
  const auto first = byOrder.find(0);
  // An empty sibling list ends here as well, since it has no order-0 member.
  if (first == byOrder.end()) throw std::logic_error("Didn't find first (sub)channel");
  size_t next = first->second.front();
  taken[0] = 1;
  // Follows the links. With (id 5, order 0), (id 7, order 9), (id 9, order 5), 5 is placed first,
  // then 9 because its order is 5, then 7 because its order is 9.
  while (true) {
    placed[next] = true;
    ordered.push_back(siblings[next]);
    if (ordered.size() == siblings.size()) break;
    const uint64_t lastId = channels[siblings[next]].id;
    // Order 0 marks a first sibling, so an id of 0 would lead the chain back to that queue.
    if (lastId == 0) throw std::logic_error("channel without id");
    const auto queue = byOrder.find(lastId);
    if (queue == byOrder.end()) break;
    size_t& used = taken[lastId];
    // The queue is used up, which happens when siblings share an id and the chain comes back to
    // it. Stopping here keeps a sibling from being placed twice.
    if (used == queue->second.size()) break;
    next = queue->second[used++];
  }
  // Of two siblings with the same order only the first in library order follows directly; the
  // other is usually picked up here, behind the chain.
  for (size_t position = 0; position < siblings.size(); ++position) {
    if (!placed[position]) ordered.push_back(siblings[position]);
  }
  return ordered;
}

std::vector<PropertyMap> entriesOf(const std::vector<ChannelNode>& channels, const std::vector<size_t>& ordered,
                                   const std::function<PropertyMap(uint64_t)>& properties) {
  std::vector<PropertyMap> entries;
  entries.reserve(ordered.size());
  for (const size_t index : ordered) {
    const ChannelNode& channel = channels[index];
    PropertyMap entry;
    entry.emplace("id", std::to_string(channel.id));
    entry.emplace("parentId", std::to_string(channel.parentId));
    entry.emplace("order", std::to_string(channel.order));
    entry.emplace("properties", properties(channel.id));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Drops the fraction (-2.7 gives -2), turns NaN into 0 and clamps the rest: 3000000000.0 gives
// 2147483647. The limits are tested before the cast because converting an out-of-range double to
// an integer is undefined in C++.
int32_t truncateToInt32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

PropertyMap buildChannelInfo(uint64_t connectionId, uint64_t channelId) {
  PropertyMap map;
  for (const auto& [id, kind, key] : exposedProperties(PropertyKind::Channel)) {
    switch (kind) {
      case ValueKind::Integer:
      case ValueKind::SmallInteger:
      case ValueKind::Flag: {
        int32_t value = 0;
        // This break leaves the switch, so an unreadable property has no key in the map instead of
        // a made-up 0.
        if (vl3client_getChannelVariableAsInt(connectionId, channelId, id, &value) != 0) break;
        if (kind == ValueKind::Flag) {
          map.emplace(key, value != 0);
        } else {
          map.emplace(key, value);
        }
        break;
      }
      case ValueKind::Wide: {
        uint64_t value = 0;
        if (vl3client_getChannelVariableAsUInt64(connectionId, channelId, id, &value) != 0) break;
        // Only the low 32 bits are the icon id here: a sign-extended 0xFFFFFFFF80000001 becomes
        // 0x80000001.
        if (id == kChannelIconId) value &= 0xFFFFFFFFu;
        map.emplace(key, value);
        break;
      }
      case ValueKind::Text:
      // Floating properties are handed on as the library's text, without conversion to a number.
      case ValueKind::Floating: {
        auto text = queryChannelText(connectionId, channelId, id);
        if (text.first == 0) map.emplace(key, std::move(text.second));
        break;
      }
    }
  }
  return map;
}

LibraryResult<PropertyMap> arrangeChannelTree(const std::vector<ChannelNode>& channels,
                                              const std::function<PropertyMap(uint64_t)>& properties) {
  std::unordered_map<uint64_t, size_t> indexOf;
  indexOf.reserve(channels.size());
  // emplace keeps the first index when an id occurs twice, so children attach to the first channel
  // of that id.
  for (size_t i = 0; i < channels.size(); ++i) indexOf.emplace(channels[i].id, i);

  std::vector<size_t> roots;
  std::vector<std::vector<size_t>> children(channels.size());
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].parentId == 0) {
      roots.push_back(i);
      continue;
    }
    const auto parent = indexOf.find(channels[i].parentId);
    // One unknown parent refuses the whole tree; the channel is not moved to the top or left out.
    if (parent == indexOf.end()) return {kErrorInvalidChannelId, {}};
    children[parent->second].push_back(i);
  }
  // Every channel must hang below a top-level one; a parent chain that loops never gets there.
  std::vector<size_t> pending = roots;
  size_t reached = 0;
  while (!pending.empty()) {
    const size_t index = pending.back();
    pending.pop_back();
    ++reached;
    pending.insert(pending.end(), children[index].begin(), children[index].end());
  }
  // Each channel sits in one list only, so the walk visits it at most once and ends. Two channels
  // that name each other as parent are in no root's subtree: with one proper root beside them,
  // reached is 1 of 3 and the tree is refused.
  if (reached != channels.size()) return {kErrorInvalidChannelId, {}};

  try {
    PropertyMap subChannels;
    for (size_t i = 0; i < channels.size(); ++i) {
      // Channels without children get no key under "subChannels", and so orderSiblings is not
      // called with an empty list here.
      if (children[i].empty()) continue;
      subChannels.emplace(std::to_string(channels[i].id),
                          entriesOf(channels, orderSiblings(channels, children[i]), properties));
    }
    PropertyMap tree;
    // A connection with no channels has no roots, so the ordering throws and the answer is the
    // error below, not an empty tree.
    tree.emplace("rootChannels", entriesOf(channels, orderSiblings(channels, roots), properties));
    tree.emplace("subChannels", std::move(subChannels));
    return {0, std::move(tree)};
  } catch (const std::logic_error&) {
    return {kErrorInvalidChannelId, {}};
  }
}

LibraryResult<PropertyMap> buildChannelTree(uint64_t connectionId) {
  const auto ids = getChannelIds(connectionId);
  if (ids.first != 0) return {ids.first, {}};
  std::vector<ChannelNode> channels;
  channels.reserve(ids.second.size());
  for (const uint64_t id : ids.second) {
    ChannelNode node{id, 0, 0};
    // A channel whose parent cannot be read is left out. If it has children, they then name an
    // unknown parent and arrangeChannelTree refuses the whole list.
    if (vl3client_getParentChannelOfChannel(connectionId, id, &node.parentId) != 0) continue;
    // An unreadable order counts as 0, which makes the channel a candidate for first place among
    // its siblings.
    if (vl3client_getChannelVariableAsUInt64(connectionId, id, kChannelOrder, &node.order) != 0) node.order = 0;
    channels.push_back(node);
  }
  return arrangeChannelTree(channels, [&](uint64_t id) { return buildChannelInfo(connectionId, id); });
}

PropertyMap applyChannelProperties(uint64_t connectionId, uint64_t channelId, const PropertyMap& properties) {
  // No value means the property may be set; a code is the reason it may not. In `set` below, no
  // value means that no library call was made.
  const auto refuse = [](uint64_t id, const VariantType&) -> std::optional<uint32_t> {
    // The password (3) is settable though never shown.
    const bool settable = id <= kLastChannelProperty && id != 15 && !(id >= 18 && id <= 22) && id != 27 &&
                          (id == 3 || valueKindOf(PropertyKind::Channel, id));
    if (settable) return std::nullopt;
    return kErrorInvalidParameter;
  };
  const auto set = [&](uint64_t id, const VariantType& value) {
    return std::visit(
        [&](const auto& v) -> std::optional<uint32_t> {
          using T = std::decay_t<decltype(v)>;
          // bool has to be tested ahead of the integers, because std::is_integral holds for it
          // too.
          if constexpr (std::is_same_v<T, bool>) {
            return vl3client_setChannelVariableAsInt(connectionId, channelId, id, v ? 1 : 0);
          } else if constexpr (std::is_integral_v<T>) {
            // Wider integers keep their low 32 bits.
            return vl3client_setChannelVariableAsInt(connectionId, channelId, id,
                                                     static_cast<int32_t>(static_cast<uint32_t>(v)));
          } else if constexpr (std::is_same_v<T, double>) {
            return vl3client_setChannelVariableAsInt(connectionId, channelId, id, truncateToInt32(v));
          } else if constexpr (std::is_same_v<T, std::string>) {
            return vl3client_setChannelVariableAsString(connectionId, channelId, id, v.c_str());
          } else {
            // Kinds that are neither number, flag nor text reach no library setter.
            return std::nullopt;
          }
        },
        value.base());
  };
  return applyPropertyMap(properties, PropertyKind::Channel, refuse, set);
}

}  // namespace com::velmora::client::ui::clientlib
