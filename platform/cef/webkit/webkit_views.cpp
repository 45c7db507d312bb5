// Browsers and windows of the WebKit engine, and what WebKit tells about them: navigations, new windows,
// permission requests, full screen, closing, the module's messages and the draggable regions.
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "cef/log.h"
#include "cef/schemes.h"
#include "cef/url.h"
#include "cef/webkit/app_regions.h"
#include "cef/webkit/message_variant.h"
#include "cef/webkit/request_question.h"
#include "cef/webkit/web_process_end.h"
#include "cef/webkit/webkit_internal.h"

namespace com::velmora::cef::webkit {
namespace {

// Answers a permission request of the page once; a callback dropped unanswered denies it.
class Permission_Callback final : public Permission_Prompt_Callback {
public:
    // The callback takes its own reference on the request, so the application may answer long
    // after the signal handler that created it has returned. That reference is given back once, by
    // whichever of answer() and the destructor takes the pointer out of m_request.
    explicit Permission_Callback(WebKitPermissionRequest* request)
        : m_request(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))) {}
    ~Permission_Callback() override {
        // The last reference may go on any thread; WebKit's object is answered and released on the UI thread.
        if (WebKitPermissionRequest* r = m_request.exchange(nullptr)) {
            // The lambda captures the raw pointer and not this, because the callback object is
            // gone by the time the task runs.
            if (!post_task(Thread_Id::UI, [r] {
                    webkit_permission_request_deny(r);
                    g_object_unref(r);
                })) {
                // A refused post means the lambda never runs, so the reference it would have
                // released is dropped here; otherwise the request would leak.
                g_object_unref(r);
            }
        }
    }
    // The atomic exchange decides who answers: the first call gets the pointer, and a second call,
    // or the destructor after it, finds null and does nothing. Any result other than Accept is a
    // denial.
    void answer(Permission_Result result) override {
        WebKitPermissionRequest* r = m_request.exchange(nullptr);
        if (!r) return;
        bool allow = result == Permission_Result::Accept;
        if (!post_task(Thread_Id::UI, [r, allow] {
                if (allow) {
                    webkit_permission_request_allow(r);
                } else {
                    webkit_permission_request_deny(r);
                }
                g_object_unref(r);
            })) {
            g_object_unref(r);
        }
    }

private:
    // Holds one reference until it is answered, null afterwards. It is atomic because an answer
    // and the last release may come from different threads.
    std::atomic<WebKitPermissionRequest*> m_request;
};

// The layer's kinds of a permission request; 0 for kinds it has none of.
uint32_t permission_kinds(WebKitPermissionRequest* request) {
    // One media request can ask for several devices, so the bits add up: a video call gives
    // Permission_Microphone | Permission_Camera. The other kinds below map to a single value each.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        uint32_t mask = 0;
        if (webkit_user_media_permission_is_for_audio_device(media)) mask |= Permission_Microphone;
        if (webkit_user_media_permission_is_for_video_device(media)) mask |= Permission_Camera;
        if (webkit_user_media_permission_is_for_display_device(media)) mask |= Permission_Screen_Capture;
        return mask;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Permission_Geolocation;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Permission_Notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Permission_Clipboard;
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return Permission_Storage_Access;
    // on_permission() denies such a request itself and does not ask the client.
    return Permission_None;
}

// The switch assigns the base kind and the redirect flag is added after it, so the flag survives
// whatever case was taken: a clicked link that the server redirects gives Transition_Link |
// Transition_Server_Redirect_Flag. Types without a case, such as a load the application starts,
// stay Transition_Explicit.
uint32_t transition_of(WebKitNavigationAction* action) {
    uint32_t t = Transition_Explicit;
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: t = Transition_Link; break;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: t = Transition_Form_Submit; break;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: t = Transition_Explicit | Transition_Forward_Back_Flag; break;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: t = Transition_Reload; break;
    default: break;
    }
    if (webkit_navigation_action_is_redirect(action)) t |= Transition_Server_Redirect_Flag;
    return t;
}

// Copies what the client may look at in on_before_browse() into a new Request; the WebKit request
// is only read and stays the caller's.
Ref_Ptr<Request> request_of(WebKitURIRequest* uri_request, uint32_t transition) {
    auto request = Request::create();
    request->set_url(webkit_uri_request_get_uri(uri_request));
    // WebKit gives no method for a request that is not HTTP; the Request then keeps the method it
    // was created with.
    if (const char* method = webkit_uri_request_get_http_method(uri_request)) request->set_method(method);
    request->set_header_map(header_map_of(webkit_uri_request_get_http_headers(uri_request)));
    request->set_transition_type(transition);
    request->set_resource_type(Resource_Type::Main_Frame);
    // Reads the URL back from the request, so it must come after set_url(). A main frame is its
    // own first party.
    request->set_first_party_for_cookies(request->url());
    return request;
}

// Closes the descriptors a user message from the web process carries: the browser process takes none.
void close_descriptors(WebKitUserMessage* message) {
    GUnixFDList* list = webkit_user_message_get_fd_list(message);
    if (!list || g_unix_fd_list_get_length(list) == 0) return;
    int n = 0;
    // Stealing empties the list and makes this function the owner of both the descriptors and the
    // array: each descriptor needs its close() and the array its g_free().
    int* fds = g_unix_fd_list_steal_fds(list, &n);
    for (int i = 0; i < n; ++i) ::close(fds[i]);
    g_free(fds);
    write_log(Log_Severity::Warning, "Descriptors from the web process closed unread");
}

}  // namespace

// ---- browsers ----

Ref_Ptr<Webkit_Browser> Webkit_Engine::make_browser(Ref_Ptr<Client> client, const Browser_Settings& settings,
                                                    Ref_Ptr<Request_Context> context, WebKitWebView* related) {
    // A new content manager for each view, also for popups. on_app_regions() depends on this: it
    // receives only the manager and finds the browser by it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script runs in the top frame only and in a script world of its own. The message handler
    // below has to be registered in that same world, or the script would not find it.
    WebKitUserScript* script = webkit_user_script_new_for_world(kAppRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                                kAppRegionWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kAppRegionHandler, kAppRegionWorld);
    // The signal's detail, after the two colons, is the handler's name, so other handlers'
    // messages would not arrive here. The engine is the user data by which finish_browser() later
    // disconnects it.
    g_signal_connect(content, (std::string("script-message-received::") + kAppRegionHandler).c_str(),
                     G_CALLBACK(on_app_regions), this);

    WebKitSettings* web_settings = webkit_settings_new();
    // Frames end when left, so their script contexts end with them (no page cache keeps them).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_settings_set_enable_page_cache(web_settings, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (settings.javascript_access_clipboard != Setting_State::Default) {
        // Default leaves WebKit's own setting untouched; only an explicit Enabled or Disabled is
        // passed on.
        webkit_settings_set_javascript_can_access_clipboard(web_settings,
                                                            settings.javascript_access_clipboard == Setting_State::Enabled);
    }
    if (m_config.software_rendering) {
        webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Without m_autoplay, media may still start by itself as long as it is muted. The policy is
    // fixed when the view is constructed.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", m_autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);

    // Factories the application registered after the start serve this view's requests too.
    if (m_web_context) register_factory_schemes(m_web_context, weak_from_this(), m_scheme_names);
    // A related view shares the web context and web process of its opener, which script access
    // between the two needs, so the context is named only for a view that stands alone.
    gpointer object = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content, "settings", web_settings, "website-policies", policies, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager",
                                             content, "settings", web_settings, "website-policies", policies, nullptr);
    // The view has taken its own references to these three objects, so the ones from their
    // creation are given back.
    g_object_unref(content);
    g_object_unref(web_settings);
    g_object_unref(policies);
    // A new GTK widget has a floating reference. Sinking it makes it a real one that outlives any
    // container the view is put in or taken from; finish_browser() releases it.
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(G_OBJECT(object)));
    if (settings.background_color != 0) {
        uint32_t c = settings.background_color;
        // The colour is packed as alpha, red, green, blue from the top byte down, and GdkRGBA
        // wants fractions: 0x80FF0000 becomes red 1.0, green 0, blue 0 and alpha 128/255, about
        // 0.5. The value 0 as a whole means that no colour was set.
        GdkRGBA rgba{((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
    }
    // The page's id is the browser's number on both sides.
    int id = static_cast<int>(webkit_web_view_get_page_id(view));
    auto browser = make_ref<Webkit_Browser>(weak_from_this(), id, std::move(client), settings,
                                            context ? context : global_request_context(), related != nullptr, view);
    // Nothing is loading yet, so no page signal can arrive before the browser is entered in
    // m_browsers below. Handlers look the browser up there and ignore a view they do not find.
    connect_view(view);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_browsers[id] = browser;
    }
    update_cors(browser, "");
    return browser;
}

// The view is kept under its browser's number, and m_views holds a reference to it until
// finish_browser() takes it out. The browser must therefore still be open when this is called.
Ref_Ptr<Webkit_Browser_View> Webkit_Engine::make_view(Ref_Ptr<Webkit_Browser> browser,
                                                      Ref_Ptr<Browser_View_Delegate> delegate) {
    auto view = make_ref<Webkit_Browser_View>(browser, std::move(delegate));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_views[browser->identifier()] = view;
    return view;
}

// Every handler gets the engine as its user data. finish_browser() removes them all with one call
// that matches this pointer, so a handler connected with other data would stay connected past the
// browser's end.
void Webkit_Engine::connect_view(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view, "close", G_CALLBACK(on_close), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
    g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
}

Ref_Ptr<Browser_View> Webkit_Engine::create_browser_view(Ref_Ptr<Client> client, const std::string& url,
                                                         const Browser_Settings& settings,
                                                         Ref_Ptr<Request_Context> request_context,
                                                         Ref_Ptr<Browser_View_Delegate> delegate) {
    // The web context is what a view without an opener is built on, so without it there is nothing
    // to create.
    if (!m_web_context) {
        write_log(Log_Severity::Error, "No display: no browser can open");
        return nullptr;
    }
    auto browser = make_browser(std::move(client), settings, std::move(request_context), nullptr);
    auto view = make_view(browser, std::move(delegate));
    std::string target = url.empty() ? "about:blank" : url;
    // The caller gets the view back before the client hears of the browser, and can place it in a
    // window first. The task holds a reference to the browser, which may have been closed in the
    // meantime.
    post_task(Thread_Id::UI, [browser, target] {
        if (browser->is_closed()) return;
        // The client learns of the browser before its first load starts, so on_before_browse()
        // does not come for a browser it has not been told about.
        if (auto client = browser->client()) client->on_after_created(browser);
        // The view is asked for only now because on_after_created() may have closed the browser.
        if (WebKitWebView* v = browser->view()) webkit_web_view_load_uri(v, target.c_str());
    });
    return view;
}

// Null once the browser is finished, since finish_browser() removes its view from the map.
Ref_Ptr<Browser_View> Webkit_Engine::browser_view_for(Ref_Ptr<Browser> browser) {
    return view_of(browser->identifier());
}

Ref_Ptr<Window> Webkit_Engine::create_top_level_window(Ref_Ptr<Window_Delegate> delegate) {
    if (!m_have_display) {
        write_log(Log_Severity::Error, "No display: no window can open");
        return nullptr;
    }
    auto window = make_ref<Webkit_Window>(weak_from_this(), std::move(delegate));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The engine's reference keeps the window alive until window_destroyed() removes it. It is
        // listed before create() runs, and the lock is released by then, so create() may call back
        // into the engine.
        m_windows.push_back(window);
    }
    window->create();
    return window;
}

// Signal handlers use this to get from the widget to the browser. It takes m_mutex, which is not
// recursive, so a caller must not hold it. Null means that the view is unknown or its browser has
// been finished.
Ref_Ptr<Webkit_Browser> Webkit_Engine::browser_for_view(WebKitWebView* view) const {
    // A null view must not reach the loop, where it would match a browser whose own view() is
    // null.
    if (!view) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [id, b] : m_browsers) {
        if (b->view() == view) return b;
    }
    return nullptr;
}

// Returns a counted reference taken under the lock, so the browser stays alive for the caller even
// if another thread removes it from the map right after.
Ref_Ptr<Webkit_Browser> Webkit_Engine::browser(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_browsers.find(id);
    return it == m_browsers.end() ? nullptr : it->second;
}

Ref_Ptr<Webkit_Browser_View> Webkit_Engine::view_of(int browser_id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_views.find(browser_id);
    return it == m_views.end() ? nullptr : it->second;
}

// Takes the message over in either case, so the caller must not touch it afterwards. One that
// cannot be delivered is freed here and counted in m_vanished.
void Webkit_Engine::send_to_page(Ref_Ptr<Webkit_Browser> browser, WebKitUserMessage* message) {
    WebKitWebView* view = browser ? browser->view() : nullptr;
    if (!view || browser->is_closed()) {
        // A new message has a floating reference; it has to be sunk before the unref, which then
        // frees it.
        g_object_ref_sink(message);
        g_object_unref(message);   // its descriptors close with it
        ++m_vanished;
        return;
    }
    // The null callback says that no reply is awaited.
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

// ---- closing ----

void Webkit_Engine::close_browser(Ref_Ptr<Webkit_Browser> browser, bool force) {
    // A second request while the first is under way does nothing, which also stops a client that
    // closes the browser again from inside do_close().
    if (browser->is_closing()) return;
    auto view = view_of(browser->identifier());
    // The counted reference keeps the window alive through the client's callbacks below, any of
    // which may let go of it.
    Ref_Ptr<Webkit_Window> window(view ? view->holder() : nullptr);
    // Asked before set_closing(), so a refusal leaves the browser open and a later attempt asks
    // again. With force the question is skipped.
    if (!force && window && window->delegate() && !window->delegate()->can_close(window)) return;
    browser->set_closing();
    auto client = browser->client();
    // On true the browser stays open but marked as closing. close_browser() will not act on it
    // again; it ends when its window goes through close_window(), which sees the mark and does not
    // ask do_close() a second time.
    if (client && client->do_close(browser)) return;   // the application closes the window
    finish_browser(browser, true);
    if (window && !window->is_closed()) {
        // A window goes with its last open browser: with two children of which one is still open
        // it stays, and it is destroyed when that one closes too.
        bool others = false;
        for (auto& child : window->children()) others |= !child->webkit_browser()->is_closed();
        if (!others) window->destroyed(true);
    }
}

// Closes the window with all browsers in it. The delegate can refuse only here, before any browser
// is touched; after that there is no way back.
void Webkit_Engine::close_window(Ref_Ptr<Webkit_Window> window) {
    if (window->is_closed()) return;
    if (window->delegate() && !window->delegate()->can_close(window)) return;
    for (auto& child : window->children()) {
        auto b = child->webkit_browser();
        if (b->is_closed()) continue;
        bool was_closing = b->is_closing();
        b->set_closing();
        if (!was_closing) {
            // The answer is not used: the window is going anyway, so the client cannot hold back
            // one of its browsers. The call still gives it the notice that close_browser() would
            // have given.
            if (auto client = b->client()) client->do_close(b);
        }
        finish_browser(b, true);
    }
    window->destroyed(true);
}

void Webkit_Engine::window_destroyed(Webkit_Window* window) {
    // Declared before the lock, so it is destroyed after the lock is released. If this is the last
    // reference, the window's destructor runs without m_mutex held and can call the engine without
    // a deadlock.
    Ref_Ptr<Webkit_Window> gone;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [window](auto& w) { return w.get() == window; });
    if (it != m_windows.end()) {
        gone = std::move(*it);
        m_windows.erase(it);
    }
}

// The one place where a browser leaves the engine. It tells the client, removes all that is filed
// under the browser's number, and destroys the widget, in that order. A second call returns at
// once.
void Webkit_Engine::finish_browser(Ref_Ptr<Webkit_Browser> browser, bool callbacks) {
    if (browser->is_closed()) return;
    auto client = browser->client();
    // Comes before the maps are cleared, so the client can still look up the browser and its view
    // from inside this callback.
    if (callbacks && client) client->on_before_close(browser);
    int id = browser->identifier();
    // Like the channels, the view is moved out of the engine's containers under the lock and let
    // go after it, so no destructor of theirs runs with m_mutex held.
    Ref_Ptr<Webkit_Browser_View> view;
    std::vector<Ref_Ptr<Request_Channel>> channels;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_views.find(id);
        if (it != m_views.end()) {
            view = it->second;
            m_views.erase(it);
        }
        m_browsers.erase(id);
        // Erasing invalidates the iterator, so the loop goes on from the one erase() returns, here
        // and for the channels below.
        for (auto it = m_take_overs.begin(); it != m_take_overs.end();) {
            it = it->second.browser_id == id ? m_take_overs.erase(it) : std::next(it);
        }
        for (auto it = m_channels.begin(); it != m_channels.end();) {
            if ((*it)->browser_id() == id) {
                channels.push_back(std::move(*it));
                it = m_channels.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Called without the lock, since stopping a channel may lead back into the engine.
    for (auto& c : channels) c->stop();
    if (WebKitWebView* v = browser->finish()) {
        // Disconnected before the widget is destroyed, so signals raised by the destruction do not
        // reach the engine for a browser it no longer lists. The content manager is reached
        // through the view and must be handled while the view still exists.
        g_signal_handlers_disconnect_by_data(v, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v), this);
        gtk_widget_destroy(GTK_WIDGET(v));
        // Gives back the reference make_browser() took by sinking; gtk_widget_destroy() only takes
        // the widget out of its container and drops GTK's hold on it.
        g_object_unref(v);
    }
}

// ---- what WebKit tells ----

void Webkit_Engine::update_cors(Ref_Ptr<Webkit_Browser> browser, const std::string& pending_url) {
    // Rebuilds the whole list at each call. During a navigation from one origin to another the
    // entries of both apply; on_load_changed() calls again with no pending URL once the new page
    // is committed, and those of the old page drop out.
    WebKitWebView* view = browser->view();
    if (!view) return;
    // WebKit's allow list belongs to the view: it holds the targets of the entries whose source is the
    // page shown or the one being navigated to.
    const char* shown = webkit_web_view_get_uri(view);
    std::string origins[2] = {origin_of(shown ? shown : ""), origin_of(pending_url)};
    std::vector<std::string> patterns;
    for (auto& e : cross_origin_whitelist_entries()) {
        if (e.source_origin != origins[0] && e.source_origin != origins[1]) continue;
        std::string host = e.domain.empty() ? "*" : e.domain;
        patterns.push_back(e.protocol + "://" + host + "/*");
        if (e.subdomains && !e.domain.empty()) patterns.push_back(e.protocol + "://*." + e.domain + "/*");
    }
    std::vector<const char*> list;
    // The list points into the strings of patterns, so it is filled only when patterns has stopped
    // growing; an insertion could move them. WebKit expects a null pointer at its end.
    for (auto& p : patterns) list.push_back(p.c_str());
    list.push_back(nullptr);
    // Null clears the list, so entries from an earlier page do not linger.
    webkit_web_view_set_cors_allowlist(view, patterns.empty() ? nullptr : list.data());
}

// Returning FALSE leaves the decision to WebKit's default; TRUE says it has been made here. New
// windows and responses are other decision types and go to the default.
gboolean Webkit_Engine::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto browser = engine->browser_for_view(view);
    if (!browser) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto request = request_of(webkit_navigation_action_get_request(action), transition_of(action));
    auto client = browser->client();
    // WebKit does not say which frame navigates; the decision is the main frame's.
    if (client && client->on_before_browse(browser, browser->main_frame(), request,
                                           webkit_navigation_action_is_user_gesture(action),
                                           webkit_navigation_action_is_redirect(action))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Reached only when the client let the navigation pass, so a cancelled one leaves the recorded
    // navigation and the allow list as they were. Both are set before the load goes on.
    browser->set_main_navigation(request->url());
    engine->update_cors(browser, request->url());
    return FALSE;
}

// WebKit asks for the widget of a new window; null blocks it. The function only builds the browser
// and returns its view: WebKit loads the address itself, so no load is started here.
GtkWidget* Webkit_Engine::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    auto opener = engine->browser_for_view(view);
    auto client = opener ? opener->client() : nullptr;
    if (!client || opener->is_closing()) return nullptr;
    const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* name = webkit_navigation_action_get_frame_name(action);
    bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The popup starts out with its opener's client and a copy of its settings. The client may
    // replace or change both in on_before_popup(), and clearing the slot blocks the popup just as
    // returning true does.
    Ref_Ptr<Client> slot = client;
    Browser_Settings settings = opener->settings();
    bool no_javascript_access = false;
    // No geometry is known yet when WebKit asks, so no feature is set.
    Popup_Features features;
    if (client->on_before_popup(opener, opener->main_frame(), url ? url : "", name ? name : "",
                                link ? Window_Open_Disposition::New_Foreground_Tab : Window_Open_Disposition::New_Popup,
                                webkit_navigation_action_is_user_gesture(action), features, slot, settings,
                                no_javascript_access) ||
        !slot) {
        return nullptr;
    }
    // The opener's view is passed as the related one, since WebKit requires the view returned from
    // this signal to be related to the one that asked.
    auto popup = engine->make_browser(slot, settings, opener->request_context(), view);
    auto popup_view = engine->make_view(popup, nullptr);
    auto opener_view = engine->view_of(opener->identifier());
    // The application may take the popup's view into a window of its own by returning true.
    // Otherwise the engine makes a window without a delegate, and it is by this that
    // on_ready_to_show() recognises it.
    bool application_window = opener_view && opener_view->delegate() &&
                              opener_view->delegate()->on_popup_browser_view_created(opener_view, popup_view, false);
    if (!application_window) {
        auto window = engine->create_top_level_window(nullptr);
        if (window) window->add_child_view(popup_view);
    }
    // Posted so that WebKit has the new widget before the client starts to work with the popup.
    post_task(Thread_Id::UI, [popup] {
        if (auto c = popup->client(); c && !popup->is_closed()) c->on_after_created(popup);
    });
    return GTK_WIDGET(popup->view());
}

void Webkit_Engine::on_ready_to_show(WebKitWebView* view, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    auto browser = engine->browser_for_view(view);
    auto v = browser ? engine->view_of(browser->identifier()) : nullptr;
    // The engine's own window of a popup shows now; the application shows its windows itself.
    if (v && v->holder() && !v->holder()->delegate()) v->holder()->show();
}

void Webkit_Engine::on_close(WebKitWebView* view, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    // A page that closes itself is not forced: the window's delegate and the client are asked as
    // for any other close.
    if (auto browser = engine->browser_for_view(view)) engine->close_browser(browser, false);
}

// TRUE in each case, because the request is denied here or handed to a callback that will answer
// it, perhaps after this function has returned.
gboolean Webkit_Engine::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    auto browser = engine->browser_for_view(view);
    uint32_t kinds = permission_kinds(request);
    auto client = browser ? browser->client() : nullptr;
    if (!client || kinds == Permission_None) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(view);
    auto callback = make_ref<Permission_Callback>(request);
    uint64_t id;
    {
        // The lock covers only the counter. It must be released before the client is called, which
        // may come back into the engine.
        std::lock_guard<std::mutex> lock(engine->m_mutex);
        id = engine->m_next_prompt_id++;
    }
    // False means that the client shows no prompt. If it has already used the callback all the
    // same, this denial has no effect, as the first answer counts.
    if (!client->on_show_permission_prompt(browser, id, origin_of(uri ? uri : ""), kinds, callback)) {
        callback->answer(Permission_Result::Deny);
    }
    return TRUE;
}

gboolean Webkit_Engine::on_enter_fullscreen(WebKitWebView* view, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    auto browser = engine->browser_for_view(view);
    if (auto client = browser ? browser->client() : nullptr) client->on_fullscreen_mode_change(browser, true);
    return FALSE;   // WebKit makes the window full screen
}

gboolean Webkit_Engine::on_leave_fullscreen(WebKitWebView* view, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    auto browser = engine->browser_for_view(view);
    if (auto client = browser ? browser->client() : nullptr) client->on_fullscreen_mode_change(browser, false);
    return FALSE;
}

gboolean Webkit_Engine::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    // The request channel is handled first because it is the one message whose descriptor is kept;
    // for all others close_descriptors() runs below.
    if (g_strcmp0(webkit_user_message_get_name(message), kRequestChannel) == 0) {
        GUnixFDList* list = webkit_user_message_get_fd_list(message);
        int n = 0;
        int* fds = list ? g_unix_fd_list_steal_fds(list, &n) : nullptr;
        // Only the first descriptor is used. Any further ones are this function's own after the
        // steal and are closed here, so a message with three leaves one open.
        for (int i = 1; i < n; ++i) ::close(fds[i]);
        int fd = n > 0 ? fds[0] : -1;
        // Frees the array, not the descriptor saved above; with no list it is null, which g_free()
        // accepts.
        g_free(fds);
        auto browser = engine->browser_for_view(view);
        if (fd < 0) {
            write_log(Log_Severity::Warning, "A page's request socket came without its descriptor");
        } else if (!browser) {
            ::close(fd);
        } else {
            engine->add_request_channel(browser, fd);
        }
        return TRUE;
    }
    close_descriptors(message);
    auto browser = engine->browser_for_view(view);
    if (!browser) return FALSE;
    const char* name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (g_strcmp0(name, kProcessMessage) == 0) {
        uint64_t frame_id = 0;
        auto m = read_process_message(params, frame_id);
        // An unreadable message is dropped but still reported as handled.
        if (!m) return TRUE;
        auto frame = browser->frame(frame_id);
        auto client = browser->client();
        // The frame may have gone while the message was on its way between the processes. That is
        // normal, so it is counted and not logged.
        if (!frame || !frame->is_valid() || !client) {
            ++engine->m_vanished;
            return TRUE;
        }
        client->on_process_message_received(browser, frame, Process_Id::Renderer, m);
    } else if (g_strcmp0(name, kFrameAnnounced) == 0) {
        // The shape is checked first because g_variant_get() requires the format to match the
        // value's type. The variables below must have exactly these GLib types, as it writes
        // through untyped pointers.
        if (!has_shape(params, "(tbs)", "a frame announcement")) return TRUE;
        guint64 id = 0;
        gboolean main = FALSE;
        const char* url = nullptr;
        // The & borrows the string from the message instead of copying it, so url is not freed and
        // is valid only as long as the message.
        g_variant_get(params, "(tb&s)", &id, &main, &url);
        if (!browser->announce_frame(id, main, valid_utf8(url))) {
            write_log(Log_Severity::Warning, "Dropped an announcement of frame " + std::to_string(id) +
                                                 " that contradicts what the web process said before");
        }
    } else if (g_strcmp0(name, kFrameGone) == 0) {
        if (!has_shape(params, "(t)", "a frame's end")) return TRUE;
        guint64 id = 0;
        g_variant_get(params, "(t)", &id);
        browser->frame_gone(id);
    } else {
        write_log(Log_Severity::Warning, "Dropped a user message of unknown name from the web process");
    }
    return TRUE;
}

void Webkit_Engine::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    // Only at the commit does the view's URI belong to the new page for certain; before it the old
    // page is still shown, and the later events change nothing here.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto browser = engine->browser_for_view(view);
    if (!browser) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (auto main = browser->main_webkit_frame()) main->set_url(uri ? uri : "");
    engine->update_cors(browser, "");
}

// A page that did not load says why in the log (its scheme and host only); WebKit shows its error page.
gboolean Webkit_Engine::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
    URL_Parts parts;
    const std::string where = uri && parse_url(uri, parts) ? parts.scheme + "://" + parts.host : "an address";
    write_log(Log_Severity::Warning, "A page of " + where + " did not load: " + (error ? error->message : "no reason"));
    return FALSE;
}

// A page whose process crashed (or was ended for its memory) would leave its window on a dead page: it is loaded
// again, from the main loop (outside WebKit's handling of the process's end), unless its browser closes by then.
void Webkit_Engine::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    auto browser = engine->browser_for_view(view);
    // The frames lived in the process that ended, so they are closed off before the client hears
    // of it.
    if (browser) browser->end_frames();
    // The order matters: take_crash_reload() is asked last, so it is not called for a browser that
    // is closing or a process the application ended itself.
    const bool again = browser && !browser->is_closing() && reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API &&
                       browser->take_crash_reload(std::chrono::steady_clock::now());
    write_log(Log_Severity::Warning, std::string(kWebProcessEnded) + " (reason " +
                                         std::to_string(static_cast<int>(reason)) + ")" +
                                         (again ? "; its page is loaded again" : ""));
    if (browser && !browser->is_closing()) {
        if (auto client = browser->client()) client->on_render_process_terminated(browser, again);
    }
    if (!again) return;
    // Carries the view with a reference of its own. While that is held, the address cannot be
    // reused by another widget, so looking the browser up by pointer in the idle call cannot hit a
    // different one.
    struct Reload {
        Webkit_Engine* engine;
        WebKitWebView* view;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* reload = static_cast<Reload*>(data);
            auto browser = reload->engine->browser_for_view(reload->view);
            // A browser finished since then is no longer in the map, and one that is closing is
            // left alone.
            if (browser && !browser->is_closing()) webkit_web_view_reload(reload->view);
            return G_SOURCE_REMOVE;
        },
        new Reload{engine, WEBKIT_WEB_VIEW(g_object_ref(view))},
        [](gpointer data) {
            // GLib runs this when the source is removed, whether or not the reload was called, so
            // the reference and the struct are released in either case.
            auto* reload = static_cast<Reload*>(data);
            g_object_unref(reload->view);
            delete reload;
        });
}

// Turns a press on a window's border or on a draggable region into a resize or a move. FALSE
// passes the press on to the page; TRUE keeps it from the page, because the window manager takes
// over the pointer.
gboolean Webkit_Engine::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    // The second press of a double click also arrives as its own event type, which is not
    // GDK_BUTTON_PRESS and so goes to the page.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto browser = engine->browser_for_view(WEBKIT_WEB_VIEW(widget));
    auto view = browser ? engine->view_of(browser->identifier()) : nullptr;
    Webkit_Window* window = view ? view->holder() : nullptr;
    if (!window) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0;
    // The event counts from the view's corner, the window's tests from its own: with the view 40
    // pixels below the top, a press at (10, 5) becomes (10, 45).
    if (!gtk_widget_translate_coordinates(widget, top, static_cast<int>(event->x), static_cast<int>(event->y), &x, &y)) {
        return FALSE;
    }
    // Edges are tested before the drag areas, so a window whose draggable title bar reaches its
    // border can still be resized there.
    if (const auto edge = window->resize_edge({x, y})) {
        window->begin_resize_drag(*edge, static_cast<int>(event->button), static_cast<int>(event->x_root),
                                  static_cast<int>(event->y_root), event->time);
        return TRUE;
    }
    if (!window->in_drag_area({x, y})) return FALSE;
    // The drag is given in screen coordinates, unlike the tests above, along with the event's
    // button and time, which the window manager needs to take over the press.
    window->begin_move_drag(static_cast<int>(event->button), static_cast<int>(event->x_root),
                            static_cast<int>(event->y_root), event->time);
    return TRUE;
}

// The engine's own menu (back, forward, stop, reload) is never shown: the pages are the application's own, and a
// reload would take the page's tabs away from the connections it runs.
gboolean Webkit_Engine::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

void Webkit_Engine::on_app_regions(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self) {
    auto* engine = static_cast<Webkit_Engine*>(self);
    Ref_Ptr<Webkit_Browser> browser;
    {
        std::lock_guard<std::mutex> lock(engine->m_mutex);
        for (auto& [id, b] : engine->m_browsers) {
            // A browser without a view is passed over. Managers are not shared between views, so
            // at most one browser matches.
            if (b->view() && webkit_web_view_get_user_content_manager(b->view()) == manager) browser = b;
        }
    }
    if (!browser) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto regions = regions_from_script(value);
    if (!regions) {
        write_log(Log_Severity::Warning, "Dropped a report of draggable regions of another shape");
        return;
    }
    auto client = browser->client();
    // The script is injected into the top frame only, so the report belongs to the main frame.
    auto frame = browser->main_frame();
    if (client && frame) client->on_draggable_regions_changed(browser, frame, *regions);
}

}  // namespace com::velmora::cef::webkit
