// The 16-byte identifier of items, item versions, class versions, the account's global version and the
// connection ids of the sync engine and the cloud services, with its 36-character text form
// (8-4-4-4-12 lower-case hexadecimal digits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/interfaces.h"

namespace com::velmora::sync {

using Uuid_Bytes = std::array<uint8_t, 16>;

// A hash of the 16 bytes for the identifier indexes; both halves are mixed, so identifiers that are not random
// (counted ones, or ones a peer chose) still spread.
struct Uuid_Hash {
    size_t operator()(const Uuid_Bytes& id) const noexcept
    {
        uint64_t high = 0;
        uint64_t low = 0;
        std::memcpy(&high, id.data(), sizeof high);
        std::memcpy(&low, id.data() + sizeof high, sizeof low);
        uint64_t h = (high ^ (low * 0x9e3779b97f4a7c15ull)) * 0xd6e8feb86659fd93ull;
        h ^= h >> 32;
        h *= 0xd6e8feb86659fd93ull;
        h ^= h >> 32;
        return static_cast<size_t>(h);
    }
};

class IUUID {
public:
    virtual void release() = 0;
    // Parses the text form (dashes anywhere are ignored, 32 hexadecimal digits of either case); false when it
    // is not one (see UUID::parse for what a failed parse leaves).
    virtual bool from_string(const interfaces::IConst_String& text) = 0;
    virtual void to_string(interfaces::IString& out) const = 0;
    // 16 fresh random bytes from a newly seeded generator; no version or variant bits.
    virtual void generate() = 0;
    virtual ~IUUID() = default;
};

class UUID final : public IUUID {
public:
    UUID() = default;
    explicit UUID(const Uuid_Bytes& bytes) : m_value(bytes) {}

    void release() override { delete this; }
    bool from_string(const interfaces::IConst_String& text) override;
    void to_string(interfaces::IString& out) const override;
    void generate() override;

    // A fresh random identifier.
    static UUID random();
    // Remove every "-"; exactly 32 characters must remain, else false with the value untouched. Each pair is
    // one byte; a pair that is not hexadecimal stores 0 and stops with false (the bytes before it are kept).
    bool parse(const std::string& text);
    std::string to_string() const;
    void to_string(std::string& out) const { out = to_string(); }
    void set_bytes(const Uuid_Bytes& bytes) { m_value = bytes; }
    Uuid_Bytes& bytes() { return m_value; }
    const Uuid_Bytes& bytes() const { return m_value; }
    bool equals(const Uuid_Bytes& other) const { return m_value == other; }
    bool is_zero() const;

    friend bool operator==(const UUID& a, const UUID& b) { return a.m_value == b.m_value; }
    friend bool operator<(const UUID& a, const UUID& b) { return a.m_value < b.m_value; }

private:
    Uuid_Bytes m_value{};
};

// The text form of 16 bytes.
std::string uuid_text(const Uuid_Bytes& bytes);
// True and the bytes when `text` parses as an identifier.
bool parse_uuid(const std::string& text, Uuid_Bytes& out);

}  // namespace com::velmora::sync
