// Start, run and end of the browser layer in a process.
//
// One engine (the real one, or the in-process fake in tests) is installed before initialisation. The
// browser process calls execute_process first (it returns -1 there), then initialize on its main thread,
// which becomes the UI thread; run_message_loop (tasks.h) runs until quit; shutdown ends it all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cef/app.h"
#include "cef/log.h"

namespace com::velmora::cef {

class Engine;

// The process's arguments.
struct Main_Args {
    std::vector<std::string> argv;
    Main_Args() = default;
    Main_Args(int argc, const char* const* args);
    explicit Main_Args(std::vector<std::string> args) : argv(std::move(args)) {}
};

// Process-wide settings of the layer.
struct Settings {
    bool no_sandbox = false;
    std::string log_file;   // the layer's own log (the default log sink appends there)
    Log_Severity log_severity = Log_Severity::Info;
    std::string root_cache_path;   // the user-data directory; holds the caches
    std::string cache_path;        // the browsers' disk cache (below or equal to root_cache_path)
    std::string locale;            // interface language, e.g. "de-DE"; empty: the environment's
    std::string accept_language_list;   // e.g. "de-DE,en"; empty: derived from the locale
};

enum class Init_Result {
    Started,
    Failed,
    // Another instance of the program runs with the same user-data directory and took over this start
    // (it heard on_already_running_app_relaunch); this process should end.
    Handed_To_Running_Instance,
};

// -1 in the browser process. With a "type" switch (a subprocess kind this layer never starts) it returns
// 0 at once: the process has nothing to do.
int execute_process(const Main_Args& args, Ref_Ptr<App> app);

// Starts the layer on the calling thread, which must be the process's main thread; it becomes the UI
// thread. Runs the app's command-line and scheme hooks, starts the browser threads and the engine.
// Failed when no engine is installed, the layer runs already, or the engine cannot start.
Init_Result initialize(const Main_Args& args, const Settings& settings, Ref_Ptr<App> app);
bool is_initialized();
// Ends the engine and the browser threads (their queued tasks are destroyed unrun) and drops the
// registrations. Close every browser first. UI thread.
void shutdown();

// The engine's version: major, minor, build, patch.
struct Version_Info {
    int major = 0;
    int minor = 0;
    int build = 0;
    int patch = 0;
};
Version_Info engine_version();

// The X display the engine draws on (an X11 Display*), null when it has none.
void* x_display();
// The directory of the user's data: the settings' root cache path, else the engine's default.
std::string user_data_path();

// Installs the engine (before initialize; empty removes it while the layer is not running).
void set_engine(std::shared_ptr<Engine> engine);
std::shared_ptr<Engine> installed_engine();

// How an engine gets the application object of a renderer (engines call create_renderer_app once per
// renderer). The program sets it before initialize.
void set_renderer_app_factory(std::function<Ref_Ptr<App>()> factory);
Ref_Ptr<App> create_renderer_app();

}  // namespace com::velmora::cef
