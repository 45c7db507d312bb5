#include "webrtc/codecs/vp8_header_parser.h"

namespace webrtc::vp8 {

namespace {

// The boolean decoder of the VP8 bitstream format. Past the end of its data it reads zeros and notes it.
class BoolDecoder {
public:
    BoolDecoder(const uint8_t* data, size_t size) : data_(data), end_(data + size) {
        for (int i = 0; i < 2; ++i) value_ = (value_ << 8) | NextByte();
    }
    int ReadBool(int probability) {
        const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(probability)) >> 8);
        const uint32_t big_split = split << 8;
        int bit;
        if (value_ >= big_split) {
            range_ -= split;
            value_ -= big_split;
            bit = 1;
        } else {
            range_ = split;
            bit = 0;
        }
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bit_count_ == 8) {
                bit_count_ = 0;
                value_ |= NextByte();
            }
        }
        return bit;
    }
    // An unsigned literal of `bits` bits, most significant first.
    uint32_t ReadLiteral(int bits) {
        uint32_t v = 0;
        while (bits-- > 0) v = (v << 1) | static_cast<uint32_t>(ReadBool(128));
        return v;
    }
    bool ReadFlag() { return ReadBool(128) != 0; }
    // A flag, and when it is set a literal of `bits` bits and its sign.
    void SkipOptionalSigned(int bits) {
        if (ReadFlag()) {
            ReadLiteral(bits);
            ReadFlag();
        }
    }
    // True when the decoder has needed bytes beyond its data (the two look-ahead bytes of its window aside).
    bool overrun() const { return overrun_ > 2; }

private:
    uint32_t NextByte() {
        if (data_ < end_) return *data_++;
        ++overrun_;
        return 0;
    }
    const uint8_t* data_;
    const uint8_t* end_;
    uint32_t value_ = 0;
    uint32_t range_ = 255;
    int bit_count_ = 0;
    int overrun_ = 0;
};

constexpr int kMaxSegments = 4;
constexpr int kRefLfDeltas = 4;
constexpr int kModeLfDeltas = 4;

}  // namespace

bool GetQp(const uint8_t* data, size_t size, int* qp) {
    if (!data || !qp || size < 3) return false;
    const uint32_t tag = data[0] | (data[1] << 8) | (data[2] << 16);
    const bool key = (tag & 1) == 0;
    const uint32_t version = (tag >> 1) & 7;
    const uint32_t first_partition = tag >> 5;
    if (version > 3) return false;
    size_t header = 3;
    if (key) {
        if (size < 10 || data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) return false;
        header = 10;  // start code, 14-bit width and height with their scales
    }
    if (first_partition == 0 || first_partition > size - header) return false;
    BoolDecoder bd(data + header, first_partition);
    if (key) {
        bd.ReadFlag();  // color_space
        bd.ReadFlag();  // clamping_type
    }
    if (bd.ReadFlag()) {  // segmentation_enabled
        const bool update_map = bd.ReadFlag();
        const bool update_data = bd.ReadFlag();
        if (update_data) {
            bd.ReadFlag();  // segment_feature_mode
            for (int i = 0; i < kMaxSegments; ++i) bd.SkipOptionalSigned(7);  // quantizer
            for (int i = 0; i < kMaxSegments; ++i) bd.SkipOptionalSigned(6);  // loop filter level
        }
        if (update_map)
            for (int i = 0; i < 3; ++i)
                if (bd.ReadFlag()) bd.ReadLiteral(8);  // segment_prob
    }
    bd.ReadFlag();       // filter_type
    bd.ReadLiteral(6);   // loop_filter_level
    bd.ReadLiteral(3);   // sharpness_level
    if (bd.ReadFlag() && bd.ReadFlag()) {  // loop_filter_adj_enable, mode_ref_lf_delta_update
        for (int i = 0; i < kRefLfDeltas; ++i) bd.SkipOptionalSigned(6);
        for (int i = 0; i < kModeLfDeltas; ++i) bd.SkipOptionalSigned(6);
    }
    bd.ReadLiteral(2);  // log2_nbr_of_dct_partitions
    const int base = static_cast<int>(bd.ReadLiteral(7));
    if (bd.overrun()) return false;
    *qp = base;
    return true;
}

}  // namespace webrtc::vp8
