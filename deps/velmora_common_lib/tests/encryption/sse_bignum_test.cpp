// Fixed-width Montgomery arithmetic: checked against Python integers (fixtures made once by
// fixtures/make_sse_bignum_cases.py) over every modulus width, plus the documented edge values.
#include "velmora_common_lib/src/encryption/sse_bignum.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "test_tools.h"
#include "velmlog/src/lib/logconsole.h"

using namespace com::velmora::encryption;

namespace {

// Hex (most significant first) into 28-bit limbs of any width.
template <int L>
Sse_Num<L> num(const std::string& hex)
{
    // The limbs must start at zero because bits are only ORed in.
    Sse_Num<L> n{};
    int bit = 0;
    // Digits are read from the last one, four bits each. In "10000000" the 1 lands at position 28,
    // which is bit 0 of limb 1.
    for (auto it = hex.rbegin(); it != hex.rend(); ++it, bit += 4) {
        const uint32_t v = static_cast<uint32_t>(std::stoul(std::string(1, *it), nullptr, 16));
        for (int b = 0; b < 4; ++b) {
            const int pos = bit + b;
            if ((v >> b) & 1u) {
                // Only set bits are checked, so leading zeros may run past the width. A set bit
                // beyond it is reported, and the test after it keeps the write inside the array.
                EXPECT_LT(pos / SSE_LIMB_BITS, L) << hex;
                if (pos / SSE_LIMB_BITS < L) n.limb[pos / SSE_LIMB_BITS] |= 1u << (pos % SSE_LIMB_BITS);
            }
        }
    }
    // used is the count without leading zero limbs, so zero ends up with used 0.
    n.used = L;
    while (n.used > 0 && n.limb[n.used - 1] == 0) --n.used;
    return n;
}

template <int L>
std::string hex(const Sse_Num<L>& n)
{
    std::string out;
    // Starts at the highest digit the width can hold: bit 556 for 20 limbs, bit 1116 for 40. It
    // looks at all limbs and ignores used, so a stale value left above used shows up in the text.
    for (int bit = ((L * SSE_LIMB_BITS + 3) / 4) * 4 - 4; bit >= 0; bit -= 4) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) {
            const int pos = bit + b;
            const uint32_t limb = pos / SSE_LIMB_BITS < L ? n.limb[pos / SSE_LIMB_BITS] : 0;
            v = (v << 1) | ((limb >> (pos % SSE_LIMB_BITS)) & 1u);
        }
        // Zeros are dropped until the first other digit, so results compare with fixture text that
        // has no padding. A zero number leaves the string empty and becomes "0" below.
        if (v != 0 || !out.empty()) out += "0123456789abcdef"[v];
    }
    return out.empty() ? "0" : out;
}

// The used count must match the limbs (the arithmetic relies on it).
template <int L>
bool well_formed(const Sse_Num<L>& n)
{
    int used = L;
    while (used > 0 && n.limb[used - 1] == 0) --used;
    // A limb above the 28-bit mask means a carry was not passed on. hex() would hide that, since
    // it reads only the low 28 bits.
    for (int i = 0; i < L; ++i) {
        if (n.limb[i] > SSE_LIMB_MASK) return false;
    }
    return used == n.used;
}

// n must be odd and not zero, otherwise no context can be built and the EXPECT reports it.
Sse_Montgomery_Context context_of(const Sse_Number& n)
{
    Sse_Montgomery_Context ctx;
    EXPECT_EQ(sse_montgomery_context(n, ctx), 0);
    return ctx;
}

struct Fixture_Case {
    int line = 0;
    std::string op;
    std::vector<std::string> args, want;
};

std::vector<Fixture_Case> load_cases()
{
    // A missing file simply yields no cases; the caller's check on their number turns that into a
    // failure.
    std::ifstream in(std::string(VELMORA_TEST_DIR) + "/encryption/fixtures/sse_bignum_cases.txt");
    std::vector<Fixture_Case> cases;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted too, so the number in a failure message matches the line in the
        // file.
        ++number;
        if (line.empty()) continue;
        std::istringstream words(line);
        Fixture_Case c;
        c.line = number;
        words >> c.op;
        // The first word is the operation; words before "=" are arguments and those after it are
        // expected results. A line "mul 3 5 = f" gives two arguments and one result.
        bool after = false;
        for (std::string w; words >> w;) {
            if (w == "=") after = true;
            else (after ? c.want : c.args).push_back(w);
        }
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

TEST(SseBignum, AgreesWithPythonIntegersAcrossEveryWidth)
{
    const auto cases = load_cases();
    // With no cases the loop below would check nothing, so a short file has to stop the test.
    ASSERT_GT(cases.size(), 500u) << "fixture file missing or short";
    // Indexed by the limb count of each modulus in the "mont" lines, for the coverage check at the
    // end.
    std::vector<int> widths_seen(SSE_LIMBS, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE("fixture line " + std::to_string(c.line) + ": " + c.op);
        if (c.op == "mul") {
            Sse_Wide_Number out;
            sse_mul(num<20>(c.args[0]), num<20>(c.args[1]), out);
            EXPECT_EQ(hex(out), c.want[0]);
            EXPECT_TRUE(well_formed(out));
        } else if (c.op == "sqr") {
            Sse_Wide_Number out;
            sse_sqr(num<20>(c.args[0]), out);
            EXPECT_EQ(hex(out), c.want[0]);
        } else if (c.op == "mod") {
            Sse_Number out;
            Sse_Wide_Number wide_out;
            // The remainder can go into a normal or a wide number, and both forms must agree.
            ASSERT_EQ(sse_mod(num<40>(c.args[0]), num<20>(c.args[1]), out), 0);
            ASSERT_EQ(sse_mod(num<40>(c.args[0]), num<20>(c.args[1]), wide_out), 0);
            EXPECT_EQ(hex(out), c.want[0]);
            EXPECT_EQ(hex(wide_out), c.want[0]);
            EXPECT_TRUE(well_formed(out));
        } else if (c.op == "bits") {
            // Expected values are hex throughout, bit counts included.
            EXPECT_EQ(sse_count_bits(num<20>(c.args[0])), std::stoi(c.want[0], nullptr, 16));
        } else if (c.op == "mont") {
            const auto n = num<20>(c.args[0]);
            widths_seen[n.used]++;
            uint32_t rho = 0;
            ASSERT_EQ(sse_montgomery_setup(n, rho), 0);
            // rho is the negative inverse of the modulus modulo 2^28, the factor that clears one
            // limb per reduction step.
            EXPECT_EQ(rho, std::stoul(c.want[0], nullptr, 16));
            Sse_Number r, r2;
            // r is R mod n, where R is 2^28 to the power of the modulus's limb count. It is the
            // Montgomery form of one.
            sse_montgomery_normalization(n, r);
            EXPECT_EQ(hex(r), c.want[1]);
            Sse_Wide_Number rr;
            sse_sqr(r, rr);
            // Squaring r and reducing gives R^2 mod n, the factor that brings a number into
            // Montgomery form.
            ASSERT_EQ(sse_mod(rr, n, r2), 0);
            EXPECT_EQ(hex(r2), c.want[2]);
        } else if (c.op == "mulmod") {
            const auto ctx = context_of(num<20>(c.args[0]));
            Sse_Number out;
            // This is the Montgomery product a * b / R mod n, not the plain product, so the
            // expected values contain that division too.
            sse_mulmod(num<20>(c.args[1]), num<20>(c.args[2]), ctx, out);
            EXPECT_EQ(hex(out), c.want[0]);
            EXPECT_TRUE(well_formed(out));
        } else if (c.op == "sqrmod") {
            const auto ctx = context_of(num<20>(c.args[0]));
            Sse_Number out;
            sse_sqrmod(num<20>(c.args[1]), ctx, out);
            EXPECT_EQ(hex(out), c.want[0]);
        } else if (c.op == "reduce") {
            const auto ctx = context_of(num<20>(c.args[0]));
            Sse_Number out;
            // Divides a double-width value by R modulo n, the step that follows a plain
            // multiplication.
            sse_montgomery_reduce(num<40>(c.args[1]), ctx, out);
            EXPECT_EQ(hex(out), c.want[0]);
        } else if (c.op == "exptmod") {
            const auto n = num<20>(c.args[0]);
            const auto ctx = context_of(n);
            Sse_Number r, out;
            sse_montgomery_normalization(n, r);
            // r is passed in as the Montgomery one, so it has to be computed from the same modulus
            // as the context.
            sse_exptmod(num<20>(c.args[1]), num<20>(c.args[2]), ctx, r, out);
            EXPECT_EQ(hex(out), c.want[0]);
        } else if (c.op == "invmod") {
            Sse_Number out;
            ASSERT_EQ(sse_invmod(num<20>(c.args[0]), num<20>(c.args[1]), out), 0);
            EXPECT_EQ(hex(out), c.want[0]);
            EXPECT_TRUE(well_formed(out));
        } else {
            // An operation this chain does not know fails, so a misspelt fixture line cannot pass
            // unchecked.
            ADD_FAILURE() << "unknown operation";
        }
    }
    // Each modulus width must have occurred at least once, since carries and loop ends depend on
    // the limb count.
    for (int k = 1; k <= SSE_MAX_MODULUS_LIMBS; ++k) EXPECT_GT(widths_seen[k], 0) << "no modulus of " << k << " limbs";
}

TEST(SseBignum, DualOperationsMatchTheSingleOnes)
{
    std::mt19937_64 rng(7);
    // Reducing 64 random bytes modulo n gives operands below n, the range the modular operations
    // work in.
    auto random_below = [&](const Sse_Number& n) {
        uint8_t bytes[64];
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        Sse_Number v, r;
        sse_from_bytes(bytes, 64, v);
        sse_mod(v, n, r);
        return r;
    };
    // In limbs these are 1, 2, 4, 9, 15 and 19. Seven and 14 bytes fill their limbs exactly (56 =
    // 2 * 28 bits), while 29 bytes leave only 8 bits in the top limb.
    for (int bytes_len : {1, 7, 14, 29, 50, 64}) {
        std::vector<uint8_t> nb(bytes_len);
        for (auto& b : nb) b = static_cast<uint8_t>(rng());
        // The top bit fixes the length and the low bit makes n odd, as the context requires.
        nb[0] |= 0x80;
        nb.back() |= 1;
        Sse_Number n;
        sse_from_bytes(nb.data(), nb.size(), n);
        const auto ctx = context_of(n);
        for (int i = 0; i < 20; ++i) {
            const auto a1 = random_below(n), b1 = random_below(n), a2 = random_below(n), b2 = random_below(n);
            Sse_Wide_Number p1, p2, q1, q2;
            sse_mul2(a1, b1, a2, b2, p1, p2);
            sse_mul(a1, b1, q1);
            sse_mul(a2, b2, q2);
            EXPECT_EQ(hex(p1), hex(q1));
            EXPECT_EQ(hex(p2), hex(q2));
            Sse_Number m1, m2, s1, s2;
            sse_mulmod2(a1, b1, a2, b2, ctx, m1, m2);
            sse_mulmod(a1, b1, ctx, s1);
            sse_mulmod(a2, b2, ctx, s2);
            EXPECT_EQ(hex(m1), hex(s1));
            EXPECT_EQ(hex(m2), hex(s2));
            Sse_Number r1, r2, t1, t2;
            sse_montgomery_reduce2(p1, p2, ctx, r1, r2);
            sse_montgomery_reduce(p1, ctx, t1);
            sse_montgomery_reduce(p2, ctx, t2);
            EXPECT_EQ(hex(r1), hex(t1));
            EXPECT_EQ(hex(r2), hex(t2));
            // Multiplying first and reducing afterwards must equal the combined operation.
            EXPECT_EQ(hex(r1), hex(s1));
            // Leaving and entering the Montgomery form is the identity.
            Sse_Number r, rr, back, mont;
            // Modulo 7, R = 2^28 leaves 2 and R^2 leaves 4. For a = 3 the product is 3 * 4 / 2 =
            // 6, the Montgomery form, and reducing it gives 6 / 2 = 3 again.
            sse_montgomery_normalization(n, r);
            Sse_Wide_Number r_sq;
            sse_sqr(r, r_sq);
            sse_mod(r_sq, n, rr);
            sse_mulmod(a1, rr, ctx, mont);
            sse_montgomery_reduce(mont, ctx, back);
            EXPECT_EQ(hex(back), hex(a1));
        }
    }
}

TEST(SseBignum, ByteConversionEdges)
{
    const uint8_t one = 1;
    Sse_Number n;
    sse_from_bytes(&one, 1, n);
    EXPECT_EQ(n.used, 1);
    EXPECT_EQ(n.limb[0], 1u);
    uint8_t out[64];
    sse_to_bytes(n, out);
    EXPECT_EQ(velmora_test::to_hex(out, 64), std::string(126, '0') + "01");

    std::vector<uint8_t> ff(64, 0xFF);
    sse_from_bytes(ff.data(), ff.size(), n);
    // 512 bits are 18 full limbs of 28 bits plus 8 bits, so the nineteenth limb holds 255. The
    // twentieth must be cleared, not left over from earlier use.
    EXPECT_EQ(n.used, 19);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(n.limb[i], SSE_LIMB_MASK) << i;
    EXPECT_EQ(n.limb[18], 255u);
    EXPECT_EQ(n.limb[19], 0u);
    sse_to_bytes(n, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 64), ff);

    // Of a longer input only the first 64 bytes count.
    std::vector<uint8_t> longer(70, 0);
    // Index 63 is the last byte that counts, so it becomes the lowest byte of the number; the 9 at
    // index 69 must leave no trace.
    longer[63] = 5;
    longer[69] = 9;
    sse_from_bytes(longer.data(), longer.size(), n);
    EXPECT_EQ(hex(n), "5");

    // An empty input gives zero even with a null pointer, and n must lose its earlier value.
    sse_from_bytes(nullptr, 0, n);
    EXPECT_TRUE(sse_is_zero(n));

    // The wide form keeps 128 bytes.
    Sse_Wide_Number w = num<40>(std::string(256, 'f'));
    uint8_t wide[128];
    sse_to_bytes_wide(w, wide);
    EXPECT_EQ(velmora_test::to_hex(wide, 128), std::string(256, 'f'));
}

TEST(SseBignum, DocumentedEdgeValues)
{
    uint32_t rho = 0;
    EXPECT_EQ(sse_montgomery_setup(num<20>("3"), rho), 0);
    // 3 * 89478485 = 268435455 = 2^28 - 1, which is -1 modulo 2^28.
    EXPECT_EQ(rho, 89478485u);
    uint32_t untouched = 77;
    // Even numbers have no inverse modulo 2^28, so set-up reports 1 and leaves the output as it
    // was.
    EXPECT_EQ(sse_montgomery_setup(num<20>("10"), untouched), 1);
    EXPECT_EQ(sse_montgomery_setup(num<20>("0"), untouched), 1);
    EXPECT_EQ(untouched, 77u);
    Sse_Montgomery_Context ctx;
    EXPECT_EQ(sse_montgomery_context(num<20>("0"), ctx), 1);

    Sse_Number r;
    sse_montgomery_normalization(num<20>("7"), r);
    // 2^3 = 8 leaves 1 modulo 7, so 2^28 = 2^27 * 2 leaves 2.
    EXPECT_EQ(hex(r), "2");

    Sse_Number out;
    EXPECT_EQ(sse_invmod(num<20>("3"), num<20>("7"), out), 0);
    // 3 * 5 = 15 = 2 * 7 + 1.
    EXPECT_EQ(hex(out), "5");
    // 3 and 9 share a factor, so there is no inverse. The call still returns 0 and tells so by a
    // zero result, which callers have to test in addition to the return code.
    EXPECT_EQ(sse_invmod(num<20>("3"), num<20>("9"), out), 0);
    EXPECT_TRUE(sse_is_zero(out));
    // An even modulus is refused outright, although 3 does have an inverse modulo 8 (3 * 3 = 9).
    EXPECT_EQ(sse_invmod(num<20>("3"), num<20>("8"), out), 1);
    EXPECT_EQ(sse_invmod(num<20>("3"), num<20>("0"), out), 1);
    // A multiple of the modulus (zero included) has no inverse; it must not hang.
    EXPECT_EQ(sse_invmod(num<20>("0"), num<20>("7"), out), 0);
    EXPECT_TRUE(sse_is_zero(out));
    // Here e is 14, twice the modulus.
    EXPECT_EQ(sse_invmod(num<20>("e"), num<20>("7"), out), 0);
    EXPECT_TRUE(sse_is_zero(out));

    const auto n = num<20>("fffffffffffffffffffffffffffffff1");
    const auto c = context_of(n);
    sse_montgomery_normalization(n, r);
    sse_exptmod(num<20>("1234"), num<20>("0"), c, r, out);
    // Exponent 0 gives one in Montgomery form, which is r and not 1.
    EXPECT_EQ(hex(out), hex(r));

    EXPECT_EQ(sse_count_bits(num<20>("0")), 0);
    // 2^28 is the first value that needs a second limb, so this checks the count across the limb
    // boundary.
    EXPECT_EQ(sse_count_bits(num<20>("10000000")), 29);

    Sse_Number small = num<20>("1234");
    EXPECT_EQ(sse_mod(small, num<20>("10000"), out), 0);
    EXPECT_EQ(hex(out), "1234");
    out = num<20>("99");
    // Reducing by zero reports 1, and the earlier 0x99 must still be there.
    EXPECT_EQ(sse_mod(small, num<20>("0"), out), 1);
    EXPECT_EQ(hex(out), "99");

    Sse_Number s;
    sse_set_u32(0xFFFFFFFFu, s);
    EXPECT_EQ(hex(s), "ffffffff");
    // A 32-bit value needs two limbs: 28 bits in the first and the other 4 in the second.
    EXPECT_EQ(s.used, 2);
    Sse_Wide_Number sw;
    sse_set_u32_wide(0, sw);
    EXPECT_EQ(sw.used, 0);
}

TEST(SseBignum, SignedAddition)
{
    // The rows cover each pair of signs, cancelling to zero, a zero operand and both ends of the
    // int32_t range, where the sum no longer fits 32 bits.
    struct Row {
        int32_t a, b;
    } rows[] = {{5, 3}, {5, -3}, {-5, 3}, {-5, -3}, {3, -3}, {0, -7}, {-2147483647 - 1, -1}, {2147483647, 1}};
    for (const auto& row : rows) {
        Sse_Signed_Number a, b, sum;
        sse_set_int(row.a, a);
        sse_set_int(row.b, b);
        sse_add(a, b, sum);
        // Widened before adding, so -2147483648 + -1 becomes -2147483649 without overflow.
        const int64_t want = static_cast<int64_t>(row.a) + row.b;
        const uint64_t mag = static_cast<uint64_t>(want < 0 ? -want : want);
        // The number holds sign and magnitude: 1 stands for positive and zero, 0 for negative. 3 +
        // -3 must therefore end with sign 1.
        EXPECT_EQ(sum.sign, want < 0 ? 0 : 1) << row.a << " + " << row.b;
        // Three 28-bit limbs are put together at shifts 0, 28 and 56 to compare the magnitude.
        EXPECT_EQ(static_cast<uint64_t>(sum.limb[0]) | (static_cast<uint64_t>(sum.limb[1]) << 28) |
                      (static_cast<uint64_t>(sum.limb[2]) << 56),
                  mag)
            << row.a << " + " << row.b;
    }
}

TEST(SseBignum, ConvertsGeneralBigNumbers)
{
    // These tests have no fixture, so the math provider must be chosen before the first ltc_mp
    // call.
    ltc_mp = ltm_desc;
    void* a = nullptr;
    ASSERT_EQ(ltc_mp.init(&a), CRYPT_OK);
    char text[] = "123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"
                  "123456789abcdef0123456789abcdef";
    ASSERT_EQ(ltc_mp.read_radix(a, text, 16), CRYPT_OK);
    Sse_Number n;
    tom_to_sse(a, n, "test");
    // The text is lowercase without leading zeros, just as hex() writes it, so the two can be
    // compared directly.
    EXPECT_EQ(hex(n), text);
    ltc_mp.deinit(a);
}

TEST(SseBignumDeathTest, OversizedGeneralNumberEndsTheProcess)
{
    ltc_mp = ltm_desc;
    // 2^520 has 521 bits. Twenty limbs could hold 560, but the conversion stops at its own limit
    // and exits with code 1. The third argument of tom_to_sse appears in the message in brackets,
    // so the log shows which number was too big.
    EXPECT_EXIT(
        {
            com::velmora::logging::LogConsole console;
            void* a = nullptr;
            ltc_mp.init(&a);
            ltc_mp.twoexpt(a, 520);
            Sse_Number n;
            tom_to_sse(a, n, "big");
        },
        ::testing::ExitedWithCode(1), "CRITICAL.*tom_to_sse overflow \\(big\\)");
}

TEST(SseBignum, ArithmeticNeverAllocates)
{
    // Without a counter the result would say nothing, so the test is skipped rather than passed.
    if (!velmora_test::allocation_counting_available()) {
        GTEST_SKIP() << "allocation counting needs the AddressSanitizer build";
    }
    std::vector<uint8_t> nb(64, 0xA7);
    // The first byte has its top bit set and the last is odd, so n is a full 512-bit modulus that
    // a context accepts.
    nb[0] = 0xC1;
    nb[63] = 0x4B;
    Sse_Number n, a, b, r, r2, out, out2;
    Sse_Wide_Number w, w2;
    Sse_Montgomery_Context ctx;
    // Only sse_ calls belong in here; helpers such as num() and hex() build strings and would add
    // allocations of their own.
    const int allocations = velmora_test::count_allocations([&] {
        sse_from_bytes(nb.data(), nb.size(), n);
        sse_montgomery_context(n, ctx);
        sse_montgomery_normalization(n, r);
        sse_sqr(r, w);
        sse_mod(w, n, r2);
        sse_set_u32(123456789, a);
        // Multiplying by R^2 mod n brings a into Montgomery form. The output is also an input
        // here, as it is in the squaring loop and the single reduction below.
        sse_mulmod(a, r2, ctx, a);
        sse_copy(a, b);
        for (int i = 0; i < 100; ++i) sse_sqrmod(b, ctx, b);
        sse_mul(a, b, w);
        sse_mul2(a, b, b, a, w, w2);
        sse_mulmod2(a, b, b, a, ctx, out, out2);
        sse_montgomery_reduce2(w, w2, ctx, out, out2);
        sse_exptmod(a, b, ctx, r, out);
        sse_montgomery_reduce(out, ctx, out);
        sse_invmod(a, n, out);
        uint8_t bytes[64];
        sse_to_bytes(out, bytes);
    });
    EXPECT_EQ(allocations, 0);
}
