/*
 * Converts each formatted line from UTF-8 to the local encoding and prints it, with the severity
 * choosing the stream.
 */
#include "velmlog/src/lib/logconsole.h"

#include <cstdio>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

namespace com::velmora::logging {

void LogConsole::writeLine(const std::string&, int32_t level, const std::string&, uint64_t, const std::string&,
                           const std::string& fullLine) {
    std::error_code ec;
    std::string text = strings::utf8_to_local_string(fullLine, ec);
    if (ec) text = "invalid utf8 string send to logging";
    // Conversion needs no lock; from here the mutex keeps a line, its line end and the flush
    // together when several threads print.
    std::lock_guard<std::mutex> lock(m_mutex);
    FILE* stream = level == LogLevel_CRITICAL ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace com::velmora::logging
