#include "velmcrypto/src/keychain/key_chain_format.h"

#include <cstring>
#include <functional>

namespace com::velmora3::vl3cert {

Certificate& Certificate::operator=(const Certificate& other) {
    if (this == &other) return *this;
    type = other.type;
    key = other.key;
    not_before = other.not_before;
    not_after = other.not_after;
    sign_options = other.sign_options;
    raw_length = other.raw_length;
    std::memcpy(raw, other.raw, sizeof raw);
    // A name inside the other record's raw bytes moves with them; any other name is the caller's text.
    const auto* begin = reinterpret_cast<const char*>(other.raw);
    const std::less_equal<const char*> le;
    if (other.name && le(begin, other.name) && std::less<const char*>()(other.name, begin + sizeof raw)) {
        name = reinterpret_cast<const char*>(raw) + (other.name - begin);
    } else {
        name = other.name;
    }
    return *this;
}

bool is_valid_certificate_type(int32_t type) { return (type >= 0 && type < 9) || type == EPHEMERAL_KEY; }

bool has_name(int32_t type) { return type == INTERMEDIATE || type == WEBSITE || type == CODE || type == RESERVED_2; }

const char* key_type_name(int32_t key_type) {
    switch (key_type) {
        case KEY_TYPE_NONE: return "UNKNOWN";
        case FULL_ED25519: return "FULL_ED25519";
        default: return "Unknown key type";
    }
}

const char* certificate_type_name(int32_t type) {
    switch (type) {
        case INTERMEDIATE: return "INTERMEDIATE";
        case WEBSITE: return "WEBSITE";
        case RESERVED_2: return "RESERVED_2";
        case CODE: return "CODE";
        case TOKEN: return "TOKEN";
        case RESERVED_5: return "RESERVED_5";
        case MYVLID_SIGN: return "MYVLID_SIGN";
        case UPDATER: return "UPDATER";
        case RESERVED_8: return "RESERVED_8";
        case EPHEMERAL_KEY: return "EPHEMERAL_KEY";
        default: return "Unknown Certificate type";
    }
}

const char* sign_option_name(int32_t bit) {
    if (bit < 0 || bit > 8) return "Unknown Sign Option";
    return certificate_type_name(bit);
}

size_t utf8_cut_length(const char* text, size_t limit) {
    if (limit > 255) limit = 255;
    if (limit == 0) return 0;
    const size_t length = text ? std::strlen(text) : 0;
    if (length + 1 <= limit) return length + 1;
    // The character starting at the last offset below the limit gives its place to the zero byte.
    size_t cut = limit - 1;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut + 1;
}

std::string version_text() { return std::string("Version: 0.4 ") + __DATE__ + " " + __TIME__; }

uint64_t unix_from_wire(uint32_t wire) { return static_cast<uint32_t>(wire + static_cast<uint32_t>(wire_epoch)); }

uint32_t wire_from_unix(uint64_t unix_seconds) { return static_cast<uint32_t>(unix_seconds - wire_epoch); }

namespace {

uint32_t read_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A bounded writer of one block: fails as soon as a byte would pass the writer's room or the block limit.
struct Block_Writer {
    Writer& w;
    uint32_t start;
    uint32_t pos;
    bool put(uint8_t b) {
        if (pos >= w.capacity || pos - start >= max_block_size) return false;
        w.data[pos++] = b;
        return true;
    }
    bool put_be32(uint32_t v) {
        return put(uint8_t(v >> 24)) && put(uint8_t(v >> 16)) && put(uint8_t(v >> 8)) && put(uint8_t(v));
    }
};

}  // namespace

int parse_certificate(Certificate& out, Reader& reader) {
    const uint8_t* data = reader.data;
    const uint32_t size = reader.size;
    const uint32_t start = reader.position;
    if (start > size) return READ_BEYOND_EOF;
    uint32_t pos = start;
    auto have = [&](uint32_t n) { return size - pos >= n; };

    Certificate c;
    if (!have(1)) return READ_BEYOND_EOF;
    if (data[pos] != FULL_ED25519) return INVALID_KEY;
    ++pos;
    if (!have(32)) return READ_BEYOND_EOF;
    c.key = Public_Key::of(data + pos);
    pos += 32;
    if (!have(1)) return READ_BEYOND_EOF;
    c.type = data[pos++];
    if (!is_valid_certificate_type(c.type)) return INVALID;
    if (!have(8)) return READ_BEYOND_EOF;
    c.not_before = unix_from_wire(read_be32(data + pos));
    c.not_after = unix_from_wire(read_be32(data + pos + 4));
    pos += 8;
    if (c.not_after < c.not_before) return INVALID_DATE;

    if (c.type == INTERMEDIATE) {
        if (!have(4)) return READ_BEYOND_EOF;
        c.sign_options = read_be32(data + pos);
        pos += 4;
    }
    uint32_t name_offset = 0;
    const bool named = has_name(c.type);
    if (named) {
        name_offset = pos - start;
        for (;;) {
            if (pos - start >= max_block_size) return INVALID;  // no zero byte within the block's 128 bytes
            if (pos >= size) return READ_BEYOND_EOF;
            if (data[pos++] == 0) break;
        }
    }
    c.raw_length = static_cast<uint8_t>(pos - start);
    std::memcpy(c.raw, data + start, c.raw_length);
    c.name = named ? reinterpret_cast<const char*>(c.raw) + name_offset : nullptr;

    out = c;
    reader.position = pos;
    return OK;
}

int write_certificate(const Certificate& cert, Writer& writer) {
    if (cert.key.key_type != FULL_ED25519) return INVALID_KEY;
    if (!is_valid_certificate_type(cert.type)) return INVALID;
    Block_Writer bw{writer, writer.position, writer.position};
    if (writer.position > writer.capacity) return WRITE_BEYOND_EOF;

    bool ok = bw.put(FULL_ED25519);
    for (int i = 0; i < 32 && ok; ++i) ok = bw.put(cert.key.key.data[i]);
    ok = ok && bw.put(static_cast<uint8_t>(cert.type));
    ok = ok && bw.put_be32(wire_from_unix(cert.not_before));
    ok = ok && bw.put_be32(wire_from_unix(cert.not_after));
    if (ok && cert.type == INTERMEDIATE) ok = bw.put_be32(cert.sign_options);
    if (ok && has_name(cert.type)) {
        const size_t n = utf8_cut_length(cert.name, written_text_limit);
        for (size_t i = 0; i + 1 < n && ok; ++i) ok = bw.put(static_cast<uint8_t>(cert.name[i]));
        ok = ok && bw.put(0);
    }
    if (!ok) return WRITE_BEYOND_EOF;
    writer.position = bw.pos;
    return OK;
}

}  // namespace com::velmora3::vl3cert
