#include "cef/log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace com::velmora::cef {
namespace {

struct Log_State {
    std::mutex mutex;
    std::shared_ptr<const Log_Hook> hook;
    std::string file;
    std::atomic<int> min_severity{static_cast<int>(Log_Severity::Info)};
};

Log_State& state() {
    static Log_State s;
    return s;
}

const char* severity_name(Log_Severity s) {
    switch (s) {
    case Log_Severity::Verbose: return "VERBOSE";
    case Log_Severity::Info: return "INFO";
    case Log_Severity::Warning: return "WARNING";
    case Log_Severity::Error: return "ERROR";
    }
    return "?";
}

}  // namespace

void set_log_hook(Log_Hook hook) {
    auto shared = hook ? std::make_shared<const Log_Hook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().hook = std::move(shared);
}

void set_log_min_severity(Log_Severity severity) { state().min_severity = static_cast<int>(severity); }

bool log_enabled(Log_Severity severity) { return static_cast<int>(severity) >= state().min_severity.load(); }

void set_default_log_file(const std::string& path) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().file = path;
}

void write_log(Log_Severity severity, std::string_view text) {
    if (!log_enabled(severity)) return;
    std::shared_ptr<const Log_Hook> hook;
    std::string file;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        hook = state().hook;
        if (!hook) file = state().file;
    }
    if (hook) {
        (*hook)(severity, text);
        return;
    }
    std::string line = std::string("[") + severity_name(severity) + "] " + std::string(text) + "\n";
    if (!file.empty()) {
        // The default sink holds the lock while appending so lines of several threads do not interleave.
        std::lock_guard<std::mutex> lock(state().mutex);
        if (FILE* f = std::fopen(file.c_str(), "ae")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
            return;
        }
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace com::velmora::cef
