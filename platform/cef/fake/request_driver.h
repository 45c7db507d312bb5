// The fake engine's request driver: serves one load through the application's handlers on the IO thread,
// calling them as an engine does (open, headers, skip, read, cancel; deferred answers included); and the
// fake network's URL requests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cef/fake/fake_engine.h"

namespace com::velmora::cef::fake {

class Driver_Job final : public virtual Ref_Counted {
public:
    Driver_Job(std::weak_ptr<Fake_Engine> engine, Ref_Ptr<Fake_Browser> browser, Ref_Ptr<Fake_Frame> frame,
               Ref_Ptr<Request> request, bool is_navigation, int read_chunk, std::shared_ptr<Pending_Load> out);

    // Starts on the IO thread; false when the IO thread takes no tasks (the load then fails at once).
    bool start();
    // Called on the IO thread with the result when the load ends (before the job lets go of its refs).
    void set_on_done(std::function<void(const Load_Result&)> on_done) { m_on_done = std::move(on_done); }
    // Any thread.
    void cancel();
    int browser_id() const { return m_browser_id; }
    // Blocks until a cancel posted now has run on the IO thread (UI thread, at shutdown).
    void cancel_and_wait();

    // Deferred answers of the handler (they post to the IO thread).
    void post_open(bool proceed, uint64_t token);
    void post_read(int bytes, uint64_t token);
    void post_skip(int64_t bytes, uint64_t token);

private:
    enum class State { Idle, Opening, Reading, Skipping, Done };

    void io_start();
    void io_pick_handler();
    void io_open();
    void io_headers();
    void io_skip();
    void io_read();
    void io_serve_script();
    void io_cancel();
    void io_open_answer(bool proceed, uint64_t token);
    void io_read_answer(int bytes, uint64_t token);
    void io_skip_answer(int64_t bytes, uint64_t token);
    void io_skipped(int64_t bytes);
    void io_got(int bytes);
    void io_finish(URL_Request_Status status, int error);
    void call(std::string line) { m_result.calls.push_back(std::move(line)); }

    std::weak_ptr<Fake_Engine> m_engine;
    Ref_Ptr<Fake_Browser> m_browser;
    Ref_Ptr<Fake_Frame> m_frame;
    Ref_Ptr<Request> m_request;
    const int m_browser_id;
    const bool m_navigation;
    const int m_chunk;
    std::shared_ptr<Pending_Load> m_out;
    std::function<void(const Load_Result&)> m_on_done;

    // IO thread only:
    State m_state = State::Idle;
    Ref_Ptr<Resource_Handler> m_handler;
    Ref_Ptr<Response> m_response;
    std::vector<char> m_buffer;
    int64_t m_skip_left = 0;
    int64_t m_range_start = -1;
    uint64_t m_token = 0;
    int m_redirects = 0;
    Load_Result m_result;
};

// A URL request of the fake network; answers from the engine's scripted responses on the thread that
// started it.
class Fake_URL_Request final : public URL_Request {
public:
    static Ref_Ptr<Fake_URL_Request> start(std::weak_ptr<Fake_Engine> engine, Ref_Ptr<Request> request,
                                           Ref_Ptr<URL_Request_Client> client);

    Ref_Ptr<Request> request() const override { return m_request; }
    // Empty once the request completed (the request lets go of its client then).
    Ref_Ptr<URL_Request_Client> client() const override;
    URL_Request_Status status() const override;
    int error() const override;
    Ref_Ptr<Response> response() const override;
    void cancel() override;

private:
    Fake_URL_Request(Ref_Ptr<Request> request, Ref_Ptr<URL_Request_Client> client, Ref_Ptr<Task_Runner> runner)
        : m_request(std::move(request)), m_client(std::move(client)), m_runner(std::move(runner)) {}
    void step(size_t index);
    void complete(URL_Request_Status status, int error);

    Ref_Ptr<Request> m_request;
    mutable std::mutex m_mutex;
    Ref_Ptr<URL_Request_Client> m_client;
    Ref_Ptr<Task_Runner> m_runner;
    std::optional<Scripted_Response> m_script;
    Ref_Ptr<Response> m_response;
    URL_Request_Status m_status = URL_Request_Status::IO_Pending;
    int m_error = Error_None;
    bool m_cancel_requested = false;
    int64_t m_received = 0;
};

}  // namespace com::velmora::cef::fake
