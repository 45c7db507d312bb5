// Helpers shared by the source files of Server_Model_Handlers: log lines of the server connection and the
// report of a server notification that breaks a rule of the protocol.
#pragma once

#include <cstdint>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::model_detail {

inline constexpr const char* kLogChannel = "SCHandler";

inline void logLine(const std::string& message, int32_t level, uint64_t handlerID) {
    logging::logMessage(message, level, kLogChannel, handlerID);
}

// The server broke a rule that our own code would guard with an assertion. The line keeps the assertion form
// so it reads the same in the log, but at error level: a peer's input never ends the process.
inline void logServerInconsistency(const char* condition, const char* sourceFile, int line, uint64_t handlerID) {
    logLine(std::string("Assertion \"") + condition + "\" failed at " + logging::assertionSourcePath(sourceFile) +
                ":" + std::to_string(line),
            logging::LogLevel_ERROR, handlerID);
}

}  // namespace com::velmora::model_detail

#define VL_SERVER_INCONSISTENCY(condition, handlerID) \
    ::com::velmora::model_detail::logServerInconsistency(condition, __FILE__, __LINE__, handlerID)
