#include "velmora_common_lib/src/packet/quicklz.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace com::velmora::quicklz {

namespace {

constexpr size_t SLOT_COUNT = 4096;
constexpr size_t SPARE_SLOT = SLOT_COUNT;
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

// Slot table of a direction, kept per thread. Instead of clearing its 16 KiB for every block, each block
// stores its positions offset by `base`, and `base` then moves past everything the block stored: an entry at
// or below the current `base` was stored by an earlier block and counts as empty. Only when the offsets
// would run out of 32 bits is the table cleared.
struct Slot_Table {
    uint32_t slots[SLOT_COUNT + 1];  // plus a spare entry no token can name, for stores that must not count
    uint32_t base;

    // Starts a block of `size` bytes; its entries (up to base + size) fit 32 bits.
    void begin(size_t size) {
        if (size_t{base} + size + 1 > 0xFFFFFFFFu) clear();
    }
    // Ends the block of `size` bytes: none of its entries counts any more.
    void end(size_t size) {
        if (size_t{base} + size + 1 > 0xFFFFFFFFu) {
            clear();  // a block of nearly 4 GiB: no base above its entries fits 32 bits
        } else {
            base += static_cast<uint32_t>(size) + 1;
        }
    }
    void clear() {
        std::memset(slots, 0, sizeof(slots));
        base = 0;
    }
};

// The compressor stores token starts (the entry is base + position, so position 0 is never a source, which
// keeps the output identical to the reference's 64-bit build); the decompressor stores token start + 1.
// Neither can reach into an earlier block, so a damaged block can never read what another block left.
using Compress_State = Slot_Table;
using Decompress_State = Slot_Table;

// One scratch state per direction and thread, taken on the thread's first use and freed when it ends.
Compress_State& threadCompressState() {
    thread_local std::unique_ptr<Compress_State> state = std::make_unique<Compress_State>(Compress_State{});
    return *state;
}

Decompress_State& threadDecompressState() {
    thread_local std::unique_ptr<Decompress_State> state = std::make_unique<Decompress_State>(Decompress_State{});
    return *state;
}

// The slot of three bytes, given as a little-endian 24-bit value.
inline uint32_t slotOfValue(uint32_t v) { return (v ^ (v >> 12)) & 0xFFFu; }

// The three input bytes at `p` as a little-endian 24-bit value, read as one word: the compressor only asks
// where a fourth byte exists.
inline uint32_t threeBytesAt(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    return word & 0xFFFFFFu;
}

// The same for output the decoder has just written, byte by byte: a word load of bytes stored one at a
// time would wait for the stores to drain instead of taking their values.
inline uint32_t slotOfWritten(const uint8_t* p) {
    return slotOfValue(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16));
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

// How many bytes from `match` on equal those from `at` on, at most `cap`; compares eight at a time.
inline size_t matchLength(const uint8_t* match, const uint8_t* at, size_t cap) {
    size_t length = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= cap) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, match + length, 8);
            std::memcpy(&y, at + length, 8);
            if (x != y) return length + static_cast<size_t>(std::countr_zero(x ^ y) / 8);
            length += 8;
        }
    }
    while (length < cap && match[length] == at[length]) ++length;
    return length;
}

// True when the 7 bytes around `i` are one value repeated: the only case where a distance-1 match is taken.
inline bool isRun(const uint8_t* data, size_t i) {
    const uint8_t b = data[i];
    for (size_t k = i - 3; k <= i + 3; ++k) {
        if (data[k] != b) return false;
    }
    return true;
}

// Copies 16 bytes through a register, so `from` may lie less than 16 bytes before `to`.
inline void copy16(uint8_t* to, const uint8_t* from) {
    uint8_t chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
}

// Copies a match forward; `room` is how many bytes from `to` on may be written. A source at least 16 bytes
// back is copied 16 bytes at a time (the chunks never overlap what they read), the last chunk running up to
// 15 bytes past the match when `room` allows it: the decoder writes those bytes again before anything reads
// them. A source 8 to 15 bytes back goes the same way 8 bytes at a time; a closer one byte by byte, so that
// it repeats its pattern.
inline void copyMatch(uint8_t* to, const uint8_t* from, size_t length, size_t room) {
    size_t k = 0;
    const size_t distance = static_cast<size_t>(to - from);
    if (distance >= 16 && length + 15 <= room) {
        for (; k < length; k += 16) copy16(to + k, from + k);
        return;
    }
    if (distance >= 8) {
        const size_t chunks = length + 7 <= room ? length : length & ~size_t{7};
        for (; k < chunks; k += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, from + k, 8);
            std::memcpy(to + k, &chunk, 8);
        }
    }
    for (; k < length; ++k) to[k] = from[k];
}

// Copies `count` literals; `room` and `readable` are how many bytes may be written at `to` and read at `from`.
// With 15 bytes to spare on both sides it goes 16 at a time, the last chunk writing past the literals what
// the decoder writes again before anything reads it.
inline void copyLiterals(uint8_t* to, const uint8_t* from, size_t count, size_t room, size_t readable) {
    if (count + 15 <= room && count + 15 <= readable) {
        for (size_t k = 0; k < count; k += 16) copy16(to + k, from + k);
    } else {
        std::memcpy(to, from, count);
    }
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
    state.begin(size);
    const uint32_t base = state.base;

    const size_t headerSize = size >= LONG_HEADER_THRESHOLD ? LONG_HEADER_SIZE : SHORT_HEADER_SIZE;
    uint8_t* const body = destination + headerSize;
    uint8_t* controlWord = body;
    uint8_t* out = body + CONTROL_WORD_SIZE;
    uint32_t flags = 0;
    uint32_t tokens = 0;
    size_t matchEnd = 0;  // where the last match ended: the literals since it are i - matchEnd
    size_t i = 0;
    const size_t half = size / 2;
    uint8_t* const outEnd = destination + capacity;

    // Main region: positions 0 .. size - 11, where a match may start.
    if (size >= TAIL_LENGTH) {
        const size_t mainEnd = size - TAIL_LENGTH + 1;
        while (i < mainEnd) {
            if (tokens == TOKENS_PER_GROUP) {
                // Give up once past the middle when the output is no smaller than the input so far.
                if (i > half && static_cast<size_t>(out - body) > i - i / 32) {
                    state.end(size);
                    return writeStored(source, size, destination);
                }
                writeLE32(controlWord, flags | CONTROL_MARKER);
                controlWord = out;
                out += CONTROL_WORD_SIZE;
                flags = 0;
                tokens = 0;
            }

            // Positions go out as literals until one has a match or the group is full; the literals are then
            // copied in one go.
            const size_t first = i;
            const size_t stop = std::min(mainEnd, i + (TOKENS_PER_GROUP - tokens));
            uint32_t slot = 0;
            size_t candidate = 0;
            for (; i < stop; ++i) {
                const uint32_t value = threeBytesAt(source + i);
                slot = slotOfValue(value);
                const uint32_t entry = state.slots[slot];
                state.slots[slot] = base + static_cast<uint32_t>(i);
                if (entry > base) {
                    candidate = entry - base;
                    // Three equal bytes at least 3 back, or a run of one byte right behind after 3 literals.
                    if ((i - candidate >= MIN_MATCH && threeBytesAt(source + candidate) == value) ||
                        (candidate == i - 1 && i - matchEnd >= 3 && i >= 4 && isRun(source, i))) {
                        break;
                    }
                }
            }
            const size_t literals = i - first;
            if (literals != 0) {  // in text most matches follow a match
                if (literals + 15 <= static_cast<size_t>(outEnd - out) && first + literals + 15 <= size) {
                    for (size_t k = 0; k < literals; k += 16) copy16(out + k, source + first + k);
                } else {
                    std::memcpy(out, source + first, literals);
                }
                out += literals;
                tokens += static_cast<uint32_t>(literals);
                if (i == stop) continue;
            }

            const size_t cap = std::min(MAX_MATCH, size - MATCH_END_RESERVE - i);
            const size_t length = matchLength(source + candidate, source + i, cap);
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
            matchEnd = i;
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
    state.end(size);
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
    state.begin(n);
    const uint32_t base = state.base;
    // Whatever way the block ends, nothing it entered counts for the next one.
    struct End_Block {
        Decompress_State& state;
        size_t size;
        ~End_Block() { state.end(size); }
    } endBlock{state, n};
    uint32_t* const slots = state.slots;

    // Every token start gets its slot entry: a literal's as soon as the two bytes after it are known, a match
    // start's right after the match's lookup. `hashed` is the first token start not entered yet; every
    // position from there to p is one, as a match's interior is skipped. It is never more than 2 behind p at
    // a match, as a run of literals enters all but its last two.
    size_t hashed = 0;

    const uint8_t* in = block + header->headerSize;
    const uint8_t* const inEnd = block + end;
    auto readable = [&] { return static_cast<size_t>(inEnd - in); };
    size_t p = 0;
    uint32_t control = 1;  // only the marker left: the first control word comes next

    // A match token at `in` for position p: its lookup, the refusal tests and the entries, then the copy.
    // `roomy` says p lies so far from the end that no match can run into the last 4 bytes and the copy may
    // write 16 bytes at a time; `surelyAfterLiterals` that the token before was a literal, which spares the
    // test where the caller knows it. False when the match is refused.
    auto match = [&](bool roomy, bool surelyAfterLiterals) __attribute__((always_inline)) {
        const uint32_t v = readLE32(in);
        const uint32_t slot = (v >> 4) & 0xFFF;
        // Lengths 3 to 17 sit in the low nibble; a zero nibble means the length byte follows. Chosen without
        // a branch, as the two forms alternate unpredictably in text.
        const bool longForm = (v & 0xF) == 0;
        const size_t length = longForm ? (v >> 16) & 0xFF : (v & 0xF) + 2;
        in += 2 + size_t{longForm};
        // Token starts up to p - 3 are in already (their run entered them); p - 2 and p - 1, whose bytes run
        // into the match, and the match start itself go in after the lookup. After a match nothing waits.
        const bool afterLiterals = surelyAfterLiterals || hashed != p;
        // An entry of no earlier position in this block (at or below base) wraps to a source far past p.
        const uint32_t source = slots[slot] - base - 1;
        // Refused: a long form stating less than 3, a source closer than 3 bytes, or a match running into the
        // last 4 bytes.
        if ((length < MIN_MATCH) | (size_t{source} + 3 > p) | (!roomy && length + MATCH_END_RESERVE > n - p)) {
            return false;
        }
        // The match's first bytes are those at its source, at least 3 back and so written, so the entries of
        // p - 2 .. p need not wait for the copy. Every entry goes under the slot of its position's three
        // bytes, so the slot that named the source is also the match start's own.
        const uint8_t* from = destination + source;
        const uint32_t e = base + static_cast<uint32_t>(p + 1);
        if (afterLiterals) {
            const uint32_t w = uint32_t(destination[p - 2]) | uint32_t(destination[p - 1]) << 8 |
                               uint32_t(from[0]) << 16 | uint32_t(from[1]) << 24;
            const uint32_t x = w ^ (w >> 12);
            if (hashed + 2 <= p) slots[x & 0xFFF] = e - 2;
            if (hashed + 1 <= p) slots[(x >> 8) & 0xFFF] = e - 1;
        }
        slots[slot] = e;
        uint8_t* const to = destination + p;
        if (roomy && p - source >= 16) {
            size_t k = 0;
            do {
                copy16(to + k, from + k);
                k += 16;
            } while (k < length);
        } else {
            copyMatch(to, from, length, n - p);
        }
        p += length;
        hashed = p;
        control >>= 1;
        return true;
    };

    // Enters the slots of a run of `count` literals at `in` for position p, whose bytes are already copied
    // to the output: every token start up to p + count - 2.
    auto enterLiterals = [&](size_t count) {
        if (p + count <= hashed + 2) return;
        // The up to two before p take bytes of this run from the output, where they have just been written
        // whole; the rest are read from the block.
        const size_t limit = p + count - 2;
        size_t q = hashed;
        for (; q < p && q < limit; ++q) {
            slots[slotOfWritten(destination + q)] = base + static_cast<uint32_t>(q + 1);
        }
        // Six entries per 8-byte load, all inside the run (the byte of position q is in[q - p]): the slot of
        // the three bytes at q + k is bits 8k .. 8k + 11 of w ^ (w >> 12).
        if constexpr (std::endian::native == std::endian::little) {
            for (; q + 6 <= limit; q += 6) {
                uint64_t w;
                std::memcpy(&w, in + (q - p), 8);
                const uint64_t x = w ^ (w >> 12);
                const uint32_t e = base + static_cast<uint32_t>(q + 1);
                slots[x & 0xFFF] = e;
                slots[(x >> 8) & 0xFFF] = e + 1;
                slots[(x >> 16) & 0xFFF] = e + 2;
                slots[(x >> 24) & 0xFFF] = e + 3;
                slots[(x >> 32) & 0xFFF] = e + 4;
                slots[(x >> 40) & 0xFFF] = e + 5;
            }
            // The last 1 to 5 from one more load where the block has 8 bytes there; the entries of positions
            // past the limit go to the spare slot.
            if (q < limit && q - p + 8 <= readable()) {
                uint64_t w;
                std::memcpy(&w, in + (q - p), 8);
                const uint64_t x = w ^ (w >> 12);
                const size_t left = limit - q;
                const uint32_t e = base + static_cast<uint32_t>(q + 1);
                slots[x & 0xFFF] = e;
                slots[left > 1 ? (x >> 8) & 0xFFF : SPARE_SLOT] = e + 1;
                slots[left > 2 ? (x >> 16) & 0xFFF : SPARE_SLOT] = e + 2;
                slots[left > 3 ? (x >> 24) & 0xFFF : SPARE_SLOT] = e + 3;
                slots[left > 4 ? (x >> 32) & 0xFFF : SPARE_SLOT] = e + 4;
                q = limit;
            }
        }
        for (; q < limit; ++q) slots[slotOfWritten(in + (q - p))] = base + static_cast<uint32_t>(q + 1);
        hashed = limit;
    };

    // Far from both ends no token can reach past either, so the tests of room and of readable bytes that
    // every token needs below are left out. A match there writes at most 256 bytes and ends before the last
    // 4, even right after a run of literals, which writes at most 32. The input is tested once per control
    // word: its up to 31 tokens take at most 93 bytes after its 4, and none reads more than 15 bytes past
    // what it takes.
    constexpr size_t ROOMY_OUTPUT = 304;
    constexpr size_t ROOMY_INPUT = 112;
    const size_t roomyEnd = n > ROOMY_OUTPUT ? n - ROOMY_OUTPUT : 0;
    const uint8_t* const roomyIn = end - header->headerSize > ROOMY_INPUT ? inEnd - ROOMY_INPUT : in;
    while (p < roomyEnd) {
        if (control == 1) {
            if (in >= roomyIn) break;
            control = readLE32(in);
            in += CONTROL_WORD_SIZE;
        }
        if (control & 1) {
            if (!match(true, false)) return 0;
        } else {
            // A word without its marker bit goes the careful way below.
            if (control == 0) break;
            const size_t count = static_cast<size_t>(std::countr_zero(control));
            size_t k = 0;
            do {
                copy16(destination + p + k, in + k);
                k += 16;
            } while (k < count);
            enterLiterals(count);
            in += count;
            p += count;
            control >>= count;
            // The set bit that ended the run is a match unless the word is used up; taken here, where it
            // is known to follow literals.
            if (control != 1 && !match(true, true)) return 0;
        }
    }

    for (;;) {
        if (control == 1) {
            if (readable() < CONTROL_WORD_SIZE) return 0;
            control = readLE32(in);
            in += CONTROL_WORD_SIZE;
        }
        // Every token needs 4 readable bytes from its first byte on, even a literal or a 2-byte match.
        if (readable() < 4) return 0;

        if (control & 1) {
            if (!match(false, false)) return 0;
        } else if (p + TAIL_LENGTH < n) {
            // A run of literals up to the next set bit (all the rest when the word has none), read as batches
            // of up to 4 that each need 4 readable bytes, like any token. The tail begins at the first batch
            // that starts within TAIL_LENGTH of the end, so the run stops there.
            const size_t run = control != 0 ? static_cast<size_t>(std::countr_zero(control)) : n;
            const size_t mainBatches = (n - TAIL_LENGTH - p + 3) / 4;
            const size_t count = std::min(run, mainBatches * 4);
            if (readable() < ((count - 1) & ~size_t{3}) + 4) return 0;
            copyLiterals(destination + p, in, count, n - p, readable());
            enterLiterals(count);
            in += count;
            p += count;
            control = count < 32 ? control >> count : 0;
        } else {
            // Tail: flags no longer matter; control words are skipped unread.
            while (p < n) {
                if (control == 1) {
                    if (readable() < CONTROL_WORD_SIZE) return 0;
                    in += CONTROL_WORD_SIZE;
                    control = CONTROL_MARKER;
                }
                if (in == inEnd) return 0;
                destination[p++] = *in++;
                control >>= 1;
            }
            return n;
        }
    }
}

}  // namespace com::velmora::quicklz
