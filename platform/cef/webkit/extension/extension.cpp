// The web-process module: WebKit calls its initialisation with the start data of the browser process; it
// installs the renderer side of the layer, asks the embedding program's factory for the application
// object, announces each frame to the browser process, gives every page of a frame its script context,
// carries process messages and descriptors between the application's renderer handler and the browser
// process, and asks the browser process about every request of a page (and each redirect) before it goes.
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "cef/engine.h"
#include "cef/log.h"
#include "cef/webkit/extension/extension.h"
#include "cef/webkit/extension/jsc_values.h"
#include "cef/url.h"
#include "cef/webkit/message_variant.h"
#include "cef/webkit/request_question.h"

namespace com::velmora::cef::webkit {
namespace {

class Render_Frame;

class Render_Browser final : public Browser {
public:
    Render_Browser(int id, WebKitWebPage* page) : m_id(id), m_page(page) {}
    int identifier() const override { return m_id; }
    bool is_same(const Browser& other) const override { return other.identifier() == m_id; }
    Ref_Ptr<Browser_Host> host() const override { return nullptr; }
    Ref_Ptr<Frame> main_frame() const override;
    // The web process is not told which pages are popups.
    bool is_popup() const override { return false; }

    const int m_id;
    WebKitWebPage* m_page;   // null once the page went
    Ref_Ptr<Render_Frame> m_main;
};

class Render_Frame final : public Frame {
public:
    Render_Frame(Ref_Ptr<Render_Browser> browser, uint64_t id, bool main)
        : m_browser(std::move(browser)), m_id(id), m_main(main) {}

    bool is_valid() const override { return m_valid; }
    bool is_main() const override { return m_main; }
    std::string identifier() const override { return std::to_string(m_id); }
    std::string url() const override { return m_url; }
    Ref_Ptr<Browser> browser() const override { return m_browser; }
    void send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) override;
    Ref_Ptr<URL_Request> create_url_request(Ref_Ptr<Request>, Ref_Ptr<URL_Request_Client>) override { return nullptr; }
    void send_descriptor(const std::string&, int descriptor) override {
        if (descriptor >= 0) ::close(descriptor);
    }

    Ref_Ptr<Render_Browser> m_browser;
    const uint64_t m_id;
    const bool m_main;
    std::string m_url;
    std::atomic<bool> m_valid{true};
    Ref_Ptr<Jsc_Context> m_context;
};

Ref_Ptr<Frame> Render_Browser::main_frame() const { return m_main; }

// What the module keeps; touched on the web process's main thread only.
struct Module_State {
    WebKitWebExtension* extension = nullptr;
    std::thread::id main_thread;
    Ref_Ptr<App> app;
    Ref_Ptr<Render_Process_Handler> handler;
    std::map<uint64_t, Ref_Ptr<Render_Browser>> browsers;   // by page id
    std::map<uint64_t, Ref_Ptr<Render_Frame>> frames;       // by WebKit's frame id
    std::map<uint64_t, int> request_channels;               // the module's end of each page's socket, by page id
    uint64_t next_question = 1;
    bool ask_about_requests = true;
};

Module_State& state() {
    static Module_State s;
    return s;
}

// Runs the work on the main thread: at once when already there, else queued there in posting order.
void on_main(std::function<void()> work) {
    if (std::this_thread::get_id() == state().main_thread) {
        work();
        return;
    }
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void send_to_view(WebKitWebPage* page, const char* name, GVariant* params) {
    if (!page) {
        g_variant_unref(g_variant_ref_sink(params));
        return;
    }
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, params), nullptr, nullptr, nullptr);
}

void Render_Frame::send_process_message(Process_Id target, Ref_Ptr<Process_Message> message) {
    if (!message || target != Process_Id::Browser) return;
    GVariant* variant = message_to_variant(m_id, *message, default_message_limits());
    if (!variant) return;
    g_variant_ref_sink(variant);
    Ref_Ptr<Render_Frame> self(this);
    on_main([self, variant] {
        if (self->m_valid && self->m_browser->m_page) {
            send_to_view(self->m_browser->m_page, kProcessMessage, variant);
        }
        g_variant_unref(variant);
    });
}

// Ends the frame's script context, telling the application first.
void release_context(const Ref_Ptr<Render_Frame>& frame) {
    auto context = std::move(frame->m_context);
    if (!context) return;
    if (auto handler = state().handler) handler->on_context_released(frame->m_browser, frame, context);
    context->end();
}

void end_frame(uint64_t id) {
    auto& s = state();
    auto it = s.frames.find(id);
    if (it == s.frames.end()) return;
    auto frame = it->second;
    s.frames.erase(it);
    release_context(frame);
    frame->m_valid = false;
    auto browser = frame->m_browser;
    if (browser->m_main == frame) browser->m_main.reset();
    send_to_view(browser->m_page, kFrameGone, g_variant_new("(t)", static_cast<guint64>(id)));
}

// WebKit's frame object went: the frame ended (handled from the main loop, outside WebKit's teardown).
void on_frame_finalized(gpointer data, GObject*) {
    uint64_t id = *static_cast<uint64_t*>(data);
    delete static_cast<uint64_t*>(data);
    on_main([id] { g_idle_add_once([](gpointer d) { end_frame(reinterpret_cast<uintptr_t>(d)); },
                                   reinterpret_cast<gpointer>(static_cast<uintptr_t>(id))); });
}

void end_page(uint64_t page_id) {
    auto& s = state();
    auto it = s.browsers.find(page_id);
    if (it == s.browsers.end()) return;
    auto browser = it->second;
    s.browsers.erase(it);
    browser->m_page = nullptr;
    std::vector<uint64_t> ids;
    for (auto& [id, f] : s.frames) {
        if (f->m_browser == browser) ids.push_back(id);
    }
    for (uint64_t id : ids) end_frame(id);
    browser->m_main.reset();
    auto channel = s.request_channels.find(page_id);
    if (channel != s.request_channels.end()) {
        ::close(channel->second);
        s.request_channels.erase(channel);
    }
}

void on_page_finalized(gpointer data, GObject*) {
    auto& s = state();
    auto it = s.browsers.find(reinterpret_cast<uintptr_t>(data));
    if (it != s.browsers.end()) it->second->m_page = nullptr;
    g_idle_add_once([](gpointer d) { end_page(reinterpret_cast<uintptr_t>(d)); }, data);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    auto& s = state();
    const char* name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (g_strcmp0(name, kProcessMessage) == 0) {
        uint64_t frame_id = 0;
        auto m = read_process_message(params, frame_id);
        if (!m) return TRUE;
        auto it = s.frames.find(frame_id);
        if (it == s.frames.end() || !it->second->m_valid || !s.handler) return TRUE;   // the frame is gone
        auto frame = it->second;
        s.handler->on_process_message_received(frame->m_browser, frame, Process_Id::Browser, m);
        return TRUE;
    }
    if (g_strcmp0(name, kDescriptor) == 0) {
        GUnixFDList* list = webkit_user_message_get_fd_list(message);
        int n = 0;
        int* fds = list ? g_unix_fd_list_steal_fds(list, &n) : nullptr;
        int fd = n > 0 ? fds[0] : -1;
        for (int i = 1; i < n; ++i) ::close(fds[i]);
        g_free(fds);
        if (!has_shape(params, "(ts)", "a descriptor")) {
            if (fd >= 0) ::close(fd);
            return TRUE;
        }
        guint64 id = 0;
        const char* label = nullptr;
        g_variant_get(params, "(t&s)", &id, &label);
        auto it = s.frames.find(id);
        if (fd < 0 || it == s.frames.end() || !it->second->m_valid || !s.handler) {
            if (fd >= 0) ::close(fd);
            return TRUE;
        }
        auto frame = it->second;
        s.handler->on_descriptor_received(frame->m_browser, frame, label, fd);
        return TRUE;
    }
    return FALSE;
}

// ---- the question about each request ----

// How long the module waits for the browser process to answer one request before it refuses the request.
constexpr int kAnswerTimeoutMs = 10000;
// How long the page's thread looks for an answer before it sleeps until one comes.
constexpr int kAnswerSpinUs = 200;

void drop_request_channel(uint64_t page_id) {
    auto& channels = state().request_channels;
    auto it = channels.find(page_id);
    if (it == channels.end()) return;
    ::close(it->second);
    channels.erase(it);
}

// The page's socket to the browser process: made on the first request, its other end handed over with a user
// message (which WebKit sends at once, so the first question waits only for the browser to take it). -1 when
// no socket can be made.
int request_channel(WebKitWebPage* page) {
    auto& channels = state().request_channels;
    uint64_t page_id = webkit_web_page_get_id(page);
    auto it = channels.find(page_id);
    if (it != channels.end()) return it->second;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    GUnixFDList* list = g_unix_fd_list_new();
    bool added = g_unix_fd_list_append(list, pair[1], nullptr) >= 0;
    ::close(pair[1]);
    if (!added) {
        g_object_unref(list);
        ::close(pair[0]);
        return -1;
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kRequestChannel, g_variant_new("()"), list);
    g_object_unref(list);
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    channels[page_id] = pair[0];
    return pair[0];
}

// The page's thread waits for the answer in any case: it looks for it without sleeping for a short while
// first, since the answer usually comes within that time and a sleeping thread is woken late on a busy machine.
void spin_until_readable(int fd) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerSpinUs);
    do {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) return;
    } while (std::chrono::steady_clock::now() < until);
}

// The browser's answer to the question, or none when it could not be had (the socket is then dropped, so the
// next request makes a new one; an answer that comes too late is skipped by its serial).
std::optional<Request_Answer> ask_browser(WebKitWebPage* page, const Request_Question& question) {
    int fd = request_channel(page);
    if (fd < 0) return std::nullopt;
    uint64_t page_id = webkit_web_page_get_id(page);
    if (!write_all(fd, encode_question(question))) {
        drop_request_channel(page_id);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    spin_until_readable(fd);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto body = read_frame(fd, static_cast<int>(left.count()));
        auto answer = body ? decode_answer(*body) : std::nullopt;
        if (!answer) {
            // Timed out, ended, or said something else: this socket is not trusted again.
            drop_request_channel(page_id);
            return std::nullopt;
        }
        if (answer->serial == question.serial) return answer;
    }
}

std::string header(SoupMessageHeaders* headers, const char* name) {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

// Where a refused request went, for the log: its scheme and host only.
std::string origin_for_log(const std::string& url) {
    URL_Parts parts;
    if (!parse_url(url, parts)) return "an address that does not parse";
    return parts.scheme + "://" + parts.host;
}

// Refuses the request: true cancels a new one; a redirect WebKit would leave waiting for ever, so it goes to a
// take-over address that the browser process answers with an error.
gboolean refuse(WebKitURIRequest* request, WebKitURIResponse* redirected) {
    if (!redirected) return TRUE;
    webkit_uri_request_set_uri(request, (std::string(kTakeOverScheme) + "://refused/").c_str());
    return FALSE;
}

// Every request the page makes, and again each redirect of it: the browser process decides.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
    if (!state().ask_about_requests) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    Request_Question question;
    question.url = uri ? uri : "";
    // A request already rewritten to a take-over address is the browser's own.
    const std::string taken = std::string(kTakeOverScheme) + "://";
    if (question.url.compare(0, taken.size(), taken) == 0 && !redirected) return FALSE;
    if (question.url.size() > kMaxQuestionFrame / 2) {
        write_log(Log_Severity::Warning, "Refused a request whose address is too long to ask about (" +
                                             std::to_string(question.url.size()) + " bytes)");
        return refuse(request, redirected);
    }
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* method = webkit_uri_request_get_http_method(request);
    question.serial = state().next_question++;
    question.method = method ? method : "GET";
    question.redirect = redirected != nullptr;
    question.type = resource_type_from_accept(header(headers, "Accept"));
    question.referrer = valid_utf8(header(headers, "Referer"));
    auto answer = ask_browser(page, question);
    if (!answer) {
        write_log(Log_Severity::Warning, "Refused a request to " + origin_for_log(question.url) +
                                             ": the browser process gave no answer");
        return refuse(request, redirected);
    }
    switch (answer->verdict) {
    case Request_Verdict::Load:
        return FALSE;
    case Request_Verdict::Cancel:
        return refuse(request, redirected);
    case Request_Verdict::Take_Over:
        if (!acceptable_take_over(answer->take_over_url, question.url)) {
            write_log(Log_Severity::Warning, "Refused a request to " + origin_for_log(question.url) +
                                                 ": the browser process took it over to another address");
            return refuse(request, redirected);
        }
        if (answer->take_over_url != question.url) webkit_uri_request_set_uri(request, answer->take_over_url.c_str());
        return FALSE;
    }
    return refuse(request, redirected);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    uint64_t id = webkit_web_page_get_id(page);
    state().browsers[id] = make_ref<Render_Browser>(static_cast<int>(id), page);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    g_object_weak_ref(G_OBJECT(page), on_page_finalized, reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
}

// A frame's new page: the frame is announced, its old context ends and a new one begins.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* webkit_frame, gpointer) {
    auto& s = state();
    uint64_t page_id = webkit_web_page_get_id(page);
    auto& browser = s.browsers[page_id];
    if (!browser) browser = make_ref<Render_Browser>(static_cast<int>(page_id), page);
    uint64_t id = webkit_frame_get_id(webkit_frame);
    bool main = webkit_frame_is_main_frame(webkit_frame);
    auto& frame = s.frames[id];
    if (!frame) {
        frame = make_ref<Render_Frame>(browser, id, main);
        g_object_weak_ref(G_OBJECT(webkit_frame), on_frame_finalized, new uint64_t(id));
    }
    if (main) browser->m_main = frame;
    const char* uri = webkit_frame_get_uri(webkit_frame);
    frame->m_url = valid_utf8(uri ? uri : "");
    send_to_view(page, kFrameAnnounced, g_variant_new("(tbs)", static_cast<guint64>(id), main, frame->m_url.c_str()));

    auto keep = frame;   // the map may change while the application runs
    release_context(keep);
    auto context = Jsc_Context::create(webkit_frame_get_js_context(webkit_frame), browser, keep);
    keep->m_context = context;
    if (auto handler = s.handler) {
        Jsc_Context::push(context);
        handler->on_context_created(browser, keep, context);
        Jsc_Context::pop();
    }
}

// Compares the application's scheme declarations in this process with the browser process's.
class Comparing_Registrar final : public Scheme_Registrar {
public:
    bool add_custom_scheme(const std::string& scheme_name, uint32_t options) override {
        auto known = custom_scheme_options(scheme_name);
        bool same = known && *known == options;
        differed |= !same;
        return same;
    }
    bool differed = false;
};

}  // namespace

WebKitWebExtension* current_web_extension() { return state().extension; }

}  // namespace com::velmora::cef::webkit

using namespace com::velmora::cef;
using namespace com::velmora::cef::webkit;

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
    auto& s = state();
    s.extension = extension;
    s.main_thread = std::this_thread::get_id();
    Start_Data data;
    if (!start_data_from_variant(const_cast<GVariant*>(user_data), data)) {
        write_log(Log_Severity::Warning, "The web-process module got start data of another shape");
    }
    set_log_min_severity(data.log_severity);
    set_default_message_limits(data.limits);
    s.ask_about_requests = data.ask_about_requests;
    for (auto& [name, options] : data.schemes) Scheme_Registrar().add_custom_scheme(name, options);
    set_engine(make_renderer_engine({static_cast<int>(webkit_get_major_version()),
                                     static_cast<int>(webkit_get_minor_version()),
                                     static_cast<int>(webkit_get_micro_version()), 0}));
    set_renderer_app_factory(create_webkit_renderer_app);
    s.app = create_renderer_app();
    if (s.app) {
        Comparing_Registrar registrar;
        s.app->on_register_custom_schemes(registrar);
        if (registrar.differed) {
            write_log(Log_Severity::Warning, "The renderer declares custom schemes other than the browser process");
        }
        s.handler = s.app->get_render_process_handler();
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
