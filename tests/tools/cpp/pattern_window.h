// A test desktop for the X11 capturers, and starting the tests' pattern window (tests/tools/x_pattern_window)
// on it. Header-only.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "scoped_environment.h"

namespace velmora_test {

// A desktop of its own that the capturers in this process use: DISPLAY names it while this lives, and no
// Wayland session is announced, so the X11 capturers are chosen.
struct X11_Capture_Desktop {
    X11_Capture_Desktop() { velmora_test::set_environment_variable("DISPLAY", desktop.display()); }
    ~X11_Capture_Desktop() { ::unsetenv("DISPLAY"); }
    X11_Capture_Desktop(const X11_Capture_Desktop&) = delete;
    X11_Capture_Desktop& operator=(const X11_Capture_Desktop&) = delete;

    struct No_Wayland {
        No_Wayland() {
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("XDG_SESSION_TYPE");
        }
    } no_wayland;  // first: the session starts without them
    Desktop_Session desktop;
};

// Starts `program_path` with `args` on the desktop into `program` and waits (at most 60 s) until its first
// picture is drawn; the window's X id, 0 when it never was.
inline unsigned long open_pattern_window(Desktop_Session& desktop, const std::string& program_path,
                                         const std::vector<std::string>& args,
                                         std::unique_ptr<Desktop_Session::Program>& program) {
    std::vector<std::string> argv = {program_path};
    argv.insert(argv.end(), args.begin(), args.end());
    program = desktop.start(argv);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (program->running() && std::chrono::steady_clock::now() < end) {
        const std::string out = program->out();
        if (const auto at = out.find("ready 0x"); at != std::string::npos) {
            return std::stoul(out.substr(at + 6), nullptr, 16);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::cerr << "pattern window not drawn; it wrote: " << program->out() << program->err() << std::endl;
    return 0;
}

}  // namespace velmora_test
