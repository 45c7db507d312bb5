#include "binary_patch/binary_patch.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader (exported by the shared library)
#include <zstd.h>

#include <memory>

namespace com::velmora::binary_patch {

std::optional<std::vector<uint8_t>> apply(const uint8_t* old, size_t old_size, const uint8_t* patch,
                                          size_t patch_size, const Settings& settings) {
    if (patch == nullptr || patch_size == 0) return std::nullopt;
    // Exactly one frame, and nothing behind it.
    if (ZSTD_findFrameCompressedSize(patch, patch_size) != patch_size) return std::nullopt;
    const unsigned long long content = ZSTD_getFrameContentSize(patch, patch_size);
    if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
    if (content > settings.max_output) return std::nullopt;

    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, patch, patch_size) != 0 || header.frameType != ZSTD_frame) return std::nullopt;
    if (header.windowSize > (1ULL << settings.max_window_log)) return std::nullopt;

    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context) return std::nullopt;
    if (old_size > 0 && ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), old, old_size))) return std::nullopt;
    // One pass straight into the result: the old bytes are referenced, no window buffer is made.
    std::vector<uint8_t> out(static_cast<size_t>(content));
    const size_t written = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), patch, patch_size);
    if (ZSTD_isError(written) || written != out.size()) return std::nullopt;
    return out;
}

}  // namespace com::velmora::binary_patch
