#include "velmcloud_sync_client_lib/src/lib/uuid.h"

#include <array>
#include <cstdint>
#include <memory>

#include "velmcrypto/src/drbg.h"

namespace com::velmora::sync {

namespace {

// The value of each hexadecimal digit, -1 for every other character.
constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
    return table;
}();

int hex_value(char c)
{
    return kHexValue[static_cast<uint8_t>(c)];
}

// The 8-4-4-4-12 form every identifier of this system is written in: the first digit of each byte.
constexpr size_t kCanonicalDigits[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// True and the bytes when `text` is the 8-4-4-4-12 form with 32 hexadecimal digits; false (and `out` unknown)
// for anything else, which the general rule then reads.
bool parse_canonical(const std::string& text, Uuid_Bytes& out)
{
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    int bad = 0;
    for (size_t i = 0; i < 16; ++i) {
        const int high = hex_value(text[kCanonicalDigits[i]]);
        const int low = hex_value(text[kCanonicalDigits[i] + 1]);
        bad |= high | low;
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return bad >= 0;
}

}  // namespace

std::string uuid_text(const Uuid_Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(36, '-');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[kCanonicalDigits[i]] = digits[bytes[i] >> 4];
        out[kCanonicalDigits[i] + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

bool parse_uuid(const std::string& text, Uuid_Bytes& out)
{
    UUID value;
    if (!value.parse(text))
        return false;
    out = value.bytes();
    return true;
}

bool UUID::parse(const std::string& text)
{
    // Items are looked up by identifier often: the usual form is read straight into place, any other by the
    // general rule (the digits are the characters other than '-', read in place).
    Uuid_Bytes canonical;
    if (parse_canonical(text, canonical)) {
        m_value = canonical;
        return true;
    }
    size_t count = 0;
    for (char c : text)
        count += c != '-' ? 1 : 0;
    if (count != 32)
        return false;
    size_t at = 0;
    const auto next_digit = [&text, &at] {
        while (text[at] == '-')
            ++at;
        return text[at++];
    };
    for (size_t i = 0; i < 16; ++i) {
        const int high = hex_value(next_digit());
        const int low = hex_value(next_digit());
        if (high < 0 || low < 0) {
            m_value[i] = 0;
            return false;
        }
        m_value[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

bool UUID::from_string(const interfaces::IConst_String& text)
{
    return parse(std::string(text.data(), text.size()));
}

std::string UUID::to_string() const
{
    return uuid_text(m_value);
}

void UUID::to_string(interfaces::IString& out) const
{
    const std::string text = to_string();
    out.assign(text.data(), text.size());
}

void UUID::generate()
{
    // The thread's own generator: seeding one per identifier cost far more than the identifier.
    Uuid_Bytes fresh{};
    if (velmcrypto::drbg::DRBG_Block_Ctr::fill_from_thread_generator(fresh.data(), fresh.size()) == 0)
        m_value = fresh;
}

UUID UUID::random()
{
    UUID value;
    value.generate();
    return value;
}

bool UUID::is_zero() const
{
    for (uint8_t b : m_value) {
        if (b != 0)
            return false;
    }
    return true;
}

}  // namespace com::velmora::sync
