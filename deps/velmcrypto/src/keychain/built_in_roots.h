// The root keys the client trusts: the root of the chains that voice servers and the maker's services
// present, and the root of update certificates. The build ships default keys; the host's settings may name
// others, which then serve every reader.
#pragma once

#include "velmcrypto/src/keychain/key_chain_ptr.h"

namespace com::velmora3::vl3cert {

// The keys this build ships (32-byte Ed25519 public keys).
extern const ed25519::Public_Key_t shipped_root_key;
extern const ed25519::Public_Key_t shipped_updater_root_key;

// The trust-anchor setting: each key defaults to the shipped one.
struct Trust_Anchor_Settings {
    ed25519::Public_Key_t root = shipped_root_key;
    ed25519::Public_Key_t updater_root = shipped_updater_root_key;
};

// Makes `settings` the trust anchors of the process: the built-in root is replaced by a record of
// settings.root and later updater_root calls use settings.updater_root. For use before concurrent readers
// exist. Until it is called the shipped keys serve.
void apply_trust_anchor_settings(const Trust_Anchor_Settings& settings);

// The process-wide key pair whose public key is the root of server, token, identity, chat and integration
// chains; readers pass it as the root. Made on first use from the trust-anchor setting.
const Key_Pair_Ptr& built_in_root();

// Replaces the built-in root (move-assignment). For use before concurrent readers exist.
void replace_built_in_root(Key_Pair_Ptr root);

// Makes a new record in `out` whose public key is the updater root; returns the code of setting it (0).
int updater_root(Key_Pair_Ptr& out);

// Makes `key` the updater root of later updater_root calls, leaving the other anchor as it is. For use
// before concurrent readers exist.
void set_updater_root_key(const ed25519::Public_Key_t& key);
// True while the updater root is the shipped key.
bool updater_root_is_shipped();

}  // namespace com::velmora3::vl3cert
