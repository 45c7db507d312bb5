/*
 * Loads a request in two independent ways and records or reports the outcome. Driver_Job runs as a
 * state machine in tasks on the IO thread: it picks a handler, opens it, takes the headers, skips
 * if the handler ignored a Range, reads chunk by chunk, and publishes the result through
 * Pending_Load. Its public calls and the handler callbacks only post tasks, so the job's state
 * needs no lock. Fake_URL_Request plays a scripted response to its client on the thread that
 * started it, one step per task. Both can be cancelled between steps, and both finish once only.
 */
#include "cef/fake/request_driver.h"

#include <cstdlib>

#include "cef/client.h"
#include "cef/handler_driving.h"
#include "cef/log.h"
#include "cef/schemes.h"
#include "cef/url.h"

namespace com::velmora::cef::fake {
namespace {

}  // namespace

// ---- Pending_Load ----

bool Pending_Load::done() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

// Final only once done() is true: io_finish fills the result and sets the flag under this same
// mutex.
Load_Result Pending_Load::result() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

// Copies the reference out under the lock and posts afterwards. io_finish clears m_job, so
// cancelling a finished load does nothing.
void Pending_Load::cancel() {
    Ref_Ptr<Driver_Job> job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job = m_job;
    }
    if (job) job->cancel();
}

// ---- Driver_Job ----

Driver_Job::Driver_Job(std::weak_ptr<Fake_Engine> engine, Ref_Ptr<Fake_Browser> browser, Ref_Ptr<Fake_Frame> frame,
                       Ref_Ptr<Request> request, bool is_navigation, int read_chunk, std::shared_ptr<Pending_Load> out)
    : m_engine(std::move(engine)), m_browser(std::move(browser)), m_frame(std::move(frame)),
      m_request(std::move(request)), m_browser_id(m_browser ? m_browser->identifier() : 0),
      m_navigation(is_navigation), m_chunk(read_chunk > 0 ? read_chunk : 4096), m_out(std::move(out)) {}

bool Driver_Job::start() {
    Ref_Ptr<Driver_Job> self(this);
    return post_task(Thread_Id::IO, [self] { self->io_start(); });
}

void Driver_Job::cancel() {
    Ref_Ptr<Driver_Job> self(this);
    post_task(Thread_Id::IO, [self] { self->io_cancel(); });
}

// Returns once the cancel has run on the IO thread, or after ten seconds. The promise is shared
// because the task may still run after the wait has given up.
void Driver_Job::cancel_and_wait() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    Ref_Ptr<Driver_Job> self(this);
    if (!post_task(Thread_Id::IO, [self, done] {
            self->io_cancel();
            done->set_value();
        })) {
        return;
    }
    future.wait_for(std::chrono::seconds(10));
}

// The token names the open, skip or read call being answered. Steps compare it with m_token when
// the task runs, so an answer that comes late or twice is dropped.
void Driver_Job::post_open(bool proceed, uint64_t token) {
    Ref_Ptr<Driver_Job> self(this);
    post_task(Thread_Id::IO, [self, proceed, token] { self->io_open_answer(proceed, token); });
}

void Driver_Job::post_read(int bytes, uint64_t token) {
    Ref_Ptr<Driver_Job> self(this);
    post_task(Thread_Id::IO, [self, bytes, token] { self->io_read_answer(bytes, token); });
}

void Driver_Job::post_skip(int64_t bytes, uint64_t token) {
    Ref_Ptr<Driver_Job> self(this);
    post_task(Thread_Id::IO, [self, bytes, token] { self->io_skip_answer(bytes, token); });
}

void Driver_Job::io_start() {
    // A cancel that ran first has already moved the job to Done, and the load must not start after
    // it.
    if (m_state != State::Idle) return;
    m_result.final_url = m_request->url();
    io_pick_handler();
}

// Chooses who answers the current URL: the browser's client first, then a scheme handler factory,
// then the engine's script. Every redirect comes back here, so the new URL may get a different
// kind of handler.
void Driver_Job::io_pick_handler() {
    std::string url = m_request->url();
    URL_Parts parts;
    parse_url(url, parts);
    Ref_Ptr<Client> client = m_browser ? m_browser->client() : nullptr;
    if (m_browser && (m_browser->is_closed() || !client)) {
        io_finish(URL_Request_Status::Canceled, Error_Aborted);
        return;
    }
    // Stays empty when there is no frame or its URL does not parse.
    std::string initiator;
    if (m_frame) {
        URL_Parts frame_parts;
        if (parse_url(m_frame->url(), frame_parts)) initiator = frame_parts.origin;
    }
    Ref_Ptr<Resource_Handler> handler;
    if (client) {
        bool disable_default = false;
        auto rrh = client->get_resource_request_handler(m_browser, m_frame, m_request, m_navigation, false, initiator,
                                                        disable_default);
        if (rrh) {
            handler = rrh->get_resource_handler(m_browser, m_frame, m_request);
            m_result.client_handler = handler != nullptr;
        }
        // disable_default counts only when the client gave no handler: the load then ends as
        // blocked instead of falling through to the factories and scripts.
        if (!handler && disable_default) {
            io_finish(URL_Request_Status::Canceled, Error_Blocked);
            return;
        }
    }
    if (!handler) {
        if (auto factory = find_scheme_handler_factory(parts.scheme, parts.host)) {
            handler = factory->create(m_browser, m_frame, parts.scheme, m_request);
            if (!handler) {
                io_finish(URL_Request_Status::Failed, Error_Unknown_Url_Scheme);
                return;
            }
            m_result.scheme_handler = true;
        }
    }
    if (!handler) {
        io_serve_script();
        return;
    }
    m_handler = std::move(handler);
    io_open();
}

// Three outcomes: false ends the load as cancelled, true with handle_now goes on to the headers at
// once, and true without it leaves the job in Opening until io_open_answer runs.
void Driver_Job::io_open() {
    m_state = State::Opening;
    uint64_t token = ++m_token;
    bool handle_now = false;
    call("open");
    bool taken = m_handler->open(m_request, handle_now, make_ref<Open_Once<Driver_Job>>(Ref_Ptr<Driver_Job>(this), token));
    if (m_state != State::Opening || token != m_token) return;   // cancelled from inside open
    if (!taken) {
        io_finish(URL_Request_Status::Canceled, Error_Aborted);
    } else if (handle_now) {
        io_headers();
    }
}

void Driver_Job::io_open_answer(bool proceed, uint64_t token) {
    if (m_state != State::Opening || token != m_token) return;
    call(proceed ? "open continued" : "open cancelled");
    if (proceed) {
        io_headers();
    } else {
        io_finish(URL_Request_Status::Canceled, Error_Aborted);
    }
}

void Driver_Job::io_headers() {
    // The state is still Opening here, so only the new token stops a second answer to the same
    // open. If open ran with token 1, this makes it 2, and another answer carrying 1 is ignored.
    ++m_token;
    m_response = Response::create();
    int64_t length = -1;
    std::string redirect;
    call("headers");
    m_handler->get_response_headers(m_response, length, redirect);
    if (m_state == State::Done) return;
    if (!redirect.empty()) {
        if (++m_redirects > 10) {
            io_finish(URL_Request_Status::Failed, Error_Failed);
            return;
        }
        // The redirect goes on a copy, so the request object handed to the previous handler keeps
        // its old URL.
        auto next = m_request->copy();
        next->set_url(redirect);
        m_request = next;
        m_handler.reset();
        m_result.final_url = redirect;
        io_pick_handler();
        return;
    }
    m_result.http_status = m_response->status();
    m_result.mime_type = m_response->mime_type();
    m_result.headers = m_response->header_map();
    m_result.announced_length = length;
    if (m_response->error() != Error_None) {
        io_finish(URL_Request_Status::Failed, m_response->error());
        return;
    }
    m_range_start = range_request_start(m_request->header_by_name("Range"));
    // With a range start of 100 and status 200 the body begins at byte 0, so 100 bytes must go
    // first. With status 206 nothing is skipped.
    if (m_range_start > 0 && m_result.http_status == 200) {
        // The handler ignored the Range: move past the bytes before it.
        m_skip_left = m_range_start;
        io_skip();
        return;
    }
    io_read();
}

void Driver_Job::io_skip() {
    m_state = State::Skipping;
    uint64_t token = ++m_token;
    int64_t skipped = 0;
    call("skip " + std::to_string(m_skip_left));
    bool ok = m_handler->skip(m_skip_left, skipped, make_ref<Skip_Once<Driver_Job>>(Ref_Ptr<Driver_Job>(this), token));
    if (m_state != State::Skipping || token != m_token) return;
    if (ok && skipped == 0) return;   // the callback finishes it
    // A refusal becomes -1, which io_skipped rejects like any other count that is not positive.
    io_skipped(ok ? skipped : -1);
}

void Driver_Job::io_skip_answer(int64_t bytes, uint64_t token) {
    if (m_state != State::Skipping || token != m_token) return;
    call("skip continued " + std::to_string(bytes));
    io_skipped(bytes);
}

// A handler may skip in parts: with 100 bytes to go, a report of 60 leaves 40 and asks again, and
// a report of 41 would then fail the load. Zero fails too, so each round makes progress.
void Driver_Job::io_skipped(int64_t bytes) {
    if (bytes <= 0 || bytes > m_skip_left) {
        io_finish(URL_Request_Status::Failed, Error_Failed);
        return;
    }
    m_skip_left -= bytes;
    if (m_skip_left > 0) {
        io_skip();
    } else {
        io_read();
    }
}

void Driver_Job::io_read() {
    m_state = State::Reading;
    uint64_t token = ++m_token;
    m_buffer.assign(static_cast<size_t>(m_chunk), 0);
    int n = 0;
    call("read");
    bool more = m_handler->read(m_buffer.data(), m_chunk, n, make_ref<Read_Once<Driver_Job>>(Ref_Ptr<Driver_Job>(this), token));
    if (m_state != State::Reading || token != m_token) return;
    if (more && n == 0) return;   // the callback finishes it; the buffer stays as it is until then
    if (more && n > 0) {
        io_got(n);
    } else if (!more && n == 0) {
        io_finish(URL_Request_Status::Success, Error_None);
    } else {
        // Reached when the two answers disagree, such as an end of data that still reports bytes,
        // or when the count is negative.
        io_finish(URL_Request_Status::Failed, Error_Failed);
    }
}

void Driver_Job::io_read_answer(int bytes, uint64_t token) {
    if (m_state != State::Reading || token != m_token) return;
    call("read continued " + std::to_string(bytes));
    if (bytes == 0) {
        io_finish(URL_Request_Status::Success, Error_None);
    } else {
        io_got(bytes);
    }
}

void Driver_Job::io_got(int bytes) {
    // Checked before the append, since the count comes from the handler and the buffer holds just
    // m_chunk bytes.
    if (bytes < 0 || bytes > m_chunk) {
        io_finish(URL_Request_Status::Failed, Error_Failed);
        return;
    }
    m_result.body.append(m_buffer.data(), static_cast<size_t>(bytes));
    // The state stays Reading until the posted task runs, so retiring the token here keeps a
    // repeated answer from appending the same buffer twice.
    ++m_token;
    // The next read is a task of its own, so a cancel posted meanwhile gets its turn.
    Ref_Ptr<Driver_Job> self(this);
    post_task(Thread_Id::IO, [self] {
        if (self->m_state == State::Reading) self->io_read();
    });
}

// Answers from the engine's script in one go, without the open, skip and read states. A script
// with an error still delivers its status, headers and joined chunks, but announces length -1 and
// ends as failed.
void Driver_Job::io_serve_script() {
    std::string url = m_request->url();
    auto engine = m_engine.lock();
    auto script = engine ? engine->scripted_response(url) : std::nullopt;
    if (!script) {
        URL_Parts parts;
        parse_url(url, parts);
        bool web = parts.scheme == "http" || parts.scheme == "https" || parts.scheme == "ws" || parts.scheme == "wss";
        // Without a script, an https URL fails as a refused connection, and a scheme outside these
        // four as unknown.
        io_finish(URL_Request_Status::Failed, web ? Error_Connection_Refused : Error_Unknown_Url_Scheme);
        return;
    }
    m_result.http_status = script->status;
    m_result.mime_type = script->mime_type;
    m_result.headers = script->headers;
    for (auto& c : script->chunks) m_result.body += c;
    m_result.announced_length = script->error ? -1 : static_cast<int64_t>(m_result.body.size());
    if (script->error) {
        io_finish(URL_Request_Status::Failed, script->error);
    } else {
        io_finish(URL_Request_Status::Success, Error_None);
    }
}

void Driver_Job::io_cancel() {
    if (m_state == State::Done) return;
    if (m_handler) {
        call("cancel");
        // The local reference keeps the handler alive through its own cancel(), even if m_handler
        // is cleared meanwhile.
        auto handler = m_handler;
        handler->cancel();
    }
    io_finish(URL_Request_Status::Canceled, Error_Aborted);
}

// The single way out of a job. Done is set and the token advanced before anything outside is
// called, so a nested finish or a late answer has no effect. The Pending_Load is filled first, so
// finished_load and m_on_done run when waiters can already see the result.
void Driver_Job::io_finish(URL_Request_Status status, int error) {
    if (m_state == State::Done) return;
    m_state = State::Done;
    ++m_token;
    m_result.status = status;
    m_result.error = error;
    // Letting go of the handler breaks the cycle handler -> callback -> job -> handler.
    auto handler = std::move(m_handler);
    m_response.reset();
    auto out = std::move(m_out);
    if (out) {
        std::lock_guard<std::mutex> lock(out->m_mutex);
        out->m_result = m_result;
        out->m_done = true;
        out->m_job.reset();
    }
    if (auto engine = m_engine.lock()) engine->finished_load(this);
    if (m_on_done) {
        auto done = std::move(m_on_done);
        done(m_result);
    }
    m_browser.reset();
    m_frame.reset();
}

// ---- Fake_URL_Request ----

Ref_Ptr<Fake_URL_Request> Fake_URL_Request::start(std::weak_ptr<Fake_Engine> engine, Ref_Ptr<Request> request,
                                                 Ref_Ptr<URL_Request_Client> client) {
    // The client's callbacks run on this runner, so the calling thread must have one.
    auto runner = Task_Runner::for_current_thread();
    auto e = engine.lock();
    if (!runner || !e || !request || !client) {
        write_log(Log_Severity::Warning, "URL request refused: no task thread, engine, request or client");
        return nullptr;
    }
    Ref_Ptr<Fake_URL_Request> r(new Fake_URL_Request(request->copy(), std::move(client), std::move(runner)));
    r->m_script = e->scripted_response(request->url());
    // Posting even the first step keeps the client from being called before start() has returned.
    // The task's reference keeps the request alive.
    r->m_runner->post_task([r] { r->step(0); });
    return r;
}

Ref_Ptr<URL_Request_Client> Fake_URL_Request::client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

URL_Request_Status Fake_URL_Request::status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

int Fake_URL_Request::error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

Ref_Ptr<Response> Fake_URL_Request::response() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_response;
}

// Only sets a flag; the next step reports the cancellation. A cancel made inside on_download_data
// is therefore still followed by that chunk's progress call, and one made after the last chunk
// still turns success into Canceled.
void Fake_URL_Request::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status == URL_Request_Status::IO_Pending) m_cancel_requested = true;
}

// Step 0 sets the response, steps 1 to N deliver the chunks, and step N+1 completes. With two
// chunks that makes steps 0 to 3. The client is called without the lock, because status(),
// response() and cancel() take it.
void Fake_URL_Request::step(size_t index) {
    Ref_Ptr<URL_Request_Client> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != URL_Request_Status::IO_Pending) return;
        client = m_client;
    }
    Ref_Ptr<Fake_URL_Request> self(this);
    bool cancelled;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelled = m_cancel_requested;
    }
    if (cancelled) {
        complete(URL_Request_Status::Canceled, Error_Aborted);
        return;
    }
    if (!m_script) {
        complete(URL_Request_Status::Failed, Error_Connection_Refused);
        return;
    }
    if (index == 0) {
        auto response = Response::create();
        response->set_status(m_script->status);
        response->set_mime_type(m_script->mime_type);
        response->set_header_map(m_script->headers);
        response->set_url(m_request->url());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_response = response;
        }
    } else if (index <= m_script->chunks.size()) {
        const std::string& chunk = m_script->chunks[index - 1];
        int64_t total = 0;
        for (auto& c : m_script->chunks) total += static_cast<int64_t>(c.size());
        m_received += static_cast<int64_t>(chunk.size());
        client->on_download_data(self, chunk.data(), chunk.size());
        // Chunks of 3 and 5 bytes report 3 of 8, then 8 of 8. A script that will fail reports -1
        // as the total.
        client->on_download_progress(self, m_received, m_script->error ? -1 : total);
    } else {
        if (m_script->error) {
            complete(URL_Request_Status::Failed, m_script->error);
        } else {
            complete(URL_Request_Status::Success, Error_None);
        }
        return;
    }
    m_runner->post_task([self, index] { self->step(index + 1); });
}

void Fake_URL_Request::complete(URL_Request_Status status, int error) {
    Ref_Ptr<URL_Request_Client> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first completion wins. The status is stored before the client is told, so
        // on_request_complete already sees the final status and error.
        if (m_status != URL_Request_Status::IO_Pending) return;
        m_status = status;
        m_error = error;
        client = std::move(m_client);   // the request lets go of its client, which may hold the request
    }
    if (client) client->on_request_complete(Ref_Ptr<URL_Request>(this));
}

}  // namespace com::velmora::cef::fake
