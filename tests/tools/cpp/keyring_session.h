// A gnome-keyring daemon (secrets only, its login keyring unlocked with a password on standard input) on a
// session bus of its own, HOME and the XDG folders temporary; this process talks to that bus while it lives.
// It can be put out of reach and brought back over the same keyring files. Its control socket lies in a folder
// of its own below /tmp, however long TMPDIR is: a socket's path holds 107 bytes, and the daemon binds a path cut
// to that, which the next daemon (resume) cannot remove first, so that it would not start.
// GIO keeps one session-bus connection per process, bound to the first bus it met: one per test process
// (ctest runs each test in a process of its own). Header-only, for test programs that link GIO.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "scoped_environment.h"
#include "test_tools.h"

namespace velmora_test {

// How long a test waits for a keyring of its own that answers: far beyond the bounds the program puts on a keyring
// that does not (a loaded machine's daemon may answer later than those), well within the test's own time.
constexpr std::chrono::minutes kKeyringAnswers{2};

// Points this process (through `env`) at the desktop's folders and session bus.
inline void use_desktop_bus(const Desktop_Session& desktop, Scoped_Environment& env) {
    for (const auto& entry : desktop.environment()) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env.set(entry.substr(0, eq), entry.substr(eq + 1));
    }
    env.set("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address());
}

// The bus goes when the session does; this process's connection to it must not end the process then.
inline void outlive_desktop_bus() {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

class Keyring_Session {
public:
    Keyring_Session() : m_desktop(Desktop_Session::Options{false, false, true}) {
        use_desktop_bus(m_desktop, m_env);
        std::filesystem::create_directories(m_desktop.home() / "runtime");
        std::filesystem::permissions(m_desktop.home() / "runtime", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(m_desktop.home() / ".local/share");
        start_daemon();
        outlive_desktop_bus();
    }
    ~Keyring_Session() {
        m_daemon.reset();
        m_refusing.reset();
    }
    Keyring_Session(const Keyring_Session&) = delete;
    Keyring_Session& operator=(const Keyring_Session&) = delete;

    bool ready() const { return m_ready; }
    // The keyring out of reach: its daemon stopped and a service in its place on the bus that refuses every call
    // (so the bus starts no daemon on demand); true when that service came up.
    bool stop() {
        m_daemon.reset();
        m_ready = false;
        m_refusing = m_desktop.start_refusing_keyring();
        return m_refusing != nullptr;
    }
    // The daemon back over the same keyring files, unlocked; ready() tells whether it owns its name again.
    bool resume() {
        m_refusing.reset();
        // The refusing service's name goes with its connection; the daemon would not get it before.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (owned() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        start_daemon();
        return m_ready;
    }
    std::string daemon_errors() const { return m_daemon->err(); }
    const std::filesystem::path& home() const { return m_desktop.home(); }

private:
    void start_daemon() {
        m_daemon = m_desktop.start({"sh", "-c",
                                    "exec gnome-keyring-daemon --foreground --unlock --components=secrets <<EOF\n"
                                    "test-login-password\nEOF\n"},
                                   {"XDG_RUNTIME_DIR=" + m_sockets.path().string()});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_ready && std::chrono::steady_clock::now() < deadline) {
            m_ready = owned();
            if (!m_ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Whether something owns the keyring's bus name.
    static bool owned() {
        auto r = run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                             "", std::chrono::seconds(10));
        return r.out.find("boolean true") != std::string::npos;
    }

    Scoped_Environment m_env;
    Desktop_Session m_desktop;
    Temp_Dir m_sockets{"/tmp"};   // the daemon's runtime folder
    std::unique_ptr<Desktop_Session::Program> m_daemon;
    std::unique_ptr<Desktop_Session::Program> m_refusing;
    bool m_ready = false;
};

}  // namespace velmora_test
