// The AV1 decoder shows only 8-bit 4:2:0 pictures: a stream whose sequence header declares another depth or
// layout is refused before dav1d decodes it, since dav1d would size and decode every such picture in full (up to
// six times the bytes of the picture it shows) only for the picture to be dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace webrtc::av1 {

enum class SequenceCheck {
    kNone,       // the unit has no sequence header: its frames belong to the sequence before
    kShown,      // every sequence header in the unit declares 8-bit 4:2:0 pictures
    kNotShown,   // a sequence header declares another format (`why` says which)
    kMalformed,  // the unit's OBUs run past its end, or a sequence header does not parse
};

// Reads every sequence header OBU in the temporal unit `data` (OBUs with size fields, the last one possibly
// without). `why`, when given, gets the refused format or the fault.
SequenceCheck CheckSequenceHeaders(const uint8_t* data, size_t size, std::string* why = nullptr);

}  // namespace webrtc::av1
