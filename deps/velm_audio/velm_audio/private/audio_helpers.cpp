#include "velm_audio/velm_audio/private/audio_helpers.h"

#include <cmath>
#include <string>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora::audio {

uint32_t decibel_to_volume(float* out, float decibels)
{
    // Written as "not at most 30" so that NaN is refused too: it would poison every mix it reached.
    if (!(decibels <= 30.0f)) {
        logging::logMessage("decibel_to_volume invalid value " + strings::to_string(decibels),
                            logging::LogLevel_WARNING, "AudioHelpers", 0);
        return ERROR_parameter_invalid_size;
    }
    *out = decibel_to_volume_unchecked(decibels);
    return 0;
}

float decibel_to_volume_unchecked(float decibels)
{
    if (decibels <= -200.0f) return 0.0f;
    return std::sqrt(std::pow(10.0f, decibels * 0.1f));
}

float volume_to_decibel(float factor)
{
    if (factor == 0.0f) return -200.0f;
    return 10.0f * std::log(factor * factor) / 2.3025851f;
}

uint32_t decibel_text_to_volume(const char* text, size_t length, float* out)
{
    std::error_code error;
    const float decibels = strings::parse_number<float>(text, length, error, 10);
    if (error) return ERROR_parameter_convert;
    return decibel_to_volume(out, decibels);
}

}  // namespace com::velmora::audio
