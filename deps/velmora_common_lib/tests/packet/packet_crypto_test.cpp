// Packet encryption and authentication: AES-EAX agrees with an independent implementation (pycryptodome) under
// the per-packet key schedule and the pre-handshake pair, tampered datagrams are refused and left as received,
// and the size limit of sent packets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tomcrypt.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "test_tools.h"
#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/outgoing_control_packets.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"

namespace com::velmora {
namespace {

using velmora_test::from_hex;
using velmora_test::to_hex;

// Seals and opens packets and compares the results with separate EAX implementations, reached
// through a Python subprocess or through libtomcrypt. sharedIv supplies a fixed pattern that
// derive hashes into a key and nonce per packet, while the first script repeats that derivation on
// its own from the same fields, so a slip in either the schedule or the cipher shows up as
// differing hex. Later tests call the raw seal and open functions, then go on to tampering,
// allocations and size limits. Sealing and opening work in place, so the tests copy or record a
// buffer before the next call overwrites it. The choice between AES paths is process-wide state,
// and the tests that switch it put it back at their end.
std::vector<uint8_t> sharedIv() {
    std::vector<uint8_t> iv(64);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    return iv;
}

// The per-packet key schedule: digest of direction, type, generation and shared IV; the packet id XORed into
// the first two key bytes.
Key_Nonce derive(int32_t cipher, uint8_t direction, uint8_t type, uint32_t generation, uint16_t packetId) {
    // The four zero bytes reserve room for the generation, written big-endian at offsets 2 to 5:
    // generation 0x10002 becomes 00 01 00 02. With the 64 IV bytes behind them the hash input is
    // 70 bytes long.
    std::vector<uint8_t> input = {direction, type, 0, 0, 0, 0};
    writeBE32(input.data() + 2, generation);
    const auto iv = sharedIv();
    input.insert(input.end(), iv.begin(), iv.end());
    uint8_t digest[64];
    // The digest has to cover key and nonce together: SHA-256 gives 32 bytes for 16 + 16, SHA-512
    // gives 64 for 32 + 32. With SHA-256 the upper half of the buffer stays unwritten, and k keeps
    // it out of use.
    if (cipher == AES_128) {
        velmcrypto::sha2::sha256(input.data(), input.size(), digest);
    } else {
        velmcrypto::sha2::sha512(input.data(), input.size(), digest);
    }
    // The id is mixed in after hashing, so packets that differ only in id share a nonce and differ
    // only in the first two key bytes. Id 0x0102 XORs 01 into byte 0 and 02 into byte 1.
    digest[0] ^= static_cast<uint8_t>(packetId >> 8);
    digest[1] ^= static_cast<uint8_t>(packetId);
    const size_t k = cipherKeyLength(cipher);
    return Key_Nonce(digest, k, k);
}

// Works out the key schedule again from the raw fields instead of receiving a finished key, so the
// schedule is tested along with EAX. It picks 16-byte keys by comparing the cipher with 0, which
// ties it to the numeric value of AES_128. Each result is tag, header, ciphertext, the order of a
// datagram, so callers can compare whole packets.
const char* kPythonEax = R"(
import sys, json, hashlib
from Cryptodome.Cipher import AES
req = json.load(sys.stdin)
iv = bytes.fromhex(req['iv'])
pre = bytes.fromhex(req['pre'])
out = []
for c in req['cases']:
    k = 16 if c['cipher'] == 0 else 32
    if c['pre']:
        key, nonce = pre[:k], pre[k:2 * k]
    else:
        data = bytes([c['dir'], c['type']]) + c['gen'].to_bytes(4, 'big') + iv
        d = (hashlib.sha256 if k == 16 else hashlib.sha512)(data).digest()
        key = bytearray(d[:k])
        key[0] ^= c['id'] >> 8
        key[1] ^= c['id'] & 0xff
        key, nonce = bytes(key), d[k:2 * k]
    header, plain = bytes.fromhex(c['header']), bytes.fromhex(c['plain'])
    eax = AES.new(key, AES.MODE_EAX, nonce=nonce, mac_len=8)
    eax.update(header)
    ct, tag = eax.encrypt_and_digest(plain)
    out.append((tag + header + ct).hex())
print(json.dumps(out))
)";

// One packet as both sides need it: the fields that feed the key schedule, then the bytes to
// authenticate and to encrypt.
struct Eax_Case {
    int32_t cipher;
    // When set, the key comes from the fixed pre-handshake pair, and direction, type, generation
    // and packet id have no part in it.
    bool preHandshake;
    // 0x31 for packets from the client, 0x30 for packets from the server. It is hashed, so the two
    // directions get different keys for otherwise equal fields.
    uint8_t direction;
    uint8_t type;
    uint32_t generation;
    uint16_t packetId;
    std::string header;  // bytes 8.. of the datagram (5 from the client, 3 from the server)
    std::string plain;
};

// Runs the script once for the whole list and returns one hex datagram per case, in the order of
// the cases.
std::vector<std::string> pythonEax(const std::vector<Eax_Case>& cases) {
    // The AES_256 pair is requested whatever the cases use, because its 32 + 32 bytes hold the
    // whole constant; the script cuts the shorter AES_128 pair from its front.
    const Key_Nonce pre = preHandshakeKeyNonce(AES_256);
    nlohmann::json request;
    request["iv"] = to_hex(sharedIv().data(), 64);
    // Reads 64 bytes starting at the key, which relies on the nonce lying directly behind the 32
    // key bytes.
    request["pre"] = to_hex(pre.key(), 64);
    for (const auto& c : cases) {
        // The first push_back turns the absent "cases" entry into an array. Header and payload
        // travel as hex because they hold arbitrary bytes, which a JSON string could not carry.
        request["cases"].push_back({{"cipher", c.cipher}, {"pre", c.preHandshake}, {"dir", c.direction},
                                    {"type", c.type}, {"gen", c.generation}, {"id", c.packetId},
                                    {"header", to_hex(c.header)}, {"plain", to_hex(c.plain)}});
    }
    const auto result = velmora_test::run_python(kPythonEax, {}, request.dump());
    // A fatal ASSERT needs a function returning void, so a failed script is recorded here and the
    // parse below then throws if the output is not JSON.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return nlohmann::json::parse(result.out).get<std::vector<std::string>>();
}

// The parameter is the cipher, so each TEST_P below runs once per cipher.
class PacketCryptoTest : public ::testing::TestWithParam<int32_t> {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so a missing module gives one clear
    // message instead of a failed script run.
    void SetUp() override {
        // python3-pycryptodome is one of the project's packages (scripts/install-deps.sh)
        ASSERT_TRUE(velmora_test::python_has_modules({"Cryptodome.Cipher.AES"})) << "python3-pycryptodome missing";
    }
};

TEST_P(PacketCryptoTest, SentPacketsAgreeWithPycryptodomeEax) {
    const int32_t cipher = GetParam();
    std::vector<uint8_t> voice(100);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<uint8_t>(i * 7);

    std::vector<std::unique_ptr<OutgoingPacket>> packets;
    std::vector<Eax_Case> cases;
    // The order matters: id and generation are set first so the snapshot contains the final
    // header, and the snapshot is taken before encrypt replaces the payload with ciphertext. Bytes
    // 8 to 12 are the authenticated header, and the plaintext starts at 13.
    auto add = [&](std::unique_ptr<OutgoingPacket> packet, uint16_t id, uint32_t generation, bool pre) {
        packet->setPacketId(id);
        packet->setGeneration(generation);
        const std::string bytes(reinterpret_cast<const char*>(packet->data()), packet->getPacketSize());
        cases.push_back({cipher, pre, 0x31, packet->getType(), generation, id, bytes.substr(8, 5), bytes.substr(13)});
        // A default-constructed Key_Nonce tells encrypt to use the pre-handshake pair, as the
        // comparison with the script's `pre` branch confirms.
        const Key_Nonce keyNonce = pre ? Key_Nonce() : derive(cipher, 0x31, packet->getType(), generation, id);
        packet->encrypt(keyNonce, false, cipher);
        EXPECT_EQ(packet->getState(), PacketState::ENCRYPTED);
        packets.push_back(std::move(packet));
    };
    // Id 0x0102 has two different bytes, so swapping them in the key or the header would change
    // the result.
    add(std::make_unique<OutgoingCommandPacket>("clientinit client_nickname=Anna", 5), 0x0102, 0, false);
    // The highest id, 0xFFFF, inverts both of the key bytes it touches.
    add(std::make_unique<OutgoingVoicePacket>(voice.data(), 100, 5, 77, 4, 0, 1, false, 255), 0xFFFF, 7, false);
    // 13 header bytes and 487 of payload make 500, the largest packet accepted with the IPv4 flag;
    // the death test at the end shows 501 being refused. Generation 0x10002 needs more than 16
    // bits, so dropping its upper half would be noticed.
    add(std::make_unique<OutgoingCommandPacket>(std::string(487, 'x'), 5), 9, 0x10002, false);
    add(std::make_unique<OutgoingPingPacket>(5, false), 3, 1, false);  // empty payload
    add(std::make_unique<OutgoingCommandPacket>("clientinitiv alpha=AAAA", 0), 0, 0, true);
    add(std::make_unique<OutgoingAckPacket>(0, 0, false), 0, 0, true);

    const auto expected = pythonEax(cases);
    ASSERT_EQ(expected.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        // Compares the entire datagram, so a wrong tag, a changed header and wrong ciphertext are
        // all caught here.
        EXPECT_EQ(to_hex(packets[i]->data(), packets[i]->getPacketSize()), expected[i]);
    }
}

TEST_P(PacketCryptoTest, ReceivedPacketsFromPycryptodomeDecrypt) {
    const int32_t cipher = GetParam();
    // The header from the server is only three bytes, the big-endian id and the type, and must
    // agree with the fields before it: id 0x1234 with COMMAND is written "1234" "02".
    const std::vector<Eax_Case> cases = {
        {cipher, false, 0x30, COMMAND, 2, 0x1234, from_hex("1234" "02"), "initivexpand2 l=AQID beta=xyz"},
        {cipher, false, 0x30, VOICE, 0, 0xABCD, from_hex("abcd" "00"), from_hex("0001002a04") + std::string(60, 'v')},
        {cipher, false, 0x30, PONG, 9, 1, from_hex("0001" "05"), from_hex("0007")},
        {cipher, true, 0x30, COMMAND, 0, 1, from_hex("0001" "02"), "initivexpand2 a=b"},
    };
    const auto datagrams = pythonEax(cases);
    ASSERT_EQ(datagrams.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const std::string bytes = from_hex(datagrams[i]);
        IncomingPacket packet(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1, VL_Endpoint_Both());
        ASSERT_TRUE(packet.isValid());
        const Key_Nonce keyNonce = c.preHandshake ? Key_Nonce() : derive(cipher, 0x30, c.type, c.generation, c.packetId);
        // the other cipher's key refuses the packet and leaves it as it was
        const int32_t other = cipher == AES_128 ? AES_256 : AES_128;
        // This runs before the correct attempt, on the same packet object, so the success below
        // also proves that a refusal leaves the state and the bytes usable.
        EXPECT_FALSE(packet.decrypt(c.preHandshake ? Key_Nonce() : derive(other, 0x30, c.type, c.generation, c.packetId),
                                    other));
        EXPECT_EQ(to_hex(packet.data(), packet.getPacketSize()), datagrams[i]);
        ASSERT_TRUE(packet.decrypt(keyNonce, cipher));
        EXPECT_EQ(packet.getState(), PacketState::READABLE);
        EXPECT_EQ(packet.getPayloadString(), c.plain);
        // The first 11 bytes, 8 of tag and 3 of header, must survive decryption; only what follows
        // them is rewritten.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()), 11), bytes.substr(0, 11));
    }
}

// The lambda names the two instances after their cipher, where gtest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Ciphers, PacketCryptoTest, ::testing::Values(AES_128, AES_256),
                         [](const auto& info) { return info.param == AES_128 ? "AES_128" : "AES_256"; });

// Header and payload are byte counts; the contents are generated from the index when the row is
// run.
struct Length_Row {
    int32_t cipher;
    size_t header;
    size_t payload;
};

// Seals each row's payload (bytes i * 31 + 5) under its header (bytes i * 13 + 1) and a key of its own, checks
// that it opens again, and compares tag and ciphertext with pycryptodome's.
void expectRowsAgreeWithPycryptodome(const std::vector<Length_Row>& rows) {
    nlohmann::json request = nlohmann::json::array();
    std::vector<std::string> sealed;
    for (const auto& row : rows) {
        // The payload length stands in for the generation, so rows of different length get
        // different keys with nothing extra to list.
        const Key_Nonce keyNonce = derive(row.cipher, 0x31, VOICE, static_cast<uint32_t>(row.payload), 7);
        std::string header(row.header, '\0'), payload(row.payload, '\0');
        for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>(i * 13 + 1);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 + 5);
        std::string bytes = payload;
        uint8_t tag[TAG_LENGTH];
        eaxEncryptPacket(keyNonce, row.cipher, reinterpret_cast<const uint8_t*>(header.data()), header.size(),
                         reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), tag);
        // Recorded before the decrypt below, which turns `bytes` back into plaintext in place.
        sealed.push_back(to_hex(tag, TAG_LENGTH) + to_hex(bytes));
        // Key and nonce are sent ready-made here, so a mismatch points at EAX itself and not at
        // the key schedule.
        request.push_back({{"key", to_hex(keyNonce.key(), keyNonce.key_length())},
                           {"nonce", to_hex(keyNonce.nonce(), keyNonce.nonce_length())},
                           {"header", to_hex(header)}, {"plain", to_hex(payload)}});

        EXPECT_TRUE(eaxDecryptPacket(keyNonce, row.cipher, reinterpret_cast<const uint8_t*>(header.data()),
                                     header.size(), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), tag));
        EXPECT_EQ(bytes, payload) << row.header << " " << row.payload;
    }
    const auto result = velmora_test::run_python(R"(
import sys, json
from Cryptodome.Cipher import AES
out = []
for c in json.load(sys.stdin):
    eax = AES.new(bytes.fromhex(c['key']), AES.MODE_EAX, nonce=bytes.fromhex(c['nonce']), mac_len=8)
    eax.update(bytes.fromhex(c['header']))
    ct, tag = eax.encrypt_and_digest(bytes.fromhex(c['plain']))
    out.append((tag + ct).hex())
print(json.dumps(out))
)", {}, request.dump());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out).get<std::vector<std::string>>(), sealed);
}

// Lengths around the block size and the keystream's batch of 32 blocks, headers longer than a block: sealed
// bytes and tags equal pycryptodome's, and each sealed payload opens again.
TEST(PacketCryptoLengths, PayloadAndHeaderLengthsAgreeWithPycryptodome) {
    ASSERT_TRUE(velmora_test::python_has_modules({"Cryptodome.Cipher.AES"})) << "python3-pycryptodome missing";
    // 15, 16 and 17 surround one 16-byte block, and 511, 512 and 513 surround 32 blocks (32 * 16 =
    // 512). The last row has neither header nor payload, so its tag rests on key and nonce alone.
    expectRowsAgreeWithPycryptodome({{AES_128, 3, 1},   {AES_128, 5, 15},  {AES_256, 16, 16},  {AES_128, 17, 17},
                                     {AES_256, 40, 511}, {AES_128, 0, 512}, {AES_256, 3, 513}, {AES_128, 5, 1500},
                                     {AES_256, 5, 1500}, {AES_256, 0, 0}});
}

// A partial last block of every length (1-15 bytes), of a payload within the first block and beyond it and of
// the header, is padded as pycryptodome pads it.
TEST(PacketCryptoLengths, EveryPartialBlockLengthAgreesWithPycryptodome) {
    ASSERT_TRUE(velmora_test::python_has_modules({"Cryptodome.Cipher.AES"})) << "python3-pycryptodome missing";
    std::vector<Length_Row> rows;
    // Odd lengths use AES_128 and even ones AES_256. The header length n % 17 runs from 1 to 16,
    // then restarts at 0: n = 17 pairs a 17-byte payload with an empty header, n = 31 a 31-byte
    // payload with 14 header bytes.
    for (size_t n = 1; n < 32; ++n) rows.push_back({n % 2 == 1 ? AES_128 : AES_256, n % 17, n});
    expectRowsAgreeWithPycryptodome(rows);
}

// CPUs without AES-NI run OpenSSL's block function on the same schedule: it seals byte for byte like the
// AES-NI path checked above, and each path opens what the other sealed (lengths around the block and the held
// keystream).
TEST(PacketCryptoLengths, PortableBlockFunctionAgreesWithAesni) {
    struct Row { int32_t cipher; size_t header; size_t payload; };
    const std::vector<Row> rows = {{AES_128, 5, 0},    {AES_256, 3, 15},   {AES_128, 17, 16},
                                   {AES_256, 0, 513}, {AES_128, 5, 1500}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.cipher) + " " + std::to_string(row.header) + " " + std::to_string(row.payload));
        const Key_Nonce keyNonce = derive(row.cipher, 0x31, COMMAND, static_cast<uint32_t>(row.payload), 9);
        std::vector<uint8_t> header(row.header), plain(row.payload);
        for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 7 + 3);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 29 + 1);
        // Two copies of the same plaintext, indexed by the `portable` flag: slot 0 is sealed with
        // the portable path off, slot 1 with it on.
        std::vector<uint8_t> sealed[2] = {plain, plain};
        uint8_t tags[2][TAG_LENGTH];
        for (int portable : {0, 1}) {
            packet_crypto_testing::usePortableAes(portable == 1);
            eaxEncryptPacket(keyNonce, row.cipher, header.data(), header.size(), sealed[portable].data(),
                             sealed[portable].size(), tags[portable]);
        }
        EXPECT_EQ(sealed[0], sealed[1]);
        EXPECT_EQ(to_hex(tags[0], TAG_LENGTH), to_hex(tags[1], TAG_LENGTH));
        for (int portable : {0, 1}) {
            packet_crypto_testing::usePortableAes(portable == 1);
            // Takes the other path's output: with portable = 0 it opens what the portable path
            // sealed.
            std::vector<uint8_t> bytes = sealed[1 - portable];
            // XOR with 1 damages the tag, and the same XOR further down restores it. tags[0]
            // serves both directions because it was just compared equal to tags[1].
            tags[0][0] ^= 1;
            EXPECT_FALSE(eaxDecryptPacket(keyNonce, row.cipher, header.data(), header.size(), bytes.data(),
                                          bytes.size(), tags[0]));
            // The refused call must not have touched the buffer, since the next call opens these
            // same bytes with the repaired tag.
            EXPECT_EQ(bytes, sealed[1 - portable]);
            tags[0][0] ^= 1;
            EXPECT_TRUE(eaxDecryptPacket(keyNonce, row.cipher, header.data(), header.size(), bytes.data(),
                                         bytes.size(), tags[0]));
            EXPECT_EQ(bytes, plain);
        }
    }
    // The switch outlasts this test, so it is reset for whatever runs next in the process.
    packet_crypto_testing::usePortableAes(false);
}

// Random keys, nonces (0-48 bytes, beside the protocol's 16 and 32), headers (0-40 bytes) and payloads (0-1600
// bytes, weighted to the short ones where the scheduling of the first blocks differs) sealed by both AES
// paths agree with libtomcrypt's EAX byte for byte, and each opens what libtomcrypt sealed; a tag with one bit
// flipped is refused and leaves the payload as it was.
TEST(PacketCryptoLengths, RandomLengthsAgreeWithLibtomcryptOnBothPaths) {
    // find_cipher only finds registered ciphers and returns -1 otherwise, so registration has to
    // come first.
    register_crypto_descriptors();
    const int aes = find_cipher("rijndael");
    ASSERT_GE(aes, 0);
    // The fixed seed repeats the same sequence of draws on each run, so a failing round can be
    // reproduced. Adding or removing a draw changes the later rounds.
    std::mt19937 random(56);
    // Both ends are included: pick(7) yields 0 to 7.
    auto pick = [&](size_t most) { return std::uniform_int_distribution<size_t>(0, most)(random); };
    // One buffer per round, split as 64 bytes for key and nonce, 40 for the header and 1600 for
    // the payload. This is why the header starts at 64 and the payload at 104; raising a maximum
    // below means enlarging its share here.
    std::vector<uint8_t> bytes(64 + 40 + 1600);
    for (int i = 0; i < 600; ++i) {
        const int32_t cipher = i % 2 == 0 ? AES_128 : AES_256;
        const size_t keyLength = cipherKeyLength(cipher);
        // Every third round draws a free nonce length, bounded so that key and nonce together fit
        // into MAX_BLOCK. The other rounds use the protocol's rule that the nonce is as long as
        // the key.
        const size_t nonceLength = i % 3 == 0 ? pick(Key_Nonce::MAX_BLOCK - keyLength) : keyLength;
        const size_t headerLength = i % 5 == 0 ? pick(40) : pick(6);
        const size_t length = i % 4 == 0 ? pick(1600) : pick(140);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        const Key_Nonce keyNonce(bytes.data(), keyLength, nonceLength);
        const uint8_t* header = bytes.data() + 64;
        const std::vector<uint8_t> plain(bytes.begin() + 104, bytes.begin() + 104 + static_cast<long>(length));
        SCOPED_TRACE("cipher " + std::to_string(cipher) + " nonce " + std::to_string(nonceLength) + " header " +
                     std::to_string(headerLength) + " payload " + std::to_string(length));

        std::vector<uint8_t> expected(length + 1);  // libtomcrypt wants a buffer even for an empty payload
        uint8_t expectedTag[16];
        unsigned long tagLength = sizeof expectedTag;
        // `plain` may return a null data pointer when empty, so a valid address is passed with
        // length 0. libtomcrypt writes a 16-byte tag, of which the packet format keeps the first
        // TAG_LENGTH bytes.
        ASSERT_EQ(eax_encrypt_authenticate_memory(aes, keyNonce.key(), keyLength, keyNonce.nonce(), nonceLength,
                                                  header, headerLength, length ? plain.data() : bytes.data(), length,
                                                  expected.data(), expectedTag, &tagLength),
                  CRYPT_OK);
        // Drops the spare byte so the buffer is exactly as long as the payload.
        expected.resize(length);
        for (const bool portable : {false, true}) {
            SCOPED_TRACE(portable ? "portable" : "AES-NI");
            packet_crypto_testing::usePortableAes(portable);
            std::vector<uint8_t> sealed = plain;
            uint8_t tag[TAG_LENGTH];
            eaxEncryptPacket(keyNonce, cipher, header, headerLength, sealed.data(), length, tag);
            ASSERT_EQ(to_hex(sealed.data(), length), to_hex(expected.data(), length));
            ASSERT_EQ(to_hex(tag, TAG_LENGTH), to_hex(expectedTag, TAG_LENGTH));

            // Flips one random bit in one random tag byte. From here on `tag` is spoiled, so the
            // successful open below uses libtomcrypt's tag.
            tag[pick(TAG_LENGTH - 1)] ^= static_cast<uint8_t>(1u << pick(7));
            ASSERT_FALSE(eaxDecryptPacket(keyNonce, cipher, header, headerLength, sealed.data(), length, tag));
            ASSERT_EQ(to_hex(sealed.data(), length), to_hex(expected.data(), length));
            // The buffer was just found equal to libtomcrypt's ciphertext, so this opens
            // libtomcrypt's ciphertext and tag as a pair.
            ASSERT_TRUE(eaxDecryptPacket(keyNonce, cipher, header, headerLength, sealed.data(), length, expectedTag));
            ASSERT_EQ(sealed, plain);
        }
    }
    packet_crypto_testing::usePortableAes(false);
}

// A server-to-client datagram sealed with `keyNonce`: header bytes 8-10 as associated data.
IncomingPacket sealedServerPacket(const Key_Nonce& keyNonce, int32_t cipher, const std::string& payload) {
    // Layout: tag in bytes 0-7, id in 8-9, type in 10, payload from 11. The id is fixed at 0x0203,
    // so callers derive their key with that id.
    std::vector<uint8_t> bytes(11 + payload.size());
    writeBE16(bytes.data() + 8, 0x0203);
    bytes[10] = COMMAND;
    std::memcpy(bytes.data() + 11, payload.data(), payload.size());
    // Encrypts the payload where it lies and writes the tag into the space left at the front.
    eaxEncryptPacket(keyNonce, cipher, bytes.data() + 8, 3, bytes.data() + 11, payload.size(), bytes.data());
    return IncomingPacket(bytes.data(), bytes.size(), 1, VL_Endpoint_Both());
}

TEST(PacketCryptoTamper, EveryFlippedBitIsRefusedAndLeavesThePacketAsReceived) {
    for (int32_t cipher : {AES_128, AES_256}) {
        SCOPED_TRACE(cipher);
        const Key_Nonce keyNonce = derive(cipher, 0x30, COMMAND, 0, 0x0203);
        const IncomingPacket original = sealedServerPacket(keyNonce, cipher, "notifycliententerview clid=2 cid=1");
        const std::string sealed = to_hex(original.data(), original.getPacketSize());
        // Covers tag, id, type and ciphertext: 11 + 34 = 45 bytes, or 360 flips per cipher. The
        // key stays fixed, so a flipped id bit is refused because the header is authenticated, not
        // because a different key was derived.
        for (uint32_t byte = 0; byte < original.getPacketSize(); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                // A fresh copy per flip keeps exactly one bit wrong at a time.
                IncomingPacket tampered(original);
                tampered.data()[byte] ^= static_cast<uint8_t>(1u << bit);
                const std::string before = to_hex(tampered.data(), tampered.getPacketSize());
                ASSERT_FALSE(tampered.decrypt(keyNonce, cipher)) << "byte " << byte << " bit " << bit;
                ASSERT_EQ(tampered.getState(), PacketState::ENCRYPTED);
                ASSERT_EQ(to_hex(tampered.data(), tampered.getPacketSize()), before);
            }
        }
        // a refused attempt under other parameters leaves the packet ready for the right ones
        IncomingPacket packet(original);
        // Id 0x0204 alters just the second key byte and leaves the nonce the same, so this is a
        // near miss; the line after it tries the pre-handshake pair.
        EXPECT_FALSE(packet.decrypt(derive(cipher, 0x30, COMMAND, 0, 0x0204), cipher));
        EXPECT_FALSE(packet.decrypt(Key_Nonce(), cipher));
        EXPECT_EQ(to_hex(packet.data(), packet.getPacketSize()), sealed);
        EXPECT_TRUE(packet.decrypt(keyNonce, cipher));
        EXPECT_EQ(packet.getPayloadString(), "notifycliententerview clid=2 cid=1");
    }
}

TEST(PacketCryptoTamper, EmptyPayloadIsAuthenticatedToo) {
    const Key_Nonce keyNonce = derive(AES_128, 0x30, COMMAND, 0, 0x0203);
    IncomingPacket packet = sealedServerPacket(keyNonce, AES_128, "");
    IncomingPacket tampered(packet);
    // Byte 9 is the low byte of the id. With no ciphertext in this 11-byte datagram, the header is
    // all that the tag can protect besides itself.
    tampered.data()[9] ^= 1;
    EXPECT_FALSE(tampered.decrypt(keyNonce, AES_128));
    EXPECT_TRUE(packet.decrypt(keyNonce, AES_128));
}

TEST(PacketCryptoSend, SealingAndOpeningAllocateNothing) {
    if (!velmora_test::allocation_counting_available()) {
        GTEST_SKIP() << "allocation counting needs the AddressSanitizer build";
    }
    for (int32_t cipher : {AES_128, AES_256}) {
        SCOPED_TRACE(cipher);
        const Key_Nonce keyNonce = derive(cipher, 0x31, COMMAND, 0, 1);
        const uint8_t header[5] = {0, 1, 0, 5, COMMAND};
        std::vector<uint8_t> payload(1200, 0x33);
        uint8_t tag[TAG_LENGTH];
        uint8_t wrongTag[TAG_LENGTH] = {};
        // The first packet chooses the AES implementation for the process; no packet allocates.
        eaxEncryptPacket(keyNonce, cipher, header, 5, payload.data(), payload.size(), tag);
        ASSERT_TRUE(eaxDecryptPacket(keyNonce, cipher, header, 5, payload.data(), payload.size(), tag));
        // Both flags hold what the open call returned and start at the opposite of the expected
        // value, so they fail if the lambda does not run. `refused` must therefore end up false.
        bool opened = false, refused = true;
        // Results are stored and checked afterwards, which keeps the test macros out of the
        // counted region. The wrong tag is tried before the right one, so the final open also
        // needs the refusal to have left the ciphertext alone.
        const int allocations = velmora_test::count_allocations([&] {
            eaxEncryptPacket(keyNonce, cipher, header, 5, payload.data(), payload.size(), tag);
            refused = eaxDecryptPacket(keyNonce, cipher, header, 5, payload.data(), payload.size(), wrongTag);
            opened = eaxDecryptPacket(keyNonce, cipher, header, 5, payload.data(), payload.size(), tag);
        });
        EXPECT_TRUE(opened);
        EXPECT_FALSE(refused);
        EXPECT_EQ(allocations, 0);
    }
}

TEST(PacketCryptoSend, ClientIdIsAuthenticatedButNotEncrypted) {
    const Key_Nonce keyNonce = derive(AES_128, 0x31, COMMAND, 0, 1);
    OutgoingCommandPacket a("clientupdate", 5);
    OutgoingCommandPacket b("clientupdate", 4);
    a.setPacketId(1);
    b.setPacketId(1);
    a.encrypt(keyNonce, false, AES_128);
    b.encrypt(keyNonce, false, AES_128);
    // The first 8 bytes are the tag. It differs because the client id is part of the authenticated
    // header, while the ciphertext from byte 13 on is equal: key, nonce and plaintext are the same
    // for both packets.
    EXPECT_NE(to_hex(a.data(), 8), to_hex(b.data(), 8));
    EXPECT_EQ(to_hex(a.data() + 13, a.getPacketSize() - 13), to_hex(b.data() + 13, b.getPacketSize() - 13));
    EXPECT_EQ(a.getPacketSize(), 13u + 12);
}

TEST(PacketCryptoSend, PreHandshakePairAndUnknownCipher) {
    const Key_Nonce k128 = preHandshakeKeyNonce(AES_128);
    const Key_Nonce k256 = preHandshakeKeyNonce(AES_256);
    EXPECT_EQ(k128.key_length(), 16u);
    EXPECT_EQ(k128.nonce_length(), 16u);
    EXPECT_EQ(k256.key_length(), 32u);
    // one constant supplies both: the first K bytes are the key and the next K the nonce
    EXPECT_EQ(to_hex(k128.key(), 16), to_hex(k256.key(), 16));
    // Bytes 16-31 of the constant play two parts: the nonce for AES_128 and the second half of the
    // key for AES_256.
    EXPECT_EQ(to_hex(k128.nonce(), 16), to_hex(k256.key() + 16, 16));
    try {
        preHandshakeKeyNonce(2);
        // Reached only if the call returns normally, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "unknown value for Protocol_Encryption_Cipher");
    }
    OutgoingCommandPacket packet("clientinit", 0);
    EXPECT_THROW(packet.encrypt(Key_Nonce(), false, 7), std::invalid_argument);
}

TEST(PacketCryptoSend, SizeLimitExemptsWhisper) {
    const Key_Nonce keyNonce = derive(AES_128, 0x31, VOICE_WHISPER, 0, 1);
    // 1474 data bytes. 13 + 3 is the overhead of ordinary voice, as used below, and a whisper with
    // this target list adds 2 + 8; the assertion after construction confirms the total of 1500.
    const std::vector<uint8_t> data(1500 - 13 - 3 - 2 - 8, 1);
    OutgoingVoiceWhisperPacket whisper(data.data(), data.size(), 1, 1, 4, 0, 1, false, 255, 1, 0, {1}, {});
    ASSERT_EQ(whisper.getPacketSize(), 1500u);
    // The IPv4 flag is passed although the packet is three times the 500-byte limit, so reaching
    // ENCRYPTED shows that the limit is not applied to whispers.
    whisper.encrypt(keyNonce, false, AES_128);
    EXPECT_EQ(whisper.getState(), PacketState::ENCRYPTED);

    const std::vector<uint8_t> voice(501 - 16, 2);
    // 485 + 16 = 501 bytes, one too many for IPv4. Exceeding the limit ends the process, so
    // returning from encrypt is itself the check.
    OutgoingVoicePacket v6(voice.data(), voice.size(), 1, 1, 4, 0, 1, false, 255);
    ASSERT_EQ(v6.getPacketSize(), 501u);
    v6.encrypt(keyNonce, true, AES_128);  // within the IPv6 limit
}

TEST(PacketCryptoSendDeathTest, VoiceAboveTheIpv4LimitIsABrokenInvariant) {
    const std::vector<uint8_t> voice(501 - 16, 2);
    // The statement runs in a child process, and the pattern is matched against that child's
    // stderr. The console logger is created inside the block so that it exists in the process that
    // fails.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            OutgoingVoicePacket packet(voice.data(), voice.size(), 1, 1, 4, 0, 1, false, 255);
            packet.encrypt(Key_Nonce(), false, AES_128);
        },
        ::testing::ExitedWithCode(1), "m_DataSize <= get_packet_mtu\\(is_ipv6\\).*We tried to make a packet >= MTU");
}

}  // namespace
}  // namespace com::velmora
