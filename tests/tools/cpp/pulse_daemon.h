// A real sound server for tests: Debian's pulseaudio on a private runtime folder (HOME, XDG_RUNTIME_DIR and
// XDG_CONFIG_HOME inside a Temp_Dir), reached over its own unix socket, with a 48 kHz null sink "spk" and no
// sound card, D-Bus or autospawn. Clients (pactl, parecord, the library) talk to it through server() and the
// client environment of client_env(). Stopped by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_tools.h"

namespace velmora_test {

class Pulse_Daemon {
public:
    // Starts the daemon with the null sink and `modules` (extra "-L" arguments, e.g. "module-pipe-source
    // source_name=mic file=<fifo> format=s16le rate=48000 channels=1"); waits (at most 10 s) until `pactl
    // info` answers. Throws std::runtime_error with the daemon's log when it does not come up. Without
    // `start_now` only the folder is made: server() and client_env() already name where it will listen.
    explicit Pulse_Daemon(const std::vector<std::string>& modules = {}, bool start_now = true);
    ~Pulse_Daemon();
    Pulse_Daemon(const Pulse_Daemon&) = delete;
    Pulse_Daemon& operator=(const Pulse_Daemon&) = delete;

    // "unix:<dir>/native".
    std::string server() const;
    // The folder the daemon and the tests keep their files in.
    const std::filesystem::path& dir() const { return m_dir.path(); }
    pid_t pid() const { return m_pid; }

    // PULSE_SERVER and PULSE_CLIENTCONFIG for a client of this daemon.
    std::vector<std::string> client_env() const;
    // Runs a client program against the daemon (pactl, parecord, ...).
    Process_Result client(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // "<stream id> <device name>" for each playback stream (its sink), or with `capture` each recording
    // stream (its source), as the daemon lists them now.
    std::vector<std::string> streams(bool capture = false) const;
    // Starts a client program in the background, its output going to `log` (discarded when empty); stop it
    // with stop_background.
    pid_t start_client(const std::vector<std::string>& argv, const std::filesystem::path& log = {}) const;
    // SIGINT, SIGKILL after 5 s, reaped.
    static void stop_background(pid_t pid);
    // Runs a client program that writes a stream to its standard output (parecord --raw without a file) and
    // returns its first `bytes`, or fewer when it ends or `limit` passes first; then stops it. Reading the
    // stream as it comes loses nothing, where a recording to a file stopped by a signal loses its last buffer.
    std::string read_client_output(const std::vector<std::string>& argv, size_t bytes,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Ends the daemon at once, as a crash would.
    void kill();
    // Starts it (again) on the same folder and socket, with the same modules; as the constructor.
    void start();

private:
    Temp_Dir m_dir;
    std::vector<std::string> m_modules;
    pid_t m_pid = -1;
};

// True when the daemon and its command-line clients are installed.
bool pulse_tools_available();

}  // namespace velmora_test
