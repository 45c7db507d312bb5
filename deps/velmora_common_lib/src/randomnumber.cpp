#include "velmora_common_lib/src/randomnumber.h"

#include <atomic>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/p256_key.h"

namespace com::velmora {

namespace {

const char* const channel = "PktReader";
std::atomic<size_t> g_live{0};

void critical(const std::string& message) {
    logging::logMessage(message, logging::LogLevel_CRITICAL, channel, 0);
}

}  // namespace

RandomNumber::RandomNumber(const uint8_t* seed, size_t seed_length) {
    ++g_live;
    if (yarrow_start(&m_State) != CRYPT_OK) {
        critical("Received Error (1)");
    }
    if (seed != nullptr && seed_length == state_size) {
        if (yarrow_import(seed, state_size, &m_State) != CRYPT_OK) {
            critical("Received Error (7)");
        }
    }
    unsigned char entropy[32];
    if (rng_get_bytes(entropy, sizeof entropy, nullptr) != sizeof entropy) {
        critical("Received Error (2)");
    }
    if (yarrow_add_entropy(entropy, sizeof entropy, &m_State) != CRYPT_OK) {
        critical("Received Error (3)");
    }
    zeromem(entropy, sizeof entropy);
    if (yarrow_ready(&m_State) != CRYPT_OK) {
        critical("Received Error (4)");
    }
}

RandomNumber::~RandomNumber() {
    yarrow_done(&m_State);
    --g_live;
}

void RandomNumber::get_bytes(uint8_t* buffer, size_t length) {
    VL_ASSERT(buffer != nullptr, channel);
    unsigned long got = yarrow_read(buffer, length, &m_State);
    if (got != length) {
        critical("Received Error (5) " + std::to_string(got) + "/" + std::to_string(length));
    }
}

std::unique_ptr<uint8_t[]> RandomNumber::export_state(size_t& length) {
    auto out = std::make_unique<uint8_t[]>(state_size);
    unsigned long len = state_size;
    int rc = yarrow_export(out.get(), &len, &m_State);
    VL_ASSERT(rc == CRYPT_OK && len == static_cast<unsigned long>(yarrow_desc.export_size), channel);
    length = len;
    return out;
}

int RandomNumber::prng_index() {
    return find_prng("yarrow");
}

bool RandomNumber::make_ecc_key(P256_Key& key) {
    uint8_t random[P256_Key::scalar_size];
    get_bytes(random, sizeof random);
    const bool made = key.create_from_bytes(random);
    zeromem(random, sizeof random);
    if (!made) {
        critical("Received Error (6)");
        return false;
    }
    return true;
}

size_t RandomNumber::live_count() {
    return g_live.load();
}

RandomNumber& RandomNumberVLPWrapper::get() {
    RandomNumber* mine = m_PerThread.get();
    if (mine == nullptr) {
        mine = new RandomNumber();
        m_PerThread.reset(mine);
    }
    return *mine;
}

}  // namespace com::velmora
