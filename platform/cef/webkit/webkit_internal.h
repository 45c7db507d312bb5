// The browser-process side of the WebKit engine: its browsers, frames, views and windows. GTK and WebKit
// are called on the UI thread only; calls that may come from any thread post themselves there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cef/request.h"
#include "cef/resource_handler.h"
#include "cef/tasks.h"
#include "cef/webkit/webkit_engine.h"

namespace com::velmora::cef::webkit {

class Webkit_Engine;
class Webkit_Browser;
class Webkit_Window;

// One request of a custom scheme in progress (scheme_driver.cpp).
class Scheme_Job : public virtual Ref_Counted {
public:
    // At shutdown (UI thread, the IO thread still running): what WebKit waits for fails, the handler hears
    // cancel.
    virtual void abandon() = 0;
};

// The browser's end of one page's request socket: a thread of its own reads the module's questions, the
// client answers each on the IO thread (request_channel.cpp).
class Request_Channel : public virtual Ref_Counted {
public:
    static Ref_Ptr<Request_Channel> start(std::weak_ptr<Webkit_Engine> engine, int browser_id, int fd);
    virtual int browser_id() const = 0;
    // Ends the reading and closes the socket (the module then refuses what it would have asked).
    virtual void stop() = 0;
};

// A request the client took over, waiting for WebKit to ask for its take-over address.
struct Take_Over {
    int browser_id = 0;
    Ref_Ptr<Resource_Request_Handler> handler;
    Ref_Ptr<Request> request;   // the request as the page made it
};

// Logs an error and answers true when called off the UI thread (the call is then refused).
bool off_ui_thread(const char* what);

// The origin ("scheme://host[:port]") of a URL, "" when it has none.
std::string origin_of(const std::string& url);

// The browser-process side of a frame, known once the web-process module announced it.
class Webkit_Frame final : public Frame {
public:
    Webkit_Frame(std::weak_ptr<Webkit_Engine> engine, Ref_Ptr<Webkit_Browser> browser, uint64_t id, bool main)
        : m_engine(std::move(engine)), m_browser(std::move(browser)), m_id(id), m_main(main) {}

    bool is_valid() const override;
    bool is_main() const override { return m_main; }
    std::string identifier() const override { return std::to_string(m_id); }
    std::string url() const override;
    Ref_Ptr<Browser> browser() const override;
    void send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) override;
    Ref_Ptr<URL_Request> create_url_request(Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client) override;
    void send_descriptor(const std::string& name, int descriptor) override;

    uint64_t webkit_id() const { return m_id; }
    void set_url(std::string url);
    void invalidate();
    // Lets go of the browser (at its end), so no cycle outlives it.
    void detach();

private:
    std::weak_ptr<Webkit_Engine> m_engine;
    mutable std::mutex m_mutex;
    Ref_Ptr<Webkit_Browser> m_browser;
    const uint64_t m_id;
    const bool m_main;
    std::string m_url;
    bool m_valid = true;
};

class Webkit_Browser final : public Browser, public Browser_Host {
public:
    Webkit_Browser(std::weak_ptr<Webkit_Engine> engine, int id, Ref_Ptr<Client> client, const Browser_Settings& settings,
                   Ref_Ptr<Request_Context> context, bool popup, WebKitWebView* view);

    // Browser
    int identifier() const override { return m_id; }
    bool is_same(const Browser& other) const override { return other.identifier() == m_id; }
    Ref_Ptr<Browser_Host> host() const override;
    Ref_Ptr<Frame> main_frame() const override;
    bool is_popup() const override { return m_popup; }
    // Browser_Host
    Ref_Ptr<Browser> browser() const override { return Ref_Ptr<Browser>(const_cast<Webkit_Browser*>(this)); }
    void close_browser(bool force) override;
    Ref_Ptr<Client> client() const override;
    unsigned long window_handle() const override { return m_window_handle.load(); }
    Ref_Ptr<Request_Context> request_context() const override { return m_context; }
    // GTK's own chooser (no portal), modal to the browser's window while it has one.
    void run_file_dialog(File_Dialog_Mode mode, const std::string& title, const std::string& default_path,
                         const std::vector<std::string>& accept_filters,
                         Ref_Ptr<File_Dialog_Callback> callback) override;

    const Browser_Settings& settings() const { return m_settings; }
    bool is_closed() const;
    bool is_closing() const;
    void set_closing();
    // The view (UI thread); null once the browser closed.
    WebKitWebView* view() const { return m_view; }
    void set_window_handle(unsigned long xid) { m_window_handle = xid; }
    // The address the main frame was last allowed to navigate to: a document request for it is the main
    // frame's, any other document request a sub-frame's (any thread).
    void set_main_navigation(const std::string& url);
    bool is_main_navigation(const std::string& url) const;

    // Frames by WebKit's id (any thread).
    Ref_Ptr<Webkit_Frame> frame(uint64_t id) const;
    Ref_Ptr<Webkit_Frame> main_webkit_frame() const;
    // A frame the module announced: a new one is made; a known one gets the URL. A new main frame
    // replaces the old one, which ends. Null when the browser closed or the announcement contradicts a
    // known frame.
    Ref_Ptr<Webkit_Frame> announce_frame(uint64_t id, bool main, const std::string& url);
    // The frame ended in the web process.
    void frame_gone(uint64_t id);
    // Every frame ended (its web process went away, or the browser closes).
    void end_frames();
    // Whether a page whose process crashed is loaded again now (UI thread): at most once a minute, so that a
    // page that crashes as it loads is not loaded for ever.
    bool take_crash_reload(std::chrono::steady_clock::time_point now);
    // The end: closed, no frames, no client, no view (UI thread; returns the view to destroy).
    WebKitWebView* finish();

private:
    std::weak_ptr<Webkit_Engine> m_engine;
    const int m_id;
    mutable std::mutex m_mutex;
    Ref_Ptr<Client> m_client;
    const Browser_Settings m_settings;
    const Ref_Ptr<Request_Context> m_context;
    const bool m_popup;
    WebKitWebView* m_view;   // one reference of ours until the browser ends
    std::map<uint64_t, Ref_Ptr<Webkit_Frame>> m_frames;
    uint64_t m_main_id = 0;
    std::string m_main_navigation;
    std::optional<std::chrono::steady_clock::time_point> m_crash_reload;
    bool m_closing = false;
    bool m_closed = false;
    std::atomic<unsigned long> m_window_handle{0};
};

class Webkit_Browser_View final : public Browser_View {
public:
    Webkit_Browser_View(Ref_Ptr<Webkit_Browser> browser, Ref_Ptr<Browser_View_Delegate> delegate)
        : m_browser(std::move(browser)), m_delegate(std::move(delegate)) {}

    Ref_Ptr<Browser> browser() const override { return m_browser; }
    Ref_Ptr<Browser_View_Delegate> delegate() const override { return m_delegate; }
    void set_id(int id) override { m_id = id; }
    int id() const override { return m_id; }
    void request_focus() override;
    bool convert_point_to_window(Point& point) const override;
    Ref_Ptr<Window> window() const override;

    Ref_Ptr<Webkit_Browser> webkit_browser() const { return m_browser; }
    Webkit_Window* holder() const { return m_window; }
    void set_holder(Webkit_Window* window) { m_window = window; }

private:
    Ref_Ptr<Webkit_Browser> m_browser;
    Ref_Ptr<Browser_View_Delegate> m_delegate;
    int m_id = 0;
    Webkit_Window* m_window = nullptr;   // the window holds the view, not the other way round
};

// A top-level GtkWindow holding browser views.
class Webkit_Window final : public Window {
public:
    Webkit_Window(std::weak_ptr<Webkit_Engine> engine, Ref_Ptr<Window_Delegate> delegate);
    ~Webkit_Window() override;

    void add_child_view(Ref_Ptr<Browser_View> view) override;
    void show() override;
    void hide() override;
    void minimize() override;
    void maximize() override;
    void restore() override;
    void activate() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_fullscreen() const override;
    Window_State state() const override;
    void set_fullscreen(bool fullscreen) override;
    void set_bounds(const Rect& bounds) override;
    Rect bounds() const override;
    void center_window(const Size& size) override;
    void set_title(const std::string& title) override;
    std::string title() const override;
    void set_draggable_regions(const std::vector<Draggable_Region>& regions) override;
    void set_id(int id) override { m_id = id; }
    int id() const override { return m_id; }
    void close() override;
    bool is_closed() const override { return m_closed; }

    // Made by the engine: the native window with the delegate's answers, then on_window_created.
    void create();
    unsigned long xid() const;
    Ref_Ptr<Window_Delegate> delegate() const { return m_delegate; }
    std::vector<Ref_Ptr<Webkit_Browser_View>> children() const { return m_children; }
    // A press at this point (window coordinates) starts a move of the window.
    bool in_drag_area(Point point) const;
    // The edge a press at this point (window coordinates) resizes the window by: a frameless window that is
    // neither maximized nor full screen, on its border; none otherwise.
    std::optional<GdkWindowEdge> resize_edge(Point point) const;
    void begin_resize_drag(GdkWindowEdge edge, int button, int root_x, int root_y, uint32_t time);
    // The window's end: the delegate hears it when `callbacks`; the views and the native window go.
    void destroyed(bool callbacks);
    // The window is asked to close (the user's close, or close()).
    void close_requested();
    void begin_move_drag(int button, int root_x, int root_y, uint32_t time);

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    void apply_minimum_size();
    Size minimum_size() const;

    std::weak_ptr<Webkit_Engine> m_engine;
    Ref_Ptr<Window_Delegate> m_delegate;
    GtkWidget* m_window = nullptr;   // one reference of ours while the window lives
    GtkWidget* m_box = nullptr;
    std::vector<Ref_Ptr<Webkit_Browser_View>> m_children;
    std::vector<Draggable_Region> m_regions;
    GdkWindowState m_state = GdkWindowState(0);
    bool m_closed = false;
    int m_id = 0;
};

class Webkit_Engine final : public Engine, public std::enable_shared_from_this<Webkit_Engine> {
public:
    explicit Webkit_Engine(Webkit_Config config) : m_config(std::move(config)) {}
    ~Webkit_Engine() override;

    // ---- Engine ----
    Init_Result initialize(Ref_Ptr<Command_Line> command_line, const Settings& settings, Ref_Ptr<App> app) override;
    void shutdown() override;
    Version_Info version() const override;
    void* x_display() const override;
    std::string default_user_data_path() const override;
    Ref_Ptr<Request_Context> global_request_context() override;
    Ref_Ptr<Request_Context> create_request_context(Ref_Ptr<Request_Context> other) override;
    Ref_Ptr<Browser_View> create_browser_view(Ref_Ptr<Client> client, const std::string& url,
                                              const Browser_Settings& settings, Ref_Ptr<Request_Context> request_context,
                                              Ref_Ptr<Browser_View_Delegate> delegate) override;
    Ref_Ptr<Browser_View> browser_view_for(Ref_Ptr<Browser> browser) override;
    Ref_Ptr<Window> create_top_level_window(Ref_Ptr<Window_Delegate> delegate) override;
    // The renderer side lives in the web process; here there is no script.
    Ref_Ptr<JS_Context> current_context() override { return nullptr; }
    Ref_Ptr<JS_Context> entered_context() override { return nullptr; }
    Ref_Ptr<JS_Value> js_null() override { return nullptr; }
    Ref_Ptr<JS_Value> js_bool(bool) override { return nullptr; }
    Ref_Ptr<JS_Value> js_number(double) override { return nullptr; }
    Ref_Ptr<JS_Value> js_string(const std::string&) override { return nullptr; }
    Ref_Ptr<JS_Value> js_object() override { return nullptr; }
    Ref_Ptr<JS_Value> js_array(int) override { return nullptr; }
    Ref_Ptr<JS_Value> js_function(const std::string&, Ref_Ptr<JS_Handler>) override { return nullptr; }

    // ---- for the engine's own objects (UI thread unless said otherwise) ----
    Ref_Ptr<Webkit_Browser> browser_for_view(WebKitWebView* view) const;
    Ref_Ptr<Webkit_Browser> browser(int id) const;   // any thread
    Ref_Ptr<Webkit_Browser_View> view_of(int browser_id) const;   // any thread
    void close_browser(Ref_Ptr<Webkit_Browser> browser, bool force);
    void close_window(Ref_Ptr<Webkit_Window> window);
    void window_destroyed(Webkit_Window* window);
    // Sends a user message to the page of the browser (UI thread); it vanishes when the browser is gone.
    void send_to_page(Ref_Ptr<Webkit_Browser> browser, WebKitUserMessage* message);
    void message_vanished() { ++m_vanished; }
    // The page's request socket, handed over by the web process (UI thread).
    void add_request_channel(Ref_Ptr<Webkit_Browser> browser, int fd);
    // Keeps a take-over until WebKit asks for it; the address WebKit is sent to instead (any thread): the
    // request's own when its scheme is served here, else one of the take-over scheme ("" when none can be made).
    std::string add_take_over(Take_Over take_over);
    // The take-over of the address, once (the browser must be the one it was made for).
    std::optional<Take_Over> claim_take_over(const std::string& url, int browser_id);
    void add_job(Ref_Ptr<Scheme_Job> job);
    void remove_job(Scheme_Job* job);
    bool running() const;
    // The web context (UI thread; null without a display).
    WebKitWebContext* web_context() const { return m_web_context; }
    // The session of URL requests made in a frame's context, made on first use (UI thread; null once shut down).
    SoupSession* soup_session();

    // What tests look at.
    int vanished_messages() const { return m_vanished.load(); }

private:
    friend class Webkit_Window;
    Ref_Ptr<Webkit_Browser> make_browser(Ref_Ptr<Client> client, const Browser_Settings& settings,
                                         Ref_Ptr<Request_Context> context, WebKitWebView* related);
    Ref_Ptr<Webkit_Browser_View> make_view(Ref_Ptr<Webkit_Browser> browser, Ref_Ptr<Browser_View_Delegate> delegate);
    void finish_browser(Ref_Ptr<Webkit_Browser> browser, bool callbacks);
    void connect_view(WebKitWebView* view);
    bool start_single_instance(Ref_Ptr<Command_Line> command_line, const std::string& root);
    void update_cors(Ref_Ptr<Webkit_Browser> browser, const std::string& pending_url);

    // signal handlers
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_ready_to_show(WebKitWebView* view, gpointer self);
    static void on_close(WebKitWebView* view, gpointer self);
    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
    static gboolean on_enter_fullscreen(WebKitWebView* view, gpointer self);
    static gboolean on_leave_fullscreen(WebKitWebView* view, gpointer self);
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                                   gpointer self);
    static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, gpointer self);
    static void on_app_regions(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
    static void on_initialize_extensions(WebKitWebContext* context, gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer self);

    const Webkit_Config m_config;
    mutable std::mutex m_mutex;
    bool m_running = false;
    Settings m_settings;
    Ref_Ptr<App> m_app;
    Ref_Ptr<Command_Line> m_command_line;
    Ref_Ptr<Request_Context> m_global_context;
    bool m_have_display = false;
    WebKitWebContext* m_web_context = nullptr;
    SoupSession* m_soup_session = nullptr;   // UI thread
    GApplication* m_single_instance = nullptr;
    std::vector<std::string> m_languages;
    bool m_autoplay = false;
    std::map<int, Ref_Ptr<Webkit_Browser>> m_browsers;
    std::map<int, Ref_Ptr<Webkit_Browser_View>> m_views;
    std::vector<Ref_Ptr<Webkit_Window>> m_windows;
    std::vector<Ref_Ptr<Scheme_Job>> m_jobs;   // UI thread
    std::vector<Ref_Ptr<Request_Channel>> m_channels;
    std::multimap<std::string, Take_Over> m_take_overs;   // by token, or by browser and address when in place
    std::set<std::string> m_scheme_names;      // the schemes set up on the web context (UI thread)
    uint64_t m_next_prompt_id = 1;
    std::atomic<int> m_vanished{0};
};

// The headers of a WebKit request (none for null).
Header_Map header_map_of(SoupMessageHeaders* headers);

// Sets up the custom schemes of the layer's registry on the context, each once: their names join `registered`
// (scheme_driver.cpp).
void register_schemes(WebKitWebContext* context, std::weak_ptr<Webkit_Engine> engine, std::set<std::string>& registered);
// Sets up every other scheme that has a factory by now (registered after the start, or never declared), so
// that its requests reach the factory too (scheme_driver.cpp).
void register_factory_schemes(WebKitWebContext* context, std::weak_ptr<Webkit_Engine> engine,
                              std::set<std::string>& registered);
// Serves one request of a custom scheme through the application's factories (scheme_driver.cpp).
void serve_scheme_request(std::shared_ptr<Webkit_Engine> engine, WebKitURISchemeRequest* request);
// Starts a request in the frame's context for the client, which is called on the calling thread (that thread
// must run tasks); empty when it cannot start (url_request.cpp).
Ref_Ptr<URL_Request> start_frame_url_request(std::shared_ptr<Webkit_Engine> engine, Ref_Ptr<Webkit_Frame> frame,
                                             Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client);

}  // namespace com::velmora::cef::webkit
