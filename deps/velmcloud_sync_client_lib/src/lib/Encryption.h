// The account's key material and every cipher operation of the account and sync libraries:
// - the encryption password (32 random bytes per account), kept by the service only wrapped (AES-256-GCM
//   under a key derived from the user's password) and unwrapped by unlock;
// - item payloads for the sync service: IV (16) · AES-256-CTR under the encryption password · SHA-512 of the
//   plaintext (the digest stays unkeyed: other installations and clients read it);
// - the backup: a random key shown to the user as Base64 text, under which the encryption password is sealed;
// - records kept on this machine (item blobs, password values): salt (20) · IV (12) · AES-256-GCM · tag (16),
//   under a key derived from a local secret and the salt (PBKDF2-HMAC-SHA512, 10,000 rounds);
// - the key derivations: the 48-byte login key and the 32-byte key that wraps the encryption password.
// The account's key (its cipher and encryption password) is replaced whole, under a lock of its own, by unlock,
// restore_from_backup and forget_account_key while other threads seal and open with it: each operation keeps
// the key it started with. The local records' key has no lock: its users serialise those calls. Failures are
// empty results, false or a code; nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "velmcrypto/src/aes.h"

namespace com::velmora::sync::encryption {

inline constexpr uint8_t kCurrentVersion = 2;     // of the wrapped encryption password
inline constexpr size_t kLocalSaltSize = 20;
inline constexpr size_t kLocalIvSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kDigestSize = 64;
inline constexpr uint32_t kIterations = 10000;

// The record the account keeps its Ed25519 private key in: a kind word (-1 empty), then the 32 key bytes.
struct Key_Record {
    int32_t kind = -1;
    std::array<uint8_t, 32> key{};
};

// The versioned ciphers: a random generator, cipher one (the encryption password) and cipher two.
class Encryption_Impl {
public:
    virtual ~Encryption_Impl() = default;
    virtual uint8_t version() const = 0;
    // SHA-512, 64 bytes.
    virtual std::string hash(const std::string& data) = 0;
    // PBKDF2-HMAC-SHA512, 32 bytes; empty when it fails.
    virtual std::string derive_key(const std::string& password, const std::string& salt, uint32_t iterations) = 0;
    // (Base64 of a fresh 32-byte key, the data sealed under it in counter mode); both empty on failure.
    virtual std::pair<std::string, std::string> seal_with_new_key(const std::string& data) = 0;
    // `count` random bytes; empty for 0 or when the generator fails.
    virtual std::string random_bytes(size_t count) = 0;
    // tag (16) · IV (12) · ciphertext under a 32-byte key; empty for an empty plaintext or a failure.
    virtual std::string gcm_seal(const std::string& plain, const std::string& key) = 0;
    // The plaintext of a tag · IV · ciphertext value whose tag checks; empty otherwise.
    virtual std::string gcm_open(const std::string& wrapped, const std::string& key) = 0;
    // Counter mode (IV 16 · ciphertext); empty for an empty input, a short sealed value or a missing key.
    virtual std::string encrypt_one(const std::string& plain) = 0;
    virtual std::string encrypt_two(const std::string& plain) = 0;
    virtual std::string decrypt_one(std::string_view sealed) = 0;
    virtual std::string decrypt_two(std::string_view sealed) = 0;
    // False unless the key is 32 bytes and accepted.
    virtual bool set_key_two(const std::string& key) = 0;
    virtual bool set_key_one(const std::string& key) = 0;
    virtual std::string encrypt_with_key(const std::string& plain, const std::string& key) = 0;
    virtual std::string decrypt_with_key(const std::string& sealed, const std::string& key) = 0;
};

// Versions 1 and 2 give the one implementation; another version is a programming error (logged at critical).
std::unique_ptr<Encryption_Impl> create_encryption_impl(int version);

// PBKDF2-HMAC-SHA512; empty on failure.
std::string pbkdf2_sha512(const std::string& password, const std::string& salt, size_t length, uint32_t iterations);
// The login key text: Base64 (64 characters) of 48 bytes derived from the password with the salt lower-cased
// e-mail · "qz7Entry" · password; empty on failure.
std::string derive_login_key(const std::string& password, const std::string& email);
// The same derivation, 48 bytes as Base64, with the caller's salt and rounds.
std::string derive_key_base64(const std::string& password, const std::string& salt, uint32_t iterations);
// The 32 raw bytes that wrap the encryption password at version 2: salt lower-cased e-mail · "qz7Wrapperlbl" ·
// password.
std::string derive_encryption_key(const std::string& password, const std::string& email);
// Standard Base64 with padding; from_base64 answers empty for text that is not Base64.
std::string to_base64(const std::string& bytes);
std::string from_base64(const std::string& text);

class Encryption {
public:
    Encryption();
    // With the given item cipher (its generator and the local records' key derivation) in place of the current
    // version's; null gives an object that seals nothing locally.
    explicit Encryption(std::unique_ptr<Encryption_Impl> item_cipher);
    ~Encryption();
    Encryption(const Encryption&) = delete;
    Encryption& operator=(const Encryption&) = delete;

    // Unwraps the account's encryption password: 0 unlocked (current version), 1 version byte above 2,
    // 2 unlocked but older than the current version, 3 newer, 4 a version-2 wrapping without encryption key,
    // 5 version byte 0 / empty input / no wrapping key / no usable password, 6 it does not decrypt (the object
    // is then locked).
    int unlock(const std::string& wrapped, const std::string& password, const std::string& encryption_key,
               const std::string& uuid_text);
    // Version byte 2 · a new random encryption password wrapped under `encryption_key`; the object is not
    // changed (unlock the result to adopt it). Empty unless password and uuid text are non-empty.
    std::string create_wrapped_password(const std::string& password, const std::string& encryption_key,
                                        const std::string& uuid_text);
    // Version byte 2 · the current encryption password wrapped under the version-2 key; empty on failure.
    std::string wrap_encryption_password(const std::string& password, const std::string& encryption_key,
                                         const std::string& uuid_text);
    // A new backup key text and the encryption password sealed under it; false while locked.
    bool create_backup(std::string& key_text, std::string& sealed_password);
    // Adopts the encryption password of a backup; false (nothing changed) when it does not open.
    bool restore_from_backup(const std::string& key_text, const std::string& sealed_password);
    // Drops the account's key (a logout): nothing is sealed or opened with it until the next unlock.
    void forget_account_key();

    // The item payload of a plaintext; empty for an empty plaintext or while locked.
    std::string encrypt_with_hash(const std::string& plain);
    // The plaintext of an item payload whose digest checks; empty otherwise (64 bytes or fewer included).
    std::string decrypt_with_hash(const std::string& payload);
    std::string encrypt_to_base64(const std::string& plain);
    std::string decrypt_from_base64(const std::string& text);
    std::string encrypt_key_record(const Key_Record& record);
    bool decrypt_key_record(const std::string& payload, Key_Record& record);

    // Derives the local key of `secret` and a 20-byte salt and keeps both; false (nothing changed) for another
    // salt size or a failed derivation.
    bool set_salt(const std::string& secret, const std::string& salt);
    // salt · IV · ciphertext · tag of `plain` under the kept local key; empty without one or on failure.
    std::string encrypt_with_salt(const std::string& plain);
    // Opens a local record sealed under the kept salt and key: false when its salt differs, it is short, or it
    // does not authenticate.
    bool decrypt_with_salt(const std::string& blob, std::string& plain);
    // Opens a local record under `secret` whatever its salt (the key is derived again only for a new salt).
    bool open_local(const std::string& secret, const std::string& blob, std::string& plain);
    // Seals under `secret` with a fresh salt; empty on failure.
    std::string seal_local(const std::string& secret, const std::string& plain);
    const std::string& item_salt() const { return m_item_salt; }

    // From the item cipher's generator; empty on failure.
    std::string random_bytes(size_t count);
    // True once item payloads can be sealed and opened (an account cipher with its password, and the item
    // cipher).
    bool ready() const;
    bool has_account_cipher() const;
    // The wrapped password's version the object was last unlocked with (0 before).
    uint8_t unlocked_version() const { return m_unlocked_version.load(); }

private:
    // Made whole before it is published and never changed after: the cipher keyed with the password (or
    // unkeyed, with an empty password, after a failed unlock).
    struct Account_Key {
        std::unique_ptr<Encryption_Impl> cipher;
        std::string password;
        ~Account_Key();
    };
    using Account_Key_Ptr = std::shared_ptr<const Account_Key>;
    Account_Key_Ptr account_key() const;
    void set_account_key(Account_Key_Ptr key);
    // An account key without password around `cipher`: what a failed unlock leaves.
    void set_locked(std::unique_ptr<Encryption_Impl> cipher);

    mutable std::mutex m_account_mutex;  // guards the pointer only, held for its copy or replacement
    Account_Key_Ptr m_account_key;
    std::unique_ptr<Encryption_Impl> m_item_cipher;
    std::string m_item_key;
    std::string m_item_salt;
    std::string m_item_secret;  // the local secret the kept key was derived from
    std::unique_ptr<velmcrypto::aes::Gcm::Impl> m_local_gcm;  // keyed with m_item_key
    std::atomic<uint8_t> m_unlocked_version{0};
};

}  // namespace com::velmora::sync::encryption
