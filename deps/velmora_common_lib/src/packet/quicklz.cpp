#include "velmora_common_lib/src/packet/quicklz.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace com::velmora::quicklz {

namespace {

constexpr size_t SLOT_COUNT = 4096;
constexpr uint32_t CONTROL_MARKER = 0x80000000u;
constexpr uint32_t TOKENS_PER_GROUP = 31;
constexpr size_t CONTROL_WORD_SIZE = 4;
// Bodies are padded to this size so the decoder always finds 4 bytes after a control word.
constexpr size_t MIN_BODY_SIZE = 9;
// Matches end at least this far before the end of the input; the decoder's tail mode relies on it.
constexpr size_t MATCH_END_RESERVE = 4;
// Positions below size - TAIL_LENGTH + 1 form the main region where matches may start.
constexpr size_t TAIL_LENGTH = 11;
constexpr size_t MAX_MATCH = 255;
constexpr size_t MIN_MATCH = 3;

// Slot table of the compressor: the last token start entered under each slot, 0 for none. Position 0 is
// never a source, which keeps the output identical to the reference's 64-bit build.
struct Compress_State {
    uint32_t slots[SLOT_COUNT];
};

// Slot table of the decompressor: last entered token start + 1, 0 for none. Cleared for every block, so a
// damaged block can never reach back into an earlier one.
struct Decompress_State {
    uint32_t slots[SLOT_COUNT];
};

// One scratch state per direction and thread, taken on the thread's first use and freed when it ends.
Compress_State& threadCompressState() {
    thread_local std::unique_ptr<Compress_State> state = std::make_unique<Compress_State>();
    return *state;
}

Decompress_State& threadDecompressState() {
    thread_local std::unique_ptr<Decompress_State> state = std::make_unique<Decompress_State>();
    return *state;
}

inline uint32_t slotOf(const uint8_t* p) {
    const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return (v ^ (v >> 12)) & 0xFFFu;
}

inline uint32_t readLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void writeLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

size_t writeHeader(uint8_t* destination, bool compressed, size_t blockSize, size_t originalSize) {
    const bool longForm = originalSize >= LONG_HEADER_THRESHOLD;
    destination[0] = static_cast<uint8_t>(FLAG_MARKER | FLAG_LEVEL_1 | (longForm ? FLAG_LONG_HEADER : 0) |
                                          (compressed ? FLAG_COMPRESSED : 0));
    if (longForm) {
        writeLE32(destination + 1, static_cast<uint32_t>(blockSize));
        writeLE32(destination + 5, static_cast<uint32_t>(originalSize));
        return LONG_HEADER_SIZE;
    }
    destination[1] = static_cast<uint8_t>(blockSize);
    destination[2] = static_cast<uint8_t>(originalSize);
    return SHORT_HEADER_SIZE;
}

size_t writeStored(const uint8_t* source, size_t size, uint8_t* destination) {
    const size_t headerSize = size >= LONG_HEADER_THRESHOLD ? LONG_HEADER_SIZE : SHORT_HEADER_SIZE;
    writeHeader(destination, false, headerSize + size, size);
    std::memcpy(destination + headerSize, source, size);
    return headerSize + size;
}

// True when the 7 bytes around `i` are one value repeated: the only case where a distance-1 match is taken.
inline bool isRun(const uint8_t* data, size_t i) {
    const uint8_t b = data[i];
    for (size_t k = i - 3; k <= i + 3; ++k) {
        if (data[k] != b) return false;
    }
    return true;
}

}  // namespace

std::optional<Block_Header> readHeader(const uint8_t* block, size_t available) {
    if (available < 1) return std::nullopt;
    Block_Header header;
    header.compressed = (block[0] & FLAG_COMPRESSED) != 0;
    if (block[0] & FLAG_LONG_HEADER) {
        if (available < LONG_HEADER_SIZE) return std::nullopt;
        header.headerSize = LONG_HEADER_SIZE;
        header.blockSize = readLE32(block + 1);
        header.originalSize = readLE32(block + 5);
    } else {
        if (available < SHORT_HEADER_SIZE) return std::nullopt;
        header.headerSize = SHORT_HEADER_SIZE;
        header.blockSize = block[1];
        header.originalSize = block[2];
    }
    return header;
}

size_t maxDecompressedSize(const Block_Header& header) {
    if (header.blockSize < header.headerSize) return 0;
    const size_t body = header.blockSize - header.headerSize;
    return header.compressed ? body * (MAX_MATCH / 3) : body;
}

size_t compress(const uint8_t* source, size_t size, uint8_t* destination, size_t capacity) {
    if (size == 0 || size > MAX_INPUT_SIZE || capacity < compressBound(size)) return 0;

    Compress_State& state = threadCompressState();
    std::memset(state.slots, 0, sizeof(state.slots));

    const size_t headerSize = size >= LONG_HEADER_THRESHOLD ? LONG_HEADER_SIZE : SHORT_HEADER_SIZE;
    uint8_t* const body = destination + headerSize;
    uint8_t* controlWord = body;
    uint8_t* out = body + CONTROL_WORD_SIZE;
    uint32_t flags = 0;
    uint32_t tokens = 0;
    size_t literalsSinceMatch = 0;
    size_t i = 0;
    const size_t half = size / 2;

    // Main region: positions 0 .. size - 11, where a match may start.
    if (size >= TAIL_LENGTH) {
        const size_t lastMain = size - TAIL_LENGTH;
        while (i <= lastMain) {
            if (tokens == TOKENS_PER_GROUP) {
                // Give up once past the middle when the output is no smaller than the input so far.
                if (i > half && static_cast<size_t>(out - body) > i - i / 32) {
                    return writeStored(source, size, destination);
                }
                writeLE32(controlWord, flags | CONTROL_MARKER);
                controlWord = out;
                out += CONTROL_WORD_SIZE;
                flags = 0;
                tokens = 0;
            }

            const uint32_t slot = slotOf(source + i);
            const size_t candidate = state.slots[slot];
            state.slots[slot] = static_cast<uint32_t>(i);

            bool match = false;
            if (candidate != 0) {
                if (i - candidate >= MIN_MATCH && std::memcmp(source + candidate, source + i, 3) == 0) {
                    match = true;
                } else if (candidate == i - 1 && literalsSinceMatch >= 3 && i >= 4 && isRun(source, i)) {
                    match = true;
                }
            }

            if (match) {
                const size_t cap = std::min(MAX_MATCH, size - MATCH_END_RESERVE - i);
                size_t length = 0;
                while (length < cap && source[candidate + length] == source[i + length]) ++length;
                if (length <= 17) {
                    const uint32_t v = (slot << 4) | static_cast<uint32_t>(length - 2);
                    *out++ = static_cast<uint8_t>(v);
                    *out++ = static_cast<uint8_t>(v >> 8);
                } else {
                    const uint32_t v = slot << 4;
                    *out++ = static_cast<uint8_t>(v);
                    *out++ = static_cast<uint8_t>(v >> 8);
                    *out++ = static_cast<uint8_t>(length);
                }
                flags |= 1u << tokens;
                ++tokens;
                i += length;
                literalsSinceMatch = 0;
            } else {
                *out++ = source[i];
                ++tokens;
                ++i;
                ++literalsSinceMatch;
            }
        }
    }

    // Tail: the rest goes out as literals, without a give-up test.
    while (i < size) {
        if (tokens == TOKENS_PER_GROUP) {
            writeLE32(controlWord, flags | CONTROL_MARKER);
            controlWord = out;
            out += CONTROL_WORD_SIZE;
            flags = 0;
            tokens = 0;
        }
        *out++ = source[i++];
        ++tokens;
    }
    writeLE32(controlWord, flags | CONTROL_MARKER);

    size_t bodySize = static_cast<size_t>(out - body);
    if (bodySize < MIN_BODY_SIZE) {
        std::memset(out, 0, MIN_BODY_SIZE - bodySize);
        bodySize = MIN_BODY_SIZE;
    }
    writeHeader(destination, true, headerSize + bodySize, size);
    return headerSize + bodySize;
}

size_t decompress(const uint8_t* block, size_t available, uint8_t* destination, size_t capacity) {
    const std::optional<Block_Header> header = readHeader(block, available);
    if (!header) return 0;
    const size_t n = header->originalSize;
    const size_t end = header->blockSize;
    if (end < header->headerSize || end > available || n > capacity || n == 0) return 0;

    if (!header->compressed) {
        // A stored block must hold all n bytes inside its own stated length.
        if (n > end - header->headerSize) return 0;
        std::memcpy(destination, block + header->headerSize, n);
        return n;
    }

    Decompress_State& state = threadDecompressState();
    std::memset(state.slots, 0, sizeof(state.slots));

    // Token starts at p - 2 and p - 1 cannot be entered yet (their three bytes are not all written), so a
    // few wait here; they are strictly increasing.
    // At most 2 left over from the last flush, a match start and a batch of 4 literals wait at once.
    constexpr size_t kPendingSlots = 8;
    size_t pending[kPendingSlots];
    size_t pendingBegin = 0;
    size_t pendingEnd = 0;
    auto enterUpTo = [&](size_t p) {
        while (pendingBegin != pendingEnd && pending[pendingBegin % kPendingSlots] + 3 <= p) {
            const size_t q = pending[pendingBegin % kPendingSlots];
            state.slots[slotOf(destination + q)] = static_cast<uint32_t>(q + 1);
            ++pendingBegin;
        }
    };
    auto addPending = [&](size_t q) { pending[pendingEnd++ % kPendingSlots] = q; };

    size_t ip = header->headerSize;
    size_t p = 0;
    uint32_t control = 1;  // only the marker left: the first control word comes next

    for (;;) {
        if (control == 1) {
            if (end - ip < CONTROL_WORD_SIZE) return 0;
            control = readLE32(block + ip);
            ip += CONTROL_WORD_SIZE;
        }
        // Every token needs 4 readable bytes from its first byte on, even a literal or a 2-byte match.
        if (end - ip < 4) return 0;

        if (control & 1) {
            const uint32_t v = uint32_t(block[ip]) | (uint32_t(block[ip + 1]) << 8);
            const uint32_t slot = v >> 4;
            size_t length;
            if (v & 0xF) {
                length = (v & 0xF) + 2;
                ip += 2;
            } else {
                length = block[ip + 2];
                ip += 3;
                if (length < MIN_MATCH) return 0;
            }
            enterUpTo(p);
            const uint32_t entry = state.slots[slot];
            if (entry == 0) return 0;
            const size_t source = entry - 1;
            if (source + 3 > p) return 0;  // never closer than 3 bytes
            if (p + MATCH_END_RESERVE > n || length > n - p - MATCH_END_RESERVE) return 0;
            // Forward byte copy: an overlapping source repeats the pattern.
            for (size_t k = 0; k < length; ++k) destination[p + k] = destination[source + k];
            addPending(p);
            p += length;
            control >>= 1;
        } else if (p + TAIL_LENGTH < n) {
            // A batch of up to 4 literals, ending before the next set bit.
            const uint32_t nibble = control & 0xF;
            size_t count = 4;
            if (nibble != 0) {
                count = 0;
                while (((nibble >> count) & 1) == 0) ++count;
            }
            std::memcpy(destination + p, block + ip, count);
            for (size_t k = 0; k < count; ++k) addPending(p + k);
            ip += count;
            p += count;
            control >>= count;
            enterUpTo(p);
        } else {
            // Tail: flags no longer matter; control words are skipped unread.
            while (p < n) {
                if (control == 1) {
                    if (end - ip < CONTROL_WORD_SIZE) return 0;
                    ip += CONTROL_WORD_SIZE;
                    control = CONTROL_MARKER;
                }
                if (ip >= end) return 0;
                destination[p++] = block[ip++];
                control >>= 1;
            }
            return n;
        }
    }
}

}  // namespace com::velmora::quicklz
