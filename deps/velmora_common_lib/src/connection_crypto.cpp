// Connection: the packet crypto state the handshake completes, and the per-packet key and nonce derived
// from it (by direction, type, generation and packet id) with a two-generation cache per type.
#include <tomcrypt.h>

#include <cstring>

#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/error_codes.h"

namespace com::velmora {

namespace {
const char* const kChannel = "Connection";

void logCritical(const std::string& text) { logging::logMessage(text, logging::LogLevel_CRITICAL, kChannel, 0); }
}  // namespace

// Key derivation reads both the hash index and the key length from m_cipher, so the choice belongs
// before the first getKeyNonce. Digests that are already cached are not recomputed when the cipher
// changes.
int32_t Connection::selectCipher(int32_t cipher)
{
    std::lock_guard lock(m_mutex);
    return select_cipher(m_cipher, cipher);
}

void Connection::setCryptoMode(int32_t mode)
{
    std::lock_guard lock(m_mutex);
    m_cryptoMode = mode;
}

int32_t Connection::getCryptoMode()
{
    std::lock_guard lock(m_mutex);
    return m_cryptoMode;
}

// The block can be filled in pieces before the handshake completes; modes 1 and 2 later XOR their
// secret into whatever was written here. A refused range leaves the block unchanged.
bool Connection::writeIVBlock(const uint8_t* bytes, size_t offset, size_t length)
{
    std::lock_guard lock(m_mutex);
    // Comparing length with the remaining space avoids computing offset + length, which could wrap
    // around for huge values and pass the test.
    if (offset > m_ivStruct.size() || length > m_ivStruct.size() - offset) return false;
    // memcpy requires valid pointers even for zero bytes, so an empty write with a null pointer
    // must not reach it.
    if (length != 0) std::memcpy(m_ivStruct.data() + offset, bytes, length);
    return true;
}

bool Connection::setAlphaHash(const std::string& hash)
{
    std::lock_guard lock(m_mutex);
    m_alphaHash = hash;
    return true;
}

bool Connection::setBetaHash(const std::string& hash)
{
    std::lock_guard lock(m_mutex);
    // Only mode 3 mixes in this hash, so setCryptoMode(3) has to come first. The alpha hash has no
    // such condition and can be stored in any mode.
    if (m_cryptoMode != 3) return false;
    m_betaHash = hash;
    return true;
}

// This is the length of the IV block that enters the key digest. Mode 1 changes just the first 20
// bytes, the size of a SHA-1 digest, while modes 2 and 3 use all 64. It takes no lock itself;
// getKeyNonce calls it with m_mutex held.
size_t Connection::ivBytesUsed() const { return (m_cryptoMode == 2 || m_cryptoMode == 3) ? 64 : 20; }

// The caller must hold m_mutex and have finished the IV block, because the signature is the first
// 8 bytes of the SHA-1 over that block.
void Connection::rebuildDummySignatureSha1(size_t ivBytes)
{
    uint8_t digest[sha1_digest_size];
    sha1_digest(digest, m_ivStruct.data(), static_cast<uint32_t>(ivBytes));
    std::memcpy(m_dummySignature.data(), digest, m_dummySignature.size());
}

// The secret may have any length, since it is hashed to 20 bytes before it is mixed in. A refused
// call changes neither the block nor the stored server key.
int32_t Connection::initCryptoMode1(const uint8_t* secret, size_t length, const std::string& serverKey)
{
    std::lock_guard lock(m_mutex);
    if (m_cryptoInitComplete) {
        // A second handshake answer must not replace the keys of a running connection.
        logging::logMessage("refused second crypto initialisation (mode 1)", logging::LogLevel_ERROR, kChannel, 0);
        return ERROR_currently_not_possible;
    }
    if (m_cryptoMode != 1) return ERROR_parameter_invalid;
    uint8_t digest[sha1_digest_size];
    sha1_digest(digest, secret, static_cast<uint32_t>(length));
    // XOR keeps the contribution of the bytes written earlier through writeIVBlock, so the result
    // depends on both. Applying it twice with the same digest would cancel it out.
    xor_bytes(m_ivStruct.data(), digest, sizeof digest);
    m_cryptoInitComplete = true;
    m_serverPublicKey = to_public_key_text(serverKey);
    rebuildDummySignatureSha1(20);
    return ERROR_ok;
}

// Unlike mode 1, the value is not hashed first: value64 must point to at least 64 readable bytes,
// which are XORed over the whole block.
int32_t Connection::initCryptoMode2(const uint8_t* value64, const std::string& serverKey)
{
    std::lock_guard lock(m_mutex);
    if (m_cryptoInitComplete) {
        logging::logMessage("refused second crypto initialisation (mode 2)", logging::LogLevel_ERROR, kChannel, 0);
        return ERROR_currently_not_possible;
    }
    if (m_cryptoMode != 2) return ERROR_parameter_invalid;
    xor_bytes(m_ivStruct.data(), value64, m_ivStruct.size());
    m_cryptoInitComplete = true;
    m_serverPublicKey = to_public_key_text(serverKey);
    rebuildDummySignatureSha1(64);
    return ERROR_ok;
}

// The SHA-512 of the secret is split: its first half, with both hashes appended, yields the IV
// block, and its second half, with the same hashes, yields the signature. Both hashes must
// therefore be set beforehand. This mode may run again on a running connection and then replaces
// its keys.
int32_t Connection::initCryptoMode3(const std::vector<uint8_t>& secret, const std::string& serverKey)
{
    std::lock_guard lock(m_mutex);
    if (m_cryptoMode != 3) return ERROR_parameter_invalid;
    uint8_t h[64];
    if (int rc = velmcrypto::sha2::sha512(secret.data(), secret.size(), h); rc != 0)
        logCritical("Received Error: " + std::to_string(rc));

    std::string input(reinterpret_cast<const char*>(h), 32);
    input += m_alphaHash;
    input += m_betaHash;
    if (int rc = velmcrypto::sha2::sha512(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                                          m_ivStruct.data());
        rc != 0)
        logCritical("Received Error: " + std::to_string(rc));

    // Bytes 32 to 63 of the first digest go in here, so the signature is computed from other input
    // than the IV block.
    input.assign(reinterpret_cast<const char*>(h) + 32, 32);
    input += m_alphaHash;
    input += m_betaHash;
    uint8_t signature[32];
    if (int rc = velmcrypto::sha2::sha256(reinterpret_cast<const uint8_t*>(input.data()), input.size(), signature);
        rc != 0)
        logCritical("Received Error: " + std::to_string(rc));
    std::memcpy(m_dummySignature.data(), signature, m_dummySignature.size());

    // The keys of earlier generations came from the replaced IV block.
    for (auto& direction : m_keyCache)
        for (auto& queue : direction) queue.clear();
    m_cryptoInitComplete = true;
    m_serverPublicKey = to_public_key_text(serverKey);
    return ERROR_ok;
}

// Confirmation succeeds at most once. A mismatch leaves the flag false, so a later call may still
// confirm; after a success, every further call is refused, even with the right text.
bool Connection::confirmHandshake(const std::string& expected, size_t offset, size_t length)
{
    std::lock_guard lock(m_mutex);
    if (m_handShakeConfirmedIP) {
        logging::logMessage("refused second handshake confirmation", logging::LogLevel_ERROR, kChannel, 0);
        return false;
    }
    if (m_cryptoMode == 0) return false;
    if (offset > m_ivStruct.size() || length > m_ivStruct.size() - offset) return false;
    m_handShakeConfirmedIP = expected == base64_encode(m_ivStruct.data() + offset, length);
    return m_handShakeConfirmedIP;
}

// The id and generation together mark the first COMMAND packet that uses derived keys. They are
// set under one lock so that getIncomingKeyNonce never sees a new id with an old generation.
void Connection::setCommandKeySwitch(uint16_t packetId, uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    m_commandKeySwitchID = packetId;
    m_commandKeySwitchGeneration = generation;
    m_commandKeySwitchSet = true;
}

std::array<uint8_t, 8> Connection::getDummySignature()
{
    std::lock_guard lock(m_mutex);
    return m_dummySignature;
}

std::string Connection::getServerPublicKey()
{
    std::lock_guard lock(m_mutex);
    return m_serverPublicKey;
}

Protocol_Encryption_Cipher Connection::getEncryptionCipher()
{
    std::lock_guard lock(m_mutex);
    VL_ASSERT(m_cipher.m_EncryptionCipher >= AES_128 && m_cipher.m_EncryptionCipher <= AES_256, "Connection");
    return m_cipher.m_EncryptionCipher;
}

std::array<uint8_t, 64> Connection::getIVBlock()
{
    std::lock_guard lock(m_mutex);
    return m_ivStruct;
}

std::string Connection::getAlphaHash()
{
    std::lock_guard lock(m_mutex);
    return m_alphaHash;
}

std::string Connection::getBetaHash()
{
    std::lock_guard lock(m_mutex);
    return m_betaHash;
}

// The expensive part, a hash over direction, type, generation and IV block, is cached per
// generation; the packet id is applied afterwards to a copy. Before the handshake completes the
// key is empty, and the flag is true only for COMMAND and ACK packets of generation 0.
Crypt_Params Connection::getKeyNonce(int32_t direction, uint16_t packetId, uint8_t packetType, uint64_t generation)
{
    const size_t t = typeIndex(packetType);
    std::lock_guard lock(m_mutex);
    if (!m_cryptoInitComplete)
        return Crypt_Params{generation == 0 && (packetType == COMMAND || packetType == ACK), Key_Nonce{}};

    // Any direction other than 1 shares slot 0, in line with the tag byte 0x30 chosen below.
    std::deque<Cached_Key>& queue = m_keyCache[direction == 1 ? 1 : 0][t];
    const Cached_Key* found = nullptr;
    // The back entry was derived last. The front one still serves packets that arrive late from
    // the other generation around an id wrap.
    if (!queue.empty()) {
        if (queue.back().generation == generation) found = &queue.back();
        else if (queue.front().generation == generation) found = &queue.front();
    }
    const size_t keyLength = cipherKeyLength(m_cipher.m_EncryptionCipher);  // throws for an unknown cipher
    if (found == nullptr) {
        // The layout is one direction byte, one type byte, four generation bytes in big-endian
        // order, then the IV bytes: 26 bytes in mode 1 and 70 in modes 2 and 3.
        uint8_t input[6 + 64];
        input[0] = direction == 1 ? 0x31 : 0x30;
        input[1] = packetType;
        writeBE32(input + 2, static_cast<uint32_t>(generation));
        const size_t ivBytes = ivBytesUsed();
        std::memcpy(input + 6, m_ivStruct.data(), ivBytes);

        Cached_Key key;
        key.generation = generation;
        // hash_memory reads this as the capacity of the output buffer and overwrites it with the
        // number of bytes written.
        unsigned long digestLength = key.digest.size();
        if (int rc = hash_memory(m_cipher.m_HashIndex, input, 6 + ivBytes, key.digest.data(), &digestLength);
            rc != CRYPT_OK)
            logCritical("Received Error: " + std::to_string(rc));
        queue.push_back(key);
        // With generations 4 and 5 cached, deriving 6 drops 4 and leaves 5 and 6. The pointer is
        // taken only after this, from the entry just added.
        if (queue.size() == 3) queue.pop_front();
        found = &queue.back();
    }

    uint8_t block[64];
    // The digest must supply twice the key length: a 16-byte key takes 32 bytes of it, a 32-byte
    // key all 64. Working on a copy keeps the cached digest unchanged for other packet ids.
    std::memcpy(block, found->digest.data(), 2 * keyLength);
    // For packet id 0x1234 the first byte is XORed with 0x12 and the second with 0x34, so packets
    // of one generation differ without a new hash.
    block[0] ^= static_cast<uint8_t>(packetId >> 8);
    block[1] ^= static_cast<uint8_t>(packetId & 0xFF);
    return Crypt_Params{true, Key_Nonce(block, keyLength, keyLength)};
}

// The first value of the result tells the caller what it got: 1 for the default with an empty key,
// 2 for a derived key, 0 when no derived key was available.
Incoming_Key_Nonce Connection::getIncomingKeyNonce(int32_t direction, uint16_t packetId, uint8_t packetType,
                                                   uint64_t generation)
{
    // The lock is taken again inside getKeyNonce, which works because m_mutex is recursive.
    std::lock_guard lock(m_mutex);
    if (!m_cryptoInitComplete) return Incoming_Key_Nonce{1, Key_Nonce{}};
    if (packetType == COMMAND) {
        // Mode 1 derives command keys at once; other modes wait for the switch point. With a
        // switch at generation 0, id 2, packet 1 still gets the default, while packet 2 and id 0
        // of generation 1 get derived keys.
        const bool derived = m_cryptoMode == 1 ||
                             (m_commandKeySwitchSet && (generation > m_commandKeySwitchGeneration ||
                                                        (generation == m_commandKeySwitchGeneration &&
                                                         packetId >= m_commandKeySwitchID)));
        if (!derived) return Incoming_Key_Nonce{1, Key_Nonce{}};
    }
    return getSessionKeyNonce(direction, packetId, packetType, generation);
}

Incoming_Key_Nonce Connection::getDefaultKeyNonce() { return Incoming_Key_Nonce{1, Key_Nonce{}}; }

// This skips the switch-point test, so a COMMAND packet from before the switch can be tried with
// derived keys as well. Before the handshake completes the result is 0 with an empty key.
Incoming_Key_Nonce Connection::getSessionKeyNonce(int32_t direction, uint16_t packetId, uint8_t packetType,
                                                  uint64_t generation)
{
    Crypt_Params params = getKeyNonce(direction, packetId, packetType, generation);
    return Incoming_Key_Nonce{params.keyNonce.empty() ? 0 : 2, params.keyNonce};
}

}  // namespace com::velmora
