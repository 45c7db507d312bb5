#include "velmora_common_lib/src/system_information.h"

#include "velmora_common_lib/src/version_store.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdio>

namespace com::velmora {

std::string SystemInformation(int (*query)(struct utsname*))
{
    std::string text = "SystemInformation: ";
    struct utsname info {};
    if (query(&info) == 0) {
        text += info.sysname;
        text += ' ';
        text += info.release;
        text += ' ';
        text += info.version;
        text += ' ';
        text += info.machine;
    } else {
        text += "Error getting system information";
    }
    text += " Binary: ";
    text += sizeof(void*) == 8 ? "64bit" : "32bit";
    return text;
}

std::string SystemInformation()
{
    return SystemInformation(&::uname);
}

std::string build_time_text(int64_t build_time)
{
    if (build_time == kNoBuildTime)
        return {};
    using namespace std::chrono;
    const sys_seconds stamp{seconds{build_time}};
    const auto day = floor<days>(stamp);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{stamp - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::string build_time_text()
{
    return build_time_text(stored_build_time());
}

std::string version_text(int64_t build_time)
{
    return stored_version_string() + stored_version_prefix() + build_time_text(build_time) +
           stored_version_suffix();
}

std::string version_text()
{
    return version_text(stored_build_time());
}

}  // namespace com::velmora
