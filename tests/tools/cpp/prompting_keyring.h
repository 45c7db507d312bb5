// A keyring that asks the person before it hands a secret out (tests/tools/prompting_secret_service.py) on a
// session bus of its own, HOME and the XDG folders temporary; this process talks to that bus while it lives. While
// its reads are refused, a lookup meets an unlock prompt that is dismissed and answers no secret, as libsecret does
// for a dismissed prompt, while searches list the items and stores go through. Its log names every call it took.
// GIO keeps one session-bus connection per process, bound to the first bus it met: one per test process.
// Header-only, for test programs that link GIO.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "keyring_session.h"

namespace velmora_test {

class Prompting_Keyring {
public:
    Prompting_Keyring() : m_desktop(Desktop_Session::Options{false, false, true}) {
        use_desktop_bus(m_desktop, m_env);
        m_service = m_desktop.start({VELMORA_PYTHON, std::string(VELMORA_TOOLS_DIR) + "/prompting_secret_service.py"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready() && m_service->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outlive_desktop_bus();
    }
    Prompting_Keyring(const Prompting_Keyring&) = delete;
    Prompting_Keyring& operator=(const Prompting_Keyring&) = delete;

    bool ready() const { return m_service->out().find("ready") != std::string::npos; }
    // Refuses (or again allows) every read; true when the keyring took the switch.
    bool refuse_reads(bool refuse) { return control("RefuseReads", refuse); }
    // The person unlocks at the next prompt (or dismisses it, as by default); true when the keyring took it.
    bool grant_unlock(bool grant) { return control("GrantUnlock", grant); }
    // While reads are refused the keyring is a store that matches nothing and takes nothing in (its whole
    // database encrypted); true when the keyring took it.
    bool hide_while_locked(bool hide) { return control("HideWhileLocked", hide); }
    // Every call so far, one a line ("SearchItems name=...", "Unlock", "Prompt", "CreateItem ...").
    std::string log() const { return m_service->out(); }
    std::string errors() const { return m_service->err(); }
    const std::string& bus_address() const { return m_desktop.bus_address(); }
    const std::filesystem::path& home() const { return m_desktop.home(); }

private:
    bool control(const std::string& method, bool on) {
        const auto r = run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                    "/org/freedesktop/secrets", "com.velmora.test.SecretService." + method,
                                    std::string("boolean:") + (on ? "true" : "false")},
                                   "", std::chrono::seconds(10));
        return r.exit_code == 0;
    }

    Scoped_Environment m_env;
    Desktop_Session m_desktop;
    std::unique_ptr<Desktop_Session::Program> m_service;
};

}  // namespace velmora_test
