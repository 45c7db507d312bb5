// Channel operations of the tree: each refusal with its error and the tree unchanged, the changed-channel
// lists of successful operations, the default channel and the empty-since propagation.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/chanclients/tree_fixture.h"

namespace velmora_test {
namespace {

using Ids = std::vector<ChannelID>;

// Top level: 1 "Lobby" (permanent, default), 2 "Perm" (permanent) with 21 "Semi" (semi-permanent) and 22
// "PermChild" (permanent), 3 "Temp" with 31 "TempChild", 4 "SemiTop" (semi-permanent) with 41 "SemiChild".
class ChannelOpsTest : public ::testing::Test {
protected:
    // Parents are added before their sub-channels, and a sibling before the one whose order names
    // it: "Perm" gives order 1 and so follows Lobby, "Temp" gives order 2 and follows "Perm".
    // Changing an id or an order here shifts the expected lists in the tests below.
    void SetUp() override {
        add(1, 0, {"Lobby", 0, true, false, true});
        add(2, 0, {"Perm", 1, true});
        add(21, 2, {"Semi", 0, false, true});
        add(22, 2, {"PermChild", 21, true});
        add(3, 0, {"Temp", 2});
        add(31, 3, {"TempChild", 0});
        add(4, 0, {"SemiTop", 3, false, true});
        add(41, 4, {"SemiChild", 0});
    }
    // The assertion ends this helper but not SetUp, so the later adds still run after a failure;
    // the printed id tells which channel was refused.
    void add(ChannelID id, ChannelID parent, const Channel_Props& props) {
        ASSERT_EQ(tree.addChannel(id, parent, props.build(), 0).error, 0u) << id;
    }
    // The flag bit asks the tree to use the given id instead of drawing one. The result packs an
    // error and an id in one 64-bit value. EXPECT is used because a gtest ASSERT cannot stand in a
    // function that returns a value.
    uint16_t join(uint16_t id, ChannelID channel, const std::string& nick) {
        const uint64_t r = tree.addClient(uint32_t{id} | ChanClients::kGivenClientIDFlag, channel, clientProps(nick));
        EXPECT_EQ(addedError(r), 0u) << nick;
        return addedID(r);
    }
    // The list holds sub-channels too, depth first: the fixture gives 1, 2, 21, 22, 3, 31, 4, 41.
    Ids topOrder() {
        Ids ids;
        tree.getTopChannelIDList(ids);
        return ids;
    }
    // An order is the id of the sibling directly in front, or 0 for the first one below its
    // parent.
    ChannelID orderOf(ChannelID id) { return tree.getChannel(id).get()->getVariableAsUInt64(CHANNEL_ORDER); }

    // Must stay declared before the tree, which is constructed with it; members are initialised in
    // declaration order and destroyed in reverse.
    Manual_Model_Clock clock;
    ChanClients tree{3, clock};
};

TEST_F(ChannelOpsTest, AddRefusalsLeaveTheTreeUnchanged) {
    join(9, 31, "Ann");
    // Most rows keep the other arguments valid so that one rule decides the error. Order 4 names
    // the last top-level channel and is therefore acceptable, while order 31 names a channel that
    // exists but lies below 3.
    const struct {
        const char* what;
        ChannelID id;
        ChannelID parent;
        Channel_Props props;
        uint32_t error;
    } cases[] = {
        {"unknown parent", 50, 77, {"X"}, ERROR_channel_invalid_id},
        {"existing id", 3, 0, {"X", 4}, ERROR_channel_invalid_id},
        {"id 0 (the root)", 0, 0, {"X", 4}, ERROR_channel_invalid_id},
        {"empty name", 50, 0, {"", 4}, ERROR_parameter_missing},
        {"name taken by a sibling", 50, 0, {"Temp", 4}, ERROR_channel_name_inuse},
        {"order names no sibling", 50, 0, {"X", 31}, ERROR_channel_invalid_order},
        {"permanent below a temporary", 50, 3, {"X", 0, true}, ERROR_channel_parent_not_permanent},
        {"permanent below a semi-permanent", 50, 4, {"X", 0, true}, ERROR_channel_parent_not_permanent},
        {"temporary default", 50, 0, {"X", 4, false, false, true}, ERROR_channel_default_require_permanent},
    };
    for (const auto& c : cases) {
        // Taken anew for each row, so a row that does alter the tree fails by itself and does not
        // make the later comparisons fail.
        const std::string before = treeSnapshot(tree);
        const Channel_Operation_Result r = tree.addChannel(c.id, c.parent, c.props.build(), 0);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.changed.empty()) << c.what;
        EXPECT_EQ(treeSnapshot(tree), before) << c.what;
    }
}

TEST_F(ChannelOpsTest, AddReportsParentFollowerAndNewChannel) {
    // Placed behind 4, the last top-level channel, it has no follower, and a top-level add lists
    // no parent.
    EXPECT_EQ(tree.addChannel(5, 0, Channel_Props{"Last", 4}.build(), 0).changed, (Ids{5}));
    // Channel 3 used to follow 2 and now follows 6, so its changed order is reported ahead of the
    // new channel.
    EXPECT_EQ(tree.addChannel(6, 0, Channel_Props{"Between", 2}.build(), 0).changed, (Ids{3, 6}));
    EXPECT_EQ(orderOf(3), 6u);
    // Below a real parent the list starts with that parent: 3, then the follower 31, whose order
    // becomes 32, then the new channel.
    EXPECT_EQ(tree.addChannel(32, 3, Channel_Props{"Front", 0}.build(), 0).changed, (Ids{3, 31, 32}));
    EXPECT_EQ(topOrder(), (Ids{1, 2, 21, 22, 6, 3, 32, 31, 4, 41, 5}));
    // The fixture's eight channels plus 5, 6 and 32.
    EXPECT_EQ(tree.getChannelCount(), 11u);
}

TEST_F(ChannelOpsTest, AddWithTheDefaultFlagMovesIt) {
    const Channel_Operation_Result r = tree.addChannel(7, 0, Channel_Props{"NewDefault", 4, true, false, true}.build(), 0);
    EXPECT_EQ(r.changed, (Ids{7}));  // the previous default is not listed
    EXPECT_EQ(tree.getDefaultChannelID(), 7u);
    EXPECT_FALSE(tree.getChannel(1).get()->isDefault());
    // The text form has to show the cleared flag as well, not just the channel object.
    EXPECT_NE(tree.getChannelString(1, 0).find("channel_flag_default=0"), std::string::npos);
}

TEST_F(ChannelOpsTest, AddWithAnEmptySinceTime) {
    // The last argument is the empty-since time in milliseconds. A nonzero value is stored as
    // given; 0 makes the tree use the clock's current time, as channel 8 shows.
    tree.addChannel(7, 0, Channel_Props{"Empty", 4}.build(), 1234);
    EXPECT_EQ(tree.getChannel(7).get()->getEmptySince(), 1234u);
    tree.addChannel(8, 0, Channel_Props{"Fresh", 7}.build(), 0);
    EXPECT_EQ(tree.getChannel(8).get()->getEmptySince(), clock.nowMs());
}

TEST_F(ChannelOpsTest, EditRefusalsLeaveTheTreeUnchanged) {
    // Changes carry just the variables named in them. Even a channel's own current name counts as
    // taken, and the default flag cannot simply be cleared: it leaves a channel when another one
    // receives it. Channel 21 exists but is below 2, so it is no valid order for 3.
    const struct {
        const char* what;
        ChannelID id;
        Variables changes;
        uint32_t error;
    } cases[] = {
        {"unknown channel", 77, channelChanges({{CHANNEL_TOPIC, "t"}}), ERROR_channel_invalid_id},
        {"too long a name", 3, channelChanges({{CHANNEL_NAME, std::string(41, 'x')}}), ERROR_parameter_invalid_size},
        {"its own current name", 3, channelChanges({{CHANNEL_NAME, "Temp"}}), ERROR_channel_name_inuse},
        {"a sibling's name", 3, channelChanges({{CHANNEL_NAME, "Perm"}}), ERROR_channel_name_inuse},
        {"permanent to temporary with a semi-permanent sub-channel", 2,
         channelChanges({{CHANNEL_FLAG_PERMANENT, "0"}}), ERROR_channel_parent_not_permanent},
        {"permanent to semi-permanent with a permanent sub-channel", 2,
         channelChanges({{CHANNEL_FLAG_PERMANENT, "0"}, {CHANNEL_FLAG_SEMI_PERMANENT, "1"}}),
         ERROR_channel_parent_not_permanent},
        {"sub-channel of a temporary made permanent", 31, channelChanges({{CHANNEL_FLAG_PERMANENT, "1"}}),
         ERROR_channel_parent_not_permanent},
        {"default flag taken from the default channel", 1, channelChanges({{CHANNEL_FLAG_DEFAULT, "0"}}),
         ERROR_channel_invalid_flags},
        {"order naming the channel itself", 3, channelChanges({{CHANNEL_ORDER, "3"}}), ERROR_channel_invalid_order},
        {"order naming a channel that is no sibling", 3, channelChanges({{CHANNEL_ORDER, "21"}}),
         ERROR_channel_invalid_order},
    };
    for (const auto& c : cases) {
        const std::string before = treeSnapshot(tree);
        const Channel_Operation_Result r = tree.editChannel(c.id, c.changes);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.changed.empty()) << c.what;
        EXPECT_EQ(treeSnapshot(tree), before) << c.what;
    }
}

TEST_F(ChannelOpsTest, EditPermanenceChanges) {
    // A permanent channel whose sub-channel is semi-permanent may become semi-permanent once no permanent
    // sub-channel is left.
    ASSERT_EQ(tree.delChannel(22).error, 0u);
    // Both flags go in one edit. Clearing the permanent flag alone would ask for a temporary
    // channel, which is refused while the semi-permanent 21 is below it.
    EXPECT_EQ(tree.editChannel(2, channelChanges({{CHANNEL_FLAG_PERMANENT, "0"}, {CHANNEL_FLAG_SEMI_PERMANENT, "1"}})).error,
              0u);
    EXPECT_TRUE(tree.getChannel(2).get()->isSemiPermanent());
    // A top-level channel may become permanent.
    EXPECT_EQ(tree.editChannel(3, channelChanges({{CHANNEL_FLAG_PERMANENT, "1"}})).error, 0u);
}

TEST_F(ChannelOpsTest, EditRenamesReordersAndMovesTheDefault) {
    Channel_Operation_Result r = tree.editChannel(3, channelChanges({{CHANNEL_NAME, "Renamed"}, {CHANNEL_TOPIC, "hi"}}));
    EXPECT_EQ(r.error, 0u);
    // Neither name nor topic affects a neighbour's order, so the edited channel is listed alone.
    EXPECT_EQ(r.changed, (Ids{3}));
    // The parent finds sub-channels by name, so a rename must both enter the new name and drop the
    // old one; 0 means not found.
    EXPECT_EQ(tree.getRootChannel().get()->getSubChannelIDByName("Renamed"), 3u);
    EXPECT_EQ(tree.getRootChannel().get()->getSubChannelIDByName("Temp"), 0u);
    EXPECT_NE(tree.getChannelString(3, 0).find("channel_name=Renamed channel_topic=hi"), std::string::npos);

    // Move 4 to the front: its old follower (none) and its new follower (1) are reported.
    r = tree.editChannel(4, channelChanges({{CHANNEL_ORDER, "0"}}));
    EXPECT_EQ(r.changed, (Ids{1, 4}));
    EXPECT_EQ(topOrder(), (Ids{4, 41, 1, 2, 21, 22, 3, 31}));
    EXPECT_EQ(orderOf(1), 4u);
    // Move 1 behind 3: its old follower 2 now follows 4; its new follower is none.
    r = tree.editChannel(1, channelChanges({{CHANNEL_ORDER, "3"}}));
    // Followers come first and the edited channel last, although 2 has the higher id.
    EXPECT_EQ(r.changed, (Ids{2, 1}));
    EXPECT_EQ(orderOf(2), 4u);
    EXPECT_EQ(topOrder(), (Ids{4, 41, 2, 21, 22, 3, 31, 1}));

    // Setting the flag here also takes it from 1, with no separate edit of that channel.
    r = tree.editChannel(2, channelChanges({{CHANNEL_FLAG_DEFAULT, "1"}}));
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(tree.getDefaultChannelID(), 2u);
    EXPECT_FALSE(tree.getChannel(1).get()->isDefault());
}

TEST_F(ChannelOpsTest, DeleteRefusalsAndReport) {
    // Ann makes 31 occupied and leaves Lobby without clients, so the Lobby row is refused for its
    // default flag and not for being in use.
    join(9, 31, "Ann");
    const struct {
        const char* what;
        ChannelID id;
        uint32_t error;
    } cases[] = {
        {"unknown", 77, ERROR_channel_invalid_id},
        {"holds a client", 31, ERROR_channel_not_empty},
        {"has a sub-channel", 2, ERROR_channel_not_empty},
        {"the default channel", 1, ERROR_channel_can_not_delete_default},
    };
    for (const auto& c : cases) {
        const std::string before = treeSnapshot(tree);
        const Channel_Operation_Result r = tree.delChannel(c.id);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.changed.empty()) << c.what;
        EXPECT_EQ(treeSnapshot(tree), before) << c.what;
    }
    // The three deletes depend on their sequence: 2 can go only once 21 and 22 are both gone.
    EXPECT_EQ(tree.delChannel(21).changed, (Ids{22, 2, 21}));  // follower, parent, deleted
    // With 21 gone, 22 is the first sub-channel and its order falls back to 0.
    EXPECT_EQ(orderOf(22), 0u);
    EXPECT_EQ(tree.delChannel(22).changed, (Ids{2, 22}));
    EXPECT_EQ(tree.delChannel(2).changed, (Ids{3, 2}));  // top level: no parent listed
    // The follower takes over the deleted channel's own order: 3 followed 2, which followed 1.
    EXPECT_EQ(orderOf(3), 1u);
    EXPECT_FALSE(tree.getChannel(2).resolves());
    // The name must be released along with the id, or "Perm" would stay taken at the top level.
    EXPECT_EQ(tree.getRootChannel().get()->getSubChannelIDByName("Perm"), 0u);
}

TEST_F(ChannelOpsTest, DeletedChannelReleasesItsSubscribers) {
    join(9, 31, "Ann");
    // The handle stays in scope past the delete, so the check at the end holds even while a
    // reference to the channel is still around.
    const Channel_Ptr four = tree.getChannel(4);
    ASSERT_EQ(four.get()->addSubscriber(tree.find_client(9), four), 0u);
    // Sub-channel 41 goes first because a channel that still has one is refused.
    ASSERT_EQ(tree.delChannel(41).error, 0u);
    ASSERT_EQ(tree.delChannel(4).error, 0u);
    EXPECT_FALSE(tree.find_client(9).get()->isSubscribed(4));
}

TEST_F(ChannelOpsTest, MoveRefusalsLeaveTheTreeUnchanged) {
    // Names need to be unique among siblings only, so this add succeeds and the clash appears when
    // 23 is moved to the top level.
    add(23, 2, {"Temp", 22});  // a sibling of 21 named like top-level 3
    // A move needs a different parent; a new position below the same parent is set by editing the
    // order. Moving 2 below 22 would make a loop, since 22 is itself below 2, and it gets the same
    // error as an unknown id.
    const struct {
        const char* what;
        ChannelID id;
        ChannelID parent;
        ChannelID order;
        uint32_t error;
    } cases[] = {
        {"unknown channel", 77, 0, 0, ERROR_channel_invalid_id},
        {"unknown new parent", 31, 77, 0, ERROR_channel_invalid_id},
        {"already below that parent", 31, 3, 0, ERROR_channel_already_in},
        {"top-level channel to the top level", 3, 0, 0, ERROR_channel_already_in},
        {"name taken below the new parent", 23, 0, 0, ERROR_channel_name_inuse},
        {"permanent below a semi-permanent", 22, 4, 0, ERROR_channel_parent_not_permanent},
        {"semi-permanent below a temporary", 21, 3, 0, ERROR_channel_parent_not_permanent},
        {"order naming no sibling there", 31, 0, 21, ERROR_channel_invalid_order},
        {"below one of its own sub-channels", 2, 22, 0, ERROR_channel_invalid_id},
        {"below itself", 2, 2, 0, ERROR_channel_invalid_id},
    };
    for (const auto& c : cases) {
        const std::string before = treeSnapshot(tree);
        const Channel_Operation_Result r = tree.moveChannel(c.id, c.parent, c.order);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.changed.empty()) << c.what;
        EXPECT_EQ(treeSnapshot(tree), before) << c.what;
    }
}

TEST_F(ChannelOpsTest, MoveReportsAndCarriesEmptySinceTimes) {
    join(9, 31, "Ann");
    // Zero means occupied: Ann is in 31, which counts for its parent 3 as well.
    EXPECT_EQ(tree.getChannel(3).get()->getEmptySince(), 0u);
    // Channel 21 still carries its creation stamp, because the clock has not moved since SetUp.
    EXPECT_EQ(tree.getChannel(21).get()->getEmptySince(), clock.nowMs());
    // Without this step the new stamp on 3 would equal the creation time and could not be told
    // from an old one.
    clock.advanceMs(1000);
    // 31 (with Ann) from below 3 to below 21, after nothing: 3 is vacated, 21 and 2 are occupied.
    const Channel_Operation_Result r = tree.moveChannel(31, 21, 0);
    EXPECT_EQ(r.error, 0u);
    // Moved channel, new parent, old parent. There is no follower on either side, since 31 was
    // alone below 3 and is alone below 21.
    EXPECT_EQ(r.changed, (Ids{31, 21, 3}));
    EXPECT_EQ(tree.getChannel(31).get()->getParentChannelID(), 21u);
    EXPECT_EQ(tree.getChannel(3).get()->getEmptySince(), clock.nowMs());
    EXPECT_EQ(tree.getChannel(21).get()->getEmptySince(), 0u);
    // The occupied mark goes past the new parent up to its ancestor.
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), 0u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(tree.getChannelString(31, 0).rfind("cid=31 cpid=21 ", 0), 0u);

    // A top-level move in front of Lobby: the follower's order changes on both ends.
    const Channel_Operation_Result top = tree.moveChannel(41, 0, 0);
    // Follower 1 at the new place, the moved channel, then the old parent 4. The root as new
    // parent is not listed.
    EXPECT_EQ(top.changed, (Ids{1, 41, 4}));
    EXPECT_EQ(orderOf(1), 41u);
    // Channel 31 now stands directly behind 21, its parent since the first move, and ahead of 21's
    // sibling 22.
    Ids expected{41, 1, 2, 21, 31, 22, 3, 4};
    EXPECT_EQ(topOrder(), expected);
}

TEST_F(ChannelOpsTest, FamilyCountsFollowClientsAndChannelMoves) {
    join(9, 31, "Ann");
    join(10, 31, "Bob");
    ASSERT_EQ(tree.moveChannel(31, 21, 0).error, 0u);
    // The family count covers a channel's own clients and those in the channels below it.
    const auto family = [this](ChannelID id) { return tree.getChannel(id).get()->getFamilyClientCount(); };
    EXPECT_EQ(family(3), 0u);
    EXPECT_EQ(family(21), 2u);
    EXPECT_EQ(family(2), 2u);
    // The move shifts two clients from one branch to another, so the root's total stays the same.
    EXPECT_EQ(tree.getRootChannel().get()->getFamilyClientCount(), 2u);
    // Both leave 31: the family of 2 empties only with the second, and then every level is stamped.
    ASSERT_EQ(tree.moveClient(9, 1), 0u);
    // Bob is still in 31, so the family of 2 is not empty yet.
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), 0u);
    // Sets the time of Bob's leave apart from the earlier stamps, so the loop proves that this
    // leave did the stamping.
    clock.advanceMs(700);
    ASSERT_EQ(tree.delClient(10), 0u);
    for (ChannelID id : {31, 21, 2}) {
        EXPECT_EQ(family(id), 0u) << id;
        EXPECT_EQ(tree.getChannel(id).get()->getEmptySince(), clock.nowMs()) << id;
    }
    EXPECT_EQ(family(1), 1u);
    EXPECT_TRUE(tree.getChannel(2).get()->isFamilyEmpty(Channel_Ptr()));
    EXPECT_FALSE(tree.getRootChannel().get()->isFamilyEmpty(Channel_Ptr()));
    // The argument is a channel to leave out of the check. The one remaining client, Ann, is in 1,
    // so without it the root's family counts as empty.
    EXPECT_TRUE(tree.getRootChannel().get()->isFamilyEmpty(tree.getChannel(1)));
}

TEST_F(ChannelOpsTest, VacatedMarksStopAtAnOccupiedFamily) {
    join(9, 31, "Ann");
    join(10, 3, "Bob");
    // Moves the clock off the creation time, so that a fresh stamp on 31 can be recognised.
    clock.advanceMs(500);
    ASSERT_EQ(tree.delClient(9), 0u);
    // 31 is empty now; 3 still holds Bob, so nothing above 31 is stamped.
    EXPECT_EQ(tree.getChannel(31).get()->getEmptySince(), clock.nowMs());
    // The walk upwards ends here: Bob keeps 3 occupied, and its time stays 0.
    EXPECT_EQ(tree.getChannel(3).get()->getEmptySince(), 0u);
    tree.markChannelVacated(tree.getChannel(3), true, true);  // still occupied: nothing changes
    EXPECT_EQ(tree.getChannel(3).get()->getEmptySince(), 0u);
    tree.markChannelOccupied(Channel_Ptr(), true, true);  // an empty reference does nothing
}

}  // namespace
}  // namespace velmora_test
