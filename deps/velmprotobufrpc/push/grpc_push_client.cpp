#include "velmprotobufrpc/push/grpc_push_client.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <algorithm>
#include <vector>

namespace com::velmora::push {

namespace {

constexpr char kLongPullMethod[] = "/com.velmora.push.proto.PushService/longPull";

// The bytes of a message as they came.
bool read_bytes(const grpc::ByteBuffer& buffer, std::string& bytes)
{
    std::vector<grpc::Slice> slices;
    if (!buffer.Dump(&slices).ok())
        return false;
    bytes.clear();
    for (const auto& slice : slices)
        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return true;
}

// The client whose reactor callback (and so whose handler) runs on this thread, if any.
thread_local const Grpc_Push_Client* t_reacting = nullptr;

struct Reacting {
    explicit Reacting(const Grpc_Push_Client* client) : previous(t_reacting) { t_reacting = client; }
    ~Reacting() { t_reacting = previous; }
    const Grpc_Push_Client* previous;
};

}  // namespace

grpc::ChannelArguments Grpc_Push_Client::channel_arguments()
{
    grpc::ChannelArguments arguments;
    arguments.SetInt("grpc.keepalive_time_ms", 300000);
    arguments.SetInt("grpc.keepalive_timeout_ms", 20000);
    arguments.SetInt("grpc.keepalive_permit_without_calls", 1);
    arguments.SetInt("grpc.http2.max_pings_without_data", 0);
    return arguments;
}

namespace {

std::shared_ptr<grpc::ChannelCredentials> tls_credentials(const std::string& root_certificates)
{
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = root_certificates;
    return grpc::SslCredentials(options);
}

}  // namespace

Grpc_Push_Client::Grpc_Push_Client(const std::string& target, const std::string& token, Settings settings)
    : Grpc_Push_Client(target, token, grpc::InsecureChannelCredentials(), std::move(settings))
{
}

Grpc_Push_Client::Grpc_Push_Client(const std::string& target, const std::string& token,
                                   const std::string& root_certificates, Settings settings)
    : Grpc_Push_Client(target, token, tls_credentials(root_certificates), std::move(settings))
{
}

Grpc_Push_Client::Grpc_Push_Client(const std::string& target, const std::string& token,
                                   std::shared_ptr<grpc::ChannelCredentials> credentials, Settings settings)
    : m_token(token),
      m_settings(std::move(settings)),
      m_channel(grpc::CreateCustomChannel(target, credentials, channel_arguments())),
      m_long_pull(kLongPullMethod, grpc::internal::RpcMethod::SERVER_STREAMING, m_channel)
{
    if (!m_settings.clock)
        m_settings.clock = Monotonic_Timer_Clock::shared();
}

Grpc_Push_Client::~Grpc_Push_Client()
{
    stop();
    join_reconnect_thread();
}

bool Grpc_Push_Client::is_connected() const
{
    return m_connected.load();
}

void Grpc_Push_Client::set_message_handler(Message_Handler handler)
{
    m_message_handler.store(std::make_shared<Message_Handler>(std::move(handler)));
}

void Grpc_Push_Client::set_connection_handler(Connection_Handler handler)
{
    m_connection_handler.store(std::make_shared<Connection_Handler>(std::move(handler)));
}

void Grpc_Push_Client::set_token_rejected_handler(Token_Rejected_Handler handler)
{
    m_token_rejected_handler.store(std::make_shared<Token_Rejected_Handler>(std::move(handler)));
}

void Grpc_Push_Client::set_log_handler(Log_Handler handler)
{
    m_log_handler.store(std::make_shared<Log_Handler>(std::move(handler)));
}

void Grpc_Push_Client::join_reconnect_thread()
{
    std::jthread waiting;
    std::jthread retired;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        waiting = std::move(m_reconnect_thread);
        retired = std::move(m_retired_thread);
    }
    for (std::jthread* thread : {&waiting, &retired}) {
        if (thread->joinable()) {
            thread->request_stop();
            thread->join();
        }
    }
}

void Grpc_Push_Client::start()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_running.load())
            return;
    }
    join_reconnect_thread();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_running.exchange(true))
            return;
    }
    start_call(true);
}

void Grpc_Push_Client::start_call(bool wait, bool spaced)
{
    if (!m_running.load())
        return;
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (!m_running.load())
        return;
    if (wait && m_delay.load() > 0) {
        start_call_later(m_delay.load() * 1000);
        return;
    }
    // A service that ends every call at once must not be called in a tight loop.
    const auto now = static_cast<int64_t>(m_settings.clock->now_ms());
    const int64_t started = m_call_started_ms.load();
    if (spaced && started >= 0 && now < started + kMinCallSpacingMs) {
        start_call_later(started + kMinCallSpacingMs - now);
        return;
    }
    m_call_started_ms.store(now);
    m_unreadable.store(false);
    m_context = std::make_shared<grpc::ClientContext>();
    m_context->AddMetadata("authorization", m_token);
    m_context->set_deadline(std::chrono::system_clock::now() + m_settings.call_deadline);
    {
        std::lock_guard<std::mutex> wait_lock(m_wait_mutex);
        ++m_calls_open;
    }
    grpc::internal::ClientCallbackReaderFactory<grpc::ByteBuffer>::Create(m_channel.get(), m_long_pull, m_context.get(),
                                                                          &m_request, this);
    StartRead(&m_read_buffer);
    StartCall();
}

void Grpc_Push_Client::start_call_later(int64_t delay_ms)
{
    if (m_reconnect_thread.joinable()) {
        if (m_reconnect_thread.get_id() == std::this_thread::get_id()) {
            if (m_retired_thread.joinable())
                m_retired_thread.join();  // long finished: it started the wait before this one
            m_retired_thread = std::move(m_reconnect_thread);
        } else {
            m_reconnect_thread.request_stop();
            m_reconnect_thread.join();
        }
    }
    m_reconnect_thread = std::jthread([this, delay_ms](std::stop_token stop) {
        set_current_thread_name("vl-push-retry");
        m_settings.clock->pause_ms(static_cast<int32_t>(delay_ms), stop);
        if (!stop.stop_requested())
            start_call(false);
    });
}

void Grpc_Push_Client::stop()
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    std::shared_ptr<grpc::ClientContext> context;
    if (m_running.exchange(false)) {
        m_connected.store(false);
        context = m_context;
    }
    lock.unlock();
    // Our reference keeps the context alive until the cancel has returned, whatever the call's end does.
    if (context)
        context->TryCancel();
    if (t_reacting == this)
        return;  // from a handler: the call's end runs on this very thread later
    // Also when the work had ended by itself: its last OnDone may still be running.
    {
        std::unique_lock<std::mutex> wait_lock(m_wait_mutex);
        m_wait_cv.wait(wait_lock, [this] { return m_calls_open == 0; });
    }
    join_reconnect_thread();
}

void Grpc_Push_Client::log(const std::string& text)
{
    if (auto handler = load(m_log_handler); handler && *handler)
        (*handler)(text);
}

void Grpc_Push_Client::set_connected(bool value)
{
    if (m_connected.exchange(value) == value)
        return;
    if (auto handler = load(m_connection_handler); handler && *handler)
        (*handler)();
}

void Grpc_Push_Client::OnReadInitialMetadataDone(bool ok)
{
    Reacting reacting(this);
    // A call the service rejects still reports its (empty) initial metadata, with ok false: that is no
    // connection.
    if (ok && m_running.load())
        set_connected(true);
}

void Grpc_Push_Client::OnReadDone(bool ok)
{
    Reacting reacting(this);
    if (!ok)
        return;  // OnDone follows
    // A message is proof of the connection too: the initial metadata's report may come after the first reads
    // (the reactions run on the library's threads), and a client must never hand on messages unconnected.
    if (m_running.load())
        set_connected(true);
    std::string bytes;
    if (!read_bytes(m_read_buffer, bytes) || !m_message.ParseFromString(bytes)) {
        // The rest of this call cannot be trusted to line up: end it, and let the next call read on.
        log("Reading...a message that does not parse (" + std::to_string(bytes.size()) + " bytes); the call is ended");
        m_unreadable.store(true);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_context)
            m_context->TryCancel();
        return;  // OnDone follows
    }
    log("Reading...got a message");
    if (auto handler = load(m_message_handler); handler && *handler)
        (*handler)(m_message.payload());
    StartRead(&m_read_buffer);
}

void Grpc_Push_Client::back_off_step()
{
    const uint64_t now = m_settings.clock->now_ms();
    const uint64_t healthy_until = m_healthy_until.load();
    if (healthy_until != 0 && now >= healthy_until) {
        m_delay.store(5);
        m_healthy_until.store(0);
        return;
    }
    m_delay.store(std::max<int64_t>(std::min<int64_t>(2 * m_delay.load(), 900), 5));
}

void Grpc_Push_Client::OnDone(const grpc::Status& status)
{
    Reacting reacting(this);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_context.reset();
    }
    const bool stopping = !m_running.load();
    // Our own cancel of a call whose message did not parse: a transient end, as a lost connection is.
    const grpc::StatusCode code = m_unreadable.exchange(false) && !stopping ? grpc::StatusCode::DATA_LOSS : status.error_code();
    switch (code) {
    case grpc::StatusCode::OK:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
            log("Timeout");
        m_healthy_until.store(m_settings.clock->now_ms() + 10000);
        if (!stopping)
            set_connected(true);
        // A deadline ends a call late by itself; a service's own end may come at once.
        start_call(false, code == grpc::StatusCode::OK);
        break;
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
        back_off_step();
        if (!stopping)
            set_connected(false);
        start_call(true);
        break;
    case grpc::StatusCode::CANCELLED:
        if (!stopping)
            set_connected(false);
        m_running.store(false);
        break;
    case grpc::StatusCode::UNAUTHENTICATED:
        log("Unauthenticated...aka token rejected, shutdown");
        if (auto handler = load(m_token_rejected_handler); handler && *handler)
            (*handler)();
        set_connected(false);
        m_running.store(false);
        break;
    default:
        log("Unhandled grpc err: " + std::to_string(static_cast<int>(status.error_code())) + " " +
            status.error_message());
        set_connected(false);
        m_running.store(false);
        break;
    }
    // Notified under the lock: once the count is 0 a waiting destructor may free the condition variable.
    std::lock_guard<std::mutex> wait_lock(m_wait_mutex);
    --m_calls_open;
    m_wait_cv.notify_all();
}

}  // namespace com::velmora::push
