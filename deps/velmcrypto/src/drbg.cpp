#include "velmcrypto/src/drbg.h"

#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

namespace com::velmora::velmcrypto::drbg {

class DRBG_Block_Ctr_Impl final : public DRBG_Block_Ctr::Impl {
public:
    DRBG_Block_Ctr_Impl() {
        mbedtls_entropy_init(&m_entropy);
        mbedtls_ctr_drbg_init(&m_drbg);
    }
    ~DRBG_Block_Ctr_Impl() override {
        mbedtls_ctr_drbg_free(&m_drbg);
        mbedtls_entropy_free(&m_entropy);
    }
    DRBG_Block_Ctr_Impl(const DRBG_Block_Ctr_Impl&) = delete;
    DRBG_Block_Ctr_Impl& operator=(const DRBG_Block_Ctr_Impl&) = delete;

    // The DRBG keeps a pointer to the entropy context, so the object must not move after this.
    int seed() { return mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, nullptr, 0); }

    std::unique_ptr<uint8_t[]> generate(size_t length) override {
        auto output = std::make_unique<uint8_t[]>(length);
        if (mbedtls_ctr_drbg_random(&m_drbg, output.get(), length) != 0) {
            return nullptr;
        }
        return output;
    }

    int fill(uint8_t* output, size_t length) override { return mbedtls_ctr_drbg_random(&m_drbg, output, length); }

private:
    mbedtls_entropy_context m_entropy;
    mbedtls_ctr_drbg_context m_drbg;
};

int DRBG_Block_Ctr::create(std::unique_ptr<Impl>& out) {
    auto generator = std::make_unique<DRBG_Block_Ctr_Impl>();
    int rc = generator->seed();
    if (rc != 0) {
        out.reset();
        return rc;
    }
    out = std::move(generator);
    return 0;
}

int DRBG_Block_Ctr::fill_from_thread_generator(uint8_t* output, size_t length) {
    thread_local std::unique_ptr<Impl> generator;
    thread_local pid_t seeded_in = 0;
    const pid_t process = ::getpid();
    if (!generator || seeded_in != process) {
        generator.reset();
        if (const int rc = create(generator); rc != 0) return rc;
        seeded_in = process;
    }
    return generator->fill(output, length);
}

}  // namespace com::velmora::velmcrypto::drbg
