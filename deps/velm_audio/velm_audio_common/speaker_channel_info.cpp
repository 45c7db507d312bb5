/*
 * Walks a channel mask from the lowest bit up and stores, for each set bit, the speaker bit and
 * its position in two parallel vectors, so that entry n of both describes channel n of an
 * interleaved frame. speaker_channel_index counts in the same order without those vectors; the two
 * walks must agree, or samples would go to the wrong speaker.
 */
#include "velm_audio/velm_audio_common/speaker_channel_info.h"

#include <bit>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

namespace {

// `out` is written on failure too, so the constructor can store the origin for a bit without a
// speaker. Bit 3 also lies at the origin but returns true, hence it raises no warning.
bool speaker_position(uint32_t bit, Speaker_Position& out)
{
    switch (bit) {
    case 0: out = {-0.5f, 0.0f, 1.0f}; return true;
    case 1: out = {0.5f, 0.0f, 1.0f}; return true;
    case 2: out = {0.0f, 0.0f, 1.0f}; return true;
    case 3: out = {0.0f, 0.0f, 0.0f}; return true;
    case 4: out = {-0.5f, 0.0f, -1.0f}; return true;
    case 5: out = {0.5f, 0.0f, -1.0f}; return true;
    case 6: out = {-0.25f, 0.0f, 1.0f}; return true;
    case 7: out = {0.25f, 0.0f, 1.0f}; return true;
    case 8: out = {0.0f, 0.0f, -1.0f}; return true;
    case 9: out = {-1.0f, 0.0f, 0.0f}; return true;
    case 10: out = {1.0f, 0.0f, 0.0f}; return true;
    case 11: out = {0.0f, 1.0f, 1.0f}; return true;
    case 12: out = {-0.5f, 1.0f, 1.0f}; return true;
    case 13: out = {0.0f, 1.0f, 1.0f}; return true;
    case 14: out = {0.5f, 1.0f, 1.0f}; return true;
    case 15: out = {-0.5f, 1.0f, -1.0f}; return true;
    case 16: out = {0.0f, 1.0f, -1.0f}; return true;
    case 17: out = {0.5f, 1.0f, -1.0f}; return true;
    case 28: out = {-0.1f, 0.0f, 0.0f}; return true;
    case 29: out = {0.1f, 0.0f, 0.0f}; return true;
    case 30: out = {0.0f, 0.0f, 1.0f}; return true;
    default: out = {0.0f, 0.0f, 0.0f}; return false;
    }
}

}  // namespace

int count_channel_mask_bits(uint32_t mask) { return std::popcount(mask); }

int speaker_channel_index(uint32_t speaker, uint32_t mask)
{
    if ((speaker & mask) == 0) return -1;
    int index = 0;
    // For mask 0x33 (bits 0, 1, 4 and 5) and speaker 0x10, bits 0 and 1 are counted before bit 4
    // matches, which gives index 2.
    for (uint32_t i = 0;; ++i) {
        // A single speaker bit matches by i = 31 at the latest; several bits match no step. The
        // check stands before the shift because shifting a 32-bit value by 32 is undefined.
        VL_ASSERT(i < 32, "");
        const uint32_t bit = 1u << i;
        if (bit == speaker) return index;
        if (mask & bit) ++index;
    }
}

}  // namespace com::velmora::audio

using namespace com::velmora::audio;

SpeakerChannelInfo::SpeakerChannelInfo(uint32_t mask) : m_mask(mask)
{
    for (uint32_t b = 0; b < 32; ++b) {
        if (!(mask & (1u << b))) continue;
        Speaker_Position position;
        if (!speaker_position(b, position)) {
            com::velmora::logging::logMessage(
                "Unknown speaker location " + std::to_string(b) + " in mask " + std::to_string(mask),
                com::velmora::logging::LogLevel_WARNING, "", 0);
        }
        // Stored for known and unknown bits alike: skipping one would shift the index of each
        // channel above it and break the match with count_channel_mask_bits.
        m_Channels.push_back(1u << b);
        m_positions.push_back(position);
    }
    // Six channels give 6 / 1.5 = 4.0, four give about 2.67, and three or fewer give 1.0.
    m_panning_exponent = m_Channels.size() >= 4 ? static_cast<float>(m_Channels.size()) / 1.5f : 1.0f;
}

const SpeakerChannelInfo mono_speaker_channel_info(LAYOUT_MONO);
