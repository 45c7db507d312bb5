// A test account service's signing side: a root of trust, a key chain from it to an identity-signing key valid
// for a chosen period, and identity records signed with it for users whose private keys are sealed with an
// account's item encryption.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"
#include "velmcrypto/src/keychain/key_chain_holder.h"

namespace identity_test {

namespace vl3cert = com::velmora3::vl3cert;
namespace pb = com::velmora::myvelmora::proto;
using com::velmora::sync::encryption::Encryption;

// 2026-12-28 00:00 UTC: every period below is chosen around it.
inline constexpr uint64_t kNow = 1798416000;
inline constexpr uint64_t kDay = 86400;

inline std::string bytes_of(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// An item encryption with its master key loaded, as after a sign-in.
inline std::shared_ptr<Encryption> unlocked_encryption(const std::string& password)
{
    const std::string uuid = "0a1b2c3d-0000-4000-8000-00000000abcd";
    const std::string key = com::velmora::sync::encryption::derive_encryption_key(password, "user@example.org");
    auto encryption = std::make_shared<Encryption>();
    const std::string wrapped = encryption->create_wrapped_password("login-key", key, uuid);
    EXPECT_EQ(encryption->unlock(wrapped, "login-key", key, uuid), 0);
    return encryption;
}

struct Signing_Service {
    vl3cert::Public_Key root_public;
    vl3cert::Private_Key root_private;
    std::string chain;  // serialised, root → identity-signing block
    std::string signer_public, signer_private;

    // A new root and a signing block (of `type`) valid from now - 1 day to now + `days_left`.
    explicit Signing_Service(double days_left, uint64_t now = kNow, int32_t type = vl3cert::MYVLID_SIGN)
    {
        vl3cert::generate_key_pair(root_public, root_private);
        issue(days_left, now, type);
    }
    // Another signing block of the same root.
    Signing_Service(const Signing_Service& same_root, double days_left, uint64_t now = kNow)
        : root_public(same_root.root_public), root_private(same_root.root_private)
    {
        issue(days_left, now);
    }

    // The root as an installation that trusts this service holds it.
    vl3cert::Key_Pair_Ptr trusted_root() const
    {
        auto root = vl3cert::make_key_pair();
        EXPECT_EQ(root.set_public_key(root_public), 0);
        return root;
    }

    void issue(double days_left, uint64_t now, int32_t type = vl3cert::MYVLID_SIGN)
    {
        vl3cert::Key_Chain_Holder root;
        EXPECT_EQ(vl3cert::Key_Chain_Holder::create_root(root_private, root_public, root), 0);
        vl3cert::Certificate definition;
        definition.type = type;
        definition.not_before = now - kDay;
        definition.not_after = now + static_cast<uint64_t>(days_left * static_cast<double>(kDay));
        vl3cert::Key_Chain_Holder signer;
        EXPECT_EQ(root.issue(definition, signer), 0);
        uint8_t buffer[2048];
        uint32_t size = sizeof buffer;
        EXPECT_EQ(signer.serialize(buffer, size), 0);
        chain = bytes_of(buffer, size);
        signer_public = bytes_of(signer.public_key().key.data, 32);
        signer_private = bytes_of(signer.private_key().key.data, 32);
    }

    // Identity data in the natural form the service hands out: a new user key pair, its private key sealed with
    // `encryption`, signed over key, creation time and identity.
    pb::MyVelmoraIdData identity(Encryption& encryption, uint64_t creation_time, uint8_t tag = 7) const
    {
        vl3cert::Public_Key user_public;
        vl3cert::Private_Key user_private;
        vl3cert::generate_key_pair(user_public, user_private);
        pb::MyVelmoraIdData record;
        record.set_user_public_key(bytes_of(user_public.key.data, 32));
        com::velmora::sync::encryption::Key_Record sealed{0, {}};
        std::copy(std::begin(user_private.key.data), std::end(user_private.key.data), sealed.key.begin());
        record.mutable_user_private_key()->set_encrypted_user_private_key(encryption.encrypt_key_record(sealed));
        record.set_account_creation_time(creation_time);
        std::string id(33, static_cast<char>(tag));
        id[0] = 1;
        record.set_my_velmora_id(id);
        sign(record);
        return record;
    }

    void sign(pb::MyVelmoraIdData& record) const
    {
        std::string message = record.user_public_key() +
                              com::velmora::account::to_be_bytes(record.account_creation_time()) +
                              record.my_velmora_id();
        record.set_public_signature(com::velmora::account::ed25519_sign(message, signer_public, signer_private) +
                                    chain);
    }
};

}  // namespace identity_test
