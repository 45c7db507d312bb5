#include "velmora_common_lib/src/strings/time_texts/time_texts.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/strings/number.h"
#include "velmora_common_lib/src/strings/quoting.h"

namespace com::velmora::strings {

std::string duration_text(uint64_t ms, bool show_milliseconds)
{
    constexpr uint64_t kYear = 31'536'000'000;
    constexpr uint64_t kDay = 86'400'000;
    if (ms >= 101 * kYear) {
        logging::logMessage("Your system time seems to be unstable, please fix this", logging::LogLevel_WARNING,
                            "StringHelp", 0);
        return "overflow";
    }
    std::string text;
    const uint64_t years = ms / kYear;
    const uint64_t days = (ms / kDay) % 365;
    if (years != 0)
        text += to_string(years, 10) + "a ";
    if (years != 0 || days != 0)
        text += to_string(days, 10) + "d ";
    const uint64_t hours = (ms / 3'600'000) % 24;
    const uint64_t minutes = ms / 60'000 - 60 * (ms / 3'600'000);
    const uint64_t seconds = ms / 1'000 - 60 * (ms / 60'000);
    text += pad_left(to_string(hours, 10), '0', 2) + ":" + pad_left(to_string(minutes, 10), '0', 2) + ":" +
            pad_left(to_string(seconds, 10), '0', 2);
    if (show_milliseconds)
        text += "." + pad_left(to_string(ms % 1000, 10), '0', 3);
    return text;
}

std::string local_time_text()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    const time_t seconds = now.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr)
        throw std::runtime_error("could not convert calendar time to local time");
    char text[80];   // room for any year the calendar fields can hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(now.tv_usec));
    return text;
}

}  // namespace com::velmora::strings
