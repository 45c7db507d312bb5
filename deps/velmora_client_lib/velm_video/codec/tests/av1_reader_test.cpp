/*
 * Checks an AV1 header reader from two sides: against streams encoded during the run, whose parsed
 * fields must agree with a trace and with ffprobe, and against headers built bit by bit, which
 * reach edge cases and errors. The builders are layered: BitWriter packs fields, sequence_header
 * and key_frame_header lay out a matching pair, and obu wraps a payload where a test needs a whole
 * unit. Frame tests parse a sequence header first and pass the same sequence and state to later
 * calls, since the layout of a frame header depends on them. The encoder tests need ffmpeg,
 * ffprobe, aomenc and a writable /tmp.
 */
#include "velmora_client_lib/velm_video/codec/av1_reader.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"
#include "velmora_client_lib/velm_video/codec/tests/av1_streams.h"

namespace com::velmora::video::codec {
namespace {

using test::ivf_frames;
using test::run;
using test::traced_frame_headers;

// ---- tools ----

struct Error {
    char text[1024] = {};
    // The record points at this object's own text buffer, so a copied Error would still refer to
    // the buffer of the object it was copied from. Declare one where it is used and pass the
    // address of its record.
    Av1Error record{text, sizeof text};
};

// Writes bits most significant first, as the format reads them.
class BitWriter {
public:
    // Appends the low n bits of value; higher bits are dropped without notice, so the caller must
    // pick a width that fits. On an empty writer f(3, 5) gives the single byte 0xa0. Returning the
    // writer lets a line of calls follow the order of the syntax.
    BitWriter& f(int n, uint64_t value)
    {
        for (int i = n - 1; i >= 0; --i) {
            // A zero byte is added only when the previous one is full, so zero bits need no write
            // of their own, just the advance of bits_.
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
            ++bits_;
        }
        return *this;
    }
    // The trailing one bit and zeros up to the byte boundary.
    std::vector<uint8_t> trailing()
    {
        // The one bit is written even when the data already ends on a byte boundary, which then
        // costs a whole extra byte 0x80. The call changes the writer, so it belongs at the end and
        // only once.
        f(1, 1);
        while (bits_ % 8) f(1, 0);
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Wraps a payload in an OBU header that has a size field. A negative temporal_id leaves out the
// extension byte, and spatial_id is then ignored.
std::vector<uint8_t> obu(int type, const std::vector<uint8_t>& payload, int temporal_id = -1, int spatial_id = 0)
{
    // The type sits above the flag bits, and 0x02 says that a size field follows: type 1 gives
    // 0x0a, type 3 gives 0x1a and type 6 gives 0x32, the same bytes the hand-written arrays below
    // start with.
    std::vector<uint8_t> out{static_cast<uint8_t>(type << 3 | 0x02 | (temporal_id >= 0 ? 0x04 : 0))};
    if (temporal_id >= 0) out.push_back(static_cast<uint8_t>(temporal_id << 5 | spatial_id << 3));
    size_t size = payload.size();
    // The size is leb128, seven bits at a time with the lowest first. A size of 200 becomes 0xc8
    // 0x01. The test stands at the end of the loop so that an empty payload still gets its one
    // zero byte.
    do {
        out.push_back(static_cast<uint8_t>((size & 0x7f) | (size > 0x7f ? 0x80 : 0)));
        size >>= 7;
    } while (size);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A sequence header for 64x64 (one superblock) profile 0 video without order hints, CDEF or restoration; with
// `decoder_model` two operating points (0x301 and 0x302) that carry a decoder model.
std::vector<uint8_t> sequence_header(bool decoder_model, int width = 64, int height = 64)
{
    BitWriter w;
    w.f(3, 0).f(1, 0).f(1, 0);  // profile, still picture, reduced header
    w.f(1, decoder_model);      // timing_info_present_flag
    if (decoder_model) {
        // A uvlc of zero is a single one bit, which is why the last field here is f(1, 1).
        w.f(32, 1).f(32, 30).f(1, 1).f(1, 1);  // ticks, scale, equal_picture_interval, uvlc 0
        w.f(1, 1);                            // decoder_model_info_present_flag
        // The lengths are coded minus one, and other lines rely on them: 9 makes the two delays
        // below 10 bits wide, and 15 makes the removal time in key_frame_header 16 bits wide.
        // Change them together.
        w.f(5, 9).f(32, 1).f(5, 15).f(5, 4);  // buffer delay 10 bits, tick, removal time 16 bits, presentation
    }
    w.f(1, 0);                         // initial_display_delay_present_flag
    w.f(5, decoder_model ? 1 : 0);     // operating_points_cnt_minus_1
    for (int op = 0; op <= (decoder_model ? 1 : 0); ++op) {
        // The low eight bits of the idc select temporal layers and the upper four spatial layers.
        // 0x301 holds temporal layer 0 and 0x302 temporal layer 1, so a frame of temporal layer 0
        // belongs to the first point only. The tier bit is coded only because level index 8 is
        // above 7.
        w.f(12, decoder_model ? (op == 0 ? 0x301 : 0x302) : 0).f(5, 8).f(1, 0);  // idc, level 4.0, tier
        // The delays differ by operating point, 100 and 200 for the first and 101 and 201 for the
        // second, so a value stored under the wrong index would show.
        if (decoder_model) w.f(1, 1).f(10, 100 + op).f(10, 200 + op).f(1, 0);
    }
    // Two lengths of 15 make width and height 16-bit fields, here and in a frame header that
    // overrides the size.
    w.f(4, 15).f(4, 15).f(16, width - 1).f(16, height - 1);
    w.f(1, 0);                                // frame_id_numbers_present_flag
    w.f(1, 0).f(1, 1).f(1, 1);                // 128x128, filter intra, intra edge
    // With order hints off, the fields that depend on them are absent, here and in the frame
    // headers: no bits for their length follow, and a frame codes no order hint.
    w.f(1, 0).f(1, 0).f(1, 0).f(1, 0).f(1, 0);  // interintra, masked, warped, dual filter, order hint
    // Choosing 0 and forcing 0 turns screen content tools off for the whole sequence, so frame
    // headers carry no bit for them. Any other choice would shift the fields that key_frame_header
    // writes.
    w.f(1, 0).f(1, 0);                        // seq_choose_screen_content_tools 0, force 0
    w.f(1, 0).f(1, 0).f(1, 0);                // superres, cdef, restoration
    w.f(1, 0).f(1, 0).f(1, 0).f(1, 0).f(2, 0).f(1, 0);  // 8 bit, colour, no description, range, position, uv
    w.f(1, 0);                                // film grain
    return w.trailing();
}

// The fields of a key frame that the tests vary. The defaults agree with the default
// sequence_header, and decoder_model must have the same value in both, as it decides whether the
// removal time is coded.
struct KeyFrame {
    bool decoder_model = false;
    bool override_size = false;
    // Written to the header only with override_size; without it they must equal the sequence's
    // size to serve as expected values. Both must stay at 64 or below, because a second superblock
    // would add tile bits that key_frame_header does not write.
    int width = 64, height = 64;
    // Zero makes the frame lossless, since no delta quantisers or segments are written, and drops
    // several later fields.
    int base_q_idx = 120;
    int delta_q_res = -1;  // -1: no delta quantisers
    uint16_t removal_time = 0x1234;
};

// A shown key frame's header for the sequence header above.
std::vector<uint8_t> key_frame_header(const KeyFrame& k)
{
    BitWriter w;
    // A shown key frame implies error resilience and a refresh of all eight slots, so neither the
    // error_resilient_mode bit, nor primary_ref_frame, nor refresh_frame_flags is written.
    w.f(1, 0).f(2, 0).f(1, 1);  // show_existing_frame, KEY_FRAME, show_frame
    w.f(1, 0);                  // disable_cdf_update
    w.f(1, k.override_size);    // frame_size_override_flag
    if (k.decoder_model) w.f(1, 1).f(16, k.removal_time);  // only operating point 0 holds temporal layer 0
    if (k.override_size) w.f(16, k.width - 1).f(16, k.height - 1);
    w.f(1, 0);                  // render_and_frame_size_different
    w.f(1, 0);                  // disable_frame_end_update_cdf
    // One superblock leaves no choice of tile count, so no increment bits follow this flag.
    w.f(1, 1);                  // uniform_tile_spacing_flag
    w.f(8, k.base_q_idx).f(1, 0).f(1, 0).f(1, 0).f(1, 0);  // base_q_idx, three delta q, qmatrix
    w.f(1, 0);                  // segmentation_enabled
    if (k.base_q_idx > 0) {
        // The presence bit itself exists only for a nonzero base_q_idx, which is why delta_q_res
        // has no effect on a lossless frame.
        w.f(1, k.delta_q_res >= 0);
        if (k.delta_q_res >= 0) w.f(2, k.delta_q_res).f(1, 0);  // res, delta_lf_present
    }
    if (k.base_q_idx > 0) {  // a lossless frame has no loop filter and no transform mode
        // The third and fourth levels are coded only because one of the first two is not zero;
        // with both at 0 the reader would take the later fields from the wrong place.
        w.f(6, 10).f(6, 10).f(6, 5).f(6, 5).f(3, 0).f(1, 0);  // loop filter levels, sharpness, deltas
        w.f(1, 1);                                            // tx_mode_select
    }
    w.f(1, 0);  // reduced_tx_set
    return w.trailing();
}

// What a reader keeps for one stream. The sequence and state must live on from frame to frame,
// while frame and tile_group receive the results of the latest call.
struct Read {
    Av1SequenceHeader sequence{};
    Av1ReaderState state{};
    Av1FrameHeader frame{};
    Av1TileGroup tile_group{};
};

// ---- OBU splitting ----

// The splitter's errors and extension headers are tested with the hardware test's sample; these are the edges.
TEST(Av1Obu, DelimitersPaddingAndLongSizeFields)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int type;
        size_t offset, size;
    } cases[] = {
        {{0x12, 0x00}, 2, 2, 0},                                              // temporal delimiter
        {{0x7a, 0x00}, 15, 2, 0},                                             // padding
        {{0x0a, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 1, 9, 0},  // 8 leb128 bytes, all continued
    };
    for (const auto& c : cases) {
        int type = -1, temporal = -1, spatial = -1;
        // The starting values are ones no case expects, apart from types and offsets being
        // compared anyway, so an output left unwritten fails the checks below.
        size_t offset = 0, size = 99;
        Error error;
        ASSERT_EQ(av1_get_next_obu(c.bytes.data(), c.bytes.size(), &type, &offset, &size, &temporal, &spatial,
                                   &error.record),
                  0)
            << error.text;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(size, c.size);
    }
}

// ---- streams of the reference encoder ----

class Av1EncoderStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal. The directory is shared by the suite, which lets its
        // tests reuse the raw input.
        char pattern[] = "/tmp/av1_reader_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    // An IVF file of `frames` frames made by aomenc from FFmpeg's test pattern.
    static std::string encode(const std::string& name, const std::string& size, int frames, const std::string& options)
    {
        const std::string input = dir_ + "/" + size + ".y4m";
        // The input is cached by size alone and holds 8 frames, so a request for more than 8
        // frames would yield a shorter stream. The output is named after the case, and a repeated
        // name replaces the earlier file.
        if (!std::filesystem::exists(input))
            run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + size + ":rate=30 -frames:v 8 " +
                "-pix_fmt yuv420p " + input);
        const std::string output = dir_ + "/" + name + ".ivf";
        run("aomenc --rt --cpu-used=10 --min-q=30 --max-q=60 --limit=" + std::to_string(frames) + " " + options +
            " --ivf -o " + output + " " + input + " </dev/null >/dev/null 2>&1");
        return output;
    }

    static std::string dir_;
};
std::string Av1EncoderStreams::dir_;

// Walks each stream OBU by OBU as a caller would, and compares every frame header with FFmpeg's
// trace, the size with ffprobe's output and the byte count with the OBU.
TEST_F(Av1EncoderStreams, HeadersReadAsFFmpegsTraceAndDecoderSeeThem)
{
    struct Case {
        const char* name;
        const char* size;
        const char* options;
        uint32_t tiles;
    } cases[] = {
        {"plain1080", "1920x1080", "", 1},
        {"plain720", "1280x720", "", 1},
        {"resized", "1280x720", "--resize-mode=1 --resize-denominator=16", 1},  // frames signal their own size
        {"frame_ids", "1280x720", "--error-resilient=1", 1},                       // frame ids checked per reference
        {"tiles", "1280x720", "--tile-columns=1 --tile-rows=1", 4},
        {"film_grain", "1280x720", "--film-grain-test=1", 1},
        {"superres", "1280x720", "--superres-mode=1 --superres-denominator=12", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = encode(c.name, c.size, 6, c.options);
        const auto frames = ivf_frames(path);
        ASSERT_EQ(frames.size(), 6u);
        const auto traced = traced_frame_headers(path);
        std::istringstream probed(run("ffprobe -v error -show_frames -show_entries frame=width,height -of csv=p=0 " +
                                      path));
        // One Read serves the whole stream, because inter frames refer to sizes and ids that
        // earlier calls left in the state. Each case starts again with a zeroed one.
        auto reader = std::make_unique<Read>();
        size_t header_index = 0;
        for (const auto& frame : frames) {
            const uint8_t* data = frame.data();
            size_t left = frame.size();
            int seen = 0;
            while (left > 0) {
                int type, temporal, spatial;
                size_t offset, size;
                Error error;
                ASSERT_EQ(av1_get_next_obu(data, left, &type, &offset, &size, &temporal, &spatial, &error.record), 0)
                    << error.text;
                if (type == kAv1ObuSequenceHeader) {
                    ASSERT_EQ(av1_parse_sequence_header(data + offset, size, &reader->sequence, &error.record), 0)
                        << error.text;
                }
                if (type == kAv1ObuFrame) {
                    ASSERT_EQ(av1_parse_frame(data + offset, size, &reader->sequence, &reader->state, temporal, spatial,
                                              &reader->frame, &reader->tile_group, &seen, &error.record),
                              0)
                        << error.text;
                    EXPECT_EQ(seen, 0);  // the frame's tiles are all in it
                    ASSERT_LT(header_index, traced.size());
                    // The trace has one entry for each frame header in coding order, so the index
                    // moves on with each frame OBU, shown or not.
                    const auto& t = traced[header_index++];
                    const Av1FrameHeader& fh = reader->frame;
                    EXPECT_EQ(fh.base_q_idx, t.at("base_q_idx"));
                    EXPECT_EQ(fh.frame_size_override_flag, t.at("frame_size_override_flag"));
                    // A shown key frame does not code the flags, so the trace lacks them and the
                    // reader has to supply 0xff, a refresh of all eight slots.
                    EXPECT_EQ(fh.refresh_frame_flags, t.count("refresh_frame_flags") ? t.at("refresh_frame_flags") : 0xff);
                    // The trace names only fields that are present in the bits. A frame that takes
                    // its size from the sequence header has no entry, and at() would throw without
                    // this check.
                    if (t.count("frame_width_minus_1")) {
                        EXPECT_EQ(fh.frame_width_minus_1, t.at("frame_width_minus_1"));
                        EXPECT_EQ(fh.frame_height_minus_1, t.at("frame_height_minus_1"));
                    }
                    if (t.count("render_width_minus_1")) {
                        EXPECT_EQ(fh.RenderWidth, t.at("render_width_minus_1") + 1);
                        EXPECT_EQ(fh.RenderHeight, t.at("render_height_minus_1") + 1);
                    }
                    if (t.count("current_frame_id")) {
                        EXPECT_EQ(fh.current_frame_id, t.at("current_frame_id"));
                    }
                    EXPECT_EQ(fh.TileCols * fh.TileRows, c.tiles);
                    uint64_t tile_bytes = 0;
                    for (int i = 0; i < reader->tile_group.NumTiles; ++i) tile_bytes += reader->tile_group.TileSize[i];
                    // The frame header's length, the tile group's flag byte and size fields, and the tiles fill
                    // the OBU exactly.
                    const auto& g = reader->tile_group;
                    // The last tile of a group has no size field, since it takes the rest of the
                    // OBU. Four tiles therefore have tg_end - tg_start = 3 fields, and a single
                    // tile has none.
                    const size_t fields = (g.tg_end - g.tg_start) * (fh.tile_size_bytes_minus_1 + 1u);
                    EXPECT_EQ(reader->state.frame_header_size_bits / 8 + (g.NumTiles > 1 ? 1 : 0) + fields + tile_bytes,
                              size);
                    // ffprobe prints a line only for frames that are output, so reading one for a
                    // hidden frame would put all later comparisons out of step.
                    if (fh.show_frame) {
                        std::string line;
                        ASSERT_TRUE(std::getline(probed, line));
                        // The decoder's width is the one after super-resolution. In the superres
                        // case the frame is coded narrower, so UpscaledWidth has to be compared
                        // and not the coded width.
                        EXPECT_EQ(line, std::to_string(fh.UpscaledWidth) + "," + std::to_string(fh.FrameHeight));
                    }
                }
                // The offset covers the OBU header and its size field, so offset plus size leads
                // to the next OBU. Types not handled above, such as delimiters, are passed over
                // here.
                data += offset + size;
                left -= offset + size;
            }
        }
        // Catches traced headers that the walk did not reach, for instance one sent in a frame
        // header OBU of its own instead of a frame OBU.
        EXPECT_EQ(header_index, traced.size());
        // This and the next check prove that the encoder option took effect; otherwise the case
        // could pass without covering its feature. A denominator of 16 scales by 8/16, so 1280
        // becomes 640 in the last frame read.
        if (std::string(c.name) == "frame_ids") {
            EXPECT_TRUE(reader->sequence.frame_id_numbers_present_flag);
        }
        if (std::string(c.name) == "resized") {
            EXPECT_EQ(reader->frame.frame_width_minus_1 + 1, 640u);
        }
    }
}

TEST_F(Av1EncoderStreams, TheHeaderWalkReportsSizeAndQpOfEachImage)
{
    const std::string path = encode("walk", "1280x720", 3, "--resize-mode=1 --resize-denominator=16");
    const auto frames = ivf_frames(path);
    ASSERT_EQ(frames.size(), 3u);
    const auto traced = traced_frame_headers(path);
    ASSERT_EQ(traced.size(), 3u);
    Av1HeaderParser parser;
    EXPECT_FALSE(parser.qp().has_value());
    // The first frame keeps the full size and the later ones are halved. The heights follow from
    // the 16:9 shape: 1280 * 9 / 16 = 720 and 640 * 9 / 16 = 360.
    const int widths[] = {1280, 640, 640};
    for (size_t i = 0; i < frames.size(); ++i) {
        parser.Parse(frames[i].data(), frames[i].size());
        EXPECT_EQ(parser.qp(), traced[i].at("base_q_idx"));
        EXPECT_EQ(parser.frame_width(), widths[i]);
        EXPECT_EQ(parser.frame_height(), widths[i] * 9 / 16);
    }
    // A buffer with no frame header keeps the sizes but has no QP; an OBU that cannot be delimited ends the walk.
    const uint8_t delimiter_then_garbage[] = {0x12, 0x00, 0x32, 0x7f, 0x01};
    parser.Parse(delimiter_then_garbage, sizeof delimiter_then_garbage);
    EXPECT_EQ(parser.frame_width(), 640);
    EXPECT_FALSE(parser.qp().has_value());
    // A frame header that fails gives no values rather than the last frame's.
    const uint8_t cut_frame_header[] = {0x1a, 0x01, 0x10};  // type 3, one byte: a key frame header cut short
    parser.Parse(cut_frame_header, sizeof cut_frame_header);
    EXPECT_FALSE(parser.qp().has_value());
    EXPECT_FALSE(parser.frame_width().has_value());
}

// ---- hand-made headers ----

TEST(Av1FrameHeaders, QpSizeAndDecoderModelOfAKeyFrame)
{
    struct Case {
        KeyFrame frame;
        int qp;
    } cases[] = {
        {{.base_q_idx = 120, .delta_q_res = 2}, 122},
        {{.base_q_idx = 120}, 120},
        {{.override_size = true, .width = 48, .height = 32, .base_q_idx = 0}, 0},
        {{.decoder_model = true, .base_q_idx = 60, .delta_q_res = 1, .removal_time = 0xbeef}, 61},
    };
    for (const auto& c : cases) {
        // The parser takes a whole unit, so both headers get OBU framing here. The direct calls
        // further down take the bare payloads.
        const std::vector<uint8_t> unit = [&] {
            auto bytes = obu(kAv1ObuSequenceHeader, sequence_header(c.frame.decoder_model));
            const auto header = obu(kAv1ObuFrameHeader, key_frame_header(c.frame));
            bytes.insert(bytes.end(), header.begin(), header.end());
            return bytes;
        }();
        Av1HeaderParser parser;
        parser.Parse(unit.data(), unit.size());
        EXPECT_EQ(parser.qp(), c.qp);
        EXPECT_EQ(parser.frame_width(), c.frame.width);
        EXPECT_EQ(parser.frame_height(), c.frame.height);

        auto read = std::make_unique<Read>();
        Error error;
        const auto sequence = sequence_header(c.frame.decoder_model);
        ASSERT_EQ(av1_parse_sequence_header(sequence.data(), sequence.size(), &read->sequence, &error.record), 0);
        if (c.frame.decoder_model) {
            EXPECT_EQ(read->sequence.operating_point_idc[0], 0x301);
            EXPECT_EQ(read->sequence.operating_point_idc[1], 0x302);
            EXPECT_EQ(read->sequence.decoder_buffer_delay[1], 101u);
            EXPECT_EQ(read->sequence.encoder_buffer_delay[1], 201u);
        }
        read->frame.frame_width_minus_1 = 777;  // the caller's values stay where the frame codes no size
        read->frame.buffer_removal_time[1] = 555;
        const auto header = key_frame_header(c.frame);
        int seen = 0;
        ASSERT_EQ(av1_parse_frame_header(header.data(), header.size(), &read->sequence, &read->state, 0, 0,
                                         &read->frame, &seen, &error.record),
                  0)
            << error.text;
        // A width of 48 is coded as 47. In the other cases the header has no size and the 777 set
        // above must survive.
        EXPECT_EQ(read->frame.frame_width_minus_1, c.frame.override_size ? 47u : 777u);
        if (c.frame.decoder_model) {
            EXPECT_EQ(read->frame.buffer_removal_time[0], 0xbeefu);
            EXPECT_EQ(read->frame.buffer_removal_time[1], 555u);  // operating point 1 holds no temporal layer 0
        }
        // A header without tiles leaves the flag at one, since the frame's tile groups are still
        // to come.
        EXPECT_EQ(seen, 1);
        // A shown key frame refreshes all slots, so slot 5 stands for any of them. The state gets
        // the real width, 48 or 64, even where frame_width_minus_1 was left alone.
        EXPECT_EQ(read->state.RefUpscaledWidth[5], static_cast<uint32_t>(c.frame.width));
    }
}

// The encoder reports the walk's QP as the image's (-1 without one): an image the walk cannot read a frame
// header from must not show the frame before it.
TEST(Av1FrameHeaders, AnImageWithoutAReadableFrameHeaderHasNoQp)
{
    const auto unit = [](std::initializer_list<std::vector<uint8_t>> obus) {
        std::vector<uint8_t> bytes;
        for (const auto& o : obus) bytes.insert(bytes.end(), o.begin(), o.end());
        return bytes;
    };
    const auto sequence = obu(kAv1ObuSequenceHeader, sequence_header(false));
    const auto frame = obu(kAv1ObuFrameHeader, key_frame_header({.base_q_idx = 90}));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"temporal delimiter only", {0x12, 0x00}},
        {"sequence header only", sequence},
        {"first OBU cannot be delimited", {0x32, 0x7f, 0x01}},
        {"frame header cut short", {0x1a, 0x01, 0x10}},
    };
    for (const auto& c : cases) {
        Av1HeaderParser parser;
        const auto first = unit({sequence, frame});
        parser.Parse(first.data(), first.size());
        // Makes sure there is an earlier QP that could leak into the next result; without it the
        // check below would prove nothing.
        ASSERT_EQ(parser.qp(), 90) << c.name;
        parser.Parse(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(parser.qp().has_value()) << c.name;
        // The next readable frame has its own QP again.
        parser.Parse(frame.data(), frame.size());
        EXPECT_EQ(parser.qp(), 90) << c.name;
    }
}

TEST(Av1FrameHeaders, SeenFrameHeaderGivesTheCopyOrFails)
{
    auto read = std::make_unique<Read>();
    Error error;
    const auto sequence = sequence_header(false);
    ASSERT_EQ(av1_parse_sequence_header(sequence.data(), sequence.size(), &read->sequence, &error.record), 0);
    int seen = 1;
    // With the flag at one no bits are read, so a null buffer of length 0 is enough. The header
    // should come from the state, which holds none yet.
    EXPECT_EQ(av1_parse_frame_header(nullptr, 0, &read->sequence, &read->state, 0, 0, &read->frame, &seen,
                                     &error.record),
              -1);
    EXPECT_STREQ(error.text, "SeenFrameHeader is one, but no previous header exists in state.");

    seen = 0;
    const auto header = key_frame_header({.base_q_idx = 90});
    // The successful parse stores the header in the state and sets seen to one, which turns the
    // next call into a copy.
    ASSERT_EQ(av1_parse_frame_header(header.data(), header.size(), &read->sequence, &read->state, 0, 0, &read->frame,
                                     &seen, &error.record),
              0);
    Av1FrameHeader copy{};
    ASSERT_EQ(av1_parse_frame_header(nullptr, 0, &read->sequence, &read->state, 0, 0, &copy, &seen, &error.record), 0);
    EXPECT_EQ(copy.base_q_idx, 90);
    // Comparing all the bytes also covers fields that the header does not code, which a check of
    // single members could miss.
    EXPECT_EQ(std::memcmp(&copy, &read->frame, sizeof copy), 0);
}

TEST(Av1FrameHeaders, AShownKeyFrameResetsTheReferenceOrderHints)
{
    auto read = std::make_unique<Read>();
    Error error;
    const auto sequence = sequence_header(false);
    ASSERT_EQ(av1_parse_sequence_header(sequence.data(), sequence.size(), &read->sequence, &error.record), 0);
    // Values of 9 cannot come from this stream, whose sequence has order hints off, so zeros
    // afterwards must have been written by the parse.
    for (auto& hint : read->state.RefOrderHint) hint = 9;
    for (auto& hint : read->state.OrderHints) hint = 9;
    const auto header = key_frame_header({});
    int seen = 0;
    ASSERT_EQ(av1_parse_frame_header(header.data(), header.size(), &read->sequence, &read->state, 0, 0, &read->frame,
                                     &seen, &error.record),
              0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(read->state.RefOrderHint[i], 0u);
        EXPECT_EQ(read->state.OrderHints[i], 0u);
        EXPECT_EQ(read->state.RefFrameType[i], kAv1KeyFrame);
    }
}

TEST(Av1FrameHeaders, ShortHeadersRunOutOfBytes)
{
    auto read = std::make_unique<Read>();
    Error error;
    const auto sequence = sequence_header(true);
    // The longest cut drops two bytes. The sequence header is 268 bits plus the trailing bits, 34
    // bytes in all, so cuts of 0 to 32 bytes are tried, and each of them removes fields that are
    // needed.
    for (size_t cut = 0; cut < sequence.size() - 1; ++cut) {
        EXPECT_EQ(av1_parse_sequence_header(sequence.data(), cut, &read->sequence, &error.record), -1) << cut;
        EXPECT_STREQ(error.text, "Ran out of bytes in buffer.");
    }
    ASSERT_EQ(av1_parse_sequence_header(sequence.data(), sequence.size(), &read->sequence, &error.record), 0);
    const auto header = key_frame_header({.decoder_model = true});
    for (size_t cut = 0; cut < header.size() - 1; ++cut) {
        // Has to be zero for each cut: a value of one would ask for the stored copy instead of
        // reading the shortened bytes.
        int seen = 0;
        EXPECT_EQ(av1_parse_frame_header(header.data(), cut, &read->sequence, &read->state, 0, 0, &read->frame, &seen,
                                         &error.record),
                  -1)
            << cut;
        EXPECT_STREQ(error.text, "Ran out of bytes in buffer.");
    }
    // A uvlc of 32 leading zeros: the tick count of a sequence header with equal picture intervals.
    BitWriter w;
    // The ones after the 32 zeros end the run of zeros inside the buffer, so the failure comes
    // from the length of the code and not from a lack of bytes.
    w.f(3, 0).f(1, 0).f(1, 0).f(1, 1).f(32, 1).f(32, 30).f(1, 1).f(32, 0).f(8, 0xff);
    const auto vlc = w.trailing();
    EXPECT_EQ(av1_parse_sequence_header(vlc.data(), vlc.size(), &read->sequence, &error.record), -1);
    EXPECT_STREQ(error.text, "Invalid VLC.");
}

// An inter frame of a stream with frame ids (idLen 16) whose first reference carries `delta_minus_1`.
std::vector<uint8_t> inter_frame_with_ids(uint32_t current, uint32_t delta_minus_1)
{
    BitWriter w;
    w.f(1, 0).f(2, kAv1InterFrame).f(1, 1).f(1, 0);  // show_existing, type, show_frame, error_resilient_mode
    w.f(1, 0);                                        // disable_cdf_update
    w.f(16, current).f(1, 0).f(3, 7);                 // current_frame_id, size override, primary_ref_frame none
    w.f(8, 0x01);                                     // refresh_frame_flags
    // Reference i uses slot i, with 3 bits for the slot and 15 for the delta. Together with the 34
    // bits before them the references end at bit 160, so only the trailing byte 0x80 follows and
    // the reader runs short right after them.
    for (int i = 0; i < 7; ++i) w.f(3, i).f(15, i == 0 ? delta_minus_1 : 0);
    return w.trailing();
}

TEST(Av1FrameHeaders, ReferenceFrameIdsAreChecked)
{
    // A stream of 16-bit ids: delta_frame_id_length_minus_2 13, additional_frame_id_length_minus_1 0 gives
    // idLen 16 with 15-bit deltas.
    BitWriter w;
    w.f(3, 0).f(1, 0).f(1, 0).f(1, 0).f(1, 0).f(5, 0).f(12, 0).f(5, 8).f(1, 0);
    w.f(4, 15).f(4, 15).f(16, 63).f(16, 63);
    // These lengths must match the 16-bit id and the 15-bit deltas that inter_frame_with_ids
    // writes.
    w.f(1, 1).f(4, 13).f(3, 0);
    w.f(1, 0).f(1, 1).f(1, 1);
    w.f(1, 0).f(1, 0).f(1, 0).f(1, 0).f(1, 0);
    w.f(1, 0).f(1, 0);
    w.f(1, 0).f(1, 0).f(1, 0);
    w.f(1, 0).f(1, 0).f(1, 0).f(1, 0).f(2, 0).f(1, 0);
    w.f(1, 0);
    const auto sequence = w.trailing();
    auto read = std::make_unique<Read>();
    Error error;
    ASSERT_EQ(av1_parse_sequence_header(sequence.data(), sequence.size(), &read->sequence, &error.record), 0);
    for (int i = 0; i < 8; ++i) read->state.RefFrameId[i] = static_cast<uint16_t>(0xfff0 + i);
    // current 0x0002: slot 0 holds 0xfff0, 18 frames back across the wrap; slots 1-6 are one frame back.
    for (int i = 1; i < 7; ++i) read->state.RefFrameId[i] = 0x0001;
    int seen = 0;
    // The expected id is the current one minus (delta_minus_1 + 1), modulo 65536: 2 - 18 wraps to
    // 0xfff0, which is what slot 0 holds.
    auto good = inter_frame_with_ids(0x0002, 17);
    EXPECT_EQ(av1_parse_frame_header(good.data(), good.size(), &read->sequence, &read->state, 0, 0, &read->frame, &seen,
                                     &error.record),
              -1);
    // Every reference passed its check; the header then ends early.
    EXPECT_STREQ(error.text, "Ran out of bytes in buffer.");
    seen = 0;
    // One less gives 2 - 17, which wraps to 0xfff1 = 65521, while the slot holds 65520. These are
    // the two numbers in the message.
    auto bad = inter_frame_with_ids(0x0002, 16);
    EXPECT_EQ(av1_parse_frame_header(bad.data(), bad.size(), &read->sequence, &read->state, 0, 0, &read->frame, &seen,
                                     &error.record),
              -1);
    EXPECT_STREQ(error.text, "state->RefFrameId[fh->ref_frame_idx[i]] != expectedFrameId (65520 vs 65521)");
}

// ---- tile groups, tile lists, metadata ----

TEST(Av1TileGroups, TileSizesAreReadAndBounded)
{
    Av1FrameHeader header{};
    header.TileCols = 2;
    header.TileRows = 1;
    // The logarithm gives the width of the start and end fields in a tile group, here one bit
    // each. It must agree with TileCols.
    header.TileColsLog2 = 1;
    // Makes each tile size field two bytes long, low byte first.
    header.tile_size_bytes_minus_1 = 1;
    auto group = std::make_unique<Av1TileGroup>();
    Error error;
    struct Case {
        std::vector<uint8_t> bytes;
        int result;
        const char* text;
        int seen_after;
    } cases[] = {
        // flag 0, aligned; tile 0: 2-byte size 2 (3 bytes), tile 1: the rest.
        {{0x00, 0x02, 0x00, 1, 2, 3, 4, 5}, 0, "", 0},
        // start 0, end 0: the frame is not complete.
        {{0x80, 0xaa, 0xbb}, 0, "", 1},
        {{}, -1, "Ran out of bytes in buffer.", 1},
        {{0x00, 0x02}, -1, "Not enough bytes left to read tile size for tile 0.", 1},
        {{0x00, 0x05, 0x00, 1, 2}, -1, "Not enough bytes to contain TileSize for tile 0.", 1},
    };
    for (const auto& c : cases) {
        int seen = 1;
        // Cleared so that a message from an earlier case is not taken for one from this call.
        error.text[0] = 0;
        EXPECT_EQ(av1_parse_tile_group(c.bytes.data(), c.bytes.size(), &header, group.get(), &seen, &error.record),
                  c.result);
        EXPECT_STREQ(error.text, c.text);
        EXPECT_EQ(seen, c.seen_after);
    }
    // Parsed again because the failing cases have used the same group since the first success. The
    // coded size 2 means 3 bytes for tile 0, which leaves 2 for tile 1.
    const uint8_t two[] = {0x00, 0x02, 0x00, 1, 2, 3, 4, 5};
    int seen = 1;
    ASSERT_EQ(av1_parse_tile_group(two, sizeof two, &header, group.get(), &seen, &error.record), 0);
    EXPECT_EQ(group->NumTiles, 2);
    EXPECT_EQ(group->TileSize[0], 3u);
    EXPECT_EQ(group->TileSize[1], 2u);
}

TEST(Av1TileLists, EntriesPointIntoTheBuffer)
{
    auto list = std::make_unique<Av1TileList>();
    Error error;
    // Four bytes of list header, then an entry of five bytes whose size 0x0001 means 2 bytes of
    // data. The data thus starts at offset 9.
    const uint8_t one[] = {1, 2, 0x00, 0x00, 7, 8, 9, 0x00, 0x01, 0xaa, 0xbb};
    ASSERT_EQ(av1_parse_tile_list(one, sizeof one, list.get(), &error.record), 0);
    EXPECT_EQ(list->output_frame_width_in_tiles_minus_1, 1);
    EXPECT_EQ(list->tile_count_minus_1, 0);
    EXPECT_EQ(list->entries[0].anchor_frame_idx, 7);
    EXPECT_EQ(list->entries[0].anchor_tile_col, 9);
    // The entry refers to the caller's bytes and does not copy them, so the buffer has to outlive
    // the list.
    EXPECT_EQ(list->entries[0].coded_tile_data, one + 9);
    EXPECT_EQ(list->entries[0].coded_tile_data_size, 2u);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{1, 2, 0}, "Tile list OBU must be at least 4 bytes."},
        {{1, 2, 0x00, 0x01, 7, 8, 9, 0x00, 0x00, 0xaa, 7, 8}, "Tile list OBU malformed: Not enough bytes for next tile_list_entry()."},
        {{1, 2, 0x00, 0x00, 7, 8, 9, 0x00, 0x02, 0xaa}, "Tile list OBU malformed: Not enough bytes for next tile_list_entry()'s data."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(av1_parse_tile_list(c.bytes.data(), c.bytes.size(), list.get(), &error.record), -1);
        EXPECT_STREQ(error.text, c.text);
    }
}

TEST(Av1Metadata, EachTypeIsReadAndBadTypesRefused)
{
    auto m = std::make_unique<Av1Metadata>();
    Error error;
    // Content light level.
    const uint8_t cll[] = {0x01, 0x03, 0xe8, 0x01, 0x90, 0x80};
    ASSERT_EQ(av1_parse_metadata(cll, sizeof cll, m.get(), &error.record), 0);
    EXPECT_EQ(m->hdr_cll.max_cll, 1000);
    EXPECT_EQ(m->hdr_cll.max_fall, 400);
    // ITU-T T.35 with the extension byte: the payload stops before the zeros and the trailing byte.
    const uint8_t t35[] = {0x04, 0xff, 0x21, 0xaa, 0xbb, 0x00, 0x80, 0x00};
    ASSERT_EQ(av1_parse_metadata(t35, sizeof t35, m.get(), &error.record), 0);
    EXPECT_EQ(m->itut_t35.itu_t_t35_country_code_extension_byte, 0x21);
    EXPECT_EQ(m->itut_t35.payload, t35 + 3);
    EXPECT_EQ(m->itut_t35.payload_size, 2u);
    // Scalability: only mode 14 has a structure.
    m->scalability.spatial_layers_cnt_minus_1 = 3;
    const uint8_t plain_mode[] = {0x03, 0x05, 0x80};
    ASSERT_EQ(av1_parse_metadata(plain_mode, sizeof plain_mode, m.get(), &error.record), 0);
    EXPECT_EQ(m->scalability.scalability_mode_idc, 5);
    EXPECT_EQ(m->scalability.spatial_layers_cnt_minus_1, 3);
    BitWriter ss;
    // Mode 14, two spatial layers, sizes present, descriptions absent, a temporal group present,
    // and three reserved bits. The sizes of both layers follow on the next line.
    ss.f(8, 14).f(2, 1).f(1, 1).f(1, 0).f(1, 1).f(3, 0);
    ss.f(16, 640).f(16, 360).f(16, 1280).f(16, 720);
    // A group of one picture with temporal id 2, two switching flags and two references, at
    // distances 1 and 3.
    ss.f(8, 1).f(3, 2).f(1, 1).f(1, 0).f(3, 2).f(8, 1).f(8, 3);
    auto structure = ss.trailing();
    // The metadata type comes first, as a leb128 value that fits in one byte here.
    structure.insert(structure.begin(), 0x03);
    ASSERT_EQ(av1_parse_metadata(structure.data(), structure.size(), m.get(), &error.record), 0);
    EXPECT_EQ(m->scalability.spatial_layers_cnt_minus_1, 1);
    EXPECT_EQ(m->scalability.spatial_layer_max_width[1], 1280);
    EXPECT_EQ(m->scalability.temporal_group_size, 1);
    EXPECT_EQ(m->scalability.temporal_group_temporal_id[0], 2);
    EXPECT_EQ(m->scalability.temporal_group_ref_pic_diff[0][1], 3);
    // Timecode without a full timestamp: seconds and minutes, no hours; an offset of 4 bits.
    BitWriter tc;
    // The offset is preceded by its own length, so f(5, 4) must match the width of the last field.
    tc.f(5, 1).f(1, 0).f(1, 0).f(1, 0).f(9, 12).f(1, 1).f(6, 30).f(1, 1).f(6, 5).f(1, 0).f(5, 4).f(4, 9);
    auto timecode = tc.trailing();
    timecode.insert(timecode.begin(), 0x05);
    ASSERT_EQ(av1_parse_metadata(timecode.data(), timecode.size(), m.get(), &error.record), 0);
    EXPECT_EQ(m->timecode.n_frames, 12);
    EXPECT_EQ(m->timecode.seconds_value, 30);
    EXPECT_EQ(m->timecode.minutes_value, 5);
    EXPECT_EQ(m->timecode.time_offset_value, 9u);
    // Unregistered types keep their payload.
    const uint8_t unregistered[] = {0x06, 1, 2, 3};
    ASSERT_EQ(av1_parse_metadata(unregistered, sizeof unregistered, m.get(), &error.record), 0);
    EXPECT_EQ(m->unregistered.payload, unregistered + 1);
    // All bytes after the type are counted; no trailing bits are looked for, unlike in the T.35
    // case.
    EXPECT_EQ(m->unregistered.payload_size, 3u);

    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, "Couldn't read metadata type: Buffer too short to read leb128 value."},
        {{0x00}, "Invalid metadata type: 0\n"},
        {{0x20}, "Invalid metadata type: 32\n"},
        {{0x02, 0x00, 0x01}, "Ran out of bytes in buffer."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(av1_parse_metadata(c.bytes.data(), c.bytes.size(), m.get(), &error.record), -1);
        EXPECT_STREQ(error.text, c.text);
    }
}

}  // namespace
}  // namespace com::velmora::video::codec
