/*
 * Finds a slice's QP by walking the bit stream field by field. ParseBitstream splits a buffer into
 * NAL units, and ParseNalu strips the emulation bytes and hands each unit to the parser for its
 * type. Parameter sets go into maps by id and stay there between calls; a slice looks up its PPS,
 * and through it its SPS, so both must have been read before it. Most fields have variable length
 * and no index, so even unused ones must be read in exact order: one missed field shifts
 * everything after it, including the QP delta.
 */
#include "webrtc/codecs/h264_bitstream_parser.h"

#include "webrtc/codecs/bit_reader.h"

namespace webrtc {

namespace H264 {

// Scans for 00 00 01 and closes each unit when the next start code appears. In 00 00 00 01 67 AA
// 00 00 01 68 the first unit starts at 0 with its payload at 4 and size 2; the second starts at 6
// with its payload at 9 and size 1.
std::vector<NaluIndex> FindNaluIndices(const uint8_t* data, size_t size) {
    std::vector<NaluIndex> out;
    if (!data || size < 3) return out;
    for (size_t i = 0; i + 3 <= size;) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            NaluIndex n;
            // A zero just before the three bytes counts as part of the start code. This cannot
            // reach back into the previous start code, since that one ends in 01, so the size
            // computed below does not go under zero; adjacent start codes give a unit of size 0.
            n.start_offset = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
            n.payload_start_offset = i + 3;
            if (!out.empty()) out.back().payload_size = n.start_offset - out.back().payload_start_offset;
            out.push_back(n);
            i += 3;
        } else {
            ++i;
        }
    }
    if (!out.empty()) out.back().payload_size = size - out.back().payload_start_offset;
    // A unit "ending" in the zero of the next four-byte start code keeps that zero out (handled above); a
    // trailing zero byte of the buffer belongs to the last unit as trailing_zero_8bits and does no harm.
    return out;
}

std::vector<uint8_t> ParseRbsp(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        // The count restarts after a dropped 3, so 00 00 03 03 becomes 00 00 03: the second 3 is
        // data.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;  // emulation prevention
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace H264

namespace {

using codecs::BitReader;

constexpr int kMaxQp = 51;

// Profiles whose SPS carries the chroma format, bit depths and scaling matrices. For other
// profiles those fields are absent and chroma_format_idc keeps its default of 1, which is 4:2:0.
bool HasChromaFormat(uint32_t profile_idc) {
    switch (profile_idc) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139: case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// Reads deltas until the next scale becomes 0; the remaining entries then take no bits. A first
// delta of -8 gives (8 - 8 + 256) % 256 = 0, so that list ends after one read.
void SkipScalingList(BitReader& br, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && br.ok(); ++j) {
        if (next != 0) {
            const int32_t delta = br.ReadSignedExpGolomb();
            if (delta < -128 || delta > 127) return br.Invalidate();
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// ref_pic_list_modification() of one list.
void SkipRefPicListModification(BitReader& br) {
    if (!br.ReadFlag()) return;
    // Commands run until the closing 3. The guard bounds the loop on damaged data: 100 commands
    // without a 3 invalidate the reader.
    for (int guard = 0; br.ok() && guard < 100; ++guard) {
        const uint32_t idc = br.ReadExpGolomb();
        if (idc == 3) return;
        if (idc > 5) return br.Invalidate();
        br.ReadExpGolomb();  // abs_diff_pic_num_minus1, long_term_pic_num or abs_diff_view_idx_minus1
    }
    br.Invalidate();
}

// pred_weight_table() for `refs_l0` (and, for B slices, `refs_l1`) references.
void SkipPredWeightTable(BitReader& br, uint32_t chroma_array_type, uint32_t refs_l0, std::optional<uint32_t> refs_l1) {
    br.ReadExpGolomb();  // luma_log2_weight_denom
    if (chroma_array_type != 0) br.ReadExpGolomb();
    // Each reference has a luma flag with a weight and an offset behind it, then, if there is
    // chroma, another flag with a weight and an offset for each of the two chroma planes, hence
    // four reads.
    auto list = [&](uint32_t refs) {
        for (uint32_t i = 0; i < refs && br.ok(); ++i) {
            if (br.ReadFlag()) {
                br.ReadSignedExpGolomb();
                br.ReadSignedExpGolomb();
            }
            if (chroma_array_type != 0 && br.ReadFlag())
                for (int j = 0; j < 4; ++j) br.ReadSignedExpGolomb();
        }
    };
    list(refs_l0);
    if (refs_l1) list(*refs_l1);
}

// An IDR slice carries just two flags here; other slices carry an optional list of operations
// closed by 0.
void SkipDecRefPicMarking(BitReader& br, bool idr) {
    if (idr) {
        br.ReadFlag();  // no_output_of_prior_pics_flag
        br.ReadFlag();  // long_term_reference_flag
        return;
    }
    if (!br.ReadFlag()) return;  // adaptive_ref_pic_marking_mode_flag
    for (int guard = 0; br.ok() && guard < 100; ++guard) {
        const uint32_t op = br.ReadExpGolomb();
        if (op == 0) return;
        if (op > 6) return br.Invalidate();
        // The number of operands depends on the operation: 3 takes two, 5 takes none, and 1, 2, 4
        // and 6 take one each.
        if (op == 1 || op == 3) br.ReadExpGolomb();
        if (op == 2) br.ReadExpGolomb();
        if (op == 3 || op == 6) br.ReadExpGolomb();
        if (op == 4) br.ReadExpGolomb();
    }
    br.Invalidate();
}

}  // namespace

// Keeps what a slice header's layout depends on and steps over the rest. Values out of range give
// no SPS, which also bounds the loops and field widths derived from them.
std::optional<H264BitstreamParser::Sps> H264BitstreamParser::ParseSps(const std::vector<uint8_t>& rbsp) {
    BitReader br(rbsp.data(), rbsp.size());
    Sps s;
    const uint32_t profile_idc = br.ReadBits(8);
    br.Skip(16);  // constraint flags, reserved bits, level_idc
    s.id = br.ReadExpGolomb();
    if (s.id > 31) return std::nullopt;
    if (HasChromaFormat(profile_idc)) {
        s.chroma_format_idc = br.ReadExpGolomb();
        if (s.chroma_format_idc > 3) return std::nullopt;
        if (s.chroma_format_idc == 3) s.separate_colour_plane = br.ReadFlag();
        br.ReadExpGolomb();  // bit_depth_luma_minus8
        br.ReadExpGolomb();  // bit_depth_chroma_minus8
        br.ReadFlag();       // qpprime_y_zero_transform_bypass_flag
        if (br.ReadFlag()) {  // seq_scaling_matrix_present_flag
            // The first six lists have 16 entries (4x4 blocks) and the others 64 (8x8 blocks);
            // 4:4:4 has four more of the larger ones for its chroma planes.
            const int lists = s.chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists && br.ok(); ++i)
                if (br.ReadFlag()) SkipScalingList(br, i < 6 ? 16 : 64);
        }
    }
    const uint32_t log2_max_frame_num_minus4 = br.ReadExpGolomb();
    if (log2_max_frame_num_minus4 > 12) return std::nullopt;
    // The width in bits of frame_num in each slice header, 4 to 16.
    s.log2_max_frame_num = log2_max_frame_num_minus4 + 4;
    s.pic_order_cnt_type = br.ReadExpGolomb();
    if (s.pic_order_cnt_type == 0) {
        const uint32_t v = br.ReadExpGolomb();
        if (v > 12) return std::nullopt;
        s.log2_max_pic_order_cnt_lsb = v + 4;
    } else if (s.pic_order_cnt_type == 1) {
        s.delta_pic_order_always_zero = br.ReadFlag();
        br.ReadSignedExpGolomb();  // offset_for_non_ref_pic
        br.ReadSignedExpGolomb();  // offset_for_top_to_bottom_field
        const uint32_t cycle = br.ReadExpGolomb();
        if (cycle > 255) return std::nullopt;
        for (uint32_t i = 0; i < cycle && br.ok(); ++i) br.ReadSignedExpGolomb();
    } else if (s.pic_order_cnt_type != 2) {
        return std::nullopt;
    }
    br.ReadExpGolomb();  // max_num_ref_frames
    br.ReadFlag();       // gaps_in_frame_num_value_allowed_flag
    br.ReadExpGolomb();  // pic_width_in_mbs_minus1
    br.ReadExpGolomb();  // pic_height_in_map_units_minus1
    s.frame_mbs_only = br.ReadFlag();
    // Reading stops here because the later SPS fields do not affect the slice header.
    if (!br.ok()) return std::nullopt;
    return s;
}

// The SPS named here need not be known yet: it is looked up when a slice arrives, so a PPS may
// come before its SPS.
std::optional<H264BitstreamParser::Pps> H264BitstreamParser::ParsePps(const std::vector<uint8_t>& rbsp) {
    BitReader br(rbsp.data(), rbsp.size());
    Pps p;
    p.id = br.ReadExpGolomb();
    p.sps_id = br.ReadExpGolomb();
    if (p.id > 255 || p.sps_id > 31) return std::nullopt;
    p.entropy_coding_mode = br.ReadFlag();
    p.bottom_field_pic_order_in_frame_present = br.ReadFlag();
    const uint32_t num_slice_groups_minus1 = br.ReadExpGolomb();
    if (num_slice_groups_minus1 > 7) return std::nullopt;
    // More than one slice group brings a map whose layout depends on its type; type 1 has no
    // fields of its own.
    if (num_slice_groups_minus1 > 0) {
        const uint32_t map_type = br.ReadExpGolomb();
        if (map_type == 0) {
            for (uint32_t i = 0; i <= num_slice_groups_minus1; ++i) br.ReadExpGolomb();  // run_length_minus1
        } else if (map_type == 2) {
            for (uint32_t i = 0; i < num_slice_groups_minus1; ++i) {
                br.ReadExpGolomb();  // top_left
                br.ReadExpGolomb();  // bottom_right
            }
        } else if (map_type >= 3 && map_type <= 5) {
            br.ReadFlag();        // slice_group_change_direction_flag
            br.ReadExpGolomb();   // slice_group_change_rate_minus1
        } else if (map_type == 6) {
            const uint32_t units = br.ReadExpGolomb() + 1;  // pic_size_in_map_units_minus1 + 1
            // Bits for one group id, the base-2 logarithm rounded up: three groups need 2 bits.
            // The map holds one id for each unit.
            int bits = 0;
            while ((1u << bits) < num_slice_groups_minus1 + 1) ++bits;
            if (units > (1u << 20)) return std::nullopt;
            br.Skip(static_cast<size_t>(units) * static_cast<size_t>(bits));
        } else if (map_type > 6) {
            return std::nullopt;
        }
    }
    p.num_ref_idx_l0_default_active_minus1 = br.ReadExpGolomb();
    p.num_ref_idx_l1_default_active_minus1 = br.ReadExpGolomb();
    if (p.num_ref_idx_l0_default_active_minus1 > 31 || p.num_ref_idx_l1_default_active_minus1 > 31) return std::nullopt;
    p.weighted_pred = br.ReadFlag();
    p.weighted_bipred_idc = br.ReadBits(2);
    p.pic_init_qp_minus26 = br.ReadSignedExpGolomb();
    // A value below -26 is accepted, since the slice's delta may bring the sum back into range: 26
    // - 30 + 10 = 6. ParseSliceQp checks the sum.
    if (p.pic_init_qp_minus26 < -26 - 48 || p.pic_init_qp_minus26 > 25) return std::nullopt;
    br.ReadSignedExpGolomb();  // pic_init_qs_minus26
    br.ReadSignedExpGolomb();  // chroma_qp_index_offset
    br.ReadFlag();             // deblocking_filter_control_present_flag
    br.ReadFlag();             // constrained_intra_pred_flag
    p.redundant_pic_cnt_present = br.ReadFlag();
    if (!br.ok()) return std::nullopt;
    return p;
}

// Walks the slice header up to slice_qp_delta, with the SPS and PPS deciding which fields are
// present and how wide they are.
std::optional<int> H264BitstreamParser::ParseSliceQp(const std::vector<uint8_t>& rbsp, uint8_t nal_type, uint8_t nal_ref_idc) const {
    BitReader br(rbsp.data(), rbsp.size());
    br.ReadExpGolomb();  // first_mb_in_slice
    const uint32_t slice_type = br.ReadExpGolomb() % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
    const uint32_t pps_id = br.ReadExpGolomb();
    if (!br.ok()) return std::nullopt;
    const auto pps_it = pps_.find(pps_id);
    if (pps_it == pps_.end()) return std::nullopt;
    const Pps& pps = pps_it->second;
    const auto sps_it = sps_.find(pps.sps_id);
    if (sps_it == sps_.end()) return std::nullopt;
    const Sps& sps = sps_it->second;
    if (sps.separate_colour_plane) br.Skip(2);  // colour_plane_id
    br.Skip(sps.log2_max_frame_num);            // frame_num
    bool field_pic = false;
    if (!sps.frame_mbs_only) {
        field_pic = br.ReadFlag();
        if (field_pic) br.ReadFlag();  // bottom_field_flag
    }
    const bool idr = nal_type == H264::kIdr;
    if (idr) br.ReadExpGolomb();  // idr_pic_id
    if (sps.pic_order_cnt_type == 0) {
        br.Skip(sps.log2_max_pic_order_cnt_lsb);
        // The second count is present just for whole-frame pictures whose PPS announces it; a
        // field has its own order count.
        if (pps.bottom_field_pic_order_in_frame_present && !field_pic) br.ReadSignedExpGolomb();
    }
    if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero) {
        br.ReadSignedExpGolomb();
        if (pps.bottom_field_pic_order_in_frame_present && !field_pic) br.ReadSignedExpGolomb();
    }
    if (pps.redundant_pic_cnt_present) br.ReadExpGolomb();
    const bool p_or_sp = slice_type == 0 || slice_type == 3;
    const bool b = slice_type == 1;
    if (b) br.ReadFlag();  // direct_spatial_mv_pred_flag
    // The PPS defaults hold unless the slice overrides them. The counts set how many entries the
    // weight table has, so a wrong one would misplace the QP delta.
    uint32_t refs_l0 = pps.num_ref_idx_l0_default_active_minus1 + 1;
    uint32_t refs_l1 = pps.num_ref_idx_l1_default_active_minus1 + 1;
    if (p_or_sp || b) {
        if (br.ReadFlag()) {  // num_ref_idx_active_override_flag
            refs_l0 = br.ReadExpGolomb() + 1;
            if (b) refs_l1 = br.ReadExpGolomb() + 1;
            if (refs_l0 > 32 || refs_l1 > 32) return std::nullopt;
        }
    }
    if (slice_type != 2 && slice_type != 4) {
        SkipRefPicListModification(br);
        if (b) SkipRefPicListModification(br);
    }
    // B slices carry a table just for mode 1; in mode 2 the weights are derived and nothing is
    // sent.
    if ((pps.weighted_pred && p_or_sp) || (pps.weighted_bipred_idc == 1 && b)) {
        // Separately coded colour planes are each coded like monochrome, so the table has no
        // chroma entries.
        const uint32_t chroma_array_type = sps.separate_colour_plane ? 0 : sps.chroma_format_idc;
        SkipPredWeightTable(br, chroma_array_type, refs_l0, b ? std::optional<uint32_t>(refs_l1) : std::nullopt);
    }
    // A nal_ref_idc of 0 marks a picture not used for reference, whose header has no marking
    // fields.
    if (nal_ref_idc != 0) SkipDecRefPicMarking(br, idr);
    if (pps.entropy_coding_mode && slice_type != 2 && slice_type != 4) br.ReadExpGolomb();  // cabac_init_idc
    const int32_t delta = br.ReadSignedExpGolomb();
    if (!br.ok()) return std::nullopt;
    // Summed in 64 bits so that an extreme delta cannot overflow before the range check. With
    // pic_init_qp_minus26 = 2 and a delta of -5 the QP is 23.
    const int64_t qp = 26 + int64_t{pps.pic_init_qp_minus26} + delta;
    if (qp < 0 || qp > kMaxQp) return std::nullopt;
    return static_cast<int>(qp);
}

void H264BitstreamParser::ParseNalu(const uint8_t* data, size_t size) {
    if (size < 1) return;
    // The header byte holds the type in its low five bits and nal_ref_idc in the two above: 0x65
    // is type 5 (IDR) with nal_ref_idc 3.
    const uint8_t type = data[0] & 0x1f;
    const uint8_t ref_idc = (data[0] >> 5) & 3;
    if (type != H264::kSps && type != H264::kPps && type != H264::kSlice && type != H264::kIdr) return;
    const std::vector<uint8_t> rbsp = H264::ParseRbsp(data + 1, size - 1);
    switch (type) {
        case H264::kSps:
            // A set that does not parse leaves the earlier one with its id in place; one that does
            // replaces it for later slices.
            if (auto s = ParseSps(rbsp)) sps_[s->id] = *s;
            break;
        case H264::kPps:
            if (auto p = ParsePps(rbsp)) pps_[p->id] = *p;
            break;
        default:
            // Assigned even when empty, so a failed slice clears the older QP. With several slices
            // in a buffer, the last one counts.
            last_slice_qp_ = ParseSliceQp(rbsp, type, ref_idc);
            break;
    }
}

void H264BitstreamParser::ParseBitstream(const uint8_t* data, size_t size) {
    for (const auto& n : H264::FindNaluIndices(data, size)) ParseNalu(data + n.payload_start_offset, n.payload_size);
}

// A buffer without slices leaves the value as it was, so this may be the QP of an earlier buffer.
std::optional<int> H264BitstreamParser::GetLastSliceQp() const { return last_slice_qp_; }

}  // namespace webrtc
