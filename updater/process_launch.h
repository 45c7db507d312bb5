// Starting other programs of the installation (the patch program, the client after patching) and reading
// this process's own command line, on Linux.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace com::velmora::updater {

// Element 0 is the program's path. Wide strings hold one element per Unicode character.
using Argument_List = std::vector<std::wstring>;

// The client executable's name in an installation.
inline constexpr char kClientProgramName[] = "velmora";

// Forks and executes element 0 with the whole list as its arguments; does not wait. The child's id; 0 for
// an empty list (nothing started); -1 when no process could be made. A program that cannot be executed
// shows only as a child ending with status 1. Throws std::range_error for a text that is not convertible.
pid_t start_process(const Argument_List& arguments);

// start_process with installation_directory / "velmora" put in front of `arguments`.
pid_t start_client_process(const std::filesystem::path& installation_directory, Argument_List arguments);

// Not available on Linux: logs a warning and returns 0.
pid_t start_privileged_process(const Argument_List& arguments);

// The process's arguments from "/proc/self/cmdline" (element 0 the program), up to the first empty one;
// empty when the file cannot be read (logged).
Argument_List own_command_line();

pid_t current_process_id();

// Waits for the child `pid` to end: its exit code, or 1 when a signal ended it; empty when waiting fails.
std::optional<int> wait_for_process(pid_t pid);

// UTF-8 and wide text; the conversion throws std::range_error for invalid input.
std::string to_utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& text);

}  // namespace com::velmora::updater
