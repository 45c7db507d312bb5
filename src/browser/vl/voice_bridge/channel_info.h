// The page's view of channels: one channel's property map, the connection's channel tree in display order, and
// a property map applied to a channel being edited or created.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "shell/variant_type.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {

// One key per exposed channel property whose read succeeds. Never fails as a whole.
PropertyMap buildChannelInfo(uint64_t connectionId, uint64_t channelId);

// {"rootChannels": entries of the top-level channels, "subChannels": {parent id: entries of its children}} in
// display order; each entry {"id", "parentId", "order", "properties"}, ids as decimal text. The channel list's
// error when it cannot be read; 768 with an empty map when the channels form no tree (a parent that is no
// channel, a parent chain that never reaches the top, a sibling list without a first channel, a channel id 0).
LibraryResult<PropertyMap> buildChannelTree(uint64_t connectionId);

// A channel as the tree builder sees it: its parent (0 at the top) and the sibling shown directly above it
// (0 for the first).
struct ChannelNode {
  uint64_t id = 0;
  uint64_t parentId = 0;
  uint64_t order = 0;
};
// The tree of `channels` (in the library's order), as buildChannelTree answers it, with each entry's
// "properties" from `properties`. Siblings are ordered by following each one's "order" link from the first
// sibling with order 0; siblings the chain does not reach keep their library order behind it.
LibraryResult<PropertyMap> arrangeChannelTree(const std::vector<ChannelNode>& channels,
                                              const std::function<PropertyMap(uint64_t channelId)>& properties);

// Records each (page key, value) in the edit of `channelId` (0: the channel being created) and answers each
// key's code: the library's answer, 1538 for a property that cannot be set or a value of no settable kind,
// 1540 / 1801 for a key the library does not know (the other keys are still applied).
PropertyMap applyChannelProperties(uint64_t connectionId, uint64_t channelId, const PropertyMap& properties);

}  // namespace com::velmora::client::ui::clientlib
