// Frames, browsers and browser views of the WebKit engine.
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cctype>

#include "cef/log.h"
#include "cef/url.h"
#include "cef/webkit/message_variant.h"
#include "cef/webkit/webkit_internal.h"

namespace com::velmora::cef::webkit {
namespace {

// An open descriptor that is closed unless someone takes it.
struct Fd_Owner {
    // Moving leaves -1 behind, so exactly one owner closes the descriptor, even when the closure
    // holding it is destroyed without having run.
    int fd;
    explicit Fd_Owner(int f) : fd(f) {}
    Fd_Owner(Fd_Owner&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd_Owner(const Fd_Owner&) = delete;
    ~Fd_Owner() {
        if (fd >= 0) ::close(fd);
    }
};

// One reference of a GVariant, for closures that may be destroyed unrun on another thread.
struct Variant_Owner {
    GVariant* v;
    // g_variant_ref_sink() turns the floating reference of a new variant into one owned here.
    // GVariant counts references atomically, so the last one may be dropped on another thread.
    explicit Variant_Owner(GVariant* variant) : v(variant ? g_variant_ref_sink(variant) : nullptr) {}
    Variant_Owner(Variant_Owner&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    Variant_Owner(const Variant_Owner&) = delete;
    ~Variant_Owner() {
        if (v) g_variant_unref(v);
    }
};

// Runs the work on the UI thread: at once when already there, else posted (in the poster's order).
void on_ui(Once_Closure work) {
    if (currently_on(Thread_Id::UI)) {
        work.run();
    } else {
        post_task(Thread_Id::UI, std::move(work));
    }
}

}  // namespace

// True means that the caller must give up: the call is logged and not passed on to the UI thread.
bool off_ui_thread(const char* what) {
    if (currently_on(Thread_Id::UI)) return false;
    write_log(Log_Severity::Error, std::string("Window call off the UI thread ignored: ") + what);
    return true;
}

// Empty for an address that does not parse and for an opaque origin, which parse_url() reports as
// "null".
std::string origin_of(const std::string& url) {
    URL_Parts parts;
    if (!parse_url(url, parts) || parts.origin == "null") return {};
    return parts.origin;
}

// ---- Webkit_Frame ----

bool Webkit_Frame::is_valid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

std::string Webkit_Frame::url() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_url;
}

Ref_Ptr<Browser> Webkit_Frame::browser() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_browser;
}

void Webkit_Frame::set_url(std::string url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_url = std::move(url);
}

// Keeps the reference to the browser, unlike detach().
void Webkit_Frame::invalidate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_valid = false;
}

// Frame and browser hold references to each other, the browser through m_frames. Clearing
// m_browser here breaks that circle; without it neither would be freed.
void Webkit_Frame::detach() {
    Ref_Ptr<Webkit_Browser> browser;   // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    m_valid = false;
    browser = std::move(m_browser);
}

void Webkit_Frame::send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) {
    auto engine = m_engine.lock();
    if (!engine || !message || target != Process_Id::Renderer) return;
    // Converted on the caller's thread, so the posted task carries only the finished variant and
    // not the message.
    Variant_Owner variant(message_to_variant(m_id, *message, default_message_limits()));
    if (!variant.v) return;
    Ref_Ptr<Webkit_Frame> self(this);
    on_ui([engine, self, variant = std::move(variant)] {
        auto browser = self->browser();
        // Tested when the task runs, because the frame may have gone while it waited. The engine
        // is told of a message lost this way.
        if (!self->is_valid() || !browser) {
            engine->message_vanished();
            return;
        }
        engine->send_to_page(Ref_Ptr<Webkit_Browser>(static_cast<Webkit_Browser*>(browser.get())),
                             webkit_user_message_new(kProcessMessage, variant.v));
    });
}

Ref_Ptr<URL_Request> Webkit_Frame::create_url_request(Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client) {
    // The engine may be gone by now; start_frame_url_request() takes the null and refuses the
    // request.
    return start_frame_url_request(m_engine.lock(), Ref_Ptr<Webkit_Frame>(this), std::move(request), std::move(client));
}

void Webkit_Frame::send_descriptor(const std::string& name, int descriptor) {
    // Owns the descriptor from the first line, so it is closed on the early returns too. The
    // caller must not close it or use it afterwards.
    Fd_Owner fd(descriptor);
    auto engine = m_engine.lock();
    if (!engine || !is_valid() || descriptor < 0) return;
    Ref_Ptr<Webkit_Frame> self(this);
    on_ui([engine, self, name, fd = std::move(fd)] {
        auto browser = self->browser();
        if (!self->is_valid() || !browser) return;
        GUnixFDList* list = g_unix_fd_list_new();
        GError* error = nullptr;
        if (g_unix_fd_list_append(list, fd.fd, &error) < 0) {   // appends a duplicate; ours closes with fd
            write_log(Log_Severity::Warning, std::string("Descriptor not sent: ") + error->message);
            g_error_free(error);
            g_object_unref(list);
            return;
        }
        // The message carries WebKit's frame id and the name. GVariant strings must be valid
        // UTF-8, hence the conversion.
        GVariant* params = g_variant_new("(ts)", static_cast<guint64>(self->webkit_id()), valid_utf8(name).c_str());
        WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kDescriptor, params, list);
        // The message holds its own reference to the list.
        g_object_unref(list);
        engine->send_to_page(Ref_Ptr<Webkit_Browser>(static_cast<Webkit_Browser*>(browser.get())), message);
    });
}

// ---- Webkit_Browser ----

Webkit_Browser::Webkit_Browser(std::weak_ptr<Webkit_Engine> engine, int id, Ref_Ptr<Client> client,
                               const Browser_Settings& settings, Ref_Ptr<Request_Context> context, bool popup,
                               WebKitWebView* view)
    : m_engine(std::move(engine)), m_id(id), m_client(std::move(client)), m_settings(settings),
      m_context(std::move(context)), m_popup(popup), m_view(view) {}

Ref_Ptr<Browser_Host> Webkit_Browser::host() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Null once closed, but still available while closing.
    return m_closed ? nullptr : Ref_Ptr<Browser_Host>(const_cast<Webkit_Browser*>(this));
}

Ref_Ptr<Frame> Webkit_Browser::main_frame() const { return main_webkit_frame(); }

Ref_Ptr<Webkit_Frame> Webkit_Browser::main_webkit_frame() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no main frame m_main_id is 0, an id announce_frame() does not accept, so the lookup
    // finds nothing.
    auto it = m_frames.find(m_main_id);
    return it == m_frames.end() ? nullptr : it->second;
}

Ref_Ptr<Webkit_Frame> Webkit_Browser::frame(uint64_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_frames.find(id);
    return it == m_frames.end() ? nullptr : it->second;
}

Ref_Ptr<Client> Webkit_Browser::client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

bool Webkit_Browser::is_closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

bool Webkit_Browser::is_closing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closing || m_closed;
}

void Webkit_Browser::set_closing() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
}

namespace {

// ".ini" matches "x.INI" too: GTK's patterns are case-sensitive, so each letter becomes a bracket of both cases.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// Carries the callback through the signal's user data; on_file_dialog_response() takes it over and
// deletes it.
struct Open_Dialog {
    Ref_Ptr<File_Dialog_Callback> callback;
};

// Ends the dialog whatever the response: drops the reference from gtk_file_chooser_native_new()
// and calls the callback, with no paths if the user cancelled.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Open_Dialog> open(static_cast<Open_Dialog*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            // Null for a file without a local path, which is left out of the result.
            if (char* path = g_file_get_path(G_FILE(item->data))) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_slist_free_full(files, g_object_unref);
    }
    g_object_unref(dialog);
    if (open->callback) open->callback->on_file_dialog_dismissed(std::move(paths));
}

}  // namespace

void Webkit_Browser::run_file_dialog(File_Dialog_Mode mode, const std::string& title, const std::string& default_path,
                                     const std::vector<std::string>& accept_filters,
                                     Ref_Ptr<File_Dialog_Callback> callback) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (mode == File_Dialog_Mode::Open_Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (mode == File_Dialog_Mode::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkWindow* parent = nullptr;
    if (m_view) {
        // For a view outside any window this returns the topmost widget, which need not be a
        // window, hence the test.
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(m_view));
        if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, mode == File_Dialog_Mode::Open_Multiple);
    if (mode == File_Dialog_Mode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!default_path.empty()) {
        // A trailing '/' marks a folder. When saving, "/home/u/a.txt" is split into the folder
        // "/home/u" and the suggested name "a.txt"; if the folder does not exist, the name is
        // still suggested.
        const std::string directory = default_path.back() == '/' ? default_path : std::string();
        if (mode == File_Dialog_Mode::Save && directory.empty()) {
            gchar* base = g_path_get_basename(default_path.c_str());
            gchar* folder = g_path_get_dirname(default_path.c_str());
            if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(base);
            g_free(folder);
        } else if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, default_path.c_str());
        }
    }
    // All accepted kinds go into one filter, so a file matching any of them is shown. If the list
    // is empty or holds only empty entries, no filter is added.
    GtkFileFilter* filter = nullptr;
    for (const auto& accepted : accept_filters) {
        if (accepted.empty()) continue;
        if (!filter) filter = gtk_file_filter_new();
        // ".png" is taken as an extension in any case, "image/png" as a MIME type, and anything
        // else, such as "*.txt", as a pattern used as it is.
        if (accepted.front() == '.') {
            gtk_file_filter_add_pattern(filter, any_case_pattern(accepted).c_str());
        } else if (accepted.find('/') != std::string::npos) {
            gtk_file_filter_add_mime_type(filter, accepted.c_str());
        } else {
            gtk_file_filter_add_pattern(filter, accepted.c_str());
        }
    }
    if (filter) gtk_file_chooser_add_filter(chooser, filter);   // the chooser takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    auto* open = new Open_Dialog{std::move(callback)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), open);
    // Returns at once; the choice arrives later through the response signal.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Webkit_Browser::close_browser(bool force) {
    Ref_Ptr<Webkit_Browser> self(this);
    auto weak = m_engine;
    // Posted even from the UI thread, so the browser is not closed in the middle of its caller.
    // The engine is held weakly and may be gone by then, in which case nothing happens.
    post_task(Thread_Id::UI, [weak, self, force] {
        if (auto engine = weak.lock()) engine->close_browser(self, force);
    });
}

// Returns the frame with this id, creating it if it is new. Null means refused: the browser is
// closed, the id is 0, or a known id changed between main and sub-frame. With main frame 5,
// announcing 9 as main leaves 9 as m_main_id and frame 5 removed and detached.
Ref_Ptr<Webkit_Frame> Webkit_Browser::announce_frame(uint64_t id, bool main, const std::string& url) {
    Ref_Ptr<Webkit_Frame> replaced;   // ends outside the lock
    Ref_Ptr<Webkit_Frame> frame;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed || id == 0) return nullptr;
        auto it = m_frames.find(id);
        if (it != m_frames.end()) {
            if (it->second->is_main() != main) return nullptr;
            frame = it->second;
        } else {
            frame = make_ref<Webkit_Frame>(m_engine, Ref_Ptr<Webkit_Browser>(this), id, main);
            m_frames[id] = frame;
            if (main) {
                auto old = m_frames.find(m_main_id);
                if (old != m_frames.end()) {
                    replaced = old->second;
                    m_frames.erase(old);
                }
                m_main_id = id;
            }
        }
    }
    // The frame has its own mutex, taken only after the browser's is released, so the two are not
    // nested here.
    frame->set_url(url);
    if (replaced) replaced->detach();
    return frame;
}

void Webkit_Browser::frame_gone(uint64_t id) {
    Ref_Ptr<Webkit_Frame> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_frames.find(id);
        // An id that is unknown or already removed is ignored.
        if (it == m_frames.end()) return;
        gone = it->second;
        m_frames.erase(it);
        if (id == m_main_id) m_main_id = 0;
    }
    gone->detach();
}

void Webkit_Browser::end_frames() {
    std::map<uint64_t, Ref_Ptr<Webkit_Frame>> frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The map is emptied under the lock, then the frames are detached from the local copy, so
        // lookups in between find no frame.
        frames.swap(m_frames);
        m_main_id = 0;
    }
    for (auto& [id, f] : frames) f->detach();
}

bool Webkit_Browser::take_crash_reload(std::chrono::steady_clock::time_point now) {
    // Only a granted reload moves the time. After one at 0 s, a crash at 30 s is refused and one
    // at 60 s is granted.
    if (m_crash_reload && now - *m_crash_reload < std::chrono::minutes(1)) return false;
    m_crash_reload = now;
    return true;
}

// Marks the browser closed, lets go of its client and frames, and hands the view to the caller. A
// second call returns null.
WebKitWebView* Webkit_Browser::finish() {
    Ref_Ptr<Client> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before end_frames(), so that announce_frame() cannot add a frame after the map has
        // been emptied.
        m_closed = true;
        m_closing = true;
        client = std::move(m_client);
    }
    end_frames();
    m_window_handle = 0;
    return std::exchange(m_view, nullptr);
}

// ---- Webkit_Browser_View ----

void Webkit_Browser_View::request_focus() {
    if (off_ui_thread("request_focus")) return;
    // view() is null once finish() has handed the view out.
    if (WebKitWebView* view = m_browser->view()) gtk_widget_grab_focus(GTK_WIDGET(view));
}

bool Webkit_Browser_View::convert_point_to_window(Point& point) const {
    if (off_ui_thread("convert_point_to_window")) return false;
    WebKitWebView* view = m_browser->view();
    if (!m_window || !view) return false;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    int x = 0, y = 0;
    // The point changes only on success. With the view 40 pixels below the top of its window, (10,
    // 5) becomes (10, 45).
    if (!gtk_widget_is_toplevel(top) || !gtk_widget_translate_coordinates(GTK_WIDGET(view), top, point.x, point.y, &x, &y)) {
        return false;
    }
    point = {x, y};
    return true;
}

Ref_Ptr<Window> Webkit_Browser_View::window() const { return Ref_Ptr<Window>(m_window); }

}  // namespace com::velmora::cef::webkit
