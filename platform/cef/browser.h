// Browsers and frames. A browser shows one page in a window; its frames are the page's main frame and
// sub-frames. The browser-process objects are the engine's; the same interfaces describe the renderer's
// view of a browser and its frames (there the host is absent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cef/process_message.h"
#include "cef/url_request.h"

namespace com::velmora::cef {

class Browser;
class Browser_Host;
class Client;
class Frame;

// Shares storage (cookies, caches) between the browsers that use it.
class Request_Context : public virtual Ref_Counted {
public:
    // The process-wide context; empty while the layer is not initialised.
    static Ref_Ptr<Request_Context> global_context();
    // A new context that shares storage with `other` (empty: with the global one).
    static Ref_Ptr<Request_Context> create_context(Ref_Ptr<Request_Context> other);

    virtual bool is_same(const Request_Context& other) const = 0;
    virtual bool is_sharing_with(const Request_Context& other) const = 0;
    virtual bool is_global() const = 0;
};

enum class Setting_State { Default, Enabled, Disabled };

// Per-browser settings.
struct Browser_Settings {
    uint32_t background_color = 0;   // ARGB; 0 leaves the engine's default
    Setting_State javascript_access_clipboard = Setting_State::Default;
    Setting_State javascript_dom_paste = Setting_State::Default;
};

// What the page asked for when it opened a window; each value counts only when its flag is set.
struct Popup_Features {
    int x = 0;
    bool x_set = false;
    int y = 0;
    bool y_set = false;
    int width = 0;
    bool width_set = false;
    int height = 0;
    bool height_set = false;
    bool is_popup = false;
};

enum class Window_Open_Disposition { Unknown, Current_Tab, New_Foreground_Tab, New_Background_Tab, New_Popup, New_Window };

class Frame : public virtual Ref_Counted {
public:
    // False once the frame is gone (navigated away from, removed, or its browser closed).
    virtual bool is_valid() const = 0;
    virtual bool is_main() const = 0;
    // Unique within the browser process for the life of the process.
    virtual std::string identifier() const = 0;
    virtual std::string url() const = 0;
    virtual Ref_Ptr<Browser> browser() const = 0;
    // Sends a message to the other side (from the browser process: to the frame's renderer; from the
    // renderer: to the browser process). Any thread. A message to a gone frame or browser vanishes.
    virtual void send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) = 0;
    // Starts a request in this frame's context (browser process only); empty when it cannot start.
    virtual Ref_Ptr<URL_Request> create_url_request(Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client) = 0;
    // Hands an open descriptor to the frame's renderer, which receives it under the name; ownership moves
    // with the call (the descriptor is closed when it cannot be delivered). Browser process only.
    virtual void send_descriptor(const std::string& name, int descriptor) = 0;
};

class Browser : public virtual Ref_Counted {
public:
    // Unique among the live browsers of the process; the same number on both sides.
    virtual int identifier() const = 0;
    virtual bool is_same(const Browser& other) const = 0;
    // Empty in the renderer; empty in the browser process once the browser closed.
    virtual Ref_Ptr<Browser_Host> host() const = 0;
    // Empty when the browser has no page (closing, or not yet loaded).
    virtual Ref_Ptr<Frame> main_frame() const = 0;
    virtual bool is_popup() const = 0;
};

// What a file dialog chooses; the numbers are the ones pages pass.
enum class File_Dialog_Mode { Open = 0, Open_Multiple = 1, Open_Folder = 2, Save = 3 };

// Told once, on the UI thread, when a file dialog closes: the chosen paths (UTF-8) in the dialog's order,
// none when the user cancelled.
class File_Dialog_Callback : public virtual Ref_Counted {
public:
    virtual void on_file_dialog_dismissed(std::vector<std::string> paths) = 0;
};

class Browser_Host : public virtual Ref_Counted {
public:
    virtual Ref_Ptr<Browser> browser() const = 0;
    // Closes the browser. Without force the window's close check may refuse; with force it closes.
    virtual void close_browser(bool force) = 0;
    virtual Ref_Ptr<Client> client() const = 0;
    // The native window (X11 window id) that holds the browser; 0 when it has none.
    virtual unsigned long window_handle() const = 0;
    virtual Ref_Ptr<Request_Context> request_context() const = 0;
    // Opens a file dialog for the browser's window and returns at once (UI thread). `accept_filters` are
    // extensions (".ini", matched in any letter case) or MIME types ("text/plain"); none accepts every file.
    // An empty title or default path leaves the dialog's own.
    virtual void run_file_dialog(File_Dialog_Mode mode, const std::string& title, const std::string& default_path,
                                 const std::vector<std::string>& accept_filters,
                                 Ref_Ptr<File_Dialog_Callback> callback) = 0;
};

}  // namespace com::velmora::cef
