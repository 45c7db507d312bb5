/*
 * Hands out transfer bandwidth by cutting a requested byte pair in place on its way from leaf
 * through node to root. The root deducts the final amount from its budget, and the lower levels
 * count it as the calls return. The root's tick refills that budget and clears the counts below
 * it.
 */
#include "velmora_common_lib/src/filetransfer/bandwidth_limit.h"

#include <algorithm>

namespace com::velmora::bandwidth {
namespace {

uint64_t raise_to_lowest(uint64_t limit) { return limit < kLowestLimit ? kLowestLimit : limit; }

// A grant out of `available`: everything asked when it fits, a piece of at least the smallest grant, or nothing.
uint64_t grant_of(uint64_t available, uint64_t requested) {
    // With 200 available, a request for 1000 gets 0 but one for 150 gets 150; with 400 available,
    // 1000 gets 400.
    const uint64_t grant = (available >= kSmallestGrant || available >= requested) ? available : 0;
    return std::min(grant, requested);
}

uint64_t quota_left(uint64_t limit, uint64_t used) {
    const uint64_t quota = limit >> 4;
    // `used` can exceed the quota when the limit is lowered within a tick; the test avoids
    // unsigned wrap-around.
    return used >= quota ? 0 : quota - used;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kUnlimited - b ? kUnlimited : a + b; }

}  // namespace

void Bandwidth_Limit_common::set_limits(Bandwidth_Pair new_limits) {
    limits = {raise_to_lowest(new_limits.sent), raise_to_lowest(new_limits.received)};
}

Bandwidth_Limit_child::~Bandwidth_Limit_child() {
    if (parent != nullptr) parent->children.erase(this);
}

void Bandwidth_Limit_child::set_parent(Bandwidth_Limit_parent* new_parent) {
    if (parent != nullptr) parent->children.erase(this);
    parent = new_parent;
    if (parent != nullptr) parent->children.insert(this);
}

void Bandwidth_Limit_child::allow(Bandwidth_Pair& pair) {
    pair.sent = grant_of(quota_left(limits.sent, used.sent), pair.sent);
    pair.received = grant_of(quota_left(limits.received, used.received), pair.received);
    if (pair.sent == 0 && pair.received == 0) return;
    // The parent may shrink the pair further, so counting has to wait until it returns.
    if (parent != nullptr) parent->take(pair);
    used.sent += pair.sent;
    used.received += pair.received;
}

void Bandwidth_Limit_Root::take(Bandwidth_Pair& pair) {
    pair.sent = grant_of(budget.sent, pair.sent);
    pair.received = grant_of(budget.received, pair.received);
    budget.sent -= pair.sent;
    budget.received -= pair.received;
}

void Bandwidth_Limit_Root::set_limits(Bandwidth_Pair new_limits) {
    Bandwidth_Limit_common::set_limits(new_limits);
    // A budget already above a lowered cap is trimmed only at the next tick.
    cap = limits;
}

void Bandwidth_Limit_Root::tick() {
    // A limit of 16000 adds 1000 per tick, up to 16000.
    budget.sent = std::min(saturating_add(budget.sent, limits.sent >> 4), cap.sent);
    budget.received = std::min(saturating_add(budget.received, limits.received >> 4), cap.received);
    for (Bandwidth_Limit_child* child : children) child->reset_tick();
}

void Bandwidth_Limit_Node::take(Bandwidth_Pair& pair) { allow(pair); }

void Bandwidth_Limit_Node::reset_tick() {
    used = {};
    for (Bandwidth_Limit_child* child : children) child->reset_tick();
}

void Bandwidth_Limit_Leaf::reset_tick() { used = {}; }

void Bandwidth_Limit_Leaf::request(Bandwidth_Pair& pair) { allow(pair); }

}  // namespace com::velmora::bandwidth
