// The binary-diff patcher the updater calls: it turns an old file's bytes and one patch member into the new
// file's bytes, or fails. A patch member here is one zstd frame made against the old bytes as its prefix
// ("zstd --patch-from=<old>"); our own small layer, so that another diff format can take its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace com::velmora::binary_patch {

struct Settings {
    // Largest window (log2 bytes) a patch may ask for; bounds the decoder's memory. 30: 1 GiB.
    unsigned max_window_log = 30;
    // Largest new file a patch may produce.
    uint64_t max_output = 1073741824;
};

// The new bytes; none when the member is not exactly one complete frame with its content size, needs a
// larger window than allowed, produces more than max_output, or does not decode against `old`.
std::optional<std::vector<uint8_t>> apply(const uint8_t* old, size_t old_size, const uint8_t* patch,
                                          size_t patch_size, const Settings& settings = {});

}  // namespace com::velmora::binary_patch
