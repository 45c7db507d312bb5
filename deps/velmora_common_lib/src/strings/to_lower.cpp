#include "velmora_common_lib/src/strings/to_lower.h"

#include "velmora_common_lib/src/strings/utf8.h"

#include <algorithm>
#include <array>

namespace com::velmora::strings {

namespace {

// A run of upper-case code points first..last (every one, or every second from `first`) whose lower-case
// partner is the code point plus `delta`.
struct Case_Run {
    uint32_t first;
    uint32_t last;
    uint32_t step;
    int32_t delta;
};

// The case table as runs (665 pairs). It is fixed data that lower-cased names depend on, and it differs from
// current Unicode on purpose in a few places: U+018E -> U+0258, Georgian U+10A0.. -> U+10D0.., and no entry
// for U+0130, the title-case digraphs or letters added to Unicode later.
constexpr Case_Run kRuns[] = {
    {0x0041, 0x005A, 1, 0x20},   {0x00C0, 0x00D6, 1, 0x20},   {0x00D8, 0x00DE, 1, 0x20},
    {0x0100, 0x012E, 2, 1},      {0x0132, 0x0136, 2, 1},      {0x0139, 0x0147, 2, 1},
    {0x014A, 0x0176, 2, 1},      {0x0178, 0x0178, 1, 0x00FF - 0x0178},
    {0x0179, 0x017D, 2, 1},      {0x0181, 0x0181, 1, 0x0253 - 0x0181},
    {0x0182, 0x0184, 2, 1},      {0x0186, 0x0186, 1, 0x0254 - 0x0186},
    {0x0187, 0x0187, 1, 1},      {0x018A, 0x018A, 1, 0x0257 - 0x018A},
    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018F, 1, 0xCA},
    {0x0190, 0x0190, 1, 0x025B - 0x0190},
    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 1, 0x0260 - 0x0193},
    {0x0194, 0x0194, 1, 0x0263 - 0x0194},
    {0x0196, 0x0196, 1, 0x0269 - 0x0196},
    {0x0197, 0x0197, 1, 0x0268 - 0x0197},
    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 1, 0x026F - 0x019C},
    {0x019D, 0x019D, 1, 0x0272 - 0x019D},
    {0x019F, 0x019F, 1, 0x0275 - 0x019F},
    {0x01A0, 0x01A4, 2, 1},      {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 0x0283 - 0x01A9},
    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 1, 0x0288 - 0x01AE},
    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 1, 0xD9},
    {0x01B3, 0x01B5, 2, 1},      {0x01B7, 0x01B7, 1, 0x0292 - 0x01B7},
    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},      {0x01C7, 0x01C7, 1, 2},      {0x01CA, 0x01CA, 1, 2},
    {0x01CD, 0x01DB, 2, 1},      {0x01DE, 0x01EE, 2, 1},      {0x01F1, 0x01F1, 1, 2},
    {0x01F4, 0x01F4, 1, 1},      {0x01FA, 0x0216, 2, 1},
    {0x0386, 0x0386, 1, 0x03AC - 0x0386},
    {0x0388, 0x038A, 1, 0x25},   {0x038C, 0x038C, 1, 0x03CC - 0x038C},
    {0x038E, 0x038F, 1, 0x3F},   {0x0391, 0x03A1, 1, 0x20},   {0x03A3, 0x03AB, 1, 0x20},
    {0x03E2, 0x03EE, 2, 1},      {0x0401, 0x040C, 1, 0x50},   {0x040E, 0x040F, 1, 0x50},
    {0x0410, 0x042F, 1, 0x20},   {0x0460, 0x0480, 2, 1},      {0x0490, 0x04BE, 2, 1},
    {0x04C1, 0x04C3, 2, 1},      {0x04C7, 0x04C7, 1, 1},      {0x04CB, 0x04CB, 1, 1},
    {0x04D0, 0x04EA, 2, 1},      {0x04EE, 0x04F4, 2, 1},      {0x04F8, 0x04F8, 1, 1},
    {0x0531, 0x0556, 1, 0x30},   {0x10A0, 0x10C5, 1, 0x30},   {0x1E00, 0x1E94, 2, 1},
    {0x1EA0, 0x1EF8, 2, 1},      {0x1F08, 0x1F0F, 1, -8},     {0x1F18, 0x1F1D, 1, -8},
    {0x1F28, 0x1F2F, 1, -8},     {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},
    {0x1F59, 0x1F5F, 2, -8},     {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},
    {0x1F98, 0x1F9F, 1, -8},     {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},
    {0x1FD8, 0x1FD9, 1, -8},     {0x1FE8, 0x1FE9, 1, -8},     {0x24B6, 0x24CF, 1, 0x1A},
    {0xFF21, 0xFF3A, 1, 0x20},
};

struct Case_Pair {
    uint32_t upper;
    uint32_t lower;
};

constexpr size_t count_pairs()
{
    size_t n = 0;
    for (const auto& run : kRuns)
        n += (run.last - run.first) / run.step + 1;
    return n;
}

constexpr size_t kPairCount = count_pairs();
static_assert(kPairCount == 665, "the case table has 665 pairs");

// The pairs sorted by upper-case code point (the runs are in ascending order and do not overlap).
constexpr std::array<Case_Pair, kPairCount> make_pairs()
{
    std::array<Case_Pair, kPairCount> pairs{};
    size_t i = 0;
    for (const auto& run : kRuns)
        for (uint32_t cp = run.first; cp <= run.last; cp += run.step)
            pairs[i++] = {cp, static_cast<uint32_t>(static_cast<int32_t>(cp) + run.delta)};
    return pairs;
}

constexpr std::array<Case_Pair, kPairCount> kPairs = make_pairs();

constexpr bool pairs_sorted()
{
    for (size_t i = 1; i < kPairs.size(); ++i)
        if (kPairs[i - 1].upper >= kPairs[i].upper)
            return false;
    return true;
}
static_assert(pairs_sorted(), "case table runs must ascend without overlap");

}  // namespace

uint32_t to_lower_code_point(uint32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp;
    auto it = std::lower_bound(kPairs.begin(), kPairs.end(), cp,
                               [](const Case_Pair& pair, uint32_t value) { return pair.upper < value; });
    return (it != kPairs.end() && it->upper == cp) ? it->lower : cp;
}

std::string utf8_to_lower(const char* text, size_t length, std::error_code& ec)
{
    ec.clear();
    std::string out;
    out.reserve(length);
    size_t pos = 0;
    while (pos < length) {
        uint32_t cp = 0;
        const size_t used = utf8_decode_one(text + pos, length - pos, cp, ec);
        if (used == 0)
            return out;
        char encoded[4];
        const size_t written = utf8_encode_one(to_lower_code_point(cp), encoded, sizeof encoded, ec);
        if (written == 0)
            return out;
        out.append(encoded, written);
        pos += used;
    }
    return out;
}

}  // namespace com::velmora::strings
