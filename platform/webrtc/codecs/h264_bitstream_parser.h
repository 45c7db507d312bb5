// Reads H.264 Annex B streams far enough to know each slice's quantiser: NAL units between start codes, the
// sequence and picture parameter sets a slice refers to, and the slice header up to slice_qp_delta. Coders
// report the QP of the images they make or take with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace webrtc {

namespace H264 {

enum NaluType : uint8_t {
    kSlice = 1,
    kIdr = 5,
    kSei = 6,
    kSps = 7,
    kPps = 8,
    kAud = 9,
};

// Where one NAL unit lies in a buffer: its start code, its first byte (the NAL header) and its size.
struct NaluIndex {
    size_t start_offset = 0;
    size_t payload_start_offset = 0;
    size_t payload_size = 0;
};

// The NAL units of an Annex B buffer (start codes 00 00 01 or 00 00 00 01), in order. Bytes before the first
// start code are not a unit.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* data, size_t size);

// The unit's payload without its emulation-prevention bytes (00 00 03 becomes 00 00).
std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t size);

}  // namespace H264

class H264BitstreamParser {
public:
    // Reads every NAL unit of an Annex B buffer: parameter sets are kept by their ids, and each slice sets the
    // last slice QP. A slice that does not parse, or refers to a parameter set not seen, leaves
    // no QP until the next slice that does.
    void ParseBitstream(const uint8_t* data, size_t size);
    // 26 + pic_init_qp_minus26 + slice_qp_delta of the last slice, when it parsed and lies in 0..51.
    std::optional<int> GetLastSliceQp() const;

private:
    struct Sps {
        uint32_t id = 0;
        uint32_t chroma_format_idc = 1;
        bool separate_colour_plane = false;
        uint32_t log2_max_frame_num = 4;
        uint32_t pic_order_cnt_type = 0;
        uint32_t log2_max_pic_order_cnt_lsb = 4;
        bool delta_pic_order_always_zero = false;
        bool frame_mbs_only = true;
    };
    struct Pps {
        uint32_t id = 0;
        uint32_t sps_id = 0;
        bool entropy_coding_mode = false;
        bool bottom_field_pic_order_in_frame_present = false;
        uint32_t num_ref_idx_l0_default_active_minus1 = 0;
        uint32_t num_ref_idx_l1_default_active_minus1 = 0;
        bool weighted_pred = false;
        uint32_t weighted_bipred_idc = 0;
        int32_t pic_init_qp_minus26 = 0;
        bool redundant_pic_cnt_present = false;
    };
    void ParseNalu(const uint8_t* data, size_t size);
    static std::optional<Sps> ParseSps(const std::vector<uint8_t>& rbsp);
    static std::optional<Pps> ParsePps(const std::vector<uint8_t>& rbsp);
    // The QP of a slice whose header is `rbsp` (after the NAL header byte).
    std::optional<int> ParseSliceQp(const std::vector<uint8_t>& rbsp, uint8_t nal_type, uint8_t nal_ref_idc) const;

    std::map<uint32_t, Sps> sps_;
    std::map<uint32_t, Pps> pps_;
    std::optional<int> last_slice_qp_;
};

}  // namespace webrtc
