// updater_probe: runs one updater operation in a process of its own, for tests that need this process's
// command line or its end (test tooling).
//   updater_probe cmdline [arguments...]            prints own_command_line, one element a line
//   updater_probe hand-off <config> <logs> <installation> <channel> <0|1 no_elevate> [arguments...]
//                                                   start_patcher, then prints "started" or "not started"
#include <iostream>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "updater/installation_lock.h"
#include "updater/logger.h"
#include "updater/process_launch.h"

int main(int argc, char** argv) {
    using namespace com::velmora::updater;
    auto log = std::make_shared<spdlog::logger>("probe", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    log->set_pattern("%l: %v");
    set_logger(log);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cmdline") {
        for (const auto& argument : own_command_line()) std::cout << to_utf8(argument) << "\n";
        return 0;
    }
    if (mode == "hand-off" && argc >= 7) {
        const bool started = start_patcher(argv[2], argv[3], argv[4], argv[5], std::string(argv[6]) == "1");
        std::cout << (started ? "started" : "not started") << std::endl;
        return started ? 0 : 1;
    }
    std::cerr << "usage: updater_probe cmdline|hand-off ...\n";
    return 2;
}
