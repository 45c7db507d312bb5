// The application's side of one browser: the engine calls its Client for messages, the browser's life,
// new windows, navigations and requests, draggable regions, full screen, permission prompts and the page's
// sound. Every callback has a harmless default. Unless a comment says otherwise, callbacks come on the UI
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cef/browser.h"
#include "cef/geometry.h"
#include "cef/resource_handler.h"

namespace com::velmora::cef {

// Permission kinds a page may ask for (a bit set).
enum Permission_Kind : uint32_t {
    Permission_None = 0,
    Permission_Camera = 1u << 0,
    Permission_Microphone = 1u << 1,
    Permission_Screen_Capture = 1u << 2,
    Permission_Clipboard = 1u << 3,
    Permission_Local_Fonts = 1u << 4,
    Permission_Geolocation = 1u << 5,
    Permission_Notifications = 1u << 6,
    Permission_Storage_Access = 1u << 7,
    Permission_Midi = 1u << 8,
    Permission_Window_Management = 1u << 9,
    Permission_Idle_Detection = 1u << 10,
};

enum class Permission_Result { Accept, Deny, Dismiss, Ignore };

class Permission_Prompt_Callback : public virtual Ref_Counted {
public:
    // Answers the prompt; only the first answer counts. Any thread.
    virtual void answer(Permission_Result result) = 0;
};

enum class Channel_Layout { None, Mono, Stereo, Surround_5_1 };

struct Audio_Parameters {
    Channel_Layout channel_layout = Channel_Layout::None;
    int sample_rate = 0;
    int frames_per_buffer = 0;
};

class Client : public virtual Ref_Counted {
public:
    // A message from a renderer of this browser. True when handled.
    virtual bool on_process_message_received(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Process_Id source,
                                             Ref_Ptr<Process_Message> message) {
        return false;
    }

    // ---- life ----
    virtual void on_after_created(Ref_Ptr<Browser> browser) {}
    // The browser is about to close. False lets the close go on (the window closes with it); true means the
    // application closes the window itself.
    virtual bool do_close(Ref_Ptr<Browser> browser) { return false; }
    // The last callback for the browser; afterwards it has no host and no frames.
    virtual void on_before_close(Ref_Ptr<Browser> browser) {}
    // The process of the browser's page ended (crashed, or ended for its memory): its frames are gone.
    // `reloading`: the engine loads the page again (it does so at most once a minute); else the browser stays
    // without a page. UI thread.
    virtual void on_render_process_terminated(Ref_Ptr<Browser> browser, bool reloading) {}

    // ---- new windows ----
    // The page asks for a new window. True cancels it. When it goes ahead, the popup uses `client` (preset
    // to this client; the application may put another there) and `settings`.
    virtual bool on_before_popup(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, const std::string& target_url,
                                 const std::string& target_frame_name, Window_Open_Disposition disposition,
                                 bool user_gesture, const Popup_Features& features, Ref_Ptr<Client>& client,
                                 Browser_Settings& settings, bool& no_javascript_access) {
        return false;
    }
    // The page asks to open a URL in another tab or window. True cancels it.
    virtual bool on_open_url_from_tab(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, const std::string& target_url,
                                      Window_Open_Disposition disposition, bool user_gesture) {
        return false;
    }

    // ---- navigation and requests ----
    // A frame is about to navigate. True cancels the navigation.
    virtual bool on_before_browse(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<Request> request,
                                  bool user_gesture, bool is_redirect) {
        return false;
    }
    // Every request before it starts, on the IO thread. Return a handler to take the request over; an
    // empty one with disable_default_handling set cancels it; an empty one without lets it go on.
    virtual Ref_Ptr<Resource_Request_Handler> get_resource_request_handler(
        Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<Request> request, bool is_navigation,
        bool is_download, const std::string& request_initiator, bool& disable_default_handling) {
        return nullptr;
    }

    // ---- window ----
    virtual void on_draggable_regions_changed(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame,
                                              const std::vector<Draggable_Region>& regions) {}
    virtual void on_fullscreen_mode_change(Ref_Ptr<Browser> browser, bool fullscreen) {}

    // ---- permissions ----
    // The page of requesting_origin asks for the permissions of the mask. True when the client answers
    // (now or later) through the callback; false leaves the prompt to the engine, which denies it.
    virtual bool on_show_permission_prompt(Ref_Ptr<Browser> browser, uint64_t prompt_id,
                                           const std::string& requesting_origin, uint32_t requested_permissions,
                                           Ref_Ptr<Permission_Prompt_Callback> callback) {
        return false;
    }

    // ---- the page's sound (on an audio thread of the engine) ----
    // True to receive the page's sound instead of the engine playing it; the client may change the
    // parameters (layout, rate) first.
    virtual bool get_audio_parameters(Ref_Ptr<Browser> browser, Audio_Parameters& params) { return false; }
    virtual void on_audio_stream_started(Ref_Ptr<Browser> browser, const Audio_Parameters& params, int channels) {}
    // data holds one array of `frames` float samples per channel.
    virtual void on_audio_stream_packet(Ref_Ptr<Browser> browser, const float** data, int frames, int64_t pts) {}
    virtual void on_audio_stream_stopped(Ref_Ptr<Browser> browser) {}
    virtual void on_audio_stream_error(Ref_Ptr<Browser> browser, const std::string& message) {}
};

}  // namespace com::velmora::cef
