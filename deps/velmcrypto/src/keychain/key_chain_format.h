// Records and byte format of key chains: key values, certificate blocks, chains and key pairs, their type
// codes and names, and the reading and writing of one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/result_codes.h"

namespace com::velmora3::vl3cert {

enum Key_Type : int32_t {
    KEY_TYPE_NONE = -1,  // empty: no key
    FULL_ED25519 = 0,
};

// A key or nothing: `key` is meaningful only when key_type is FULL_ED25519.
template <typename Key_t>
struct Generic_Key {
    int32_t key_type = KEY_TYPE_NONE;
    Key_t key{};

    bool empty() const { return key_type == KEY_TYPE_NONE; }
    // A full key of the given 32 bytes.
    static Generic_Key of(const uint8_t* bytes) {
        Generic_Key k;
        k.key_type = FULL_ED25519;
        for (size_t i = 0; i < sizeof k.key.data; ++i) k.key.data[i] = bytes[i];
        return k;
    }
    // A full key of 32 zero bytes (the form outputs are prepared in).
    static Generic_Key zero() {
        Generic_Key k;
        k.key_type = FULL_ED25519;
        return k;
    }
};

using Public_Key = Generic_Key<ed25519::Public_Key_t>;
using Private_Key = Generic_Key<ed25519::Private_Key_t>;

// Certificate types. 2, 5 and 8 are reserved for blocks this system reads but never interprets.
enum Certificate_Type : int32_t {
    INTERMEDIATE = 0,
    WEBSITE = 1,
    RESERVED_2 = 2,
    CODE = 3,
    TOKEN = 4,
    RESERVED_5 = 5,
    MYVLID_SIGN = 6,
    UPDATER = 7,
    RESERVED_8 = 8,
    EPHEMERAL_KEY = 32,
};

inline constexpr uint32_t max_blocks = 8;
inline constexpr uint32_t max_block_size = 128;
inline constexpr uint8_t chain_version = 1;
// Texts are written with at most 63 bytes plus the zero byte.
inline constexpr size_t written_text_limit = 64;
// Wire times count seconds from 2013-01-01 00:00:00 UTC.
inline constexpr uint64_t wire_epoch = 1356998400;
// Offset of the certificate type in a block: the bytes from here to the block's end are the data that the
// block hash covers.
inline constexpr uint32_t block_data_offset = 33;

// One block in memory. `name` points into `raw` for blocks that were read (copies re-point it to their own
// raw bytes); in a caller's definition it may point at any zero-terminated text or be null (empty).
struct Certificate {
    int32_t type = INTERMEDIATE;
    Public_Key key;
    uint64_t not_before = 0;  // Unix seconds
    uint64_t not_after = 0;   // Unix seconds, excluded from the period
    uint32_t sign_options = 0;       // INTERMEDIATE: bit n allows issuing type n
    const char* name = nullptr;      // INTERMEDIATE, WEBSITE, CODE, RESERVED_2
    uint8_t raw_length = 0;
    uint8_t raw[max_block_size] = {};

    Certificate() = default;
    Certificate(const Certificate& other) { *this = other; }
    Certificate& operator=(const Certificate& other);
};

// A chain: the root key that issued block 0 (may be empty) and 0 to 8 blocks. Never changed once made.
struct Key_Chain {
    Public_Key root;
    int32_t count = 0;
    Certificate blocks[max_blocks];
};

// Flags of a key-pair record.
inline constexpr uint64_t key_pair_has_public = 1;
inline constexpr uint64_t key_pair_has_private = 2;

// A key pair; readers pass one as the root of the chains they read (its public key is the root key).
struct Key_Pair {
    Public_Key public_key;
    Private_Key private_key;
    uint64_t flags = 0;
};

// Byte source and sink of the block codec; `position` advances over what was read or written.
struct Reader {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
};
struct Writer {
    uint8_t* data;
    uint32_t capacity;
    uint32_t position;
};

// True for the codes 0 to 8 and 32.
bool is_valid_certificate_type(int32_t type);
// True for the types whose payload holds a name text.
bool has_name(int32_t type);

// "UNKNOWN" (-1), "FULL_ED25519" (0), "Unknown key type" otherwise.
const char* key_type_name(int32_t key_type);
// The type's name, "Unknown Certificate type" for codes that are neither listed nor reserved.
const char* certificate_type_name(int32_t type);
// The name of the type with that bit number (0 to 8), "Unknown Sign Option" otherwise.
const char* sign_option_name(int32_t bit);

// The bytes a text occupies, zero byte included, when cut at a UTF-8 character start to fit `limit` bytes
// (a limit above 255 counts as 255): length + 1 when it fits, else one plus the offset of the last
// character start below the limit. A null text is empty; a limit of 0 gives 0.
size_t utf8_cut_length(const char* text, size_t limit);

// "Version: 0.4 " followed by the build's date and time ("Oct 14 2025 09:38:41").
std::string version_text();

// Wire time (seconds since 2013, 32 bits) to Unix seconds and back, with the format's 32-bit wrap.
uint64_t unix_from_wire(uint32_t wire);
uint32_t wire_from_unix(uint64_t unix_seconds);

// Reads one block at reader.position. Returns 0 with `out` filled (name pointing into out.raw) and the
// position after the block, or 103, 3, 106 or 108 (then `out` and the position are unchanged).
int parse_certificate(Certificate& out, Reader& reader);

// Writes one block (texts cut to 63 bytes). Returns 0 with the position after it, 3 when the block key is
// not a full key, 106 for an invalid type, 104 when the writer's room or the 128-byte limit runs out (then
// the position is unchanged; bytes before it may have been written).
int write_certificate(const Certificate& cert, Writer& writer);

}  // namespace com::velmora3::vl3cert
