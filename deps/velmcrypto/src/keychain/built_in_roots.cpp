#include "velmcrypto/src/keychain/built_in_roots.h"

#include <algorithm>
#include <iterator>

namespace com::velmora3::vl3cert {

// Default trust anchors of this build. Replace them (or configure the trust-anchor setting) with the keys
// whose chains the client is to accept. The updater root is a placeholder: the updater accepts no patch
// while it is in place.
const ed25519::Public_Key_t shipped_root_key = {{
    0x7b, 0x5b, 0xcb, 0xa9, 0x15, 0x52, 0x0f, 0xe4, 0xe9, 0x1d, 0xcb, 0xeb, 0x8f, 0xf9, 0x83, 0x20,
    0x94, 0x33, 0x7a, 0x2c, 0xd3, 0xff, 0xe5, 0x55, 0x05, 0x59, 0x52, 0x35, 0x90, 0xd9, 0xfe, 0x05,
}};
const ed25519::Public_Key_t shipped_updater_root_key = {{
    0x29, 0xd2, 0xa4, 0xb8, 0x33, 0xcd, 0xdf, 0xec, 0xca, 0x43, 0x81, 0x57, 0x8d, 0xe9, 0xb5, 0x5a,
    0xfc, 0xb8, 0x4a, 0x5a, 0xe8, 0xff, 0x0e, 0x94, 0x5f, 0x6a, 0x0a, 0xb6, 0x30, 0xc1, 0x11, 0x67,
}};

namespace {

Trust_Anchor_Settings& settings() {
    static Trust_Anchor_Settings s;
    return s;
}

Key_Pair_Ptr record_of(const ed25519::Public_Key_t& key) {
    Key_Pair_Ptr p = make_key_pair();
    throw_on_error(p.set_public_key(Public_Key::of(key.data)));
    return p;
}

Key_Pair_Ptr& root_slot() {
    static Key_Pair_Ptr root = record_of(settings().root);
    return root;
}

}  // namespace

void apply_trust_anchor_settings(const Trust_Anchor_Settings& s) {
    settings() = s;
    replace_built_in_root(record_of(s.root));
}

const Key_Pair_Ptr& built_in_root() { return root_slot(); }

void replace_built_in_root(Key_Pair_Ptr root) { root_slot() = std::move(root); }

void set_updater_root_key(const ed25519::Public_Key_t& key) { settings().updater_root = key; }

bool updater_root_is_shipped() {
    return std::equal(std::begin(settings().updater_root.data), std::end(settings().updater_root.data),
                      std::begin(shipped_updater_root_key.data));
}

int updater_root(Key_Pair_Ptr& out) {
    out = make_key_pair();
    return out.set_public_key(Public_Key::of(settings().updater_root.data));
}

}  // namespace com::velmora3::vl3cert
