#include "cef/process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "cef/engine.h"
#include "cef/tasks.h"

namespace com::velmora::cef {
namespace {

struct Process_State {
    std::mutex mutex;
    std::shared_ptr<Engine> engine;
    std::function<Ref_Ptr<App>()> renderer_factory;
    bool initialized = false;
    Settings settings;
    Ref_Ptr<App> app;
    Ref_Ptr<Command_Line> command_line;
};

Process_State& state() {
    static Process_State s;
    return s;
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

Main_Args::Main_Args(int argc, const char* const* args) {
    for (int i = 0; args && i < argc; ++i) {
        if (args[i]) argv.emplace_back(args[i]);
    }
}

Ref_Ptr<Command_Line> Command_Line::global() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().command_line;
}

int execute_process(const Main_Args& args, Ref_Ptr<App> app) {
    auto cl = Command_Line::create();
    cl->init_from_argv(args.argv);
    return cl->has_switch("type") ? 0 : -1;
}

Init_Result initialize(const Main_Args& args, const Settings& settings, Ref_Ptr<App> app) {
    auto& s = state();
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.initialized) {
            write_log(Log_Severity::Error, "initialize: the layer runs already");
            return Init_Result::Failed;
        }
        engine = s.engine;
    }
    if (!engine) {
        write_log(Log_Severity::Error, "initialize: no engine installed");
        return Init_Result::Failed;
    }
    if (!on_main_thread()) {
        write_log(Log_Severity::Error, "initialize: not on the process's main thread");
        return Init_Result::Failed;
    }
    set_log_min_severity(settings.log_severity);
    set_default_log_file(settings.log_file);

    auto cl = Command_Line::create();
    cl->init_from_argv(args.argv);
    if (app) {
        app->on_before_command_line_processing("", cl);
        Scheme_Registrar registrar;
        app->on_register_custom_schemes(registrar);
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.command_line = cl;
        s.settings = settings;
        s.app = app;
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.command_line.reset();
        s.app.reset();
        s.settings = Settings();
    };
    if (!detail::start_browser_threads()) {
        forget();
        detail::reset_scheme_registries();
        return Init_Result::Failed;
    }
    Init_Result result = engine->initialize(cl, settings, app);
    if (result != Init_Result::Started) {
        engine->shutdown();
        detail::stop_browser_threads();
        detail::reset_scheme_registries();
        forget();
        set_default_log_file("");
        return result;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialized = true;
    return result;
}

bool is_initialized() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().initialized;
}

void shutdown() {
    auto& s = state();
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.initialized) return;
        engine = s.engine;
    }
    if (!currently_on(Thread_Id::UI)) {
        write_log(Log_Severity::Error, "shutdown called off the UI thread");
        return;
    }
    engine->shutdown();
    clear_scheme_handler_factories();
    detail::stop_browser_threads();
    detail::reset_scheme_registries();
    Ref_Ptr<App> app;
    Ref_Ptr<Command_Line> cl;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.initialized = false;
        app = std::move(s.app);
        cl = std::move(s.command_line);
        s.settings = Settings();
    }
    set_default_log_file("");
}

Version_Info engine_version() {
    auto e = installed_engine();
    return e ? e->version() : Version_Info();
}

void* x_display() {
    auto e = installed_engine();
    return e && is_initialized() ? e->x_display() : nullptr;
}

std::string user_data_path() {
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!state().settings.root_cache_path.empty()) return state().settings.root_cache_path;
        engine = state().engine;
    }
    return engine ? engine->default_user_data_path() : std::string();
}

void set_engine(std::shared_ptr<Engine> engine) {
    std::shared_ptr<Engine> old;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().initialized) {
        write_log(Log_Severity::Error, "set_engine: the layer is running");
        return;
    }
    old = std::exchange(state().engine, std::move(engine));
}

std::shared_ptr<Engine> installed_engine() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().engine;
}

void set_renderer_app_factory(std::function<Ref_Ptr<App>()> factory) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().renderer_factory = std::move(factory);
}

Ref_Ptr<App> create_renderer_app() {
    std::function<Ref_Ptr<App>()> factory;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        factory = state().renderer_factory;
    }
    return factory ? factory() : nullptr;
}

}  // namespace com::velmora::cef
