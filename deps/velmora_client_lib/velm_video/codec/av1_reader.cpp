/*
 * Parses AV1 open bitstream units into plain records: unit headers, sequence and frame headers,
 * tile groups, tile lists and metadata. Each entry point returns 0, or -1 with a message in the
 * caller's Av1Error. Most fields come through a bit reader whose first failure sticks, so a parse
 * function can read on and test for failure once. Frame headers depend on earlier ones through
 * Av1ReaderState, whose eight reference slots supply sizes, order hints and saved parameters, so
 * they must be parsed in stream order with one state. The seen_frame_header flag ties a frame
 * header to its tile groups: the header sets it and the group holding the last tile clears it.
 * Tile list and metadata payload pointers refer into the caller's buffer, which must outlive them.
 */
#include "velmora_client_lib/velm_video/codec/av1_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace com::velmora::video::codec {

namespace {

constexpr char kOutOfBytes[] = "Ran out of bytes in buffer.";
// primary_ref_frame is three bits wide: 0 to 6 index ref_frame_idx, and 7 means that nothing is
// inherited from an earlier frame.
constexpr int kPrimaryRefNone = 7;
constexpr int kRefsPerFrame = 7;
constexpr int kNumRefFrames = 8;
// Reference names start at 1 and index arrays of eight whose entry 0 is intra. ref_frame_idx has
// only seven entries and starts at 0, hence the subtractions of kLastFrame.
constexpr int kLastFrame = 1, kGoldenFrame = 4, kAltrefFrame = 7;
// Fraction bits of a global motion parameter, so 1 << 16 is the value 1.0.
constexpr int kWarpedModelPrecBits = 16;
constexpr uint32_t kMaxTileCols = 64, kMaxTileRows = 64;
// A forced setting is one bit, 0 or 1; 2 lies outside that range and tells the frame header to
// read its own bit.
constexpr int kSelect = 2;  // SELECT_SCREEN_CONTENT_TOOLS and SELECT_INTEGER_MV

// Does nothing when the caller gave no error buffer, so an error record is optional. vsnprintf
// cuts a long message to the capacity and still ends it with a null.
int vformat(Av1Error* error, const char* format, va_list arguments)
{
    if (error && error->text && error->capacity > 0) std::vsnprintf(error->text, error->capacity, format, arguments);
    return -1;
}

// Returns -1 so that a caller can report and leave in one statement.
int fail(Av1Error* error, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vformat(error, format, arguments);
    va_end(arguments);
    return -1;
}

// Up to 8 bytes of 7 bits, least significant group first; the eighth byte ends the value whatever its top bit.
int read_leb128(const uint8_t* data, size_t size, uint64_t* value, size_t* length, Av1Error* error)
{
    // Bytes E5 8E 26 give 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485, with a
    // length of 3.
    uint64_t result = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (i >= size) return fail(error, "Buffer too short to read leb128 value.");
        // The cast comes before the shift because the last group moves by 49 bits, which an int
        // cannot hold.
        result |= static_cast<uint64_t>(data[i] & 0x7f) << (i * 7);
        if (!(data[i] & 0x80) || i == 7) {
            *value = result;
            *length = i + 1;
            return 0;
        }
    }
    return -1;  // not reached
}

// Most significant bit first. The first failure sticks: later reads give 0 and the first message is kept, so
// a parse can run on and be checked where the caller needs to know.
class BitReader {
public:
    // A null pointer counts as an empty buffer, so the first read fails instead of touching
    // memory.
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    // Reads n bits, at most 32, as an unsigned number. All n bits must be there before the
    // position moves, so a read that fails consumes nothing. With the byte A5 (1010 0101) and
    // position 2, f(3) takes bits 1, 0, 0 and returns 4.
    uint32_t f(int n)
    {
        if (failed_) return 0;
        if (n == 0) return 0;
        // The position never passes the end of the data, so this unsigned subtraction cannot wrap.
        if (size_ * 8 - position_ < static_cast<size_t>(n)) {
            Fail("%s", kOutOfBytes);
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < n; ++i, ++position_)
            value = (value << 1) | ((data_[position_ >> 3] >> (7 - (position_ & 7))) & 1);
        return static_cast<uint32_t>(value);
    }
    bool flag() { return f(1) != 0; }

    // Variable length code: count zeros up to the first one bit, then read that many more bits.
    // The bits 00101 have two leading zeros and then 01, so the value is 4 - 1 + 1 = 4. A run of
    // 32 zeros is an error.
    uint32_t uvlc()
    {
        int leading_zeros = 0;
        // A failed read returns 0, which looks like one more leading zero, so the failure is
        // tested as well.
        while (!failed_ && !flag()) {
            if (++leading_zeros == 32) {
                Fail("Invalid VLC.");
                return 0;
            }
        }
        if (failed_) return 0;
        return static_cast<uint32_t>((uint64_t{1} << leading_zeros) - 1 + f(leading_zeros));
    }

    // Two's complement number of n bits. With n = 7 the sign mask is 64, so 127 becomes 127 - 128
    // = -1, and the range is -64 to 63.
    int32_t su(int n)
    {
        int32_t value = static_cast<int32_t>(f(n));
        const int32_t sign_mask = int32_t{1} << (n - 1);
        if (value & sign_mask) value -= 2 * sign_mask;
        return value;
    }

    // Reads a value from 0 to n - 1, spending one bit less on the smallest ones. For n = 5, w is 3
    // and m is 3: two bits giving 0, 1 or 2 are the value itself, while 3 takes an extra bit and
    // becomes 6 - 3 + 0 = 3 or 6 - 3 + 1 = 4. With n of 0 or 1 nothing is read.
    uint32_t ns(uint32_t n)
    {
        if (n <= 1) return 0;
        int w = 0;
        for (uint32_t x = n; x != 0; x >>= 1) ++w;
        const uint32_t m = (uint32_t{1} << w) - n;
        const uint32_t v = f(w - 1);
        if (v < m) return v;
        const uint32_t extra_bit = f(1);
        return (v << 1) - m + extra_bit;
    }

    uint64_t le(int n)
    {
        uint64_t t = 0;
        for (int i = 0; i < n; ++i) t += static_cast<uint64_t>(f(8)) << (i * 8);
        return t;
    }

    // Rounds up to a byte boundary: position 9 becomes 16, and 16 stays where it is.
    void byte_alignment() { position_ = std::min(size_ * 8, (position_ + 7) & ~size_t{7}); }

    void Fail(const char* format, ...)
    {
        if (failed_) return;
        failed_ = true;
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message_, sizeof message_, format, arguments);
        va_end(arguments);
    }
    // Puts `prefix` in front of the kept message.
    void Prefix(const char* prefix)
    {
        // The message is copied out first because snprintf must not read from the buffer it is
        // writing to.
        char inner[sizeof message_];
        std::memcpy(inner, message_, sizeof inner);
        std::snprintf(message_, sizeof message_, "%s%s", prefix, inner);
    }

    bool failed() const { return failed_; }
    // The message goes in as an argument, not as the format, so a percent sign inside it is
    // printed as it stands.
    int Report(Av1Error* error) const { return fail(error, "%s", message_); }
    size_t position() const { return position_; }
    size_t bytes_left() const { return size_ - (position_ + 7) / 8; }

private:
    const uint8_t* data_;
    size_t size_;
    // Counted in bits from the start of the data.
    size_t position_ = 0;
    bool failed_ = false;
    char message_[1024] = {};
};

// ---- sequence header ----

void color_config(BitReader& r, Av1SequenceHeader& s)
{
    // Only profile 2 with high_bitdepth set codes the twelve_bit flag: both flags give 12 bits,
    // high_bitdepth alone gives 10 and neither gives 8. NumPlanes, BitDepth and the subsampling
    // set here decide which fields later headers contain.
    s.high_bitdepth = r.f(1);
    s.twelve_bit = 0;
    if (s.seq_profile == 2 && s.high_bitdepth) {
        s.twelve_bit = r.f(1);
        s.BitDepth = s.twelve_bit ? 12 : 10;
    } else {
        s.BitDepth = s.high_bitdepth ? 10 : 8;
    }
    // Profile 1 always has chroma, so no bit is spent on it. Reading one here would shift every
    // later field.
    s.mono_chrome = s.seq_profile == 1 ? 0 : r.f(1);
    s.NumPlanes = s.mono_chrome ? 1 : 3;
    s.color_description_present_flag = r.f(1);
    if (s.color_description_present_flag) {
        s.color_primaries = r.f(8);
        s.transfer_characteristics = r.f(8);
        s.matrix_coefficients = r.f(8);
    } else {
        // With no description coded all three become 2, so the 1, 13, 0 test further down cannot
        // match and color_range is read from the stream.
        s.color_primaries = 2;
        s.transfer_characteristics = 2;
        s.matrix_coefficients = 2;
    }
    s.chroma_sample_position = 0;
    // A monochrome stream codes none of the chroma fields below. Both subsampling flags are still
    // given a value, so the record holds none left from earlier use.
    if (s.mono_chrome) {
        s.color_range = r.f(1);
        s.subsampling_x = s.subsampling_y = 1;
        s.separate_uv_delta_q = 0;
        return;
    }
    // This one combination implies color_range 1 and chroma at full resolution, so neither is
    // read.
    if (s.color_primaries == 1 && s.transfer_characteristics == 13 && s.matrix_coefficients == 0) {
        s.color_range = 1;
        s.subsampling_x = s.subsampling_y = 0;
    } else {
        s.color_range = r.f(1);
        // The profile fixes the subsampling: 4:2:0 for profile 0 and 4:4:4 for profile 1.
        // Otherwise 12-bit streams code it and the other depths are 4:2:2.
        if (s.seq_profile == 0) {
            s.subsampling_x = s.subsampling_y = 1;
        } else if (s.seq_profile == 1) {
            s.subsampling_x = s.subsampling_y = 0;
        } else if (s.BitDepth == 12) {
            s.subsampling_x = r.f(1);
            // The vertical flag is coded only when the horizontal one is set, so vertical
            // subsampling alone cannot be expressed.
            s.subsampling_y = s.subsampling_x ? r.f(1) : 0;
        } else {
            s.subsampling_x = 1;
            s.subsampling_y = 0;
        }
        if (s.subsampling_x && s.subsampling_y) s.chroma_sample_position = r.f(2);
    }
    s.separate_uv_delta_q = r.f(1);
}

// The reads follow the order of the bitstream, and many flags decide whether a later field exists.
// Moving or skipping one read changes the meaning of everything after it.
void sequence_header_obu(BitReader& r, Av1SequenceHeader& s)
{
    s.seq_profile = r.f(3);
    s.still_picture = r.f(1);
    s.reduced_still_picture_header = r.f(1);
    // A reduced header describes one operating point without timing or decoder model. Those fields
    // are set by hand because frame headers test them later.
    if (s.reduced_still_picture_header) {
        s.timing_info_present_flag = 0;
        s.decoder_model_info_present_flag = 0;
        s.initial_display_delay_present_flag = 0;
        s.operating_points_cnt_minus_1 = 0;
        s.operating_point_idc[0] = 0;
        s.seq_level_idx[0] = r.f(5);
        s.seq_tier[0] = 0;
        s.decoder_model_present_for_this_op[0] = 0;
        s.initial_display_delay_present_for_this_op[0] = 0;
    } else {
        s.timing_info_present_flag = r.f(1);
        if (s.timing_info_present_flag) {
            s.num_units_in_display_tick = r.f(32);
            s.time_scale = r.f(32);
            s.equal_picture_interval = r.f(1);
            if (s.equal_picture_interval) s.num_ticks_per_picture_minus_1 = r.uvlc();
            s.decoder_model_info_present_flag = r.f(1);
            if (s.decoder_model_info_present_flag) {
                s.buffer_delay_length_minus_1 = r.f(5);
                s.num_units_in_decoding_tick = r.f(32);
                s.buffer_removal_time_length_minus_1 = r.f(5);
                s.frame_presentation_time_length_minus_1 = r.f(5);
            }
        } else {
            s.decoder_model_info_present_flag = 0;
        }
        s.initial_display_delay_present_flag = r.f(1);
        s.operating_points_cnt_minus_1 = r.f(5);
        // The count minus 1 has five bits, so there are at most 32 operating points.
        for (int i = 0; i <= s.operating_points_cnt_minus_1; ++i) {
            s.operating_point_idc[i] = r.f(12);
            s.seq_level_idx[i] = r.f(5);
            // The tier bit exists only for level indexes above 7; lower levels have tier 0.
            s.seq_tier[i] = s.seq_level_idx[i] > 7 ? r.f(1) : 0;
            if (s.decoder_model_info_present_flag) {
                s.decoder_model_present_for_this_op[i] = r.f(1);
                if (s.decoder_model_present_for_this_op[i]) {
                    // The delays share one width of 1 to 32 bits, coded once with the decoder
                    // model. It is known here because this branch needs
                    // decoder_model_info_present_flag.
                    const int n = s.buffer_delay_length_minus_1 + 1;
                    s.decoder_buffer_delay[i] = r.f(n);
                    s.encoder_buffer_delay[i] = r.f(n);
                    s.low_delay_mode_flag[i] = r.f(1);
                }
            } else {
                s.decoder_model_present_for_this_op[i] = 0;
            }
            if (s.initial_display_delay_present_flag) {
                s.initial_display_delay_present_for_this_op[i] = r.f(1);
                if (s.initial_display_delay_present_for_this_op[i]) s.initial_display_delay_minus_1[i] = r.f(4);
            }
        }
    }
    s.frame_width_bits_minus_1 = r.f(4);
    s.frame_height_bits_minus_1 = r.f(4);
    // The sizes are coded in as many bits as the two fields above say. With
    // frame_width_bits_minus_1 of 10, eleven bits are read, and 1919 stands for a width of 1920. A
    // frame header that overrides the size uses the same bit counts.
    s.max_frame_width_minus_1 = r.f(s.frame_width_bits_minus_1 + 1);
    s.max_frame_height_minus_1 = r.f(s.frame_height_bits_minus_1 + 1);
    s.frame_id_numbers_present_flag = s.reduced_still_picture_header ? 0 : r.f(1);
    if (s.frame_id_numbers_present_flag) {
        s.delta_frame_id_length_minus_2 = r.f(4);
        s.additional_frame_id_length_minus_1 = r.f(3);
    }
    s.use_128x128_superblock = r.f(1);
    s.enable_filter_intra = r.f(1);
    s.enable_intra_edge_filter = r.f(1);
    if (s.reduced_still_picture_header) {
        s.enable_interintra_compound = s.enable_masked_compound = s.enable_warped_motion = 0;
        s.enable_dual_filter = s.enable_order_hint = s.enable_jnt_comp = s.enable_ref_frame_mvs = 0;
        // With no sequence-wide choice coded, both settings are left to the frame header.
        s.seq_force_screen_content_tools = kSelect;
        s.seq_force_integer_mv = kSelect;
        s.OrderHintBits = 0;
    } else {
        s.enable_interintra_compound = r.f(1);
        s.enable_masked_compound = r.f(1);
        s.enable_warped_motion = r.f(1);
        s.enable_dual_filter = r.f(1);
        s.enable_order_hint = r.f(1);
        if (s.enable_order_hint) {
            s.enable_jnt_comp = r.f(1);
            s.enable_ref_frame_mvs = r.f(1);
        } else {
            s.enable_jnt_comp = s.enable_ref_frame_mvs = 0;
        }
        s.seq_choose_screen_content_tools = r.f(1);
        // A set choose bit leaves the decision to each frame; otherwise the next bit is the value
        // forced on all of them.
        s.seq_force_screen_content_tools = s.seq_choose_screen_content_tools ? kSelect : r.f(1);
        if (s.seq_force_screen_content_tools > 0) {
            s.seq_choose_integer_mv = r.f(1);
            s.seq_force_integer_mv = s.seq_choose_integer_mv ? kSelect : r.f(1);
        } else {
            // No bit is coded here. Frames of such a sequence have screen content tools off and
            // set force_integer_mv without looking at this value.
            s.seq_force_integer_mv = kSelect;
        }
        if (s.enable_order_hint) {
            s.order_hint_bits_minus_1 = r.f(3);
            // From 1 to 8 bits. Without order hints the count is 0, and reading zero bits gives an
            // order hint of 0.
            s.OrderHintBits = s.order_hint_bits_minus_1 + 1;
        } else {
            s.OrderHintBits = 0;
        }
    }
    s.enable_superres = r.f(1);
    s.enable_cdef = r.f(1);
    s.enable_restoration = r.f(1);
    color_config(r, s);
    s.film_grain_params_present = r.f(1);
}

// ---- frame header ----

// What a frame header's parse works with beyond the record.
struct FrameContext {
    // The first four members are references, so the parse writes straight into the caller's state
    // and header. av1_parse_frame_header fills the members by position, so their order must match
    // its initialiser.
    BitReader& r;
    const Av1SequenceHeader& s;
    Av1ReaderState& st;
    Av1FrameHeader& fh;
    int temporal_id, spatial_id;
    bool FrameIsIntra = false;
    // Frame size in units of 4 by 4 luma samples, set by compute_image_size once superres has
    // fixed the coded width.
    uint32_t MiCols = 0, MiRows = 0;
    // Indexed by segment, then by feature. These start from defaults or from a reference slot, may
    // be replaced by segmentation_params, and are saved by reference_update.
    uint8_t FeatureEnabled[8][8] = {};
    int16_t FeatureData[8][8] = {};
    // The values that coded global motion parameters are differences from; entry 0 belongs to
    // intra and is not used for prediction.
    int32_t PrevGmParams[8][6] = {};
    bool CodedLossless = false, AllLossless = false;
    int idLen = 0;
};

// Signed distance from b to a for hints that wrap round: positive when a is later. With 4 bits, a
// = 1 and b = 14, the difference -13 gives (-13 & 7) - (-13 & 8) = 3 - 0 = 3, since 14 is followed
// by 15, 0 and 1. Without order hints the result is 0, which also avoids a shift by -1.
int get_relative_dist(const Av1SequenceHeader& s, uint32_t a, uint32_t b)
{
    if (!s.enable_order_hint) return 0;
    const int bits = s.OrderHintBits;
    int diff = static_cast<int>(a) - static_cast<int>(b);
    const int m = 1 << (bits - 1);
    return (diff & (m - 1)) - (diff & m);
}

// Smallest k for which block_size << k reaches target: tile_log2(1, 5) is 3. block_size must not
// be 0, or the loop would not end; the 64-bit shift keeps large values from wrapping.
uint32_t tile_log2(uint32_t block_size, uint32_t target)
{
    uint32_t k = 0;
    while ((static_cast<uint64_t>(block_size) << k) < target) ++k;
    return k;
}

// Expects the full width in FrameWidth and reduces it to the coded width. A denominator of 8 means
// no scaling, and coded values give 9 to 16. For 1920 and coded_denom 7 the result is (15360 + 8)
// / 16 = 960, with 1920 kept in UpscaledWidth.
void superres_params(FrameContext& c)
{
    c.fh.use_superres = c.s.enable_superres ? c.r.f(1) : 0;
    uint32_t denom = 8;
    if (c.fh.use_superres) {
        c.fh.coded_denom = c.r.f(3);
        denom = c.fh.coded_denom + 9;
    }
    c.fh.UpscaledWidth = c.fh.FrameWidth;
    c.fh.FrameWidth = (c.fh.UpscaledWidth * 8 + denom / 2) / denom;
}

// Rounds up to whole 8 by 8 blocks, so both counts are even: 1920 by 1080 gives 480 and 2 * 135 =
// 270.
void compute_image_size(FrameContext& c)
{
    c.MiCols = 2 * ((c.fh.FrameWidth + 7) >> 3);
    c.MiRows = 2 * ((c.fh.FrameHeight + 7) >> 3);
}

// Without the override flag the frame takes the sequence's maximum size. Superres comes before the
// block counts because it changes FrameWidth.
void frame_size(FrameContext& c)
{
    if (c.fh.frame_size_override_flag) {
        c.fh.frame_width_minus_1 = c.r.f(c.s.frame_width_bits_minus_1 + 1);
        c.fh.frame_height_minus_1 = c.r.f(c.s.frame_height_bits_minus_1 + 1);
        c.fh.FrameWidth = c.fh.frame_width_minus_1 + 1;
        c.fh.FrameHeight = c.fh.frame_height_minus_1 + 1;
    } else {
        c.fh.FrameWidth = c.s.max_frame_width_minus_1 + 1;
        c.fh.FrameHeight = c.s.max_frame_height_minus_1 + 1;
    }
    superres_params(c);
    compute_image_size(c);
}

// The default is the width before superres reduction, so superres_params must already have run.
void render_size(FrameContext& c)
{
    c.fh.render_and_frame_size_different = c.r.f(1);
    if (c.fh.render_and_frame_size_different) {
        c.fh.render_width_minus_1 = c.r.f(16);
        c.fh.render_height_minus_1 = c.r.f(16);
        c.fh.RenderWidth = c.fh.render_width_minus_1 + 1u;
        c.fh.RenderHeight = c.fh.render_height_minus_1 + 1u;
    } else {
        c.fh.RenderWidth = c.fh.UpscaledWidth;
        c.fh.RenderHeight = c.fh.FrameHeight;
    }
}

// Reads up to seven flags; the first one set names the reference whose size is reused.
// ref_frame_idx must be filled in beforehand.
void frame_size_with_refs(FrameContext& c)
{
    for (int i = 0; i < kRefsPerFrame; ++i) {
        c.fh.found_ref = c.r.f(1);
        if (c.fh.found_ref) {
            const int slot = c.fh.ref_frame_idx[i];
            c.fh.UpscaledWidth = c.st.RefUpscaledWidth[slot];
            // The slot holds the width before any reduction, because each frame codes its own
            // superres scale, which superres_params then applies.
            c.fh.FrameWidth = c.fh.UpscaledWidth;
            c.fh.FrameHeight = c.st.RefFrameHeight[slot];
            c.fh.RenderWidth = c.st.RefRenderWidth[slot];
            c.fh.RenderHeight = c.st.RefRenderHeight[slot];
            break;
        }
    }
    // With no match the size is coded in full. This function is called only with the override flag
    // set, so frame_size reads both dimensions.
    if (!c.fh.found_ref) {
        frame_size(c);
        render_size(c);
    } else {
        superres_params(c);
        compute_image_size(c);
    }
}

// Chooses the seven references from the last and golden ones and the slots' order hints.
void set_frame_refs(FrameContext& c)
{
    // Entries stay at -1 until a slot is chosen, which lets the later passes see what is still
    // open.
    int8_t ref_frame_idx[kRefsPerFrame];
    std::fill(ref_frame_idx, ref_frame_idx + kRefsPerFrame, -1);
    ref_frame_idx[0] = static_cast<int8_t>(c.fh.last_frame_idx);
    ref_frame_idx[kGoldenFrame - kLastFrame] = static_cast<int8_t>(c.fh.gold_frame_idx);
    bool used[kNumRefFrames] = {};
    used[c.fh.last_frame_idx] = true;
    used[c.fh.gold_frame_idx] = true;
    // Hints are shifted so that the current frame sits in the middle and plain comparison works
    // despite wrapping. With 4 bits the middle is 8: a slot three frames earlier gets 5 and one
    // two frames later gets 10. OrderHintBits must be above 0, which holds because the caller
    // requires enable_order_hint.
    const int cur_frame_hint = 1 << (c.s.OrderHintBits - 1);
    int shifted[kNumRefFrames];
    for (int i = 0; i < kNumRefFrames; ++i)
        shifted[i] = cur_frame_hint + get_relative_dist(c.s, c.st.RefOrderHint[i], c.fh.OrderHint);
    // Both coded references must lie before the current frame.
    if (shifted[c.fh.last_frame_idx] >= cur_frame_hint || shifted[c.fh.gold_frame_idx] >= cur_frame_hint) {
        c.r.Fail("Failed to set frame refs: %s",
                 "(lastOrderHint >= curFrameHint || goldOrderHint >= curFrameHint) not allowed.");
        return;
    }
    // Returns an unused slot, or -1 when none fits. The backward side holds hints at or after the
    // current frame, the other side those before it. On equal hints a search for the latest takes
    // the higher slot, and a search for the earliest takes the lower one.
    auto find = [&](bool backward, bool latest) {
        int ref = -1, best = 0;
        for (int i = 0; i < kNumRefFrames; ++i) {
            const int hint = shifted[i];
            if (used[i] || (backward ? hint < cur_frame_hint : hint >= cur_frame_hint)) continue;
            if (ref < 0 || (latest ? hint >= best : hint < best)) {
                ref = i;
                best = hint;
            }
        }
        return ref;
    };
    // A result of -1 leaves the entry open for a later pass. Marking the slot keeps the next
    // search from returning it again.
    auto take = [&](int kind, int ref) {
        if (ref < 0) return;
        ref_frame_idx[kind - kLastFrame] = static_cast<int8_t>(ref);
        used[ref] = true;
    };
    // The furthest later frame goes first, then the two nearest of those left. Each call removes a
    // slot from the next search, so the order of these three lines decides the result.
    take(kAltrefFrame, find(true, true));
    take(5 /* BWDREF */, find(true, false));
    take(6 /* ALTREF2 */, find(true, false));
    // Entries still open get the most recent earlier frames, nearest first, in this fixed order of
    // names.
    for (int kind : {2, 3, 5, 6, 7})  // LAST2, LAST3, BWDREF, ALTREF2, ALTREF
        if (ref_frame_idx[kind - kLastFrame] < 0) take(kind, find(false, true));
    // When unused slots before the current frame run out, the earliest slot of all eight fills the
    // remaining entries, even if it is already in use, so every entry ends with a valid index.
    int ref = -1, earliest = 0;
    for (int i = 0; i < kNumRefFrames; ++i) {
        if (ref < 0 || shifted[i] < earliest) {
            ref = i;
            earliest = shifted[i];
        }
    }
    for (int i = 0; i < kRefsPerFrame; ++i) {
        if (ref_frame_idx[i] < 0) ref_frame_idx[i] = static_cast<int8_t>(ref);
        c.fh.ref_frame_idx[i] = static_cast<uint8_t>(ref_frame_idx[i]);
    }
}

// Intra +1, golden and the two alt references -1, the rest 0; no mode deltas.
void default_loop_filter_deltas(Av1FrameHeader& fh)
{
    static const int8_t ref_deltas[8] = {1, 0, 0, 0, -1, 0, -1, -1};
    std::memcpy(fh.loop_filter_ref_deltas, ref_deltas, sizeof ref_deltas);
    fh.loop_filter_mode_deltas[0] = fh.loop_filter_mode_deltas[1] = 0;
}

// Starting values for a frame that inherits nothing: no segmentation features, and an identity
// warp as the global motion base. Entries 2 and 5 are the diagonal and hold 1.0; the others are 0.
void setup_past_independence(FrameContext& c)
{
    std::memset(c.FeatureEnabled, 0, sizeof c.FeatureEnabled);
    std::memset(c.FeatureData, 0, sizeof c.FeatureData);
    for (int ref = kLastFrame; ref <= kAltrefFrame; ++ref)
        for (int i = 0; i < 6; ++i) c.PrevGmParams[ref][i] = i % 3 == 2 ? 1 << kWarpedModelPrecBits : 0;
    default_loop_filter_deltas(c.fh);
}

// Loads the starting values from the slot behind primary_ref_frame. That field indexes
// ref_frame_idx and is not itself a slot: 2 with ref_frame_idx[2] = 5 loads slot 5. It is 0 to 6
// here, since the caller handles 7 separately.
void load_previous(FrameContext& c)
{
    const int slot = c.fh.ref_frame_idx[c.fh.primary_ref_frame];
    std::memcpy(c.PrevGmParams, c.st.saved_gm_params[slot], sizeof c.PrevGmParams);
    std::memcpy(c.fh.loop_filter_ref_deltas, c.st.saved_loop_filter_ref_deltas[slot], 8);
    std::memcpy(c.fh.loop_filter_mode_deltas, c.st.saved_loop_filter_mode_deltas[slot], 2);
    std::memcpy(c.FeatureEnabled, c.st.saved_feature_enabled[slot], sizeof c.FeatureEnabled);
    std::memcpy(c.FeatureData, c.st.saved_feature_data[slot], sizeof c.FeatureData);
}

// Works out the limits on tile size and count in superblocks, then reads either an even layout or
// explicit widths and heights. The block counts must be set, because the limits decide how many
// bits are present.
void tile_info(FrameContext& c)
{
    BitReader& r = c.r;
    Av1FrameHeader& fh = c.fh;
    const bool big = c.s.use_128x128_superblock;
    // A superblock spans 16 or 32 of the 4-sample units. For 480 columns that is 30 superblocks of
    // 64 samples or 15 of 128.
    const uint32_t sb_cols = big ? (c.MiCols + 31) >> 5 : (c.MiCols + 15) >> 4;
    const uint32_t sb_rows = big ? (c.MiRows + 31) >> 5 : (c.MiRows + 15) >> 4;
    const int sb_shift = big ? 5 : 4;
    const int sb_size = sb_shift + 2;
    // A tile is at most 4096 samples wide: 64 small superblocks or 32 large ones. The area limit
    // below comes to 2304 small or 576 large ones.
    const uint32_t max_tile_width_sb = 4096 >> sb_size;
    uint32_t max_tile_area_sb = (4096 * 2304) >> (2 * sb_size);
    const uint32_t min_log2_tile_cols = tile_log2(max_tile_width_sb, sb_cols);
    const uint32_t max_log2_tile_cols = tile_log2(1, std::min(sb_cols, kMaxTileCols));
    const uint32_t max_log2_tile_rows = tile_log2(1, std::min(sb_rows, kMaxTileRows));
    // The area limit can demand more tiles than the width limit alone, so the larger requirement
    // counts.
    const uint32_t min_log2_tiles = std::max(min_log2_tile_cols, tile_log2(max_tile_area_sb, sb_rows * sb_cols));
    fh.uniform_tile_spacing_flag = r.f(1);
    if (fh.uniform_tile_spacing_flag) {
        // Each one bit doubles the number of columns. A zero bit ends the run, and so does
        // reaching the maximum, where no bit is read.
        fh.TileColsLog2 = min_log2_tile_cols;
        while (fh.TileColsLog2 < max_log2_tile_cols && r.flag()) ++fh.TileColsLog2;
        const uint32_t tile_width_sb = (sb_cols + (1u << fh.TileColsLog2) - 1) >> fh.TileColsLog2;
        // The count can be lower than the power of two: 17 superblocks with a log2 of 3 give tiles
        // of (17 + 7) >> 3 = 3 and only 6 of them. The log2 stays 3, and later fields use it for
        // their bit counts. The test avoids dividing by 0 for an empty frame.
        fh.TileCols = tile_width_sb ? (sb_cols + tile_width_sb - 1) / tile_width_sb : 0;
        // The rows must supply whatever part of the minimum tile count the columns did not.
        const uint32_t min_log2_tile_rows = min_log2_tiles > fh.TileColsLog2 ? min_log2_tiles - fh.TileColsLog2 : 0;
        fh.TileRowsLog2 = min_log2_tile_rows;
        while (fh.TileRowsLog2 < max_log2_tile_rows && r.flag()) ++fh.TileRowsLog2;
        const uint32_t tile_height_sb = (sb_rows + (1u << fh.TileRowsLog2) - 1) >> fh.TileRowsLog2;
        fh.TileRows = tile_height_sb ? (sb_rows + tile_height_sb - 1) / tile_height_sb : 0;
    } else {
        uint32_t widest_tile_sb = 0, i = 0;
        // Each width is coded against the smaller of the remaining columns and the maximum, so the
        // widths add up to exactly sb_cols.
        for (uint32_t start_sb = 0; start_sb < sb_cols && !r.failed(); ++i) {
            if (i == kMaxTileCols) return r.Fail("Too many tile columns.");
            const uint32_t size_sb = r.ns(std::min(sb_cols - start_sb, max_tile_width_sb)) + 1;
            if (r.failed()) return r.Prefix("Couldn't read width_in_sbs_minus_1: ");
            widest_tile_sb = std::max(size_sb, widest_tile_sb);
            start_sb += size_sb;
        }
        fh.TileCols = i;
        fh.TileColsLog2 = tile_log2(1, fh.TileCols);
        // Explicit layouts derive the height limit from the widest column. With 120 by 68 small
        // superblocks, min_log2_tiles is 2, so the area is 8160 >> 3 = 1020; a widest column of 60
        // then allows 17 rows per tile. The limit is kept at 1 or more so that each tile makes
        // progress.
        max_tile_area_sb = min_log2_tiles > 0 ? (sb_rows * sb_cols) >> (min_log2_tiles + 1) : sb_rows * sb_cols;
        const uint32_t max_tile_height_sb = std::max<uint32_t>(widest_tile_sb ? max_tile_area_sb / widest_tile_sb : 0, 1);
        i = 0;
        for (uint32_t start_sb = 0; start_sb < sb_rows && !r.failed(); ++i) {
            if (i == kMaxTileRows) return r.Fail("Too many tile rows.");
            const uint32_t size_sb = r.ns(std::min(sb_rows - start_sb, max_tile_height_sb)) + 1;
            if (r.failed()) return r.Prefix("Couldn't read height_in_sbs_minus_1: ");
            start_sb += size_sb;
        }
        fh.TileRows = i;
        fh.TileRowsLog2 = tile_log2(1, fh.TileRows);
    }
    // Holds for both layouts and bounds the product to the 4096 tiles that av1_parse_tile_group
    // accepts.
    if (fh.TileCols > kMaxTileCols || fh.TileRows > kMaxTileRows) return r.Fail("Too many tiles.");
    if (fh.TileColsLog2 > 0 || fh.TileRowsLog2 > 0) {
        // A tile number takes the two logarithms together, at most 12 bits. A single tile needs
        // neither this nor a tile size field.
        fh.context_update_tile_id = r.f(static_cast<int>(fh.TileRowsLog2 + fh.TileColsLog2));
        fh.tile_size_bytes_minus_1 = r.f(2);
    } else {
        fh.context_update_tile_id = 0;
    }
}

// One flag, then a signed value from -64 to 63 if it is set.
int read_delta_q(BitReader& r) { return r.flag() ? r.su(7) : 0; }

// base_q_idx and the quantiser matrices; the five DeltaQ values go to `deltas` (Y DC, U DC, U AC, V DC, V AC).
void quantization_params(FrameContext& c, int deltas[5])
{
    BitReader& r = c.r;
    Av1FrameHeader& fh = c.fh;
    fh.base_q_idx = r.f(8);
    deltas[0] = read_delta_q(r);  // DeltaQYDc
    // Cleared first because a monochrome frame codes no chroma deltas, and the lossless test looks
    // at all five.
    deltas[1] = deltas[2] = deltas[3] = deltas[4] = 0;
    if (c.s.NumPlanes > 1) {
        fh.diff_uv_delta = c.s.separate_uv_delta_q ? r.f(1) : 0;
        deltas[1] = read_delta_q(r);  // DeltaQUDc
        deltas[2] = read_delta_q(r);  // DeltaQUAc
        if (fh.diff_uv_delta) {
            deltas[3] = read_delta_q(r);
            deltas[4] = read_delta_q(r);
        } else {
            deltas[3] = deltas[1];
            deltas[4] = deltas[2];
        }
    } else {
        fh.diff_uv_delta = 0;
    }
    fh.using_qmatrix = r.f(1);
    if (fh.using_qmatrix) {
        fh.qm_y = r.f(4);
        fh.qm_u = r.f(4);
        // Without separate chroma deltas V shares U's matrix and no bits are read for it.
        fh.qm_v = c.s.separate_uv_delta_q ? r.f(4) : fh.qm_u;
    }
}

// Runs after setup_past_independence or load_previous, because data that is not updated stays as
// they left it.
void segmentation_params(FrameContext& c)
{
    // Per feature: magnitude bits, whether a sign bit is added, and the limit. The last two
    // features have no value, and f(0) returns 0 for them without reading.
    static const int bits[8] = {8, 6, 6, 6, 6, 3, 0, 0};
    static const bool is_signed[8] = {true, true, true, true, true, false, false, false};
    static const int max[8] = {255, 63, 63, 63, 63, 7, 0, 0};
    BitReader& r = c.r;
    Av1FrameHeader& fh = c.fh;
    fh.segmentation_enabled = r.f(1);
    if (!fh.segmentation_enabled) {
        std::memset(c.FeatureEnabled, 0, sizeof c.FeatureEnabled);
        std::memset(c.FeatureData, 0, sizeof c.FeatureData);
        return;
    }
    // With no earlier frame to inherit from, map and data must be new, so the flags are implied
    // rather than read.
    if (fh.primary_ref_frame == kPrimaryRefNone) {
        fh.segmentation_update_map = 1;
        fh.segmentation_temporal_update = 0;
        fh.segmentation_update_data = 1;
    } else {
        fh.segmentation_update_map = r.f(1);
        fh.segmentation_temporal_update = fh.segmentation_update_map ? r.f(1) : 0;
        fh.segmentation_update_data = r.f(1);
    }
    // The features loaded from the reference slot stay in force.
    if (!fh.segmentation_update_data) return;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            // A disabled feature stores 0. An enabled one is clamped because the code can reach
            // past the limit: feature 1 reads 7 bits signed, so -64 becomes -63.
            int clipped = 0;
            c.FeatureEnabled[i][j] = r.f(1);
            if (c.FeatureEnabled[i][j]) {
                if (is_signed[j])
                    clipped = std::clamp(r.su(1 + bits[j]), -max[j], max[j]);
                else
                    clipped = std::clamp(static_cast<int>(r.f(bits[j])), 0, max[j]);
            }
            c.FeatureData[i][j] = static_cast<int16_t>(clipped);
        }
    }
}

// Depends on CodedLossless and allow_intrabc, so both must be final. When filtering is off the
// deltas still go back to their defaults, since reference_update saves them for later frames.
void loop_filter_params(FrameContext& c)
{
    BitReader& r = c.r;
    Av1FrameHeader& fh = c.fh;
    if (c.CodedLossless || fh.allow_intrabc) {
        fh.loop_filter_level[0] = fh.loop_filter_level[1] = 0;
        default_loop_filter_deltas(fh);
        return;
    }
    fh.loop_filter_level[0] = r.f(6);
    fh.loop_filter_level[1] = r.f(6);
    // Chroma levels are coded only if a luma level is set.
    if (c.s.NumPlanes > 1 && (fh.loop_filter_level[0] || fh.loop_filter_level[1])) {
        fh.loop_filter_level[2] = r.f(6);
        fh.loop_filter_level[3] = r.f(6);
    }
    fh.loop_filter_sharpness = r.f(3);
    fh.loop_filter_delta_enabled = r.f(1);
    if (!fh.loop_filter_delta_enabled) return;
    fh.loop_filter_delta_update = r.f(1);
    if (!fh.loop_filter_delta_update) return;
    // Only flagged deltas change; the others keep the default or inherited value.
    for (int i = 0; i < 8; ++i)
        if (r.flag()) fh.loop_filter_ref_deltas[i] = static_cast<int8_t>(r.su(7));
    for (int i = 0; i < 2; ++i)
        if (r.flag()) fh.loop_filter_mode_deltas[i] = static_cast<int8_t>(r.su(7));
}

// When the filter is off it leaves one entry of zero strength. cdef_bits of 0 means one entry, not
// none.
void cdef_params(FrameContext& c)
{
    BitReader& r = c.r;
    Av1FrameHeader& fh = c.fh;
    if (c.CodedLossless || fh.allow_intrabc || !c.s.enable_cdef) {
        fh.cdef_bits = 0;
        fh.cdef_y_pri_strength[0] = fh.cdef_y_sec_strength[0] = 0;
        fh.cdef_uv_pri_strength[0] = fh.cdef_uv_sec_strength[0] = 0;
        fh.cdef_damping_minus_3 = 0;
        return;
    }
    fh.cdef_damping_minus_3 = r.f(2);
    fh.cdef_bits = r.f(2);
    // Two bits give 1, 2, 4 or 8 strength entries.
    for (int i = 0; i < (1 << fh.cdef_bits); ++i) {
        fh.cdef_y_pri_strength[i] = r.f(4);
        fh.cdef_y_sec_strength[i] = r.f(2);
        // A coded 3 means 4, so the possible strengths are 0, 1, 2 and 4.
        if (fh.cdef_y_sec_strength[i] == 3) ++fh.cdef_y_sec_strength[i];
        if (c.s.NumPlanes > 1) {
            fh.cdef_uv_pri_strength[i] = r.f(4);
            fh.cdef_uv_sec_strength[i] = r.f(2);
            if (fh.cdef_uv_sec_strength[i] == 3) ++fh.cdef_uv_sec_strength[i];
        }
    }
}

// Tests AllLossless rather than CodedLossless: a lossless frame scaled by superres may still use
// restoration, and its fields are then in the stream.
void lr_params(FrameContext& c)
{
    BitReader& r = c.r;
    Av1FrameHeader& fh = c.fh;
    if (c.AllLossless || fh.allow_intrabc || !c.s.enable_restoration) {
        fh.lr_type[0] = fh.lr_type[1] = fh.lr_type[2] = 0;
        return;
    }
    bool uses_lr = false, uses_chroma_lr = false;
    for (int i = 0; i < c.s.NumPlanes; ++i) {
        fh.lr_type[i] = r.f(2);
        if (fh.lr_type[i] != 0) {
            uses_lr = true;
            if (i > 0) uses_chroma_lr = true;
        }
    }
    if (!uses_lr) return;
    // Large superblocks give a shift of 1 or 2; small ones give 0, or 1 plus an extra bit.
    if (c.s.use_128x128_superblock) {
        fh.lr_unit_shift = r.f(1) + 1;
    } else {
        fh.lr_unit_shift = r.f(1);
        if (fh.lr_unit_shift) {
            fh.lr_unit_extra_shift = r.f(1);
            fh.lr_unit_shift += fh.lr_unit_extra_shift;
        }
    }
    // A separate chroma unit size is coded only for 4:2:0 video in which a chroma plane uses
    // restoration.
    fh.lr_uv_shift = c.s.subsampling_x && c.s.subsampling_y && uses_chroma_lr ? r.f(1) : 0;
}

// Skip mode needs two suitable references: the nearest earlier frame with the nearest later one,
// or else two earlier frames with different hints. The flag is in the stream only if such a pair
// exists, so this search must agree exactly with the encoder's. reference_select has to be read
// first.
void skip_mode_params(FrameContext& c)
{
    Av1FrameHeader& fh = c.fh;
    bool allowed = false;
    if (!c.FrameIsIntra && fh.reference_select && c.s.enable_order_hint) {
        int forward = -1, backward = -1;
        uint32_t forward_hint = 0, backward_hint = 0;
        for (int i = 0; i < kRefsPerFrame; ++i) {
            const uint32_t hint = c.st.RefOrderHint[fh.ref_frame_idx[i]];
            const int dist = get_relative_dist(c.s, hint, fh.OrderHint);
            // References at distance 0 count for neither side.
            if (dist < 0) {
                if (forward < 0 || get_relative_dist(c.s, hint, forward_hint) > 0) {
                    forward = i;
                    forward_hint = hint;
                }
            } else if (dist > 0) {
                if (backward < 0 || get_relative_dist(c.s, hint, backward_hint) < 0) {
                    backward = i;
                    backward_hint = hint;
                }
            }
        }
        if (forward < 0) {
            allowed = false;
        } else if (backward >= 0) {
            allowed = true;
        } else {
            // With no later frame, the nearest one before the first choice is taken. For a current
            // hint of 10, references at 8 and 6 qualify; if all are at 8, no second one exists and
            // no flag is read.
            int second = -1;
            uint32_t second_hint = 0;
            for (int i = 0; i < kRefsPerFrame; ++i) {
                const uint32_t hint = c.st.RefOrderHint[fh.ref_frame_idx[i]];
                if (get_relative_dist(c.s, hint, forward_hint) < 0 &&
                    (second < 0 || get_relative_dist(c.s, hint, second_hint) > 0)) {
                    second = i;
                    second_hint = hint;
                }
            }
            allowed = second >= 0;
        }
    }
    fh.skip_mode_present = allowed ? c.r.f(1) : 0;
}

// Maps 0, 1, 2, 3, 4 to values alternating around r: for r = 5 they give 5, 4, 6, 3, 7. Above 2 *
// r the lower side is used up and v stands for itself.
int inverse_recenter(int r, int v)
{
    if (v > 2 * r) return v;
    if (v & 1) return r - ((v + 1) >> 1);
    return r + (v >> 1);
}

// Reads a number below num_syms in groups of 8, 8, 16, 32 and so on; a one bit moves to the next
// group. The bits 1, 0, 101 skip the first 8 values and give 8 + 5 = 13.
int decode_subexp(BitReader& r, int num_syms)
{
    int i = 0, mk = 0;
    const int k = 3;
    while (!r.failed()) {
        const int b2 = i ? k + i - 1 : k;
        const int a = 1 << b2;
        // Once at most three groups' worth of values remain, they are coded together with no
        // further flag, which also ends the loop.
        if (num_syms <= mk + 3 * a) return static_cast<int>(r.ns(static_cast<uint32_t>(num_syms - mk))) + mk;
        if (!r.flag()) return static_cast<int>(r.f(b2)) + mk;
        ++i;
        mk += a;
    }
    return 0;
}

// Decodes a value from low up to but not including high, close to ref for small codes. When ref is
// in the upper half the range is mirrored. With low -4, high 5 and ref 3, mx is 9 and rr is 7:
// code 0 gives 8 - 1 - 4 = 3, and code 1 gives 8 - 0 - 4 = 4.
int decode_signed_subexp_with_ref(BitReader& r, int low, int high, int ref)
{
    const int mx = high - low;
    const int rr = ref - low;
    const int v = decode_subexp(r, mx);
    const int x = (rr << 1) <= mx ? inverse_recenter(rr, v) : mx - 1 - inverse_recenter(mx - 1 - rr, v);
    return x + low;
}

// Reads one parameter as a difference from PrevGmParams, at a coarser precision than it is stored
// in. Entries 0 and 1 are the translation; its range and precision depend on the model type and,
// for pure translation, on allow_high_precision_mv, which must be read earlier.
void read_global_param(FrameContext& c, int type, int ref, int idx)
{
    int abs_bits = 12, prec_bits = 15;  // GM_ABS_ALPHA_BITS, GM_ALPHA_PREC_BITS
    if (idx < 2) {
        if (type == 1) {  // TRANSLATION
            abs_bits = 9 - !c.fh.allow_high_precision_mv;
            prec_bits = 3 - !c.fh.allow_high_precision_mv;
        } else {
            abs_bits = 12;
            prec_bits = 6;
        }
    }
    // Diagonal entries are coded relative to 1.0. For entry 2 with a previous 65536, prec_diff is
    // 1 and r is 32768 - 32768 = 0; a decoded 3 becomes (3 << 1) + 65536 = 65542.
    const int prec_diff = kWarpedModelPrecBits - prec_bits;
    const int round = idx % 3 == 2 ? 1 << kWarpedModelPrecBits : 0;
    const int sub = idx % 3 == 2 ? 1 << prec_bits : 0;
    const int mx = 1 << abs_bits;
    const int r = (c.PrevGmParams[ref][idx] >> prec_diff) - sub;
    // The upper bound is exclusive, so mx + 1 admits mx itself. The shift is done unsigned because
    // shifting a negative int left is undefined before C++20.
    c.fh.gm_params[ref][idx] =
        static_cast<int32_t>(static_cast<uint32_t>(decode_signed_subexp_with_ref(c.r, -mx, mx + 1, r)) << prec_diff) +
        round;
}

void global_motion_params(FrameContext& c)
{
    for (int ref = kLastFrame; ref <= kAltrefFrame; ++ref) {
        // All seven references get the identity first, so an intra frame, which codes no motion,
        // also has defined values for reference_update to save.
        c.fh.GmType[ref] = 0;
        for (int i = 0; i < 6; ++i) c.fh.gm_params[ref][i] = i % 3 == 2 ? 1 << kWarpedModelPrecBits : 0;
    }
    if (c.FrameIsIntra) return;
    for (int ref = kLastFrame; ref <= kAltrefFrame && !c.r.failed(); ++ref) {
        int type = 0;
        if (c.r.flag()) {                       // is_global
            if (c.r.flag()) type = 2;           // is_rot_zoom: ROTZOOM
            else type = c.r.flag() ? 1 : 3;     // is_translation: TRANSLATION, else AFFINE
        }
        c.fh.GmType[ref] = static_cast<uint8_t>(type);
        if (type >= 2) {
            // The matrix entries come before the translation in the stream, so entries 0 and 1 are
            // read last.
            read_global_param(c, type, ref, 2);
            read_global_param(c, type, ref, 3);
            if (type == 3) {
                read_global_param(c, type, ref, 4);
                read_global_param(c, type, ref, 5);
            } else {
                // A rotation with zoom has only two free matrix entries; the second row follows
                // from the first.
                c.fh.gm_params[ref][4] = -c.fh.gm_params[ref][3];
                c.fh.gm_params[ref][5] = c.fh.gm_params[ref][2];
            }
        }
        if (type >= 1) {
            read_global_param(c, type, ref, 0);
            read_global_param(c, type, ref, 1);
        }
    }
}

// Leaves a cleared record when the stream has no grain, when the frame can never be shown, or when
// grain is off. reference_update then saves that cleared record instead of old values.
void film_grain_params(FrameContext& c)
{
    BitReader& r = c.r;
    Av1FilmGrainParams& g = c.fh.film_grain_params;
    if (!c.s.film_grain_params_present || (!c.fh.show_frame && !c.fh.showable_frame)) {
        g = Av1FilmGrainParams{};
        return;
    }
    g.apply_grain = r.f(1);
    if (!g.apply_grain) {
        g = Av1FilmGrainParams{};
        return;
    }
    g.grain_seed = static_cast<uint16_t>(r.f(16));
    // Only an inter frame may reuse a reference's grain; for other types new parameters are
    // implied.
    g.update_grain = c.fh.frame_type == kAv1InterFrame ? r.f(1) : 1;
    if (!g.update_grain) {
        const uint8_t ref_idx = r.f(3);
        // Copying the slot overwrites the whole record, so the new seed, the flag and the index
        // are put back afterwards.
        const uint16_t seed = g.grain_seed;
        g = c.st.saved_film_grain_params[ref_idx];
        g.grain_seed = seed;
        g.update_grain = 0;
        g.film_grain_params_ref_idx = ref_idx;
        return;
    }
    g.num_y_points = r.f(4);
    for (int i = 0; i < g.num_y_points; ++i) {
        g.point_y_value[i] = r.f(8);
        g.point_y_scaling[i] = r.f(8);
    }
    g.chroma_scaling_from_luma = c.s.mono_chrome ? 0 : r.f(1);
    // Chroma points are absent for monochrome, when chroma follows the luma scaling, and for 4:2:0
    // without luma points.
    if (c.s.mono_chrome || g.chroma_scaling_from_luma ||
        (c.s.subsampling_x == 1 && c.s.subsampling_y == 1 && g.num_y_points == 0)) {
        g.num_cb_points = g.num_cr_points = 0;
    } else {
        g.num_cb_points = r.f(4);
        for (int i = 0; i < g.num_cb_points; ++i) {
            g.point_cb_value[i] = r.f(8);
            g.point_cb_scaling[i] = r.f(8);
        }
        g.num_cr_points = r.f(4);
        for (int i = 0; i < g.num_cr_points; ++i) {
            g.point_cr_value[i] = r.f(8);
            g.point_cr_scaling[i] = r.f(8);
        }
    }
    g.grain_scaling_minus_8 = r.f(2);
    g.ar_coeff_lag = r.f(2);
    // The number of filter taps for the lag: lag 3 gives 2 * 3 * 4 = 24. Chroma has one more when
    // there is luma grain for it to depend on.
    const int positions_luma = 2 * g.ar_coeff_lag * (g.ar_coeff_lag + 1);
    const int positions_chroma = g.num_y_points ? positions_luma + 1 : positions_luma;
    if (g.num_y_points)
        for (int i = 0; i < positions_luma; ++i) g.ar_coeffs_y_plus_128[i] = r.f(8);
    if (g.chroma_scaling_from_luma || g.num_cb_points)
        for (int i = 0; i < positions_chroma; ++i) g.ar_coeffs_cb_plus_128[i] = r.f(8);
    if (g.chroma_scaling_from_luma || g.num_cr_points)
        for (int i = 0; i < positions_chroma; ++i) g.ar_coeffs_cr_plus_128[i] = r.f(8);
    g.ar_coeff_shift_minus_6 = r.f(2);
    g.grain_scale_shift = r.f(2);
    if (g.num_cb_points) {
        g.cb_mult = r.f(8);
        g.cb_luma_mult = r.f(8);
        g.cb_offset = static_cast<uint16_t>(r.f(9));
    }
    if (g.num_cr_points) {
        g.cr_mult = r.f(8);
        g.cr_luma_mult = r.f(8);
        g.cr_offset = static_cast<uint16_t>(r.f(9));
    }
    g.overlap_flag = r.f(1);
    g.clip_to_restricted_range = r.f(1);
}

void temporal_point_info(FrameContext& c)
{
    c.fh.frame_presentation_time = c.r.f(c.s.frame_presentation_time_length_minus_1 + 1);
}

// The reference update: every slot the frame refreshes takes what later frames may refer to.
void reference_update(FrameContext& c)
{
    for (int i = 0; i < kNumRefFrames; ++i) {
        // Bit i stands for slot i, so flags of 0x05 refresh slots 0 and 2.
        if (!((c.fh.refresh_frame_flags >> i) & 1)) continue;
        c.st.RefFrameType[i] = c.fh.frame_type;
        c.st.RefOrderHint[i] = c.fh.OrderHint;
        c.st.RefFrameId[i] = static_cast<uint16_t>(c.fh.current_frame_id);
        // The width before superres is stored; a later frame that reuses this size applies its own
        // scale to it.
        c.st.RefUpscaledWidth[i] = c.fh.UpscaledWidth;
        c.st.RefFrameHeight[i] = c.fh.FrameHeight;
        c.st.RefRenderWidth[i] = c.fh.RenderWidth;
        c.st.RefRenderHeight[i] = c.fh.RenderHeight;
        c.st.saved_film_grain_params[i] = c.fh.film_grain_params;
        std::memcpy(c.st.saved_gm_params[i], c.fh.gm_params, sizeof c.fh.gm_params);
        std::memcpy(c.st.saved_feature_enabled[i], c.FeatureEnabled, sizeof c.FeatureEnabled);
        std::memcpy(c.st.saved_feature_data[i], c.FeatureData, sizeof c.FeatureData);
        std::memcpy(c.st.saved_loop_filter_ref_deltas[i], c.fh.loop_filter_ref_deltas, 8);
        std::memcpy(c.st.saved_loop_filter_mode_deltas[i], c.fh.loop_filter_mode_deltas, 2);
    }
}

// A shown existing frame: its own syntax, and for a key frame the slot's values loaded and copied everywhere.
void show_existing(FrameContext& c)
{
    BitReader& r = c.r;
    Av1FrameHeader& fh = c.fh;
    // Here the number names a slot directly, without going through ref_frame_idx.
    fh.frame_to_show_map_idx = r.f(3);
    if (c.s.decoder_model_info_present_flag && !c.s.equal_picture_interval) temporal_point_info(c);
    fh.refresh_frame_flags = 0;
    if (c.s.frame_id_numbers_present_flag) fh.display_frame_id = r.f(c.idLen);
    const int slot = fh.frame_to_show_map_idx;
    fh.frame_type = c.st.RefFrameType[slot];
    // Showing a stored key frame restarts prediction, so it refreshes all eight slots.
    if (fh.frame_type == kAv1KeyFrame) fh.refresh_frame_flags = 0xff;
    if (c.s.film_grain_params_present) fh.film_grain_params = c.st.saved_film_grain_params[slot];
    // Other frame types change no reference state, so there is nothing more to load.
    if (r.failed() || fh.frame_type != kAv1KeyFrame) return;
    // reference_update copies the header and the segmentation arrays into every slot, so what it
    // saves has to be loaded from this slot first.
    fh.current_frame_id = c.st.RefFrameId[slot];
    fh.UpscaledWidth = c.st.RefUpscaledWidth[slot];
    fh.FrameWidth = fh.UpscaledWidth;
    fh.FrameHeight = c.st.RefFrameHeight[slot];
    fh.RenderWidth = c.st.RefRenderWidth[slot];
    fh.RenderHeight = c.st.RefRenderHeight[slot];
    fh.OrderHint = c.st.RefOrderHint[slot];
    std::memcpy(fh.gm_params, c.st.saved_gm_params[slot], sizeof fh.gm_params);
    std::memcpy(c.FeatureEnabled, c.st.saved_feature_enabled[slot], sizeof c.FeatureEnabled);
    std::memcpy(c.FeatureData, c.st.saved_feature_data[slot], sizeof c.FeatureData);
    std::memcpy(fh.loop_filter_ref_deltas, c.st.saved_loop_filter_ref_deltas[slot], 8);
    std::memcpy(fh.loop_filter_mode_deltas, c.st.saved_loop_filter_mode_deltas[slot], 2);
    reference_update(c);
}

// Reads the header in stream order. Values from earlier steps decide which later fields exist, and
// slots are refreshed at the end, since until then the parse still reads the old contents.
void uncompressed_header(FrameContext& c)
{
    BitReader& r = c.r;
    const Av1SequenceHeader& s = c.s;
    Av1FrameHeader& fh = c.fh;
    // Sum of the two coded lengths with their offsets: 12 and 0 give 15 bits.
    if (s.frame_id_numbers_present_flag)
        c.idLen = s.additional_frame_id_length_minus_1 + s.delta_frame_id_length_minus_2 + 3;
    constexpr uint8_t all_frames = 0xff;
    // A reduced header implies a shown key frame, so none of these fields are read.
    if (s.reduced_still_picture_header) {
        fh.show_existing_frame = 0;
        fh.frame_type = kAv1KeyFrame;
        c.FrameIsIntra = true;
        fh.show_frame = 1;
        fh.showable_frame = 0;
        fh.error_resilient_mode = 1;
    } else {
        fh.show_existing_frame = r.f(1);
        if (fh.show_existing_frame) return show_existing(c);
        fh.frame_type = r.f(2);
        c.FrameIsIntra = fh.frame_type == kAv1IntraOnlyFrame || fh.frame_type == kAv1KeyFrame;
        fh.show_frame = r.f(1);
        if (fh.show_frame && s.decoder_model_info_present_flag && !s.equal_picture_interval) temporal_point_info(c);
        // A shown frame may be shown again unless it is a key frame; a hidden frame codes whether
        // it can be shown later.
        fh.showable_frame = fh.show_frame ? fh.frame_type != kAv1KeyFrame : r.f(1);
        if (fh.frame_type == kAv1SwitchFrame || (fh.frame_type == kAv1KeyFrame && fh.show_frame))
            fh.error_resilient_mode = 1;
        else
            fh.error_resilient_mode = r.f(1);
    }
    // A shown key frame starts afresh, so hints of earlier frames must not enter the distance
    // calculations.
    if (fh.frame_type == kAv1KeyFrame && fh.show_frame) {
        std::fill(c.st.RefOrderHint, c.st.RefOrderHint + kNumRefFrames, 0u);
        std::fill(c.st.OrderHints, c.st.OrderHints + kNumRefFrames, 0u);
    }
    fh.disable_cdf_update = r.f(1);
    fh.allow_screen_content_tools =
        s.seq_force_screen_content_tools == kSelect ? r.f(1) : s.seq_force_screen_content_tools;
    if (fh.allow_screen_content_tools)
        fh.force_integer_mv = s.seq_force_integer_mv == kSelect ? r.f(1) : s.seq_force_integer_mv;
    else
        fh.force_integer_mv = 0;
    // Set only after the read above, since an intra frame may still carry the bit and it has to be
    // consumed.
    if (c.FrameIsIntra) fh.force_integer_mv = 1;
    fh.current_frame_id = s.frame_id_numbers_present_flag ? r.f(c.idLen) : 0;
    if (fh.frame_type == kAv1SwitchFrame)
        fh.frame_size_override_flag = 1;
    else if (s.reduced_still_picture_header)
        fh.frame_size_override_flag = 0;
    else
        fh.frame_size_override_flag = r.f(1);
    fh.OrderHint = r.f(s.OrderHintBits);
    // Intra and error-resilient frames must not depend on saved parameters, so they inherit
    // nothing and code no index.
    fh.primary_ref_frame = c.FrameIsIntra || fh.error_resilient_mode ? kPrimaryRefNone : r.f(3);
    if (s.decoder_model_info_present_flag) {
        fh.buffer_removal_time_present_flag = r.f(1);
        if (fh.buffer_removal_time_present_flag) {
            for (int op = 0; op <= s.operating_points_cnt_minus_1; ++op) {
                if (!s.decoder_model_present_for_this_op[op]) continue;
                // The low eight bits of the mask list temporal layers and the next four list
                // spatial ones; 0x103 covers temporal layers 0 and 1 in spatial layer 0. A mask of
                // 0 covers everything. Only points covering this unit's layers code a removal
                // time.
                const uint32_t idc = s.operating_point_idc[op];
                const bool in_temporal = (idc >> c.temporal_id) & 1;
                const bool in_spatial = (idc >> (c.spatial_id + 8)) & 1;
                if (idc == 0 || (in_temporal && in_spatial))
                    fh.buffer_removal_time[op] = r.f(s.buffer_removal_time_length_minus_1 + 1);
            }
        }
    }
    // Cleared here because the intra and inter branches below each set only some of them.
    fh.allow_high_precision_mv = 0;
    fh.use_ref_frame_mvs = 0;
    fh.allow_intrabc = 0;
    if (fh.frame_type == kAv1SwitchFrame || (fh.frame_type == kAv1KeyFrame && fh.show_frame))
        fh.refresh_frame_flags = all_frames;
    else
        fh.refresh_frame_flags = r.f(8);
    // Error-resilient frames repeat the expected hints, which replace those in the state, so
    // reference choice works even if earlier frames were lost.
    if ((!c.FrameIsIntra || fh.refresh_frame_flags != all_frames) && fh.error_resilient_mode && s.enable_order_hint) {
        for (int i = 0; i < kNumRefFrames; ++i) {
            fh.ref_order_hint[i] = r.f(s.OrderHintBits);
            if (fh.ref_order_hint[i] != c.st.RefOrderHint[i]) c.st.RefOrderHint[i] = fh.ref_order_hint[i];
        }
    }
    if (c.FrameIsIntra) {
        frame_size(c);
        render_size(c);
        // Intra block copy requires an unscaled frame, so the size, including superres, has to be
        // known first.
        if (fh.allow_screen_content_tools && fh.UpscaledWidth == fh.FrameWidth) fh.allow_intrabc = r.f(1);
    } else {
        fh.frame_refs_short_signaling = 0;
        if (s.enable_order_hint) {
            fh.frame_refs_short_signaling = r.f(1);
            if (fh.frame_refs_short_signaling) {
                fh.last_frame_idx = r.f(3);
                fh.gold_frame_idx = r.f(3);
                // Leaves before the reference search, which would otherwise work on the zeros that
                // failed reads return.
                if (r.failed()) return;
                set_frame_refs(c);
            }
        }
        for (int i = 0; i < kRefsPerFrame && !r.failed(); ++i) {
            if (!fh.frame_refs_short_signaling) fh.ref_frame_idx[i] = r.f(3);
            if (s.frame_id_numbers_present_flag) {
                fh.delta_frame_id_minus_1[i] = r.f(s.delta_frame_id_length_minus_2 + 2);
                // Frame ids wrap at 2 to the power idLen, and adding the modulus first keeps the
                // subtraction from going below 0. With 4 bits, current id 2 and a coded 4, the
                // expected id is (2 + 16 - 5) % 16 = 13. A different id in the slot means the
                // reference is not the one intended.
                const uint64_t modulus = uint64_t{1} << c.idLen;
                const uint32_t expected = static_cast<uint32_t>(
                    (fh.current_frame_id + modulus - (uint64_t{fh.delta_frame_id_minus_1[i]} + 1)) % modulus);
                const uint32_t stored = c.st.RefFrameId[fh.ref_frame_idx[i]];
                if (!r.failed() && stored != expected)
                    return r.Fail("state->RefFrameId[fh->ref_frame_idx[i]] != expectedFrameId (%u vs %u)", stored,
                                  expected);
            }
        }
        if (fh.frame_size_override_flag && !fh.error_resilient_mode) {
            frame_size_with_refs(c);
        } else {
            frame_size(c);
            render_size(c);
        }
        fh.allow_high_precision_mv = fh.force_integer_mv ? 0 : r.f(1);
        fh.is_filter_switchable = r.f(1);
        // 4 lies outside the coded range of 0 to 3 and marks a filter chosen at a lower level.
        fh.interpolation_filter = fh.is_filter_switchable ? 4 : r.f(2);
        fh.is_motion_mode_switchable = r.f(1);
        fh.use_ref_frame_mvs = fh.error_resilient_mode || !s.enable_ref_frame_mvs ? 0 : r.f(1);
        // Stored by reference name, so entry 0 is left alone.
        for (int i = 0; i < kRefsPerFrame; ++i) c.st.OrderHints[kLastFrame + i] = c.st.RefOrderHint[fh.ref_frame_idx[i]];
    }
    if (r.failed()) return;
    fh.disable_frame_end_update_cdf = s.reduced_still_picture_header || fh.disable_cdf_update ? 1 : r.f(1);
    // Must come before segmentation_params, loop_filter_params and global_motion_params, which all
    // start from the values set here.
    if (fh.primary_ref_frame == kPrimaryRefNone)
        setup_past_independence(c);
    else
        load_previous(c);
    tile_info(c);
    if (r.failed()) return;
    int deltas[5];
    quantization_params(c, deltas);
    segmentation_params(c);
    fh.delta_q_res = 0;
    fh.delta_q_present = fh.base_q_idx > 0 ? r.f(1) : 0;
    if (fh.delta_q_present) fh.delta_q_res = r.f(2);
    fh.delta_lf_present = fh.delta_lf_res = fh.delta_lf_multi = 0;
    // Loop filter deltas depend on quantiser deltas being present, and are not coded with intra
    // block copy.
    if (fh.delta_q_present) {
        if (!fh.allow_intrabc) fh.delta_lf_present = r.f(1);
        if (fh.delta_lf_present) {
            fh.delta_lf_res = r.f(2);
            fh.delta_lf_multi = r.f(1);
        }
    }
    // The frame counts as lossless only if all eight segments are. With base_q_idx 10 and an
    // offset of -10 in one segment, that segment reaches 0 but the others stay at 10, so the
    // result is false.
    c.CodedLossless = true;
    for (int segment = 0; segment < 8; ++segment) {
        int qindex = fh.base_q_idx;
        if (fh.segmentation_enabled && c.FeatureEnabled[segment][0])
            qindex = std::clamp(fh.base_q_idx + c.FeatureData[segment][0], 0, 255);
        const bool lossless = qindex == 0 && deltas[0] == 0 && deltas[1] == 0 && deltas[2] == 0 && deltas[3] == 0 &&
                              deltas[4] == 0;
        if (!lossless) c.CodedLossless = false;
    }
    // Superres resamples the picture, so a scaled frame is not lossless throughout. Both flags
    // must be set before the three filter functions below.
    c.AllLossless = c.CodedLossless && fh.FrameWidth == fh.UpscaledWidth;
    loop_filter_params(c);
    cdef_params(c);
    lr_params(c);
    fh.tx_mode_select = c.CodedLossless ? 0 : r.f(1);
    fh.reference_select = c.FrameIsIntra ? 0 : r.f(1);
    skip_mode_params(c);
    fh.allow_warped_motion = c.FrameIsIntra || fh.error_resilient_mode || !s.enable_warped_motion ? 0 : r.f(1);
    fh.reduced_tx_set = r.f(1);
    global_motion_params(c);
    film_grain_params(c);
    // A header that failed part way must not overwrite the reference slots.
    if (!r.failed()) reference_update(c);
}

}  // namespace

// Splits off the header of the unit at the start of the buffer. A first byte of 0x0A means type 1,
// no extension and a size field. The payload runs from offset for obu_size bytes, so the next unit
// starts at their sum. Outputs are written only on success.
int av1_get_next_obu(const uint8_t* buffer, size_t size, int* obu_type, size_t* offset, size_t* obu_size,
                     int* temporal_id, int* spatial_id, Av1Error* error)
{
    if (!buffer || size == 0) return fail(error, "Buffer is too small to contain an OBU.");
    const int type = (buffer[0] >> 3) & 0x0f;
    if (!((type >= 1 && type <= 8) || type == 15)) return fail(error, "OBU header contains invalid OBU type: %d", type);
    const bool has_extension = buffer[0] & 0x04;
    const bool has_size = buffer[0] & 0x02;
    size_t header = 1;
    int temporal = 0, spatial = 0;
    if (has_extension) {
        if (size < 2) return fail(error, "Buffer is too small to contain an OBU extension header.");
        temporal = buffer[1] >> 5;
        spatial = (buffer[1] >> 3) & 0x03;
        header = 2;
    }
    // Without a size field the payload is the rest of the buffer.
    uint64_t payload = size - header;
    if (has_size) {
        char text[1024];
        // A local record catches the inner message so that it can be put into the caller's longer
        // one.
        Av1Error inner{text, sizeof text};
        size_t length = 0;
        if (read_leb128(buffer + header, size - header, &payload, &length, &inner) != 0)
            return fail(error, "Failed to read OBU size: %s", text);
        header += length;
    }
    // Compared at 64 bits, before the value is narrowed to size_t.
    if (payload > size - header) return fail(error, "Invalid OBU size: larger than remaining buffer.");
    *obu_type = type;
    *offset = header;
    *obu_size = static_cast<size_t>(payload);
    *temporal_id = temporal;
    *spatial_id = spatial;
    return 0;
}


// Fills the record in place, so after a failure it holds a partly parsed header and should not be
// used.
int av1_parse_sequence_header(const uint8_t* payload, size_t size, Av1SequenceHeader* sequence, Av1Error* error)
{
    BitReader r(payload, size);
    sequence_header_obu(r, *sequence);
    return r.failed() ? r.Report(error) : 0;
}

// Parses a new frame header, or repeats the current one while seen_frame_header is 1. The state
// must be the one used for the earlier frames of the stream.
int av1_parse_frame_header(const uint8_t* payload, size_t size, const Av1SequenceHeader* sequence,
                           Av1ReaderState* state, int temporal_id, int spatial_id, Av1FrameHeader* header,
                           int* seen_frame_header, Av1Error* error)
{
    // A repeated header copies the one already parsed, so the payload is not read and the
    // reference slots are not refreshed twice.
    if (*seen_frame_header == 1) {
        if (!state->previous_header_filled)
            return fail(error, "SeenFrameHeader is one, but no previous header exists in state.");
        *header = state->previous_header;
        return 0;
    }
    *seen_frame_header = 1;
    BitReader r(payload, size);
    FrameContext c{r, *sequence, *state, *header, temporal_id, spatial_id};
    uncompressed_header(c);
    if (r.failed()) return r.Report(error);
    // A shown existing frame has no tile data, so nothing remains open and the next header is a
    // new one.
    if (header->show_existing_frame) {
        *seen_frame_header = 0;
        state->previous_header_filled = 0;
    } else {
        state->previous_header = *header;
        state->previous_header_filled = 1;
    }
    // Rounded up to whole bytes, as tile data starts on a byte boundary: 83 bits are stored as 88.
    state->frame_header_size_bits = static_cast<uint32_t>((r.position() + 7) & ~size_t{7});
    return 0;
}

// A frame unit is a header followed by a tile group in one payload. The header parse leaves its
// length in the state, and the tile group starts after it.
int av1_parse_frame(const uint8_t* payload, size_t size, const Av1SequenceHeader* sequence, Av1ReaderState* state,
                    int temporal_id, int spatial_id, Av1FrameHeader* header, Av1TileGroup* tile_group,
                    int* seen_frame_header, Av1Error* error)
{
    if (av1_parse_frame_header(payload, size, sequence, state, temporal_id, spatial_id, header, seen_frame_header,
                               error) != 0)
        return -1;
    // Limited to the payload, so the remaining size cannot wrap below 0.
    const size_t used = std::min<size_t>(state->frame_header_size_bits / 8, size);
    return av1_parse_tile_group(payload + used, size - used, header, tile_group, seen_frame_header, error);
}

// Needs the header of the frame the tiles belong to, since the tile counts, their logarithms and
// the width of the size fields come from it. Sizes are stored by tile number within the frame, not
// within the group.
int av1_parse_tile_group(const uint8_t* payload, size_t size, const Av1FrameHeader* header, Av1TileGroup* tile_group,
                         int* seen_frame_header, Av1Error* error)
{
    BitReader r(payload, size);
    const uint32_t num_tiles = header->TileCols * header->TileRows;
    if (num_tiles == 0 || num_tiles > 4096) return fail(error, "Invalid tile count: %u", num_tiles);
    tile_group->NumTiles = static_cast<uint16_t>(num_tiles);
    tile_group->tile_start_and_end_present_flag = num_tiles > 1 ? r.f(1) : 0;
    // Without explicit bounds the group holds the whole frame.
    if (num_tiles == 1 || !tile_group->tile_start_and_end_present_flag) {
        tile_group->tg_start = 0;
        tile_group->tg_end = static_cast<uint16_t>(num_tiles - 1);
    } else {
        // Uses the logarithms, not the counts: 4 columns and 6 rows have logs 2 and 3, so each
        // bound takes 5 bits.
        const int tile_bits = static_cast<int>(header->TileColsLog2 + header->TileRowsLog2);
        tile_group->tg_start = static_cast<uint16_t>(r.f(tile_bits));
        tile_group->tg_end = static_cast<uint16_t>(r.f(tile_bits));
    }
    if (r.failed()) return r.Report(error);
    r.byte_alignment();
    size_t offset = r.position() / 8;
    const size_t size_bytes = header->tile_size_bytes_minus_1 + 1u;
    for (uint32_t tile = tile_group->tg_start; tile <= tile_group->tg_end && tile < 4096; ++tile) {
        // The last tile has no size field and takes all remaining bytes.
        if (tile == tile_group->tg_end) {
            tile_group->TileSize[tile] = size - offset;
            break;
        }
        if (size - offset < size_bytes) return fail(error, "Not enough bytes left to read tile size for tile %u.", tile);
        uint64_t tile_size_minus_1 = 0;
        // Least significant byte first: bytes 10 02 give 0x210 = 528, which is a tile of 529
        // bytes.
        for (size_t i = 0; i < size_bytes; ++i) tile_size_minus_1 |= uint64_t{payload[offset + i]} << (8 * i);
        offset += size_bytes;
        // The coded number is one less than the size, so being equal to the remaining bytes is
        // already too much.
        if (tile_size_minus_1 >= size - offset)
            return fail(error, "Not enough bytes to contain TileSize for tile %u.", tile);
        tile_group->TileSize[tile] = tile_size_minus_1 + 1;
        offset += static_cast<size_t>(tile_size_minus_1 + 1);
    }
    // The frame is complete, so the next frame header is parsed rather than treated as a repeat.
    if (tile_group->tg_end == num_tiles - 1) *seen_frame_header = 0;
    return 0;
}

// Reads a 4-byte header and then entries of 5 bytes, each followed by its tile data. The entries
// point into the payload and do not own their data.
int av1_parse_tile_list(const uint8_t* payload, size_t size, Av1TileList* tile_list, Av1Error* error)
{
    if (!payload || size < 4) return fail(error, "Tile list OBU must be at least 4 bytes.");
    tile_list->output_frame_width_in_tiles_minus_1 = payload[0];
    tile_list->output_frame_height_in_tiles_minus_1 = payload[1];
    tile_list->tile_count_minus_1 = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
    size_t offset = 4;
    for (uint32_t i = 0; i <= tile_list->tile_count_minus_1; ++i) {
        Av1TileListEntry& entry = tile_list->entries[i];
        if (size - offset < 5) return fail(error, "Tile list OBU malformed: Not enough bytes for next tile_list_entry().");
        entry.anchor_frame_idx = payload[offset];
        entry.anchor_tile_row = payload[offset + 1];
        entry.anchor_tile_col = payload[offset + 2];
        // Most significant byte first, unlike the sizes in a tile group: bytes 01 00 give 256, so
        // the entry has 257 bytes of data.
        entry.tile_data_size_minus_1 = static_cast<uint16_t>(payload[offset + 3] << 8 | payload[offset + 4]);
        offset += 5;
        const size_t data_size = entry.tile_data_size_minus_1 + 1u;
        // Checked before the pointer is stored, which also keeps offset from passing size and the
        // next subtraction from wrapping.
        if (size - offset < data_size)
            return fail(error, "Tile list OBU malformed: Not enough bytes for next tile_list_entry()'s data.");
        entry.coded_tile_data = payload + offset;
        entry.coded_tile_data_size = data_size;
        offset += data_size;
    }
    return 0;
}

namespace {

void scalability_structure(BitReader& r, Av1Metadata& m)
{
    auto& s = m.scalability;
    s.spatial_layers_cnt_minus_1 = r.f(2);
    s.spatial_layer_dimensions_present_flag = r.f(1);
    s.spatial_layer_description_present_flag = r.f(1);
    s.temporal_group_description_present_flag = r.f(1);
    s.scalability_structure_reserved_3bits = r.f(3);
    // Two bits: at most four layers, as the arrays hold (said again so that the compiler sees the bound).
    const int layers = (s.spatial_layers_cnt_minus_1 & 3) + 1;
    if (s.spatial_layer_dimensions_present_flag) {
        for (int i = 0; i < layers; ++i) {
            s.spatial_layer_max_width[i] = static_cast<uint16_t>(r.f(16));
            s.spatial_layer_max_height[i] = static_cast<uint16_t>(r.f(16));
        }
    }
    if (s.spatial_layer_description_present_flag)
        for (int i = 0; i < layers; ++i) s.spatial_layer_ref_id[i] = r.f(8);
    if (s.temporal_group_description_present_flag) {
        // Up to 255 pictures, each with up to 7 reference differences, as the field widths allow.
        s.temporal_group_size = r.f(8);
        for (int i = 0; i < s.temporal_group_size; ++i) {
            s.temporal_group_temporal_id[i] = r.f(3);
            s.temporal_group_temporal_switching_up_point_flag[i] = r.f(1);
            s.temporal_group_spatial_switching_up_point_flag[i] = r.f(1);
            s.temporal_group_ref_cnt[i] = r.f(3);
            for (int j = 0; j < s.temporal_group_ref_cnt[i]; ++j) s.temporal_group_ref_pic_diff[i][j] = r.f(8);
        }
    }
}

void timecode(BitReader& r, Av1Metadata& m)
{
    auto& t = m.timecode;
    t.counting_type = r.f(5);
    t.full_timestamp_flag = r.f(1);
    t.discontinuity_flag = r.f(1);
    t.cnt_dropped_flag = r.f(1);
    t.n_frames = static_cast<uint16_t>(r.f(9));
    if (t.full_timestamp_flag) {
        t.seconds_value = r.f(6);
        t.minutes_value = r.f(6);
        t.hours_value = r.f(5);
    } else {
        // Each unit is present only if the smaller one is: minutes need seconds, and hours need
        // minutes. Values that are not coded are left as the record held them.
        t.seconds_flag = r.f(1);
        if (t.seconds_flag) {
            t.seconds_value = r.f(6);
            t.minutes_flag = r.f(1);
            if (t.minutes_flag) {
                t.minutes_value = r.f(6);
                t.hours_flag = r.f(1);
                if (t.hours_flag) t.hours_value = r.f(5);
            }
        }
    }
    t.time_offset_length = r.f(5);
    // The offset takes as many bits as the length says, up to 31; a length of 0 means that no
    // offset follows.
    if (t.time_offset_length > 0) t.time_offset_value = r.f(t.time_offset_length);
}

}  // namespace

// Reads the type, then the fields that belong to it. T.35 and unregistered payloads are not
// copied, so their pointers last only as long as the caller's buffer.
int av1_parse_metadata(const uint8_t* payload, size_t size, Av1Metadata* metadata, Av1Error* error)
{
    char text[1024];
    Av1Error inner{text, sizeof text};
    uint64_t type = 0;
    size_t length = 0;
    if (read_leb128(payload, payload ? size : 0, &type, &length, &inner) != 0)
        return fail(error, "Couldn't read metadata type: %s", text);
    metadata->metadata_type = type;
    const uint8_t* body = payload + length;
    const size_t body_size = size - length;
    BitReader r(body, body_size);
    switch (type) {
    case kAv1MetadataHdrCll:
        metadata->hdr_cll.max_cll = static_cast<uint16_t>(r.f(16));
        metadata->hdr_cll.max_fall = static_cast<uint16_t>(r.f(16));
        break;
    case kAv1MetadataHdrMdcv:
        for (int i = 0; i < 3; ++i) {
            metadata->hdr_mdcv.primary_chromaticity_x[i] = static_cast<uint16_t>(r.f(16));
            metadata->hdr_mdcv.primary_chromaticity_y[i] = static_cast<uint16_t>(r.f(16));
        }
        metadata->hdr_mdcv.white_point_chromaticity_x = static_cast<uint16_t>(r.f(16));
        metadata->hdr_mdcv.white_point_chromaticity_y = static_cast<uint16_t>(r.f(16));
        metadata->hdr_mdcv.luminance_max = r.f(32);
        metadata->hdr_mdcv.luminance_min = r.f(32);
        break;
    case kAv1MetadataScalability:
        metadata->scalability.scalability_mode_idc = r.f(8);
        if (metadata->scalability.scalability_mode_idc == 14) scalability_structure(r, *metadata);  // SCALABILITY_SS
        break;
    case kAv1MetadataItutT35: {
        metadata->itut_t35.itu_t_t35_country_code = r.f(8);
        if (metadata->itut_t35.itu_t_t35_country_code == 0xff)
            metadata->itut_t35.itu_t_t35_country_code_extension_byte = r.f(8);
        if (r.failed()) break;
        // Only whole bytes have been read from the body so far, so the division is exact.
        const size_t start = r.position() / 8;
        // The payload ends at the last non-zero byte before the one that carries the trailing one bit.
        size_t end = body_size;
        while (end > start && body[end - 1] == 0) --end;
        // Drops the byte that carries the trailing bit; the loops around it drop zero bytes after
        // and before it. The bytes 11 22 80 00 leave 11 22, a size of 2.
        if (end > start) --end;
        while (end > start && body[end - 1] == 0) --end;
        metadata->itut_t35.payload = body + start;
        metadata->itut_t35.payload_size = end - start;
        break;
    }
    case kAv1MetadataTimecode:
        timecode(r, *metadata);
        break;
    default:
        // Types 6 to 31 are passed on as raw bytes, with any trailing bits still included; other
        // types without a case are refused.
        if (type < 6 || type > 31) return fail(error, "Invalid metadata type: %u\n", static_cast<unsigned>(type));
        metadata->unregistered.payload = body;
        metadata->unregistered.payload_size = body_size;
        break;
    }
    return r.failed() ? r.Report(error) : 0;
}

}  // namespace com::velmora::video::codec
