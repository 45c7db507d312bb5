#include "velmcrypto/src/keychain/key_chain_holder.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace com::velmora3::vl3cert {

namespace {

constexpr const char* already_assigned = "newKeyChain is already assigned";

uint64_t now_or(uint64_t time) {
    return time != 0 ? time : static_cast<uint64_t>(std::time(nullptr));
}

}  // namespace

Key_Chain_Holder::Key_Chain_Holder(const Key_Pair_Ptr& root, const uint8_t* bytes, uint32_t count,
                                   const Private_Key& private_key, const Public_Key& public_key, int& code)
    : m_public_key(public_key), m_private_key(private_key) {
    Key_Chain* chain = nullptr;
    code = parse_key_chain(&chain, root.get(), bytes, count);
    if (code == OK) {
        m_chain = Key_Chain_Ptr(chain);
        complete_public_key(root);
    }
}

Key_Chain_Holder::Key_Chain_Holder(const Key_Pair_Ptr& root, Key_Chain_Ptr chain, const Private_Key& private_key,
                                   const Public_Key& public_key)
    : m_public_key(public_key), m_private_key(private_key), m_chain(std::move(chain)) {
    complete_public_key(root);
}

Key_Chain_Holder::Key_Chain_Holder(const Key_Pair_Ptr& root, Key_Chain* chain, const Private_Key& private_key,
                                   const Public_Key& public_key)
    : Key_Chain_Holder(root, Key_Chain_Ptr(chain), private_key, public_key) {}

void Key_Chain_Holder::complete_public_key(const Key_Pair_Ptr& root) {
    if (!m_public_key.empty()) return;
    if (m_private_key.key_type == FULL_ED25519) {
        m_public_key = public_key_of(m_private_key);
        return;
    }
    std::vector<Public_Key> keys;
    if (m_chain.derived_keys(root, keys) == OK && !keys.empty()) m_public_key = keys.back();
}

int Key_Chain_Holder::derived_keys(const Key_Pair_Ptr& root, std::vector<Public_Key>& out) const {
    return m_chain.derived_keys(root, out);
}
int Key_Chain_Holder::serialize(uint8_t* out, uint32_t& size) const { return m_chain.serialize(out, size); }
int Key_Chain_Holder::count(uint32_t& out) const { return m_chain.count(out); }
int Key_Chain_Holder::at(uint32_t index, Certificate_Ref& out) const { return m_chain.at(index, out); }
int Key_Chain_Holder::at(uint32_t index, const Certificate*& out) const { return m_chain.at(index, out); }
int Key_Chain_Holder::at_from_end(uint32_t index, Certificate_Ref& out) const {
    return m_chain.at_from_end(index, out);
}
int Key_Chain_Holder::last_derived_key(const Key_Pair_Ptr& root, Public_Key& out) const {
    return m_chain.last_derived_key(root, out);
}
int Key_Chain_Holder::derived_keys_from(uint32_t index, const Public_Key& derived, std::vector<Public_Key>& out) const {
    return m_chain.derived_keys_from(index, derived, out);
}

int Key_Chain_Holder::validity(uint64_t& not_before, uint64_t& not_after) const {
    Certificate_Ref last;
    const int rc = at_from_end(0, last);
    if (rc != OK) return rc;
    not_before = last.not_before();
    not_after = last.not_after();
    return OK;
}

int Key_Chain_Holder::create_root(const Private_Key& root_private, const Public_Key& root_public,
                                  Key_Chain_Holder& out) {
    if (out.has_chain()) throw std::logic_error(already_assigned);
    Key_Chain_Ptr chain;
    const int rc = make_key_chain(root_public, chain);
    if (rc != OK) return rc;
    out.m_chain = std::move(chain);
    out.m_private_key = root_private;
    out.m_public_key = root_public;
    return OK;
}

int Key_Chain_Holder::append(const Public_Key& subject, const Certificate& definition, Key_Chain_Ptr& newKeyChain,
                             Private_Key& nonce, Private_Key& offset) const {
    return m_chain.append(m_private_key, subject, definition, newKeyChain, nonce, offset);
}

int Key_Chain_Holder::append_random_nonce(const Public_Key& subject, const Certificate& definition,
                                          Key_Chain_Ptr& newKeyChain, Private_Key& offset) const {
    return m_chain.append_random_nonce(m_private_key, subject, definition, newKeyChain, offset);
}

int Key_Chain_Holder::accept(const Public_Key& issuer_public, const Private_Key& subject_private,
                             const Private_Key& offset, Key_Chain_Ptr& chain, Key_Chain_Holder& out) {
    const int rc = accept_certificate(chain.get(), issuer_public, subject_private, offset, out.m_private_key,
                                      out.m_public_key);
    if (rc == OK) out.m_chain = std::move(chain);
    return rc;
}

int Key_Chain_Holder::issue(const Certificate& definition, Key_Chain_Holder& out) const {
    if (out.has_chain()) throw std::logic_error(already_assigned);
    Key_Chain* next = nullptr;
    const int rc = issue_certificate(m_chain.get(), m_private_key, m_public_key, definition, &next,
                                     out.m_private_key, out.m_public_key);
    if (rc == OK) out.m_chain = Key_Chain_Ptr(next);
    return rc;
}

int Key_Chain_Holder::issue_ephemeral(int32_t duration, Key_Chain_Holder& out, uint64_t time) const {
    time = now_or(time);
    Certificate definition;
    definition.type = EPHEMERAL_KEY;
    definition.not_before = time;
    definition.not_after = time + static_cast<uint64_t>(static_cast<int64_t>(duration));
    return issue(definition, out);
}

int Key_Chain_Holder::issue_ephemeral_within(uint32_t duration, Key_Chain_Holder& out, uint64_t time) const {
    time = now_or(time);
    Certificate_Ref last;
    const int rc = at_from_end(0, last);
    if (rc != OK) return rc;
    if (last.not_after() < time) return EXPIRED;
    const uint64_t half = duration / 2;
    Certificate definition;
    definition.type = EPHEMERAL_KEY;
    definition.not_before = std::max(last.not_before(), time >= half ? time - half : 0);
    definition.not_after = std::min(time + (duration - half), last.not_after());
    return issue(definition, out);
}

}  // namespace com::velmora3::vl3cert
