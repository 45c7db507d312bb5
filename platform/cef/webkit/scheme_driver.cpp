// Requests of the custom schemes: WebKit asks on the UI thread; the application's factory and handler run
// on the IO thread, called as the layer promises (open, headers, skip only for a Range answered with 200,
// read, cancel); the body reaches WebKit through an input stream whose reads wait for the handler,
// deferred reads included. A request WebKit gives up (the stream's read cancelled, or the stream closed
// before its end) cancels the handler.
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <set>

#include "cef/handler_driving.h"
#include "cef/log.h"
#include "cef/schemes.h"
#include "cef/url.h"
#include "cef/webkit/request_question.h"
#include "cef/webkit/webkit_internal.h"

namespace com::velmora::cef::webkit {

namespace {

// The largest piece one read asks the handler for.
constexpr size_t kMaxRead = 64 * 1024;

// ---- the input stream WebKit reads the body from ----

class Request_Job;

// The parent instance must stay the first member, since GObject casts between the two pointers.
// GObject zero-fills the rest, so job is null until ui_respond sets it, and null again after
// stream_release.
struct Handler_Stream {
    GInputStream parent;
    Request_Job* job;   // one reference, dropped when the stream ends
};
struct Handler_StreamClass {
    GInputStreamClass parent_class;
};

// Generates handler_stream_get_type and handler_stream_parent_class, and expects the init and
// class_init functions under exactly this prefix.
G_DEFINE_TYPE(Handler_Stream, handler_stream, G_TYPE_INPUT_STREAM)

void handler_stream_init(Handler_Stream*) {}

struct Response_Info {
    int status = 200;
    std::string status_text;
    std::string content_type;
    Header_Map headers;
    // -1 stands for a length the handler did not tell; such a body can neither be given a
    // Content-Length nor cut to a range here.
    int64_t length = -1;
};

// One request from WebKit's question to the end of its body. The IO side goes io_start, io_open,
// io_headers, perhaps io_skip, then io_respond; ui_respond gives WebKit the stream. From then on
// each stream_read posts an io_read, whose outcome comes back through finish_pending_read. The
// fields are split between the two threads, and work crosses over only as posted tasks, each
// holding a reference that keeps the job alive until it has run.
class Request_Job final : public Scheme_Job {
public:
    Request_Job(std::weak_ptr<Webkit_Engine> engine, WebKitURISchemeRequest* request, Ref_Ptr<Webkit_Browser> browser,
               Ref_Ptr<Frame> frame, Ref_Ptr<Request> layer_request, Ref_Ptr<Resource_Request_Handler> take_over = nullptr)
        : m_engine(std::move(engine)), m_webkit_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          m_browser(std::move(browser)), m_frame(std::move(frame)), m_request(std::move(layer_request)),
          m_take_over(std::move(take_over)) {}
    ~Request_Job() override {
        // Only reached once the UI side let go of WebKit's objects (after an answer, or abandon()).
        if (m_webkit_request) g_object_unref(m_webkit_request);
    }

    // ---- UI thread ----
    void start() {
        Ref_Ptr<Request_Job> self(this);
        // A task that cannot be posted would leave WebKit waiting for good, so the request is
        // failed here at once.
        if (!post_task(Thread_Id::IO, [self] { self->io_start(); })) ui_fail(G_IO_ERROR_CANCELLED, "shutting down");
    }

    // At shutdown: what WebKit waits for fails, the handler hears cancel (the IO thread still runs).
    void abandon() override {
        // Set before ui_fail, which would otherwise take the job out of the engine during
        // shutdown. It also turns a ui_respond that is still queued into a no-op.
        m_abandoned = true;
        ui_fail(G_IO_ERROR_CANCELLED, "shutting down");
        finish_pending_read(-1, G_IO_ERROR_CANCELLED);
        // Shared with the posted task, so a cancel that finishes after the ten-second wait still
        // finds a live promise to set.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        Ref_Ptr<Request_Job> self(this);
        if (post_task(Thread_Id::IO, [self, done] {
                self->io_cancel();
                done->set_value();
            })) {
            future.wait_for(std::chrono::seconds(10));
        }
    }

    // Takes over the reference to the task. Each early return completes and drops it; otherwise it
    // stays in m_pending_task until finish_pending_read does both.
    void stream_read(void* buffer, size_t count, GTask* task, GCancellable* cancellable) {
        // One buffer and one task serve the whole job, so a second read cannot be queued behind
        // the first.
        if (m_pending_task) {
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already pending");
            g_object_unref(task);
            return;
        }
        // A count of 0 bytes is how GIO reports the end of a stream. Once the end was seen,
        // further reads get it without a trip to the IO thread.
        if (m_ended || count == 0) {
            g_task_return_int(task, 0);
            g_object_unref(task);
            return;
        }
        if (m_failed || m_abandoned || (cancellable && g_cancellable_is_cancelled(cancellable))) {
            g_task_return_new_error(task, G_IO_ERROR, m_failed ? G_IO_ERROR_FAILED : G_IO_ERROR_CANCELLED,
                                    "the request failed or was cancelled");
            g_object_unref(task);
            return;
        }
        m_pending_task = task;
        m_caller_buffer = buffer;
        if (cancellable) {
            // Held so that finish_pending_read can still disconnect the handler, which carries a
            // bare pointer to this job.
            m_cancellable = G_CANCELLABLE(g_object_ref(cancellable));
            m_cancel_handler = g_signal_connect(cancellable, "cancelled", G_CALLBACK(on_cancelled), this);
        }
        // A request for 1 MiB is cut to 65536 bytes, one for 4096 stays as it is. A short read is
        // allowed, and WebKit asks again for the rest.
        size_t wanted = std::min(count, kMaxRead);
        Ref_Ptr<Request_Job> self(this);
        if (!post_task(Thread_Id::IO, [self, wanted] { self->io_read(wanted); })) {
            finish_pending_read(-1, G_IO_ERROR_CANCELLED);
        }
    }

    // WebKit is done with the stream (closed or released it). Any thread.
    void stream_closed() {
        Ref_Ptr<Request_Job> self(this);
        // After a complete body the state is already Done and io_cancel does nothing, so a handler
        // hears cancel only when the stream closes early.
        post_task(Thread_Id::IO, [self] { self->io_cancel(); });
        auto engine = m_engine.lock();
        // The pending read and the engine's list of jobs are handled on the UI thread, so from any
        // other thread this part is posted there. The captured reference outlives the one the
        // stream is about to drop.
        auto on_ui = [engine, self] {
            self->finish_pending_read(-1, G_IO_ERROR_CLOSED);
            if (engine && !self->m_abandoned) engine->remove_job(self.get());
        };
        if (currently_on(Thread_Id::UI)) {
            on_ui();
        } else {
            post_task(Thread_Id::UI, on_ui);
        }
    }

    // ---- deferred answers of the handler (any thread) ----
    void post_open(bool proceed, uint64_t token) {
        Ref_Ptr<Request_Job> self(this);
        post_task(Thread_Id::IO, [self, proceed, token] { self->io_open_answer(proceed, token); });
    }
    void post_read(int bytes, uint64_t token) {
        Ref_Ptr<Request_Job> self(this);
        post_task(Thread_Id::IO, [self, bytes, token] { self->io_read_answer(bytes, token); });
    }
    void post_skip(int64_t bytes, uint64_t token) {
        Ref_Ptr<Request_Job> self(this);
        post_task(Thread_Id::IO, [self, bytes, token] { self->io_skip_answer(bytes, token); });
    }

private:
    // Opening, Skipping and Reading each wait for one answer of the handler. Responded means the
    // headers are settled and a read may start. Done is final; a redirect goes back to Idle.
    enum class State { Idle, Opening, Skipping, Responded, Reading, Done };

    // ---- IO thread ----
    void io_start() {
        // A cancel can reach the IO thread before the start does. It turns Idle into Done, and
        // then no handler is asked for.
        if (m_state != State::Idle) return;
        URL_Parts parts;
        parse_url(m_request->url(), parts);
        Ref_Ptr<Resource_Handler> handler;
        // A request the client took over is answered by its handler; one that gives none goes to the factory
        // of its own scheme, as it would have without the client.
        if (auto take_over = std::move(m_take_over)) handler = take_over->get_resource_handler(m_browser, m_frame, m_request);
        if (!handler) {
            auto factory = find_scheme_handler_factory(parts.scheme, parts.host);
            handler = factory ? factory->create(m_browser, m_frame, parts.scheme, m_request) : nullptr;
        }
        if (!handler) {
            io_fail(G_IO_ERROR_NOT_FOUND, "no handler serves " + m_request->url());
            return;
        }
        m_handler = std::move(handler);
        io_open();
    }

    void io_open() {
        m_state = State::Opening;
        // Each call into the handler gets a new token. The state and the token are compared again
        // after the call, because the handler may have caused a cancel while it ran.
        uint64_t token = ++m_token;
        bool handle_now = false;
        bool taken = m_handler->open(m_request, handle_now, make_ref<Open_Once<Request_Job>>(Ref_Ptr<Request_Job>(this), token));
        if (m_state != State::Opening || token != m_token) return;   // cancelled from inside open
        if (!taken) {
            io_fail(G_IO_ERROR_CANCELLED, "the handler refused " + m_request->url());
        } else if (handle_now) {
            io_headers();
        }
    }

    void io_open_answer(bool proceed, uint64_t token) {
        if (m_state != State::Opening || token != m_token) return;
        if (proceed) {
            io_headers();
        } else {
            io_fail(G_IO_ERROR_CANCELLED, "the handler cancelled " + m_request->url());
        }
    }

    void io_headers() {
        // Retires the callback given to open, so that continuing it now has no effect.
        ++m_token;
        auto response = Response::create();
        int64_t length = -1;
        std::string redirect;
        m_handler->get_response_headers(response, length, redirect);
        if (m_state == State::Done) return;
        // WebKit is not told of the redirect: it sees the final handler's answer under the address
        // it asked for. Ten redirects are followed, the eleventh fails.
        if (!redirect.empty()) {
            // Served from the handler of the new URL; only the application's own schemes take part.
            if (++m_redirects > 10) {
                io_fail(G_IO_ERROR_FAILED, "too many redirects from " + m_request->url());
                return;
            }
            // Changed on a copy, because the handler that answered with the redirect was given the
            // old object and may still hold it.
            auto next = m_request->copy();
            next->set_url(redirect);
            m_request = next;
            m_handler.reset();
            // io_start returns at once in any other state.
            m_state = State::Idle;
            io_start();
            return;
        }
        if (response->error() != Error_None) {
            io_fail(G_IO_ERROR_FAILED, "the handler failed " + m_request->url());
            return;
        }
        // A handler that leaves the status at 0 gets 200.
        m_info.status = response->status() > 0 ? response->status() : 200;
        m_info.status_text = response->status_text();
        m_info.content_type = response->mime_type();
        if (!m_info.content_type.empty() && !response->charset().empty()) {
            m_info.content_type += "; charset=" + response->charset();
        }
        m_info.headers = response->header_map();
        m_info.length = length;
        int64_t start = range_request_start(m_request->header_by_name("Range"));
        // With a length of 1000 and a start of 200, the answer becomes 206 with "bytes
        // 200-999/1000", a length of 800 and 200 bytes to skip. The total has to be known, since
        // Content-Range names it. A handler that answered with 206 itself is left alone.
        if (start > 0 && m_info.status == 200 && length >= 0) {
            // The handler ignored the Range: answer it here, moving past the bytes before it.
            m_info.headers.erase("Content-Range");
            if (start >= length) {
                m_info.status = 416;
                m_info.status_text.clear();
                m_info.headers.emplace("Content-Range", "bytes */" + std::to_string(length));
                m_info.length = 0;
                io_cancel();   // nothing of the body is read
                io_respond();
                return;
            }
            m_info.status = 206;
            m_info.status_text.clear();
            m_info.headers.emplace("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                        std::to_string(length - 1) + "/" + std::to_string(length));
            m_info.length = length - start;
            m_skip_left = start;
            io_skip();
            return;
        }
        io_respond();
    }

    // Runs again until nothing is left to skip: if the handler skips 150 of 200 bytes, io_skipped
    // leaves 50 and asks for those.
    void io_skip() {
        m_state = State::Skipping;
        uint64_t token = ++m_token;
        int64_t skipped = 0;
        bool ok = m_handler->skip(m_skip_left, skipped, make_ref<Skip_Once<Request_Job>>(Ref_Ptr<Request_Job>(this), token));
        if (m_state != State::Skipping || token != m_token) return;
        if (ok && skipped == 0) return;   // the callback finishes it
        // A refusal goes in as -1, so that io_skipped has one check for every failure.
        io_skipped(ok ? skipped : -1);
    }

    void io_skip_answer(int64_t bytes, uint64_t token) {
        if (m_state != State::Skipping || token != m_token) return;
        io_skipped(bytes);
    }

    void io_skipped(int64_t bytes) {
        // No progress would make the loop with io_skip endless, and a skip beyond what was asked
        // would start the body past the promised range.
        if (bytes <= 0 || bytes > m_skip_left) {
            io_fail(G_IO_ERROR_FAILED, "the handler could not skip to the range of " + m_request->url());
            return;
        }
        m_skip_left -= bytes;
        if (m_skip_left > 0) {
            io_skip();
        } else {
            io_respond();
        }
    }

    void io_respond() {
        // Done is kept for the 416 case, where the handler is already cancelled: a later io_read
        // then reports the end and calls no handler.
        if (m_state != State::Done) m_state = State::Responded;
        Ref_Ptr<Request_Job> self(this);
        // A copy for the UI thread, so that it never reads m_info, which belongs to this one.
        Response_Info info = m_info;
        post_task(Thread_Id::UI, [self, info] { self->ui_respond(info); });
    }

    void io_read(size_t wanted) {
        // The read still has to be answered, or WebKit would wait on: an error if an earlier read
        // failed, otherwise the end.
        if (m_state == State::Done) {
            io_read_done(m_failed_io ? -1 : 0);
            return;
        }
        if (m_state != State::Responded) return;
        m_state = State::Reading;
        uint64_t token = ++m_token;
        // Sized before the call because the handler may fill it later, from its callback. It must
        // not be resized while the state is Reading.
        m_buffer.assign(wanted, 0);
        m_wanted = static_cast<int>(wanted);
        int n = 0;
        bool more = m_handler->read(m_buffer.data(), m_wanted, n, make_ref<Read_Once<Request_Job>>(Ref_Ptr<Request_Job>(this), token));
        if (m_state != State::Reading || token != m_token) return;
        if (more && n == 0) return;   // the callback finishes it; the buffer stays as it is until then
        if (more && n > 0) {
            io_got(n);
        } else if (!more && n == 0) {
            // False with no bytes is the regular end. What remains, a negative count or bytes
            // together with false, counts as a failure.
            io_end();
        } else {
            io_read_failed();
        }
    }

    // The callback carries no second flag as read does, so the count alone decides: 0 is the end,
    // a negative one a failure.
    void io_read_answer(int bytes, uint64_t token) {
        if (m_state != State::Reading || token != m_token) return;
        if (bytes == 0) {
            io_end();
        } else if (bytes < 0) {
            io_read_failed();
        } else {
            io_got(bytes);
        }
    }

    void io_got(int bytes) {
        // A count above the size asked for would make finish_pending_read copy past the end of
        // both buffers.
        if (bytes > m_wanted) {
            io_read_failed();
            return;
        }
        ++m_token;
        m_state = State::Responded;
        io_read_done(bytes);
    }

    void io_end() {
        m_state = State::Done;
        // Dropping the reference here also means that a later close of the stream finds nothing to
        // cancel.
        m_handler.reset();   // finished: no cancel follows
        io_read_done(0);
    }

    void io_read_failed() {
        m_state = State::Done;
        // Remembered because Done alone looks like a regular end, and the next io_read must report
        // the error again.
        m_failed_io = true;
        m_handler.reset();
        io_read_done(-1);
    }

    // Hands the outcome of a read to the UI thread; the buffer is not touched again until the next read.
    void io_read_done(int bytes) {
        Ref_Ptr<Request_Job> self(this);
        post_task(Thread_Id::UI, [self, bytes] { self->finish_pending_read(bytes, G_IO_ERROR_FAILED); });
    }

    void io_fail(GIOErrorEnum code, std::string text) {
        m_state = State::Done;
        // The handler is let go without a cancel. With the state at Done, a callback it still
        // holds is ignored.
        m_handler.reset();
        write_log(Log_Severity::Info, "Request failed: " + text);
        Ref_Ptr<Request_Job> self(this);
        post_task(Thread_Id::UI, [self, code, text] { self->ui_fail(code, text); });
    }

    // May run several times, from a closed stream, a cancelled read and abandon(); the handler
    // hears of it at most once. In Idle there is no open handler to tell.
    void io_cancel() {
        if (m_state == State::Done || m_state == State::Idle) {
            m_state = State::Done;
            return;
        }
        m_state = State::Done;
        ++m_token;
        // State, token and m_handler are settled before the call, so whatever the handler triggers
        // from inside cancel() finds the job finished.
        auto handler = std::move(m_handler);
        if (handler) handler->cancel();
    }

    // ---- UI thread ----
    void ui_respond(const Response_Info& info) {
        // The request may have been failed, or the job abandoned, while this task was queued. No
        // stream is made then, so no reference is left over.
        if (!m_webkit_request || m_abandoned) return;
        auto* stream = static_cast<Handler_Stream*>(g_object_new(handler_stream_get_type(), nullptr));
        // The reference the stream holds, given back in stream_release.
        add_ref();
        stream->job = this;
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), info.length);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(info.status),
                                              info.status_text.empty() ? nullptr : info.status_text.c_str());
        if (!info.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, info.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (auto& [name, value] : info.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        // Comes after the handler's own fields, so that it replaces a Content-Length among them:
        // for the range above 800 has to stand, not 1000.
        if (info.length >= 0) soup_message_headers_set_content_length(headers, info.length);
        // The page reads the type from the header fields too (fetch, blobs): they carry it as well.
        if (!info.content_type.empty() && !soup_message_headers_get_one(headers, "Content-Type")) {
            soup_message_headers_append(headers, "Content-Type", info.content_type.c_str());
        }
        // The response takes ownership of the headers, which is why they are not freed below.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(m_webkit_request, response);
        g_object_unref(response);
        g_object_unref(stream);
        // Null from now on marks the request as answered, so a later ui_fail cannot answer it
        // twice. The job stays with the engine until the stream closes.
        g_clear_object(&m_webkit_request);
    }

    void ui_fail(GIOErrorEnum code, const std::string& text) {
        m_failed = true;
        finish_pending_read(-1, code);
        // Once a response went out, failing the pending read is all that can be done, and
        // stream_closed removes the job.
        if (!m_webkit_request) return;
        GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
        webkit_uri_scheme_request_finish_error(m_webkit_request, error);
        g_error_free(error);
        g_clear_object(&m_webkit_request);
        if (auto engine = m_engine.lock(); engine && !m_abandoned) engine->remove_job(this);
    }

    // Completes the read WebKit waits for: bytes > 0 data, 0 the end, < 0 an error of that code.
    void finish_pending_read(int bytes, GIOErrorEnum code) {
        // Noted even when no read is waiting, so that the next stream_read gets the end at once.
        if (bytes == 0) m_ended = true;
        // Cleared before the task is completed, because completing it can call WebKit's callback
        // directly, and that may start the next read from inside.
        GTask* task = std::exchange(m_pending_task, nullptr);
        if (m_cancellable) {
            g_signal_handler_disconnect(m_cancellable, m_cancel_handler);
            g_clear_object(&m_cancellable);
        }
        // A result, a cancel and a close can all arrive for the same read. The first completes it,
        // the others stop here.
        if (!task) return;
        if (bytes > 0) {
            // Fits both buffers: io_got refused counts above m_wanted, which is at most the count
            // WebKit gave with its buffer.
            std::memcpy(m_caller_buffer, m_buffer.data(), static_cast<size_t>(bytes));
            g_task_return_int(task, bytes);
        } else if (bytes == 0) {
            g_task_return_int(task, 0);
        } else {
            // Stays set, so after one failed or cancelled read every later one that gets this far
            // fails too.
            m_failed = true;
            g_task_return_new_error(task, G_IO_ERROR, code, "the request failed or was cancelled");
        }
        g_object_unref(task);
    }

    // WebKit gave up waiting (emitted on the thread that cancelled; WebKit cancels on the UI thread).
    static void on_cancelled(GCancellable*, gpointer data) {
        // The signal passes a bare pointer; the reference taken here keeps the job alive until
        // both posted tasks have run.
        Ref_Ptr<Request_Job> self(static_cast<Request_Job*>(data));
        post_task(Thread_Id::UI, [self] { self->finish_pending_read(-1, G_IO_ERROR_CANCELLED); });
        post_task(Thread_Id::IO, [self] { self->io_cancel(); });
    }

    std::weak_ptr<Webkit_Engine> m_engine;

    // UI thread:
    WebKitURISchemeRequest* m_webkit_request;   // until it is answered
    // An owned reference, set exactly while WebKit waits for a read. m_caller_buffer is only used
    // during that time.
    GTask* m_pending_task = nullptr;
    void* m_caller_buffer = nullptr;
    GCancellable* m_cancellable = nullptr;
    gulong m_cancel_handler = 0;
    bool m_ended = false;
    bool m_failed = false;
    bool m_abandoned = false;

    // IO thread:
    Ref_Ptr<Webkit_Browser> m_browser;
    Ref_Ptr<Frame> m_frame;
    Ref_Ptr<Request> m_request;
    Ref_Ptr<Resource_Request_Handler> m_take_over;   // until io_start asked it
    Ref_Ptr<Resource_Handler> m_handler;
    State m_state = State::Idle;
    // Number of the latest handler call. Raising it makes the callbacks of earlier calls
    // worthless.
    uint64_t m_token = 0;
    int m_redirects = 0;
    int64_t m_skip_left = 0;
    bool m_failed_io = false;
    Response_Info m_info;
    // Written on the IO thread by the handler, read on the UI thread after the read's outcome was posted.
    std::vector<char> m_buffer;
    // Size of the read in progress, the upper limit for what the handler may report.
    int m_wanted = 0;
};

Request_Job* job_of(GInputStream* stream) { return reinterpret_cast<Handler_Stream*>(stream)->job; }

void stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(stream, cancellable, callback, data);
    Request_Job* job = job_of(stream);
    // After a close the job is gone, and the read reports the end of the stream.
    if (!job) {
        g_task_return_int(task, 0);
        g_object_unref(task);
        return;
    }
    job->stream_read(buffer, count, task, cancellable);
}

gssize stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

// Waiting here would block the calling thread for as long as the handler takes, so only the
// asynchronous read is offered.
gssize stream_read_sync(GInputStream*, void*, gsize, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "the body is read asynchronously");
    return -1;
}

// Lets go of the job; a stream that ends before its body did cancels the handler.
void stream_release(GInputStream* stream) {
    auto* s = reinterpret_cast<Handler_Stream*>(stream);
    // Close and dispose both come through here. The exchange lets only the first act, so the
    // reference is given back once.
    if (Request_Job* job = std::exchange(s->job, nullptr)) {
        // Must come before release(): it takes the references its posted tasks need while the
        // stream's own still holds the job.
        job->stream_closed();
        job->release();
    }
}

gboolean stream_close_sync(GInputStream* stream, GCancellable*, GError**) {
    stream_release(stream);
    return TRUE;
}

void stream_close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                        gpointer data) {
    stream_release(stream);
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
}

gboolean stream_close_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

// Covers a stream dropped without a close. The parent's dispose may close the stream in turn,
// which then finds job already null.
void stream_dispose(GObject* object) {
    stream_release(G_INPUT_STREAM(object));
    G_OBJECT_CLASS(handler_stream_parent_class)->dispose(object);
}

// Fills the method tables through which GIO reaches the functions above; GObject runs it once,
// when the class is set up.
void handler_stream_class_init(Handler_StreamClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = stream_dispose;
    auto* s = G_INPUT_STREAM_CLASS(klass);
    s->read_fn = stream_read_sync;
    s->read_async = stream_read_async;
    s->read_finish = stream_read_finish;
    s->close_fn = stream_close_sync;
    s->close_async = stream_close_async;
    s->close_finish = stream_close_finish;
}

// WebKit's entry for each registered scheme. The engine is only held weakly, so a request that
// arrives after it has gone or stopped is answered with an error and not left waiting.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto engine = static_cast<std::weak_ptr<Webkit_Engine>*>(data)->lock();
    if (!engine || !engine->running()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "shutting down");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    serve_scheme_request(engine, request);
}

// Each registration owns a weak pointer of its own on the heap, and WebKit calls this when it
// drops that registration.
void free_weak_engine(gpointer data) { delete static_cast<std::weak_ptr<Webkit_Engine>*>(data); }

}  // namespace

void register_schemes(WebKitWebContext* context, std::weak_ptr<Webkit_Engine> engine, std::set<std::string>& registered) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // insert() reports false for a name already in the set, so calling this again for the same
    // context registers only what is new.
    if (registered.insert(kTakeOverScheme).second) {
        // Taken-over requests come from pages of any scheme: secure, so a secure page may load them.
        webkit_web_context_register_uri_scheme(context, kTakeOverScheme, on_request,
                                               new std::weak_ptr<Webkit_Engine>(engine), free_weak_engine);
        webkit_security_manager_register_uri_scheme_as_secure(security, kTakeOverScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kTakeOverScheme);
    }
    for (auto& [name, options] : custom_schemes()) {
        if (!registered.insert(name).second) continue;
        webkit_web_context_register_uri_scheme(context, name.c_str(), on_request,
                                               new std::weak_ptr<Webkit_Engine>(engine), free_weak_engine);
        // Standard, CSP-bypassing and fetch-enabled have no setting here: WebKit parses every custom
        // scheme's authority and lets pages fetch registered schemes.
        if (options & Scheme_Secure) webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        if (options & Scheme_Cors_Enabled) {
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
        }
        if (options & Scheme_Local) webkit_security_manager_register_uri_scheme_as_local(security, name.c_str());
        if (options & Scheme_Display_Isolated) {
            webkit_security_manager_register_uri_scheme_as_display_isolated(security, name.c_str());
        }
    }
}

// Registers names that have a factory but no declared options, so no security setting is made. It
// has to run after register_schemes: a custom scheme entered in the set here first would be
// skipped there and lose its options.
void register_factory_schemes(WebKitWebContext* context, std::weak_ptr<Webkit_Engine> engine,
                              std::set<std::string>& registered) {
    for (const std::string& name : factory_schemes()) {
        // WebKit serves its own schemes; a factory for one of those is the other engine's business.
        if (name == "http" || name == "https" || registered.count(name)) continue;
        registered.insert(name);
        webkit_web_context_register_uri_scheme(context, name.c_str(), on_request,
                                               new std::weak_ptr<Webkit_Engine>(engine), free_weak_engine);
    }
}

Header_Map header_map_of(SoupMessageHeaders* headers) {
    Header_Map map;
    if (!headers) return map;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) map.emplace(name, value);
    return map;
}

// Builds the layer's request from WebKit's, finds the browser it belongs to and starts a job,
// either with the handler of the client that took the request over or with the scheme's factory.
void serve_scheme_request(std::shared_ptr<Webkit_Engine> engine, WebKitURISchemeRequest* request) {
    auto layer_request = Request::create();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    layer_request->set_url(uri ? uri : "");
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) layer_request->set_method(method);
    layer_request->set_header_map(header_map_of(webkit_uri_scheme_request_get_http_headers(request)));
    Ref_Ptr<Webkit_Browser> browser = engine->browser_for_view(webkit_uri_scheme_request_get_web_view(request));
    Ref_Ptr<Frame> frame = browser ? browser->main_frame() : nullptr;
    const bool taken_scheme = g_strcmp0(webkit_uri_scheme_request_get_scheme(request), kTakeOverScheme) == 0;
    // The address can be a take-over one or the page's own, so both are looked up here. Without a
    // browser there is nothing to claim, and an ordinary scheme still goes to its factory.
    auto take_over = browser ? engine->claim_take_over(layer_request->url(), browser->identifier()) : std::nullopt;
    if (taken_scheme || take_over) {
        // The take-over scheme has no factory to fall back on, so an address without a claim ends
        // here.
        if (!take_over) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no request was taken over here");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The page's request as it made it, with what WebKit adds to the one it sends (Range, Accept, ...).
        auto original = take_over->request;
        for (auto& [name, value] : layer_request->header_map()) original->set_header_by_name(name, value, true);
        if (browser->view()) {
            if (const char* page = webkit_web_view_get_uri(browser->view())) original->set_first_party_for_cookies(page);
        }
        // The handler is given the page's own request and address, while the answer still goes to
        // the WebKit request that carried it here.
        auto job = make_ref<Request_Job>(engine, request, browser, frame, original, take_over->handler);
        engine->add_job(job);
        job->start();
        return;
    }
    if (browser && browser->view()) {
        if (const char* page = webkit_web_view_get_uri(browser->view())) layer_request->set_first_party_for_cookies(page);
    }
    auto job = make_ref<Request_Job>(engine, request, browser, frame, layer_request);
    // Added before start(), since a start that fails at once takes the job out of the engine
    // again.
    engine->add_job(job);
    job->start();
}

}  // namespace com::velmora::cef::webkit
