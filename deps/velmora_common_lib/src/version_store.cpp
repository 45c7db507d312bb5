#include "velmora_common_lib/src/version_store.h"

#include "velmora_common_lib/src/strings/number.h"

#include <array>
#include <cstddef>
#include <system_error>

namespace com::velmora {

namespace {

constexpr size_t kKeySize = 260;  // covers the longest text unscramble_text accepts (257 bytes)

// The store's own key table, filled by a fixed linear congruential sequence.
constexpr std::array<uint8_t, kKeySize> make_key()
{
    std::array<uint8_t, kKeySize> key{};
    uint32_t x = 0x5EED1234u;
    for (auto& k : key) {
        x = x * 1664525u + 1013904223u;
        k = static_cast<uint8_t>(x >> 24);
    }
    return key;
}

constexpr std::array<uint8_t, kKeySize> kKey = make_key();

// The stored form of `plain`, zero-padded to `Stored` / 2 bytes: each byte XOR the key, written as two letters
// a-p (high half first).
template <size_t Stored>
struct Scrambled {
    static_assert(Stored % 2 == 0 && Stored / 2 <= kKeySize);
    char text[Stored]{};

    constexpr explicit Scrambled(const char* plain)
    {
        bool ended = false;
        for (size_t i = 0; i < Stored / 2; ++i) {
            uint8_t byte = 0;
            if (!ended) {
                byte = static_cast<uint8_t>(plain[i]);
                ended = byte == 0;
            }
            const uint8_t mixed = byte ^ kKey[i];
            text[2 * i] = static_cast<char>('a' + (mixed >> 4));
            text[2 * i + 1] = static_cast<char>('a' + (mixed & 0x0F));
        }
    }
    std::string str() const { return std::string(text, Stored); }
};

// Seconds since the epoch of the compiler's __DATE__ and __TIME__ (taken as UTC), as decimal text.
struct Build_Time_Text {
    char digits[24]{};

    static constexpr int month_of(const char* m)
    {
        constexpr const char* names = "JanFebMarAprMayJunJulAugSepOctNovDec";
        for (int i = 0; i < 12; ++i)
            if (names[3 * i] == m[0] && names[3 * i + 1] == m[1] && names[3 * i + 2] == m[2])
                return i + 1;
        return 1;
    }
    static constexpr int two(const char* p) { return (p[0] == ' ' ? 0 : (p[0] - '0') * 10) + (p[1] - '0'); }

    // Days since 1970-01-01 of a proleptic Gregorian date.
    static constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
    {
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const int64_t yoe = y - era * 400;
        const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }

    constexpr Build_Time_Text(const char* date, const char* time)
    {
        // date "Mmm dd yyyy", time "hh:mm:ss"
        const int year = (date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 + (date[10] - '0');
        int64_t seconds = days_from_civil(year, month_of(date), two(date + 4)) * 86400 + two(time) * 3600 +
                          two(time + 3) * 60 + two(time + 6);
        char reversed[24]{};
        size_t n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + seconds % 10);
            seconds /= 10;
        } while (seconds > 0);
        for (size_t i = 0; i < n; ++i)
            digits[i] = reversed[n - 1 - i];
    }
};

constexpr Build_Time_Text kBuildTime(__DATE__, __TIME__);

#ifndef VELMORA_BUILD_TIMESTAMP
#define VELMORA_BUILD_TIMESTAMP ""
#endif

constexpr Scrambled<32> kStoredVersion("0.1.0");
constexpr Scrambled<44> kStoredBuildTimestamp(VELMORA_BUILD_TIMESTAMP[0] != '\0' ? VELMORA_BUILD_TIMESTAMP
                                                                               : kBuildTime.digits);
constexpr Scrambled<44> kStoredBuildTime(kBuildTime.digits);
constexpr Scrambled<24> kStoredPrefix(" [Build: ");
constexpr Scrambled<24> kStoredSuffix("]");

}  // namespace

std::string unscramble_text(const std::string& stored)
{
    if (stored.size() % 2 != 0 || stored.size() >= 515)
        return {};
    std::string plain;
    plain.reserve(stored.size() / 2);
    for (size_t i = 0; i < stored.size() / 2; ++i) {
        const unsigned first = static_cast<unsigned char>(stored[2 * i]);
        const unsigned second = static_cast<unsigned char>(stored[2 * i + 1]);
        const auto byte = static_cast<uint8_t>(((16 * first + second - 113) & 0xFF) ^ kKey[i]);
        if (byte == 0)
            break;
        plain.push_back(static_cast<char>(byte));
    }
    return plain;
}

std::string stored_version_string()
{
    return unscramble_text(kStoredVersion.str());
}

int64_t stored_build_time()
{
    const std::string text = unscramble_text(kStoredBuildTime.str());
    std::error_code error;
    const int64_t seconds = strings::parse_number<int64_t>(text.data(), text.size(), error, 10);
    return error ? kNoBuildTime : seconds;
}

uint64_t build_timestamp()
{
    const std::string text = unscramble_text(kStoredBuildTimestamp.str());
    std::error_code error;
    const uint64_t value = strings::parse_number<uint64_t>(text.data(), text.size(), error, 10);
    return error ? 0 : value;
}

std::string stored_version_prefix()
{
    return unscramble_text(kStoredPrefix.str());
}

std::string stored_version_suffix()
{
    return unscramble_text(kStoredSuffix.str());
}

}  // namespace com::velmora
