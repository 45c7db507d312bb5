// Owning pointers over key-pair and chain records, a reference to one certificate inside a chain, and the
// key-value helpers of the object layer. Calls return the result codes of the operations below them;
// only record allocation, key generation and an occupied output chain throw.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velmcrypto/src/keychain/key_chain.h"

namespace com::velmora3::vl3cert {

// Throws for a non-zero code: 103, 104 and 114 as std::out_of_range, any other as std::runtime_error, with
// error_name(code) as the message. Does nothing for 0.
void throw_on_error(int code);

// Owns a Key_Pair record; frees it with key_pair_free. Movable, not copyable.
class Key_Pair_Ptr {
public:
    Key_Pair_Ptr() = default;
    explicit Key_Pair_Ptr(Key_Pair* record) : m_record(record) {}
    ~Key_Pair_Ptr();
    Key_Pair_Ptr(Key_Pair_Ptr&& other) noexcept : m_record(other.release()) {}
    // Frees the record held before.
    Key_Pair_Ptr& operator=(Key_Pair_Ptr&& other);
    Key_Pair_Ptr(const Key_Pair_Ptr&) = delete;
    Key_Pair_Ptr& operator=(const Key_Pair_Ptr&) = delete;

    // The codes of the key-pair operations (106 when no record is held).
    int set_public_key(const Public_Key& key);
    int set_private_key(const Private_Key& key);
    int get_public_key(Public_Key& out) const;
    int get_private_key(Private_Key& out) const;

    Key_Pair* get() const { return m_record; }
    Key_Pair* release();
    explicit operator bool() const { return m_record != nullptr; }

private:
    Key_Pair* m_record = nullptr;
};

// A new pointer holding a record with no key set; throws runtime_error("OUT_OF_MEMORY") when it cannot.
Key_Pair_Ptr make_key_pair();

// A non-owning view of one certificate inside a chain; valid while the chain lives. Calling a member other
// than record() or operator bool on a null reference is a programming error.
class Certificate_Ref {
public:
    Certificate_Ref() = default;
    explicit Certificate_Ref(const Certificate* record) : m_record(record) {}

    int32_t type() const;
    // The block key (empty when the record's key is empty).
    Public_Key key() const;
    uint64_t not_before() const;
    uint64_t not_after() const;
    // The code of vl3cert::check_validity.
    int check_validity(uint64_t time, uint64_t before_offset, uint64_t after_offset) const;
    // check_validity with offsets 0; when that is 0, 110 for any type but EPHEMERAL_KEY.
    int check_ephemeral(uint64_t time) const;
    // The code of vl3cert::website_matches.
    int matches_website(std::string_view host) const;
    const Certificate* record() const { return m_record; }
    explicit operator bool() const { return m_record != nullptr; }

private:
    const Certificate* m_record = nullptr;
};

// Owns a Key_Chain record; frees it with free_key_chain. Copying makes a new record (copy_key_chain;
// throws runtime_error("OUT_OF_MEMORY") when that fails). Members on a null pointer return 106.
class Key_Chain_Ptr {
public:
    Key_Chain_Ptr() = default;
    explicit Key_Chain_Ptr(Key_Chain* record) : m_record(record) {}
    ~Key_Chain_Ptr();
    Key_Chain_Ptr(const Key_Chain_Ptr& other);
    Key_Chain_Ptr& operator=(const Key_Chain_Ptr& other);
    Key_Chain_Ptr(Key_Chain_Ptr&& other) noexcept : m_record(other.release()) {}
    Key_Chain_Ptr& operator=(Key_Chain_Ptr&& other) noexcept;

    // Reads chain bytes against the root; null with `code` != 0 on failure.
    static Key_Chain_Ptr parse(const Key_Pair_Ptr& root, const uint8_t* bytes, uint32_t count, int& code);

    int serialize(uint8_t* out, uint32_t& size) const;
    int count(uint32_t& out) const;
    // Outputs are written only on success.
    int at(uint32_t index, Certificate_Ref& out) const;
    int at(uint32_t index, const Certificate*& out) const;
    // Index 0 is the last block; 114 when index is not below the count.
    int at_from_end(uint32_t index, Certificate_Ref& out) const;
    int last_derived_key(const Key_Pair_Ptr& root, Public_Key& out) const;
    int derived_keys(const Key_Pair_Ptr& root, std::vector<Public_Key>& out) const;
    int derived_keys_from(uint32_t index, const Public_Key& derived, std::vector<Public_Key>& out) const;

    // Issuing calls: each throws std::logic_error("newKeyChain is already assigned") before doing anything
    // when `newKeyChain` already holds a chain; otherwise the code of the operation, with the new chain in
    // `newKeyChain` on success.
    int append(const Private_Key& issuer_private, const Public_Key& subject, const Certificate& definition,
               Key_Chain_Ptr& newKeyChain, Private_Key& nonce, Private_Key& offset) const;
    int append_random_nonce(const Private_Key& issuer_private, const Public_Key& subject,
                            const Certificate& definition, Key_Chain_Ptr& newKeyChain, Private_Key& offset) const;
    int issue(const Private_Key& issuer_private, const Public_Key& issuer_public, const Certificate& definition,
              Key_Chain_Ptr& newKeyChain, Private_Key& out_private, Public_Key& out_public) const;
    // The code of accept_certificate on this chain.
    int accept(const Public_Key& issuer_public, const Private_Key& subject_private, const Private_Key& offset,
               Private_Key& out_private, Public_Key& out_public) const;

    Key_Chain* get() const { return m_record; }
    Key_Chain* release();
    explicit operator bool() const { return m_record != nullptr; }

private:
    Key_Chain* m_record = nullptr;
};

// A chain without blocks from the root public key into `newKeyChain` (logic error when it holds a chain);
// the code of new_key_chain.
int make_key_chain(const Public_Key& root, Key_Chain_Ptr& newKeyChain);

// Sets both values to full keys of a new key pair; throws (runtime_error "RNG_FAIL") when generation fails.
void generate_key_pair(Public_Key& public_key, Private_Key& private_key);
// The full public key of a private key's bytes.
Public_Key public_key_of(const Private_Key& private_key);
// The 64-byte key exchange on the values' bytes; its code (3 when the other key does not decode).
int key_exchange(uint8_t* shared, const Public_Key& other_public, const Private_Key& own_private);

}  // namespace com::velmora3::vl3cert
