/*
 * Writes formatted log lines to one file and flushes after each. Both ways of choosing a file go
 * through reopen, which closes the old stream, opens the new one and checks the separator write.
 * One mutex guards the stream, names and flags. It is not recursive, so it must be released before
 * a failure is logged, because that warning returns to this sink's writeLine.
 */
#include "velmlog/src/lib/logfile.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

namespace com::velmora::logging {

const std::string& LogFile::separatorBlock() {
    static const std::string block = "\n\n" + std::string(130, '=') + "\n\n";
    return block;
}

LogFile::LogFile() { attach(); }

LogFile::~LogFile() {
    // Unlinking comes first and waits for a log call in progress, so the log cannot reach the
    // stream once it is being closed.
    detach();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream.is_open()) m_stream.close();
}

void LogFile::configure(const LogFileSettings& settings) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Set before reopen, because openFile reads the flag to choose between appending and
    // truncating.
    m_append = settings.append;
    if (!settings.fileName.empty()) reopen(lock, settings.fileName);
}

void LogFile::setFileName(const std::string& name) {
    std::unique_lock<std::mutex> lock(m_mutex);
    reopen(lock, name);
}

void LogFile::writeLine(const std::string&, int32_t, const std::string&, uint64_t, const std::string&,
                        const std::string& fullLine) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_stream.is_open()) return;
    m_stream << fullLine << '\n';
    if (checkWriteLocked()) reportWriteErrorUnlocked(lock);
}

void LogFile::reopen(std::unique_lock<std::mutex>& lock, const std::string& name) {
    if (m_stream.is_open()) m_stream.close();
    // Drops error bits left by the old file or a failed close, so they are not taken for a failure
    // of the new one.
    m_stream.clear();
    m_fileName = name;
    m_localName.clear();
    m_writeErrorReported = false;
    if (openFile()) {
        // Tests the separator just written, so a full disk, for example, can show up at opening.
        if (checkWriteLocked()) reportWriteErrorUnlocked(lock);
        return;
    }
    // The warning comes back to this sink's writeLine, which takes the mutex (and writes nothing).
    lock.unlock();
    logMessage("Failed to open file for logging, file logging disabled", LogLevel_WARNING, "LogFile", 0);
}

bool LogFile::openFile() {
    if (m_fileName.empty()) {
        std::fputs("ERROR: openFile() filename not set\n", stderr);
        std::fflush(stderr);
        return false;
    }
    std::error_code ec;
    char* local = strings::utf8_to_local(m_fileName, ec);
    if (local == nullptr) {
        std::fputs("ERROR: openFile( file: nullptr) failed\n", stderr);
        std::fflush(stderr);
        return false;
    }
    m_localName = local;
    // The converted name is a malloc buffer owned here, freed once it is copied.
    std::free(local);
    const auto mode = std::ios::out | std::ios::binary | (m_append ? std::ios::app : std::ios::trunc);
    m_stream.open(m_localName, mode);
    if (!m_stream.is_open()) {
        m_stream.clear();
        std::fprintf(stderr, "ERROR: openFile( file:%s) failed\n", m_localName.c_str());
        std::fflush(stderr);
        return false;
    }
    // Every session starts with the separator, also one appended to an older log, so sessions stay apart.
    m_stream << separatorBlock();
    return true;
}

bool LogFile::checkWriteLocked() {
    m_stream.flush();
    if (m_stream.good()) return false;
    m_stream.clear();
    // Reports once per file, which also ends the recursion: the warning about a failed write is
    // written to the same file, fails again, and returns false here.
    if (m_writeErrorReported) return false;
    m_writeErrorReported = true;
    return true;
}

void LogFile::reportWriteErrorUnlocked(std::unique_lock<std::mutex>& lock) {
    // Copied while locked, since another thread may reopen under a new name once the mutex is
    // free.
    const std::string name = m_localName;
    lock.unlock();
    std::fprintf(stderr, "ERROR: writing to log file %s failed; lines may be missing from it\n", name.c_str());
    std::fflush(stderr);
    logMessage("Failed to write to the log file, lines may be missing from it", LogLevel_WARNING, "LogFile", 0);
}

}  // namespace com::velmora::logging
