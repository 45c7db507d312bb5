// Operations of the key-chain library on its records: key pairs, reading and writing chains, the derived key
// of every block, issuing and accepting blocks, and the validity and host-name tests of one certificate.
// Every operation returns a result code (result_codes.h) and never throws.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmcrypto/src/keychain/key_chain_format.h"

namespace com::velmora3::vl3cert {

// Key-pair records. A null record gives 106 (INVALID) where a record is needed.

// *out = a new record with no key set; 0, or 101 (OUT_OF_MEMORY).
int key_pair_create(Key_Pair** out);
// Frees the record (null is fine); 0.
int key_pair_free(Key_Pair* key_pair);
// 0; 3 when the value is not a full key; 102 (EXISTS) when a public key is already set.
int key_pair_set_public_key(Key_Pair* key_pair, const Public_Key& key);
// 0 (also fills the public key from it when none is set); 3 when not a full key; 102 when already set.
int key_pair_set_private_key(Key_Pair* key_pair, const Private_Key& key);
// 0 with a copy; 3 with `out` made empty when the slot is not set.
int key_pair_get_public_key(const Key_Pair* key_pair, Public_Key& out);
int key_pair_get_private_key(const Key_Pair* key_pair, Private_Key& out);

// Chains.

// Reads chain bytes against a root key pair (its public key becomes the chain's root; null or unset gives
// an empty root). 0 with *out = a new chain, or the first well-formedness failure (103, 105, 3, 106, 108)
// or 101; nothing is handed out on failure.
int parse_key_chain(Key_Chain** out, const Key_Pair* root, const uint8_t* bytes, uint32_t count);
// Writes the version byte and every block. `size` is the capacity on entry and the bytes written on
// success; 104 when the room is too small (size unchanged); 106 for a null chain.
int serialize_key_chain(const Key_Chain* chain, uint8_t* out, uint32_t& size);
// A new identical chain (names re-pointed into the copy), or null for a null chain or failed allocation.
Key_Chain* copy_key_chain(const Key_Chain* chain);
// Frees the chain (null is fine); 0.
int free_key_chain(Key_Chain* chain);
// 0 with the block count; 106 for a null chain.
int key_chain_count(const Key_Chain* chain, uint32_t& count);
// 0 with a pointer to the block inside the chain; 114 when index is not below the count; 106 for null.
int key_chain_at(const Key_Chain* chain, uint32_t index, const Certificate*& out);

// One derived key per block: block 0 from the root key pair's public key, each later block from the one
// before. 0; 3 when a block key or the parent does not decode, or the root has no public key (the failing
// and later elements stay empty); 106 for a null chain.
int derive_keys(const Key_Chain* chain, const Key_Pair* root, std::vector<Public_Key>& out);
// The derived keys of the blocks after `index`, starting from `derived`, that block's derived key: 0 with
// count - index - 1 keys; 114 when index is not below the count; 3 for a key that is not full or does not
// decode.
int derive_keys_from(const Key_Chain* chain, uint32_t index, const Public_Key& derived, std::vector<Public_Key>& out);
// The code of derive_keys; on 0 with at least one block `out` is the last derived key, otherwise untouched.
int last_derived_key(const Key_Chain* chain, const Key_Pair* root, Public_Key& out);

// *out = a chain of no blocks with that root: 0; 3 when the root is not a full key; 101 (*out = null).
int new_key_chain(const Public_Key& root, Key_Chain** out);

// Appends a block certifying `subject` (whose holder accepts it with the offset). The issuer key is the
// root's private key for a chain without blocks, else the last block's derived private key. `nonce` is
// clamped in place; `offset` must be prepared as a full key and receives the offset on success.
// 0 with *out = a new chain of one more block; 3, 106, 108, 109, 114, 104, 101 otherwise (nothing handed
// out, `chain` never changed).
int append_certificate(const Key_Chain* chain, const Private_Key& issuer_private, const Public_Key& subject,
                       const Certificate& definition, Key_Chain** out, Private_Key& nonce, Private_Key& offset);
// As append_certificate with a nonce from the random source; 110 when the issuer key is not full, or the
// random source's code.
int append_certificate_random_nonce(const Key_Chain* chain, const Private_Key& issuer_private,
                                    const Public_Key& subject, const Certificate& definition, Key_Chain** out,
                                    Private_Key& offset);
// Issues a block for a key pair made on the spot: 0 with *out = the new chain and the derived key pair of
// its last block; 110 when an issuer key is not full; the codes of key generation or appending. A derived
// key that cannot be brought into clamped form makes it start again with new keys (at most 64 tries, then
// 4 — only a broken random source gets there).
int issue_certificate(const Key_Chain* chain, const Private_Key& issuer_private, const Public_Key& issuer_public,
                      const Certificate& definition, Key_Chain** out, Private_Key& out_private,
                      Public_Key& out_public);
// The subject's side: the derived key pair of the chain's last block from the subject's private key and
// the offset. 0; 3 when a key is not full; 114 for a chain without blocks; 4 when the issuer must issue
// again; 106 for a null chain. The outputs are overwritten with zero keys before deriving.
int accept_certificate(const Key_Chain* chain, const Public_Key& issuer_public, const Private_Key& subject_private,
                       const Private_Key& offset, Private_Key& out_private, Public_Key& out_public);

// Certificates.

// 112 (NOT_VALID_YET) when time < not_before + before_offset, else 0 when time < not_after + after_offset,
// else 113 (EXPIRED).
int check_validity(const Certificate& cert, uint64_t time, uint64_t before_offset, uint64_t after_offset);
// 0 when the WEBSITE block's name matches the host name exactly, or as "*.<domain>" matches any host name
// ending in ".<domain>" with at least one byte before it; 111 otherwise; 110 for any other block type.
int website_matches(const Certificate& cert, std::string_view host);

}  // namespace com::velmora3::vl3cert
