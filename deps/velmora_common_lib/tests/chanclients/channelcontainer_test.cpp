// Sub-channel lists, names and the display order kept in channel_order.
#include <gtest/gtest.h>

#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/chanclients/tree_fixture.h"

namespace velmora_test {
namespace {

// Channels outside a tree: the test owns their holders.
class ContainerTest : public ::testing::Test {
protected:
    // References don't keep a channel alive, so the holder has to go into the list before this
    // returns; otherwise the channel would be gone at once.
    Channel_Ptr make(ChannelID id, const Channel_Ptr& parent, const Channel_Props& props) {
        auto holder = std::make_shared<Sync_Value_Unique<Channel>>(
            std::make_unique<Channel>(7, id, parent, props.build(), clock));
        holders.push_back(holder);
        return Channel_Ptr(holder, true);
    }
    // Creates and enters a sub-channel of `parent`; returns the error.
    unsigned int add(const Channel_Ptr& parent, ChannelID id, const Channel_Props& props, Channel_Ptr* out = nullptr) {
        Channel_Ptr ref = make(id, parent, props);
        // Starts at a value that no test expects, so a result of 0 shows that addSubChannel()
        // really wrote it.
        unsigned int error = 99;
        parent.get()->addSubChannel(ref, error);
        // Handed out even when the addition was refused; the error tells whether the channel was
        // entered.
        if (out) *out = ref;
        return error;
    }
    std::vector<ChannelID> order(const Channel_Ptr& parent) {
        std::vector<ChannelID> ids;
        // Follows the sibling links instead of reading the map, so a broken link shows up as a
        // wrong or short list.
        for (Channel* c = parent.get()->firstChannel().get(); c; c = c->getNextSibling().get()) {
            ids.push_back(c->getChannelID());
        }
        return ids;
    }
    ChannelID orderOf(ChannelID id) {
        for (auto& h : holders) {
            if (h->get()->getChannelID() == id) return h->get()->getVariableAsUInt64(CHANNEL_ORDER);
        }
        // An unknown id must not look like order 0, which means first in the list.
        return ~0ull;
    }

    Manual_Model_Clock clock;
    std::vector<std::shared_ptr<Sync_Value_Unique<Channel>>> holders;
    // Has to stay the last member: its initializer calls make(), which uses the clock and the
    // holder list, and both must already be constructed.
    Channel_Ptr root = make(0, Channel_Ptr(), Channel_Props{"root", 0, true});
};

// channel_order holds the id of the sibling in front, or 0 for the first channel. Each insertion
// must therefore rewrite the order of the channel that ends up behind the new one.
TEST_F(ContainerTest, InsertionKeepsDisplayOrderAndRewritesTheFollowersOrder) {
    ASSERT_EQ(add(root, 10, {"X", 0}), 0u);
    EXPECT_EQ(orderOf(10), 0u);
    EXPECT_EQ(order(root), (std::vector<ChannelID>{10}));
    ASSERT_EQ(add(root, 20, {"Y", 10}), 0u);  // appended after the last: no other order changes
    EXPECT_EQ(orderOf(10), 0u);
    ASSERT_EQ(add(root, 30, {"N", 10}), 0u);  // between X and Y
    EXPECT_EQ(order(root), (std::vector<ChannelID>{10, 30, 20}));
    // Y was entered with order 10, but N (30) now stands between X and Y, so Y's order becomes 30.
    EXPECT_EQ(orderOf(20), 30u);
    EXPECT_EQ(root.get()->getSubChannelIDByName("Y"), 20u);
    Channel* y = root.get()->subChannels().at(20).get();
    EXPECT_EQ(y->getPrevSibling().get()->getChannelID(), 30u);
    // The order is part of the cached text, so that has to be rebuilt for the follower too, not
    // just for the new channel.
    EXPECT_NE(y->getCachedChannelString().find("channel_order=30"), std::string::npos);
    ASSERT_EQ(add(root, 40, {"F", 0}), 0u);   // in front of the first channel
    EXPECT_EQ(order(root), (std::vector<ChannelID>{40, 10, 30, 20}));
    EXPECT_EQ(orderOf(10), 40u);
    // An insertion at the front doesn't change which channel is last.
    EXPECT_EQ(root.get()->getLastSubChannelID(), 20u);
}

TEST_F(ContainerTest, RefusedAdditionsChangeNothing) {
    EXPECT_TRUE(root.get()->isValidOrder(0));
    EXPECT_EQ(add(root, 10, {"X", 5}), ERROR_channel_invalid_order);  // non-zero order in an empty container
    EXPECT_FALSE(root.get()->hasSubChannels());
    ASSERT_EQ(add(root, 10, {"X", 0}), 0u);
    Channel_Ptr x = root.get()->subChannels().at(10);
    // Gives X a child, so that the first case below can name an order that exists, but in another
    // container.
    ASSERT_EQ(add(x, 11, {"X1", 0}), 0u);
    const struct {
        ChannelID id;
        Channel_Props props;
        unsigned int error;
    } cases[] = {
        {20, {"Y", 11}, ERROR_channel_invalid_order},  // a channel under another parent
        {21, {"Y", 999}, ERROR_channel_invalid_order},  // no channel at all
        {22, {"X", 10}, ERROR_channel_name_inuse},      // same bytes as a sibling
        {23, {"", 10}, ERROR_parameter_missing},        // the property check runs first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(add(root, c.id, c.props), c.error) << c.id;
        // A refusal must happen before any link is changed: after every case both the sibling
        // chain and the map hold X alone.
        EXPECT_EQ(order(root), (std::vector<ChannelID>{10})) << c.id;
        EXPECT_EQ(root.get()->subChannels().size(), 1u);
    }
    EXPECT_EQ(add(root, 24, {"x", 10}), 0u);   // names are case-sensitive
    EXPECT_EQ(add(x, 25, {"x", 11}), 0u);      // the same name under another parent
}

TEST_F(ContainerTest, RemovalRelinksNeighbours) {
    ASSERT_EQ(add(root, 1, {"A", 0}), 0u);
    ASSERT_EQ(add(root, 2, {"B", 1}), 0u);
    ASSERT_EQ(add(root, 3, {"C", 2}), 0u);
    EXPECT_EQ(root.get()->removeSubChannel(2), 0u);  // the middle one
    // C stood behind B (2). With B removed it takes over B's own order, 1, and after A goes as
    // well it becomes 0.
    EXPECT_EQ(orderOf(3), 1u);
    EXPECT_EQ(order(root), (std::vector<ChannelID>{1, 3}));
    EXPECT_EQ(root.get()->removeSubChannel(1), 0u);  // the first one
    EXPECT_EQ(orderOf(3), 0u);
    EXPECT_EQ(order(root), (std::vector<ChannelID>{3}));
    EXPECT_EQ(root.get()->getSubChannelIDByName("A"), 0u);
    EXPECT_EQ(root.get()->removeSubChannel(99), ERROR_channel_invalid_id);
    EXPECT_EQ(root.get()->removeSubChannel(3), 0u);  // the only one
    EXPECT_FALSE(root.get()->firstChannel().resolves());
    EXPECT_EQ(root.get()->getLastSubChannelID(), 0u);
}

TEST_F(ContainerTest, CollectionsWalkTheWholeSubtree) {
    Channel_Ptr a;
    ASSERT_EQ(add(root, 1, {"A", 0}, &a), 0u);
    ASSERT_EQ(add(root, 2, {"B", 1}), 0u);
    ASSERT_EQ(add(a, 11, {"A1", 0}), 0u);
    std::vector<ChannelID> ordered;
    root.get()->collectOrderedChannelIDs(ordered);
    // Display order, depth first: a channel, then its sub-channels, then its next sibling.
    EXPECT_EQ(ordered, (std::vector<ChannelID>{1, 11, 2}));
    std::vector<ChannelID> all;
    root.get()->collectAllSubChannelIDs(all);
    ASSERT_EQ(all.size(), 3u);
    // Here a sub-channel must come before its parent. No more than that relation and the size is
    // tested, so the order among siblings is left open.
    EXPECT_LT(std::find(all.begin(), all.end(), 11) - all.begin(), std::find(all.begin(), all.end(), 1) - all.begin());
}

TEST_F(ContainerTest, RenameAndPermanenceQueries) {
    Channel_Ptr a;
    ASSERT_EQ(add(root, 1, {"A", 0, true}, &a), 0u);
    EXPECT_FALSE(a.get()->hasPermanentSubChannel());
    ASSERT_EQ(add(a, 2, {"S", 0, false, true}), 0u);
    // Semi-permanent doesn't count as permanent, but it does count as non-temporary.
    EXPECT_FALSE(a.get()->hasPermanentSubChannel());
    EXPECT_TRUE(a.get()->hasNonTemporarySubChannel());
    a.get()->renameSubChannel("S", "T");
    // The lookup by name has to follow a rename: the new name finds the channel and the old one
    // answers 0.
    EXPECT_EQ(a.get()->getSubChannelIDByName("T"), 2u);
    EXPECT_EQ(a.get()->getSubChannelIDByName("S"), 0u);
}

TEST_F(ContainerTest, ReferenceOrderingPutsUnreachableFirst) {
    Channel_Ptr a = make(5, root, {"A"});
    Channel_Ptr b = make(6, root, {"B"});
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(Channel_Ptr() < a);
    // Both directions are checked, because a strict ordering may hold in one of them only.
    EXPECT_FALSE(a < Channel_Ptr());
}

TEST_F(ContainerTest, SettingTheSameParentAgainIsABrokenInvariant) {
    Channel_Ptr a = make(5, root, {"A"});
    // make() has already given the channel this parent, so the call repeats it. The exit happens
    // in a child process, so here the link is still in place and can be cleared below.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            a.get()->setParentContainer(root);
        },
        ::testing::ExitedWithCode(1), "ChanContain.*Assertion \"newParent != m_pParentContainer\" failed");
    a.get()->setParentContainer(Channel_Ptr());
    EXPECT_FALSE(a.get()->hasParentContainer());
}

}  // namespace
}  // namespace velmora_test
