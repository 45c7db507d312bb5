// Helpers for tests that use outside programs as peers or references.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora_test {

struct Process_Result {
    int exit_code = -1;   // -1 when the program could not start or was killed
    bool timed_out = false;
    std::string out;      // everything the program wrote to standard output
    std::string err;      // everything the program wrote to standard error
};

// The argument array execv wants, pointing into `argv`. Build it before fork: a forked child of a threaded
// process must not allocate, since another thread may have held the allocator's lock at the fork.
std::vector<char*> exec_args(const std::vector<std::string>& argv);

// Runs argv[0] (looked up on PATH) with the given standard input, waits at most `limit`, kills it when the
// limit passes. Never throws for a failing program; the result says what happened.
Process_Result run_process(const std::vector<std::string>& argv, const std::string& input = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs Debian's python3 (the one with the distribution's packages) on a script text given on standard
// input-less `-c`, with extra arguments. Same contract as run_process.
Process_Result run_python(const std::string& script, const std::vector<std::string>& args = {},
                          const std::string& input = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs a Python script file with Debian's python3 and the given arguments. Same contract as run_process.
Process_Result run_python_file(const std::string& path, const std::vector<std::string>& args = {},
                               std::chrono::milliseconds limit = std::chrono::seconds(60));

// The arguments a recording program wrote to `record` (each ended by a zero byte, then one line break at the
// end); none before it wrote them whole.
std::optional<std::vector<std::string>> recorded_arguments(const std::filesystem::path& record);

// The lines of a text, each split at tabs (empty fields kept, also a last one).
std::vector<std::vector<std::string>> tab_fields(const std::string& text);

// True when Debian's python3 can import every named module.
bool python_has_modules(const std::vector<std::string>& modules);

// Hex text (lower case, no separators) of bytes and back; from_hex ignores blanks.
std::string to_hex(const void* data, size_t size);
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

// A fresh directory below the system's temporary folder, removed with everything in it on destruction.
class Temp_Dir {
public:
    Temp_Dir();
    // A folder of its own in `parent`.
    explicit Temp_Dir(const std::filesystem::path& parent);
    ~Temp_Dir();
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A UDP or TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_port(bool udp);

// True when an IPv6 socket can bind ::1 on this machine.
bool has_ipv6_loopback();

// The lines of the client's daily application log files ("vl5client_*") in a logs folder, oldest file first;
// none when the folder is missing.
std::vector<std::string> client_log_lines(const std::filesystem::path& logs);

}  // namespace velmora_test
