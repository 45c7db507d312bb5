// Top-level windows of the WebKit engine: a GtkWindow (undecorated when the delegate asks for no frame)
// holding the browser views; its state comes from the window manager's answers.
#include <algorithm>

#include "cef/log.h"
#include "cef/webkit/app_regions.h"
#include "cef/webkit/webkit_internal.h"

// Last: X11's headers define macros (Bool, None) that would clash with the layer's names.
#include <gdk/gdkx.h>

namespace com::velmora::cef::webkit {

// No widget exists yet: create() builds the window. The engine is held weakly, so a window never
// keeps it alive.
Webkit_Window::Webkit_Window(std::weak_ptr<Webkit_Engine> engine, Ref_Ptr<Window_Delegate> delegate)
    : m_engine(std::move(engine)), m_delegate(std::move(delegate)) {}

Webkit_Window::~Webkit_Window() {
    // Normally gone with destroyed(); a window dropped without it (the engine's end) lets go here.
    if (m_window) {
        // Handlers go first: they carry a raw pointer to this object, and destroying the widget
        // could still emit signals.
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
        g_object_unref(m_window);
    }
}

// Must run before the methods that pass m_window to GTK. The delegate shapes the window first and
// hears of it last, once the window can already take views.
void Webkit_Window::create() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref(m_window);   // GTK owns toplevels; this reference keeps the pointer ours until the end
    if (m_delegate) {
        gtk_window_set_decorated(GTK_WINDOW(m_window), !m_delegate->is_frameless(this));
        // The properties count only when the delegate returns true; empty strings leave GTK's own
        // class and role in place.
        Linux_Window_Properties props;
        if (m_delegate->get_linux_window_properties(this, props)) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            // The X11 class must be set before the window is realised; GTK has no other call for it.
            if (!props.wm_class_name.empty() || !props.wm_class_class.empty()) {
                gtk_window_set_wmclass(GTK_WINDOW(m_window), props.wm_class_name.c_str(), props.wm_class_class.c_str());
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            if (!props.wm_role_name.empty()) gtk_window_set_role(GTK_WINDOW(m_window), props.wm_role_name.c_str());
        }
    }
    // A GtkWindow holds a single child, so this box is what lets it carry several views.
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_state), this);
    // Realising creates the GdkWindow without showing it. Without this step xid() would still
    // return 0 when on_window_created adds views, and their browsers would get 0 as window handle.
    gtk_widget_realize(m_window);
    if (m_delegate) m_delegate->on_window_created(this);
}

// Returns 0 before create(), after destroyed(), and on a display that is not X11, such as Wayland.
unsigned long Webkit_Window::xid() const {
    GdkWindow* w = m_window ? gtk_widget_get_window(m_window) : nullptr;
    return w && GDK_IS_X11_WINDOW(w) ? static_cast<unsigned long>(gdk_x11_window_get_xid(w)) : 0;
}

gboolean Webkit_Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<Webkit_Window*>(self)->close_requested();
    return TRUE;   // the window goes only when its delegate allows it
}

gboolean Webkit_Window::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    // The state changes here, when the event arrives, not in minimize() or maximize(): right after
    // such a call the is_ methods still give the old answer.
    static_cast<Webkit_Window*>(self)->m_state = event->new_window_state;
    return FALSE;
}

// Asks the engine directly, within the delete event, where close() posts the same request. With
// the engine gone the request is dropped.
void Webkit_Window::close_requested() {
    if (auto engine = m_engine.lock()) engine->close_window(Ref_Ptr<Webkit_Window>(this));
}

// Takes the largest width and the largest height independently: views asking for 400x300 and
// 200x500 give 400x500. Views without a delegate do not count.
Size Webkit_Window::minimum_size() const {
    Size min;
    for (auto& child : m_children) {
        auto d = child->delegate();
        if (!d) continue;
        Size s = d->get_minimum_size(child);
        min.width = std::max(min.width, s.width);
        min.height = std::max(min.height, s.height);
    }
    return min;
}

void Webkit_Window::apply_minimum_size() {
    Size min = minimum_size();
    GdkGeometry geometry{};
    geometry.min_width = std::max(min.width, 1);
    geometry.min_height = std::max(min.height, 1);
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void Webkit_Window::add_child_view(Ref_Ptr<Browser_View> view) {
    if (off_ui_thread("add_child_view") || m_closed) return;
    auto* v = dynamic_cast<Webkit_Browser_View*>(view.get());
    // Refuses a view that already has a holder, since a GTK widget can have only one parent, and
    // one whose browser has no widget to pack.
    if (!v || v->holder() || !v->webkit_browser()->view()) return;
    GtkWidget* widget = GTK_WIDGET(v->webkit_browser()->view());
    gtk_box_pack_start(GTK_BOX(m_box), widget, TRUE, TRUE, 0);
    gtk_widget_show(widget);
    // The holder mark blocks a second add; destroyed() clears it, together with the window handle
    // set next.
    v->set_holder(this);
    if (auto browser = v->webkit_browser()) browser->set_window_handle(xid());
    m_children.emplace_back(v);
    apply_minimum_size();
}

void Webkit_Window::show() {
    if (off_ui_thread("show") || m_closed) return;
    // Asked again on showing, because the delegates may answer differently from when their views
    // were added.
    apply_minimum_size();
    gtk_widget_show_all(m_window);
    // Showing brings a minimised window back and gives it the focus: callers show a window to put it in
    // front of the user (a hand-over from a second start, a click on a notification).
    if (m_state & GDK_WINDOW_STATE_ICONIFIED) gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present(GTK_WINDOW(m_window));
}

void Webkit_Window::hide() {
    if (off_ui_thread("hide") || m_closed) return;
    gtk_widget_hide(m_window);
}

void Webkit_Window::minimize() {
    if (off_ui_thread("minimize") || m_closed) return;
    gtk_window_iconify(GTK_WINDOW(m_window));
}

void Webkit_Window::maximize() {
    if (off_ui_thread("maximize") || m_closed) return;
    gtk_window_maximize(GTK_WINDOW(m_window));
}

// Undoes one layer per call, outermost first: a maximised window made fullscreen returns to
// maximised, and a second call, once the state event has arrived, unmaximises it.
void Webkit_Window::restore() {
    if (off_ui_thread("restore") || m_closed) return;
    if (m_state & GDK_WINDOW_STATE_ICONIFIED) {
        gtk_window_deiconify(GTK_WINDOW(m_window));
    } else if (m_state & GDK_WINDOW_STATE_FULLSCREEN) {
        gtk_window_unfullscreen(GTK_WINDOW(m_window));
    } else if (m_state & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    }
}

void Webkit_Window::activate() {
    if (off_ui_thread("activate") || m_closed) return;
    gtk_window_present(GTK_WINDOW(m_window));
}

bool Webkit_Window::is_visible() const { return m_window && !m_closed && gtk_widget_get_visible(m_window); }
bool Webkit_Window::is_minimized() const { return m_state & GDK_WINDOW_STATE_ICONIFIED; }
// GDK keeps the maximised bit while a window is minimised, so both can be set; such a window
// counts only as minimised.
bool Webkit_Window::is_maximized() const { return (m_state & GDK_WINDOW_STATE_MAXIMIZED) && !is_minimized(); }
bool Webkit_Window::is_fullscreen() const { return m_state & GDK_WINDOW_STATE_FULLSCREEN; }

// The state bits can overlap, so the order of the tests decides: minimised wins over fullscreen,
// fullscreen over maximised.
Window_State Webkit_Window::state() const {
    if (is_minimized()) return Window_State::Minimized;
    if (is_fullscreen()) return Window_State::Fullscreen;
    if (is_maximized()) return Window_State::Maximized;
    return Window_State::Normal;
}

void Webkit_Window::set_fullscreen(bool fullscreen) {
    if (off_ui_thread("set_fullscreen") || m_closed) return;
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(m_window));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(m_window));
    }
}

void Webkit_Window::set_bounds(const Rect& bounds) {
    if (off_ui_thread("set_bounds") || m_closed) return;
    Size min = minimum_size();
    // Window managers generally hold a maximised window to their own geometry, so it has to leave
    // that state before the move and resize can take effect.
    if (m_state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(GTK_WINDOW(m_window));
    gtk_window_move(GTK_WINDOW(m_window), bounds.x, bounds.y);
    // GTK accepts only positive sizes, hence the 1. With a minimum of 400x300, a request for
    // 200x600 becomes 400x600.
    gtk_window_resize(GTK_WINDOW(m_window), std::max({bounds.width, min.width, 1}), std::max({bounds.height, min.height, 1}));
}

Rect Webkit_Window::bounds() const {
    if (!m_window || m_closed) return {};
    Rect r;
    gtk_window_get_position(GTK_WINDOW(m_window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(m_window), &r.width, &r.height);
    return r;
}

void Webkit_Window::center_window(const Size& size) {
    if (off_ui_thread("center_window") || m_closed) return;
    Size min = minimum_size();
    // The size is raised to the minimum before the position is worked out; otherwise a window that
    // was enlarged afterwards would sit off centre.
    int width = std::max({size.width, min.width, 1});
    int height = std::max({size.height, min.height, 1});
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkWindow* own = gtk_widget_get_window(m_window);
    // Prefers the monitor the window is on, then the primary one, which a display need not have,
    // then the first.
    GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(display, own) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    // With no monitor at all the area equals the window's size, so the offsets come out as 0,0.
    GdkRectangle area{0, 0, width, height};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    // Centres within the work area, which leaves out panels: 800x600 in a 1920x1040 area starting
    // at 0,30 lands at x = 560, y = 30 + 220 = 250.
    gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void Webkit_Window::set_title(const std::string& title) {
    if (off_ui_thread("set_title") || m_closed) return;
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

std::string Webkit_Window::title() const {
    // GTK returns null while no title is set, and a std::string must not be built from null.
    const char* t = m_window && !m_closed ? gtk_window_get_title(GTK_WINDOW(m_window)) : nullptr;
    return t ? t : "";
}

void Webkit_Window::set_draggable_regions(const std::vector<Draggable_Region>& regions) {
    if (off_ui_thread("set_draggable_regions") || m_closed) return;
    // Replaces the whole list, so an empty one leaves nothing for in_drag_area() to match.
    m_regions = regions;
}

// The namespace prefix is needed: inside the class the plain name finds this member and hides the
// free function.
bool Webkit_Window::in_drag_area(Point point) const { return webkit::in_drag_area(m_regions, point); }

// Gives an edge only where the window has to do its own resizing: a decorated window has a frame
// for that, and a maximised, fullscreen or fixed-size one has no edge to drag.
std::optional<GdkWindowEdge> Webkit_Window::resize_edge(Point point) const {
    if (m_closed || gtk_window_get_decorated(GTK_WINDOW(m_window)) || !gtk_window_get_resizable(GTK_WINDOW(m_window)) ||
        is_maximized() || is_fullscreen()) {
        return std::nullopt;
    }
    return webkit::resize_edge_at({gtk_widget_get_allocated_width(m_window), gtk_widget_get_allocated_height(m_window)},
                                  point);
}

// Hands the drag to the window manager, which needs the button, root coordinates and timestamp of
// the press that started it.
void Webkit_Window::begin_resize_drag(GdkWindowEdge edge, int button, int root_x, int root_y, uint32_t time) {
    if (m_closed) return;
    gtk_window_begin_resize_drag(GTK_WINDOW(m_window), edge, button, root_x, root_y, time);
}

void Webkit_Window::begin_move_drag(int button, int root_x, int root_y, uint32_t time) {
    if (m_closed) return;
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), button, root_x, root_y, time);
}

// The task owns a reference to the window and a weak one to the engine, so either may be let go
// elsewhere before it runs. Posting also keeps the window from being torn down beneath the caller.
void Webkit_Window::close() {
    Ref_Ptr<Webkit_Window> self(this);
    auto weak = m_engine;
    post_task(Thread_Id::UI, [weak, self] {
        if (auto engine = weak.lock()) engine->close_window(self);
    });
}

void Webkit_Window::destroyed(bool callbacks) {
    if (m_closed) return;
    // Set before the delegate is called: a nested destroyed() then returns at once, and the
    // methods that test m_closed do nothing.
    m_closed = true;
    // Clearing the children, the delegate or the engine's entry may release the last other
    // reference; this one keeps the object alive to the end of the method.
    Ref_Ptr<Webkit_Window> keep(this);
    if (callbacks && m_delegate) m_delegate->on_window_destroyed(this);
    // Views can outlive the window, so they must not keep a pointer to it or its X11 handle. The
    // delegate has been called by now and still saw them attached.
    for (auto& child : m_children) {
        child->set_holder(nullptr);
        if (auto browser = child->webkit_browser()) browser->set_window_handle(0);
    }
    m_children.clear();
    m_delegate.reset();
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
    // Null tells the destructor that the widget is already released. The box went with the window,
    // so its pointer is cleared too.
    m_window = nullptr;
    m_box = nullptr;
    if (auto engine = m_engine.lock()) engine->window_destroyed(this);
}

}  // namespace com::velmora::cef::webkit
