// The test user's account identity as the account side hands it to the voice library: the form that signs, with
// the user's private key (a bare scalar) open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/ed25519.h"

namespace com::velmora::client_test {

// The user's account key: the private key is a bare scalar.
inline const std::string kUserScalarHex = "0b1c2d3e4f5a6b7c8d9eafb0c1d2e3f405162738495a6b7c8d9e0f1021324305";

// The Base64 of a serialised MyVelmoraIdData for the account "account-9", its private key open; `change` spoils
// it for a refusal.
inline std::string identity_record_text(
    const std::function<void(myvelmora::proto::MyVelmoraIdData&)>& change = nullptr) {
    const std::string scalar = velmora_test::from_hex(kUserScalarHex);
    uint8_t publicKey[32];
    com::velmora3::vl3cert::public_from_private(publicKey, reinterpret_cast<const uint8_t*>(scalar.data()));
    myvelmora::proto::MyVelmoraIdData record;
    record.set_user_public_key(std::string(reinterpret_cast<char*>(publicKey), 32));
    record.mutable_user_private_key()->set_encrypted_user_private_key("sealed with the item key");
    record.mutable_user_private_key()->set_decrypted_user_private_key(scalar);
    record.set_account_creation_time(1600000000);
    record.set_my_velmora_id("account-9");
    record.set_public_signature(std::string(64, 's') + "certificate");
    if (change) change(record);
    const std::string bytes = record.SerializeAsString();
    return velmcrypto::base64_encode_to_string(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace com::velmora::client_test
