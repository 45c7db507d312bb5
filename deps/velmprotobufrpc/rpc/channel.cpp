/*
 * Carries RPC calls over HTTP one at a time, with failover between server URLs and an orderly
 * shutdown. CallMethod wraps a call in RequestParams and queues it; process_next takes the front
 * one, send_http_request posts it, on_http_reply judges the answer, and finish_call runs the
 * closure and goes back to process_next. While m_busy is set, the current-call fields (m_method,
 * m_request, m_response, m_done) belong to that call alone. m_mutex guards the queue and the state
 * flags and is released before a closure runs, since a closure may issue further calls or destroy
 * the channel.
 */
#include "velmprotobufrpc/rpc/channel.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "velmlog/src/lib/log.h"

namespace com::velmora::rpc {

using logging::logMessage;

namespace {

const char* const kLogChannel = "ProtobufRPC";
const char* const kContentType = "application/vl3cloud";

void warn(const std::string& text)
{
    logMessage(text, logging::LogLevel_WARNING, kLogChannel, 0);
}

void write_outcome(ClosureBase& done, uint32_t code, const std::string& text)
{
    done.m_status_code = code;
    done.m_error_text = text;
}

// Runs a closure; what it throws is logged and goes no further.
void run_caught(ClosureBase& done)
{
    // An exception that got out of here would skip the steps after the closure: finish_call would
    // leave m_busy set and the queue stuck, and terminate_here would drop the closures still
    // waiting.
    try {
        done.Run();
    } catch (const std::exception& e) {
        logMessage(std::string("Exception occurred while running RPC callback: ") + e.what(), logging::LogLevel_ERROR,
                   kLogChannel, 0);
    } catch (...) {
        logMessage("Unknown exception occurred while running RPC callback", logging::LogLevel_ERROR, kLogChannel, 0);
    }
}

uint32_t random_seed()
{
    uint32_t seed = 0;
    if (FILE* file = std::fopen("/dev/urandom", "rb")) {
        // One item of four bytes is asked for, so got is 1 only when the whole seed was read; a
        // short read falls through to random_device.
        const size_t got = std::fread(&seed, sizeof seed, 1, file);
        std::fclose(file);
        if (got == 1)
            return seed;
    }
    return std::random_device{}();
}

}  // namespace

RequestParams::RequestParams(const google::protobuf::MethodDescriptor* method, const google::protobuf::Message* request,
                             google::protobuf::Message* response, google::protobuf::Closure* done)
    : method(method), request(request), response(response)
{
    // The cast result is only a type check: a closure of another type becomes null here and trips
    // the assertion, before the static_cast below could misread it.
    done = dynamic_cast<ClosureBase*>(done) != nullptr ? done : nullptr;
    VL_ASSERT(done != nullptr, kLogChannel);
    this->done.reset(static_cast<ClosureBase*>(done));
}

// Members are initialised in the order the class declares them, so m_terminated must stay declared
// before m_terminated_future, which is taken from it.
RequestHandler::RequestHandler(std::vector<std::string> server_urls, std::unique_ptr<HttpClient> http_client,
                               std::unique_ptr<Status_Code_Check> custom_check, std::shared_ptr<I_Timer_Clock> clock)
    : m_http_client(std::move(http_client)),
      m_server_urls(std::move(server_urls)),
      m_terminated_future(m_terminated.get_future().share()),
      m_clock(clock ? std::move(clock) : Monotonic_Timer_Clock::shared()),
      m_custom_check(std::move(custom_check))
{
    const std::vector<std::string>& serverUrls = m_server_urls;
    // current_url indexes the list without a check, so at least one URL must exist.
    VL_ASSERT(!serverUrls.empty(), kLogChannel);
}

RequestHandler::~RequestHandler() = default;

void RequestHandler::add_request(RequestParams&& call)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_terminating) {
        lock.unlock();
        write_outcome(*call.done, kTerminating, "Terminating RPC channel");
        // RequestParams can only be moved, as it owns its closure; the shared holder keeps the
        // lambda copyable. Posting it means the closure does not run inside the caller's
        // CallMethod.
        auto holder = std::make_shared<RequestParams>(std::move(call));
        m_http_client->post_to_executor([holder] { run_caught(*holder->done); });
        return;
    }
    m_queue.push_back(std::move(call));
    process_next(lock);
}

// Expects m_mutex held and returns with it released on every path. It starts the next call if none
// is in progress; when the queue is empty and termination was asked for, it releases the client
// and makes the future ready, once.
void RequestHandler::process_next(std::unique_lock<std::mutex>& lock)
{
    VL_ASSERT(lock.owns_lock(), kLogChannel);
    if (m_busy) {
        lock.unlock();
        return;
    }
    if (!m_queue.empty()) {
        m_busy = true;
        RequestParams next = std::move(m_queue.front());
        m_queue.pop_front();
        m_method = next.method;
        m_request = next.request;
        m_response = next.response;
        m_done = std::move(next.done);
        // Marks where this call's round of the URLs begins. A call starts at the server the
        // previous one ended on, not at the first in the list.
        m_first_server = m_current_server;
        lock.unlock();
        send_http_request();
        return;
    }
    m_method = nullptr;
    m_request = nullptr;
    m_response = nullptr;
    m_done.reset();
    if (m_terminating && !m_released) {
        m_released = true;
        m_http_client->release();
        lock.unlock();
        m_terminated.set_value();
        return;
    }
    lock.unlock();
}

// Ends the current call without a reply. The outcome is written now but finish_call is posted, so
// a long queue of failing calls does not recurse through process_next, and no closure runs on the
// stack of the thread that queued the call. The weak pointer makes the task do nothing if the
// handler is gone.
void RequestHandler::fail_on_executor(uint32_t code, const char* text)
{
    write_outcome(*m_done, code, text);
    std::weak_ptr<RequestHandler> weak = weak_from_this();
    m_http_client->post_to_executor([weak] {
        if (auto self = weak.lock())
            self->finish_call();
    });
}

void RequestHandler::send_http_request()
{
    if (m_clock->now_ms() < m_blocked_until.load()) {
        fail_on_executor(kBlocked, "Request was blocked by rpc handling");
        return;
    }
    const std::string& name = m_method->name();
    // The wire gives the name one length byte of 0 to 127; a longer one cannot be sent.
    if (name.size() > 127) {
        fail_on_executor(kSerializeError, "Error serializing protocol buffer");
        return;
    }
    std::string body;
    body.reserve(1024);
    // For a method named "Login" the body starts with the byte 5, then the five letters, then the
    // serialized request.
    body.push_back(static_cast<char>(name.size()));
    body += name;
    if (!m_request->IsInitialized() || !m_request->AppendToString(&body)) {
        fail_on_executor(kSerializeError, "Error serializing protocol buffer");
        return;
    }
    // The lock is held from the check until the request is posted. A concurrent terminate is
    // therefore either seen here or comes after the post, where its cancel can reach the request.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_terminating) {
        lock.unlock();
        fail_on_executor(kTerminating, "Terminating RPC channel");
        return;
    }
    std::weak_ptr<RequestHandler> weak = weak_from_this();
    m_http_client->post(current_url(), {}, body, kContentType, [weak] {
        if (auto self = weak.lock())
            self->on_http_reply();
    });
}

void RequestHandler::on_http_reply()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After terminate_here the closure has been dealt with and the response may no longer
        // exist, so a late reply must not touch either.
        if (m_abandoned || !m_busy)
            return;
    }
    const std::string url = current_url();
    if (m_http_client->succeeded()) {
        const int status = m_http_client->status_code();
        if (status == 200) {
            m_response->Clear();
            if (m_response->ParseFromString(m_http_client->take_body())) {
                finish_call();
            } else {
                // A parse that fails half-way leaves what it read in the message: the caller gets none of it.
                m_response->Clear();
                warn("Invalid protocol buffer received from URL " + url);
                try_next_server();
            }
            return;
        }
        warn("Server at URL " + url + " responded: " + std::to_string(status) + " " +
             m_http_client->status_message());
        if (m_custom_check && *m_custom_check) {
            int code = 0;
            std::string text;
            unsigned block_seconds = 0;
            if ((*m_custom_check)(status, code, text, block_seconds)) {
                // The block must be set before finish_call, which runs the closure and starts the
                // next queued call; both then already meet the block.
                if (block_seconds != 0)
                    block_requests(block_seconds);
                write_outcome(*m_done, static_cast<uint32_t>(code), text);
                finish_call();
                return;
            }
        }
        try_next_server();
        return;
    }
    bool terminating = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        terminating = m_terminating;
    }
    // A cancel counts as the end of the call only during termination; otherwise it is handled like
    // any failed attempt and the next server is tried.
    if (m_http_client->canceled() && terminating) {
        write_outcome(*m_done, kTerminating, "Terminating RPC channel");
        finish_call();
        return;
    }
    warn("Error contacting URL " + url + ": " + m_http_client->error_text());
    try_next_server();
}

// Steps round the list until it is back at the call's first server. With three URLs and a start at
// index 1 the attempts go 1, 2, 0; the next step gives 1 again and the call fails. With a single
// URL the first failure is final. Each new attempt goes through send_http_request again, so blocks
// and termination are checked anew.
void RequestHandler::try_next_server()
{
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current_server = m_current_server + 1 == m_server_urls.size() ? 0 : m_current_server + 1;
        again = m_current_server != m_first_server;
    }
    if (again) {
        send_http_request();
        return;
    }
    write_outcome(*m_done, kAllServersFailed, "All servers failed");
    finish_call();
}

void RequestHandler::finish_call()
{
    // A closure may destroy the channel; this keeps the handler alive until the call is wound up.
    const std::shared_ptr<RequestHandler> self = shared_from_this();
    ClosureBase* done = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_abandoned || !m_done)
            return;
        done = m_done.get();
        // Tells terminate_here, if the closure destroys the channel, to leave m_done in place; the
        // raw pointer stays valid while the closure runs. m_busy also stays set, so a call issued
        // by the closure is only queued.
        m_closure_running = true;
    }
    run_caught(*done);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closure_running = false;
    if (m_abandoned)
        return;
    m_busy = false;
    process_next(lock);
}

void RequestHandler::block_requests(unsigned seconds)
{
    // The block is its end on the clock, not a flag some thread clears at that end: a caller that waited out
    // the block (a retry armed for just after it) must find it over, whichever thread wakes first.
    std::lock_guard<std::mutex> lock(m_block_mutex);
    const uint64_t now = m_clock->now_ms();
    if (now < m_blocked_until.load())
        return;  // a running block is not extended
    // Widened before multiplying, as a 32-bit product would wrap above about 4.29 million seconds.
    // A 30 s block set at 100000 ends at 130000: a request at 129999 is refused, one at 130000
    // goes out.
    m_blocked_until = now + uint64_t{seconds} * 1000;
}

std::shared_future<void> RequestHandler::terminate()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_terminating) {
        m_terminating = true;
        m_http_client->cancel();
        // With no call in progress and nothing queued this finishes termination at once; otherwise
        // the last finish_call does so.
        process_next(lock);
    }
    return m_terminated_future;
}

void RequestHandler::terminate_here()
{
    std::deque<RequestParams> queued;
    std::unique_ptr<ClosureBase> current;
    bool fulfil = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_terminating = true;
        m_abandoned = true;
        if (!m_released)
            m_http_client->cancel();
        // Calls are taken out under the lock and completed after it is released, because a closure
        // that issues a call takes the same non-recursive mutex.
        queued.swap(m_queue);
        // A closure that is running now (the one destroying the channel) has its outcome already.
        if (m_busy && !m_closure_running)
            current = std::move(m_done);
        m_busy = false;
    }
    if (current) {
        write_outcome(*current, kTerminating, "Terminating RPC channel");
        run_caught(*current);
    }
    for (RequestParams& call : queued) {
        write_outcome(*call.done, kTerminating, "Terminating RPC channel");
        run_caught(*call.done);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An earlier terminate may have finished already; the flag keeps the promise from being
        // set twice, which would throw.
        if (!m_released) {
            m_released = true;
            m_http_client->release();
            fulfil = true;
        }
    }
    if (fulfil)
        m_terminated.set_value();
}

bool RequestHandler::on_executor() const
{
    return m_http_client->in_executor_thread();
}

Channel::Channel(std::vector<std::string> server_urls, std::unique_ptr<HttpClient> http_client,
                 std::unique_ptr<Status_Code_Check> custom_check, std::shared_ptr<I_Timer_Clock> clock)
{
    if (server_urls.size() > 1) {
        std::mt19937 generator(random_seed());
        std::shuffle(server_urls.begin(), server_urls.end(), generator);
    }
    m_handler = std::make_shared<RequestHandler>(std::move(server_urls), std::move(http_client),
                                                 std::move(custom_check), std::move(clock));
}

Channel::~Channel()
{
    warn("Terminating RPC channel");
    // Waiting on an executor thread would block the thread that has to run the remaining
    // completions.
    if (m_handler->on_executor())
        m_handler->terminate_here();
    else
        m_handler->terminate().wait();
    warn("RPC channel terminated");
    m_handler.reset();
}

void Channel::CallMethod(const google::protobuf::MethodDescriptor* method, google::protobuf::RpcController*,
                         const google::protobuf::Message* request, google::protobuf::Message* response,
                         google::protobuf::Closure* done)
{
    // Only the closure is owned from here on. The request is serialized anew for each attempt and
    // the response filled on reply, so the caller must keep both alive until the closure runs.
    m_handler->add_request(RequestParams(method, request, response, done));
}

}  // namespace com::velmora::rpc
