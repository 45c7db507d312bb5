#include "velmcrypto/src/keychain/key_chain_ptr.h"

#include <stdexcept>

#include "velmlog/src/lib/log.h"

namespace com::velmora3::vl3cert {

namespace {

void require_empty(const Key_Chain_Ptr& newKeyChain) {
    if (newKeyChain) throw std::logic_error("newKeyChain is already assigned");
}

}  // namespace

void throw_on_error(int code) {
    if (code == OK) return;
    if (code == READ_BEYOND_EOF || code == WRITE_BEYOND_EOF || code == INDEX_OUT_OF_RANGE)
        throw std::out_of_range(error_name(code));
    throw std::runtime_error(error_name(code));
}

// ---- Key_Pair_Ptr

Key_Pair_Ptr::~Key_Pair_Ptr() { key_pair_free(m_record); }

Key_Pair_Ptr& Key_Pair_Ptr::operator=(Key_Pair_Ptr&& other) {
    if (this != &other) {
        Key_Pair* previous = m_record;
        m_record = other.release();
        throw_on_error(key_pair_free(previous));
    }
    return *this;
}

int Key_Pair_Ptr::set_public_key(const Public_Key& key) { return key_pair_set_public_key(m_record, key); }
int Key_Pair_Ptr::set_private_key(const Private_Key& key) { return key_pair_set_private_key(m_record, key); }
int Key_Pair_Ptr::get_public_key(Public_Key& out) const { return key_pair_get_public_key(m_record, out); }
int Key_Pair_Ptr::get_private_key(Private_Key& out) const { return key_pair_get_private_key(m_record, out); }

Key_Pair* Key_Pair_Ptr::release() {
    Key_Pair* r = m_record;
    m_record = nullptr;
    return r;
}

Key_Pair_Ptr make_key_pair() {
    Key_Pair* record = nullptr;
    throw_on_error(key_pair_create(&record));
    return Key_Pair_Ptr(record);
}

// ---- Certificate_Ref

int32_t Certificate_Ref::type() const {
    VL_ASSERT(m_record, "KeyChain");
    return m_record->type;
}

Public_Key Certificate_Ref::key() const {
    VL_ASSERT(m_record, "KeyChain");
    return m_record->key.empty() ? Public_Key() : m_record->key;
}

uint64_t Certificate_Ref::not_before() const {
    VL_ASSERT(m_record, "KeyChain");
    return m_record->not_before;
}

uint64_t Certificate_Ref::not_after() const {
    VL_ASSERT(m_record, "KeyChain");
    return m_record->not_after;
}

int Certificate_Ref::check_validity(uint64_t time, uint64_t before_offset, uint64_t after_offset) const {
    VL_ASSERT(m_record, "KeyChain");
    return vl3cert::check_validity(*m_record, time, before_offset, after_offset);
}

int Certificate_Ref::check_ephemeral(uint64_t time) const {
    const int rc = check_validity(time, 0, 0);
    if (rc != OK) return rc;
    return m_record->type == EPHEMERAL_KEY ? OK : INVALID_TYPE;
}

int Certificate_Ref::matches_website(std::string_view host) const {
    VL_ASSERT(m_record, "KeyChain");
    return website_matches(*m_record, host);
}

// ---- Key_Chain_Ptr

Key_Chain_Ptr::~Key_Chain_Ptr() { free_key_chain(m_record); }

Key_Chain_Ptr::Key_Chain_Ptr(const Key_Chain_Ptr& other) : m_record(nullptr) {
    if (other.m_record) {
        m_record = copy_key_chain(other.m_record);
        if (!m_record) throw_on_error(OUT_OF_MEMORY);
    }
}

Key_Chain_Ptr& Key_Chain_Ptr::operator=(const Key_Chain_Ptr& other) {
    if (this != &other) {
        Key_Chain_Ptr copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Key_Chain_Ptr& Key_Chain_Ptr::operator=(Key_Chain_Ptr&& other) noexcept {
    if (this != &other) {
        free_key_chain(m_record);
        m_record = other.release();
    }
    return *this;
}

Key_Chain* Key_Chain_Ptr::release() {
    Key_Chain* r = m_record;
    m_record = nullptr;
    return r;
}

Key_Chain_Ptr Key_Chain_Ptr::parse(const Key_Pair_Ptr& root, const uint8_t* bytes, uint32_t count, int& code) {
    Key_Chain* chain = nullptr;
    code = parse_key_chain(&chain, root.get(), bytes, count);
    return Key_Chain_Ptr(code == OK ? chain : nullptr);
}

int Key_Chain_Ptr::serialize(uint8_t* out, uint32_t& size) const { return serialize_key_chain(m_record, out, size); }

int Key_Chain_Ptr::count(uint32_t& out) const { return key_chain_count(m_record, out); }

int Key_Chain_Ptr::at(uint32_t index, Certificate_Ref& out) const {
    const Certificate* record = nullptr;
    const int rc = key_chain_at(m_record, index, record);
    if (rc == OK) out = Certificate_Ref(record);
    return rc;
}

int Key_Chain_Ptr::at(uint32_t index, const Certificate*& out) const { return key_chain_at(m_record, index, out); }

int Key_Chain_Ptr::at_from_end(uint32_t index, Certificate_Ref& out) const {
    uint32_t n = 0;
    const int rc = count(n);
    if (rc != OK) return rc;
    if (index >= n) return INDEX_OUT_OF_RANGE;
    return at(n - 1 - index, out);
}

int Key_Chain_Ptr::last_derived_key(const Key_Pair_Ptr& root, Public_Key& out) const {
    return vl3cert::last_derived_key(m_record, root.get(), out);
}

int Key_Chain_Ptr::derived_keys(const Key_Pair_Ptr& root, std::vector<Public_Key>& out) const {
    return derive_keys(m_record, root.get(), out);
}

int Key_Chain_Ptr::derived_keys_from(uint32_t index, const Public_Key& derived, std::vector<Public_Key>& out) const {
    return derive_keys_from(m_record, index, derived, out);
}

int Key_Chain_Ptr::append(const Private_Key& issuer_private, const Public_Key& subject, const Certificate& definition,
                          Key_Chain_Ptr& newKeyChain, Private_Key& nonce, Private_Key& offset) const {
    require_empty(newKeyChain);
    Key_Chain* next = nullptr;
    const int rc = append_certificate(m_record, issuer_private, subject, definition, &next, nonce, offset);
    if (rc == OK) newKeyChain = Key_Chain_Ptr(next);
    return rc;
}

int Key_Chain_Ptr::append_random_nonce(const Private_Key& issuer_private, const Public_Key& subject,
                                       const Certificate& definition, Key_Chain_Ptr& newKeyChain,
                                       Private_Key& offset) const {
    require_empty(newKeyChain);
    Key_Chain* next = nullptr;
    const int rc = append_certificate_random_nonce(m_record, issuer_private, subject, definition, &next, offset);
    if (rc == OK) newKeyChain = Key_Chain_Ptr(next);
    return rc;
}

int Key_Chain_Ptr::issue(const Private_Key& issuer_private, const Public_Key& issuer_public,
                         const Certificate& definition, Key_Chain_Ptr& newKeyChain, Private_Key& out_private,
                         Public_Key& out_public) const {
    require_empty(newKeyChain);
    Key_Chain* next = nullptr;
    const int rc =
        issue_certificate(m_record, issuer_private, issuer_public, definition, &next, out_private, out_public);
    if (rc == OK) newKeyChain = Key_Chain_Ptr(next);
    return rc;
}

int Key_Chain_Ptr::accept(const Public_Key& issuer_public, const Private_Key& subject_private,
                          const Private_Key& offset, Private_Key& out_private, Public_Key& out_public) const {
    return accept_certificate(m_record, issuer_public, subject_private, offset, out_private, out_public);
}

int make_key_chain(const Public_Key& root, Key_Chain_Ptr& newKeyChain) {
    require_empty(newKeyChain);
    Key_Chain* chain = nullptr;
    const int rc = new_key_chain(root, &chain);
    if (rc == OK) newKeyChain = Key_Chain_Ptr(chain);
    return rc;
}

// ---- key values

void generate_key_pair(Public_Key& public_key, Private_Key& private_key) {
    public_key = Public_Key::zero();
    private_key = Private_Key::zero();
    throw_on_error(create_key_pair(public_key.key.data, private_key.key.data));
}

Public_Key public_key_of(const Private_Key& private_key) {
    Public_Key k = Public_Key::zero();
    public_from_private(k.key.data, private_key.key.data);
    return k;
}

int key_exchange(uint8_t* shared, const Public_Key& other_public, const Private_Key& own_private) {
    return key_exchange(shared, other_public.key.data, own_private.key.data);
}

}  // namespace com::velmora3::vl3cert
