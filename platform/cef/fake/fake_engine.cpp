/*
 * Plays a browser engine inside one process: pages, popups, prompts and audio come from calls, and
 * the application's handlers are run as a real engine would run them. Browser-side callbacks run
 * mostly as UI tasks, while the r_ methods keep a second set of browser and frame objects on a
 * "Renderer" thread, reached through to_renderer and matched by identifiers. m_mutex guards the
 * engine's own lists, and browsers and frames have a mutex each; window state has none and belongs
 * to the UI thread. initialize must start the threads first, and shutdown takes everything down in
 * the reverse direction.
 */
#include "cef/fake/fake_engine.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "cef/fake/request_driver.h"
#include "cef/log.h"
#include "cef/url.h"

namespace com::velmora::cef::fake {
namespace {

// ---- request contexts ----

std::atomic<int> g_next_context_id{1};

// Identity and storage are separate numbers. is_same compares m_id, which differs for each object,
// while is_sharing_with compares m_storage, which a context takes over from the one it is made
// from. A context with id 2 made from a global one with id 1 and storage 1 shares with it but is
// not the same.
class Fake_Request_Context final : public Request_Context {
public:
    Fake_Request_Context(int storage, bool global) : m_id(g_next_context_id++), m_storage(storage), m_global(global) {}
    bool is_same(const Request_Context& other) const override {
        auto* o = dynamic_cast<const Fake_Request_Context*>(&other);
        return o && o->m_id == m_id;
    }
    bool is_sharing_with(const Request_Context& other) const override {
        auto* o = dynamic_cast<const Fake_Request_Context*>(&other);
        return o && o->m_storage == m_storage;
    }
    bool is_global() const override { return m_global; }
    int storage() const { return m_storage; }

private:
    const int m_id;
    const int m_storage;
    const bool m_global;
};

// ---- descriptors that must be closed when nobody takes them ----

struct Fd_Owner {
    // -1 means there is nothing to close. Moving and release() both leave -1 behind, so one owner
    // at a time closes the descriptor, even when the task that holds it is destroyed unrun.
    int fd;
    explicit Fd_Owner(int f) : fd(f) {}
    Fd_Owner(Fd_Owner&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd_Owner(const Fd_Owner&) = delete;
    ~Fd_Owner() {
        if (fd >= 0) ::close(fd);
    }
    // From here on the caller has to close the descriptor.
    int release() { return std::exchange(fd, -1); }
};

// ---- promises that say false when their task never runs ----

struct Bool_Promise {
    std::promise<bool> promise;
    std::atomic<bool> set{false};
    void answer(bool v) {
        // The exchange lets just the first answer through; a second set_value on the same promise
        // would throw.
        if (!set.exchange(true)) promise.set_value(v);
    }
    // Runs when the last holder lets go, for example a task dropped unrun. It gives the waiting
    // side false instead of a broken promise, and changes nothing after a real answer.
    ~Bool_Promise() { answer(false); }
};

// ---- permission prompts ----

class Prompt_Callback final : public Permission_Prompt_Callback {
public:
    explicit Prompt_Callback(std::shared_ptr<Outcome<Prompt_Outcome>> out) : m_out(std::move(out)) {}
    // The leading true marks an answer that came from the application; engine_default stores false
    // there.
    void answer(Permission_Result result) override { m_out->set({true, result}); }
    void engine_default(Permission_Result result) { m_out->set({false, result}); }

private:
    std::shared_ptr<Outcome<Prompt_Outcome>> m_out;
};

// ---- the scheme declarations of the renderer, compared with the browser's ----

class Comparing_Registrar final : public Scheme_Registrar {
public:
    // Registers nothing. It looks up the declared scheme among those already known and sets
    // differed when the name is unknown or its options are not equal. Just the schemes the
    // renderer declares are compared, as there is no call for one it leaves out.
    bool add_custom_scheme(const std::string& scheme_name, uint32_t options) override {
        auto known = custom_scheme_options(scheme_name);
        if (!known || *known != options) differed = true;
        return known && *known == options;
    }
    bool differed = false;
};

}  // namespace

// ---- renderer side objects ----

class Render_Frame;

// The browser as renderer code sees it. It has the identifier in common with its Fake_Browser and
// offers no host. It and its main frame hold counted references to each other, so r_browser_closed
// has to reset m_main or neither would be freed.
class Render_Browser final : public Browser {
public:
    Render_Browser(int id, bool popup) : m_id(id), m_popup(popup) {}
    int identifier() const override { return m_id; }
    bool is_same(const Browser& other) const override { return other.identifier() == m_id; }
    Ref_Ptr<Browser_Host> host() const override { return nullptr; }
    Ref_Ptr<Frame> main_frame() const override;
    bool is_popup() const override { return m_popup; }

    const int m_id;
    const bool m_popup;
    Ref_Ptr<Render_Frame> m_main;
};

// The renderer's view of a frame. Its mutable fields have no lock because the r_ methods change
// them on the renderer thread. The engine is held weakly, so a frame that the application keeps
// does not keep the engine alive, and sending through it then does nothing.
class Render_Frame final : public Frame {
public:
    Render_Frame(std::weak_ptr<Fake_Engine> engine, Ref_Ptr<Render_Browser> browser, std::string id, bool main)
        : m_engine(std::move(engine)), m_browser(std::move(browser)), m_id(std::move(id)), m_main(main) {}

    bool is_valid() const override { return m_valid; }
    bool is_main() const override { return m_main; }
    std::string identifier() const override { return m_id; }
    std::string url() const override { return m_url; }
    Ref_Ptr<Browser> browser() const override { return m_browser; }
    void send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) override {
        auto engine = m_engine.lock();
        if (!engine || !message || target != Process_Id::Browser) return;
        std::string bytes = encode_process_message(*message);
        // No bytes means the message could not be encoded; it is counted as refused and nothing is
        // sent.
        if (bytes.empty()) {
            engine->count_refused();
            return;
        }
        engine->message_to_browser(m_browser->identifier(), m_id, std::move(bytes));
    }
    Ref_Ptr<URL_Request> create_url_request(Ref_Ptr<Request>, Ref_Ptr<URL_Request_Client>) override { return nullptr; }
    void send_descriptor(const std::string&, int descriptor) override {
        // The call hands over the descriptor, and nothing is sent from this side, so it is closed
        // here instead of leaking.
        if (descriptor >= 0) ::close(descriptor);
    }

    std::weak_ptr<Fake_Engine> m_engine;
    Ref_Ptr<Render_Browser> m_browser;
    const std::string m_id;
    const bool m_main;
    std::string m_url;
    bool m_valid = true;
    Ref_Ptr<Fake_JS_Context> m_context;
};

// Defined after Render_Frame because the conversion to Ref_Ptr<Frame> needs the complete class.
Ref_Ptr<Frame> Render_Browser::main_frame() const { return m_main; }

// What the renderer thread owns. r_start creates it and r_stop destroys it, both on that thread,
// so it needs no lock. While it is null the other r_ methods do no work, which covers tasks that
// arrive outside that span.
struct Fake_Engine::Renderer_State {
    Ref_Ptr<App> app;
    Ref_Ptr<Render_Process_Handler> handler;
    std::map<int, Ref_Ptr<Render_Browser>> browsers;
    std::map<std::string, Ref_Ptr<Render_Frame>> frames;
};

// ---- Fake_Frame ----

bool Fake_Frame::is_valid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

std::string Fake_Frame::url() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_url;
}

Ref_Ptr<Browser> Fake_Frame::browser() const { return m_browser; }

void Fake_Frame::send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) {
    auto engine = m_engine.lock();
    if (!engine || !message || target != Process_Id::Renderer) return;
    // Encoding happens on the calling thread and the receiver decodes its own message from the
    // bytes, so changing message after this call does not affect what the renderer gets.
    std::string bytes = encode_process_message(*message);
    if (bytes.empty()) {
        engine->count_refused();
        return;
    }
    engine->message_to_renderer(m_id, std::move(bytes));
}

Ref_Ptr<URL_Request> Fake_Frame::create_url_request(Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client) {
    if (!is_valid()) return nullptr;
    return Fake_URL_Request::start(m_engine, std::move(request), std::move(client));
}

// Owns the descriptor from the moment of the call. It is closed here when the engine is gone or
// the frame is no longer valid, and passed on to descriptor_to_renderer otherwise; the caller must
// not close it again.
void Fake_Frame::send_descriptor(const std::string& name, int descriptor) {
    auto engine = m_engine.lock();
    if (!engine || !is_valid()) {
        if (descriptor >= 0) ::close(descriptor);
        return;
    }
    engine->descriptor_to_renderer(m_id, name, descriptor);
}

std::vector<Navigation_Record> Fake_Frame::navigations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_navigations;
}

// ---- Fake_Browser ----

Ref_Ptr<Browser_Host> Fake_Browser::host() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A closed browser has no host, so callers have to expect null. The browser is its own host
    // object, and the cast is needed because this method is const while the returned pointer is
    // not.
    return m_closed ? nullptr : Ref_Ptr<Browser_Host>(const_cast<Fake_Browser*>(this));
}

Ref_Ptr<Frame> Fake_Browser::main_frame() const { return fake_main_frame(); }

Ref_Ptr<Fake_Frame> Fake_Browser::fake_main_frame() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // add_frame puts a main frame at the front of the list. finish_browser empties the list, so
    // the result is null after that.
    return m_frames.empty() ? nullptr : m_frames.front();
}

std::vector<Ref_Ptr<Fake_Frame>> Fake_Browser::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

Ref_Ptr<Fake_Frame> Fake_Browser::frame(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& f : m_frames) {
        if (f->identifier() == identifier) return f;
    }
    return nullptr;
}

bool Fake_Browser::is_closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

Ref_Ptr<Client> Fake_Browser::client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

void Fake_Browser::close_browser(bool force) {
    // self keeps the browser alive until the task runs, while the engine is held weakly and may be
    // gone by then. Posting also lets a client callback close its own browser without entering the
    // close steps from inside that callback.
    Ref_Ptr<Fake_Browser> self(this);
    auto weak = m_engine;
    post_task(Thread_Id::UI, [weak, self, force] {
        if (auto engine = weak.lock()) engine->close_browser(self, force);
    });
}

unsigned long Fake_Browser::window_handle() const {
    auto engine = m_engine.lock();
    auto view = engine ? engine->view_of(m_id) : nullptr;
    return view ? view->window_handle() : 0;
}

void Fake_Browser::run_file_dialog(File_Dialog_Mode mode, const std::string& title, const std::string& default_path,
                                   const std::vector<std::string>& accept_filters,
                                   Ref_Ptr<File_Dialog_Callback> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No dialog opens. The request is kept for file_dialogs() and the callback waits in
    // m_open_dialogs until dismiss_file_dialog takes it. m_dialogs is a record and keeps its entry
    // after the dismissal.
    m_dialogs.push_back({mode, title, default_path, accept_filters});
    m_open_dialogs.push_back(std::move(callback));
}

std::vector<Fake_Browser::File_Dialog> Fake_Browser::file_dialogs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dialogs;
}

bool Fake_Browser::dismiss_file_dialog(std::vector<std::string> paths) {
    Ref_Ptr<File_Dialog_Callback> callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open_dialogs.empty()) return false;
        // The oldest open dialog is answered first. Its callback is taken off the list here and
        // run after the lock is released, because it may call run_file_dialog, which locks the
        // same non-recursive mutex.
        callback = std::move(m_open_dialogs.front());
        m_open_dialogs.erase(m_open_dialogs.begin());
    }
    if (callback) callback->on_file_dialog_dismissed(std::move(paths));
    return true;
}

// ---- Fake_Browser_View ----

bool Fake_Browser_View::convert_point_to_window(Point& point) const {
    // Without a window the point is left unchanged. With an origin of (0, 40), the point (10, 5)
    // becomes (10, 45).
    if (!m_window) return false;
    point.x += m_origin.x;
    point.y += m_origin.y;
    return true;
}

Ref_Ptr<Window> Fake_Browser_View::window() const { return Ref_Ptr<Window>(m_window); }

// ---- Fake_Window ----

namespace {
// Returns true, after logging, when the caller has to give up. Callers test this before m_closed,
// so the unlocked window state is not touched from another thread.
bool off_ui(const char* what) {
    if (currently_on(Thread_Id::UI)) return false;
    write_log(Log_Severity::Error, std::string("Window call off the UI thread ignored: ") + what);
    return true;
}
std::string rect_text(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}
}  // namespace

void Fake_Window::add_child_view(Ref_Ptr<Browser_View> view) {
    if (off_ui("add_child_view") || m_closed) return;
    // A null view or one of another class gives null here and is ignored without an event. The
    // view gets the window's X11 id as its handle; destroy_window takes both links away again, so
    // the view does not refer to a closed window.
    auto* v = dynamic_cast<Fake_Browser_View*>(view.get());
    if (!v) return;
    record("add_child_view");
    v->m_window = this;
    v->m_window_handle = m_x11_id;
    m_children.emplace_back(v);
}

// Takes the largest minimum for width and height separately: children asking for 300x200 and
// 100x400 give 300x400. A child without a delegate sets no minimum. The delegates are asked anew
// on each call, so the result can change over time.
Size Fake_Window::minimum_size() const {
    Size min;
    for (auto& child : m_children) {
        if (!child->m_delegate) continue;
        Size s = child->m_delegate->get_minimum_size(child);
        min.width = std::max(min.width, s.width);
        min.height = std::max(min.height, s.height);
    }
    return min;
}

// Only enlarges: a rectangle above the minimum keeps its size, even beyond the screen, and the
// position is not changed.
Rect Fake_Window::clamped(Rect r) const {
    Size min = minimum_size();
    r.width = std::max(r.width, min.width);
    r.height = std::max(r.height, min.height);
    return r;
}

void Fake_Window::show() {
    if (off_ui("show") || m_closed) return;
    record("show");
    // Like a real window: shown, no longer minimised, and in front.
    m_visible = true;
    m_minimized = false;
    m_active = true;
    // The bounds may have been set before a child view was added, so the minimum size is applied
    // again now.
    m_bounds = clamped(m_bounds);
}

void Fake_Window::hide() {
    if (off_ui("hide") || m_closed) return;
    record("hide");
    m_visible = false;
    m_active = false;
}

void Fake_Window::minimize() {
    if (off_ui("minimize") || m_closed) return;
    record("minimize");
    m_minimized = true;
    m_active = false;
}

void Fake_Window::maximize() {
    if (off_ui("maximize") || m_closed) return;
    record("maximize");
    // Saved on the first call only. A second maximize would otherwise store the screen-sized
    // rectangle, and restore could not return to the former bounds.
    if (!m_maximized) m_normal_bounds = m_bounds;
    m_maximized = true;
    m_minimized = false;
    m_bounds = {0, 0, m_screen.width, m_screen.height};
}

void Fake_Window::restore() {
    if (off_ui("restore") || m_closed) return;
    record("restore");
    // Undoes one state per call, in the order in which state() reports them. A maximised window
    // that was then minimised needs two calls: the first brings back the maximised window, the
    // second its normal bounds.
    if (m_minimized) {
        m_minimized = false;
    } else if (m_fullscreen) {
        m_fullscreen = false;
    } else if (m_maximized) {
        m_maximized = false;
        m_bounds = m_normal_bounds;
    }
}

void Fake_Window::activate() {
    if (off_ui("activate") || m_closed) return;
    record("activate");
    m_active = true;
}

Window_State Fake_Window::state() const {
    // Several flags can be set at once, and this order decides which one shows: a minimised
    // fullscreen window reports Minimized.
    if (m_minimized) return Window_State::Minimized;
    if (m_fullscreen) return Window_State::Fullscreen;
    if (m_maximized) return Window_State::Maximized;
    return Window_State::Normal;
}

void Fake_Window::set_fullscreen(bool fullscreen) {
    if (off_ui("set_fullscreen") || m_closed) return;
    record(std::string("set_fullscreen ") + (fullscreen ? "1" : "0"));
    m_fullscreen = fullscreen;
}

void Fake_Window::set_bounds(const Rect& bounds) {
    if (off_ui("set_bounds") || m_closed) return;
    record("set_bounds " + rect_text(bounds));
    // Explicit bounds end the maximised state, so they also become the bounds to go back to. The
    // recorded line has the rectangle as asked for, while m_bounds has it after clamping.
    m_maximized = false;
    m_bounds = clamped(bounds);
    m_normal_bounds = m_bounds;
}

void Fake_Window::center_window(const Size& size) {
    if (off_ui("center_window") || m_closed) return;
    record("center_window " + std::to_string(size.width) + "x" + std::to_string(size.height));
    // Clamped before centring, because the minimum size may enlarge the window. On a 1920x1080
    // screen, 800x600 lands at x 560 and y 240.
    Rect r = clamped({0, 0, size.width, size.height});
    r.x = (m_screen.width - r.width) / 2;
    r.y = (m_screen.height - r.height) / 2;
    m_maximized = false;
    m_bounds = r;
    m_normal_bounds = r;
}

void Fake_Window::set_title(const std::string& title) {
    if (off_ui("set_title") || m_closed) return;
    record("set_title " + title);
    m_title = title;
}

void Fake_Window::set_draggable_regions(const std::vector<Draggable_Region>& regions) {
    if (off_ui("set_draggable_regions") || m_closed) return;
    // One line covers the whole list, such as "set_draggable_regions [0,0 800x32 drag] [760,0
    // 40x32 no-drag]"; an empty list leaves the bare name. The new regions replace the old ones.
    std::string line = "set_draggable_regions";
    for (auto& r : regions) line += " [" + rect_text(r.bounds) + (r.draggable ? " drag]" : " no-drag]");
    record(line);
    m_regions = regions;
}

void Fake_Window::close() {
    // As with closing a browser, the work runs as a later UI task, with the window kept alive and
    // the engine held weakly.
    Ref_Ptr<Fake_Window> self(this);
    auto weak = m_engine;
    post_task(Thread_Id::UI, [weak, self] {
        if (auto engine = weak.lock()) engine->close_window(self);
    });
}

// Compares whole lines, so arguments have to be spelled as recorded, for example "set_fullscreen
// 1".
bool Fake_Window::has_event(const std::string& line) const {
    return std::find(m_events.begin(), m_events.end(), line) != m_events.end();
}

// ---- Fake_Engine: set-up ----

std::shared_ptr<Fake_Engine> Fake_Engine::install(Fake_Config config) {
    // The engine has to be owned by a shared_ptr, because the methods below hand it to tasks with
    // shared_from_this and weak_from_this.
    auto engine = std::make_shared<Fake_Engine>(std::move(config));
    set_engine(engine);
    return engine;
}

Fake_Engine::Fake_Engine(Fake_Config config) : m_config(std::move(config)) {}

// Defined here, where Renderer_State is complete, so that m_renderer can be destroyed.
Fake_Engine::~Fake_Engine() = default;

Init_Result Fake_Engine::initialize(Ref_Ptr<Command_Line> command_line, const Settings& settings, Ref_Ptr<App> app) {
    // Decided before any thread is created, so there is nothing to stop in this case.
    if (m_config.hand_over_to_running_instance) return Init_Result::Handed_To_Running_Instance;
    auto renderer = Thread::create("Renderer");
    auto audio = Thread::create("Audio");
    if (!renderer || !audio) return Init_Result::Failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings = settings;
        m_app = app;
        m_command_line = command_line;
        m_global_context = make_ref<Fake_Request_Context>(g_next_context_id.load(), true);
        m_renderer_thread = renderer;
        m_renderer_runner = renderer->task_runner();
        m_audio_thread = audio;
        m_running = true;
    }
    auto self = shared_from_this();
    // Queued before initialize returns, so r_start runs ahead of the tasks of browsers made
    // afterwards. Without the state it creates, those tasks would do nothing.
    renderer->task_runner()->post_task([self] { self->r_start(); });
    return Init_Result::Started;
}

void Fake_Engine::shutdown() {
    // The lists are copied under the lock and worked through without it, since finish_browser and
    // destroy_window lock m_mutex themselves and remove entries from the lists. A second call
    // finds m_running false and returns.
    std::vector<Ref_Ptr<Driver_Job>> jobs;
    std::vector<Ref_Ptr<Fake_Browser>> browsers;
    std::vector<Ref_Ptr<Fake_Window>> windows;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_running = false;
        jobs = m_jobs;
        for (auto& [id, b] : m_browsers) browsers.push_back(b);
        windows = m_windows;
    }
    // Requests are ended before the browsers and clients they work for are let go.
    for (auto& job : jobs) job->cancel_and_wait();
    if (!browsers.empty()) {
        write_log(Log_Severity::Warning, std::to_string(browsers.size()) + " browser(s) still open at shutdown");
    }
    // The false suppresses the closing callbacks: browsers and windows still open at this point
    // get no on_before_close and no on_window_destroyed.
    for (auto& b : browsers) finish_browser(b, false);
    for (auto& w : windows) destroy_window(w, false);

    Ref_Ptr<Thread> renderer, audio;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        renderer = std::move(m_renderer_thread);
        // From here to_renderer finds no runner and counts its tasks as vanished. The
        // r_browser_closed tasks that finish_browser posted above are already queued and come
        // before r_stop.
        m_renderer_runner.reset();
        audio = std::move(m_audio_thread);
    }
    if (renderer) {
        auto stopped = std::make_shared<std::promise<void>>();
        auto future = stopped->get_future();
        auto self = shared_from_this();
        // The renderer state has to be taken down on its own thread, so r_stop is posted and
        // waited for before the thread is stopped. If the task is not accepted nobody would fulfil
        // the promise, so the wait is skipped.
        if (renderer->task_runner()->post_task([self, stopped] {
                self->r_stop();
                stopped->set_value();
            })) {
            future.wait();
        }
        renderer->stop();
    }
    if (audio) audio->stop();

    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.clear();
    m_views.clear();
    m_scripts.clear();
    m_global_context.reset();
    m_app.reset();
    m_command_line.reset();
}

Settings Fake_Engine::settings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

Ref_Ptr<App> Fake_Engine::app() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_app;
}

Ref_Ptr<Request_Context> Fake_Engine::global_request_context() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_global_context;
}

Ref_Ptr<Request_Context> Fake_Engine::create_request_context(Ref_Ptr<Request_Context> other) {
    Ref_Ptr<Request_Context> base = other ? other : global_request_context();
    auto* b = dynamic_cast<Fake_Request_Context*>(base.get());
    // Without another context the new one shares the global storage. If there is no global context
    // either, or other is of a different class, it gets the current counter value, which the
    // constructor then takes as its id, and so a storage number of its own.
    int storage = b ? b->storage() : g_next_context_id.load();
    return make_ref<Fake_Request_Context>(storage, false);
}

std::vector<Ref_Ptr<Fake_Browser>> Fake_Engine::browsers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Ref_Ptr<Fake_Browser>> out;
    for (auto& [id, b] : m_browsers) out.push_back(b);
    return out;
}

Ref_Ptr<Fake_Browser> Fake_Engine::browser(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_browsers.find(id);
    return it == m_browsers.end() ? nullptr : it->second;
}

std::vector<Ref_Ptr<Fake_Window>> Fake_Engine::windows() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windows;
}

Ref_Ptr<Fake_Browser_View> Fake_Engine::view_of(int browser_id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_views.find(browser_id);
    return it == m_views.end() ? nullptr : it->second;
}

// ---- browsers and windows ----

Ref_Ptr<Fake_Browser> Fake_Engine::make_browser(Ref_Ptr<Client> client, const Browser_Settings& settings,
                                                Ref_Ptr<Request_Context> context, bool popup) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int id = m_next_browser_id++;
    // A null context means the global one. The browser has the engine only as a weak pointer,
    // while m_browsers keeps the browser alive until finish_browser erases it.
    Ref_Ptr<Fake_Browser> b(new Fake_Browser(weak_from_this(), id, std::move(client), settings,
                                             context ? context : m_global_context, popup));
    m_browsers[id] = b;
    return b;
}

Ref_Ptr<Fake_Browser_View> Fake_Engine::make_view(Ref_Ptr<Fake_Browser> browser, Ref_Ptr<Browser_View_Delegate> delegate) {
    Ref_Ptr<Fake_Browser_View> view(new Fake_Browser_View(browser, std::move(delegate)));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Views are found by browser identifier, so a browser has one view at most.
    m_views[browser->identifier()] = view;
    return view;
}

Ref_Ptr<Fake_Frame> Fake_Engine::add_frame(Ref_Ptr<Fake_Browser> browser, bool main) {
    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The identifier is the browser's number, a dash and an engine-wide counter, such as
        // "3-7". r_browser_closed finds a browser's frames by the part up to the dash, so the two
        // places must agree on the format.
        id = std::to_string(browser->identifier()) + "-" + std::to_string(m_next_frame++);
    }
    Ref_Ptr<Fake_Frame> frame(new Fake_Frame(weak_from_this(), browser, id, main));
    {
        std::lock_guard<std::mutex> lock(browser->m_mutex);
        if (main) {
            // fake_main_frame() relies on the main frame being first.
            browser->m_frames.insert(browser->m_frames.begin(), frame);
        } else {
            browser->m_frames.push_back(frame);
        }
    }
    int browser_id = browser->identifier();
    auto self = shared_from_this();
    // Just identifiers cross to the renderer, which builds its own Render_Frame from them.
    to_renderer([self, browser_id, id, main] { self->r_frame_added(browser_id, id, main); });
    return frame;
}

void Fake_Engine::open_browser(Ref_Ptr<Fake_Browser> browser, const std::string& url) {
    int id = browser->identifier();
    bool popup = browser->is_popup();
    auto self = shared_from_this();
    // This task must be queued before add_frame queues its own, because r_frame_added ignores a
    // browser the renderer does not know, and r_commit then ignores the frame.
    to_renderer([self, id, popup] { self->r_browser_created(id, popup); });
    auto main = add_frame(browser, true);
    // Posted, so on_after_created comes in a later task than the one that set up view and window,
    // and before the first on_before_browse. The browser may be closed in the meantime; then
    // neither is called.
    post_task(Thread_Id::UI, [self, browser, main, url] {
        if (browser->is_closed()) return;
        if (auto client = browser->client()) client->on_after_created(browser);
        self->start_navigation(main, url, Transition_Explicit, false, false);
    });
}

Ref_Ptr<Browser_View> Fake_Engine::create_browser_view(Ref_Ptr<Client> client, const std::string& url,
                                                       const Browser_Settings& settings,
                                                       Ref_Ptr<Request_Context> request_context,
                                                       Ref_Ptr<Browser_View_Delegate> delegate) {
    auto browser = make_browser(std::move(client), settings, std::move(request_context), false);
    auto view = make_view(browser, std::move(delegate));
    open_browser(browser, url);
    return view;
}

// browser must not be null; Browser_View::for_browser checks that before it calls here.
Ref_Ptr<Browser_View> Fake_Engine::browser_view_for(Ref_Ptr<Browser> browser) { return view_of(browser->identifier()); }

Ref_Ptr<Window> Fake_Engine::create_top_level_window(Ref_Ptr<Window_Delegate> delegate) {
    unsigned long x11;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        x11 = m_next_x11_id++;
    }
    Ref_Ptr<Fake_Window> w(new Fake_Window(weak_from_this(), delegate, x11, m_config.screen_size));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Listed before the delegate is asked anything, so windows() already contains the window
        // during the delegate's calls.
        m_windows.push_back(w);
    }
    if (delegate) {
        w->m_frameless = delegate->is_frameless(w);
        w->record(std::string("is_frameless -> ") + (w->m_frameless ? "1" : "0"));
        Linux_Window_Properties props;
        // The properties are kept only when the delegate returns true; what it wrote before
        // returning false is dropped.
        if (delegate->get_linux_window_properties(w, props)) w->m_properties = props;
        w->record("created");
        delegate->on_window_created(w);
    } else {
        w->record("created");
    }
    return w;
}

void Fake_Engine::close_browser(Ref_Ptr<Fake_Browser> browser, bool force) {
    {
        std::lock_guard<std::mutex> lock(browser->m_mutex);
        // A close already under way is left alone, so calling close_browser again from do_close
        // does not ask the application a second time.
        if (browser->m_closing || browser->m_closed) return;
    }
    auto view = view_of(browser->identifier());
    Ref_Ptr<Fake_Window> window(view ? view->m_window : nullptr);
    // force skips this question to the window's delegate, but not the client's do_close below.
    if (!force && window && window->m_delegate) {
        bool allowed = window->m_delegate->can_close(window);
        window->record(std::string("can_close -> ") + (allowed ? "1" : "0"));
        if (!allowed) return;
    }
    {
        std::lock_guard<std::mutex> lock(browser->m_mutex);
        browser->m_closing = true;
    }
    auto client = browser->client();
    // On true, m_closing stays set and the browser stays open. When the application then closes
    // the window, close_window sees the flag, does not call do_close again and finishes the
    // browser.
    if (client && client->do_close(browser)) return;   // the application closes the window
    finish_browser(browser, true);
    // Client callbacks ran just before, so the window may be closed by now. It is destroyed along
    // with its last open browser: with two views, closing one browser leaves the window up for the
    // other.
    if (window && !window->m_closed) {
        bool others = false;
        for (auto& child : window->m_children) others |= !child->m_browser->is_closed();
        if (!others) destroy_window(window, true);
    }
}

void Fake_Engine::close_window(Ref_Ptr<Fake_Window> window) {
    if (window->m_closed) return;
    window->record("close");
    if (window->m_delegate) {
        bool allowed = window->m_delegate->can_close(window);
        window->record(std::string("can_close -> ") + (allowed ? "1" : "0"));
        if (!allowed) return;
    }
    // A copy, because a callback below may lead to destroy_window, which clears m_children during
    // the loop.
    auto children = window->m_children;
    for (auto& child : children) {
        auto b = child->m_browser;
        bool was_closing;
        {
            std::lock_guard<std::mutex> lock(b->m_mutex);
            if (b->m_closed) continue;
            // Already true when close_browser has called do_close and the application chose to
            // close the window itself.
            was_closing = b->m_closing;
            b->m_closing = true;
        }
        if (!was_closing) {
            // The answer is ignored: the window is going away, so its browsers are finished
            // whatever the client returns.
            if (auto client = b->client()) client->do_close(b);
        }
        finish_browser(b, true);
    }
    destroy_window(window, true);
}

void Fake_Engine::finish_browser(Ref_Ptr<Fake_Browser> browser, bool callbacks) {
    std::vector<Ref_Ptr<Fake_Frame>> frames;
    Ref_Ptr<Client> client;
    {
        std::lock_guard<std::mutex> lock(browser->m_mutex);
        // Testing and setting m_closed under one lock makes the steps below run once per browser,
        // whichever of close_browser, close_window and shutdown comes first.
        if (browser->m_closed) return;
        browser->m_closed = true;
        browser->m_closing = true;
        frames = browser->m_frames;
        client = browser->m_client;
    }
    int id = browser->identifier();
    std::vector<Ref_Ptr<Driver_Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& j : m_jobs) {
            if (j->browser_id() == id) jobs.push_back(j);
        }
    }
    // Cancelled after m_mutex is released, since an ending job may be removed through
    // finished_load, which takes that lock.
    for (auto& j : jobs) j->cancel();
    auto self = shared_from_this();
    to_renderer([self, id] { self->r_browser_closed(id); });
    // Runs while the frames are still valid and the browser can still be found in the engine,
    // although is_closed() is already true and host() is null. The renderer's release of its
    // contexts is queued and may come before or after this call.
    if (callbacks && client) client->on_before_close(browser);
    for (auto& f : frames) {
        std::lock_guard<std::mutex> lock(f->m_mutex);
        f->m_valid = false;
    }
    // Declared outside the block so that the view, if this is its last reference, is destroyed
    // after m_mutex is released.
    Ref_Ptr<Fake_Browser_View> view;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_browsers.erase(id);
        auto it = m_views.find(id);
        if (it != m_views.end()) {
            view = it->second;
            m_views.erase(it);
        }
    }
    // Frames point at the browser; the browser lets go of them and of its client, so no cycle outlives it.
    std::lock_guard<std::mutex> lock(browser->m_mutex);
    browser->m_frames.clear();
    browser->m_client.reset();
}

void Fake_Engine::destroy_window(Ref_Ptr<Fake_Window> window, bool callbacks) {
    if (window->m_closed) return;
    // Set before the callback, so a call to close the window from on_window_destroyed ends at the
    // check above.
    window->m_closed = true;
    window->m_visible = false;
    window->record("destroyed");
    if (callbacks && window->m_delegate) window->m_delegate->on_window_destroyed(window);
    for (auto& child : window->m_children) {
        // The application may keep the view longer than the window, so its link and handle are
        // cleared.
        child->m_window = nullptr;
        child->m_window_handle = 0;
    }
    window->m_children.clear();
    // Dropped after the callback, so a delegate that holds the window does not form a lasting
    // cycle with it.
    window->m_delegate.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

// ---- navigation ----

void Fake_Engine::navigate(Ref_Ptr<Frame> frame, const std::string& url, uint32_t transition, bool user_gesture) {
    // The cast gives null for a null frame and for a renderer-side frame, and then nothing is
    // posted.
    Ref_Ptr<Fake_Frame> f(dynamic_cast<Fake_Frame*>(frame.get()));
    if (!f) return;
    auto self = shared_from_this();
    post_task(Thread_Id::UI, [self, f, url, transition, user_gesture] {
        self->start_navigation(f, url, transition, user_gesture, false);
    });
}

Ref_Ptr<Fake_Frame> Fake_Engine::add_sub_frame(Ref_Ptr<Browser> browser, const std::string& url) {
    // A null browser is looked up as id 0. Passing the engine's own list also turns a browser of
    // another class into a Fake_Browser or null.
    auto b = this->browser(browser ? browser->identifier() : 0);
    if (!b || b->is_closed()) return nullptr;
    auto f = add_frame(b, false);
    // Not posted: on_before_browse runs on the calling thread before this method returns, so it
    // has to be called on the UI thread.
    start_navigation(f, url, Transition_Auto_Subframe, false, false);
    return f;
}

void Fake_Engine::set_frame_url(Ref_Ptr<Frame> frame, const std::string& url) {
    Ref_Ptr<Fake_Frame> f(dynamic_cast<Fake_Frame*>(frame.get()));
    if (!f) return;
    {
        std::lock_guard<std::mutex> lock(f->m_mutex);
        // Changes the address on both sides without a navigation: on_before_browse is not asked,
        // no Navigation_Record is added and the script context stays the same.
        f->m_url = url;
    }
    auto self = shared_from_this();
    std::string id = f->identifier();
    to_renderer([self, id, url] { self->r_set_url(id, url); });
}

void Fake_Engine::start_navigation(Ref_Ptr<Fake_Frame> frame, const std::string& url, uint32_t transition,
                                   bool user_gesture, bool is_redirect) {
    if (!frame->is_valid()) return;
    auto browser = frame->m_browser;
    auto request = Request::create();
    request->set_url(url);
    request->set_transition_type(transition);
    request->set_resource_type(frame->is_main() ? Resource_Type::Main_Frame : Resource_Type::Sub_Frame);
    // A main frame is its own first party; for a sub-frame the field is left unset.
    if (frame->is_main()) request->set_first_party_for_cookies(url);
    Navigation_Record record;
    record.url = url;
    record.transition = transition;
    auto client = browser->client();
    // Without a client nothing is cancelled. A cancelled navigation still goes into the list
    // below, so it can be seen afterwards.
    record.cancelled = client && client->on_before_browse(browser, frame, request, user_gesture, is_redirect);
    size_t index;
    {
        std::lock_guard<std::mutex> lock(frame->m_mutex);
        frame->m_navigations.push_back(record);
        // Records are appended, so this index still names the same one when the load ends, even if
        // other navigations were added meanwhile.
        index = frame->m_navigations.size() - 1;
    }
    if (record.cancelled) return;
    if (url.empty()) {   // an empty page: nothing to load
        commit(frame, url);
        std::lock_guard<std::mutex> lock(frame->m_mutex);
        frame->m_navigations[index].committed = true;
        return;
    }
    auto out = std::make_shared<Pending_Load>();
    Ref_Ptr<Driver_Job> job = make_ref<Driver_Job>(weak_from_this(), browser, frame, request, true, m_config.read_chunk, out);
    std::weak_ptr<Fake_Engine> weak = weak_from_this();
    job->set_on_done([weak, frame, index, url](const Load_Result& result) {
        // The result is carried over to the UI thread, where the frame may have become invalid
        // since.
        post_task(Thread_Id::UI, [weak, frame, index, url, result] {
            auto engine = weak.lock();
            // Only cancelling prevents the commit: a load that failed still commits its URL, so
            // the frame gets a new script context then too.
            bool commit_it = result.status != URL_Request_Status::Canceled && frame->is_valid();
            {
                std::lock_guard<std::mutex> lock(frame->m_mutex);
                frame->m_navigations[index].load = result;
                frame->m_navigations[index].committed = commit_it && engine;
            }
            if (commit_it && engine) engine->commit(frame, url);
        });
    });
    out->m_job = job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Listed before start(), because a load may end at once and finished_load looks for the
        // job here.
        m_jobs.push_back(job);
    }
    if (!job->start()) finished_load(job.get());
}

void Fake_Engine::commit(Ref_Ptr<Fake_Frame> frame, const std::string& url) {
    {
        std::lock_guard<std::mutex> lock(frame->m_mutex);
        // A frame that was closed since the navigation began keeps its old URL, and the renderer
        // is not told.
        if (!frame->m_valid) return;
        frame->m_url = url;
    }
    auto self = shared_from_this();
    std::string id = frame->identifier();
    // The renderer replaces the frame's script context when this task runs, so for a moment url()
    // is new here while the old context still exists there.
    to_renderer([self, id, url] { self->r_commit(id, url); });
}

std::shared_ptr<Pending_Load> Fake_Engine::load(Ref_Ptr<Frame> frame, Ref_Ptr<Request> request, bool is_navigation) {
    auto out = std::make_shared<Pending_Load>();
    Ref_Ptr<Fake_Frame> f(dynamic_cast<Fake_Frame*>(frame.get()));
    // Without a Fake_Frame the job has neither browser nor frame and is started all the same.
    Ref_Ptr<Fake_Browser> b = f ? f->m_browser : nullptr;
    auto job = make_ref<Driver_Job>(weak_from_this(), b, f, request, is_navigation, m_config.read_chunk, out);
    out->m_job = job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(job);
    }
    if (!job->start()) {
        finished_load(job.get());
        std::lock_guard<std::mutex> lock(out->m_mutex);
        // A job that did not start is reported as a failed load here, so that whoever waits on the
        // returned object sees it done.
        out->m_done = true;
        out->m_result.status = URL_Request_Status::Failed;
        out->m_result.error = Error_Failed;
        out->m_job.reset();
    }
    return out;
}

// The pointer is used only for comparing. A job that is no longer in the list, for instance after
// shutdown cleared it, is ignored.
void Fake_Engine::finished_load(Driver_Job* job) {
    Ref_Ptr<Driver_Job> gone;   // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [job](const Ref_Ptr<Driver_Job>& j) { return j.get() == job; });
    if (it != m_jobs.end()) {
        gone = *it;
        m_jobs.erase(it);
    }
}

void Fake_Engine::script_response(const std::string& url, Scripted_Response response) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later script for the same URL replaces the earlier one. Lookup is by the exact string, so
    // another query or a trailing slash is another entry.
    m_scripts[url] = std::move(response);
}

std::optional<Scripted_Response> Fake_Engine::scripted_response(const std::string& url) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(url);
    if (it == m_scripts.end()) return std::nullopt;
    // A copy, so replacing the script later does not change a response already taken.
    return it->second;
}

// ---- injectors ----

std::shared_ptr<Outcome<Popup_Outcome>> Fake_Engine::inject_popup(Ref_Ptr<Frame> opener, Popup_Request request) {
    auto out = std::make_shared<Outcome<Popup_Outcome>>();
    Ref_Ptr<Fake_Frame> frame(dynamic_cast<Fake_Frame*>(opener.get()));
    auto self = shared_from_this();
    post_task(Thread_Id::UI, [self, frame, request, out] {
        Popup_Outcome o;
        auto browser = frame ? frame->m_browser : nullptr;
        auto client = browser ? browser->client() : nullptr;
        // An opener that is null, closed or without a client counts as a cancelled popup, and no
        // browser is made.
        if (!client || browser->is_closed()) {
            o.cancelled = true;
            out->set(o);
            return;
        }
        // The popup starts out with the opener's client and settings. on_before_popup gets both
        // variables and what they hold afterwards is used, so the application can supply another
        // client; an empty slot cancels the popup just as returning true does.
        Ref_Ptr<Client> slot = client;
        Browser_Settings settings = browser->settings();
        bool no_js = false;
        o.cancelled = client->on_before_popup(browser, frame, request.target_url, request.target_frame_name,
                                              request.disposition, request.user_gesture, request.features, slot,
                                              settings, no_js);
        o.no_javascript_access = no_js;
        if (o.cancelled || !slot) {
            o.cancelled = true;
            out->set(o);
            return;
        }
        // The popup gets the opener's request context, so the two share storage.
        auto popup = self->make_browser(slot, settings, browser->request_context(), true);
        auto popup_view = self->make_view(popup, nullptr);
        auto opener_view = self->view_of(browser->identifier());
        if (opener_view && opener_view->m_delegate) {
            // True means the application has put the view into a window of its own. Otherwise, and
            // also when the opener's view has no delegate, the popup gets a plain window without a
            // delegate below.
            o.application_window = opener_view->m_delegate->on_popup_browser_view_created(opener_view, popup_view, false);
        }
        if (!o.application_window) {
            auto w = self->create_top_level_window(nullptr);
            w->add_child_view(popup_view);
            w->show();
        }
        o.popup_browser_id = popup->identifier();
        // Called once the view has its place in a window. on_after_created is a further UI task,
        // so the outcome is set before the popup's client hears of its browser.
        self->open_browser(popup, request.target_url);
        out->set(o);
    });
    return out;
}

std::shared_ptr<Outcome<bool>> Fake_Engine::inject_open_url_from_tab(Ref_Ptr<Frame> frame, const std::string& url,
                                                                     Window_Open_Disposition disposition,
                                                                     bool user_gesture) {
    auto out = std::make_shared<Outcome<bool>>();
    Ref_Ptr<Fake_Frame> f(dynamic_cast<Fake_Frame*>(frame.get()));
    post_task(Thread_Id::UI, [f, url, disposition, user_gesture, out] {
        auto browser = f ? f->m_browser : nullptr;
        auto client = browser ? browser->client() : nullptr;
        // Without a browser or a client the outcome is true.
        out->set(client ? client->on_open_url_from_tab(browser, f, url, disposition, user_gesture) : true);
    });
    return out;
}

std::shared_ptr<Outcome<Prompt_Outcome>> Fake_Engine::inject_permission_prompt(Ref_Ptr<Browser> browser,
                                                                               const std::string& requesting_origin,
                                                                               uint32_t permissions) {
    auto out = std::make_shared<Outcome<Prompt_Outcome>>();
    // Looked up at the time of the call, so a browser already closed counts as none and the prompt
    // ends in the default answer.
    auto b = this->browser(browser ? browser->identifier() : 0);
    auto self = shared_from_this();
    post_task(Thread_Id::UI, [self, b, requesting_origin, permissions, out] {
        auto client = b ? b->client() : nullptr;
        auto callback = make_ref<Prompt_Callback>(out);
        uint64_t id;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            id = self->m_next_prompt_id++;
        }
        bool handled = client && client->on_show_permission_prompt(b, id, requesting_origin, permissions, callback);
        // Nobody took the prompt, so it is denied and marked as the engine's doing. When the
        // client returns true it may keep the callback and answer later, and the outcome stays
        // open until it does.
        if (!handled) callback->engine_default(Permission_Result::Deny);
    });
    return out;
}

void Fake_Engine::inject_fullscreen_change(Ref_Ptr<Browser> browser, bool fullscreen) {
    auto b = this->browser(browser ? browser->identifier() : 0);
    post_task(Thread_Id::UI, [b, fullscreen] {
        auto client = b ? b->client() : nullptr;
        if (client) client->on_fullscreen_mode_change(b, fullscreen);
    });
}

void Fake_Engine::inject_draggable_regions(Ref_Ptr<Frame> frame, std::vector<Draggable_Region> regions) {
    Ref_Ptr<Fake_Frame> f(dynamic_cast<Fake_Frame*>(frame.get()));
    post_task(Thread_Id::UI, [f, regions] {
        auto b = f ? f->m_browser : nullptr;
        auto client = b ? b->client() : nullptr;
        // The frame may have gone between the call and this task; its regions are then not
        // reported.
        if (client && f->is_valid()) client->on_draggable_regions_changed(b, f, regions);
    });
}

std::shared_ptr<Outcome<Audio_Outcome>> Fake_Engine::inject_audio(Ref_Ptr<Browser> browser, Audio_Injection audio) {
    auto out = std::make_shared<Outcome<Audio_Outcome>>();
    auto b = this->browser(browser ? browser->identifier() : 0);
    Ref_Ptr<Thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // shutdown moves m_audio_thread away under the same lock, so the reference is copied here
        // and keeps the thread object alive for the post below.
        thread = m_audio_thread;
    }
    if (!thread || !b) {
        out->set({});
        return out;
    }
    thread->task_runner()->post_task([b, audio, out] {
        Audio_Outcome o;
        auto client = b->client();
        // Channel counts other than 1, 2 and 6 map to None; the count itself is still passed to
        // on_audio_stream_started.
        o.parameters.channel_layout = audio.channels == 1   ? Channel_Layout::Mono
                                      : audio.channels == 2 ? Channel_Layout::Stereo
                                      : audio.channels == 6 ? Channel_Layout::Surround_5_1
                                                            : Channel_Layout::None;
        o.parameters.sample_rate = audio.sample_rate;
        o.parameters.frames_per_buffer = audio.frames_per_buffer;
        // When the client declines, no further audio callback follows, not even the stop.
        o.taken = client && client->get_audio_parameters(b, o.parameters);
        if (o.taken) {
            client->on_audio_stream_started(b, o.parameters, audio.channels);
            int64_t pts = 0;
            for (auto& packet : audio.packets) {
                std::vector<const float*> planes;
                int frames = packet.empty() ? 0 : static_cast<int>(packet[0].size());
                for (auto& ch : packet) {
                    planes.push_back(ch.data());
                    // The shortest channel decides, so no plane is read beyond its end: channels
                    // of 480 and 441 samples give 441 frames. An empty packet gives 0 frames. The
                    // plane pointers refer to this task's copy of the audio and end with it.
                    frames = std::min(frames, static_cast<int>(ch.size()));
                }
                client->on_audio_stream_packet(b, planes.data(), frames, pts);
                // Time in milliseconds from the start of the stream: 441 frames at 44100 Hz add
                // 10, and 1024 at 48000 add 21, with the fraction dropped. Widening first keeps
                // the product from overflowing, and a sample rate of 0 leaves pts at 0 instead of
                // dividing by it.
                pts += audio.sample_rate > 0 ? int64_t(frames) * 1000 / audio.sample_rate : 0;
            }
            // A stream that was started ends with either the error or the stop, not both.
            if (audio.error_at_end) {
                client->on_audio_stream_error(b, "injected audio error");
            } else {
                client->on_audio_stream_stopped(b);
            }
        }
        out->set(o);
    });
    return out;
}

std::shared_ptr<Outcome<bool>> Fake_Engine::inject_relaunch(std::vector<std::string> argv,
                                                            const std::string& current_directory) {
    auto out = std::make_shared<Outcome<bool>>();
    auto app = this->app();
    post_task(Thread_Id::UI, [app, argv, current_directory, out] {
        auto cl = Command_Line::create();
        // The first entry of argv is taken as the program, so it must be there even if just
        // switches matter.
        cl->init_from_argv(argv);
        out->set(app && app->on_already_running_app_relaunch(cl, current_directory));
    });
    return out;
}

// ---- messages ----

void Fake_Engine::to_renderer(Once_Closure task) {
    // The runner is copied under the lock and used outside it, because a task that is not accepted
    // destroys its captures, and that can run other code.
    Ref_Ptr<Task_Runner> runner;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        runner = m_renderer_runner;
    }
    // A task dropped here is destroyed unrun: an Fd_Owner in it closes its descriptor and a
    // Bool_Promise answers false.
    if (!runner || !runner->post_task(std::move(task))) ++m_vanished;
}

void Fake_Engine::message_to_renderer(const std::string& frame_id, std::string bytes) {
    auto self = shared_from_this();
    to_renderer([self, frame_id, bytes = std::move(bytes)] { self->r_message(frame_id, bytes); });
}

void Fake_Engine::message_to_browser(int browser_id, const std::string& frame_id, std::string bytes) {
    auto self = shared_from_this();
    bool posted = post_task(Thread_Id::UI, [self, browser_id, frame_id, bytes = std::move(bytes)] {
        auto message = decode_process_message(bytes);
        if (!message) {
            // Bytes that do not decode count as refused, while a good message whose browser,
            // client or frame has gone by now counts as vanished.
            ++self->m_refused;
            return;
        }
        auto b = self->browser(browser_id);
        auto frame = b ? b->frame(frame_id) : nullptr;
        auto client = b ? b->client() : nullptr;
        if (!client || !frame || !frame->is_valid()) {
            ++self->m_vanished;
            return;
        }
        client->on_process_message_received(b, frame, Process_Id::Renderer, message);
    });
    if (!posted) ++m_vanished;
}

void Fake_Engine::descriptor_to_renderer(const std::string& frame_id, const std::string& name, int descriptor) {
    auto self = shared_from_this();
    // Taken into ownership first, so the descriptor is closed if the task is not accepted or never
    // runs. r_descriptor receives the bare number from release() and wraps it again.
    Fd_Owner fd(descriptor);
    // mutable because release() changes the captured owner. The owner cannot be copied, which
    // Once_Closure allows and std::function would not.
    to_renderer([self, frame_id, name, fd = std::move(fd)]() mutable {
        self->r_descriptor(frame_id, name, fd.release());
    });
}

std::shared_future<bool> Fake_Engine::run_script(Ref_Ptr<Frame> frame, std::function<void(Fake_Page&)> script) {
    auto promise = std::make_shared<Bool_Promise>();
    std::shared_future<bool> future = promise->promise.get_future().share();
    // A null frame becomes an empty identifier, which matches no renderer frame, so the future
    // gives false.
    std::string id = frame ? frame->identifier() : std::string();
    auto self = shared_from_this();
    // The future gets a value even when this task is dropped, through the destructor of
    // Bool_Promise. Waiting for it on the renderer thread would block the very task that answers.
    to_renderer([self, id, script = std::move(script), promise] { promise->answer(self->r_run_script(id, script)); });
    return future;
}

// ---- waiting ----

bool Fake_Engine::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // A short timer keeps the iteration from sleeping past the deadline or a change made by another thread.
    guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Tested once before the loop, so a condition that already holds succeeds even with a limit of
    // zero. The deadline is looked at between iterations, so one slow task can run past it.
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    // The timer's callback asks to continue, so it would go on firing if it were not removed.
    g_source_remove(tick);
    return ok;
}

void Fake_Engine::run_pending(std::chrono::milliseconds limit) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // Queued behind the tasks already waiting, so once it has run they have too. What those tasks
    // post in turn lands behind this marker and may still be waiting. The flag is shared with the
    // task, as the marker may run after this method has given up.
    if (!post_task(Thread_Id::UI, [ran] { *ran = true; })) return;
    run_until([ran] { return ran->load(); }, limit);
}

// ---- script values ----

bool Fake_Engine::on_renderer_thread() const { return m_renderer_thread_id.load() == std::this_thread::get_id(); }

Ref_Ptr<JS_Context> Fake_Engine::current_context() { return Fake_JS_Context::current(); }
Ref_Ptr<JS_Context> Fake_Engine::entered_context() { return Fake_JS_Context::entered(); }
Ref_Ptr<JS_Value> Fake_Engine::js_null() { return Fake_JS_Value::null(); }
Ref_Ptr<JS_Value> Fake_Engine::js_bool(bool value) { return Fake_JS_Value::boolean(value); }
Ref_Ptr<JS_Value> Fake_Engine::js_number(double value) { return Fake_JS_Value::number(value); }
Ref_Ptr<JS_Value> Fake_Engine::js_string(const std::string& value) { return Fake_JS_Value::string(value); }

Ref_Ptr<JS_Value> Fake_Engine::js_object() {
    // Objects, arrays, buffers and functions are made on the renderer thread only and are null
    // elsewhere; the simple values above have no such check.
    if (!on_renderer_thread()) return nullptr;
    return Fake_JS_Value::object();
}

Ref_Ptr<JS_Value> Fake_Engine::js_array(int length) {
    if (!on_renderer_thread()) return nullptr;
    return Fake_JS_Value::array(length);
}

Ref_Ptr<JS_Value> Fake_Engine::js_array_buffer(const uint8_t* data, size_t size, std::shared_ptr<const void> keep) {
    if (!on_renderer_thread()) return nullptr;
    return Fake_JS_Value::array_buffer(data, size, std::move(keep));
}

Ref_Ptr<JS_Value> Fake_Engine::js_function(const std::string& name, Ref_Ptr<JS_Handler> handler) {
    if (!on_renderer_thread()) return nullptr;
    return Fake_JS_Value::native_function(name, std::move(handler));
}

// ---- renderer thread ----

void Fake_Engine::r_start() {
    m_renderer = std::make_unique<Renderer_State>();
    // Stored before create_renderer_app, so application code called from here on can already make
    // script objects.
    m_renderer_thread_id = std::this_thread::get_id();
    m_renderer->app = create_renderer_app();
    if (m_renderer->app) {
        Comparing_Registrar registrar;
        m_renderer->app->on_register_custom_schemes(registrar);
        if (registrar.differed) {
            m_schemes_differed = true;
            write_log(Log_Severity::Warning, "The renderer declares custom schemes other than the browser process");
        }
        // Asked once and kept. Without an application or handler, contexts are still created and
        // counted but nobody is told, and messages to the renderer count as vanished.
        m_renderer->handler = m_renderer->app->get_render_process_handler();
    }
}

void Fake_Engine::r_stop() {
    if (!m_renderer) return;
    std::vector<int> ids;
    // The ids are copied first because r_browser_closed erases from this map.
    for (auto& [id, b] : m_renderer->browsers) ids.push_back(id);
    for (int id : ids) r_browser_closed(id);
    m_renderer->frames.clear();
    // The handler is moved out after the browsers are closed, so it has received
    // on_context_released for their contexts. It and the application are then let go on this
    // thread, before release_detached_heap, so that script values they still hold are dropped
    // first.
    auto handler = std::move(m_renderer->handler);
    auto app = std::move(m_renderer->app);
    handler.reset();
    app.reset();
    release_detached_heap();
    m_renderer.reset();
    m_renderer_thread_id = std::thread::id();
}

void Fake_Engine::r_browser_created(int browser_id, bool popup) {
    if (!m_renderer) return;
    m_renderer->browsers[browser_id] = make_ref<Render_Browser>(browser_id, popup);
}

void Fake_Engine::r_frame_added(int browser_id, const std::string& frame_id, bool main) {
    if (!m_renderer) return;
    auto it = m_renderer->browsers.find(browser_id);
    // An unknown browser, such as one closed already, gets no frame, and later tasks for that
    // frame find nothing.
    if (it == m_renderer->browsers.end()) return;
    auto frame = make_ref<Render_Frame>(weak_from_this(), it->second, frame_id, main);
    // This closes the reference cycle between browser and frame that r_browser_closed breaks.
    if (main) it->second->m_main = frame;
    m_renderer->frames[frame_id] = frame;
}

void Fake_Engine::r_commit(const std::string& frame_id, const std::string& url) {
    if (!m_renderer) return;
    auto it = m_renderer->frames.find(frame_id);
    if (it == m_renderer->frames.end() || !it->second->m_valid) return;
    auto frame = it->second;
    auto handler = m_renderer->handler;
    // The old context is moved out of the frame and its release is reported before it is disposed
    // of, so the handler can still use it. This happens before m_url changes, so the frame shows
    // the old URL during that call.
    if (auto old = std::move(frame->m_context)) {
        if (handler) handler->on_context_released(frame->m_browser, frame, old);
        old->dispose();
        ++m_contexts_released;
    }
    frame->m_url = url;
    auto context = Fake_JS_Context::create(frame->m_browser, frame);
    frame->m_context = context;
    ++m_contexts_created;
    if (handler) {
        // Makes the new context the current one for the length of the callback, so that the
        // handler can create values and install functions in it. Each push needs its pop, or a
        // later call would find the wrong context.
        Fake_JS_Context::push(context);
        handler->on_context_created(frame->m_browser, frame, context);
        Fake_JS_Context::pop();
    }
}

void Fake_Engine::r_set_url(const std::string& frame_id, const std::string& url) {
    if (!m_renderer) return;
    auto it = m_renderer->frames.find(frame_id);
    // An unknown frame is ignored, since it may have been removed before this task ran.
    if (it != m_renderer->frames.end()) it->second->m_url = url;
}

void Fake_Engine::r_browser_closed(int browser_id) {
    if (!m_renderer) return;
    auto it = m_renderer->browsers.find(browser_id);
    if (it == m_renderer->browsers.end()) return;
    auto browser = it->second;
    // Erased before the callbacks, so a second call for the same browser finds nothing to do.
    m_renderer->browsers.erase(it);
    auto handler = m_renderer->handler;
    // The dash matters: with "1" alone, closing browser 1 would also match frame "12-5" of browser
    // 12.
    std::string prefix = std::to_string(browser_id) + "-";
    for (auto f = m_renderer->frames.begin(); f != m_renderer->frames.end();) {
        if (f->first.rfind(prefix, 0) != 0) {
            ++f;
            continue;
        }
        auto frame = f->second;
        // erase returns the next position, which keeps the loop valid, and the local reference
        // keeps the frame alive through the callback below.
        f = m_renderer->frames.erase(f);
        if (auto context = std::move(frame->m_context)) {
            if (handler) handler->on_context_released(browser, frame, context);
            context->dispose();
            ++m_contexts_released;
        }
        frame->m_valid = false;
    }
    // Breaks the cycle between browser and main frame.
    browser->m_main.reset();
}

void Fake_Engine::r_message(const std::string& frame_id, const std::string& bytes) {
    if (!m_renderer) return;
    auto message = decode_process_message(bytes);
    if (!message) {
        ++m_refused;
        return;
    }
    auto it = m_renderer->frames.find(frame_id);
    // Also without a handler the message counts as vanished, because nobody could receive it.
    if (it == m_renderer->frames.end() || !it->second->m_valid || !m_renderer->handler) {
        ++m_vanished;
        return;
    }
    // Local references keep frame and handler alive for the whole callback, whatever it releases.
    auto frame = it->second;
    auto handler = m_renderer->handler;
    handler->on_process_message_received(frame->m_browser, frame, Process_Id::Browser, message);
}

void Fake_Engine::r_descriptor(const std::string& frame_id, const std::string& name, int descriptor) {
    // Wrapped again so that the early returns below close the descriptor.
    Fd_Owner fd(descriptor);
    if (!m_renderer) return;
    auto it = m_renderer->frames.find(frame_id);
    if (it == m_renderer->frames.end() || !it->second->m_valid || !m_renderer->handler) return;
    auto frame = it->second;
    auto handler = m_renderer->handler;
    // Ownership passes to the handler with this call; its default implementation closes the
    // descriptor.
    handler->on_descriptor_received(frame->m_browser, frame, name, fd.release());
}

bool Fake_Engine::r_run_script(const std::string& frame_id, const std::function<void(Fake_Page&)>& script) {
    if (!m_renderer) return false;
    auto it = m_renderer->frames.find(frame_id);
    // A frame has no context before its first commit, so a script sent too early returns false
    // without running.
    if (it == m_renderer->frames.end() || !it->second->m_context || !it->second->m_context->is_valid()) return false;
    auto context = it->second->m_context;
    Fake_JS_Context::push(context);
    Fake_Page page(context);
    try {
        script(page);
    } catch (const Page_Exception& e) {
        // The exception is noted in the context and the result is still true: true says that the
        // script was run, not that it got to its end. Catching it here also lets the pop below
        // happen.
        context->record_uncaught(e.what());
    }
    Fake_JS_Context::pop();
    return true;
}

}  // namespace com::velmora::cef::fake
