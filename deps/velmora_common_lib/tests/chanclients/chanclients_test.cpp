// The tree itself: a fresh tree, lookups, counts and the client id sequence with its hold-back of ids.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/chanclients/tree_fixture.h"

namespace velmora_test {
namespace {

// Starts with no channels, so that the untouched tree can be tested; tests that need some add
// their own.
class TreeTest : public ::testing::Test {
protected:
    uint16_t join(uint16_t id, ChannelID channel, const std::string& nick) {
        const uint64_t r = tree.addClient(uint32_t{id} | ChanClients::kGivenClientIDFlag, channel, clientProps(nick));
        EXPECT_EQ(addedError(r), 0u) << nick;
        return addedID(r);
    }
    // Builds a single chain, 2 below 1 and 3 below 2, so parents have to come first.
    void addChannels() {
        ASSERT_EQ(tree.addChannel(1, 0, Channel_Props{"A"}.build(), 0).error, 0u);
        ASSERT_EQ(tree.addChannel(2, 1, Channel_Props{"B"}.build(), 0).error, 0u);
        ASSERT_EQ(tree.addChannel(3, 2, Channel_Props{"C"}.build(), 0).error, 0u);
    }

    Manual_Model_Clock clock;
    ChanClients tree{3, clock};
};

TEST_F(TreeTest, FreshTreeHoldsOnlyThePermanentRoot) {
    EXPECT_EQ(tree.getChannelCount(), 0u);
    // Looking up id 0 finds nothing although the root exists; the root is reached through
    // getChannelContainer.
    EXPECT_FALSE(tree.getChannel(0).resolves());
    EXPECT_FALSE(tree.getChannel(1).resolves());
    // Preset to a nonzero value, so that the 0 checked below must have been written by the call.
    unsigned int error = 99;
    const Channel_Ptr root = tree.getChannelContainer(5, 0, error);
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(root.resolves());
    EXPECT_EQ(root.get()->getChannelID(), 0u);
    EXPECT_TRUE(root.get()->isPermanent());
    tree.getChannelContainer(5, 77, error);
    EXPECT_EQ(error, ERROR_channel_invalid_id);
    EXPECT_EQ(tree.getClientCount(), 0u);
    EXPECT_EQ(tree.dumpChanClients(), "ChanClients\n");
}

TEST_F(TreeTest, ChannelLookups) {
    addChannels();
    Variables props = Channel_Props{"D", 1, true, false, true}.build();
    props.setVariableAsString(CHANNEL_UNIQUE_IDENTIFIER, std::string("uid-d"));
    ASSERT_EQ(tree.addChannel(4, 0, props, 0).error, 0u);
    EXPECT_EQ(tree.getChannelCount(), 4u);
    EXPECT_EQ(tree.getChannelByUniqueID("uid-d").get()->getChannelID(), 4u);
    EXPECT_FALSE(tree.getChannelByUniqueID("uid-x").resolves());
    EXPECT_EQ(tree.getDefaultChannelID(), 4u);
    EXPECT_EQ(tree.getDefaultChannel().get()->getChannelID(), 4u);
    // The entry 99 is there beforehand to show that the call appends to the list and does not
    // clear it.
    std::vector<ChannelID> ids{99};
    tree.getChannelIDList(ids);
    // Sorted because the test does not rely on the sequence in which the ids come.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<ChannelID>{1, 2, 3, 4, 99}));
    EXPECT_EQ(tree.getChannelList().size(), 4u);
    std::vector<ChannelID> ordered;
    tree.getTopChannelIDList(ordered);
    // Depth first: 2 and 3, the chain below 1, come before 4, the next top-level channel.
    EXPECT_EQ(ordered, (std::vector<ChannelID>{1, 2, 3, 4}));
    // The getter keeps its position between calls and climbs one level each time: from 3 to 2, to
    // 1, to 0, where it stays.
    auto getter = tree.parent_channel_getter(3);
    EXPECT_EQ(getter(), 2u);
    EXPECT_EQ(getter(), 1u);
    EXPECT_EQ(getter(), 0u);
    EXPECT_EQ(getter(), 0u);
}

TEST_F(TreeTest, ClientLookupsAndCounts) {
    addChannels();
    join(1, 1, "Ann");
    join(2, 2, "Bob");
    Variables query = clientProps("Query");
    // A client with type 1 counts in the total but not among the voice clients, hence 3 against 2.
    query.setVariableAsUInt(CLIENT_TYPE, 1);
    ASSERT_EQ(addedError(tree.addClient(3 | ChanClients::kGivenClientIDFlag, 3, query)), 0u);
    EXPECT_EQ(tree.getClientCount(), 3u);
    EXPECT_EQ(tree.getVoiceClientCount(), 2u);
    const Client* bob = tree.peek_client(2);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob, tree.find_client(2).get());
    ASSERT_EQ(tree.delClient(2), 0u);
    EXPECT_FALSE(tree.find_client(2).resolves());
    // The borrowing look-up agrees: a deleted id, one never used and one past every id given out find nothing.
    EXPECT_EQ(tree.peek_client(2), nullptr);
    EXPECT_EQ(tree.peek_client(0), nullptr);
    EXPECT_EQ(tree.peek_client(65535), nullptr);
    EXPECT_EQ(tree.peek_client(1)->getVariableAsString(CLIENT_NICKNAME), "Ann");
    EXPECT_EQ(tree.getClientCount(), 2u);
    EXPECT_EQ(tree.getDeadClientCount(), 1u);
    std::vector<uint16_t> ids;
    // The count is added to, not overwritten: 10 plus the two remaining clients gives 12.
    uint64_t count = 10;
    tree.getClientIDList(ids, count);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(count, 12u);
    std::set<uint64_t> tags;
    tree.collectClientTags(tags);
    // Both remaining clients share tag 0, which the set holds once.
    EXPECT_EQ(tags, std::set<uint64_t>{0});
}

TEST_F(TreeTest, NewClientIDsAscendSkipTakenIdsAndWrap) {
    addChannels();
    EXPECT_EQ(tree.newClientID(), 1);
    EXPECT_EQ(tree.newClientID(), 2);
    join(3, 1, "Three");
    join(4, 1, "Four");
    ASSERT_EQ(tree.delClient(4), 0u);  // held back, not free
    // Skips 3, which is in use, and 4, whose client is deleted but whose id is still held back.
    EXPECT_EQ(tree.newClientID(), 5);
    join(65535, 1, "Last");
    // Id 1 was drawn above but no client was added under it; drawing an id does not reserve it.
    join(1, 1, "One");
    // From 65534 on: 65535 is taken, 0 is never used, 1 is taken, so 2.
    for (int i = 0; i < 65534 - 5; ++i) tree.newClientID();
    // The loop draws 65529 ids, 6 to 65534. Id 2 is free again because no client took it when it
    // was first drawn.
    EXPECT_EQ(tree.newClientID(), 2);
}

TEST_F(TreeTest, DeletedIdsAreHeldBackFor300Seconds) {
    addChannels();
    join(1, 1, "Ann");
    ASSERT_EQ(tree.delClient(1), 0u);
    // One nanosecond short of the hold-back, so id 1 is still skipped and the draw gives 2.
    clock.advanceNs(ChanClients::kDeadClientHoldBackNs - 1);
    EXPECT_EQ(tree.newClientID(), 2);
    EXPECT_EQ(tree.getDeadClientCount(), 1u);
    // Reaches the hold-back exactly, which is already enough for the id to be freed.
    clock.advanceNs(1);
    // The purge frees id 1; the sequence goes on from 2 and wraps to it later.
    EXPECT_EQ(tree.newClientID(), 3);
    EXPECT_EQ(tree.getDeadClientCount(), 0u);
    EXPECT_EQ(tree.getClientCount(), 0u);
    // A new client may now take id 1 directly.
    join(1, 1, "Bob");
    EXPECT_EQ(tree.getClientCount(), 1u);
}

TEST_F(TreeTest, NoFreeIdWhenAllAreTaken) {
    ASSERT_EQ(tree.addChannel(1, 0, Channel_Props{"A"}.build(), 0).error, 0u);
    // The counter has to be wider than 16 bits: a uint16_t would wrap from 65535 to 0 and the loop
    // would not end.
    for (uint32_t id = 1; id <= 65535; ++id) {
        const uint64_t r = tree.addClient(id | ChanClients::kGivenClientIDFlag, 1, clientProps("n" + std::to_string(id)));
        ASSERT_EQ(addedError(r), 0u) << id;
    }
    // Id 0 is not a usable client id, so it serves as the answer for "none free".
    EXPECT_EQ(tree.newClientID(), 0);
    int error = 0;
    EXPECT_EQ(addedID(tree.addClient(1, clientProps("extra"), error)), 0);
    EXPECT_EQ(error, static_cast<int>(ERROR_client_protocol_limit_reached));
    EXPECT_EQ(tree.getClientCount(), 65535u);
    // The refused add must not leave its nickname taken.
    EXPECT_FALSE(tree.isNicknameInUse("extra"));
}

}  // namespace
}  // namespace velmora_test
