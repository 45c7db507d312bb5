/*
 * Turns log calls into formatted lines and passes them to the registered sinks in list order,
 * under the lock that also guards changes to that list. The level, time and callback settings are
 * process-wide atomics read as each entry is made. Failed assertions build their text here and go
 * through the same path as a critical entry, which ends the process. Stack traces send their frame
 * lines straight to the sinks instead.
 */
#include "velmlog/src/lib/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include "velmlog/src/lib/log_level.h"
#include "velmlog/src/lib/logbase.h"

#ifndef VELMORA_SOURCE_ROOT
#define VELMORA_SOURCE_ROOT ""
#endif

namespace com::velmora::logging {

namespace detail {
// Defined beside the sink list (logbase.cpp): held while the list is walked or changed.
std::recursive_mutex& logSinkLock();
}  // namespace detail


namespace {

// Plain settings, written rarely; atomics keep concurrent readers well defined.
std::atomic<int32_t> g_maxLevel{LogLevel_DEVEL};
std::atomic<bool> g_useLocalTime{false};
std::atomic<int32_t> g_timestampFormat{0};
std::atomic<CriticalLogCallback> g_criticalCallback{nullptr};

// Indexed by level value, so the order must match LogLevel, with DEBUG (3) before INFO (4). A new
// level needs a name here and a new bound in logLevelName.
const char* const kLevelNames[] = {"CRITICAL", "ERROR", "WARNING", "DEBUG", "INFO", "DEVELOP"};

// Pads on the right to `width`; never cuts.
void appendPadded(std::string& out, const std::string& text, size_t width) {
    out += text;
    // The test also keeps the unsigned subtraction from wrapping. "ERROR" in width 8 gets 3
    // spaces; a longer text stays whole and pushes the later columns right.
    if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

void setLogLevel(int32_t level) { g_maxLevel = level; }
bool logLevelEnabled(int32_t level) { return level <= g_maxLevel; }
void setLogUseLocalTime(bool useLocal) { g_useLocalTime = useLocal; }
void setLogTimestampFormat(int32_t format) { g_timestampFormat = format; }
void setCriticalLogCallback(CriticalLogCallback callback) { g_criticalCallback = callback; }

const char* logLevelName(int32_t lvl) {
    // A failed check logs at level 0, which is itself in range, so the nested call for that entry
    // does not fail again.
    VL_ASSERT(lvl >= 0 && lvl <= LogLevel_DEVEL, "");
    return kLevelNames[lvl];
}

std::string logTimestampAt(int32_t format, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(when.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(sinceEpoch / 1000000);
    long micros = static_cast<long>(sinceEpoch % 1000000);
    // Division truncates toward zero, so times before 1970 leave a negative remainder. One
    // microsecond before the epoch gives 0 seconds and -1, corrected here to -1 seconds and
    // 999999.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    std::tm tm{};
    // The _r forms fill the local tm, so threads that log at once do not share a static buffer.
    if (g_useLocalTime) {
        localtime_r(&seconds, &tm);
    } else {
        gmtime_r(&seconds, &tm);
    }
    const int year = tm.tm_year + 1900;
    char text[96];
    if (format == 0) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
        return text;
    }
    if (format == 2) {
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    std::string result = text;
    // The ISO forms carry a fraction only when it is not zero, so their length varies: 5
    // microseconds adds ".000005", a whole second adds nothing. Format 0 prints six digits each
    // time.
    if (micros != 0) {
        std::snprintf(text, sizeof text, ".%06ld", micros);
        result += text;
    }
    return result;
}

std::string logTimestamp(int32_t format) { return logTimestampAt(format, std::chrono::system_clock::now()); }

void logMessage(const std::string& message, int32_t level, const std::string& channel, uint64_t logId) {
    if (level <= g_maxLevel) {
        // Taken once, so the header, the sinks and the callback agree on the time. It is read
        // before the sink lock, so entries from two threads may be written slightly out of time
        // order.
        const std::string timestamp = logTimestamp(g_timestampFormat);
        std::string header;
        // With time format 0 and no overlong column the header takes 55 characters, which fits
        // without growing.
        header.reserve(64);
        header += timestamp;
        header += '|';
        appendPadded(header, logLevelName(level), 8);
        header += '|';
        appendPadded(header, channel, 14);
        header += '|';
        appendPadded(header, logId != 0 ? std::to_string(logId) : std::string(), 3);
        header += '|';

        // Continuation lines start under the first line's message.
        std::string fullLine = header;
        for (char c : message) {
            fullLine += c;
            if (c == '\n') fullLine.append(header.size(), ' ');
        }

        {
            // The lock covers the whole walk, so a sink cannot unlink in another thread while it
            // is being written to. It must be recursive: LogFile logs a warning from inside
            // writeLine, which enters this function again on the same thread.
            std::lock_guard guard(detail::logSinkLock());
            for (LogBase* sink : detail::logSinkList()) {
                sink->writeLine(message, level, channel, logId, timestamp, fullLine);
                if (level == LogLevel_CRITICAL) sink->flush();
            }
        }
        // Loaded once, so the null test and the call use the same pointer even if another thread
        // changes the setting.
        CriticalLogCallback callback = g_criticalCallback;
        if (level == LogLevel_CRITICAL && callback != nullptr) {
            // These pointers refer to strings that live only for this call; a callback that keeps
            // the text must copy it.
            callback(message.c_str(), channel.c_str(), logId, timestamp.c_str(), fullLine.c_str());
        }
    }
    if (level == LogLevel_CRITICAL) {
        // A broken invariant: leave at once, without exit handlers or destructors that might touch it.
        _exit(1);
    }
}

void flushLogSinks() {
    std::lock_guard guard(detail::logSinkLock());
    for (LogBase* sink : detail::logSinkList()) sink->flush();
}

void setLogSinksFileName(const std::string& name) {
    std::lock_guard guard(detail::logSinkLock());
    for (LogBase* sink : detail::logSinkList()) sink->setFileName(name);
}

void notifyLogSinks(void* value) {
    std::lock_guard guard(detail::logSinkLock());
    for (LogBase* sink : detail::logSinkList()) sink->notify(value);
}

// Parses text such as "app(_Z3foov+0x1a) [0x4005d0]" into module "app", function "foo()" and
// address "0x4005d0". A part that cannot be found stays "<unknown>", and a null text leaves all
// three so.
std::string logTraceFrameText(int frame, const char* symbolText) {
    const std::string symbol = symbolText != nullptr ? symbolText : "";
    std::string module = "<unknown>";
    std::string function = "<unknown>";
    std::string address = "<unknown>";

    const size_t open = symbol.find('(');
    const size_t plus = open == std::string::npos ? std::string::npos : symbol.find("+0x", open + 1);
    size_t searchFrom = 0;
    if (open != std::string::npos && plus != std::string::npos) {
        module = symbol.substr(0, open);
        const std::string mangled = symbol.substr(open + 1, plus - open - 1);
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status == 0 && demangled != nullptr) {
            function = demangled;
        } else if (status == -2) {
            function = mangled + "(...)";
        }
        // The demangler allocates its result with malloc; after a failure this frees null, which
        // does nothing.
        std::free(demangled);
        // Starting past the symbol name keeps a '[' in the module path from being taken for the
        // address.
        searchFrom = plus;
    } else {
        const size_t bracket = symbol.find('[');
        if (bracket != std::string::npos) module = symbol.substr(0, bracket);
    }
    const size_t bracketOpen = symbol.find('[', searchFrom);
    if (bracketOpen != std::string::npos) {
        const size_t bracketClose = symbol.find(']', bracketOpen + 1);
        if (bracketClose != std::string::npos) address = symbol.substr(bracketOpen + 1, bracketClose - bracketOpen - 1);
    }

    const std::string number = "#" + std::to_string(frame);
    std::string text;
    if (number.size() < 4) text.append(4 - number.size(), ' ');
    text += number;
    text += address;
    text += " in ";
    text += function;
    text += " from ";
    text += module;
    return text;
}

void printLogTrace() {
    void* frames[15];
    const int count = backtrace(frames, 15);
    char** symbols = backtrace_symbols(frames, count);
    // The heading passes the level filter, but the frame lines below do not: at a maximum level of
    // 3 the frames appear without it.
    logMessage("Printing Trace:", LogLevel_DEVEL, "", 0);
    if (symbols == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const std::string line = logTraceFrameText(i, symbols[i]);
        // Locked for one line at a time, so entries of other threads may fall between two frames.
        std::lock_guard guard(detail::logSinkLock());
        for (LogBase* sink : detail::logSinkList()) sink->writeLine(line, LogLevel_DEVEL, "", 0, "", line);
    }
    // backtrace_symbols returns the pointers and their texts in one block, so the single strings
    // must not be freed.
    std::free(symbols);
}

std::string assertionSourcePath(const char* sourceFile) {
    std::string path = sourceFile != nullptr ? sourceFile : "";
    const std::string root = VELMORA_SOURCE_ROOT;
    if (!root.empty() && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
    // A build that names its sources relative to the build folder (as a compiler cache given a base folder
    // does) gives "../../deps/...": the leading steps up say nothing about where in the project the file is.
    for (;;) {
        // Repeats until neither prefix matches: "../../deps/velmlog/src/lib/log.cpp" loses both
        // steps up and finally becomes "deps/velmlog/src/lib/log".
        if (path.compare(0, 3, "../") == 0) path.erase(0, 3);
        else if (path.compare(0, 2, "./") == 0) path.erase(0, 2);
        else break;
    }
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Only a dot after the last slash starts an extension; "lib.d/file" keeps its folder name
    // whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    return path;
}

void assertionFailed(const char* expression, const char* sourceFile, int line, const std::string& text,
                     const std::string& channel, uint64_t logId) {
    std::string message = "Assertion \"";
    message += expression != nullptr ? expression : "";
    message += "\" failed at ";
    message += assertionSourcePath(sourceFile);
    message += ':';
    message += std::to_string(line);
    message += "; ";
    message += text;
    logMessage(message, LogLevel_CRITICAL, channel, logId);
    _exit(1);  // logMessage never returns from a critical entry
}

}  // namespace com::velmora::logging
