#include "updater/logger.h"

#include <mutex>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace com::velmora::updater {
namespace {

std::mutex& logger_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Registered once under its name, so that a second copy of the module in one process finds the same one.
std::shared_ptr<spdlog::logger> null_logger() {
    static const std::shared_ptr<spdlog::logger> discarding = [] {
        if (auto existing = spdlog::get("null_logger")) return existing;
        auto made = std::make_shared<spdlog::logger>("null_logger", std::make_shared<spdlog::sinks::null_sink_mt>());
        try {
            spdlog::register_logger(made);
        } catch (const spdlog::spdlog_ex&) {
            // Registered meanwhile by another thread: ours still discards.
        }
        return made;
    }();
    return discarding;
}

std::shared_ptr<spdlog::logger>& slot() {
    static std::shared_ptr<spdlog::logger> current = null_logger();
    return current;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger() {
    std::lock_guard lock(logger_mutex());
    return slot();
}

void set_logger(std::shared_ptr<spdlog::logger> replacement) {
    auto fallback = replacement ? nullptr : null_logger();
    std::lock_guard lock(logger_mutex());
    slot() = replacement ? std::move(replacement) : std::move(fallback);
}

}  // namespace com::velmora::updater
