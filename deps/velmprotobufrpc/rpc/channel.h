// The protobuf RPC channel of one online service: every call of a generated stub goes out as one HTTPS POST per
// attempt to a server URL of the service (body: the method's short name with its length byte, then the request),
// calls queue and run one at a time, a failed attempt moves on to the next URL, a status other than 200 is
// offered to the owner's check (which may end the call and block the channel for a while), and the outcome is
// written into the call's done closure, run on the HTTP client's executor.
#pragma once

#include <google/protobuf/service.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora_common_lib/src/time/customtime.h"
#include "velmprotobufrpc/rpc/closure_base.h"
#include "velmprotobufrpc/rpc/http_client.h"

namespace com::velmora::rpc {

// bool(status, error_code, error_text, block_seconds): true ends the call with the code and text written (and,
// when block_seconds is not 0, blocks the channel that long); false tries the next server.
using Status_Code_Check = std::function<bool(int status, int& error_code, std::string& error_text,
                                             unsigned& block_seconds)>;

// One queued call. `done` must be a ClosureBase (a broken invariant ends the process otherwise).
struct RequestParams {
    RequestParams(const google::protobuf::MethodDescriptor* method, const google::protobuf::Message* request,
                  google::protobuf::Message* response, google::protobuf::Closure* done);

    const google::protobuf::MethodDescriptor* method = nullptr;
    const google::protobuf::Message* request = nullptr;
    google::protobuf::Message* response = nullptr;
    std::unique_ptr<ClosureBase> done;
};

// The queue, the failover and the blocks of one channel. Held by shared ownership so that a completion running
// while the channel goes away keeps it alive until it has returned.
class RequestHandler : public std::enable_shared_from_this<RequestHandler> {
public:
    // Codes the channel writes into closures.
    static constexpr uint32_t kAllServersFailed = 1;
    static constexpr uint32_t kTerminating = 2;
    static constexpr uint32_t kSerializeError = 3;
    static constexpr uint32_t kBlocked = 4;
    // Replies are capped unless the owner's client says otherwise (see HttpClientImpl).

    // An empty URL list is a broken invariant. A null clock is the monotonic clock.
    RequestHandler(std::vector<std::string> server_urls, std::unique_ptr<HttpClient> http_client,
                   std::unique_ptr<Status_Code_Check> custom_check, std::shared_ptr<I_Timer_Clock> clock);
    ~RequestHandler();
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    // Queues the call, or, while terminating, completes it with 2 on the executor.
    void add_request(RequestParams&& call);
    // Starts termination (once): the call in flight is cancelled, queued ones complete with 2 in order. The
    // future is ready when nothing is left and the client is released.
    std::shared_future<void> terminate();
    // Termination from a thread of the executor (or from a closure), which cannot wait for the executor: every
    // call still queued or running completes with 2 here, and a reply that comes later is dropped.
    void terminate_here();

    const std::vector<std::string>& server_urls() const { return m_server_urls; }
    // True on a thread of the client's executor, where waiting for termination would wait for itself.
    bool on_executor() const;

private:
    void process_next(std::unique_lock<std::mutex>& lock);
    void send_http_request();
    void on_http_reply();
    void try_next_server();
    void finish_call();
    void fail_on_executor(uint32_t code, const char* text);
    void block_requests(unsigned seconds);
    const std::string& current_url() const { return m_server_urls[m_current_server]; }

    std::unique_ptr<HttpClient> m_http_client;
    std::deque<RequestParams> m_queue;
    const google::protobuf::MethodDescriptor* m_method = nullptr;
    const google::protobuf::Message* m_request = nullptr;
    google::protobuf::Message* m_response = nullptr;
    std::unique_ptr<ClosureBase> m_done;
    bool m_busy = false;
    bool m_terminating = false;
    bool m_abandoned = false;  // terminated here: late replies and closures' returns do nothing more
    bool m_released = false;
    bool m_closure_running = false;
    const std::vector<std::string> m_server_urls;
    size_t m_current_server = 0;
    size_t m_first_server = 0;
    std::mutex m_mutex;
    std::promise<void> m_terminated;
    std::shared_future<void> m_terminated_future;
    std::mutex m_block_mutex;
    std::atomic<uint64_t> m_blocked_until{0};  // on m_clock; requests before it are refused
    std::shared_ptr<I_Timer_Clock> m_clock;
    std::unique_ptr<Status_Code_Check> m_custom_check;
};

class Channel final : public google::protobuf::RpcChannel {
public:
    // Shuffles its copy of `server_urls` once (seeded from /dev/urandom) and owns the client and the check
    // (which may be null). A null clock is the monotonic clock; the blocks are timed on it.
    Channel(std::vector<std::string> server_urls, std::unique_ptr<HttpClient> http_client,
            std::unique_ptr<Status_Code_Check> custom_check = nullptr, std::shared_ptr<I_Timer_Clock> clock = nullptr);
    // Terminates and waits until every call has completed (from another thread), or, on the client's executor
    // thread or inside a closure, completes what is left with 2 at once.
    ~Channel() override;

    // Queues the call and returns at once; the outcome arrives through `done` (a ClosureBase, owned by the
    // channel from now on). The controller is not used.
    void CallMethod(const google::protobuf::MethodDescriptor* method, google::protobuf::RpcController* controller,
                    const google::protobuf::Message* request, google::protobuf::Message* response,
                    google::protobuf::Closure* done) override;

    // The URLs in the order the channel uses them.
    const std::vector<std::string>& server_urls() const { return m_handler->server_urls(); }

private:
    std::shared_ptr<RequestHandler> m_handler;
};

}  // namespace com::velmora::rpc
