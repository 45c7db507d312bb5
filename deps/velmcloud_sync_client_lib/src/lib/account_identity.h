// What the account manager decides about its identity data, and the verification tokens the chat side
// exchanges with other users' clients: a token carries the maker's identity (public key, the service's signature
// and its key chain) and the maker's signature over the token's data, so any installation that trusts the same
// root can check it without asking the service.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "velmcloud_common/Account_Serializing.pb.h"
#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/myvlid_data.h"

namespace com::velmora::account {

// How old a token may be: a twelfth of a mean Gregorian year, in seconds.
inline constexpr uint64_t token_age_limit = 2629746;
// A token dated further ahead than this is refused: otherwise a token dated years ahead would never expire.
inline constexpr uint64_t token_clock_skew = 3600;
// Identity data whose chain ends within this many seconds is renewed (nine days).
inline constexpr uint64_t identity_renewal_lead = 777600;
// Joined into the data of identity tokens so they can never pass as verification tokens (26 bytes).
inline constexpr std::string_view identity_token_label = "velmora-myvlid-token-label";

// The record as the account keeps it (creation time byte-reversed) from the natural one, and back.
myvelmora::proto::MyVelmoraIdData swap_creation_time(myvelmora::proto::MyVelmoraIdData record);

enum class Identity_Verdict {
    accepted,  // valid and not about to expire: keep it
    expiring,  // valid, but the chain ends within the renewal lead: ask for new data
    invalid,   // not valid, but the private key opens: ask for new data
    blocked,   // not valid and the private key does not open: new data could not be used either
};

struct Identity_Check {
    Identity_Verdict verdict = Identity_Verdict::blocked;
    myvlid::Parse_Result flags;
    myvlid::MyVLID_Data data;
};

// Checks identity data carrying the natural creation time, at `now` (Unix seconds).
Identity_Check check_identity(const myvelmora::proto::MyVelmoraIdData& record,
                              sync::encryption::Encryption* encryption, const myvlid::vl3cert::Key_Pair_Ptr& root,
                              uint64_t now);

// Why identity data carrying the natural creation time, parsed into `data` with `flags`, cannot sign a proof at
// `now` (Unix seconds): none when it can.
Signing_Obstacle signing_obstacle(const myvlid::Parse_Result& flags, const myvlid::MyVLID_Data& data,
                                  const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now);

// The serialised token over `token_data` made with the stored identity (creation time in storage form, the
// private key decrypted); empty when the record lacks the private key, the public key or the identity.
std::string make_verification_token(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view token_data,
                                    uint64_t timestamp);

using Token_Data = std::function<std::string(const proto::MyVLID_Verification_Token&)>;

// Whether serialised token bytes parse, are at most `age_limit` seconds old and no more than the clock skew
// ahead of `now`, carry an identity signed by a key chain from `root` valid at `now`, and are signed by that
// identity's key over `data(token)`.
bool check_verification_token(std::string_view bytes, const Token_Data& data, uint64_t age_limit,
                              const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now);

// The Base64 tokens of the chat side: a verification token over two texts and an identity token over one.
std::string create_verification_token(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view first,
                                      std::string_view second, uint64_t now);
bool verify_verification_token(std::string_view token, std::string_view first, std::string_view second,
                               const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now);
std::string create_identity_token(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view text,
                                  uint64_t now);
// (true, the Base64 text of the maker's identity) for a valid token; (false, "") otherwise.
std::tuple<bool, std::string> verify_identity_token(std::string_view token, std::string_view text,
                                                    const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now);

// Whether a Base64 token was made with the stored identity's key.
bool token_made_with(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view token);

}  // namespace com::velmora::account
