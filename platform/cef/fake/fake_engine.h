// An in-process engine for tests of code written against the browser layer. The browser side runs on the
// layer's UI and IO threads; the renderer side runs on a thread of its own ("Renderer"), with the small
// script model of fake_js.h. Messages between the two sides cross in their byte form, as between
// processes. Pages are served through the application's scheme handlers and resource request handlers by
// a request driver that calls them as an engine does; other URLs get scripted answers.
//
// Tests install it (Fake_Engine::install), initialise the layer, and then drive it: navigations, popups,
// permission prompts, audio, relaunches, page scripts. Windows record every call they get.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cef/engine.h"
#include "cef/fake/fake_js.h"
#include "cef/tasks.h"

namespace com::velmora::cef::fake {

struct Fake_Config {
    Version_Info version{4, 3, 2, 1};
    Size screen_size{1920, 1080};
    std::string default_user_data_path = "/tmp/velmora-fake-engine";
    // Makes initialize report that a running instance took over the start.
    bool hand_over_to_running_instance = false;
    // Bytes the request driver asks for in each read.
    int read_chunk = 4096;
};

// A result that arrives later on another thread.
template <class T>
class Outcome {
public:
    bool ready() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value.has_value();
    }
    T value() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value.value_or(T());
    }
    void set(T v) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_value) m_value = std::move(v);
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
};

// What the request driver saw of one load.
struct Load_Result {
    URL_Request_Status status = URL_Request_Status::Unknown;   // Success, Canceled or Failed
    int error = Error_None;
    int http_status = 0;
    std::string mime_type;
    Header_Map headers;
    int64_t announced_length = -1;
    std::string body;
    std::string final_url;
    bool client_handler = false;   // served by the client's resource request handler
    bool scheme_handler = false;   // served by a scheme handler factory's handler
    // The handler calls in order: "open", "headers", "skip <n>", "read", "cancel", and the deferred
    // answers "open continued", "read continued <n>", "skip continued <n>".
    std::vector<std::string> calls;
};

class Driver_Job;
class Fake_Engine;

// A load in progress; finishes on its own.
class Pending_Load {
public:
    bool done() const;
    Load_Result result() const;
    // Cancels the load (the handler hears cancel) unless it has finished.
    void cancel();

private:
    friend class Driver_Job;
    friend class Fake_Engine;
    mutable std::mutex m_mutex;
    bool m_done = false;
    Load_Result m_result;
    Ref_Ptr<Driver_Job> m_job;
};

// A scripted answer of the fake network: for URL requests, and for loads no handler serves.
struct Scripted_Response {
    int status = 200;
    std::string mime_type = "text/html";
    Header_Map headers;
    std::vector<std::string> chunks;   // delivered one per task
    int error = Error_None;            // nonzero: the request fails after the chunks
};

struct Navigation_Record {
    std::string url;
    uint32_t transition = Transition_Link;
    bool cancelled = false;   // by the client's on_before_browse
    bool committed = false;   // the frame shows the URL and has a new script context
    Load_Result load;
};

class Fake_Browser;
class Fake_Browser_View;
class Fake_Window;

// The browser-process side of a frame.
class Fake_Frame final : public Frame {
public:
    bool is_valid() const override;
    bool is_main() const override { return m_main; }
    std::string identifier() const override { return m_id; }
    std::string url() const override;
    Ref_Ptr<Browser> browser() const override;
    void send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) override;
    Ref_Ptr<URL_Request> create_url_request(Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client) override;
    void send_descriptor(const std::string& name, int descriptor) override;

    std::vector<Navigation_Record> navigations() const;

private:
    friend class Fake_Engine;
    friend class Fake_Browser;
    Fake_Frame(std::weak_ptr<Fake_Engine> engine, Ref_Ptr<Fake_Browser> browser, std::string id, bool main)
        : m_engine(std::move(engine)), m_browser(std::move(browser)), m_id(std::move(id)), m_main(main) {}

    std::weak_ptr<Fake_Engine> m_engine;
    Ref_Ptr<Fake_Browser> m_browser;
    const std::string m_id;
    const bool m_main;
    mutable std::mutex m_mutex;
    std::string m_url;
    bool m_valid = true;
    std::vector<Navigation_Record> m_navigations;
};

class Fake_Browser final : public Browser, public Browser_Host {
public:
    // Browser
    int identifier() const override { return m_id; }
    bool is_same(const Browser& other) const override { return other.identifier() == m_id; }
    Ref_Ptr<Browser_Host> host() const override;
    Ref_Ptr<Frame> main_frame() const override;
    bool is_popup() const override { return m_popup; }
    // Browser_Host
    Ref_Ptr<Browser> browser() const override { return Ref_Ptr<Browser>(const_cast<Fake_Browser*>(this)); }
    void close_browser(bool force) override;
    Ref_Ptr<Client> client() const override;
    unsigned long window_handle() const override;
    Ref_Ptr<Request_Context> request_context() const override { return m_context; }
    // Records the dialog; it stays open until a test dismisses it.
    void run_file_dialog(File_Dialog_Mode mode, const std::string& title, const std::string& default_path,
                         const std::vector<std::string>& accept_filters,
                         Ref_Ptr<File_Dialog_Callback> callback) override;

    struct File_Dialog {
        File_Dialog_Mode mode;
        std::string title;
        std::string default_path;
        std::vector<std::string> accept_filters;
    };
    // Every dialog opened so far, in order, open or dismissed (any thread).
    std::vector<File_Dialog> file_dialogs() const;
    // The user closes the oldest open dialog with these paths (none: cancelled); its callback runs here, so
    // call it on the UI thread. False when no dialog is open.
    bool dismiss_file_dialog(std::vector<std::string> paths);

    const Browser_Settings& settings() const { return m_settings; }
    bool is_closed() const;
    std::vector<Ref_Ptr<Fake_Frame>> frames() const;
    Ref_Ptr<Fake_Frame> fake_main_frame() const;
    // The frame with the identifier, empty when the browser has none.
    Ref_Ptr<Fake_Frame> frame(const std::string& identifier) const;

private:
    friend class Fake_Engine;
    Fake_Browser(std::weak_ptr<Fake_Engine> engine, int id, Ref_Ptr<Client> client, const Browser_Settings& settings,
                 Ref_Ptr<Request_Context> context, bool popup)
        : m_engine(std::move(engine)), m_id(id), m_client(std::move(client)), m_settings(settings),
          m_context(std::move(context)), m_popup(popup) {}

    std::weak_ptr<Fake_Engine> m_engine;
    const int m_id;
    mutable std::mutex m_mutex;
    Ref_Ptr<Client> m_client;
    Browser_Settings m_settings;
    Ref_Ptr<Request_Context> m_context;
    const bool m_popup;
    std::vector<Ref_Ptr<Fake_Frame>> m_frames;   // [0] is the main frame
    std::vector<File_Dialog> m_dialogs;
    std::vector<Ref_Ptr<File_Dialog_Callback>> m_open_dialogs;   // oldest first
    bool m_closing = false;
    bool m_closed = false;
};

class Fake_Browser_View final : public Browser_View {
public:
    Ref_Ptr<Browser> browser() const override { return m_browser; }
    Ref_Ptr<Browser_View_Delegate> delegate() const override { return m_delegate; }
    void set_id(int id) override { m_id = id; }
    int id() const override { return m_id; }
    void request_focus() override { ++m_focus_requests; }
    bool convert_point_to_window(Point& point) const override;
    Ref_Ptr<Window> window() const override;

    Ref_Ptr<Fake_Browser> fake_browser() const { return m_browser; }
    int focus_requests() const { return m_focus_requests; }
    // X11 id of the window that holds the view, 0 when none (any thread).
    unsigned long window_handle() const { return m_window_handle.load(); }
    // Where the view's origin lies in its window (0, 0 by default).
    void set_origin_in_window(Point origin) { m_origin = origin; }

private:
    friend class Fake_Engine;
    friend class Fake_Window;
    Fake_Browser_View(Ref_Ptr<Fake_Browser> browser, Ref_Ptr<Browser_View_Delegate> delegate)
        : m_browser(std::move(browser)), m_delegate(std::move(delegate)) {}

    Ref_Ptr<Fake_Browser> m_browser;
    Ref_Ptr<Browser_View_Delegate> m_delegate;
    int m_id = 0;
    int m_focus_requests = 0;
    Point m_origin;
    Fake_Window* m_window = nullptr;   // the window holds the view, not the other way round
    std::atomic<unsigned long> m_window_handle{0};
};

// A recording window: keeps its state and a line per call it got.
class Fake_Window final : public Window {
public:
    void add_child_view(Ref_Ptr<Browser_View> view) override;
    void show() override;
    void hide() override;
    void minimize() override;
    void maximize() override;
    void restore() override;
    void activate() override;
    bool is_visible() const override { return m_visible; }
    bool is_minimized() const override { return m_minimized; }
    bool is_maximized() const override { return m_maximized && !m_minimized; }
    bool is_fullscreen() const override { return m_fullscreen; }
    Window_State state() const override;
    void set_fullscreen(bool fullscreen) override;
    void set_bounds(const Rect& bounds) override;
    Rect bounds() const override { return m_bounds; }
    void center_window(const Size& size) override;
    void set_title(const std::string& title) override;
    std::string title() const override { return m_title; }
    void set_draggable_regions(const std::vector<Draggable_Region>& regions) override;
    void set_id(int id) override { m_id = id; }
    int id() const override { return m_id; }
    void close() override;
    bool is_closed() const override { return m_closed; }

    // What was recorded: one line per call ("show", "set_title Velmora", "set_bounds 1,2 300x400", ...)
    // and per question to the delegate ("can_close -> 0").
    const std::vector<std::string>& events() const { return m_events; }
    bool has_event(const std::string& line) const;
    const std::vector<Draggable_Region>& draggable_regions() const { return m_regions; }
    bool frameless() const { return m_frameless; }
    const std::optional<Linux_Window_Properties>& linux_properties() const { return m_properties; }
    bool active() const { return m_active; }
    Size minimum_size() const;
    unsigned long x11_id() const { return m_x11_id; }
    std::vector<Ref_Ptr<Fake_Browser_View>> children() const { return m_children; }
    Ref_Ptr<Window_Delegate> delegate() const { return m_delegate; }
    // The user clicks the window's close button (asks the delegate like close()).
    void user_close() { close(); }

private:
    friend class Fake_Engine;
    Fake_Window(std::weak_ptr<Fake_Engine> engine, Ref_Ptr<Window_Delegate> delegate, unsigned long x11_id, Size screen)
        : m_engine(std::move(engine)), m_delegate(std::move(delegate)), m_x11_id(x11_id), m_screen(screen) {}
    void record(std::string line) { m_events.push_back(std::move(line)); }
    Rect clamped(Rect r) const;

    std::weak_ptr<Fake_Engine> m_engine;
    Ref_Ptr<Window_Delegate> m_delegate;
    const unsigned long m_x11_id;
    const Size m_screen;
    std::vector<Ref_Ptr<Fake_Browser_View>> m_children;
    std::vector<std::string> m_events;
    std::vector<Draggable_Region> m_regions;
    std::optional<Linux_Window_Properties> m_properties;
    bool m_frameless = false;
    bool m_visible = false;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_fullscreen = false;
    bool m_active = false;
    bool m_closed = false;
    Rect m_bounds;
    Rect m_normal_bounds;
    std::string m_title;
    int m_id = 0;
};

struct Popup_Request {
    std::string target_url;
    std::string target_frame_name;
    Window_Open_Disposition disposition = Window_Open_Disposition::New_Popup;
    bool user_gesture = true;
    Popup_Features features;
};

struct Popup_Outcome {
    bool cancelled = false;
    bool no_javascript_access = false;
    int popup_browser_id = 0;          // 0 when no popup browser was made
    bool application_window = false;   // the opener's view delegate gave the popup a window
};

struct Prompt_Outcome {
    bool handled_by_client = false;
    Permission_Result result = Permission_Result::Ignore;
};

// Sound the page plays: packets of samples, one vector per channel.
struct Audio_Injection {
    int channels = 2;
    int sample_rate = 48000;
    int frames_per_buffer = 480;
    std::vector<std::vector<std::vector<float>>> packets;
    bool error_at_end = false;   // ends with on_audio_stream_error instead of stopped
};

struct Audio_Outcome {
    bool taken = false;   // the client asked for the stream
    Audio_Parameters parameters;
};

class Fake_Engine final : public Engine, public std::enable_shared_from_this<Fake_Engine> {
public:
    // Makes an engine and installs it (set_engine).
    static std::shared_ptr<Fake_Engine> install(Fake_Config config = {});
    explicit Fake_Engine(Fake_Config config);
    ~Fake_Engine() override;

    // ---- Engine ----
    Init_Result initialize(Ref_Ptr<Command_Line> command_line, const Settings& settings, Ref_Ptr<App> app) override;
    void shutdown() override;
    Version_Info version() const override { return m_config.version; }
    std::string default_user_data_path() const override { return m_config.default_user_data_path; }
    Ref_Ptr<Request_Context> global_request_context() override;
    Ref_Ptr<Request_Context> create_request_context(Ref_Ptr<Request_Context> other) override;
    Ref_Ptr<Browser_View> create_browser_view(Ref_Ptr<Client> client, const std::string& url,
                                              const Browser_Settings& settings, Ref_Ptr<Request_Context> request_context,
                                              Ref_Ptr<Browser_View_Delegate> delegate) override;
    Ref_Ptr<Browser_View> browser_view_for(Ref_Ptr<Browser> browser) override;
    Ref_Ptr<Window> create_top_level_window(Ref_Ptr<Window_Delegate> delegate) override;
    Ref_Ptr<JS_Context> current_context() override;
    Ref_Ptr<JS_Context> entered_context() override;
    Ref_Ptr<JS_Value> js_null() override;
    Ref_Ptr<JS_Value> js_bool(bool value) override;
    Ref_Ptr<JS_Value> js_number(double value) override;
    Ref_Ptr<JS_Value> js_string(const std::string& value) override;
    Ref_Ptr<JS_Value> js_object() override;
    Ref_Ptr<JS_Value> js_array(int length) override;
    Ref_Ptr<JS_Value> js_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep) override;
    Ref_Ptr<JS_Value> js_function(const std::string& name, Ref_Ptr<JS_Handler> handler) override;

    // ---- what tests look at ----
    const Fake_Config& config() const { return m_config; }
    Settings settings() const;
    Ref_Ptr<App> app() const;
    // Live browsers and windows (UI thread).
    std::vector<Ref_Ptr<Fake_Browser>> browsers() const;
    Ref_Ptr<Fake_Browser> browser(int id) const;
    std::vector<Ref_Ptr<Fake_Window>> windows() const;
    Ref_Ptr<Fake_Browser_View> view_of(int browser_id) const;
    // Messages that found no live frame or browser on arrival, and messages refused for breaking the
    // limits, counted on both sides.
    int vanished_messages() const { return m_vanished.load(); }
    int refused_messages() const { return m_refused.load(); }
    // Script contexts created and released so far (counted on the renderer thread).
    int contexts_created() const { return m_contexts_created.load(); }
    int contexts_released() const { return m_contexts_released.load(); }
    // The application's renderer hooks did not agree with the browser's scheme declarations.
    bool renderer_schemes_differed() const { return m_schemes_differed.load(); }

    // ---- injectors (any thread; the work happens on the engine's threads) ----
    void navigate(Ref_Ptr<Frame> frame, const std::string& url, uint32_t transition = Transition_Link,
                  bool user_gesture = true);
    // A sub-frame of the browser's page that loads the URL (UI thread).
    Ref_Ptr<Fake_Frame> add_sub_frame(Ref_Ptr<Browser> browser, const std::string& url);
    // Sets the frame's URL on both sides without loading anything.
    void set_frame_url(Ref_Ptr<Frame> frame, const std::string& url);
    std::shared_ptr<Outcome<Popup_Outcome>> inject_popup(Ref_Ptr<Frame> opener, Popup_Request request);
    std::shared_ptr<Outcome<bool>> inject_open_url_from_tab(Ref_Ptr<Frame> frame, const std::string& url,
                                                            Window_Open_Disposition disposition, bool user_gesture);
    std::shared_ptr<Outcome<Prompt_Outcome>> inject_permission_prompt(Ref_Ptr<Browser> browser,
                                                                      const std::string& requesting_origin,
                                                                      uint32_t permissions);
    void inject_fullscreen_change(Ref_Ptr<Browser> browser, bool fullscreen);
    void inject_draggable_regions(Ref_Ptr<Frame> frame, std::vector<Draggable_Region> regions);
    std::shared_ptr<Outcome<Audio_Outcome>> inject_audio(Ref_Ptr<Browser> browser, Audio_Injection audio);
    // Another start of the program hands over to this one; the outcome is the app's answer.
    std::shared_ptr<Outcome<bool>> inject_relaunch(std::vector<std::string> argv, const std::string& current_directory);
    // Loads a request as the frame's page would (a sub-resource unless is_navigation).
    std::shared_ptr<Pending_Load> load(Ref_Ptr<Frame> frame, Ref_Ptr<Request> request, bool is_navigation = false);
    void script_response(const std::string& url, Scripted_Response response);
    std::optional<Scripted_Response> scripted_response(const std::string& url) const;

    // Runs a page script in the frame's current context on the renderer thread; the future says whether
    // it ran (false: no such frame or context). A script that ends by throwing counts as run.
    std::shared_future<bool> run_script(Ref_Ptr<Frame> frame, std::function<void(Fake_Page&)> script);

    // Runs the UI loop until `done` is true or the limit passes; true when done.
    static bool run_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs the UI loop until the tasks posted so far (and what they post to the UI) have run.
    static void run_pending(std::chrono::milliseconds limit = std::chrono::milliseconds(200));

    // ---- used by the engine's own objects ----
    void close_browser(Ref_Ptr<Fake_Browser> browser, bool force);
    void close_window(Ref_Ptr<Fake_Window> window);
    void to_renderer(Once_Closure task);
    void message_to_renderer(const std::string& frame_id, std::string bytes);
    void message_to_browser(int browser_id, const std::string& frame_id, std::string bytes);
    void descriptor_to_renderer(const std::string& frame_id, const std::string& name, int descriptor);
    void count_refused() { ++m_refused; }
    void finished_load(Driver_Job* job);

private:
    struct Renderer_State;
    void start_navigation(Ref_Ptr<Fake_Frame> frame, const std::string& url, uint32_t transition, bool user_gesture,
                          bool is_redirect);
    void commit(Ref_Ptr<Fake_Frame> frame, const std::string& url);
    void finish_browser(Ref_Ptr<Fake_Browser> browser, bool callbacks);
    void destroy_window(Ref_Ptr<Fake_Window> window, bool callbacks);
    Ref_Ptr<Fake_Browser> make_browser(Ref_Ptr<Client> client, const Browser_Settings& settings,
                                       Ref_Ptr<Request_Context> context, bool popup);
    Ref_Ptr<Fake_Browser_View> make_view(Ref_Ptr<Fake_Browser> browser, Ref_Ptr<Browser_View_Delegate> delegate);
    void open_browser(Ref_Ptr<Fake_Browser> browser, const std::string& url);
    Ref_Ptr<Fake_Frame> add_frame(Ref_Ptr<Fake_Browser> browser, bool main);
    bool on_renderer_thread() const;

    // renderer-thread work
    void r_start();
    void r_stop();
    void r_browser_created(int browser_id, bool popup);
    void r_frame_added(int browser_id, const std::string& frame_id, bool main);
    void r_commit(const std::string& frame_id, const std::string& url);
    void r_set_url(const std::string& frame_id, const std::string& url);
    void r_browser_closed(int browser_id);
    void r_message(const std::string& frame_id, const std::string& bytes);
    void r_descriptor(const std::string& frame_id, const std::string& name, int descriptor);
    bool r_run_script(const std::string& frame_id, const std::function<void(Fake_Page&)>& script);

    const Fake_Config m_config;
    mutable std::mutex m_mutex;
    bool m_running = false;
    Settings m_settings;
    Ref_Ptr<App> m_app;
    Ref_Ptr<Command_Line> m_command_line;
    Ref_Ptr<Request_Context> m_global_context;
    Ref_Ptr<Thread> m_renderer_thread;
    Ref_Ptr<Task_Runner> m_renderer_runner;   // the renderer thread's queue, while the thread is held
    Ref_Ptr<Thread> m_audio_thread;
    std::map<int, Ref_Ptr<Fake_Browser>> m_browsers;
    std::map<int, Ref_Ptr<Fake_Browser_View>> m_views;
    std::vector<Ref_Ptr<Fake_Window>> m_windows;
    std::vector<Ref_Ptr<Driver_Job>> m_jobs;
    std::map<std::string, Scripted_Response> m_scripts;
    int m_next_browser_id = 1;
    int m_next_frame = 1;
    unsigned long m_next_x11_id = 0x1000001;
    uint64_t m_next_prompt_id = 1;
    std::unique_ptr<Renderer_State> m_renderer;   // touched on the renderer thread only
    std::atomic<std::thread::id> m_renderer_thread_id{};
    std::atomic<int> m_vanished{0};
    std::atomic<int> m_refused{0};
    std::atomic<int> m_contexts_created{0};
    std::atomic<int> m_contexts_released{0};
    std::atomic<bool> m_schemes_differed{false};
};

// A clock that moves only when told (for delayed tasks).
class Manual_Clock final : public Clock {
public:
    Time_Point now() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    bool is_manual() const override { return true; }
    void advance(std::chrono::milliseconds by) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_now += by;
        }
        notify_task_clock_changed();
    }

private:
    mutable std::mutex m_mutex;
    Time_Point m_now{};
};

}  // namespace com::velmora::cef::fake
