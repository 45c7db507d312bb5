// A reader of the AV1 low-overhead bitstream format, in the plain style of a procedural library: caller-owned
// records, 0 on success and -1 on failure with the message formatted into the caller's buffer, no state, no
// allocation. It splits buffers into OBUs and reads sequence headers, frame headers (with the reference state
// later frame headers depend on), tile group headers, tile lists and metadata; it decodes no tile data.
// Record fields carry the names of the bitstream's syntax elements.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora::video::codec {

// The caller's buffer for an error text; a failing call writes its message cut to capacity - 1 characters.
struct Av1Error {
    char* text;
    size_t capacity;
};

enum : int {
    kAv1ObuSequenceHeader = 1,
    kAv1ObuTemporalDelimiter = 2,
    kAv1ObuFrameHeader = 3,
    kAv1ObuTileGroup = 4,
    kAv1ObuMetadata = 5,
    kAv1ObuFrame = 6,
    kAv1ObuRedundantFrameHeader = 7,
    kAv1ObuTileList = 8,
    kAv1ObuPadding = 15,
};

enum : uint8_t { kAv1KeyFrame = 0, kAv1InterFrame = 1, kAv1IntraOnlyFrame = 2, kAv1SwitchFrame = 3 };

struct Av1SequenceHeader {
    uint8_t seq_profile;
    uint8_t still_picture;
    uint8_t reduced_still_picture_header;
    uint8_t timing_info_present_flag;
    // timing_info()
    uint32_t num_units_in_display_tick;
    uint32_t time_scale;
    uint8_t equal_picture_interval;
    uint32_t num_ticks_per_picture_minus_1;
    uint8_t decoder_model_info_present_flag;
    // decoder_model_info()
    uint8_t buffer_delay_length_minus_1;
    uint32_t num_units_in_decoding_tick;
    uint8_t buffer_removal_time_length_minus_1;
    uint8_t frame_presentation_time_length_minus_1;
    uint8_t initial_display_delay_present_flag;
    uint8_t operating_points_cnt_minus_1;
    uint16_t operating_point_idc[32];
    uint8_t seq_level_idx[32];
    uint8_t seq_tier[32];
    uint8_t decoder_model_present_for_this_op[32];
    // operating_parameters_info()
    uint32_t decoder_buffer_delay[32];
    uint32_t encoder_buffer_delay[32];
    uint8_t low_delay_mode_flag[32];
    uint8_t initial_display_delay_present_for_this_op[32];
    uint8_t initial_display_delay_minus_1[32];
    uint8_t frame_width_bits_minus_1;
    uint8_t frame_height_bits_minus_1;
    uint32_t max_frame_width_minus_1;
    uint32_t max_frame_height_minus_1;
    uint8_t frame_id_numbers_present_flag;
    uint8_t delta_frame_id_length_minus_2;
    uint8_t additional_frame_id_length_minus_1;
    uint8_t use_128x128_superblock;
    uint8_t enable_filter_intra;
    uint8_t enable_intra_edge_filter;
    uint8_t enable_interintra_compound;
    uint8_t enable_masked_compound;
    uint8_t enable_warped_motion;
    uint8_t enable_dual_filter;
    uint8_t enable_order_hint;
    uint8_t enable_jnt_comp;
    uint8_t enable_ref_frame_mvs;
    uint8_t seq_choose_screen_content_tools;
    uint8_t seq_force_screen_content_tools;
    uint8_t seq_choose_integer_mv;
    uint8_t seq_force_integer_mv;
    uint8_t order_hint_bits_minus_1;
    uint8_t enable_superres;
    uint8_t enable_cdef;
    uint8_t enable_restoration;
    // color_config()
    uint8_t high_bitdepth;
    uint8_t twelve_bit;
    uint8_t mono_chrome;
    uint8_t color_description_present_flag;
    uint32_t color_primaries;
    uint32_t transfer_characteristics;
    uint32_t matrix_coefficients;
    uint8_t color_range;
    uint8_t subsampling_x;
    uint8_t subsampling_y;
    uint8_t chroma_sample_position;
    uint8_t separate_uv_delta_q;
    uint8_t film_grain_params_present;
    // Derived.
    uint8_t OrderHintBits;
    uint8_t BitDepth;
    uint8_t NumPlanes;
};

struct Av1FilmGrainParams {
    uint8_t apply_grain;
    uint16_t grain_seed;
    uint8_t update_grain;
    uint8_t film_grain_params_ref_idx;
    uint8_t num_y_points;
    uint8_t point_y_value[16];
    uint8_t point_y_scaling[16];
    uint8_t chroma_scaling_from_luma;
    uint8_t num_cb_points;
    uint8_t point_cb_value[16];
    uint8_t point_cb_scaling[16];
    uint8_t num_cr_points;
    uint8_t point_cr_value[16];
    uint8_t point_cr_scaling[16];
    uint8_t grain_scaling_minus_8;
    uint8_t ar_coeff_lag;
    uint8_t ar_coeffs_y_plus_128[24];
    uint8_t ar_coeffs_cb_plus_128[25];
    uint8_t ar_coeffs_cr_plus_128[25];
    uint8_t ar_coeff_shift_minus_6;
    uint8_t grain_scale_shift;
    uint8_t cb_mult;
    uint8_t cb_luma_mult;
    uint16_t cb_offset;
    uint8_t cr_mult;
    uint8_t cr_luma_mult;
    uint16_t cr_offset;
    uint8_t overlap_flag;
    uint8_t clip_to_restricted_range;
};

// Fields whose syntax element a frame does not carry keep the caller's value unless the format infers one.
// frame_width_minus_1 and frame_height_minus_1 are written only when the frame codes its size itself: with
// frame_size_override_flag 0 the size is the sequence header's maximum.
struct Av1FrameHeader {
    uint8_t show_existing_frame;
    uint8_t frame_to_show_map_idx;
    uint32_t frame_presentation_time;
    uint32_t display_frame_id;
    uint8_t frame_type;
    uint8_t show_frame;
    uint8_t showable_frame;
    uint8_t error_resilient_mode;
    uint8_t disable_cdf_update;
    uint8_t allow_screen_content_tools;
    uint8_t force_integer_mv;
    uint32_t current_frame_id;
    uint8_t frame_size_override_flag;
    uint32_t OrderHint;
    uint8_t primary_ref_frame;
    uint8_t buffer_removal_time_present_flag;
    uint32_t buffer_removal_time[32];
    uint8_t allow_high_precision_mv;
    uint8_t use_ref_frame_mvs;
    uint8_t allow_intrabc;
    uint8_t refresh_frame_flags;
    uint32_t ref_order_hint[8];
    uint32_t frame_width_minus_1;
    uint32_t frame_height_minus_1;
    uint8_t use_superres;
    uint8_t coded_denom;
    uint8_t render_and_frame_size_different;
    uint16_t render_width_minus_1;
    uint16_t render_height_minus_1;
    uint32_t RenderWidth;
    uint32_t RenderHeight;
    uint8_t frame_refs_short_signaling;
    uint8_t last_frame_idx;
    uint8_t gold_frame_idx;
    uint8_t ref_frame_idx[7];
    uint32_t delta_frame_id_minus_1[7];
    uint8_t found_ref;
    uint8_t is_filter_switchable;
    uint8_t interpolation_filter;
    uint8_t is_motion_mode_switchable;
    uint8_t disable_frame_end_update_cdf;
    // tile_info()
    uint8_t uniform_tile_spacing_flag;
    uint32_t TileColsLog2;
    uint32_t TileRowsLog2;
    uint32_t TileCols;
    uint32_t TileRows;
    uint32_t context_update_tile_id;
    uint8_t tile_size_bytes_minus_1;
    // quantization_params()
    uint8_t base_q_idx;
    uint8_t diff_uv_delta;
    uint8_t using_qmatrix;
    uint8_t qm_y;
    uint8_t qm_u;
    uint8_t qm_v;
    // segmentation_params()
    uint8_t segmentation_enabled;
    uint8_t segmentation_update_map;
    uint8_t segmentation_temporal_update;
    uint8_t segmentation_update_data;
    uint8_t delta_q_present;
    uint8_t delta_q_res;
    uint8_t delta_lf_present;
    uint8_t delta_lf_res;
    uint8_t delta_lf_multi;
    // loop_filter_params()
    uint8_t loop_filter_level[4];
    uint8_t loop_filter_sharpness;
    uint8_t loop_filter_delta_enabled;
    uint8_t loop_filter_delta_update;
    int8_t loop_filter_ref_deltas[8];
    int8_t loop_filter_mode_deltas[2];
    // cdef_params()
    uint8_t cdef_damping_minus_3;
    uint8_t cdef_bits;
    uint8_t cdef_y_pri_strength[8];
    uint8_t cdef_y_sec_strength[8];
    uint8_t cdef_uv_pri_strength[8];
    uint8_t cdef_uv_sec_strength[8];
    // lr_params()
    uint8_t lr_type[3];
    uint8_t lr_unit_shift;
    uint8_t lr_unit_extra_shift;
    uint8_t lr_uv_shift;
    uint8_t tx_mode_select;
    uint8_t reference_select;
    uint8_t skip_mode_present;
    uint8_t allow_warped_motion;
    uint8_t reduced_tx_set;
    // global_motion_params(), per reference frame kind (0 = intra, unused)
    uint8_t GmType[8];
    int32_t gm_params[8][6];
    Av1FilmGrainParams film_grain_params;
    // Working values of the frame size, kept for the reference update.
    uint32_t FrameWidth;
    uint32_t FrameHeight;
    uint32_t UpscaledWidth;
};

// What frame headers of one stream take from earlier ones. Zero it before the first frame header of a stream
// and pass the same state to every later call.
struct Av1ReaderState {
    Av1FrameHeader previous_header;
    uint8_t previous_header_filled;
    uint32_t frame_header_size_bits;  // of the last frame header parsed, rounded up to whole bytes
    uint8_t RefFrameType[8];
    uint32_t RefOrderHint[8];
    uint16_t RefFrameId[8];
    uint32_t RefUpscaledWidth[8];
    uint32_t RefFrameHeight[8];
    uint32_t RefRenderWidth[8];
    uint32_t RefRenderHeight[8];
    Av1FilmGrainParams saved_film_grain_params[8];
    int32_t saved_gm_params[8][8][6];
    uint8_t saved_feature_enabled[8][8][8];
    int16_t saved_feature_data[8][8][8];
    int8_t saved_loop_filter_ref_deltas[8][8];
    int8_t saved_loop_filter_mode_deltas[8][2];
    uint32_t OrderHints[8];  // per reference frame kind
};

struct Av1TileGroup {
    uint16_t NumTiles;
    uint8_t tile_start_and_end_present_flag;
    uint16_t tg_start;
    uint16_t tg_end;
    uint64_t TileSize[4096];
};

struct Av1TileListEntry {
    uint8_t anchor_frame_idx;
    uint8_t anchor_tile_row;
    uint8_t anchor_tile_col;
    uint16_t tile_data_size_minus_1;
    const uint8_t* coded_tile_data;  // inside the caller's buffer
    size_t coded_tile_data_size;
};

struct Av1TileList {
    uint8_t output_frame_width_in_tiles_minus_1;
    uint8_t output_frame_height_in_tiles_minus_1;
    uint16_t tile_count_minus_1;
    Av1TileListEntry entries[65536];
};

enum : uint32_t {
    kAv1MetadataHdrCll = 1,
    kAv1MetadataHdrMdcv = 2,
    kAv1MetadataScalability = 3,
    kAv1MetadataItutT35 = 4,
    kAv1MetadataTimecode = 5,
};

struct Av1Metadata {
    uint64_t metadata_type;
    struct {
        uint8_t itu_t_t35_country_code;
        uint8_t itu_t_t35_country_code_extension_byte;
        const uint8_t* payload;  // inside the caller's buffer
        size_t payload_size;
    } itut_t35;
    struct {
        uint16_t max_cll;
        uint16_t max_fall;
    } hdr_cll;
    struct {
        uint16_t primary_chromaticity_x[3];
        uint16_t primary_chromaticity_y[3];
        uint16_t white_point_chromaticity_x;
        uint16_t white_point_chromaticity_y;
        uint32_t luminance_max;
        uint32_t luminance_min;
    } hdr_mdcv;
    struct {
        uint8_t scalability_mode_idc;
        uint8_t spatial_layers_cnt_minus_1;
        uint8_t spatial_layer_dimensions_present_flag;
        uint8_t spatial_layer_description_present_flag;
        uint8_t temporal_group_description_present_flag;
        uint8_t scalability_structure_reserved_3bits;
        uint16_t spatial_layer_max_width[4];
        uint16_t spatial_layer_max_height[4];
        uint8_t spatial_layer_ref_id[4];
        uint8_t temporal_group_size;
        uint8_t temporal_group_temporal_id[255];
        uint8_t temporal_group_temporal_switching_up_point_flag[255];
        uint8_t temporal_group_spatial_switching_up_point_flag[255];
        uint8_t temporal_group_ref_cnt[255];
        uint8_t temporal_group_ref_pic_diff[255][7];
    } scalability;
    struct {
        uint8_t counting_type;
        uint8_t full_timestamp_flag;
        uint8_t discontinuity_flag;
        uint8_t cnt_dropped_flag;
        uint16_t n_frames;
        uint8_t seconds_flag;
        uint8_t seconds_value;
        uint8_t minutes_flag;
        uint8_t minutes_value;
        uint8_t hours_flag;
        uint8_t hours_value;
        uint8_t time_offset_length;
        uint32_t time_offset_value;
    } timecode;
    struct {
        const uint8_t* payload;  // inside the caller's buffer
        size_t payload_size;
    } unregistered;
};

// Reads the OBU header at the start of `buffer`: its type, the offset of its payload (header, extension and
// size field) and the payload's size, and the temporal and spatial ids (0 without an extension header). To
// walk a packet, advance by offset + obu_size and call again until the buffer is used up.
int av1_get_next_obu(const uint8_t* buffer, size_t size, int* obu_type, size_t* offset, size_t* obu_size,
                     int* temporal_id, int* spatial_id, Av1Error* error);

// The whole sequence header OBU payload, with the values inferred for elements it leaves out.
int av1_parse_sequence_header(const uint8_t* payload, size_t size, Av1SequenceHeader* sequence, Av1Error* error);

// The frame header of a frame header (3) or frame (6) OBU. `seen_frame_header` is kept by the caller per
// temporal unit and starts at 0: while it is 1 the call returns the state's copy of the frame's header. A
// frame header updates the reference slots it refreshes. On failure the header and state are partly written.
int av1_parse_frame_header(const uint8_t* payload, size_t size, const Av1SequenceHeader* sequence,
                           Av1ReaderState* state, int temporal_id, int spatial_id, Av1FrameHeader* header,
                           int* seen_frame_header, Av1Error* error);

// A frame OBU: its frame header and the tile group header behind it.
int av1_parse_frame(const uint8_t* payload, size_t size, const Av1SequenceHeader* sequence, Av1ReaderState* state,
                    int temporal_id, int spatial_id, Av1FrameHeader* header, Av1TileGroup* tile_group,
                    int* seen_frame_header, Av1Error* error);

// The tile sizes of a tile group; `seen_frame_header` becomes 0 after the frame's last tile.
int av1_parse_tile_group(const uint8_t* payload, size_t size, const Av1FrameHeader* header, Av1TileGroup* tile_group,
                         int* seen_frame_header, Av1Error* error);

int av1_parse_tile_list(const uint8_t* payload, size_t size, Av1TileList* tile_list, Av1Error* error);

int av1_parse_metadata(const uint8_t* payload, size_t size, Av1Metadata* metadata, Av1Error* error);

}  // namespace com::velmora::video::codec
