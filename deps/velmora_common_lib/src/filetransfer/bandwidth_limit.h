// The bandwidth limit tree that shares upload and download bandwidth between file transfers: a root (the
// limits of all transfers), one node per server connection and one leaf per transfer. Before each socket
// operation a transfer asks its leaf how many bytes it may move; the request climbs to the root and every
// level can only reduce it. Limits are bytes per second; a tick hands out a sixteenth of them, and the owner
// ticks the root sixteen times a second. No locking of its own: the owner serialises every call.
#pragma once

#include <cstdint>
#include <set>

#include "velmora_common_lib/src/filetransfer/transfer_rate_statistics.h"

namespace com::velmora::bandwidth {

// Sent (upload) first, received (download) second. In a limit, all ones means unlimited.
using Bandwidth_Pair = commonlib::Bandwidth_Pair;

inline constexpr uint64_t kUnlimited = ~uint64_t{0};
// The lowest limit of a lane, and the smallest grant (its per-tick quota) unless less was asked for.
inline constexpr uint64_t kLowestLimit = 5760;
inline constexpr uint64_t kSmallestGrant = kLowestLimit / 16;

class Bandwidth_Limit_common {
public:
    virtual ~Bandwidth_Limit_common() = default;
    // Per lane, a value below 5760 becomes 5760 (unlimited stays unlimited).
    virtual void set_limits(Bandwidth_Pair limits);

    Bandwidth_Pair limits{kUnlimited, kUnlimited};
};

class Bandwidth_Limit_child;

class Bandwidth_Limit_parent : public virtual Bandwidth_Limit_common {
public:
    ~Bandwidth_Limit_parent() override = default;
    // A child's request: the pair is reduced to what this level grants, and the grant is counted.
    virtual void take(Bandwidth_Pair& pair) = 0;

    // Not owned; a parent must outlive every child still attached to it.
    std::set<Bandwidth_Limit_child*> children;
};

class Bandwidth_Limit_child : public virtual Bandwidth_Limit_common {
public:
    // Leaves the parent's set.
    ~Bandwidth_Limit_child() override;
    // Clears the per-tick count (a node also its subtree's).
    virtual void reset_tick() = 0;
    // Moves this child to another parent (null: detached).
    void set_parent(Bandwidth_Limit_parent* new_parent);

    Bandwidth_Limit_parent* parent = nullptr;
    Bandwidth_Pair used;  // granted in the current tick

protected:
    // The allowance of a leaf or node: this level's quota, then the parent's say; counts what is granted.
    void allow(Bandwidth_Pair& pair);
};

// The top of the tree: the only level whose allowance accumulates, up to one second's worth.
class Bandwidth_Limit_Root : public Bandwidth_Limit_parent {
public:
    ~Bandwidth_Limit_Root() override = default;
    void take(Bandwidth_Pair& pair) override;
    // As the common rule; the result also becomes the cap of the budget.
    void set_limits(Bandwidth_Pair limits) override;
    // The owner's periodic refresh: the budget grows by a sixteenth of the limits (capped), then every
    // child's per-tick count is cleared.
    void tick();

    Bandwidth_Pair cap{kUnlimited, kUnlimited};
    Bandwidth_Pair budget;  // nothing is granted before the first tick
};

// One server connection's limits, between the root and the transfers' leaves.
class Bandwidth_Limit_Node : public Bandwidth_Limit_parent, public Bandwidth_Limit_child {
public:
    // Leaves the parent's set; releases its own set without touching the children.
    ~Bandwidth_Limit_Node() override = default;
    void take(Bandwidth_Pair& pair) override;
    void reset_tick() override;
};

// One transfer's limit.
class Bandwidth_Limit_Leaf : public Bandwidth_Limit_child {
public:
    ~Bandwidth_Limit_Leaf() override = default;
    void reset_tick() override;
    // The transfer passes the bytes it wants to move now and gets back the bytes granted, already counted.
    // A grant is never below 360 bytes unless less was asked for; both lanes 0 asks nobody.
    void request(Bandwidth_Pair& pair);
};

}  // namespace com::velmora::bandwidth
