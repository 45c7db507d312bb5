/*
 * Builds, reads, writes and evaluates chains of certificate blocks in which each block's usable
 * key is derived from the one before it, starting at a root key. Parsing and appending enforce the
 * same nesting rules: a block's dates stay inside those of the block before it, and a
 * non-ephemeral block after the first needs an intermediate issuer with the matching permission
 * bit. Deriving keys is a separate step that hashes the raw bytes stored in each block, so those
 * bytes must stay exactly as issued. Appending works on a copy, and the caller frees every chain
 * handed out.
 */
#include "velmcrypto/src/keychain/key_chain.h"

#include <cstring>
#include <new>

namespace com::velmora3::vl3cert {

namespace {

// Key type test that the operations below run before touching raw key bytes. Keys made with zero()
// pass it, while default-constructed ones do not, so "empty" and "all zero" are different states
// here.
bool full(int32_t key_type) { return key_type == FULL_ED25519; }

// The bytes the block hash covers: certificate type, times and payload.
const uint8_t* block_data(const Certificate& c) { return c.raw + block_data_offset; }
// The comparison keeps the unsigned subtraction from wrapping to a huge length when the block has
// no encoded bytes yet; such a block yields 0.
size_t block_data_length(const Certificate& c) {
    return c.raw_length > block_data_offset ? c.raw_length - block_data_offset : 0;
}

// The nothrow form turns a failed allocation into null, which callers map to OUT_OF_MEMORY or pass
// on as null.
Key_Chain* allocate_chain() { return new (std::nothrow) Key_Chain(); }

// Wire times can express Unix seconds from 2013-01-01 up to 2^32 - 1; later or earlier times would be
// stored wrapped and read back as different times.
bool representable(uint64_t t) { return t >= wire_epoch && t <= 0xFFFFFFFFULL; }

}  // namespace

int key_pair_create(Key_Pair** out) {
    Key_Pair* kp = new (std::nothrow) Key_Pair();
    if (!kp) return OUT_OF_MEMORY;
    *out = kp;
    return OK;
}

int key_pair_free(Key_Pair* key_pair) {
    if (key_pair) {
        std::memset(key_pair->private_key.key.data, 0, sizeof key_pair->private_key.key.data);
        delete key_pair;
    }
    return OK;
}

int key_pair_set_public_key(Key_Pair* key_pair, const Public_Key& key) {
    if (!key_pair) return INVALID;
    if (!full(key.key_type)) return INVALID_KEY;
    // A key that is set cannot be replaced; a caller who wants another one needs a new record.
    if (key_pair->flags & key_pair_has_public) return EXISTS;
    key_pair->public_key = key;
    key_pair->flags |= key_pair_has_public;
    return OK;
}

int key_pair_set_private_key(Key_Pair* key_pair, const Private_Key& key) {
    if (!key_pair) return INVALID;
    if (!full(key.key_type)) return INVALID_KEY;
    if (key_pair->flags & key_pair_has_private) return EXISTS;
    key_pair->private_key = key;
    key_pair->flags |= key_pair_has_private;
    // The public key is computed only when none is present; one set earlier is kept as it is.
    // After a private key alone has been set, the public slot therefore counts as taken and
    // key_pair_set_public_key returns EXISTS.
    if (!(key_pair->flags & key_pair_has_public)) {
        key_pair->public_key = Public_Key::zero();
        public_from_private(key_pair->public_key.key.data, key.key.data);
        key_pair->flags |= key_pair_has_public;
    }
    return OK;
}

int key_pair_get_public_key(const Key_Pair* key_pair, Public_Key& out) {
    if (!key_pair) return INVALID;
    if (!(key_pair->flags & key_pair_has_public)) {
        out = Public_Key();
        return INVALID_KEY;
    }
    out = key_pair->public_key;
    return OK;
}

int key_pair_get_private_key(const Key_Pair* key_pair, Private_Key& out) {
    if (!key_pair) return INVALID;
    if (!(key_pair->flags & key_pair_has_private)) {
        out = Private_Key();
        return INVALID_KEY;
    }
    out = key_pair->private_key;
    return OK;
}

// Checks form only: version, block encoding, dates and issuing permissions. No key is derived or
// compared with the root here, so a parsed chain says nothing yet about who issued it; that takes
// derive_keys.
int parse_key_chain(Key_Chain** out, const Key_Pair* root, const uint8_t* bytes, uint32_t count) {
    if (count < 1 || !bytes) return READ_BEYOND_EOF;
    if (bytes[0] != chain_version) return VERSION;

    // Blocks are collected on the stack and the chain is allocated after every check has passed,
    // so the early returns have nothing to free.
    Certificate blocks[max_blocks];
    uint32_t n = 0;
    // Reading starts at 1, just past the version byte. Input of that single byte skips the loop
    // and gives a valid chain without blocks.
    Reader reader{bytes, count, 1};
    while (reader.position < count) {
        if (n == max_blocks) return INVALID;  // bytes left after the eighth block
        Certificate& c = blocks[n];
        const int rc = parse_certificate(c, reader);
        if (rc != OK) return rc;
        if (n == 0) {
            // Only the first block is held against the range of wire times. Each later block must
            // lie within the dates of the one before it, so it inherits both bounds.
            if (c.not_before < wire_epoch || c.not_after >= wire_epoch + (uint64_t(1) << 32)) return INVALID_DATE;
        } else {
            const Certificate& prev = blocks[n - 1];
            if (c.not_before < prev.not_before || c.not_after > prev.not_after) return INVALID_DATE;
        }
        ++n;
    }
    // Every block but the first and the ephemeral ones needs an intermediate issuer that may issue its type.
    for (uint32_t i = n; i-- > 1;) {
        // The loop header tests i and then lowers it, so with n = 3 the body sees i = 2 and 1, and
        // with n = 0 or 1 it never runs. Block 0 is left out because its issuer is the root, which
        // has no block to carry permissions.
        const Certificate& c = blocks[i];
        if (c.type == EPHEMERAL_KEY) continue;
        const Certificate& issuer = blocks[i - 1];
        // sign_options holds one bit per certificate type: a block whose type has the number 2
        // needs bit 2, mask 4, set in the block before it.
        if (issuer.type != INTERMEDIATE || !(issuer.sign_options & (uint32_t(1) << c.type))) return INVALID;
    }

    Key_Chain* chain = allocate_chain();
    if (!chain) return OUT_OF_MEMORY;
    // The root is merely recorded in the chain. derive_keys takes its root as an argument and does
    // not read this field.
    if (root && (root->flags & key_pair_has_public)) chain->root = root->public_key;
    chain->count = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) chain->blocks[i] = blocks[i];
    *out = chain;
    return OK;
}

int serialize_key_chain(const Key_Chain* chain, uint8_t* out, uint32_t& size) {
    if (!chain) return INVALID;
    const uint32_t capacity = size;
    if (capacity == 0) return WRITE_BEYOND_EOF;
    uint32_t pos = 0;
    out[pos++] = chain_version;
    for (int32_t i = 0; i < chain->count; ++i) {
        const Certificate& c = chain->blocks[i];
        // pos never exceeds capacity, so the subtraction cannot wrap, whereas pos + raw_length
        // compared the other way would need its own overflow check. With capacity 100 and pos 1, a
        // block of 99 bytes just fits. When a later block does not fit, the earlier ones have
        // already been written to out although size is unchanged.
        if (capacity - pos < c.raw_length) return WRITE_BEYOND_EOF;
        // The stored bytes are copied rather than encoded again from the fields, because key
        // derivation hashes exactly these bytes.
        std::memcpy(out + pos, c.raw, c.raw_length);
        pos += c.raw_length;
    }
    size = pos;
    return OK;
}

Key_Chain* copy_key_chain(const Key_Chain* chain) {
    if (!chain) return nullptr;
    Key_Chain* copy = allocate_chain();
    if (!copy) return nullptr;
    copy->root = chain->root;
    copy->count = chain->count;
    for (int32_t i = 0; i < chain->count; ++i) copy->blocks[i] = chain->blocks[i];
    return copy;
}

int free_key_chain(Key_Chain* chain) {
    delete chain;
    return OK;
}

int key_chain_count(const Key_Chain* chain, uint32_t& count) {
    if (!chain) return INVALID;
    count = static_cast<uint32_t>(chain->count);
    return OK;
}

int key_chain_at(const Key_Chain* chain, uint32_t index, const Certificate*& out) {
    if (!chain) return INVALID;
    if (index >= static_cast<uint32_t>(chain->count)) return INDEX_OUT_OF_RANGE;
    // The pointer refers to memory owned by the chain and is valid only until free_key_chain.
    out = &chain->blocks[index];
    return OK;
}

namespace {

// Derives the keys of blocks [first, count) from `parent`, writing them to out[0...].
int derive_from(const Key_Chain* chain, uint32_t first, Public_Key parent, std::vector<Public_Key>& out) {
    // `out` must already hold count - first elements. With 4 blocks and first = 2, blocks 2 and 3
    // go to out[0] and out[1].
    for (uint32_t i = first; i < static_cast<uint32_t>(chain->count); ++i) {
        const Certificate& c = chain->blocks[i];
        // An empty parent is refused here, which is how a missing root key ends in INVALID_KEY.
        if (!full(c.key.key_type) || !full(parent.key_type)) return INVALID_KEY;
        Public_Key derived = Public_Key::zero();
        const int rc = derive_public_key(derived.key.data, c.key.key.data, block_data(c), block_data_length(c),
                                         parent.key.data);
        if (rc != OK) return rc;
        out[i - first] = derived;
        // Each derived key becomes the parent of the next block, so blocks must be handled in
        // order and a change in one block alters the keys of all that follow. On an error the keys
        // found so far remain in `out`.
        parent = derived;
    }
    return OK;
}

}  // namespace

int derive_keys(const Key_Chain* chain, const Key_Pair* root, std::vector<Public_Key>& out) {
    if (!chain) return INVALID;
    out.assign(static_cast<size_t>(chain->count), Public_Key());
    // A chain without blocks succeeds before the root is looked at, so a null root is accepted in
    // that case.
    if (chain->count == 0) return OK;
    // Deriving from an absent root would fold an all-zero "key" into every block.
    Public_Key parent;
    if (root && (root->flags & key_pair_has_public)) parent = root->public_key;
    return derive_from(chain, 0, parent, out);
}

int derive_keys_from(const Key_Chain* chain, uint32_t index, const Public_Key& derived, std::vector<Public_Key>& out) {
    if (!chain) return INVALID;
    if (index >= static_cast<uint32_t>(chain->count)) return INDEX_OUT_OF_RANGE;
    if (!full(chain->blocks[index].key.key_type)) return INVALID_KEY;
    // With 4 blocks and index 1 this leaves room for 2 keys. For the last index the size is 0, and
    // the call succeeds with an empty vector.
    out.assign(static_cast<size_t>(chain->count) - index - 1, Public_Key());
    return derive_from(chain, index + 1, derived, out);
}

int last_derived_key(const Key_Chain* chain, const Key_Pair* root, Public_Key& out) {
    std::vector<Public_Key> keys;
    const int rc = derive_keys(chain, root, keys);
    if (rc == OK && !keys.empty()) out = keys.back();
    return rc;
}

int new_key_chain(const Public_Key& root, Key_Chain** out) {
    if (!full(root.key_type)) return INVALID_KEY;
    Key_Chain* chain = allocate_chain();
    *out = chain;
    if (!chain) return OUT_OF_MEMORY;
    chain->root = root;
    return OK;
}

int append_certificate(const Key_Chain* chain, const Private_Key& issuer_private, const Public_Key& subject,
                       const Certificate& definition, Key_Chain** out, Private_Key& nonce, Private_Key& offset) {
    if (!full(issuer_private.key_type) || !full(subject.key_type) || !full(nonce.key_type) ||
        !full(offset.key_type))
        return INVALID_KEY;
    // The type has to be checked before it serves as a shift count in the permission test below.
    if (!is_valid_certificate_type(definition.type)) return INVALID;
    if (definition.not_after < definition.not_before) return INVALID_DATE;
    if (!chain) return INVALID;
    // The first block is issued by the root itself, so any valid type is allowed and only the wire
    // range limits its dates. Later blocks are bound by the last block instead, the same rules
    // parse_key_chain applies.
    if (chain->count == 0) {
        if (!representable(definition.not_before) || !representable(definition.not_after)) return INVALID_DATE;
    } else {
        const Certificate& issuer = chain->blocks[chain->count - 1];
        if (definition.not_before < issuer.not_before || definition.not_after > issuer.not_after) return INVALID_DATE;
        if (definition.type != EPHEMERAL_KEY &&
            (issuer.type != INTERMEDIATE || !(issuer.sign_options & (uint32_t(1) << definition.type))))
            return UNAUTHORIZED;
    }
    // Tested before the copy is made, since the new block is written to slot `count`, which exists
    // only while the chain is not full.
    if (static_cast<uint32_t>(chain->count) + 1 > max_blocks) return INDEX_OUT_OF_RANGE;

    // All further work happens on this copy; the input chain stays unchanged, and every failure
    // from here on ends in freeing the copy.
    Key_Chain* next = copy_key_chain(chain);
    if (!next) return OUT_OF_MEMORY;
    Certificate& c = next->blocks[next->count];
    c = Certificate();
    c.type = definition.type;
    c.not_before = definition.not_before;
    c.not_after = definition.not_after;
    c.sign_options = definition.sign_options;
    c.name = definition.name;
    // Just a filler for the key field: the issued key replaces it in the raw bytes below, and the
    // parse then loads that key into the field.
    c.key = full(definition.key.key_type) ? definition.key : Public_Key::zero();

    Writer writer{c.raw, max_block_size, 0};
    int rc = write_certificate(c, writer);
    if (rc == OK) {
        // The length must be stored before issue_key is called, because block_data_length reads it
        // and would otherwise report no data to hash.
        c.raw_length = static_cast<uint8_t>(writer.position);
        uint8_t block_key[32], new_offset[32];
        rc = issue_key(block_key, new_offset, subject.key.data, block_data(c), block_data_length(c),
                       issuer_private.key.data, nonce.key.data);
        if (rc == OK) {
            // The key goes in after the hash over the block data has been used. This works because
            // the key lies outside the hashed range, so inserting it does not change what
            // derivation hashes later.
            std::memcpy(c.raw + 1, block_key, 32);
            // Read the block back from its own bytes so every field matches them.
            Reader reader{c.raw, c.raw_length, 0};
            rc = parse_certificate(c, reader);
            if (rc == OK) {
                // The count rises only once the block is complete; until then the new slot is not
                // part of the chain.
                next->count += 1;
                std::memcpy(offset.key.data, new_offset, 32);
                std::memset(new_offset, 0, sizeof new_offset);
                *out = next;
                return OK;
            }
        }
        std::memset(new_offset, 0, sizeof new_offset);
    }
    free_key_chain(next);
    return rc;
}

int append_certificate_random_nonce(const Key_Chain* chain, const Private_Key& issuer_private,
                                    const Public_Key& subject, const Certificate& definition, Key_Chain** out,
                                    Private_Key& offset) {
    if (!full(issuer_private.key_type)) return INVALID_TYPE;
    // zero() supplies a key of full type, which append_certificate insists on, and the random
    // bytes then fill it.
    Private_Key nonce = Private_Key::zero();
    const int rc = random_bytes(nonce.key.data);
    if (rc != OK) return rc;
    const int result = append_certificate(chain, issuer_private, subject, definition, out, nonce, offset);
    std::memset(nonce.key.data, 0, sizeof nonce.key.data);
    return result;
}

int issue_certificate(const Key_Chain* chain, const Private_Key& issuer_private, const Public_Key& issuer_public,
                      const Certificate& definition, Key_Chain** out, Private_Key& out_private,
                      Public_Key& out_public) {
    if (!full(issuer_public.key_type) || !full(issuer_private.key_type)) return INVALID_TYPE;
    // Each try fails with about even odds; a working random source never runs out of tries.
    constexpr int max_tries = 64;
    // A try is repeated only for this code, which derive_private_key returns when the derived key
    // cannot be clamped. Any other error ends the loop at once, and after the last try this same
    // code is returned.
    int rc = UNABLE_TO_CREATE_VALID_KEY;
    for (int attempt = 0; attempt < max_tries; ++attempt) {
        // Subject key and nonce are both drawn anew on each try, since the same inputs would
        // derive the same unusable key. Each try also starts from the unchanged input chain, so
        // failed tries do not pile up blocks.
        Public_Key subject = Public_Key::zero();
        Private_Key subject_private = Private_Key::zero();
        rc = create_key_pair(subject.key.data, subject_private.key.data);
        if (rc != OK) return rc;
        Private_Key nonce = Private_Key::zero();
        rc = random_bytes(nonce.key.data);
        if (rc != OK) return rc;
        Private_Key offset = Private_Key::zero();
        Key_Chain* next = nullptr;
        rc = append_certificate(chain, issuer_private, subject, definition, &next, nonce, offset);
        if (rc != OK) return rc;

        out_private = Private_Key::zero();
        out_public = Public_Key::zero();
        // The block just appended. Its key and data are read from the new chain, not from
        // `definition`, so the derivation uses the bytes that will be serialized.
        const Certificate& last = next->blocks[next->count - 1];
        rc = derive_private_key(out_private.key.data, out_public.key.data, last.key.key.data, offset.key.data,
                                subject_private.key.data, block_data(last), block_data_length(last));
        std::memset(subject_private.key.data, 0, 32);
        std::memset(offset.key.data, 0, 32);
        if (rc == OK) {
            *out = next;
            return OK;
        }
        // The chain of a failed try belongs to this function and is freed before the next try
        // overwrites the pointer's role.
        free_key_chain(next);
        if (rc != UNABLE_TO_CREATE_VALID_KEY) return rc;
    }
    return rc;
}

int accept_certificate(const Key_Chain* chain, const Public_Key& issuer_public, const Private_Key& subject_private,
                       const Private_Key& offset, Private_Key& out_private, Public_Key& out_public) {
    if (!full(issuer_public.key_type) || !full(subject_private.key_type) || !full(offset.key_type))
        return INVALID_KEY;
    if (!chain) return INVALID;
    if (chain->count == 0) return INDEX_OUT_OF_RANGE;
    out_private = Private_Key::zero();
    out_public = Public_Key::zero();
    const Certificate& last = chain->blocks[chain->count - 1];
    // The same derivation issue_certificate performs, over the same kind of inputs: the last
    // block's key and data, the offset and the subject's private key. The offset must therefore be
    // the one produced when this very block was appended.
    return derive_private_key(out_private.key.data, out_public.key.data, last.key.key.data, offset.key.data,
                              subject_private.key.data, block_data(last), block_data_length(last));
}

// The valid span includes its start and excludes its end. With not_before 1000, not_after 2000,
// before_offset 0 and after_offset 60, times 1000 and 2059 give OK, 999 gives NOT_VALID_YET and
// 2060 gives EXPIRED.
int check_validity(const Certificate& cert, uint64_t time, uint64_t before_offset, uint64_t after_offset) {
    if (time < cert.not_before + before_offset) return NOT_VALID_YET;
    if (time < cert.not_after + after_offset) return OK;
    return EXPIRED;
}

int website_matches(const Certificate& cert, std::string_view host) {
    if (cert.type != WEBSITE) return INVALID_TYPE;
    // A null name is turned into an empty view, because building a string_view from a null pointer
    // is undefined.
    const std::string_view name = cert.name ? std::string_view(cert.name) : std::string_view();
    if (name.size() >= 3 && name.substr(0, 2) == "*.") {
        const std::string_view suffix = name.substr(1);  // ".<domain>"
        // For the name "*.example" the suffix is ".example", 8 bytes, and a host needs at least 9.
        // So "a.example" and "a.b.example" match, while "example" and ".example" do not. Bytes are
        // compared as they are, so letter case matters.
        if (host.size() >= name.size() && host.substr(host.size() - suffix.size()) == suffix) return OK;
        return ADDRESS_NOMATCH;
    }
    return host == name ? OK : ADDRESS_NOMATCH;
}

}  // namespace com::velmora3::vl3cert
