// The sync client library's local encryption as the account manager uses it for the stored account record: whether
// the interface side set a master item password, and the sealed form under it (salt, IV, ciphertext, tag).
#pragma once

#include <string>

namespace com::velmora::sync {

class I_Local_Sealing {
public:
    virtual ~I_Local_Sealing() = default;

    // Whether a master item password is set.
    virtual bool has_master_item_password() = 0;
    // `plain` sealed under the master item password with a fresh salt; false (`out` empty) without a password or
    // when sealing fails.
    virtual bool encrypt_local(const std::string& plain, std::string& out) = 0;
    // The plain bytes of `sealed`; false (`out` empty) without a password, for short input, or when the bytes do
    // not open under the password.
    virtual bool decrypt_local(const std::string& sealed, std::string& out) = 0;
};

}  // namespace com::velmora::sync
