// The account identity that the account side hands the library as text: the Base64 of a serialised
// MyVelmoraIdData of the account schema, its private key open. The key serves one proof and is wiped with
// every buffer that held it.
#include <openssl/crypto.h>

#include <string>
#include <vector>

#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcrypto/src/base64.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_clientinit.h"

namespace com::velmora {

namespace {

template <typename Buffer>
void wipe(Buffer& buffer) {
    if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

}  // namespace

uint32_t read_account_identity_text(const std::string& text, Account_Identity& out) {
    out = Account_Identity{};
    std::vector<uint8_t> bytes = velmcrypto::base64_decode_to_bytes(text);
    myvelmora::proto::MyVelmoraIdData record;
    const bool parsed = !bytes.empty() && record.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    wipe(bytes);
    if (!parsed) return ERROR_invalid_myvlid_data;
    std::string* privateKey = record.mutable_user_private_key()->mutable_decrypted_user_private_key();
    const uint32_t result = Account_Identity::fromFields(record.my_velmora_id(), record.account_creation_time(),
                                                         record.user_public_key(), *privateKey,
                                                         record.public_signature(), out);
    wipe(*privateKey);
    return result;
}

}  // namespace com::velmora
