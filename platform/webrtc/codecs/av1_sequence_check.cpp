/*
 * Walks one temporal unit OBU by OBU, using only headers and sizes, and has dav1d parse the
 * sequence headers it meets. The first broken OBU or refused format ends the walk, so nothing
 * after it is examined. No state is kept between calls: on kNone the caller applies its last
 * verdict.
 */
#include "webrtc/codecs/av1_sequence_check.h"

#include <dav1d/dav1d.h>

#include "webrtc/codecs/av1_leb128.h"

namespace webrtc::av1 {

namespace {

constexpr int kObuSequenceHeader = 1;

std::string FormatName(const Dav1dSequenceHeader& seq) {
    static const char* const kLayouts[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    const int bits = seq.hbd == 0 ? 8 : seq.hbd == 1 ? 10 : 12;
    const auto layout = static_cast<unsigned>(seq.layout);
    return std::to_string(bits) + "-bit " + (layout < 4 ? kLayouts[layout] : "unknown layout");
}

}  // namespace

SequenceCheck CheckSequenceHeaders(const uint8_t* data, size_t size, std::string* why) {
    SequenceCheck result = SequenceCheck::kNone;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    while (p < end) {
        const uint8_t* const obu = p;
        const uint8_t header = *p++;
        // For example, 0x0a gives type 1, no extension byte, and a size field.
        const int type = (header >> 3) & 0x0f;
        const bool extension = header & 0x04, sized = header & 0x02;
        uint64_t payload = 0;
        bool whole = !extension || p < end;
        if (whole && extension) ++p;
        // ReadLeb128 moves p first, so the payload is compared with the bytes left after the size
        // field; this keeps the later advance within the unit.
        if (whole && sized) whole = ReadLeb128(p, end, payload) && payload <= static_cast<uint64_t>(end - p);
        if (whole && !sized) payload = static_cast<uint64_t>(end - p);  // the last OBU runs to the end
        if (!whole) {
            if (why) *why = "OBUs that run past the end of the unit";
            return SequenceCheck::kMalformed;
        }
        p += payload;
        if (type != kObuSequenceHeader) continue;
        Dav1dSequenceHeader seq;
        // The parser gets the whole OBU, from its header byte to the payload's end.
        if (dav1d_parse_sequence_header(&seq, obu, static_cast<size_t>(p - obu)) != 0) {
            if (why) *why = "a sequence header that does not parse";
            return SequenceCheck::kMalformed;
        }
        if (seq.hbd != 0 || seq.layout != DAV1D_PIXEL_LAYOUT_I420) {
            if (why) *why = FormatName(seq);
            return SequenceCheck::kNotShown;
        }
        result = SequenceCheck::kShown;
    }
    return result;
}

}  // namespace webrtc::av1
