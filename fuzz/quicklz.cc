// Arbitrary bytes as a QuickLZ block: the decompressor must refuse or decode exactly the stated size without
// touching memory outside the block and the output buffer. The same bytes as input must compress to a block
// that decodes back to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "velmora_common_lib/src/packet/quicklz.h"

namespace qlz = com::velmora::quicklz;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As a block, with an output buffer exactly as large as the header states (capped).
    if (const auto header = qlz::readHeader(data, size)) {
        // Larger claims than the block could ever decode to, or than 1 MiB, are refused anyway.
        const size_t capacity =
            std::min({header->originalSize, qlz::maxDecompressedSize(*header), size_t{1} << 20});
        std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 1]);
        const size_t n = qlz::decompress(data, size, out.get(), capacity);
        check(n == 0 || (n == header->originalSize && n <= qlz::maxDecompressedSize(*header)));
    }

    // As input.
    if (size == 0) return 0;
    auto block = std::make_unique<uint8_t[]>(qlz::compressBound(size));
    const size_t blockSize = qlz::compress(data, size, block.get(), qlz::compressBound(size));
    check(blockSize != 0 && blockSize <= qlz::compressBound(size));
    auto back = std::make_unique<uint8_t[]>(size);
    check(qlz::decompress(block.get(), blockSize, back.get(), size) == size);
    check(std::memcmp(back.get(), data, size) == 0);
    return 0;
}
