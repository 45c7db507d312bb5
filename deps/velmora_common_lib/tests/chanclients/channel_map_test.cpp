// The tree's flat channel table against a standard map under random inserts and erases: every id stays
// findable after the entries around it moved, and erased ids are gone.
#include "velmora_common_lib/src/chanclients/channel_map.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "velmora_common_lib/src/chanclients/channel.h"

namespace velmora_test {
namespace {

using com::velmora::Channel;
using com::velmora::Channel_Map;
using com::velmora::ChannelID;
using com::velmora::Sync_Value_Unique;

TEST(ChannelMap, FollowsAStandardSetThroughInsertsAndErases) {
    // Dense ids (neighbours in the table), sparse ones and multiples of a power of two (which share their
    // low bits) all go through the same table.
    const struct {
        const char* what;
        ChannelID step;
    } kinds[] = {{"dense", 1}, {"sparse", 7919}, {"power of two", 1u << 20}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        Channel_Map map;
        std::set<ChannelID> expected;
        std::mt19937 rng(5);
        for (int round = 0; round < 20000; ++round) {
            const ChannelID id = 1 + (rng() % 600) * kind.step;
            if (rng() % 3 != 0 && expected.count(id) == 0) {
                map.insert(id, std::make_shared<Sync_Value_Unique<Channel>>(nullptr));
                expected.insert(id);
            } else {
                EXPECT_EQ(map.erase(id), expected.erase(id) == 1) << id;
            }
            if (round % 1000 == 0 || round == 19999) {
                ASSERT_EQ(map.size(), expected.size());
                for (ChannelID probe = 1; probe <= 1 + 600 * kind.step; probe += kind.step) {
                    ASSERT_EQ(map.contains(probe), expected.count(probe) == 1) << probe;
                }
                std::set<ChannelID> visited;
                map.forEach([&](ChannelID seen, const Channel_Map::Holder& holder) {
                    EXPECT_NE(holder, nullptr);
                    visited.insert(seen);
                });
                ASSERT_EQ(visited, expected);
            }
        }
    }
    Channel_Map empty;
    EXPECT_FALSE(empty.contains(1));
    EXPECT_FALSE(empty.erase(1));
    EXPECT_EQ(empty.find(0), nullptr);
}

}  // namespace
}  // namespace velmora_test
