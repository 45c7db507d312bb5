// Top-level windows and the browser view they hold. The application draws its own title bar: windows ask
// their delegate whether to have a frame, whether they may close and which properties they carry. All
// calls and callbacks run on the UI thread; calls on a window that is gone do nothing.
#pragma once

#include <string>
#include <vector>

#include "cef/browser.h"
#include "cef/geometry.h"

namespace com::velmora::cef {

class Browser_View;
class Window;

// Properties a window carries for the desktop (application id, X11 class and role).
struct Linux_Window_Properties {
    std::string wayland_app_id;
    std::string wm_class_class;
    std::string wm_class_name;
    std::string wm_role_name;
};

class Browser_View_Delegate : public virtual Ref_Counted {
public:
    // The view's minimum size (0 x 0 for none); asked whenever the window lays out.
    virtual Size get_minimum_size(Ref_Ptr<Browser_View> view) { return {}; }
    // The page of `view` opened a popup shown by `popup_view`. True when the application gives it a
    // window; false lets the engine make a plain window for it.
    virtual bool on_popup_browser_view_created(Ref_Ptr<Browser_View> view, Ref_Ptr<Browser_View> popup_view,
                                               bool is_devtools) {
        return false;
    }
};

class Window_Delegate : public virtual Ref_Counted {
public:
    // The native window exists (called from within Window::create_top_level).
    virtual void on_window_created(Ref_Ptr<Window> window) {}
    // The native window is gone; the last callback.
    virtual void on_window_destroyed(Ref_Ptr<Window> window) {}
    virtual bool is_frameless(Ref_Ptr<Window> window) { return false; }
    // The window is asked to close (by the user or by a close that is not forced). False keeps it open.
    virtual bool can_close(Ref_Ptr<Window> window) { return true; }
    // A key event the page did not take; true when handled.
    virtual bool on_key_event(Ref_Ptr<Window> window, int key_code, bool pressed) { return false; }
    // Fills the properties and returns true to have them set on the window.
    virtual bool get_linux_window_properties(Ref_Ptr<Window> window, Linux_Window_Properties& properties) {
        return false;
    }
};

class Browser_View : public virtual Ref_Counted {
public:
    // Creates the browser and its view; the browser exists when this returns, and its client hears
    // on_after_created. Empty when the layer is not initialised.
    static Ref_Ptr<Browser_View> create(Ref_Ptr<Client> client, const std::string& url, const Browser_Settings& settings,
                                        Ref_Ptr<Request_Context> request_context,
                                        Ref_Ptr<Browser_View_Delegate> delegate);
    // The view that shows the browser, empty when none.
    static Ref_Ptr<Browser_View> for_browser(Ref_Ptr<Browser> browser);

    virtual Ref_Ptr<Browser> browser() const = 0;
    virtual Ref_Ptr<Browser_View_Delegate> delegate() const = 0;
    virtual void set_id(int id) = 0;
    virtual int id() const = 0;
    virtual void request_focus() = 0;
    // Converts a point in view coordinates to coordinates of the window that holds the view; false when
    // the view is in no window.
    virtual bool convert_point_to_window(Point& point) const = 0;
    // The window that holds the view, empty when none.
    virtual Ref_Ptr<Window> window() const = 0;
};

enum class Window_State { Normal, Minimized, Maximized, Fullscreen };

class Window : public virtual Ref_Counted {
public:
    // Creates a top-level window; the delegate hears on_window_created before this returns.
    static Ref_Ptr<Window> create_top_level(Ref_Ptr<Window_Delegate> delegate);

    virtual void add_child_view(Ref_Ptr<Browser_View> view) = 0;
    // Shows the window; a minimised one comes back, and the window takes the focus.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void restore() = 0;
    virtual void activate() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual Window_State state() const = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    // Screen coordinates.
    virtual void set_bounds(const Rect& bounds) = 0;
    virtual Rect bounds() const = 0;
    // Gives the window the size and puts it in the middle of its screen.
    virtual void center_window(const Size& size) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual std::string title() const = 0;
    // Window coordinates.
    virtual void set_draggable_regions(const std::vector<Draggable_Region>& regions) = 0;
    virtual void set_id(int id) = 0;
    virtual int id() const = 0;
    // Asks the delegate (can_close) and closes the window and its browsers when allowed.
    virtual void close() = 0;
    virtual bool is_closed() const = 0;
};

}  // namespace com::velmora::cef
