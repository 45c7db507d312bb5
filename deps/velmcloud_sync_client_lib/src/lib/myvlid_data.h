// An account's identity in checked form: the record the account service signs (the user's Ed25519 public key,
// the account creation time and the 33-byte identity, signed by the last key of a key chain from the trusted
// root), the user's private key decrypted with the item master key, and the checks the account manager runs
// before it keeps or presents an identity.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcrypto/src/keychain/key_chain_ptr.h"

namespace com::velmora::sync::encryption {
class Encryption;
}

namespace com::velmora::myvlid {

namespace vl3cert = com::velmora3::vl3cert;

inline constexpr size_t identity_size = 33;
inline constexpr uint8_t identity_version = 1;
// A public signature is the 64-byte signature followed by a key chain of 1 to 2048 bytes.
inline constexpr size_t min_public_signature = 65;
inline constexpr size_t max_public_signature = 2112;

using Key_Bytes = std::array<uint8_t, 32>;

struct MyVLID_Data {
    uint64_t account_creation_time = 0;  // the natural value
    std::string identity;                // 33 bytes once parsed
    std::string signature;               // 64 bytes once parsed
    vl3cert::Key_Chain_Ptr key_chain;    // null until a public signature parses
    std::optional<Key_Bytes> public_key;
    std::optional<Key_Bytes> private_key;
    myvelmora::proto::MyVelmoraIdData identity_message;  // kept for its owner; parsing leaves it alone
};

struct Parse_Result {
    bool decrypted = false;  // the private key opened with the item master key
    bool valid = false;      // and every field had its size and the key chain read
};

// Fills `out` from a record carrying the natural creation time. Without the encryption, or when the sealed
// private key does not open to 32 bytes, neither flag is set.
Parse_Result parse_myvlid_data(const myvelmora::proto::MyVelmoraIdData& record, MyVLID_Data& out,
                               sync::encryption::Encryption* encryption, const vl3cert::Key_Pair_Ptr& root);

// Splits a public signature of 65 to 2112 bytes into the signature and the key chain read against `root`;
// false (both outputs as they were) otherwise.
bool parse_public_signature(std::string_view text, std::string& signature, vl3cert::Key_Chain_Ptr& chain,
                            const vl3cert::Key_Pair_Ptr& root);

// The 73 bytes the service signs: public key, creation time most significant byte first, identity.
std::string signed_identity_message(std::string_view public_key, uint64_t creation_time, std::string_view identity);

// Both keys present, identity version 1, the chain's last block valid at `now` (Unix seconds), the chain
// derived from `root`, and the signature by its last key over the identity message.
bool verify_myvlid_data(const MyVLID_Data& data, const vl3cert::Key_Pair_Ptr& root, uint64_t now);

// Whether the chain's last block exists and is valid at `time`.
bool check_certificate_time(const MyVLID_Data& data, uint64_t time);

// Whether the chain's last block is valid at `time` and derives from `root`, and `signature` is its key's over
// `message`. The shared step of identity data and of tokens that carry an identity's signature.
bool verify_chain_signature(const vl3cert::Key_Chain_Ptr& chain, const vl3cert::Key_Pair_Ptr& root, uint64_t time,
                            std::string_view signature, std::string_view message);

}  // namespace com::velmora::myvlid
