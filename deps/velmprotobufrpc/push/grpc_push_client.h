// The push subscription over gRPC: a chain of long-poll calls of the service's server stream, each with the token
// in its "authorization" metadata; a call that ends by its deadline is re-issued at once, one the service ends
// normally no sooner than a second after it began; transient failures (ABORTED, UNAVAILABLE,
// DATA_LOSS, and a call cancelled for a message that does not parse) reconnect after an exponential back-off
// (5 s doubling up to 900 s, back to 5 s after a healthy period), and a rejected token or any other status ends
// the work. Messages are read as bytes and parsed here, so a bad one is seen rather than ending the reads.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "velmora_common_lib/src/time/customtime.h"
#include "velmora_push_grpc.grpc.pb.h"
#include "velmprotobufrpc/push/push_client.h"

namespace com::velmora::push {

struct Grpc_Push_Settings {
    // The deadline of each call of the chain.
    std::chrono::milliseconds call_deadline{30000};
    // The back-off waits and the healthy mark; null: the monotonic clock.
    std::shared_ptr<I_Timer_Clock> clock;
};

class Grpc_Push_Client final : public Push_Client, public grpc::ClientReadReactor<grpc::ByteBuffer> {
public:
    using Settings = Grpc_Push_Settings;

    // `target` "host:port" over plaintext HTTP/2: the token travels in the clear, as the service speaks it.
    Grpc_Push_Client(const std::string& target, const std::string& token, Settings settings = {});
    // The same over TLS, verifying the service against the PEM roots `root_certificates`.
    Grpc_Push_Client(const std::string& target, const std::string& token, const std::string& root_certificates,
                     Settings settings = {});
    // Stops; never from a handler.
    ~Grpc_Push_Client() override;
    Grpc_Push_Client(const Grpc_Push_Client&) = delete;
    Grpc_Push_Client& operator=(const Grpc_Push_Client&) = delete;

    bool is_connected() const override;
    void start() override;
    // Ends a back-off wait at once, cancels an open call and returns once it has been handled. From a handler
    // it cancels without waiting.
    void stop() override;
    void set_message_handler(Message_Handler handler) override;
    void set_connection_handler(Connection_Handler handler) override;
    void set_token_rejected_handler(Token_Rejected_Handler handler) override;
    void set_log_handler(Log_Handler handler) override;

    // The channel arguments of every client: keep-alive pings every 300 s (20 s time-out), also without calls.
    static grpc::ChannelArguments channel_arguments();

    // The current back-off delay in seconds (0 before the first failure).
    int64_t delay_seconds() const { return m_delay.load(); }

    // The least time from the start of one call to the start of the next.
    static constexpr int64_t kMinCallSpacingMs = 1000;

private:
    Grpc_Push_Client(const std::string& target, const std::string& token,
                     std::shared_ptr<grpc::ChannelCredentials> credentials, Settings settings);

    void OnReadInitialMetadataDone(bool ok) override;
    void OnReadDone(bool ok) override;
    void OnDone(const grpc::Status& status) override;

    // Issues the next call: after the back-off when `wait` and there is one; when `spaced`, no sooner than
    // kMinCallSpacingMs after the previous call began.
    void start_call(bool wait, bool spaced = false);
    // The next call after `delay_ms`, on a thread of our own that stop cuts short. With m_mutex held.
    void start_call_later(int64_t delay_ms);
    void back_off_step();
    void set_connected(bool value);
    void log(const std::string& text);
    void join_reconnect_thread();

    template <typename Handler>
    static std::shared_ptr<Handler> load(const std::atomic<std::shared_ptr<Handler>>& slot)
    {
        return slot.load();
    }

    const std::string m_token;
    Settings m_settings;
    std::shared_ptr<grpc::Channel> m_channel;
    grpc::internal::RpcMethod m_long_pull;
    google::protobuf::Empty m_request;
    grpc::ByteBuffer m_read_buffer;
    proto::Message m_message;

    std::atomic<std::shared_ptr<Message_Handler>> m_message_handler;
    std::atomic<std::shared_ptr<Connection_Handler>> m_connection_handler;
    std::atomic<std::shared_ptr<Token_Rejected_Handler>> m_token_rejected_handler;
    std::atomic<std::shared_ptr<Log_Handler>> m_log_handler;

    // Guards the call context and the reconnect thread. Recursive: a call the library ends at once may report
    // on the thread that starts it.
    std::recursive_mutex m_mutex;
    std::shared_ptr<grpc::ClientContext> m_context;
    std::jthread m_reconnect_thread;
    std::jthread m_retired_thread;  // a reconnect thread that started the next wait itself; joined later

    std::atomic<int64_t> m_delay{0};          // seconds
    std::atomic<uint64_t> m_healthy_until{0};  // monotonic ms of the clock; 0 not set
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_connected{false};
    // The open call was cancelled because a message did not parse: its end counts as transient.
    std::atomic<bool> m_unreadable{false};
    std::atomic<int64_t> m_call_started_ms{-1};  // the clock's time the last call was issued; -1 before any

    std::mutex m_wait_mutex;
    std::condition_variable m_wait_cv;
    int m_calls_open = 0;  // under m_wait_mutex: calls from their start to the end of their OnDone
};

}  // namespace com::velmora::push
