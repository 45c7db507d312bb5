// The voice library's log in the cross-built tree, which has no log sinks: each entry is one line
// "<LEVEL>|<channel>|<id>|<message>" on standard error; a critical entry ends the process with exit code 1,
// as the library's log does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::logging {

const char* logLevelName(int32_t level)
{
    static const char* const names[] = {"CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO", "DEVELOP"};
    return level >= 0 && level <= 5 ? names[level] : "UNKNOWN";
}

void logMessage(const std::string& message, int32_t level, const std::string& channel, uint64_t logId)
{
    std::fprintf(stderr, "%s|%s|%llu|%s\n", logLevelName(level), channel.c_str(),
                 static_cast<unsigned long long>(logId), message.c_str());
    std::fflush(stderr);
    if (level == LogLevel_CRITICAL) std::_Exit(1);
}

void assertionFailed(const char* expression, const char* sourceFile, int line, const std::string& text,
                     const std::string& channel, uint64_t logId)
{
    logMessage(std::string("Assertion \"") + expression + "\" failed at " + sourceFile + ":" + std::to_string(line) +
                   "; " + text,
               LogLevel_CRITICAL, channel, logId);
    std::_Exit(1);
}

}  // namespace com::velmora::logging
