// Signed avatar data: what a contact's avatar record must carry to be shown (a signature by the last key of an
// identity-signing chain from the trusted root over the avatar info, the contact's identity and the time stamp),
// and the names images are uploaded under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmcloud_common/myvelmora_avatar_common.pb.h"
#include "velmcrypto/src/keychain/key_chain_ptr.h"

namespace com::velmora::account {

inline constexpr std::string_view avatar_contact_info_type = "com.velmora.myvelmora.proto.OptionalAvatarDataContactInfo";

// The Base64 of the image's SHA-256 without "+", "/" and "=": equal images get equal names.
std::string avatar_file_name(std::string_view image);

// Whether `chain` reads against `root`, its last block is an identity-signing block valid at `now`, and `sign` is
// that block's key's 64-byte signature over the serialised info, `myvlid` and the time stamp (most significant
// byte first). The time stamp itself is not compared with the clock: older avatars stay valid.
bool verify_avatar_signature(const myvelmora::proto::AvatarData& data, std::string_view myvlid, std::string_view chain,
                             const com::velmora3::vl3cert::Key_Pair_Ptr& root, uint64_t now);

// verify_avatar_signature over serialised avatar data; false when the bytes do not parse.
bool check_avatar(std::string_view data, std::string_view myvlid, std::string_view chain,
                  const com::velmora3::vl3cert::Key_Pair_Ptr& root, uint64_t now);

// Whether a contact's avatar data may be shown for the contact of identity `requested` (the id it was asked
// for): its `optional` field carries that identity and its chain (an OptionalAvatarDataContactInfo, its type URL
// ending in "/" and that name) and the signature checks with them. Data signed for another identity is not
// shown, however well it is signed.
bool contact_avatar_verified(const myvelmora::proto::AvatarData& data, std::string_view requested,
                             const com::velmora3::vl3cert::Key_Pair_Ptr& root, uint64_t now);

}  // namespace com::velmora::account
