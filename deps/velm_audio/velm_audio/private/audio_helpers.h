// Small numeric helpers of the audio code: 16-bit saturation and the conversions between decibels and
// linear volume factors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora::audio {

// Saturates to 16 bits: above 32767 gives 32767, below -32767 gives -32768, the rest passes unchanged.
constexpr int16_t clamp_sample(int32_t value)
{
    if (value > 32767) return 32767;
    if (value < -32767) return -32768;
    return static_cast<int16_t>(value);
}

// Writes 10^(dB/20) to `out` and returns 0; a level above 30 dB (or not a number) is refused with
// ERROR_parameter_invalid_size and a warning, and `out` is left alone.
uint32_t decibel_to_volume(float* out, float decibels);

// 10^(dB/20); -200 dB or less gives 0.
float decibel_to_volume_unchecked(float decibels);

// 20 log10 |factor|; a factor of 0 gives -200.
float volume_to_decibel(float factor);

// Reads a decimal number of decibels and converts it like decibel_to_volume; a text that is not a number
// gives ERROR_parameter_convert. `out` is written only on success.
uint32_t decibel_text_to_volume(const char* text, size_t length, float* out);

}  // namespace com::velmora::audio
