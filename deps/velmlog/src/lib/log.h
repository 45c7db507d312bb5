// The voice library's log: one free function that formats a line and hands it to every registered sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace com::velmora::logging {

// Lower is more severe. DEBUG (3) ranks above INFO (4): a maximum level of 3 keeps debug and drops info.
enum LogLevel : int32_t {
    LogLevel_CRITICAL = 0,
    LogLevel_ERROR = 1,
    LogLevel_WARNING = 2,
    LogLevel_DEBUG = 3,
    LogLevel_INFO = 4,
    LogLevel_DEVEL = 5,
};

using CriticalLogCallback = void (*)(const char* message, const char* channel, uint64_t logId,
                                     const char* timestamp, const char* fullLine);

// Formats "<time>|<level>|<channel>|<id>|<message>" and writes it to every sink in registration order.
// Entries above the maximum level are dropped. A level-0 entry is flushed by every sink, passed to the
// critical callback, and then ends the process with exit code 1 (even when the level filter dropped it).
void logMessage(const std::string& message, int32_t level, const std::string& channel, uint64_t logId);

void setLogLevel(int32_t level);           // maximum level written; initially 5 (everything)
void setLogUseLocalTime(bool useLocal);    // time stamps in local time instead of UTC
void setLogTimestampFormat(int32_t format);  // 0 default "YYYY-MM-DD HH:MM:SS.ffffff", 2 ISO basic, other ISO extended
void setCriticalLogCallback(CriticalLogCallback callback);

// Time stamp text of the present moment in the given format.
std::string logTimestamp(int32_t format);
// Time stamp text of `when` in the given format (UTC, or local time when set), to microseconds.
std::string logTimestampAt(int32_t format, std::chrono::system_clock::time_point when);
// "CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO" or "DEVELOP"; any other level is a broken invariant.
const char* logLevelName(int32_t level);

void flushLogSinks();
void setLogSinksFileName(const std::string& name);
void notifyLogSinks(void* value);

// Writes the calling thread's stack (up to 15 frames) to the sinks, unfiltered and without headers.
void printLogTrace();
// One frame line of the trace from the platform's symbol text "module(name+0xoffset) [address]":
// "#<frame>" right-aligned in 4, the address, " in ", the demangled name, " from ", the module.
std::string logTraceFrameText(int frame, const char* symbolText);

// Reports a broken internal invariant in the library's assertion form
// "Assertion \"<expression>\" failed at <source path>:<line>; <text>" at CRITICAL on `channel`, which
// ends the process. `sourceFile` may be __FILE__: the project root and the extension are removed.
[[noreturn]] void assertionFailed(const char* expression, const char* sourceFile, int line,
                                  const std::string& text, const std::string& channel, uint64_t logId = 0);

// The source path as assertions show it: relative to the project root, without extension.
std::string assertionSourcePath(const char* sourceFile);

}  // namespace com::velmora::logging

// Checks an internal invariant; a failure is logged at CRITICAL on `channel` and ends the process.
// Never use it for input that comes from a peer, a file or a user.
#define VL_ASSERT(expr, channel)                                                                    \
    do {                                                                                            \
        if (!(expr)) ::com::velmora::logging::assertionFailed(#expr, __FILE__, __LINE__, "", channel); \
    } while (0)
