/*
 * Names avatar images by their content and decides whether signed avatar data belongs to an
 * identity. The checks narrow down to one routine: check_avatar parses raw bytes first,
 * contact_avatar_verified first takes identity and chain out of the data itself, and both end in
 * verify_avatar_signature. Nothing is kept between calls; root key and time are passed in by the
 * caller.
 */
#include "velmcloud_sync_client_lib/src/lib/account_avatars.h"

#include <vector>

#include "velmcloud_sync_client_lib/src/lib/myvlid_data.h"
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/sha2.h"

namespace com::velmora::account {

namespace vl3cert = com::velmora3::vl3cert;

std::string avatar_file_name(std::string_view image)
{
    // A 32-byte digest gives 44 Base64 characters, the last one "=", so a name has at most 43.
    // Removing "/" also keeps it a single path segment.
    std::vector<uint8_t> digest(32);
    velmcrypto::sha2::sha256(reinterpret_cast<const uint8_t*>(image.data()), image.size(), digest.data());
    std::string name = velmcrypto::base64_encode_to_string(digest);
    std::erase_if(name, [](char c) { return c == '+' || c == '/' || c == '='; });
    return name;
}

bool verify_avatar_signature(const myvelmora::proto::AvatarData& data, std::string_view myvlid, std::string_view chain,
                             const vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    int code = 0;
    const auto parsed = vl3cert::Key_Chain_Ptr::parse(root, reinterpret_cast<const uint8_t*>(chain.data()),
                                                      static_cast<uint32_t>(chain.size()), code);
    // Position 0 from the end is the last block, whose key made the signature. Its type is checked
    // so that a chain issued for another purpose cannot vouch for an avatar.
    vl3cert::Certificate_Ref last;
    if (code != 0 || !parsed || parsed.at_from_end(0, last) != 0 || last.type() != vl3cert::MYVLID_SIGN)
        return false;
    // The signed message is info, identity, then time stamp, joined without separators. Order and
    // byte order have to match the signer's, or no signature verifies.
    std::string message = data.info().SerializeAsString();
    message.append(myvlid);
    message += to_be_bytes(data.timestamp());
    return myvlid::verify_chain_signature(parsed, root, now, data.sign(), message);
}

bool check_avatar(std::string_view data, std::string_view myvlid, std::string_view chain,
                  const vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    myvelmora::proto::AvatarData parsed;
    return parsed.ParseFromArray(data.data(), static_cast<int>(data.size())) &&
           verify_avatar_signature(parsed, myvlid, chain, root, now);
}

bool contact_avatar_verified(const myvelmora::proto::AvatarData& data, std::string_view requested,
                             const vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    const std::string& url = data.optional().type_url();
    // The leading slash makes the whole type name match, not just the tail of a longer one. The
    // size test has to come before compare, because the subtraction would wrap on a shorter URL.
    const std::string suffix = "/" + std::string(avatar_contact_info_type);
    if (!data.has_optional() || url.size() < suffix.size() || url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    myvelmora::proto::OptionalAvatarDataContactInfo contact;
    if (!contact.ParseFromString(data.optional().value()) || contact.myvlid() != requested)
        return false;
    return verify_avatar_signature(data, contact.myvlid(), contact.user_cert(), root, now);
}

}  // namespace com::velmora::account
