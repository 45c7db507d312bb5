// Strict Base64 (RFC 4648 vectors, size bound, rejection rules) and the CTR-DRBG generator.
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/drbg.h"

#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <string>

namespace vc = com::velmora::velmcrypto;

namespace {

std::vector<uint8_t> to_bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A refused text and an empty text both come back as an empty string here, so this helper suits
// only inputs whose expected plaintext is known.
std::string decode(const std::string& text) {
    auto b = vc::base64_decode_to_bytes(text);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(Base64Strict, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(vc::base64_encode_to_string(to_bytes(plain)), text);
        EXPECT_EQ(decode(text), plain);
    }
}

TEST(Base64Strict, SizeBound) {
    // The pairs follow 4 * (n / 3 + 1) + 1 with whole-number division: 300 gives 4 * 101 + 1 =
    // 405. The last byte is for the terminating zero. For multiples of three the bound is one
    // group above the real need: 3 bytes need 5, but the bound is 9.
    const std::pair<size_t, size_t> cases[] = {{0, 5}, {1, 5}, {2, 5}, {3, 9}, {4, 9}, {300, 405}};
    for (const auto& [n, bound] : cases) {
        EXPECT_EQ(vc::base64_encoded_size(n), bound) << n;
    }
}

// The vector grows at the end of the loop, so at the check it holds exactly n bytes, starting with
// none. All three remainders modulo 3, and so all padding forms, come up repeatedly.
TEST(Base64Strict, RoundTripEveryLength) {
    std::vector<uint8_t> data;
    for (int n = 0; n <= 200; ++n) {
        EXPECT_EQ(vc::base64_decode_to_bytes(vc::base64_encode_to_string(data)), data) << n;
        data.push_back(static_cast<uint8_t>(n * 37 + 11));
    }
}

// Line breaks are passed over; any other character outside the alphabet fails the whole text.
TEST(Base64Strict, LineBreaksPassOthersFail) {
    EXPECT_EQ(decode("Zm9v\nYmFy"), "foobar");
    EXPECT_EQ(decode("Zm9v\r\nYmFy\n"), "foobar");
    // The rejected texts cover a foreign symbol, the two URL-safe characters, a space, padding in
    // the middle, too much padding, and bytes above 0x7f, which are negative where char is signed.
    for (const char* bad : {"Zm9v*mFy", "Zm9v-mFy", "Zm9v_mFy", "Zm 9vYmFy", "Zm9=YmFy", "Zg===", "\xc3\xa9"}) {
        EXPECT_TRUE(vc::base64_decode_to_bytes(bad).empty()) << bad;
    }
}

TEST(Base64Strict, DestinationTooSmall) {
    const std::string text = "Zm9vYmFy";
    uint8_t out[8];
    // Eight characters without padding decode to six bytes. Five bytes of room give 0, while
    // exactly six are enough, since decoding adds no terminating zero.
    EXPECT_EQ(vc::base64_decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out, 5), 0u);
    EXPECT_EQ(vc::base64_decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out, 6), 6u);
    const uint8_t src[6] = {'f', 'o', 'o', 'b', 'a', 'r'};
    char enc[9];
    // Eight characters need a ninth byte for the terminating zero.
    EXPECT_EQ(vc::base64_encode(src, 6, reinterpret_cast<uint8_t*>(enc), 8), 0u);
    // The return value counts the eight characters and not the zero after them, although the zero
    // needs room too.
    EXPECT_EQ(vc::base64_encode(src, 6, reinterpret_cast<uint8_t*>(enc), 9), 8u);
    EXPECT_STREQ(enc, "Zm9vYmFy");
}

TEST(DrbgBlockCtr, SeedsAndServesUpToTheRequestLimit) {
    std::unique_ptr<vc::drbg::DRBG_Block_Ctr::Impl> gen;
    ASSERT_EQ(vc::drbg::DRBG_Block_Ctr::create(gen), 0);
    ASSERT_NE(gen, nullptr);

    auto a = gen->generate(1024);
    auto b = gen->generate(1024);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(std::memcmp(a.get(), b.get(), 1024), 0);

    // 1024 bytes is the largest single request. One more is refused whole, as null from generate
    // and as the mbedTLS code from fill, and the generator goes on serving afterwards.
    EXPECT_EQ(gen->generate(1025), nullptr);
    std::vector<uint8_t> buf(1025);
    EXPECT_EQ(gen->fill(buf.data(), 1025), MBEDTLS_ERR_CTR_DRBG_REQUEST_TOO_BIG);
    EXPECT_EQ(gen->fill(buf.data(), 32), 0);
}

// Two generators seeded separately give different streams.
TEST(DrbgBlockCtr, IndependentGenerators) {
    std::unique_ptr<vc::drbg::DRBG_Block_Ctr::Impl> g1, g2;
    ASSERT_EQ(vc::drbg::DRBG_Block_Ctr::create(g1), 0);
    ASSERT_EQ(vc::drbg::DRBG_Block_Ctr::create(g2), 0);
    uint8_t x[32], y[32];
    ASSERT_EQ(g1->fill(x, 32), 0);
    ASSERT_EQ(g2->fill(y, 32), 0);
    EXPECT_NE(std::memcmp(x, y, 32), 0);
}

// The thread's generator: distinct bytes each call, another stream on another thread, and a child of fork
// that does not repeat what its parent draws next.
TEST(DrbgBlockCtr, TheThreadsGeneratorNeverRepeatsAcrossCallsThreadsOrAFork) {
    uint8_t a[32], b[32], other[32];
    ASSERT_EQ(vc::drbg::DRBG_Block_Ctr::fill_from_thread_generator(a, 32), 0);
    ASSERT_EQ(vc::drbg::DRBG_Block_Ctr::fill_from_thread_generator(b, 32), 0);
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    // The join comes straight away, so the captured buffer is filled before it is compared below.
    std::thread([&] { EXPECT_EQ(vc::drbg::DRBG_Block_Ctr::fill_from_thread_generator(other, 32), 0); }).join();
    EXPECT_NE(std::memcmp(a, other, 32), 0);
    EXPECT_NE(std::memcmp(b, other, 32), 0);
    EXPECT_NE(vc::drbg::DRBG_Block_Ctr::fill_from_thread_generator(a, 1025), 0);   // beyond max_request

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The parent's generator has already been used, so the child starts with a copy of its state.
    // If that copy were simply continued, parent and child would draw the same next 32 bytes.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child reports only through the pipe and its exit code. _exit skips exit handlers and
        // the flushing of stdio buffers inherited from the parent, so the test output is not
        // printed twice.
        uint8_t drawn[32] = {};
        const bool ok = vc::drbg::DRBG_Block_Ctr::fill_from_thread_generator(drawn, 32) == 0 &&
                        ::write(pipe_ends[1], drawn, 32) == 32;
        ::_exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    uint8_t parent[32], fromChild[32];
    ASSERT_EQ(vc::drbg::DRBG_Block_Ctr::fill_from_thread_generator(parent, 32), 0);
    // The read blocks until the child has written, so no other synchronisation is needed.
    ASSERT_EQ(::read(pipe_ends[0], fromChild, 32), 32);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_NE(std::memcmp(parent, fromChild, 32), 0);
}
