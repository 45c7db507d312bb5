/*
 * Reads an account's signed identity record into its parts and checks them against a root key.
 * Parsing opens the private key, checks sizes and splits the public signature, but does not test
 * that signature against the identity; verify_myvlid_data does so afterwards, by rebuilding the
 * signed message from the parsed parts. The time of the check is passed in by the caller.
 */
#include "velmcloud_sync_client_lib/src/lib/myvlid_data.h"

#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"

namespace com::velmora::myvlid {

namespace {

std::optional<Key_Bytes> key_of(std::string_view bytes)
{
    if (bytes.size() != Key_Bytes{}.size())
        return std::nullopt;
    Key_Bytes key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// Borrows the key's bytes, so the view must not outlive the key.
std::string_view view(const Key_Bytes& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

}  // namespace

// `out` is filled step by step and not rolled back: a public key of 31 bytes leaves `decrypted`
// true, `valid` false and the private key already stored.
Parse_Result parse_myvlid_data(const myvelmora::proto::MyVelmoraIdData& record, MyVLID_Data& out,
                               sync::encryption::Encryption* encryption, const vl3cert::Key_Pair_Ptr& root)
{
    Parse_Result result;
    sync::encryption::Key_Record opened;
    if (!encryption || !encryption->decrypt_key_record(record.user_private_key().encrypted_user_private_key(), opened))
        return result;
    out.private_key = opened.key;
    result.decrypted = true;
    out.public_key = key_of(record.user_public_key());
    if (!out.public_key)
        return result;
    out.account_creation_time = record.account_creation_time();
    if (record.my_velmora_id().size() != identity_size)
        return result;
    out.identity = record.my_velmora_id();
    result.valid = parse_public_signature(record.public_signature(), out.signature, out.key_chain, root);
    return result;
}

bool parse_public_signature(std::string_view text, std::string& signature, vl3cert::Key_Chain_Ptr& chain,
                            const vl3cert::Key_Pair_Ptr& root)
{
    // These bounds leave a chain of 1 (65 - 64) to 2048 (2112 - 64) bytes, and keep substr from
    // starting past the end.
    if (text.size() < min_public_signature || text.size() > max_public_signature)
        return false;
    const auto tail = text.substr(account::signature_size);
    int code = 0;
    auto parsed = vl3cert::Key_Chain_Ptr::parse(root, reinterpret_cast<const uint8_t*>(tail.data()),
                                                static_cast<uint32_t>(tail.size()), code);
    if (code != 0 || !parsed)
        return false;
    // Both outputs are written only once the chain has parsed, so a failure leaves them unchanged.
    signature.assign(text.substr(0, account::signature_size));
    chain = std::move(parsed);
    return true;
}

std::string signed_identity_message(std::string_view public_key, uint64_t creation_time, std::string_view identity)
{
    std::string message(public_key);
    // No separators are needed because the parts have fixed sizes: 32 + 8 + 33 bytes.
    message += account::to_be_bytes(creation_time);
    message.append(identity);
    return message;
}

bool verify_chain_signature(const vl3cert::Key_Chain_Ptr& chain, const vl3cert::Key_Pair_Ptr& root, uint64_t time,
                            std::string_view signature, std::string_view message)
{
    vl3cert::Certificate_Ref last;
    // Index 0 from the end is the last block, whose validity is checked before any key is derived.
    if (!chain || chain.at_from_end(0, last) != 0 || last.check_validity(time, 0, 0) != 0)
        return false;
    vl3cert::Public_Key key;
    if (chain.last_derived_key(root, key) != 0 || key.empty())
        return false;
    const std::string_view key_bytes(reinterpret_cast<const char*>(key.key.data), sizeof key.key.data);
    return account::verify_signed_bytes(signature, message, key_bytes);
}

bool verify_myvlid_data(const MyVLID_Data& data, const vl3cert::Key_Pair_Ptr& root, uint64_t now)
{
    // The size is tested before the first byte is read, so an empty identity is refused without
    // being indexed.
    if (!data.public_key || !data.private_key || data.identity.size() != identity_size ||
        static_cast<uint8_t>(data.identity[0]) != identity_version)
        return false;
    return verify_chain_signature(
        data.key_chain, root, now, data.signature,
        signed_identity_message(view(*data.public_key), data.account_creation_time, data.identity));
}

// Looks at the time alone; neither the root nor the signature is checked here.
bool check_certificate_time(const MyVLID_Data& data, uint64_t time)
{
    vl3cert::Certificate_Ref last;
    return data.key_chain && data.key_chain.at_from_end(0, last) == 0 && last.check_validity(time, 0, 0) == 0;
}

}  // namespace com::velmora::myvlid
