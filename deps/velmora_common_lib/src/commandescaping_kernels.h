// The ways a command value can be unescaped on this machine, so that tests hold each of them to the same
// rule. Everything else calls the functions of commandescaping.h, which use the fastest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::escaping_detail {

// Ordered from the plainest to the fastest.
enum class Unescape_Kernel {
    bytes,     // one byte at a time
    blocks16,  // 16 bytes at a time (SSSE3)
    wide,      // 64 bytes at a time (AVX-512 with byte compress)
};

// The kernels this CPU can run, the plainest first.
std::vector<Unescape_Kernel> availableUnescapeKernels();

// Unescapes `text` into `out` with `kernel`. With `padded`, the text is followed by at least 32 readable
// bytes, as unescapePaddedCommandValue requires.
void unescapeWith(Unescape_Kernel kernel, std::string_view text, std::string& out, bool padded);

}  // namespace com::velmora::escaping_detail
