// The WebKit engine's start and end, its web context and the hand-over of a second start to the running
// instance.
#include <algorithm>
#include <cstdlib>

#include "cef/log.h"
#include "cef/schemes.h"
#include "cef/webkit/message_variant.h"
#include "cef/webkit/webkit_internal.h"

// Last: X11's headers define macros (Bool, None) that would clash with the layer's names.
#include <gdk/gdkx.h>

namespace com::velmora::cef::webkit {
namespace {

// Every browser of the engine shares the one web context and its website data.
class Webkit_Request_Context final : public Request_Context {
public:
    explicit Webkit_Request_Context(bool global) : m_global(global) {}
    // Identity is by address, so two contexts from create_request_context differ here although
    // is_sharing_with answers true for them.
    bool is_same(const Request_Context& other) const override { return &other == this; }
    bool is_sharing_with(const Request_Context& other) const override {
        return dynamic_cast<const Webkit_Request_Context*>(&other) != nullptr;
    }
    bool is_global() const override { return m_global; }

private:
    const bool m_global;
};

// The preferred languages: the settings' list ("de-DE,en;q=0.8"), else the locale, else the "lang" switch.
std::vector<std::string> languages_from(const Settings& settings, const Command_Line& command_line) {
    // The sources are tried in order and never merged: a later one counts only while the list is
    // still empty.
    std::string list = settings.accept_language_list;
    if (list.empty()) list = settings.locale;
    if (list.empty()) list = command_line.switch_value("lang");
    std::vector<std::string> out;
    size_t start = 0;
    // The `<=` lets start equal the size, which substr accepts: for "de," the second round starts
    // at 3, yields an empty item and ends.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The weight is cut off and not used for sorting, so "de-DE,en;q=0.8" gives "de-DE" and
        // "en" in the order written.
        item = item.substr(0, item.find(';'));
        // For an item of blanks alone the search finds npos and this erases it all; below, npos +
        // 1 wraps to 0, which is harmless on the empty string.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Framework switches that this engine does not follow, said once at the start.
constexpr const char* kIgnoredSwitches[] = {"disable-web-security", "remote-allow-origins"};

}  // namespace

// The same path text gives the same id in every start, which is how two starts find each other;
// "/a" and "/a/" give different ids. The "h" keeps the last part of the name from starting with a
// digit, which D-Bus forbids. Of the 64 hex digits 32 are kept.
std::string single_instance_id(const std::string& root_cache_path) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, root_cache_path.c_str(), -1);
    std::string id = std::string("com.velmora.Client.h") + std::string(digest, 32);
    g_free(digest);
    return id;
}

Webkit_Engine::~Webkit_Engine() = default;

// The single-instance question comes first, so a start that is handed over opens no display and
// makes no web context. Without a display the start still succeeds, but m_web_context stays null.
Init_Result Webkit_Engine::initialize(Ref_Ptr<Command_Line> command_line, const Settings& settings, Ref_Ptr<App> app) {
    std::string root = settings.root_cache_path.empty() ? default_user_data_path() : settings.root_cache_path;
    if (start_single_instance(command_line, root)) return Init_Result::Handed_To_Running_Instance;

    // Unlike gtk_init, this returns false without a display and does not end the process.
    m_have_display = gtk_init_check(nullptr, nullptr);
    if (!m_have_display) write_log(Log_Severity::Warning, "No display: browser windows cannot open");
    if (m_have_display && m_config.software_rendering) {
        write_log(Log_Severity::Info, "Pages are drawn without the GPU");
    }
    for (const char* name : kIgnoredSwitches) {
        if (command_line->has_switch(name)) {
            write_log(Log_Severity::Info, std::string("Switch \"") + name + "\" is not followed by this engine");
        }
    }
    {
        // The lock covers only the plain state. The web context is made after its release, since
        // on_initialize_extensions takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings = settings;
        m_app = app;
        m_command_line = command_line;
        m_global_context = make_ref<Webkit_Request_Context>(true);
        m_languages = languages_from(settings, *command_line);
        m_autoplay = command_line->switch_value("autoplay-policy") == "no-user-gesture-required";
        m_running = true;
    }
    if (m_have_display) {
        std::string cache = settings.cache_path.empty() ? root + "/cache" : settings.cache_path;
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", root.c_str(),
                                                                         "base-cache-directory", cache.c_str(), nullptr);
        m_web_context = webkit_web_context_new_with_website_data_manager(data);
        // The context holds its own reference to the data manager, so ours can go.
        g_object_unref(data);
        // Connected before any view exists, because WebKit emits this when it is about to start a
        // web process. The handler gets a bare pointer to the engine, which shutdown()
        // disconnects.
        g_signal_connect(m_web_context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), this);
        if (!m_languages.empty()) {
            // The array borrows the strings of m_languages and needs the closing null, as WebKit
            // gets no count.
            std::vector<const char*> list;
            for (auto& l : m_languages) list.push_back(l.c_str());
            list.push_back(nullptr);
            webkit_web_context_set_preferred_languages(m_web_context, list.data());
        }
        // weak_from_this() gives a usable pointer only when a shared_ptr owns the engine, as
        // install_webkit_engine arranges.
        register_schemes(m_web_context, weak_from_this(), m_scheme_names);
    }
    return Init_Result::Started;
}

// Hands the web-process module its folder and start data. m_config is const and read without the
// lock; m_settings needs it.
void Webkit_Engine::on_initialize_extensions(WebKitWebContext* context, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    Start_Data data;
    data.schemes = custom_schemes();
    {
        std::lock_guard<std::mutex> lock(engine->m_mutex);
        data.log_severity = engine->m_settings.log_severity;
    }
    data.limits = default_message_limits();
    data.ask_about_requests = engine->m_config.ask_about_requests;
    webkit_web_context_set_web_extensions_directory(context, engine->m_config.extension_directory.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, start_data_to_variant(data));
}

// True only when a running instance took the arguments. Being the first instance and failing to
// find out both give false, so the caller starts normally in either case.
bool Webkit_Engine::start_single_instance(Ref_Ptr<Command_Line> command_line, const std::string& root) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        write_log(Log_Severity::Warning, std::string("No session bus, so no single instance: ") + error->message);
        g_error_free(error);
        return false;
    }
    // The connection was wanted only as a test that a session bus exists.
    g_object_unref(bus);
    std::string id = single_instance_id(root);
    GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), this);
    // Registering settles whether another process owns the id, so g_application_get_is_remote may
    // be asked only afterwards.
    if (!g_application_register(app, nullptr, &error)) {
        write_log(Log_Severity::Warning, std::string("No single instance: ") + error->message);
        g_error_free(error);
        g_object_unref(app);
        return false;
    }
    if (!g_application_get_is_remote(app)) {
        // The kept reference holds the id for this process until shutdown(), so later starts find
        // it.
        m_single_instance = app;
        return false;
    }
    // Another start runs with the same data: it gets this start's arguments and directory.
    std::vector<std::string> args = command_line->argv();
    // The pointers lead into the strings of args, which must stay unchanged until the run returns.
    // Three arguments make four entries, the last null, with a count of 3.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // For a remote application this sends the command line over the bus; "command-line" is then
    // emitted in the running instance, not here.
    g_application_run(app, static_cast<int>(args.size()), argv.data());
    g_object_unref(app);
    write_log(Log_Severity::Info, "Handed over to the running instance");
    return true;
}

// Runs in the first instance for each later start. m_app is null until initialize() has stored it
// and again after shutdown(); such a start is logged as not taken.
int Webkit_Engine::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    auto cl = Command_Line::create();
    cl->init_from_argv(argc, argv);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    Ref_Ptr<App> app;
    {
        // The app is copied under the lock and called without it, so its callback may use engine
        // methods that lock.
        std::lock_guard<std::mutex> lock(engine->m_mutex);
        app = engine->m_app;
    }
    if (!app || !app->on_already_running_app_relaunch(cl, cwd ? cwd : "")) {
        write_log(Log_Severity::Info, "Another start of the program was handed over and not taken");
    }
    // The other start gets this as its exit status, whether or not the app took it.
    return 0;
}

// m_running lets the teardown run once; a second call, or one after a hand-over, returns at once.
// State is taken out under the lock, then ended without it, since the calls in between may come
// back to methods that lock.
void Webkit_Engine::shutdown() {
    std::vector<Ref_Ptr<Scheme_Job>> jobs;
    std::vector<Ref_Ptr<Request_Channel>> channels;
    std::vector<Ref_Ptr<Webkit_Browser>> browsers;
    std::vector<Ref_Ptr<Webkit_Window>> windows;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_running = false;
        // Swapping empties m_jobs, so a remove_job() during abandon() finds nothing and the loop's
        // own list stays intact.
        jobs.swap(m_jobs);
        channels.swap(m_channels);
        m_take_overs.clear();
        for (auto& [id, b] : m_browsers) browsers.push_back(b);
        windows = m_windows;
    }
    for (auto& channel : channels) channel->stop();
    for (auto& job : jobs) job->abandon();
    // No new session can appear after this, as soup_session() makes one only while running.
    if (m_soup_session) {
        soup_session_abort(m_soup_session);
        g_clear_object(&m_soup_session);
    }
    if (!browsers.empty()) {
        write_log(Log_Severity::Warning, std::to_string(browsers.size()) + " browser(s) still open at shutdown");
    }
    for (auto& b : browsers) finish_browser(b, false);
    for (auto& w : windows) w->destroyed(false);
    if (m_web_context) {
        // Disconnected first, because the context could outlive our reference and would then call
        // a handler with a dead engine.
        g_signal_handlers_disconnect_by_data(m_web_context, this);
        g_clear_object(&m_web_context);   // its web and network processes end with it
    }
    if (m_single_instance) {
        g_signal_handlers_disconnect_by_data(m_single_instance, this);
        g_clear_object(&m_single_instance);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_views.clear();
    m_browsers.clear();
    m_windows.clear();
    m_global_context.reset();
    m_app.reset();
    m_command_line.reset();
}

SoupSession* Webkit_Engine::soup_session() {
    // running() takes m_mutex itself, so this method must not be called with it held.
    if (!m_soup_session && running()) {
        m_soup_session = soup_session_new();
        // The trust store that the program's other HTTPS clients take from SSL_CERT_FILE holds here too.
        const char* ca_file = std::getenv("SSL_CERT_FILE");
        // An empty variable counts as unset. If the file cannot be loaded, the session is still
        // returned, with its default trust settings.
        if (ca_file && *ca_file) {
            GError* error = nullptr;
            GTlsDatabase* database = g_tls_file_database_new(ca_file, &error);
            if (database) {
                soup_session_set_tls_database(m_soup_session, database);
                g_object_unref(database);
            } else {
                write_log(Log_Severity::Warning, std::string("SSL_CERT_FILE is not usable: ") + error->message);
                g_error_free(error);
            }
        }
    }
    return m_soup_session;
}

bool Webkit_Engine::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

Version_Info Webkit_Engine::version() const {
    return {static_cast<int>(webkit_get_major_version()), static_cast<int>(webkit_get_minor_version()),
            static_cast<int>(webkit_get_micro_version()), 0};
}

void* Webkit_Engine::x_display() const {
    if (!m_have_display) return nullptr;
    GdkDisplay* display = gdk_display_get_default();
    // Null under Wayland too, where the GDK display is not an X11 one.
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

std::string Webkit_Engine::default_user_data_path() const {
    return std::string(g_get_user_cache_dir()) + "/velmora-webkit";
}

// Null before initialize() and after shutdown().
Ref_Ptr<Request_Context> Webkit_Engine::global_request_context() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_global_context;
}

// The passed context is ignored: the result is a new object, yet it shares the one web context.
Ref_Ptr<Request_Context> Webkit_Engine::create_request_context(Ref_Ptr<Request_Context>) {
    return make_ref<Webkit_Request_Context>(false);
}

void Webkit_Engine::add_job(Ref_Ptr<Scheme_Job> job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
}

void Webkit_Engine::remove_job(Scheme_Job* job) {
    // Declared before the lock and so destroyed after it: a job's destructor may then call the
    // engine without a deadlock.
    Ref_Ptr<Scheme_Job> gone;   // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [job](const Ref_Ptr<Scheme_Job>& j) { return j.get() == job; });
    // A job that is not listed is ignored, as happens once shutdown() has taken the list.
    if (it != m_jobs.end()) {
        gone = std::move(*it);
        m_jobs.erase(it);
    }
}

// The last argument 0 keeps a value already in the environment, whatever it is.
void draw_without_gl() { ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0); }

std::shared_ptr<Engine> install_webkit_engine(Webkit_Config config) {
    auto engine = std::make_shared<Webkit_Engine>(std::move(config));
    set_engine(engine);
    return engine;
}

// Goes by the browser's identifier, so a browser the engine no longer lists gives null, as does an
// installed engine of another type.
WebKitWebView* webkit_view_of(Ref_Ptr<Browser> browser) {
    auto engine = std::dynamic_pointer_cast<Webkit_Engine>(installed_engine());
    auto b = engine && browser ? engine->browser(browser->identifier()) : nullptr;
    return b ? b->view() : nullptr;
}

}  // namespace com::velmora::cef::webkit
