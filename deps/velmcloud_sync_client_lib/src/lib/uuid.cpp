#include "velmcloud_sync_client_lib/src/lib/uuid.h"

#include <memory>

#include "velmcrypto/src/drbg.h"

namespace com::velmora::sync {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string uuid_text(const Uuid_Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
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
    // The digits are the characters other than '-', read in place: items are looked up by identifier often.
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
