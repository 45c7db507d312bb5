/*
 * Derives keys from passwords, wraps the account's encryption password, and seals item payloads
 * and local blobs. Encryption_Impl_V2 supplies the primitives behind one lock, while Encryption
 * holds two separate sets of state: the account key, which unlock and restore_from_backup publish
 * whole, and the local salt, secret and GCM key, which set_salt replaces together. Payload calls
 * need a published account key; encrypt_with_salt and decrypt_with_salt need an earlier set_salt,
 * which seal_local and open_local make themselves. A string result is empty on failure, so callers
 * must test it before use.
 */
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>
#include <locale>
#include <mutex>
#include <string_view>

#include <openssl/evp.h>

#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/drbg.h"
#include "velmcrypto/src/pbkdf2.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::sync::encryption {

namespace {

using velmcrypto::aes::Ctr_Using_Little_Endian;
using velmcrypto::aes::Gcm;
using velmcrypto::aes::Gcm_Status;

const char* const kLoginLabel = "qz7Entry";           // 8 characters
const char* const kEncryptionLabel = "qz7Wrapperlbl";  // 13 characters
// Salts the version-1 wrapping key; the same constant in every client of the service.
const char* const kVersionOneLabel = "vlm-wrap-v1.0";  // 13 characters

// set_key and keyed_gcm refuse any other length, so derived keys, one-time keys and the account's
// encryption password must all be 32 bytes.
constexpr size_t kKeySize = 32;
constexpr size_t kCtrIvSize = 16;
constexpr size_t kGcmIvSize = 12;

const uint8_t* bytes_of(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The result goes into the salts of the login and encryption keys, so any change in how letters
// are lowered changes both keys for the same account.
std::string lower_cased(const std::string& text)
{
    // Byte by byte through the global locale: in the classic locale only A-Z change.
    const std::locale locale;
    std::string out = text;
    for (char& c : out)
        c = std::tolower(c, locale);
    return out;
}

void warn(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_WARNING, "", 0);
}

// The GCM step: (ciphertext or plaintext, tag), both empty on failure; decrypting checks the tag.
struct Gcm_Result {
    std::string text;
    std::string tag;
    bool ok = false;
};

// The IV check also catches a failed random_bytes, whose empty result callers pass on unchecked.
// The ciphertext is as long as the plaintext; the tag comes back separately because the two
// callers store it in different places.
Gcm_Result gcm_encrypt(Gcm::Impl& gcm, const std::string& plain, const std::string& iv)
{
    Gcm_Result result;
    if (iv.size() != kGcmIvSize)
        return result;
    auto [cipher, tag] = gcm.encrypt(bytes_of(plain), bytes_of(iv), plain.size());
    if (!cipher || !tag) {
        warn("failed to encrypt gcm authenticated data");
        return result;
    }
    result.text.assign(reinterpret_cast<const char*>(cipher.get()), plain.size());
    result.tag.assign(reinterpret_cast<const char*>(tag.get()), kTagSize);
    result.ok = true;
    return result;
}

// `plain` is assigned only on success, so a caller's string keeps its content when the tag does
// not match.
bool gcm_decrypt(Gcm::Impl& gcm, const char* cipher, size_t length, const std::string& iv, const char* tag,
                 std::string& plain)
{
    if (iv.size() != kGcmIvSize)
        return false;
    auto opened = gcm.decrypt(reinterpret_cast<const uint8_t*>(cipher), bytes_of(iv), length,
                              reinterpret_cast<const uint8_t*>(tag));
    if (opened.status == Gcm_Status::authentication_failed)
        return false;  // wrong key or damaged data: silent, the caller sees no plaintext
    if (opened.status != Gcm_Status::ok) {
        warn("failed to decrypt gcm authenticated data");
        return false;
    }
    plain.assign(reinterpret_cast<const char*>(opened.output.get()), length);
    return true;
}

// Returns null for a key of the wrong length, a cipher that could not be made and a key that was
// not accepted; callers treat the three alike.
std::unique_ptr<Gcm::Impl> keyed_gcm(const std::string& key)
{
    if (key.size() != kKeySize)
        return nullptr;
    std::unique_ptr<Gcm::Impl> gcm;
    Gcm::create(gcm);
    if (!gcm || !gcm->set_key(bytes_of(key)))
        return nullptr;
    return gcm;
}

class Encryption_Impl_V2 final : public Encryption_Impl {
public:
    Encryption_Impl_V2()
    {
        // None of these results is checked here. A generator or cipher that stayed null is caught
        // where it is used, and the operation then returns an empty string or false.
        velmcrypto::drbg::DRBG_Block_Ctr::create(m_random);
        Ctr_Using_Little_Endian::create(m_one);
        Ctr_Using_Little_Endian::create(m_two);
    }

    uint8_t version() const override { return 2; }

    // OpenSSL's SHA-512 (it picks the fastest instructions of the machine; the digest is most of an item
    // payload's cost), through one context and an algorithm fetched once rather than a lookup per digest.
    std::string hash(const std::string& data) override
    {
        const std::lock_guard guard(m_lock);
        std::string digest(kDigestSize, '\0');
        unsigned int written = 0;
        // Initialising the shared context again starts each digest afresh, even after an earlier
        // one stopped halfway. Any failing step gives an empty string, which is why callers
        // compare the size with kDigestSize.
        if (!m_sha512 || !m_digest || EVP_DigestInit_ex2(m_digest.get(), m_sha512.get(), nullptr) != 1 ||
            EVP_DigestUpdate(m_digest.get(), data.data(), data.size()) != 1 ||
            EVP_DigestFinal_ex(m_digest.get(), reinterpret_cast<unsigned char*>(digest.data()), &written) != 1 ||
            written != kDigestSize)
            return {};
        return digest;
    }

    std::string derive_key(const std::string& password, const std::string& salt, uint32_t iterations) override
    {
        return pbkdf2_sha512(password, salt, kKeySize, iterations);
    }

    // Returns the one-time key as base64 text but the sealed data as raw bytes. Both are empty
    // when any step fails, including for empty data, which ctr_encrypt refuses.
    std::pair<std::string, std::string> seal_with_new_key(const std::string& data) override
    {
        const std::string key = random_bytes(kKeySize);
        if (key.empty())
            return {};
        std::string sealed = encrypt_with_key(data, key);
        if (sealed.empty())
            return {};
        return {to_base64(key), std::move(sealed)};
    }

    std::string random_bytes(size_t count) override
    {
        const std::lock_guard guard(m_lock);
        // A generator that did not seed, or a fill that fails, gives nothing rather than unfilled bytes.
        if (count == 0 || !m_random)
            return {};
        std::string out(count, '\0');
        for (size_t done = 0; done < count;) {
            // The generator serves at most max_request bytes at a time, so longer requests are
            // filled in pieces. One failing piece discards those already filled.
            const size_t chunk = std::min(count - done, velmcrypto::drbg::max_request);
            if (m_random->fill(reinterpret_cast<uint8_t*>(out.data()) + done, chunk) != 0)
                return {};
            done += chunk;
        }
        return out;
    }

    // The layout is tag, 12-byte IV, ciphertext, and gcm_open cuts it at the same places. Empty
    // plaintext is refused because gcm_open could not tell it from a failure.
    std::string gcm_seal(const std::string& plain, const std::string& key) override
    {
        auto gcm = keyed_gcm(key);
        if (!gcm || plain.empty())
            return {};
        const std::string iv = random_bytes(kGcmIvSize);
        const Gcm_Result sealed = gcm_encrypt(*gcm, plain, iv);
        if (!sealed.ok || sealed.text.empty())
            return {};
        return sealed.tag + iv + sealed.text;
    }

    std::string gcm_open(const std::string& wrapped, const std::string& key) override
    {
        auto gcm = keyed_gcm(key);
        if (!gcm || wrapped.size() < kTagSize + kGcmIvSize)
            return {};
        std::string plain;
        if (!gcm_decrypt(*gcm, wrapped.data() + kTagSize + kGcmIvSize, wrapped.size() - kTagSize - kGcmIvSize,
                         wrapped.substr(kTagSize, kGcmIvSize), wrapped.data(), plain))
            return {};
        return plain;
    }

    std::string encrypt_one(const std::string& plain) override
    {
        const std::lock_guard guard(m_lock);
        return ctr_encrypt(m_one.get(), m_one_keyed, plain);
    }
    std::string encrypt_two(const std::string& plain) override
    {
        const std::lock_guard guard(m_lock);
        return ctr_encrypt(m_two.get(), m_two_keyed, plain);
    }
    std::string decrypt_one(std::string_view sealed) override
    {
        const std::lock_guard guard(m_lock);
        return ctr_decrypt(m_one.get(), m_one_keyed, sealed);
    }
    std::string decrypt_two(std::string_view sealed) override
    {
        const std::lock_guard guard(m_lock);
        return ctr_decrypt(m_two.get(), m_two_keyed, sealed);
    }
    bool set_key_one(const std::string& key) override
    {
        const std::lock_guard guard(m_lock);
        return set_key(m_one.get(), m_one_keyed, key);
    }
    bool set_key_two(const std::string& key) override
    {
        const std::lock_guard guard(m_lock);
        return set_key(m_two.get(), m_two_keyed, key);
    }

    // The cipher is local to the call, so no lock is needed for it; ctr_encrypt takes the lock
    // only while it draws the IV. decrypt_with_key needs no lock at all.
    std::string encrypt_with_key(const std::string& plain, const std::string& key) override
    {
        std::unique_ptr<Ctr_Using_Little_Endian::Impl> cipher;
        Ctr_Using_Little_Endian::create(cipher);
        bool keyed = false;
        if (!set_key(cipher.get(), keyed, key))
            return {};
        return ctr_encrypt(cipher.get(), keyed, plain);
    }

    std::string decrypt_with_key(const std::string& sealed, const std::string& key) override
    {
        std::unique_ptr<Ctr_Using_Little_Endian::Impl> cipher;
        Ctr_Using_Little_Endian::create(cipher);
        bool keyed = false;
        if (!set_key(cipher.get(), keyed, key))
            return {};
        return ctr_decrypt(cipher.get(), keyed, sealed);
    }

private:
    // A key of the wrong length leaves the earlier key and its flag in force, whereas a key the
    // cipher rejects clears the flag, and encryption and decryption then return nothing.
    static bool set_key(Ctr_Using_Little_Endian::Impl* cipher, bool& keyed, const std::string& key)
    {
        if (cipher == nullptr || key.size() != kKeySize)
            return false;
        keyed = cipher->set_key(bytes_of(key));
        return keyed;
    }

    // Puts a fresh random IV in front of the ciphertext, so sealing the same text twice gives
    // different results. 100 bytes of plaintext become 116.
    std::string ctr_encrypt(Ctr_Using_Little_Endian::Impl* cipher, bool keyed, const std::string& plain)
    {
        if (cipher == nullptr || !keyed || plain.empty())
            return {};
        const std::string iv = random_bytes(kCtrIvSize);
        if (iv.size() != kCtrIvSize)
            return {};
        uint8_t counter[kCtrIvSize];
        // The cipher counts on from a copy, so the IV stored in front of the ciphertext stays the
        // one that was drawn.
        std::memcpy(counter, iv.data(), kCtrIvSize);
        auto out = cipher->crypt(bytes_of(plain), counter, plain.size());
        if (!out)
            return {};
        std::string sealed;
        sealed.reserve(kCtrIvSize + plain.size() + kDigestSize);  // room for an item payload's digest
        sealed.append(iv).append(reinterpret_cast<const char*>(out.get()), plain.size());
        return sealed;
    }

    static std::string ctr_decrypt(Ctr_Using_Little_Endian::Impl* cipher, bool keyed, std::string_view sealed)
    {
        // An input of 16 bytes or fewer holds no ciphertext after its IV and is refused. Nothing
        // is authenticated at this level; decrypt_with_hash compares a digest afterwards.
        if (cipher == nullptr || !keyed || sealed.size() <= kCtrIvSize)
            return {};
        uint8_t counter[kCtrIvSize];
        std::memcpy(counter, sealed.data(), kCtrIvSize);
        const size_t length = sealed.size() - kCtrIvSize;
        auto out = cipher->crypt(reinterpret_cast<const uint8_t*>(sealed.data()) + kCtrIvSize, counter, length);
        if (!out)
            return {};
        return std::string(reinterpret_cast<const char*>(out.get()), length);
    }

    struct Md_Free {
        void operator()(EVP_MD* md) const { EVP_MD_free(md); }
    };
    struct Md_Context_Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };

    std::unique_ptr<EVP_MD, Md_Free> m_sha512{EVP_MD_fetch(nullptr, "SHA512", nullptr)};
    std::unique_ptr<EVP_MD_CTX, Md_Context_Free> m_digest{EVP_MD_CTX_new()};
    std::unique_ptr<velmcrypto::drbg::DRBG_Block_Ctr::Impl> m_random;
    // m_one takes the account's encryption password as its key, set by unlock or
    // restore_from_backup; m_two takes the key that set_salt derives. Each flag records whether
    // its cipher has accepted a key.
    std::unique_ptr<Ctr_Using_Little_Endian::Impl> m_one;
    std::unique_ptr<Ctr_Using_Little_Endian::Impl> m_two;
    bool m_one_keyed = false;
    bool m_two_keyed = false;
    // The digest, generator and the two ciphers above keep state between the steps of one operation, and one
    // account key is used by the manager's thread and by callers' threads (the chat service seals its sessions
    // where it is called): each operation on them has them alone (the ones with a key of their own need only the
    // generator's). Recursive, as a cipher's operation draws its IV through random_bytes.
    std::recursive_mutex m_lock;
};

// The key that wraps the encryption password of `version`; empty for a version without one.
std::string derive_wrapping_key(const std::string& password, const std::string& encryption_key,
                                const std::string& uuid_text, Encryption_Impl& cipher, int version)
{
    if (version == 1) {
        // Version 1 stretches the password with a salt hashed from uuid, label and password.
        // Version 2 takes the caller's encryption key as it is, and keyed_gcm later refuses it
        // unless it is 32 bytes long.
        const std::string salt = cipher.hash(uuid_text + kVersionOneLabel + password);
        if (salt.size() != kDigestSize)
            return {};
        return cipher.derive_key(password, salt, kIterations);
    }
    if (version == 2)
        return encryption_key;
    return {};
}

}  // namespace

std::unique_ptr<Encryption_Impl> create_encryption_impl(int version)
{
    // Both versions share one class, because they differ only in how derive_wrapping_key obtains
    // the wrapping key. The object therefore reports version 2 even when it was made for 1.
    if (version == 1 || version == 2)
        return std::make_unique<Encryption_Impl_V2>();
    logging::logMessage("Invalid encryption version", logging::LogLevel_CRITICAL, "", 0);
    return nullptr;
}

// A length of 0 or a failed derivation gives an empty string, so a non-empty result has exactly
// `length` bytes.
std::string pbkdf2_sha512(const std::string& password, const std::string& salt, size_t length, uint32_t iterations)
{
    std::string out(length, '\0');
    if (length == 0 || !velmcrypto::pbkdf2_hmac_sha512(bytes_of(password), password.size(), bytes_of(salt),
                                                        salt.size(), length, iterations,
                                                        reinterpret_cast<uint8_t*>(out.data())))
        return {};
    return out;
}

std::string derive_key_base64(const std::string& password, const std::string& salt, uint32_t iterations)
{
    // 48 bytes are a multiple of 3 and so encode to 64 base64 characters without padding.
    const std::string key = pbkdf2_sha512(password, salt, 48, iterations);
    return key.empty() ? std::string() : to_base64(key);
}

std::string derive_login_key(const std::string& password, const std::string& email)
{
    // The label sets this salt apart from the one in derive_encryption_key, so the same password
    // and email give two different keys. Lower-casing the email lets a user type it in either
    // case.
    return derive_key_base64(password, lower_cased(email) + kLoginLabel + password, kIterations);
}

std::string derive_encryption_key(const std::string& password, const std::string& email)
{
    // Yields the 32 raw bytes that a version-2 wrapping key must have, whereas the login key is
    // base64 text.
    return pbkdf2_sha512(password, lower_cased(email) + kEncryptionLabel + password, kKeySize, kIterations);
}

std::string to_base64(const std::string& bytes)
{
    return velmcrypto::base64_encode_to_string(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string from_base64(const std::string& text)
{
    const std::vector<uint8_t> bytes = velmcrypto::base64_decode_to_bytes(text);
    return std::string(bytes.begin(), bytes.end());
}

Encryption::Encryption() : Encryption(create_encryption_impl(kCurrentVersion)) {}

// The cipher may be null when the factory failed; the methods that use m_item_cipher check for
// that and report failure.
Encryption::Encryption(std::unique_ptr<Encryption_Impl> item_cipher) : m_item_cipher(std::move(item_cipher)) {}

Encryption::~Encryption()
{
    std::fill(m_item_key.begin(), m_item_key.end(), '\0');
    std::fill(m_item_secret.begin(), m_item_secret.end(), '\0');
}

Encryption::Account_Key::~Account_Key()
{
    std::fill(password.begin(), password.end(), '\0');
}

// Hands out a shared reference taken under the lock. An operation fetches it once and works with
// that copy, so its cipher and password belong together even if another thread publishes a new key
// meanwhile.
Encryption::Account_Key_Ptr Encryption::account_key() const
{
    const std::lock_guard guard(m_account_mutex);
    return m_account_key;
}

void Encryption::set_account_key(Account_Key_Ptr key)
{
    // Declared outside the locked block so that the old key, if this was its last holder, is wiped
    // and freed after the mutex is released.
    Account_Key_Ptr previous;
    {
        const std::lock_guard guard(m_account_mutex);
        previous = std::exchange(m_account_key, std::move(key));
    }
    // An operation still running with the previous key keeps it alive until it ends.
}

// Publishes a cipher without a password or key: has_account_cipher then answers true and ready
// false, and encrypt_with_hash returns nothing.
void Encryption::set_locked(std::unique_ptr<Encryption_Impl> cipher)
{
    auto locked = std::make_shared<Account_Key>();
    locked->cipher = std::move(cipher);
    set_account_key(std::move(locked));
}

int Encryption::unlock(const std::string& wrapped, const std::string& password, const std::string& encryption_key,
                       const std::string& uuid_text)
{
    // The first byte is the format version, read as unsigned so that values from 128 up do not
    // turn negative. An empty blob counts as version 0.
    const int version = wrapped.empty() ? 0 : static_cast<uint8_t>(wrapped[0]);
    // This exit and the next two leave the current account key in place. Later failures replace
    // it, either with none or with a locked one.
    if (version == 0)
        return 5;
    if (version > kCurrentVersion)
        return 1;
    if (version == 2 && encryption_key.empty())
        return 4;
    // A blob of an older version still opens and reports 2 instead of 0, which lets the caller
    // tell the two apart.
    const int outcome = version < kCurrentVersion ? 2 : (version > kCurrentVersion ? 3 : 0);
    // Made aside and published whole: a seal running on another thread meanwhile keeps the key it began with.
    auto made = std::make_shared<Account_Key>();
    made->cipher = create_encryption_impl(version);
    if (!made->cipher) {
        set_account_key(nullptr);
        return 5;
    }
    const std::string key = derive_wrapping_key(password, encryption_key, uuid_text, *made->cipher, version);
    if (key.empty()) {
        set_locked(std::move(made->cipher));
        return 5;
    }
    // Drops the version byte, leaving the tag, IV and ciphertext that gcm_open expects. A wrong
    // password shows up here as a tag mismatch, hence an empty result and code 6.
    made->password = made->cipher->gcm_open(wrapped.substr(1), key);
    if (made->password.empty()) {
        set_locked(std::move(made->cipher));
        return 6;
    }
    // The cipher must be keyed before set_account_key below, because other threads can use the key
    // as soon as it is published.
    if (!made->cipher->set_key_one(made->password)) {
        set_locked(std::move(made->cipher));
        return 5;
    }
    set_account_key(std::move(made));
    m_unlocked_version = static_cast<uint8_t>(version);
    return outcome;
}

// Makes a new random encryption password and returns it only in wrapped form. The object's own
// account key does not change; the caller has to pass the blob to unlock to start using it.
std::string Encryption::create_wrapped_password(const std::string& password, const std::string& encryption_key,
                                                const std::string& uuid_text)
{
    if (password.empty() || uuid_text.empty())
        return {};
    auto cipher = create_encryption_impl(kCurrentVersion);
    if (!cipher)
        return {};
    const std::string fresh = cipher->random_bytes(kKeySize);
    const std::string key = derive_wrapping_key(password, encryption_key, uuid_text, *cipher, kCurrentVersion);
    if (fresh.size() != kKeySize || key.empty())
        return {};
    const std::string sealed = cipher->gcm_seal(fresh, key);
    if (sealed.empty())
        return {};
    // The version byte goes in front unencrypted, since unlock must read it before it can choose
    // how to derive the wrapping key.
    return std::string(1, static_cast<char>(kCurrentVersion)) + sealed;
}

// Wraps the encryption password already in use under a new key, so payloads sealed earlier stay
// readable after a password change. With a locked account the password is empty, gcm_seal refuses
// it and the result is empty.
std::string Encryption::wrap_encryption_password(const std::string& password, const std::string& encryption_key,
                                                 const std::string& uuid_text)
{
    const Account_Key_Ptr account = account_key();
    if (!m_item_cipher || !account)
        return {};
    const std::string key =
        derive_wrapping_key(password, encryption_key, uuid_text, *m_item_cipher, kCurrentVersion);
    if (key.empty())
        return {};
    const std::string sealed = m_item_cipher->gcm_seal(account->password, key);
    if (sealed.empty())
        return {};
    return std::string(1, static_cast<char>(kCurrentVersion)) + sealed;
}

// Seals the encryption password under a one-time key and returns that key and the sealed bytes
// apart; restore_from_backup needs both. Without a usable account key the outputs stay untouched,
// while a failed seal empties them.
bool Encryption::create_backup(std::string& key_text, std::string& sealed_password)
{
    const Account_Key_Ptr account = account_key();
    if (!account || account->password.empty() || !account->cipher)
        return false;
    auto [text, sealed] = account->cipher->seal_with_new_key(account->password);
    key_text = std::move(text);
    sealed_password = std::move(sealed);
    return !key_text.empty();
}

bool Encryption::restore_from_backup(const std::string& key_text, const std::string& sealed_password)
{
    if (key_text.empty() || sealed_password.empty())
        return false;
    const std::string key = from_base64(key_text);
    if (key.empty())
        return false;
    auto made = std::make_shared<Account_Key>();
    made->cipher = create_encryption_impl(kCurrentVersion);
    if (!made->cipher)
        return false;
    // A valid backup holds a 16-byte IV and a 32-byte password, 48 bytes in all; set_key_one below
    // refuses any other password length. Publishing comes last, so a failed restore keeps the
    // current account key.
    made->password = made->cipher->decrypt_with_key(sealed_password, key);
    if (made->password.empty() || !made->cipher->set_key_one(made->password))
        return false;
    set_account_key(std::move(made));
    return true;
}

void Encryption::forget_account_key()
{
    set_account_key(nullptr);
    m_unlocked_version = 0;
}

std::string Encryption::encrypt_with_hash(const std::string& plain)
{
    const Account_Key_Ptr account = account_key();
    if (plain.empty() || !account || !account->cipher)
        return {};
    std::string sealed = account->cipher->encrypt_one(plain);
    if (sealed.empty())
        return {};
    // The digest covers the plaintext and is appended unencrypted: 100 bytes become 16 + 100 + 64
    // = 180.
    const std::string digest = account->cipher->hash(plain);
    VL_ASSERT(digest.size() == kDigestSize, "");
    sealed += digest;
    return sealed;
}

std::string Encryption::decrypt_with_hash(const std::string& payload)
{
    const Account_Key_Ptr account = account_key();
    // The cut before the digest needs a payload longer than 64 bytes, and ctr_decrypt then asks
    // for more than its 16-byte IV, so the shortest payload that can open has 81 bytes.
    if (!account || !account->cipher || payload.size() <= kDigestSize)
        return {};
    std::string plain =
        account->cipher->decrypt_one(std::string_view(payload).substr(0, payload.size() - kDigestSize));
    if (plain.empty())
        return {};
    const std::string digest = account->cipher->hash(plain);
    // The digest can be compared only after decrypting, because it was taken over the plaintext. A
    // mismatch returns nothing rather than the damaged text.
    if (digest.size() != kDigestSize ||
        std::memcmp(digest.data(), payload.data() + payload.size() - kDigestSize, kDigestSize) != 0)
        return {};
    return plain;
}

std::string Encryption::encrypt_to_base64(const std::string& plain)
{
    const std::string payload = encrypt_with_hash(plain);
    return payload.empty() ? std::string() : to_base64(payload);
}

std::string Encryption::decrypt_from_base64(const std::string& text)
{
    return decrypt_with_hash(from_base64(text));
}

// Only the key bytes are sealed, not the kind; decrypt_key_record accordingly returns a record of
// kind 0.
std::string Encryption::encrypt_key_record(const Key_Record& record)
{
    return encrypt_with_hash(std::string(reinterpret_cast<const char*>(record.key.data()), record.key.size()));
}

bool Encryption::decrypt_key_record(const std::string& payload, Key_Record& record)
{
    const std::string key = decrypt_with_hash(payload);
    // Checked before the record is touched, so a payload that fails to open or has the wrong
    // length leaves the caller's record as it was.
    if (key.size() != record.key.size())
        return false;
    if (record.kind != 0)
        record = Key_Record{0, {}};
    std::memcpy(record.key.data(), key.data(), record.key.size());
    return true;
}

// Derives the local key from secret and salt and keys both the GCM cipher and the item cipher's
// second slot with it. The local members have no lock of their own, so calls that use them must
// not overlap with this one.
bool Encryption::set_salt(const std::string& secret, const std::string& salt)
{
    if (salt.size() != kLocalSaltSize || !m_item_cipher)
        return false;
    const std::string key = m_item_cipher->derive_key(secret, salt, kIterations);
    auto gcm = keyed_gcm(key);
    if (!gcm)
        return false;
    // Assigned only once the GCM cipher has its key, so the failures above keep the previous salt,
    // secret and key together as a matching set.
    m_item_salt = salt;
    m_item_secret = secret;
    m_item_key = key;
    m_local_gcm = std::move(gcm);
    m_item_cipher->set_key_two(key);
    return true;
}

// The layout is salt, IV, ciphertext, tag, unlike gcm_seal, which puts the tag first. Blobs sealed
// under one set_salt share the salt and key, and each draws its own IV.
std::string Encryption::encrypt_with_salt(const std::string& plain)
{
    if (!m_local_gcm || m_item_salt.size() != kLocalSaltSize)
        return {};
    const std::string iv = random_bytes(kLocalIvSize);
    const Gcm_Result sealed = gcm_encrypt(*m_local_gcm, plain, iv);
    if (!sealed.ok)
        return {};
    return m_item_salt + iv + sealed.text + sealed.tag;
}

bool Encryption::decrypt_with_salt(const std::string& blob, std::string& plain)
{
    // The salt in the blob must be the current one, because the key depends on it. This method
    // does not derive a key for another salt; open_local does that first.
    if (!m_local_gcm || blob.size() < kLocalSaltSize + kLocalIvSize + kTagSize ||
        blob.compare(0, kLocalSaltSize, m_item_salt) != 0)
        return false;
    const size_t length = blob.size() - kLocalSaltSize - kLocalIvSize - kTagSize;
    return gcm_decrypt(*m_local_gcm, blob.data() + kLocalSaltSize + kLocalIvSize, length,
                       blob.substr(kLocalSaltSize, kLocalIvSize), blob.data() + blob.size() - kTagSize, plain);
}

bool Encryption::open_local(const std::string& secret, const std::string& blob, std::string& plain)
{
    if (blob.size() < kLocalSaltSize + kLocalIvSize + kTagSize)
        return false;
    // Key derivation runs kIterations rounds, so it is repeated only when the secret or salt
    // differs from the last one. Afterwards this blob's salt is the current one, and
    // encrypt_with_salt uses it too.
    if (!m_local_gcm || secret != m_item_secret || blob.compare(0, kLocalSaltSize, m_item_salt) != 0) {
        if (!set_salt(secret, blob.substr(0, kLocalSaltSize)))
            return false;
    }
    return decrypt_with_salt(blob, plain);
}

std::string Encryption::seal_local(const std::string& secret, const std::string& plain)
{
    // Each call draws a new salt and so pays for a full derivation. Opening the blob next with the
    // same secret finds the key already in place.
    const std::string salt = random_bytes(kLocalSaltSize);
    if (salt.size() != kLocalSaltSize || !set_salt(secret, salt))
        return {};
    return encrypt_with_salt(plain);
}

std::string Encryption::random_bytes(size_t count)
{
    return m_item_cipher ? m_item_cipher->random_bytes(count) : std::string();
}

// Needs an opened password as well as both ciphers, so a locked account, which has a cipher but no
// password, is not ready.
bool Encryption::ready() const
{
    const Account_Key_Ptr account = account_key();
    return account && account->cipher && m_item_cipher != nullptr && !account->password.empty();
}

bool Encryption::has_account_cipher() const
{
    const Account_Key_Ptr account = account_key();
    return account && account->cipher;
}

}  // namespace com::velmora::sync::encryption
