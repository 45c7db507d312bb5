// The bandwidth limit tree: lowest limits, per-tick quotas of leaves and nodes, the smallest grant, the
// root's budget, and the sharing of a node's quota between its leaves.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/filetransfer/bandwidth_limit.h"

namespace com::velmora::bandwidth {
namespace {

TEST(BandwidthLimit, SetLimitsRaisesToTheLowestLimit) {
    struct Case {
        uint64_t given;
        uint64_t stored;
    };
    for (const Case& c : {Case{0, 5760}, Case{5759, 5760}, Case{5760, 5760}, Case{16000, 16000},
                          Case{kUnlimited, kUnlimited}}) {
        SCOPED_TRACE(c.given);
        Bandwidth_Limit_Leaf leaf;
        leaf.set_limits({c.given, c.given});
        EXPECT_EQ(leaf.limits, (Bandwidth_Pair{c.stored, c.stored}));
        Bandwidth_Limit_Root root;
        root.set_limits({c.given, 7000});
        EXPECT_EQ(root.limits, (Bandwidth_Pair{c.stored, 7000}));
        EXPECT_EQ(root.cap, root.limits);
    }
}

// A leaf below an unlimited root, after one tick: only the leaf's own quota counts.
struct Unlimited_Above {
    Unlimited_Above() {
        leaf.set_parent(&root);
        root.tick();
    }
    Bandwidth_Limit_Root root;
    Bandwidth_Limit_Leaf leaf;
};

TEST(BandwidthLimit, LeafGrantsItsQuotaPerTick) {
    Unlimited_Above tree;
    tree.leaf.set_limits({kUnlimited, 16000});  // 1000 bytes per tick
    Bandwidth_Pair asked{0, 16384};
    tree.leaf.request(asked);
    EXPECT_EQ(asked, (Bandwidth_Pair{0, 1000}));
    asked = {0, 16384};
    tree.leaf.request(asked);
    EXPECT_EQ(asked, (Bandwidth_Pair{0, 0}));
    tree.root.tick();
    asked = {0, 16384};
    tree.leaf.request(asked);
    EXPECT_EQ(asked.received, 1000u);  // the quota does not carry over, it starts again
}

TEST(BandwidthLimit, SmallestGrantUnlessLessIsAsked) {
    struct Case {
        uint64_t available;
        uint64_t requested;
        uint64_t granted;
    };
    for (const Case& c : {Case{200, 100, 100}, Case{200, 1000, 0}, Case{500, 1000, 500}, Case{360, 1000, 360}}) {
        SCOPED_TRACE(std::to_string(c.available) + " " + std::to_string(c.requested));
        Unlimited_Above tree;
        tree.leaf.set_limits({16 * (c.available + 1000), kUnlimited});
        Bandwidth_Pair first{1000, 0};  // uses 1000 of the quota, leaving `available`
        tree.leaf.request(first);
        Bandwidth_Pair asked{c.requested, 0};
        tree.leaf.request(asked);
        EXPECT_EQ(asked.sent, c.granted);
    }
}

TEST(BandwidthLimit, RootBudgetStartsEmptyAndIsCappedAtOneSecond) {
    Bandwidth_Limit_Root root;
    root.set_limits({16000, 16000});
    Bandwidth_Limit_Leaf leaf;
    leaf.set_parent(&root);
    Bandwidth_Pair asked{500, 500};
    leaf.request(asked);
    EXPECT_EQ(asked, (Bandwidth_Pair{0, 0}));  // nothing before the first tick
    root.tick();
    EXPECT_EQ(root.budget, (Bandwidth_Pair{1000, 1000}));
    for (int i = 0; i < 40; ++i) root.tick();
    EXPECT_EQ(root.budget, (Bandwidth_Pair{16000, 16000}));
    root.set_limits({8000, 16000});  // a lower cap takes the budget down at the next tick
    EXPECT_EQ(root.budget.sent, 16000u);
    root.tick();
    EXPECT_EQ(root.budget, (Bandwidth_Pair{8000, 16000}));
    asked = {100000, 0};
    leaf.request(asked);
    EXPECT_EQ(asked.sent, 8000u);
    EXPECT_EQ(root.budget.sent, 0u);
}

TEST(BandwidthLimit, UnlimitedRootGrantsEverythingAfterOneTick) {
    Unlimited_Above tree;
    Bandwidth_Pair asked{1u << 30, 1u << 30};
    tree.leaf.request(asked);
    EXPECT_EQ(asked, (Bandwidth_Pair{1u << 30, 1u << 30}));
}

// A parent that records what it is asked.
class Recording_Parent : public Bandwidth_Limit_parent {
public:
    void take(Bandwidth_Pair& pair) override { ++asked; }
    int asked = 0;
};

TEST(BandwidthLimit, EmptyRequestAsksNobody) {
    Recording_Parent parent;
    Bandwidth_Limit_Leaf leaf;
    leaf.set_parent(&parent);
    Bandwidth_Pair nothing{0, 0};
    leaf.request(nothing);
    EXPECT_EQ(parent.asked, 0);
    EXPECT_EQ(leaf.used, (Bandwidth_Pair{0, 0}));
}

TEST(BandwidthLimit, NodeSharesItsQuotaBetweenLeaves) {
    Bandwidth_Limit_Root root;
    Bandwidth_Limit_Node node;
    node.set_parent(&root);
    node.set_limits({kUnlimited, 16000});
    Bandwidth_Limit_Leaf first, second;
    first.set_parent(&node);
    second.set_parent(&node);
    EXPECT_EQ(node.children.size(), 2u);
    root.tick();
    uint64_t total = 0;
    for (int i = 0; i < 4; ++i) {
        Bandwidth_Pair asked{0, 600};
        (i % 2 ? second : first).request(asked);
        total += asked.received;
    }
    EXPECT_EQ(total, 1000u);  // 600, then the 400 left, then nothing
    EXPECT_EQ(first.used.received + second.used.received, 1000u);
    root.tick();              // clears the node's and the leaves' counts
    EXPECT_EQ(node.used, (Bandwidth_Pair{0, 0}));
    EXPECT_EQ(first.used, (Bandwidth_Pair{0, 0}));
    Bandwidth_Pair asked{0, 700};
    second.request(asked);
    EXPECT_EQ(asked.received, 700u);
}

TEST(BandwidthLimit, ChildrenLeaveTheirParentWhenMovedOrDestroyed) {
    Bandwidth_Limit_Root root;
    Bandwidth_Limit_Node node;
    node.set_parent(&root);
    {
        Bandwidth_Limit_Leaf leaf;
        leaf.set_parent(&node);
        leaf.set_parent(&node);
        EXPECT_EQ(node.children.size(), 1u);
    }
    EXPECT_TRUE(node.children.empty());
    Bandwidth_Limit_Leaf leaf;
    leaf.set_parent(&node);
    leaf.set_parent(nullptr);
    EXPECT_TRUE(node.children.empty());
    EXPECT_EQ(leaf.parent, nullptr);
}

}  // namespace
}  // namespace com::velmora::bandwidth
