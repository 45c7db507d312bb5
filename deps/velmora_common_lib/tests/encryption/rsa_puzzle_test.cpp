// RSA time-lock puzzle: the solver against Python's pow(x, 2**level, n), the issuer's make/init/create/verify
// round trip (both signs of the set-up exponent), refusals, argument checks and cancellation.
#include "velmora_common_lib/src/encryption/rsa_puzzle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_tools.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/randomnumber.h"

using namespace com::velmora;
using namespace com::velmora::encryption;
using velmora_test::to_hex;

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// The buffer is prefilled with 0xEE and returned on failure too, so a caller can tell whether a
// refused call wrote to it. Pass result when a failure is expected; without it the return code is
// dropped.
Bytes solve(const Bytes& x, const Bytes& n, int32_t level, int* result = nullptr)
{
    Bytes y(64, 0xEE);
    // The length goes in as 0 and the solver still succeeds, so it is an output only. The 64 bytes
    // of room are a fixed requirement on the caller.
    unsigned long y_len = 0;
    const int r = rsa_puzzle_solve(x.data(), x.size(), n.data(), n.size(), level, y.data(), &y_len);
    if (result) *result = r;
    if (r == CRYPT_OK) {
        EXPECT_EQ(y_len, 64u);
    }
    return y;
}

// x and n are big-endian bytes of any length up to 64. level counts the squarings, not the
// exponent itself.
struct Solve_Case {
    Bytes x, n;
    int32_t level;
};

// Each case solved by us and by Python's pow(x, 2**level, n).
void expect_python_pow(const std::vector<Solve_Case>& cases)
{
    // All cases go to one Python process through its input, one line each, instead of starting an
    // interpreter per case. The script pads to 128 digits to match the solver's 64 bytes. Levels
    // must not be negative here, because 2 ** -5 is a float in Python and pow would reject it.
    std::string input;
    for (const auto& c : cases) input += hex(c.x) + " " + hex(c.n) + " " + std::to_string(c.level) + "\n";
    const auto result = velmora_test::run_python(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    x, n, level = line.split()\n"
        "    print(format(pow(int(x, 16), 2 ** int(level), int(n, 16)), '0128x'))\n",
        {}, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    for (const auto& c : cases) {
        std::string want;
        // Answers are matched to cases by order alone, so a missing line ends the comparison at
        // once.
        ASSERT_TRUE(lines >> want);
        EXPECT_EQ(hex(solve(c.x, c.n, c.level)), want) << "n " << hex(c.n) << " level " << c.level;
    }
}

// Writes the number right-aligned into 64 bytes. unsigned_write emits no leading zeros, so a
// 63-byte value starts at offset 1 and byte 0 stays 0. The number must not exceed 64 bytes, or 64
// - size would wrap around.
Bytes number_bytes(void* number)
{
    Bytes out(64, 0);
    const unsigned long size = ltc_mp.unsigned_size(number);
    EXPECT_LE(size, 64u);
    ltc_mp.unsigned_write(number, out.data() + (64 - size));
    return out;
}

// The key is shared by a whole suite because generating one means searching for primes. Tests must
// leave it unchanged; their random state is their own.
class RsaPuzzleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Suite set-up runs before the first SetUp, so it has to register the descriptors itself
        // before it makes a key.
        register_crypto_descriptors();
        RandomNumber rng;
        ASSERT_EQ(rsa_puzzle_make_key(rng.state(), RandomNumber::prng_index(), 64, &s_key), CRYPT_OK);
    }
    // Two suite names use this fixture, so key creation and release run once for each of them.
    static void TearDownTestSuite() { rsa_puzzle_free_key(&s_key); }
    void SetUp() override { register_crypto_descriptors(); }

    // Sign of d - (2^level mod lambda), the exponent the set-up raises its values to.
    static int exponent_sign(int level)
    {
        void *two, *e, *power, *a;
        ltc_init_multi(&two, &e, &power, &a, NULL);
        ltc_mp.set_int(two, 2);
        ltc_mp.set_int(e, static_cast<ltc_mp_digit>(level));
        // power becomes 2^level mod lambda. While 2^level is below lambda it is the plain power,
        // so level 100 gives a value tiny beside d and the difference is positive.
        ltc_mp.exptmod(two, e, s_key.lambda, power);
        ltc_mp.sub(s_key.d, power, a);
        // A difference of exactly zero counts as positive.
        const int sign = ltc_mp.compare_d(a, 0) == LTC_MP_LT ? -1 : 1;
        ltc_deinit_multi(two, e, power, a, NULL);
        return sign;
    }

    static rsa_puzzle_key s_key;
    RandomNumber m_rng;
};

rsa_puzzle_key RsaPuzzleTest::s_key;

}  // namespace

TEST_F(RsaPuzzleTest, SolveAgreesWithPythonPow)
{
    // The fixed seed gives the same cases on each run, so a failure can be repeated.
    std::mt19937_64 gen(99);
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& c : b) c = static_cast<uint8_t>(gen());
        return b;
    };
    std::vector<Solve_Case> cases;
    // Five lengths and seven levels make 35 cases. 25 and 63 bytes do not fill whole 64-bit words;
    // level 0 does no squaring.
    for (size_t n_len : {1, 8, 25, 63, 64}) {
        for (int32_t level : {0, 1, 2, 3, 17, 1000, 4099}) {
            Bytes n = random_bytes(n_len);
            // The top bit keeps n at its full length and the low bit makes it odd, since the
            // solver refuses even moduli. With one byte both apply to the same byte, so n is at
            // least 0x81.
            n[0] |= 0x80;
            n[n_len - 1] |= 1;
            // Full 64-byte x values exceed the shorter moduli: they are reduced first.
            cases.push_back({random_bytes(level % 2 ? 64 : n_len), n, level});
        }
    }
    expect_python_pow(cases);
}

// Moduli whose limbs are all ones or nearly empty carry through every word of the 64-bit arithmetic.
TEST_F(RsaPuzzleTest, SolveAgreesWithPythonPowOnCarryHeavyModuli)
{
    // This is 2^511 + 1: a top word with one bit, six zero words and a final 1.
    Bytes top_and_one(64, 0);
    top_and_one[0] = 0x80;
    top_and_one[63] = 0x01;
    // This is 2^512 - 3, which stays odd and has ones in all higher words.
    Bytes ones_below(64, 0xFF);
    ones_below[63] = 0xFD;
    Bytes words(64, 0);
    // Each 64-bit word gets 0xFF as its top byte and zeros below; the last byte then becomes 1 to
    // make the number odd.
    for (size_t i = 0; i < 64; i += 8) words[i] = 0xFF;
    words[63] = 0x01;
    // The second row has x = n - 2, just below the modulus. Modulus 1 turns any x into 0. In the
    // last row x is 2^512 - 1, a multiple of 3, so the answer is again 0.
    expect_python_pow({
        {Bytes(64, 0xFF), Bytes(64, 0xFF), 77},  // x = n: reduced to zero
        {ones_below, Bytes(64, 0xFF), 77},
        {Bytes(64, 0xFE), ones_below, 77},
        {Bytes(64, 0x7F), top_and_one, 77},
        {Bytes(63, 0xFF), words, 77},
        {{5}, {1}, 77},
        {Bytes(64, 0xFF), {0x03}, 77},
    });
}

TEST_F(RsaPuzzleTest, SolveEdgeCases)
{
    // Three squarings modulo 11 give 2, 4, 16 = 5, 25 = 3, the same as 256 mod 11. The answer is
    // padded to the full 64 bytes.
    EXPECT_EQ(hex(solve({2}, {11}, 3)), std::string(126, '0') + "03");
    const Bytes x = {0x12, 0x34};
    const Bytes n = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xED};
    const std::string x_padded = std::string(124, '0') + "1234";
    EXPECT_EQ(hex(solve(x, n, 0)), x_padded);
    // A negative level behaves like 0: no squaring takes place, and x comes back padded, here
    // unchanged because it is below n.
    EXPECT_EQ(hex(solve(x, n, -5)), x_padded);

    // An even modulus and zero in two lengths are refused before any output is written.
    for (const Bytes& bad : {Bytes{0x10}, Bytes{0x00}, Bytes(64, 0)}) {
        int result = 0;
        const Bytes y = solve(x, bad, 3, &result);
        EXPECT_EQ(result, CRYPT_ERROR);
        EXPECT_EQ(y, Bytes(64, 0xEE)) << "y must stay untouched";
    }
}

TEST_F(RsaPuzzleTest, SolveCanBeCancelled)
{
    const Bytes x = {5};
    const Bytes n(64, 0xFF);
    Bytes y(64, 0xEE);
    unsigned long y_len = 0;
    // The flag is atomic because the solver reads it while another thread sets it.
    std::atomic<bool> cancel{true};
    // With the flag already set, the call must give up and leave y alone.
    EXPECT_EQ(rsa_puzzle_solve(x.data(), 1, n.data(), 64, 1000, y.data(), &y_len, &cancel), CRYPT_NOP);
    EXPECT_EQ(y, Bytes(64, 0xEE));

    // A level the server could pick to keep the client busy for minutes: abandoned once the owner says so.
    cancel = false;
    std::thread stopper([&] {
        // The pause lets the solver get going first, so this covers a cancel in mid-run rather
        // than at the start. INT32_MAX asks for about two billion squarings, far more than 50 ms
        // allows.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel = true;
    });
    EXPECT_EQ(rsa_puzzle_solve(x.data(), 1, n.data(), 64, INT32_MAX, y.data(), &y_len, &cancel), CRYPT_NOP);
    // Join before the flag is cleared: a store still to come would cancel the next call, and
    // destroying a joinable thread ends the process.
    stopper.join();

    // Without a cancel request the result is the plain answer.
    cancel = false;
    EXPECT_EQ(rsa_puzzle_solve(x.data(), 1, n.data(), 64, 3, y.data(), &y_len, &cancel), CRYPT_OK);
    // Level 3 means exponent 2^3 = 8, and 390625 is 0x5f5e1. It is far below n, so no reduction
    // shows.
    EXPECT_EQ(hex(y), std::string(123, '0') + "5f5e1");  // 5^8
}

TEST_F(RsaPuzzleTest, MakeKey)
{
    RandomNumber rng;
    rsa_puzzle_key key;
    // The sizes are in bytes. 63 and 513 are turned down, while 64 and 66 are used successfully
    // elsewhere in these tests.
    EXPECT_EQ(rsa_puzzle_make_key(rng.state(), RandomNumber::prng_index(), 63, &key), CRYPT_INVALID_KEYSIZE);
    EXPECT_EQ(rsa_puzzle_make_key(rng.state(), RandomNumber::prng_index(), 513, &key), CRYPT_INVALID_KEYSIZE);
    // Index 999 names no registered generator. The exact code is left open; only success would be
    // wrong.
    EXPECT_NE(rsa_puzzle_make_key(rng.state(), 999, 64, &key), CRYPT_OK);

    // All 512 bits are in use, so the modulus fills its 64 bytes without a leading zero.
    EXPECT_EQ(ltc_mp.count_bits(s_key.N), 512);
    // 3 d = 1 modulo lambda.
    void *three, *product, *rest;
    ltc_init_multi(&three, &product, &rest, NULL);
    ltc_mp.set_int(three, 3);
    ltc_mp.mul(s_key.d, three, product);
    // The quotient is not wanted, so NULL is passed for it. With lambda 20, for example, d would
    // be 7, as 3 * 7 = 21 leaves 1.
    ltc_mp.mpdiv(product, s_key.lambda, NULL, rest);
    EXPECT_EQ(ltc_mp.compare_d(rest, 1), LTC_MP_EQ);
    ltc_deinit_multi(three, product, rest, NULL);
}

TEST_F(RsaPuzzleTest, MakeSolveVerifyWithBothExponentSigns)
{
    // Small levels give a positive set-up exponent; larger ones are negative about half the time.
    std::vector<int> levels = {100};
    // From level 600 on, 2^level exceeds the 512-bit key's lambda and wraps, so the sign varies
    // from level to level. The search stops at the first negative one.
    for (int level = 600; levels.size() < 2 && level < 700; ++level) {
        if (exponent_sign(level) < 0) levels.push_back(level);
    }
    // Without a negative case the test would cover only half of what it promises, so it fails
    // instead of passing quietly.
    ASSERT_EQ(levels.size(), 2u) << "no level with a negative exponent found";
    ASSERT_EQ(exponent_sign(levels[0]), 1);

    const Bytes n = number_bytes(s_key.N);
    for (int level : levels) {
        SCOPED_TRACE("level " + std::to_string(level));
        rsa_puzzle_info* set = rsa_puzzle_alloc(1);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(set) % 16, 0u);
        // 16 is the number of entries in the set and 3 the number drawn for each puzzle, the N and
        // l of the argument checks below.
        ASSERT_EQ(rsa_puzzle_init(m_rng.state(), RandomNumber::prng_index(), 64, &s_key, 16, 3, level, set), CRYPT_OK);
        Bytes previous_x, previous_y, previous_X;
        for (int i = 0; i < 5; ++i) {
            Bytes x(64), X(64);
            // A puzzle is the product of entries drawn from the set, so two draws of the same entries (about one
            // in 750 here) give the same puzzle again: draw once more then, so that the answers below differ.
            for (int draw = 0; draw < 10 && (draw == 0 || x == previous_x); ++draw) {
                unsigned long x_len = 64, X_len = 64;
                ASSERT_EQ(rsa_puzzle_create(m_rng, set, x.data(), &x_len, X.data(), &X_len), CRYPT_OK);
                EXPECT_EQ(x_len, 64u);
                EXPECT_EQ(X_len, 64u);
            }
            ASSERT_NE(x, previous_x);
            // The solver gets only x, n and the level, as a client would; X stays with the issuer
            // for verification.
            const Bytes y = solve(x, n, level);
            EXPECT_EQ(rsa_puzzle_verify(x.data(), 64, X.data(), 64, y.data(), 64, set), CRYPT_OK);
            // Bits count from the least significant end: bit 0 is in byte 63, bit 200 in byte 38,
            // and bit 511 is the top bit of byte 0.
            for (int bit : {0, 7, 200, 511}) {
                Bytes flipped = y;
                flipped[63 - bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                EXPECT_EQ(rsa_puzzle_verify(x.data(), 64, X.data(), 64, flipped.data(), 64, set), CRYPT_INVALID_PACKET)
                    << "bit " << bit;
            }
            // One squaring too many gives y^2 mod n, a well-formed number that must still be
            // refused.
            EXPECT_EQ(rsa_puzzle_verify(x.data(), 64, X.data(), 64, solve(x, n, level + 1).data(), 64, set),
                      CRYPT_INVALID_PACKET);
            // From the second round on, the earlier answer is tried on the new puzzle, and the new
            // answer with the earlier X. Both must fail, so neither an answer nor an X can be
            // carried over to another puzzle.
            if (!previous_y.empty()) {
                EXPECT_EQ(rsa_puzzle_verify(x.data(), 64, X.data(), 64, previous_y.data(), 64, set), CRYPT_INVALID_PACKET);
                EXPECT_EQ(rsa_puzzle_verify(x.data(), 64, previous_X.data(), 64, y.data(), 64, set),
                          CRYPT_INVALID_PACKET);
            }
            previous_x = x;
            previous_y = y;
            previous_X = X;
        }
        // rsa_puzzle_free releases what init put into the set, rsa_puzzle_dealloc the block from
        // rsa_puzzle_alloc. The order matters because the first still needs the set.
        EXPECT_EQ(rsa_puzzle_free(set), CRYPT_OK);
        EXPECT_EQ(rsa_puzzle_dealloc(set), CRYPT_OK);
    }
}

TEST_F(RsaPuzzleTest, SetServesSeveralThreads)
{
    rsa_puzzle_info* set = rsa_puzzle_alloc(1);
    ASSERT_EQ(rsa_puzzle_init(m_rng.state(), RandomNumber::prng_index(), 64, &s_key, 8, 2, 20, set), CRYPT_OK);
    const Bytes n = number_bytes(s_key.N);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own generator; the set is the only puzzle state they use
            // together.
            RandomNumber rng;
            for (int i = 0; i < 10; ++i) {
                Bytes x(64), X(64);
                unsigned long x_len = 64, X_len = 64;
                // The result is not looked at here, because a failed create would show up as a
                // missing count at the end.
                rsa_puzzle_create(rng, set, x.data(), &x_len, X.data(), &X_len);
                const Bytes y = solve(x, n, 20);
                if (rsa_puzzle_verify(x.data(), 64, X.data(), 64, y.data(), 64, set) == CRYPT_OK) ++good;
            }
        });
    }
    // The set may be released only after the last thread has finished with it. Four threads with
    // ten puzzles each must then give 40.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 40);
    rsa_puzzle_free(set);
    rsa_puzzle_dealloc(set);
}

namespace {
// A libtomcrypt read function returns the number of bytes it delivered, so half the request
// signals a generator that ran short.
unsigned long short_read(unsigned char*, unsigned long outlen, prng_state*) { return outlen / 2; }
int no_op(prng_state*) { return CRYPT_OK; }
}  // namespace

TEST_F(RsaPuzzleTest, InitRefusals)
{
    // Start, ready and done do nothing and succeed, so the short read is the only thing that can
    // go wrong in this generator.
    static ltc_prng_descriptor short_desc = {"velmora_short_read", 64, no_op, nullptr, no_op, short_read, no_op,
                                             nullptr, nullptr, nullptr};
    const int short_index = register_prng(&short_desc);
    ASSERT_GE(short_index, 0);
    // The set starts zeroed on the stack, without rsa_puzzle_alloc, and is never freed here
    // because each init on it fails.
    rsa_puzzle_info set{};
    prng_state state{};
    EXPECT_EQ(rsa_puzzle_init(&state, short_index, 64, &s_key, 8, 2, 10, &set), CRYPT_ERROR_READPRNG);
    EXPECT_EQ(set.entries, nullptr) << "a failed set owns nothing";
    EXPECT_NE(rsa_puzzle_init(m_rng.state(), 999, 64, &s_key, 8, 2, 10, &set), CRYPT_OK);
    // A size of 0 comes back as an error code, whereas the bad counts in the next test end the
    // process.
    EXPECT_EQ(rsa_puzzle_init(m_rng.state(), RandomNumber::prng_index(), 0, &s_key, 8, 2, 10, &set), CRYPT_INVALID_ARG);
    EXPECT_EQ(rsa_puzzle_alloc(0), nullptr);
}

using RsaPuzzleDeathTest = RsaPuzzleTest;

// Names ending in DeathTest make googletest run the suite ahead of the ordinary ones, before other
// tests have started threads.
TEST_F(RsaPuzzleDeathTest, InitArgumentChecksEndTheProcess)
{
    rsa_puzzle_info set{};
    const int index = RandomNumber::prng_index();
    // The checks run in child processes and the pattern must appear on their error output. Each
    // call breaks one condition only: l = 1, N = 65536 as the first value too large, and N equal
    // to l.
    EXPECT_DEATH(rsa_puzzle_init(m_rng.state(), index, 64, &s_key, 8, 1, 10, &set), "l>1");
    EXPECT_DEATH(rsa_puzzle_init(m_rng.state(), index, 64, &s_key, 65536, 2, 10, &set), "N<65536");
    EXPECT_DEATH(rsa_puzzle_init(m_rng.state(), index, 64, &s_key, 3, 3, 10, &set), "N>l");
}

TEST_F(RsaPuzzleDeathTest, OversizedModulusEndsTheProcess)
{
    // The block runs in a child process, so the console log is created there for the pattern to
    // find its line. The ending is an orderly exit with code 1, not the abort of the argument
    // checks. If no key were made, the block would finish normally and the test would fail.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            RandomNumber rng;
            rsa_puzzle_key big;
            if (rsa_puzzle_make_key(rng.state(), RandomNumber::prng_index(), 66, &big) == CRYPT_OK) {
                // The modulus has 66 bytes although 64 is announced as the size, so the refusal
                // must come from looking at N itself.
                rsa_puzzle_info set{};
                rsa_puzzle_init(rng.state(), RandomNumber::prng_index(), 64, &big, 8, 2, 10, &set);
            }
        },
        ::testing::ExitedWithCode(1), "CRITICAL.*RSA_PUZZLE N too large 66");
}
