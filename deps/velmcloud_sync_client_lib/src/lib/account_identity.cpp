#include "velmcloud_sync_client_lib/src/lib/account_identity.h"

#include <vector>

#include "velmcloud_sync_client_lib/src/lib/signed_data.h"
#include "velmcrypto/src/base64.h"

namespace com::velmora::account {

namespace {

using Token = proto::MyVLID_Verification_Token;

std::string base64(const std::string& bytes)
{
    return velmcrypto::base64_encode_to_string(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Empty for text that is not Base64 (or empty).
std::string unbase64(std::string_view text)
{
    const auto bytes = velmcrypto::base64_decode_to_bytes(std::string(text));
    return std::string(bytes.begin(), bytes.end());
}

bool parse_token(std::string_view bytes, Token& token)
{
    return !bytes.empty() && token.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

std::string verification_data(std::string_view first, std::string_view second, uint64_t timestamp)
{
    std::string data(first);
    data.append(second);
    return data + to_be_bytes(timestamp);
}

std::string identity_data(std::string_view text, uint64_t timestamp)
{
    std::string data(text);
    data.append(identity_token_label);
    return data + to_be_bytes(timestamp);
}

}  // namespace

myvelmora::proto::MyVelmoraIdData swap_creation_time(myvelmora::proto::MyVelmoraIdData record)
{
    record.set_account_creation_time(reverse_bytes(record.account_creation_time()));
    return record;
}

Identity_Check check_identity(const myvelmora::proto::MyVelmoraIdData& record,
                              sync::encryption::Encryption* encryption, const myvlid::vl3cert::Key_Pair_Ptr& root,
                              uint64_t now)
{
    Identity_Check check;
    check.flags = myvlid::parse_myvlid_data(record, check.data, encryption, root);
    if (check.flags.valid && myvlid::verify_myvlid_data(check.data, root, now))
        check.verdict = myvlid::check_certificate_time(check.data, now + identity_renewal_lead)
                            ? Identity_Verdict::accepted
                            : Identity_Verdict::expiring;
    else
        check.verdict = check.flags.decrypted ? Identity_Verdict::invalid : Identity_Verdict::blocked;
    return check;
}

Signing_Obstacle signing_obstacle(const myvlid::Parse_Result& flags, const myvlid::MyVLID_Data& data,
                                  const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    if (!flags.decrypted || !data.private_key)
        return Signing_Obstacle::key_closed;
    if (flags.valid && myvlid::verify_myvlid_data(data, root, now))
        return Signing_Obstacle::none;
    return flags.valid && !myvlid::check_certificate_time(data, now) ? Signing_Obstacle::not_valid_now
                                                                      : Signing_Obstacle::damaged;
}

std::string make_verification_token(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view token_data,
                                    uint64_t timestamp)
{
    const auto& private_key = stored.user_private_key().decrypted_user_private_key();
    if (private_key.empty() || stored.user_public_key().empty() || stored.my_velmora_id().empty())
        return {};
    Token token;
    token.set_verification_sign(ed25519_sign(token_data, stored.user_public_key(), private_key));
    if (token.verification_sign().empty())
        return {};
    token.set_sign_timestamp(timestamp);
    token.set_user_pub_key(stored.user_public_key());
    const auto& signature = stored.public_signature();
    token.set_pub_sign(signature.substr(0, std::min(signature.size(), signature_size)));
    token.set_pub_sign_cert(signature.size() > signature_size ? signature.substr(signature_size) : std::string());
    token.set_ac_time(stored.account_creation_time());
    token.set_myvlid(stored.my_velmora_id());
    return token.SerializeAsString();
}

bool check_verification_token(std::string_view bytes, const Token_Data& data, uint64_t age_limit,
                              const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    Token token;
    if (!parse_token(bytes, token))
        return false;
    const uint64_t made = token.sign_timestamp();
    if (made > now + token_clock_skew || (now > age_limit && made < now - age_limit))
        return false;
    const auto& chain_bytes = token.pub_sign_cert();
    int code = 0;
    const auto chain = myvlid::vl3cert::Key_Chain_Ptr::parse(
        root, reinterpret_cast<const uint8_t*>(chain_bytes.data()), static_cast<uint32_t>(chain_bytes.size()), code);
    if (code != 0)
        return false;
    const auto identity =
        myvlid::signed_identity_message(token.user_pub_key(), reverse_bytes(token.ac_time()), token.myvlid());
    if (!myvlid::verify_chain_signature(chain, root, now, token.pub_sign(), identity))
        return false;
    return verify_signed_bytes(token.verification_sign(), data(token), token.user_pub_key());
}

std::string create_verification_token(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view first,
                                      std::string_view second, uint64_t now)
{
    return base64(make_verification_token(stored, verification_data(first, second, now), now));
}

bool verify_verification_token(std::string_view token, std::string_view first, std::string_view second,
                               const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    return check_verification_token(
        unbase64(token),
        [&](const Token& parsed) { return verification_data(first, second, parsed.sign_timestamp()); },
        token_age_limit, root, now);
}

std::string create_identity_token(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view text,
                                  uint64_t now)
{
    return base64(make_verification_token(stored, identity_data(text, now), now));
}

std::tuple<bool, std::string> verify_identity_token(std::string_view token, std::string_view text,
                                                    const myvlid::vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    std::string identity;
    const bool valid = check_verification_token(
        unbase64(token),
        [&](const Token& parsed) {
            identity = parsed.myvlid();
            return identity_data(text, parsed.sign_timestamp());
        },
        token_age_limit, root, now);
    if (!valid)
        return {false, {}};
    return {true, base64(identity)};
}

bool token_made_with(const myvelmora::proto::MyVelmoraIdData& stored, std::string_view token)
{
    Token parsed;
    return parse_token(unbase64(token), parsed) && !stored.user_public_key().empty() &&
           parsed.user_pub_key() == stored.user_public_key();
}

}  // namespace com::velmora::account
