// Reads a bitstream most significant bit first, with the exponential-Golomb codes of H.264. Reading past the
// end sets a sticky failure and yields zeros, so a parser reads a whole syntax structure and checks ok() once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webrtc::codecs {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_bits_(size * 8) {}

    // The next `n` bits (0 to 32) as an unsigned number.
    uint32_t ReadBits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | ReadBit();
        return v;
    }
    uint32_t ReadBit() {
        if (pos_ >= size_bits_) {
            ok_ = false;
            return 0;
        }
        const uint32_t bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
        ++pos_;
        return bit;
    }
    bool ReadFlag() { return ReadBit() != 0; }
    // ue(v): fails on codes longer than 32 bits, which no valid stream has.
    uint32_t ReadExpGolomb() {
        int zeros = 0;
        while (ok_ && ReadBit() == 0) {
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        if (!ok_) return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + ReadBits(zeros));
    }
    // se(v).
    int32_t ReadSignedExpGolomb() {
        const uint32_t k = ReadExpGolomb();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    void Skip(size_t bits) {
        if (bits > size_bits_ - pos_ || pos_ > size_bits_) {
            pos_ = size_bits_;
            ok_ = false;
            return;
        }
        pos_ += bits;
    }
    // Moves to the next byte boundary (nothing when already on one).
    void AlignToByte() { Skip((8 - (pos_ & 7)) & 7); }

    bool ok() const { return ok_; }
    // Bits read so far.
    size_t position() const { return pos_; }
    size_t remaining_bits() const { return pos_ < size_bits_ ? size_bits_ - pos_ : 0; }
    // Marks the read as failed (a value out of its range).
    void Invalidate() { ok_ = false; }

private:
    const uint8_t* data_;
    size_t size_bits_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace webrtc::codecs
