// The patch program "patcher" beside the client. The client starts it as
//   patcher --start-after-patching --log-file <log> --update-channel=<channel> --outcome-file=<file>
//           <installation> <client pid> <patch> [--do-no-elevate] [-- <the client's own arguments>]
// It takes the installation's lock (a second patcher leaves at once), puts back what an update cut short
// left, waits for the client to end, applies the patch all or nothing (only one of the client's channel), says
// in the outcome file why a patch could not be installed (and removes the file once one was), and starts the
// client again.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "updater/apply_patch.h"
#include "updater/errors.h"
#include "updater/installation_lock.h"
#include "updater/logger.h"
#include "updater/patch_summary.h"
#include "updater/process_launch.h"
#include "updater/rollback.h"
#include "updater/update_outcome.h"
#include "updater/update_root.h"
#include "velmora_common_lib/src/version_store.h"

namespace {

using namespace com::velmora::updater;

constexpr char kStartAfterPatching[] = "--start-after-patching";
constexpr char kDoNotElevate[] = "--do-no-elevate";
constexpr char kChannelSwitch[] = "--update-channel=";
constexpr char kOutcomeSwitch[] = "--outcome-file=";
// Test switch: operations from this number on wait for ever, so that a test can kill the patcher mid-way.
constexpr char kPauseSwitch[] = "--pause-after-operations=";

enum Exit_Code { kExitOk = 0, kExitUpdateFailed = 1, kExitUsage = 2, kExitLocked = 3 };

struct Options {
    bool start_after = false;
    bool no_elevate = false;
    std::string log_file;
    std::vector<std::string> positional;
    std::vector<std::string> client_arguments;
    std::optional<size_t> pause_after;
    std::string root_key;
    std::optional<std::string> channel;   // the client's; none: no patch is applied
    std::string outcome_file;             // empty: no outcome is left
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument == kStartAfterPatching) {
            options.start_after = true;
        } else if (argument == kDoNotElevate) {
            options.no_elevate = true;
        } else if (argument == "--log-file") {
            if (++i >= argc) return std::nullopt;
            options.log_file = argv[i];
        } else if (argument.rfind(kChannelSwitch, 0) == 0) {
            options.channel = argument.substr(std::string(kChannelSwitch).size());
        } else if (argument.rfind(kOutcomeSwitch, 0) == 0) {
            options.outcome_file = argument.substr(std::string(kOutcomeSwitch).size());
        } else if (argument.rfind(kPauseSwitch, 0) == 0) {
            options.pause_after = std::stoul(argument.substr(std::string(kPauseSwitch).size()));
        } else if (argument.rfind(std::string("--") + kUpdateRootKeySwitch + "=", 0) == 0) {
            options.root_key = argument.substr(std::string(kUpdateRootKeySwitch).size() + 3);
        } else {
            options.positional.push_back(argument);  // the patch may be an empty argument
        }
    }
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string key_prefix = std::string("--") + kUpdateRootKeySwitch + "=";
        if (options.root_key.empty() && argument.rfind(key_prefix, 0) == 0) options.root_key = argument.substr(key_prefix.size());
        if (argument != kStartAfterPatching) options.client_arguments.push_back(argument);
    }
    if (options.positional.size() != 3) return std::nullopt;
    return options;
}

void use_log_file(const std::string& path) {
    std::shared_ptr<spdlog::logger> log;
    try {
        if (!path.empty()) {
            log = std::make_shared<spdlog::logger>("patcher", std::make_shared<spdlog::sinks::basic_file_sink_mt>(path));
        }
    } catch (const spdlog::spdlog_ex& e) {
        std::cerr << "patcher: the log file cannot be opened: " << e.what() << "\n";
    }
    if (!log) log = std::make_shared<spdlog::logger>("patcher", std::make_shared<spdlog::sinks::null_sink_mt>());
    log->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    log->set_level(spdlog::level::info);
    log->flush_on(spdlog::level::info);
    set_logger(log);
}

// Waits until the process has ended (it is the client, not a child of ours).
void wait_for_end_of(pid_t pid) {
    if (pid <= 0 || pid == ::getpid()) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return;
        // Without process descriptors: look until it is gone.
        while (::kill(pid, 0) == 0 || errno == EPERM) ::usleep(100000);
        return;
    }
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

// A privileged patcher started on our behalf takes the patch and the client's restart over.
struct Outcome {
    int code = kExitOk;
    bool handed_over = false;
    std::string failure;   // why the update failed, in words for the person
};

bool hand_to_privileged_patcher(const Options& options, Outcome& outcome) {
    if (options.no_elevate) return false;
    outcome.handed_over = start_privileged_process(own_command_line()) > 0;
    return outcome.handed_over;
}

bool apply(const Options& options, const fs::path& installation, const std::string& patch, Outcome& outcome) {
    auto log = logger();
    if (!options.channel) {
        // Without it another channel's patch could not be told from one of the client's own.
        log->error("the update failed: the client named no update channel");
        outcome.failure = "the client named no update channel";
        return false;
    }
    std::ifstream in(patch, std::ios::binary);
    std::optional<Apply_Patch> applier;
    try {
        // The patcher is part of the installation it updates: its own build and platform are the installed ones;
        // the channel is the one the client follows.
        applier.emplace(in, installation, installation, installed_build(com::velmora::build_timestamp(), options.channel));
        if (options.pause_after) {
            const size_t pause_at = *options.pause_after;
            // From that number on every operation waits for ever, once the ones before it have finished.
            applier->set_operation_hook([pause_at, &applier](size_t number) {
                if (number < pause_at) return;
                while (applier->completed_operations() < pause_at) ::usleep(1000);
                if (number == pause_at) logger()->info("paused after {} operations", pause_at);
                for (;;) ::pause();
            });
        }
        applier->apply();
        log->info("the update was applied to {}", installation.string());
        return true;
    } catch (const Missing_Permissions_Error& e) {
        log->error("the update lacks permissions: {}", e.what());
        outcome.failure = std::string("the update lacks permissions: ") + e.what();
        hand_to_privileged_patcher(options, outcome);
    } catch (const std::exception& e) {
        log->error("the update failed: {}", e.what());
        // A patch refused before anything was touched says why it does not fit.
        outcome.failure = applier && !applier->misfit().empty() ? applier->misfit()
                                                                : patch_refusal_text(e).value_or(e.what());
    }
    return false;
}

void restart_client(const Options& options, const fs::path& installation) {
    Argument_List arguments{L"--start-after-patching"};
    for (const auto& argument : options.client_arguments) arguments.push_back(from_utf8(argument));
    if (start_client_process(installation, arguments) <= 0) logger()->error("the client could not be started again");
}

// The client started again reads what became of its patch: why it could not be installed (with the patch's
// digest, and the build and channel it brings, so that no patch of that build is prepared again), or nothing
// once one was. A patch another update kept from being applied leaves the last outcome as it was.
void leave_outcome(const Options& options, const std::string& patch, const Outcome& outcome) {
    if (options.outcome_file.empty() || patch.empty()) return;
    if (outcome.code == kExitOk) {
        forget_refused_update(options.outcome_file);
    } else if (outcome.code == kExitUpdateFailed) {
        Refused_Update refused{file_digest(patch), outcome.failure};
        // The channel is the one the checker prepared the patch for, which the client follows.
        const std::optional<Patch_Build> build = options.channel ? patch_build_of(patch) : std::nullopt;
        if (build && build->timestamp != 0) {
            refused.build = build->timestamp;
            refused.channel = *options.channel;
        }
        write_refused_update(options.outcome_file, refused);
    }
}

// Another update holds the installation: the client is started once that one has ended (a client that starts
// while the installation is locked ends at once), or after the bound.
void wait_for_other_update(const fs::path& installation) {
    constexpr int kPolls = 6000;   // 10 minutes
    for (int i = 0; i < kPolls && is_installation_locked(installation); ++i) ::usleep(100000);
}

// Takes the lock, puts back what an update cut short, waits for the client and applies the patch.
Outcome update(const Options& options, const fs::path& installation, pid_t client, const std::string& patch) {
    auto log = logger();
    Outcome outcome;
    if (!is_writable_directory(installation)) {
        // Running with more rights is not available on Linux: the client comes back as it was.
        log->error("{} cannot be changed by this user", installation.string());
        outcome.failure = installation.string() + " cannot be changed by this user";
        hand_to_privileged_patcher(options, outcome);
        outcome.code = kExitUpdateFailed;
        return outcome;
    }
    switch (lock_installation(installation)) {
    case Lock_Result::locked:
        break;
    case Lock_Result::held_elsewhere:
        log->warn("another update holds {}: leaving it alone", installation.string());
        outcome.code = kExitLocked;
        return outcome;
    case Lock_Result::failed:
        log->error("the lock of {} cannot be taken", installation.string());
        outcome.failure = "the lock of " + installation.string() + " cannot be taken";
        outcome.code = kExitUpdateFailed;
        return outcome;
    }
    if (const size_t restored = recover_interrupted_updates(installation)) {
        log->warn("put back {} update(s) cut short", restored);
    }
    wait_for_end_of(client);
    if (!patch.empty() && !apply(options, installation, patch, outcome)) outcome.code = kExitUpdateFailed;
    unlock_installation();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> parsed;
    try {
        parsed = parse(argc, argv);
    } catch (const std::exception&) {
    }
    if (!parsed) {
        std::cerr << "usage: patcher [--start-after-patching] [--log-file <file>] <installation> <client pid> <patch>"
                     " [--do-no-elevate] [-- <client arguments>]\n";
        return kExitUsage;
    }
    const Options& options = *parsed;
    use_log_file(options.log_file);
    auto log = logger();
    const fs::path installation = options.positional[0];
    const pid_t client = static_cast<pid_t>(std::strtol(options.positional[1].c_str(), nullptr, 10));
    const std::string& patch = options.positional[2];
    log->info("patcher for {} (client {}, patch \"{}\")", installation.string(), client, patch);
    if (!options.root_key.empty() && !set_update_root_key(options.root_key)) {
        log->error("the update root key is not 64 hexadecimal digits");
    }

    const Outcome outcome = update(options, installation, client, patch);
    if (outcome.handed_over) return outcome.code;
    leave_outcome(options, patch, outcome);
    // However the update ended, the handed-off patch was ours alone, and the client was closed for us.
    if (!patch.empty()) {
        std::error_code ignored;
        fs::remove(patch, ignored);
    }
    if (options.start_after) {
        if (outcome.code == kExitLocked) wait_for_other_update(installation);
        restart_client(options, installation);
    }
    return outcome.code;
}
