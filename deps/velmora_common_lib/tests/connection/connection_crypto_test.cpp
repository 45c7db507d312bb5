// Packet crypto state: the three ways the handshake completes it, the per-packet key and nonce derivation
// (recomputed independently in Python from the protocol's description), the command key switch point and
// refusals of calls a server could provoke.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "test_tools.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/connection/connection_fixture.h"

using namespace com::velmora;
using velmora_test::Connection_Setup;
using velmora_test::to_hex;

namespace {

// Reads one line per case: mode cipher iv secret alpha beta query... (hex; a query is dir,type,gen,id) and
// prints the IV block, the dummy signature and key/nonce of every query, derived from the description.
const char* const kReference = R"PY(
import sys, hashlib
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    mode, cipher = int(f[0]), int(f[1])
    iv = bytearray.fromhex(f[2]); secret = bytes.fromhex(f[3]); alpha = bytes.fromhex(f[4]); beta = bytes.fromhex(f[5])
    if mode == 1:
        d = hashlib.sha1(secret).digest()
        for i in range(20): iv[i] ^= d[i]
        dummy = hashlib.sha1(bytes(iv[:20])).digest()[:8]
    elif mode == 2:
        for i in range(64): iv[i] ^= secret[i]
        dummy = hashlib.sha1(bytes(iv)).digest()[:8]
    else:
        h = hashlib.sha512(secret).digest()
        iv = bytearray(hashlib.sha512(h[:32] + alpha + beta).digest())
        dummy = hashlib.sha256(h[32:] + alpha + beta).digest()[:8]
    used = bytes(iv) if mode in (2, 3) else bytes(iv[:20])
    digest, width = (hashlib.sha256, 16) if cipher == 0 else (hashlib.sha512, 32)
    out = [iv.hex(), dummy.hex()]
    for q in f[6:]:
        r, t, g, pid = (int(x) for x in q.split(','))
        d = bytearray(digest(bytes([0x31 if r == 1 else 0x30, t]) + (g & 0xffffffff).to_bytes(4, 'big') + used).digest())
        d[0] ^= pid >> 8
        d[1] ^= pid & 0xff
        out.append(d[:width].hex() + '/' + d[width:2 * width].hex())
    print(' '.join(out))
)PY";

// Keeps the low byte of each draw. The generator is passed by reference and moves on, so adding or
// reordering calls changes the data of later cases.
std::string randomBytes(std::mt19937& random, size_t n)
{
    std::string bytes(n, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Same form as the script prints, key and nonce in hex with a slash between, so whole lines can be
// compared as text.
std::string keyText(const Key_Nonce& k)
{
    return to_hex(k.key(), k.key_length()) + "/" + to_hex(k.nonce(), k.nonce_length());
}

// Moves a connection to `mode` and completes it the way the handshake does.
void completeMode(Connection& c, int mode, const std::string& secret, const std::string& alpha,
                  const std::string& beta)
{
    // The mode has to be set first, because setBetaHash and the init calls refuse to work in
    // another mode. A failed ASSERT leaves only this helper, not the calling test, so callers that
    // depend on completion check it themselves.
    c.setCryptoMode(mode);
    ASSERT_TRUE(c.setAlphaHash(alpha));
    if (mode == 1) {
        ASSERT_EQ(c.initCryptoMode1(u8(secret), secret.size(), "server key"), ERROR_ok);
    }
    if (mode == 2) {
        // No length is passed here: mode 2 mixes in 64 bytes, so the secret must hold at least
        // that many.
        ASSERT_EQ(c.initCryptoMode2(u8(secret), "server key"), ERROR_ok);
    }
    if (mode == 3) {
        // The beta hash goes in before the init call, since mode 3 hashes the secret together with
        // alpha and beta.
        ASSERT_TRUE(c.setBetaHash(beta));
        ASSERT_EQ(c.initCryptoMode3(std::vector<uint8_t>(secret.begin(), secret.end()), "server key"), ERROR_ok);
    }
}

// One key request. The fields are in the order the script reads them; getKeyNonce takes the id
// before the type and generation, so the two orders must not be mixed up.
struct Query {
    int32_t direction;
    uint8_t type;
    uint64_t generation;
    uint16_t id;
};

}  // namespace

TEST(ConnectionCrypto, EveryModeAndCipherAgreesWithAnIndependentDerivation)
{
    // The generation (1 << 32) + 3 checks that only the low 32 bits enter the hash, so it counts
    // as 3 there. VOICE generation 2 is asked for in both directions, which must give different
    // keys. Ids with a non-zero high byte, such as 0x8000, check the XOR into the first key byte.
    const Query queries[] = {
        {0, VOICE, 2, 0x0102}, {1, VOICE, 2, 0x0103}, {0, COMMAND, 0, 0},       {1, COMMAND_LOW, 5, 0xFFFF},
        {0, PING, 6, 7},       {1, ACK, 7, 40},       {0, VOICE, 5, 1},         {0, VOICE, (1ull << 32) + 3, 9},
        {1, INIT1, 0, 0},      {0, VOICE_WHISPER, 1, 0x8000},
    };
    // A fixed seed gives the same inputs on each run, so a mismatch can be reproduced.
    std::mt19937 random(42);
    std::ostringstream input;
    std::vector<std::string> ours;
    for (int mode = 1; mode <= 3; ++mode) {
        // The cipher's number goes to the script as it is: 0 selects SHA-256 with 16-byte halves,
        // another value SHA-512 with 32-byte halves.
        for (int32_t cipher : {AES_128, AES_256}) {
            for (int round = 0; round < 3; ++round) {
                // Each round needs a new connection, because modes 1 and 2 refuse a second
                // initialisation.
                Connection_Setup s;
                Connection& c = *s.connection;
                ASSERT_EQ(c.selectCipher(cipher), ERROR_ok);
                const std::string iv = randomBytes(random, 64);
                // Mode 2 needs exactly 64 bytes for its XOR. The other modes hash the secret, so
                // its length may vary: 17, 37 and 57 bytes.
                const std::string secret = randomBytes(random, mode == 2 ? 64 : 17 + round * 20);
                const std::string alpha = randomBytes(random, 32);
                const std::string beta = randomBytes(random, 32);
                // Must come before completion: modes 1 and 2 XOR the secret material into this
                // block, and mode 3 replaces it.
                ASSERT_TRUE(c.writeIVBlock(u8(iv), 0, 64));
                completeMode(c, mode, secret, alpha, beta);
                ASSERT_TRUE(c.isCryptoInitComplete());

                input << mode << ' ' << cipher << ' ' << to_hex(iv) << ' ' << to_hex(secret) << ' ' << to_hex(alpha)
                      << ' ' << to_hex(beta);
                // Read after completion, so this is the mixed block, while the script received the
                // original one and has to arrive at the same bytes.
                const auto block = c.getIVBlock();
                const auto dummy = c.getDummySignature();
                std::string line = to_hex(block.data(), block.size()) + " " + to_hex(dummy.data(), dummy.size());
                for (const Query& q : queries) {
                    input << ' ' << q.direction << ',' << int(q.type) << ',' << q.generation << ',' << q.id;
                    const Crypt_Params params = c.getKeyNonce(q.direction, q.id, q.type, q.generation);
                    ASSERT_TRUE(params.valid);
                    line += " " + keyText(params.keyNonce);
                }
                input << '\n';
                ours.push_back(line);
                EXPECT_EQ(c.getServerPublicKey(), "server key");
            }
        }
    }
    // All 18 cases go through one Python process, one input line each, and the answers come back
    // in the same order.
    const auto reference = velmora_test::run_python(kReference, {}, input.str());
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    std::istringstream lines(reference.out);
    for (const std::string& line : ours) {
        std::string theirs;
        // Stops at missing output, so a script that printed too few lines cannot pass unnoticed.
        ASSERT_TRUE(std::getline(lines, theirs));
        EXPECT_EQ(line, theirs);
    }
}

TEST(ConnectionCrypto, KeysOfNeighbouringIdsDifferInTheIdBytesOnly)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    completeMode(c, 3, "secret", std::string(32, 'a'), std::string(32, 'b'));
    const Key_Nonce a = c.getKeyNonce(0, 0x0102, VOICE, 4).keyNonce;
    const Key_Nonce b = c.getKeyNonce(0, 0x0103, VOICE, 4).keyNonce;
    ASSERT_EQ(a.key_length(), 16u);
    ASSERT_EQ(a.nonce_length(), 16u);
    // 0x0102 and 0x0103 share the high byte, so key byte 0 agrees, and 2 ^ 3 = 1 is the difference
    // in byte 1. Were the id XORed into the cached digest itself, the second key would carry both
    // ids and the differences would be 1 and 3.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(a.key()[i] ^ b.key()[i], i == 1 ? 1 : 0) << i;
    // The nonce is the second half of the digest, which the id does not touch.
    EXPECT_EQ(to_hex(a.nonce(), 16), to_hex(b.nonce(), 16));
    // Asking for other generations in between (5, 6, 7 push generation 4 out of the cache) gives the same key.
    for (uint64_t g : {5, 6, 7}) c.getKeyNonce(0, 1, VOICE, g);
    EXPECT_EQ(keyText(c.getKeyNonce(0, 0x0102, VOICE, 4).keyNonce), keyText(a));
}

TEST(ConnectionCrypto, BeforeCompletionOnlyGenerationZeroCommandsAndAcksGoOut)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    struct Case {
        uint8_t type;
        uint64_t generation;
        bool valid;
    };
    const Case cases[] = {{COMMAND, 0, true}, {ACK, 0, true},   {COMMAND, 1, false}, {VOICE, 0, false},
                          {PING, 0, false},   {COMMAND_LOW, 0, false}, {ACK_LOW, 0, false}};
    for (const Case& k : cases) {
        const Crypt_Params p = c.getKeyNonce(1, 3, k.type, k.generation);
        EXPECT_EQ(p.valid, k.valid) << int(k.type) << "/" << k.generation;
        // Holds for the valid cases too: valid says the packet may go out, but before completion
        // there is no derived key to hand over.
        EXPECT_TRUE(p.keyNonce.empty());
    }
    EXPECT_EQ(c.getIncomingKeyNonce(0, 3, VOICE, 0).kind, 1);
    EXPECT_EQ(c.getDefaultKeyNonce().kind, 1);
}

TEST(ConnectionCrypto, CommandKeySwitchPoint)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    completeMode(c, 3, "secret", std::string(32, 'a'), std::string(32, 'b'));
    EXPECT_EQ(c.getIncomingKeyNonce(0, 39, COMMAND, 0).kind, 1);  // no switch point yet
    c.setCommandKeySwitch(40, 0);
    struct Case {
        uint16_t id;
        uint64_t generation;
        int32_t kind;
    };
    // Generation and id are compared together, generation first: {0, 1} and {39, 1} lie after the
    // switch at {40, 0} although their ids are smaller. The switch id itself already uses the
    // derived key.
    const Case cases[] = {{39, 0, 1}, {40, 0, 2}, {41, 0, 2}, {0, 1, 2}, {39, 1, 2}};
    for (const Case& k : cases) {
        const Incoming_Key_Nonce got = c.getIncomingKeyNonce(0, k.id, COMMAND, k.generation);
        EXPECT_EQ(got.kind, k.kind) << k.id << "/" << k.generation;
        EXPECT_EQ(got.keyNonce.empty(), k.kind == 1);
    }
    EXPECT_EQ(c.getIncomingKeyNonce(0, 0, COMMAND_LOW, 0).kind, 2);  // other types use the derived key at once
    EXPECT_EQ(c.getIncomingKeyNonce(0, 0, ACK, 0).kind, 2);
}

TEST(ConnectionCrypto, ModeOneDerivesEveryReceivedCommandKey)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    completeMode(c, 1, "secret", "", "");
    // No switch point was set, yet the first command gets a derived key; in mode 3 the same call
    // would still answer kind 1.
    EXPECT_EQ(c.getIncomingKeyNonce(0, 0, COMMAND, 0).kind, 2);
}

TEST(ConnectionCrypto, WrongModeAndRepeatedInitialisationChangeNothing)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    c.setCryptoMode(2);
    EXPECT_FALSE(c.setBetaHash(std::string(32, 'b')));
    EXPECT_EQ(c.getBetaHash(), "");
    const std::string value(64, '\x5a');
    // A call for another mode is refused as a bad parameter and leaves the connection open for the
    // right one, which succeeds below.
    EXPECT_EQ(c.initCryptoMode3({1, 2, 3}, "k"), ERROR_parameter_invalid);
    EXPECT_FALSE(c.isCryptoInitComplete());
    ASSERT_EQ(c.initCryptoMode2(u8(value), "k"), ERROR_ok);
    const auto iv = c.getIVBlock();
    const auto dummy = c.getDummySignature();
    // A server answering the handshake twice must not replace the keys, nor end the process.
    EXPECT_EQ(c.initCryptoMode2(u8(value), "other"), ERROR_currently_not_possible);
    EXPECT_EQ(c.initCryptoMode1(u8(value), 64, "other"), ERROR_currently_not_possible);
    // Mode 2 XORs the secret into the block, so running it again with the same value would undo
    // the first run. Comparing the block with the earlier copy would show that.
    EXPECT_EQ(c.getIVBlock(), iv);
    EXPECT_EQ(c.getDummySignature(), dummy);
    EXPECT_EQ(c.getServerPublicKey(), "k");
}

TEST(ConnectionCrypto, ModeThreeTwiceDerivesFromTheSecondSecret)
{
    const std::string alpha(32, 'a'), beta(32, 'b');
    Connection_Setup s;
    Connection& c = *s.connection;
    completeMode(c, 3, "first", alpha, beta);
    // Asking for this key before the second initialisation also puts generation 0 in the cache.
    // The same request afterwards must not be answered from that old entry.
    const std::string before = keyText(c.getKeyNonce(1, 5, VOICE, 0).keyNonce);
    ASSERT_EQ(c.initCryptoMode3({'s', 'e', 'c', 'o', 'n', 'd'}, "k"), ERROR_ok);

    // Mode 3 builds the block from secret, alpha and beta alone, so a connection that only ever
    // saw the second secret gives the expected result.
    Connection_Setup fresh;
    completeMode(*fresh.connection, 3, "second", alpha, beta);
    const std::string expected = keyText(fresh.connection->getKeyNonce(1, 5, VOICE, 0).keyNonce);
    EXPECT_NE(before, expected);
    EXPECT_EQ(keyText(c.getKeyNonce(1, 5, VOICE, 0).keyNonce), expected);
    EXPECT_EQ(c.getDummySignature(), fresh.connection->getDummySignature());
}

TEST(ConnectionCrypto, HandshakeConfirmationComparesTheIvText)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    const std::string iv = "0123456789abcdefghij";
    ASSERT_TRUE(c.writeIVBlock(u8(iv), 0, iv.size()));
    // The text is right for bytes 0 to 9; the mode alone causes the refusal.
    EXPECT_FALSE(c.confirmHandshake(base64_encode(u8(iv), 10), 0, 10));  // mode 0
    // Offset 60 plus 5 bytes would end at 65, past the 64-byte block.
    EXPECT_FALSE(c.writeIVBlock(u8(iv), 60, 5));
    c.setCryptoMode(2);
    EXPECT_FALSE(c.confirmHandshake("wrong", 0, 10));
    EXPECT_FALSE(c.isHandshakeConfirmed());
    // The arguments are Base64 text, offset and length: the text must encode bytes 10 to 19,
    // "abcdefghij". The failed attempt before it does not use up the confirmation.
    EXPECT_TRUE(c.confirmHandshake(base64_encode(u8(iv) + 10, 10), 10, 10));
    EXPECT_TRUE(c.isHandshakeConfirmed());
    EXPECT_FALSE(c.confirmHandshake(base64_encode(u8(iv) + 10, 10), 10, 10));  // only once
    EXPECT_TRUE(c.isHandshakeConfirmed());
}

TEST(ConnectionCrypto, CipherSelection)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    EXPECT_EQ(c.getEncryptionCipher(), AES_128);
    EXPECT_EQ(c.selectCipher(AES_256), ERROR_ok);
    EXPECT_EQ(c.getEncryptionCipher(), AES_256);
    // An unknown cipher is refused without disturbing the earlier choice.
    EXPECT_EQ(c.selectCipher(2), ERROR_parameter_invalid);
    EXPECT_EQ(c.getEncryptionCipher(), AES_256);
}
