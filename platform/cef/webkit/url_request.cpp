// URL requests in a frame's context on the WebKit engine. Web addresses go out through a libsoup session on
// the UI thread, with the frame's cookies from WebKit's cookie store and the frame's address as referrer;
// redirects are followed by hand, each new address put to the browser's client first, as the page's own
// requests are. Addresses of the application's schemes are served by their handler factories on the IO
// thread. The client hears everything on the thread that started the request.
#include <libsoup/soup.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "cef/browser.h"
#include "cef/client.h"
#include "cef/handler_driving.h"
#include "cef/log.h"
#include "cef/schemes.h"
#include "cef/url.h"
#include "cef/webkit/webkit_internal.h"

namespace com::velmora::cef::webkit {
namespace {

// Bytes asked for in one body read on either path. m_buffer has this length too, so io_got()
// refuses a larger count.
constexpr size_t kChunk = 64 * 1024;
// Web redirects and handler redirects share the count in m_redirects: ten hops pass, the eleventh
// ends the request with Error_Failed.
constexpr int kMaxRedirects = 10;

bool is_web(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Cuts a Content-Type value at its first ';' and drops the spaces before it. "text/html ;
// charset=utf-8; x=1" returns "text/html" and sets the charset to "utf-8", the text after the 8
// characters of "charset=" up to the next ';'. If the value names no charset, the caller's string
// is left as it was; a null charset is allowed.
std::string content_type_of(const std::string& value, std::string* charset) {
    std::string type = value.substr(0, value.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    size_t at = value.find("charset=");
    if (charset && at != std::string::npos) {
        *charset = value.substr(at + 8);
        size_t end = charset->find(';');
        if (end != std::string::npos) charset->resize(end);
    }
    return type;
}

// Web fetches run in the ui_ methods, handler reads in the io_ methods, and both meet in
// deliver_response(), deliver_data() and finish(). Posted tasks and pending callbacks hold a
// reference, so the request outlives the work queued for it. A redirect goes back through start()
// and can change from one path to the other.
class Webkit_URL_Request final : public URL_Request, public Scheme_Job {
public:
    // m_current starts as a second copy and is replaced by a new copy at each redirect, so
    // request() keeps reporting the first address.
    Webkit_URL_Request(std::weak_ptr<Webkit_Engine> engine, Ref_Ptr<Webkit_Frame> frame, Ref_Ptr<Request> request,
                       Ref_Ptr<URL_Request_Client> client, Ref_Ptr<Task_Runner> runner)
        : m_engine(std::move(engine)), m_frame(std::move(frame)), m_request(std::move(request)),
          m_current(m_request->copy()), m_client(std::move(client)), m_runner(std::move(runner)) {}
    ~Webkit_URL_Request() override {
        if (m_cancellable) g_object_unref(m_cancellable);
        if (m_stream) g_object_unref(m_stream);
        if (m_message) g_object_unref(m_message);
    }

    // ---- URL_Request (any thread) ----
    Ref_Ptr<Request> request() const override { return m_request; }
    // Null once the request has completed, because finish() takes the client out.
    Ref_Ptr<URL_Request_Client> client() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_client;
    }
    // Stays IO_Pending until the completion task has run on the client's thread, even if the
    // transfer itself ended earlier.
    URL_Request_Status status() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    int error() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }
    // Null until the final headers are in; a response that only redirects is not stored. It is set
    // directly from the UI or IO thread, before the first data is posted to the client.
    Ref_Ptr<Response> response() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_response;
    }
    void cancel() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A second cancel, or one after completion, does nothing.
            if (m_status != URL_Request_Status::IO_Pending || m_cancel_requested) return;
            m_cancel_requested = true;
        }
        Ref_Ptr<Webkit_URL_Request> self(this);
        // The request may be on either path, or between the two after a redirect, so both threads
        // are told. finish() lets only the first ending through. A step that has not begun yet has
        // nothing to interrupt; it tests m_cancel_requested itself when it starts.
        post_task(Thread_Id::UI, [self] { self->ui_cancel(); });
        post_task(Thread_Id::IO, [self] { self->io_cancel(); });
    }

    // ---- Scheme_Job: shutdown (UI thread) ----
    void abandon() override {
        // Ends the request now instead of waiting for the IO task. When io_cancel() or a cancelled
        // callback calls finish() later, it finds m_finished set and returns.
        ui_cancel();
        Ref_Ptr<Webkit_URL_Request> self(this);
        post_task(Thread_Id::IO, [self] { self->io_cancel(); });
        finish(URL_Request_Status::Canceled, Error_Aborted);
    }

    // ---- deferred answers of a scheme handler (any thread; the templates of handler_driving.h) ----
    void post_open(bool proceed, uint64_t token) {
        Ref_Ptr<Webkit_URL_Request> self(this);
        post_task(Thread_Id::IO, [self, proceed, token] {
            // An answer counts only for the step that asked for it: one to open() with token 1 is
            // stale once io_headers() has raised m_token to 2. Both fields belong to the IO
            // thread, so the test is made there and not in the handler's callback.
            if (token != self->m_token || self->m_io_done) return;
            if (proceed) {
                self->io_headers();
            } else {
                self->io_fail(Error_Aborted);
            }
        });
    }
    void post_read(int bytes, uint64_t token) {
        Ref_Ptr<Webkit_URL_Request> self(this);
        post_task(Thread_Id::IO, [self, bytes, token] {
            if (token != self->m_token || self->m_io_done) return;
            self->io_got(bytes);
        });
    }
    // No step here asks a handler to skip bytes, so there is nothing to continue.
    void post_skip(int64_t, uint64_t) {}

    // Runs for the first address and again after each permitted redirect, choosing the thread from
    // the scheme of m_current. If that thread takes no more tasks, the request ends as Failed
    // instead of staying pending.
    void start() {
        Ref_Ptr<Webkit_URL_Request> self(this);
        URL_Parts parts;
        parse_url(m_current->url(), parts);
        if (is_web(parts.scheme)) {
            if (!post_task(Thread_Id::UI, [self] { self->ui_begin(); })) finish(URL_Request_Status::Failed, Error_Failed);
        } else if (!post_task(Thread_Id::IO, [self] { self->io_begin(); })) {
            finish(URL_Request_Status::Failed, Error_Failed);
        }
    }

private:
    bool cancel_requested() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cancel_requested;
    }

    // ---- the client's thread ----
    template <class F>
    void to_client(F&& f) {
        Ref_Ptr<Webkit_URL_Request> self(this);
        m_runner->post_task([self, f = std::forward<F>(f)]() mutable {
            // Looked up when the task runs, not when it is posted: after completion it is null and
            // late news is dropped.
            auto client = self->client();
            if (client) f(self, client);
        });
    }

    void deliver_response(Ref_Ptr<Response> response) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_response = std::move(response);
    }

    void deliver_data(std::string bytes) {
        // The counts are copied into the task because this thread may change them before the
        // client's thread gets to it. Pieces of 65536 and 100 bytes report 65536 and then 65636; a
        // total of -1 means the length is unknown.
        m_received += static_cast<int64_t>(bytes.size());
        const int64_t received = m_received, total = m_total;
        to_client([bytes = std::move(bytes), received, total](Ref_Ptr<Webkit_URL_Request> self,
                                                             Ref_Ptr<URL_Request_Client> client) {
            if (self->status() != URL_Request_Status::IO_Pending) return;
            client->on_download_data(self, bytes.data(), bytes.size());
            client->on_download_progress(self, received, total);
        });
    }

    // Ends the request once: the client hears on_request_complete on its thread, then the request lets go of it.
    void finish(URL_Request_Status status, int error) {
        {
            // m_finished admits one ending, from whichever thread comes first, while m_status
            // stays IO_Pending until done runs. Data posted before done therefore still passes the
            // status test in deliver_data().
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_finished) return;
            m_finished = true;
        }
        Ref_Ptr<Webkit_URL_Request> self(this);
        auto engine = m_engine.lock();
        auto done = [self, status, error] {
            // Taken out under the lock but called after it, since the client may call status() or
            // response(), which lock the same mutex.
            Ref_Ptr<URL_Request_Client> client;
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                if (self->m_status != URL_Request_Status::IO_Pending) return;
                self->m_status = status;
                self->m_error = error;
                client = std::move(self->m_client);   // the client may hold the request
            }
            if (client) client->on_request_complete(self);
        };
        // The client's thread takes no more tasks. The state is set here so that status() does not
        // stay pending, and the client is let go without on_request_complete.
        if (!m_runner->post_task(done)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_status = status;
            m_error = error;
            m_client.reset();
        }
        if (engine) {
            // The captured self keeps the raw pointer valid until the job is removed.
            post_task(Thread_Id::UI, [engine, self] { engine->remove_job(self.get()); });
        }
    }

    // ---- web addresses (UI thread) ----
    void ui_begin() {
        // Looks up the cookies for the current address, then goes on to ui_send(). Web redirects
        // come through here again, so each address is sent with its own cookies. An engine that is
        // gone or stopped counts as a cancel.
        auto engine = m_engine.lock();
        if (!engine || !engine->running() || cancel_requested()) return finish(URL_Request_Status::Canceled, Error_Aborted);
        m_cancellable = g_cancellable_new();
        WebKitWebContext* context = engine->web_context();
        WebKitCookieManager* cookies =
            context ? webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context))
                    : nullptr;
        if (!cookies) return ui_send(std::string());
        add_ref();   // for the callback
        webkit_cookie_manager_get_cookies(cookies, m_current->url().c_str(), m_cancellable, on_cookies, this);
    }

    static void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
        // self takes its own reference first, then release() gives back the one add_ref() took for
        // this callback; in the other order the request could be destroyed in between. on_sent()
        // and on_read() do the same.
        Ref_Ptr<Webkit_URL_Request> self(static_cast<Webkit_URL_Request*>(data));
        self->release();
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        // Only a cancel ends the request here. After another error the list is null and the
        // request goes out without stored cookies.
        if (error) {
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (cancelled) return self->finish(URL_Request_Status::Canceled, Error_Aborted);
        }
        std::string header;
        if (list) {
            // libsoup wants a GSList where WebKit gives a GList. The new list only borrows the
            // cookies: g_slist_free() frees its links, and g_list_free_full() then frees the
            // cookies once.
            GSList* cookies = nullptr;
            for (GList* l = list; l; l = l->next) cookies = g_slist_append(cookies, l->data);
            if (char* text = soup_cookies_to_cookie_header(cookies)) {
                header = text;
                g_free(text);
            }
            g_slist_free(cookies);
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        }
        self->ui_send(header);
    }

    void ui_send(const std::string& cookie_header) {
        auto engine = m_engine.lock();
        SoupSession* session = engine ? engine->soup_session() : nullptr;
        // Tested again because the cookie lookup took time, in which the engine may have gone or a
        // cancel come in.
        if (!session || cancel_requested()) return finish(URL_Request_Status::Canceled, Error_Aborted);
        // After a redirect this still holds the message for the previous address.
        if (m_message) g_clear_object(&m_message);
        m_message = soup_message_new(m_current->method().c_str(), m_current->url().c_str());
        if (!m_message) return finish(URL_Request_Status::Failed, Error_Failed);
        // If libsoup followed redirects itself, the client would not be asked, the cookies for the
        // new address not looked up and the hop not counted.
        soup_message_add_flags(m_message, SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* headers = soup_message_get_request_headers(m_message);
        for (const auto& [name, value] : m_current->header_map()) soup_message_headers_replace(headers, name.c_str(), value.c_str());
        // Set after the request's own headers, so stored cookies replace a Cookie header given
        // there; with none stored, the given one stays.
        if (!cookie_header.empty()) soup_message_headers_replace(headers, "Cookie", cookie_header.c_str());
        std::string referrer = m_current->referrer_url();
        // The request's own referrer goes first and the frame's address is the fallback. Under
        // No_Referrer neither is added.
        if (referrer.empty() && m_frame) referrer = m_frame->url();
        if (!referrer.empty() && m_current->referrer_policy() != Referrer_Policy::No_Referrer) {
            soup_message_headers_replace(headers, "Referer", referrer.c_str());
        }
        add_ref();
        soup_session_send_async(session, m_message, G_PRIORITY_DEFAULT, m_cancellable, on_sent, this);
    }

    static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
        Ref_Ptr<Webkit_URL_Request> self(static_cast<Webkit_URL_Request*>(data));
        self->release();
        GError* error = nullptr;
        GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        // No stream means that no response came. An HTTP error such as 404 does give a stream and
        // goes on to ui_response() like a 200.
        if (!stream) {
            const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            return cancelled ? self->finish(URL_Request_Status::Canceled, Error_Aborted)
                             : self->finish(URL_Request_Status::Failed, Error_Connection_Refused);
        }
        self->m_stream = stream;
        self->ui_response();
    }

    void ui_response() {
        const unsigned status = soup_message_get_status(m_message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(m_message);
        const char* location = soup_message_headers_get_one(headers, "Location");
        // 304 speaks of a cached copy and a 3xx without Location names no next address, so both
        // reach the client as ordinary responses.
        if (status >= 300 && status < 400 && status != 304 && location) {
            GUri* base = soup_message_get_uri(m_message);
            GError* error = nullptr;
            GUri* next = g_uri_parse_relative(base, location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
            if (!next) {
                if (error) g_error_free(error);
                return finish(URL_Request_Status::Failed, Error_Failed);
            }
            char* text = g_uri_to_string(next);
            std::string url = text;
            g_free(text);
            g_uri_unref(next);
            // The body of a redirect is not read. The stream has to be released here, because
            // on_sent() stores the next one over m_stream.
            g_input_stream_close(m_stream, nullptr, nullptr);
            g_clear_object(&m_stream);
            return redirect(url, status);
        }
        auto response = Response::create();
        response->set_status(static_cast<int>(status));
        if (const char* reason = soup_message_get_reason_phrase(m_message)) response->set_status_text(reason);
        response->set_header_map(header_map_of(headers));
        std::string charset;
        if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) {
            response->set_mime_type(content_type_of(type, &charset));
            response->set_charset(charset);
        }
        response->set_url(m_current->url());
        m_total = soup_message_headers_get_content_length(headers);
        // libsoup gives 0 both for an empty body and for a length that was not stated; the second
        // case becomes -1.
        if (m_total <= 0 && !soup_message_headers_get_one(headers, "Content-Length")) m_total = -1;
        deliver_response(response);
        ui_read();
    }

    void ui_read() {
        if (cancel_requested()) return finish(URL_Request_Status::Canceled, Error_Aborted);
        // One read is pending at a time and on_read() starts the next, which keeps the pieces in
        // order.
        add_ref();
        g_input_stream_read_bytes_async(m_stream, kChunk, G_PRIORITY_DEFAULT, m_cancellable, on_read, this);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        Ref_Ptr<Webkit_URL_Request> self(static_cast<Webkit_URL_Request*>(data));
        self->release();
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (!bytes) {
            const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            return cancelled ? self->finish(URL_Request_Status::Canceled, Error_Aborted)
                             : self->finish(URL_Request_Status::Failed, Error_Failed);
        }
        gsize size = 0;
        const char* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Zero bytes without an error mark the end of the body, the one place where a web request
        // succeeds.
        if (size == 0) {
            g_bytes_unref(bytes);
            g_input_stream_close(self->m_stream, nullptr, nullptr);
            return self->finish(URL_Request_Status::Success, Error_None);
        }
        self->deliver_data(std::string(piece, size));
        g_bytes_unref(bytes);
        self->ui_read();
    }

    void ui_cancel() {
        // Null until ui_begin() has run. Cancelling makes the pending cookie lookup, send or read
        // return G_IO_ERROR_CANCELLED, and its callback then ends the request.
        if (m_cancellable) g_cancellable_cancel(m_cancellable);
    }

    // A redirect to `url`: the browser's client is asked about it first (IO thread), as about the page's own.
    void redirect(const std::string& url, unsigned status) {
        if (++m_redirects > kMaxRedirects) return finish(URL_Request_Status::Failed, Error_Failed);
        auto next = m_current->copy();
        next->set_url(url);
        // 303 asks for the result to be fetched with GET. Other statuses keep the method, so a
        // POST answered with 307 is sent as a POST again.
        if (status == 303) next->set_method("GET");
        std::string from = m_current->url();
        // Changed before the task is posted, because allowed_by_client() asks about m_current and
        // start() reads its scheme. The previous address goes along as the initiator.
        m_current = next;
        Ref_Ptr<Webkit_URL_Request> self(this);
        post_task(Thread_Id::IO, [self, from] {
            if (!self->allowed_by_client(from)) return self->finish(URL_Request_Status::Failed, Error_Blocked);
            self->start();
        });
    }

    // IO thread: false when the client cancels the request to the current address.
    bool allowed_by_client(const std::string& initiator_url) {
        Ref_Ptr<Browser> browser = m_frame ? m_frame->browser() : nullptr;
        Ref_Ptr<Browser_Host> host = browser ? browser->host() : nullptr;
        Ref_Ptr<Client> client = host ? host->client() : nullptr;
        // Without a frame, browser, host or client there is nobody to ask, and the request goes
        // on. host() is null once the browser has closed.
        if (!client) return true;
        bool disable_default = false;
        Ref_Ptr<Frame> frame = m_frame;
        auto handler = client->get_resource_request_handler(browser, frame, m_current, false, false,
                                                            origin_of(initiator_url), disable_default);
        // Refused only if the client returned no handler and also set disable_default.
        return handler || !disable_default;
    }

    // ---- the application's own schemes (IO thread) ----
    void io_begin() {
        if (cancel_requested()) return finish(URL_Request_Status::Canceled, Error_Aborted);
        URL_Parts parts;
        parse_url(m_current->url(), parts);
        auto factory = find_scheme_handler_factory(parts.scheme, parts.host);
        Ref_Ptr<Browser> browser = m_frame ? m_frame->browser() : nullptr;
        m_handler = factory ? factory->create(browser, m_frame, parts.scheme, m_current) : nullptr;
        // A missing factory and a factory that makes no handler end the same way.
        if (!m_handler) return io_fail(Error_Unknown_Url_Scheme);
        // open() can return false, which aborts; return true with now set, which goes on at once;
        // or return true without it, which waits for the callback to post back with this token.
        uint64_t token = ++m_token;
        bool now = false;
        if (!m_handler->open(m_current, now, make_ref<Open_Once<Webkit_URL_Request>>(Ref_Ptr<Webkit_URL_Request>(this), token))) {
            return io_fail(Error_Aborted);
        }
        // If the callback was called as well, io_headers() raises the token first and the posted
        // answer is dropped as stale.
        if (now && token == m_token && !m_io_done) io_headers();
    }

    void io_headers() {
        ++m_token;
        auto response = Response::create();
        int64_t length = -1;
        std::string redirect_url;
        m_handler->get_response_headers(response, length, redirect_url);
        if (!redirect_url.empty()) {
            // Dropped before start(), which may create another handler for the new address. This
            // is the IO thread already, so the client is asked directly, and the method is kept.
            m_handler.reset();
            if (++m_redirects > kMaxRedirects) return io_fail(Error_Failed);
            std::string from = m_current->url();
            auto next = m_current->copy();
            next->set_url(redirect_url);
            m_current = next;
            if (!allowed_by_client(from)) return io_fail(Error_Blocked);
            return start();
        }
        // An error set by the handler ends the request before a response is stored. A status left
        // at 0 counts as 200.
        if (response->error() != Error_None) return io_fail(response->error());
        if (response->status() == 0) response->set_status(200);
        response->set_url(m_current->url());
        m_total = length;
        deliver_response(response);
        io_read();
    }

    void io_read() {
        if (m_io_done) return;
        if (cancel_requested()) return io_cancel();
        uint64_t token = ++m_token;
        // A member and not a local, because a handler may fill it after read() has returned. The
        // callback is given a reference to the request, which keeps the memory alive.
        m_buffer.assign(kChunk, 0);
        int n = 0;
        bool more = m_handler->read(m_buffer.data(), static_cast<int>(kChunk), n,
                                    make_ref<Read_Once<Webkit_URL_Request>>(Ref_Ptr<Webkit_URL_Request>(this), token));
        if (token != m_token || m_io_done) return;
        if (more && n == 0) return;   // the callback finishes it
        // True with n = 500 passes on 500 bytes. False with n = 0 passes 0, the normal end, and
        // false with another n passes -1, a failure.
        io_got(more ? n : (n == 0 ? 0 : -1));
    }

    void io_got(int bytes) {
        // A deferred count comes straight from the handler, so its range is tested before it is
        // used as a length into m_buffer.
        if (bytes < 0 || bytes > static_cast<int>(kChunk)) return io_fail(Error_Failed);
        if (bytes == 0) {
            m_io_done = true;
            m_handler.reset();
            return finish(URL_Request_Status::Success, Error_None);
        }
        deliver_data(std::string(m_buffer.data(), static_cast<size_t>(bytes)));
        Ref_Ptr<Webkit_URL_Request> self(this);
        post_task(Thread_Id::IO, [self] { self->io_read(); });   // a cancel posted meanwhile gets its turn
    }

    void io_fail(int error) {
        // Also keeps a later io_cancel() from acting on a request that has ended.
        m_io_done = true;
        m_handler.reset();
        finish(error == Error_Aborted ? URL_Request_Status::Canceled : URL_Request_Status::Failed, error);
    }

    void io_cancel() {
        if (m_io_done) return;
        // Set, with the token raised, before the handler is called, so an answer it posted earlier
        // or gives from within cancel() is ignored. For a web address there is no handler and only
        // finish() has an effect.
        m_io_done = true;
        ++m_token;
        auto handler = std::move(m_handler);
        if (handler) handler->cancel();
        finish(URL_Request_Status::Canceled, Error_Aborted);
    }

    std::weak_ptr<Webkit_Engine> m_engine;
    const Ref_Ptr<Webkit_Frame> m_frame;
    const Ref_Ptr<Request> m_request;   // as the caller gave it
    Ref_Ptr<Request> m_current;         // the address being fetched (after redirects)
    // Guards m_client, m_response, m_status, m_error, m_cancel_requested and m_finished.
    mutable std::mutex m_mutex;
    Ref_Ptr<URL_Request_Client> m_client;
    const Ref_Ptr<Task_Runner> m_runner;
    Ref_Ptr<Response> m_response;
    URL_Request_Status m_status = URL_Request_Status::IO_Pending;
    int m_error = Error_None;
    bool m_cancel_requested = false;
    bool m_finished = false;
    int m_redirects = 0;
    int64_t m_received = 0;
    int64_t m_total = -1;
    // UI thread:
    GCancellable* m_cancellable = nullptr;
    SoupMessage* m_message = nullptr;
    GInputStream* m_stream = nullptr;
    // IO thread:
    Ref_Ptr<Resource_Handler> m_handler;
    uint64_t m_token = 0;
    bool m_io_done = false;
    std::vector<char> m_buffer;
};

}  // namespace

Ref_Ptr<URL_Request> start_frame_url_request(std::shared_ptr<Webkit_Engine> engine, Ref_Ptr<Webkit_Frame> frame,
                                             Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client) {
    // The client is called on this thread through its runner, so a thread without one cannot start
    // a request.
    auto runner = Task_Runner::for_current_thread();
    if (!engine || !engine->running() || !request || !client || !runner) {
        write_log(Log_Severity::Warning, "URL request refused: no engine, request, client or task thread");
        return nullptr;
    }
    // Copied, so that what the caller does to its request afterwards does not reach this one.
    auto r = make_ref<Webkit_URL_Request>(engine, frame, request->copy(), client, runner);
    // Added before start(), because a request that ends at once posts its remove_job(), which has
    // to come after this.
    engine->add_job(r);
    r->start();
    return r;
}

}  // namespace com::velmora::cef::webkit
