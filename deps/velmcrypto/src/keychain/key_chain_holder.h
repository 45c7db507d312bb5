// A key chain held together with the key that signs for it (and, for its owner, the private key), able to
// issue the next block (for instance a per-connection ephemeral key) into another holder.
#pragma once

#include <cstdint>
#include <vector>

#include "velmcrypto/src/keychain/key_chain_ptr.h"

namespace com::velmora3::vl3cert {

class Key_Chain_Holder {
public:
    // Empty: no keys, no chain.
    Key_Chain_Holder() = default;
    // Reads the chain from bytes; `code` receives the reading code. On 0 the public key is completed (see
    // below); on failure the chain stays null.
    Key_Chain_Holder(const Key_Pair_Ptr& root, const uint8_t* bytes, uint32_t count, const Private_Key& private_key,
                     const Public_Key& public_key, int& code);
    // Takes over a chain (an owning pointer, or a raw record) and completes the public key.
    Key_Chain_Holder(const Key_Pair_Ptr& root, Key_Chain_Ptr chain, const Private_Key& private_key,
                     const Public_Key& public_key);
    Key_Chain_Holder(const Key_Pair_Ptr& root, Key_Chain* chain, const Private_Key& private_key,
                     const Public_Key& public_key);
    // Completing the public key: a set public key stays; else a full private key gives its public key; else
    // the last derived key of the chain from `root` (left empty for a chain without blocks or a failed
    // derivation).

    Key_Chain_Holder(const Key_Chain_Holder&) = default;
    Key_Chain_Holder& operator=(const Key_Chain_Holder&) = default;
    Key_Chain_Holder(Key_Chain_Holder&&) noexcept = default;
    Key_Chain_Holder& operator=(Key_Chain_Holder&&) noexcept = default;

    // Forwarded to the held chain (106 when there is none).
    int derived_keys(const Key_Pair_Ptr& root, std::vector<Public_Key>& out) const;
    int serialize(uint8_t* out, uint32_t& size) const;
    int count(uint32_t& out) const;
    int at(uint32_t index, Certificate_Ref& out) const;
    int at(uint32_t index, const Certificate*& out) const;
    int at_from_end(uint32_t index, Certificate_Ref& out) const;
    int last_derived_key(const Key_Pair_Ptr& root, Public_Key& out) const;
    int derived_keys_from(uint32_t index, const Public_Key& derived, std::vector<Public_Key>& out) const;

    // The period of the last block; the code of count or at otherwise (114 for a chain without blocks).
    int validity(uint64_t& not_before, uint64_t& not_after) const;

    // A root holder: a chain without blocks from `root_public`, with both keys. Throws logic_error when
    // `out` already has a chain. The code of new_key_chain.
    static int create_root(const Private_Key& root_private, const Public_Key& root_public, Key_Chain_Holder& out);

    // Appends with this holder's private key as the issuer key (see Key_Chain_Ptr::append).
    int append(const Public_Key& subject, const Certificate& definition, Key_Chain_Ptr& newKeyChain,
               Private_Key& nonce, Private_Key& offset) const;
    int append_random_nonce(const Public_Key& subject, const Certificate& definition, Key_Chain_Ptr& newKeyChain,
                            Private_Key& offset) const;

    // The subject's side: derives the key pair of `chain`'s last block into `out`'s keys; on 0 `out` drops
    // its previous chain and takes over `chain`. The code of accept_certificate.
    static int accept(const Public_Key& issuer_public, const Private_Key& subject_private, const Private_Key& offset,
                      Key_Chain_Ptr& chain, Key_Chain_Holder& out);

    // Issues the next block with this holder's chain and keys into `out` (chain and derived key pair).
    // Throws logic_error("newKeyChain is already assigned") when `out` has a chain. Never changes this holder.
    int issue(const Certificate& definition, Key_Chain_Holder& out) const;
    // An EPHEMERAL_KEY block valid from `time` (0: now) to time + duration.
    int issue_ephemeral(int32_t duration, Key_Chain_Holder& out, uint64_t time = 0) const;
    // An EPHEMERAL_KEY block of `duration` seconds centred on `time` (0: now) and clipped to the last block's
    // period; 113 when that period ended before `time`.
    int issue_ephemeral_within(uint32_t duration, Key_Chain_Holder& out, uint64_t time = 0) const;

    bool has_chain() const { return static_cast<bool>(m_chain); }
    const Public_Key& public_key() const { return m_public_key; }
    const Private_Key& private_key() const { return m_private_key; }
    const Key_Chain_Ptr& chain() const { return m_chain; }

private:
    void complete_public_key(const Key_Pair_Ptr& root);

    Public_Key m_public_key;
    Private_Key m_private_key;
    Key_Chain_Ptr m_chain;
};

}  // namespace com::velmora3::vl3cert
