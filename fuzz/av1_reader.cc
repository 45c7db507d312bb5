// AV1 temporal units from a peer: every OBU of the input is delimited and its payload parsed by its type, the
// sequence header and reference state carried from one OBU to the next as a decoder would. The reader never
// reads past its buffer, and what it points at (tile data, metadata payloads) lies inside it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora_client_lib/velm_video/codec/av1_reader.h"

using namespace com::velmora::video::codec;

namespace {

// Walks the input OBU by OBU: av1_get_next_obu yields the type, payload offset and payload size,
// the switch passes the payload to the parser for that type, and the position moves past it. All
// results land in one Records object, so an earlier sequence header serves later frames, and the
// frame header serves later tile groups. Pointers handed back by the tile list and metadata
// parsers are checked against the payload, and a failed check traps.
struct Records {
    Av1SequenceHeader sequence;
    Av1ReaderState state;
    Av1FrameHeader frame;
    Av1TileGroup tile_group;
    Av1TileList tile_list;
    Av1Metadata metadata;
};

// Compares the offset with size - n after n <= size has been tested, so the subtraction cannot
// wrap: with size 10 and n 4, offsets up to 6 pass. An empty range passes whatever p is, null
// included.
bool inside(const uint8_t* p, size_t n, const uint8_t* begin, size_t size)
{
    return n == 0 || (p >= begin && n <= size && p - begin <= static_cast<ptrdiff_t>(size - n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Allocated on the first call and reused; the assignment below resets it, so no parse state
    // carries over from the previous input.
    static auto* records = new Records;
    *records = Records{};
    Records& r = *records;
    char text[128];
    Av1Error error{text, sizeof text};
    int seen = 0;
    bool have_sequence = false;
    const uint8_t* at = data;
    size_t left = size;
    while (left > 0) {
        int type = 0, temporal = 0, spatial = 0;
        size_t offset = 0, payload = 0;
        if (av1_get_next_obu(at, left, &type, &offset, &payload, &temporal, &spatial, &error) != 0) break;
        // Has to come before p is used and left is reduced: left is unsigned and would wrap to a
        // huge count.
        if (offset + payload > left) __builtin_trap();
        const uint8_t* p = at + offset;
        switch (type) {
        case kAv1ObuTemporalDelimiter: seen = 0; break;
        // A failed parse clears the flag too, so later frames and tile groups are skipped until a
        // good sequence header arrives.
        case kAv1ObuSequenceHeader: have_sequence = av1_parse_sequence_header(p, payload, &r.sequence, &error) == 0; break;
        case kAv1ObuFrameHeader:
        case kAv1ObuRedundantFrameHeader:
            if (have_sequence)
                av1_parse_frame_header(p, payload, &r.sequence, &r.state, temporal, spatial, &r.frame, &seen, &error);
            break;
        case kAv1ObuFrame:
            if (have_sequence)
                av1_parse_frame(p, payload, &r.sequence, &r.state, temporal, spatial, &r.frame, &r.tile_group, &seen,
                                &error);
            break;
        case kAv1ObuTileGroup:
            if (have_sequence) av1_parse_tile_group(p, payload, &r.frame, &r.tile_group, &seen, &error);
            break;
        case kAv1ObuTileList:
            // The count is stored minus one, hence <=: a value of 0 still means one entry to
            // check.
            if (av1_parse_tile_list(p, payload, &r.tile_list, &error) == 0)
                for (uint32_t i = 0; i <= r.tile_list.tile_count_minus_1; ++i)
                    if (!inside(r.tile_list.entries[i].coded_tile_data, r.tile_list.entries[i].coded_tile_data_size, p,
                                payload))
                        __builtin_trap();
            break;
        case kAv1ObuMetadata:
            if (av1_parse_metadata(p, payload, &r.metadata, &error) == 0) {
                if (r.metadata.metadata_type == kAv1MetadataItutT35 &&
                    !inside(r.metadata.itut_t35.payload, r.metadata.itut_t35.payload_size, p, payload))
                    __builtin_trap();
                if (r.metadata.metadata_type > kAv1MetadataTimecode &&
                    !inside(r.metadata.unregistered.payload, r.metadata.unregistered.payload_size, p, payload))
                    __builtin_trap();
            }
            break;
        default: break;
        }
        // Both move by the same amount, so at + left stays the end of the input.
        at += offset + payload;
        left -= offset + payload;
    }
    return 0;
}
