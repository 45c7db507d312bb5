// The file sink: every full line, flushed as it is written, to one log file that can be reopened by name.
#pragma once

#include <fstream>
#include <mutex>
#include <string>

#include "velmlog/src/lib/logbase.h"

namespace com::velmora::logging {

struct LogFileSettings {
    std::string fileName;  // UTF-8; empty keeps the present file
    bool append = false;   // open for appending rather than truncating
};

class LogFile : public LogBase {
public:
    // No file open, empty name, append flag set: nothing is written until a reopen succeeds.
    LogFile();
    // Closes the file and leaves the sink list.
    ~LogFile() override;

    // Stores the append flag and, when the name is not empty, reopens under that name.
    void configure(const LogFileSettings& settings);

    void flush() override {}
    void notify(void*) override {}
    // Writes the full line and LF and flushes; nothing while no file is open. The first write error on an
    // open file is printed to standard error and logged as a WARNING on "LogFile"; writing goes on.
    void writeLine(const std::string& message, int32_t level, const std::string& channel, uint64_t logId,
                   const std::string& timestamp, const std::string& fullLine) override;
    // Closes the present file and opens `name` (keeping the append flag). A new file starts with the separator
    // block. A failure is printed to standard error and logged as a WARNING; the sink then writes nothing.
    void setFileName(const std::string& name) override;

    // Two LFs, 130 "=" and LF, and one more LF: the block that starts every file the sink opens.
    static const std::string& separatorBlock();

private:
    // Both take the locked mutex, release it, and then report what went wrong through the log.
    void reopen(std::unique_lock<std::mutex>& lock, const std::string& name);
    void reportWriteErrorUnlocked(std::unique_lock<std::mutex>& lock);
    bool openFile();
    // Flushes the stream; on failure clears it so the next line is tried again, and returns true when this is
    // the first failure on the present file.
    bool checkWriteLocked();

    std::mutex m_mutex;
    std::ofstream m_stream;
    std::string m_fileName;
    bool m_append = true;
    std::string m_localName;
    bool m_writeErrorReported = false;
};

}  // namespace com::velmora::logging
