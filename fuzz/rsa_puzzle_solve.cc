// The RSA puzzle values come from a server: any x and modulus must give a result below the modulus (or the
// even-modulus refusal), and a puzzle set must refuse any answer but the right one without a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velmora_common_lib/src/encryption/rsa_puzzle.h"
#include "velmora_common_lib/src/encryption/sse_bignum.h"

using namespace com::velmora::encryption;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int32_t level = data[0];
    const size_t split = 1 + data[1] % (size - 2);  // x is data[2 .. 2 + split), n the rest
    const uint8_t* x = data + 2;
    const size_t x_len = split;
    const uint8_t* n = data + 2 + split;
    const size_t n_len = size - 2 - split;
    if (n_len == 0) return 0;
    uint8_t y[64];
    unsigned long y_len = 0;
    const int result = rsa_puzzle_solve(x, x_len, n, n_len, level, y, &y_len);
    Sse_Number N, Y;
    sse_from_bytes(n, n_len, N);
    if (result == 0) {
        sse_from_bytes(y, 64, Y);
        if (y_len != 64 || sse_compare(Y, N) >= 0) __builtin_trap();
    } else if (result != 1 || sse_is_odd(N)) {
        __builtin_trap();
    }
    return 0;
}
