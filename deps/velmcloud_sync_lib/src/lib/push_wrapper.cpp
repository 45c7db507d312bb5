#include "velmcloud_sync_lib/src/lib/push_wrapper.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "velmcrypto/src/base64.h"
#include "velmlog/src/lib/log.h"
#include "velmprotobufrpc/http/trust_source.h"

namespace com::velmora::push {

namespace {

void log_info(const std::string& text) { logging::logMessage(text, logging::LogLevel_INFO, "", 0); }

// The text of a file; empty when it cannot be read.
std::string file_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return file ? text.str() : std::string();
}

// The system's trust anchors as PEM text (the built-in bundle when the system has none).
std::string system_roots()
{
    const std::string path = http_v2::trust_source().ca_bundle_path();
    if (!path.empty()) {
        std::string text = file_text(path);
        if (!text.empty())
            return text;
    }
    return std::string(http_v2::Trust_Source::built_in_bundle());
}

}  // namespace

Push_Wrapper::Push_Wrapper(std::string endpoint, Push_Transport transport)
    : m_endpoint(std::move(endpoint)), m_transport(std::move(transport))
{
}

Push_Wrapper::~Push_Wrapper()
{
    stop();
    m_notification_call.reset();
}

void Push_Wrapper::set_notification_call(std::unique_ptr<Push_Notification_Call_Base> call)
{
    m_notification_call = std::move(call);
}

void Push_Wrapper::start(const std::string& token)
{
    if (!m_push_client)
        init(token);
}

void Push_Wrapper::restart(const std::string& token) { init(token); }

void Push_Wrapper::stop()
{
    // Detached first: the cancelled stream's connection change finds no client and logs nothing.
    m_current = nullptr;
    auto client = std::move(m_push_client);
    client.reset();
}

void Push_Wrapper::handle_encoded_push_message(const std::string& text)
{
    const auto bytes = velmcrypto::base64_decode_to_bytes(text);
    on_push_message(std::string(bytes.begin(), bytes.end()));
}

void Push_Wrapper::init(const std::string& token)
{
    // Read once, on the first TLS start rather than at construction, so start-up does not wait on the file.
    if (!m_transport.plaintext && m_transport.root_certificates.empty()) {
        m_transport.root_certificates = system_roots();
        if (!m_transport.extra_ca_file.empty()) {
            const std::string extra = file_text(m_transport.extra_ca_file);
            if (extra.empty())
                log_info("push: the extra trust anchors cannot be read: " + m_transport.extra_ca_file);
            m_transport.root_certificates += "\n" + extra;
        }
    }
    auto client = m_transport.plaintext
                      ? std::make_unique<Grpc_Push_Client>(m_endpoint, token, m_transport.settings)
                      : std::make_unique<Grpc_Push_Client>(m_endpoint, token, m_transport.root_certificates,
                                                           m_transport.settings);
    Grpc_Push_Client* self = client.get();
    client->set_token_rejected_handler(
        [] { log_info("push token has been rejected. No more push messages will be received."); });
    client->set_connection_handler([this, self] {
        if (m_current.load() != self)
            return;
        const bool connected = self->is_connected();
        log_info(connected ? "connected to push system." : "disconnected from push system.");
        // The first connection of a subscription too: a change announced after the owner's last listing but
        // before this stream was up (at sign-in, or while a new token's subscription replaced the old one) is
        // never announced again.
        if (connected && m_on_reconnected)
            m_on_reconnected();
    });
    client->set_message_handler([this](const std::string& payload) { on_push_message(payload); });
    client->set_log_handler([](const std::string&) {});
    auto previous = std::move(m_push_client);
    m_push_client = std::move(client);
    m_current = self;
    previous.reset();
    m_push_client->start();
}

void Push_Wrapper::on_push_message(const std::string& payload)
{
    log_info("received push message");
    // Without a call installed the message is dropped.
    if (m_notification_call)
        m_notification_call->process_push_notification(payload);
}

std::string push_target(const std::string& address, Push_Transport& transport)
{
    std::string target = address;
    for (const auto& [scheme, plaintext] : {std::pair{"http://", true}, std::pair{"https://", false}}) {
        if (target.rfind(scheme, 0) == 0) {
            transport.plaintext = plaintext;
            target.erase(0, std::char_traits<char>::length(scheme));
            break;
        }
    }
    if (!target.empty() && target.back() == '/')
        target.pop_back();
    return target;
}

account::Push_Connection_Maker push_connection_maker(std::string endpoint, Push_Transport transport)
{
    endpoint = push_target(endpoint, transport);
    return [endpoint = std::move(endpoint), transport = std::move(transport)](account::Push_Handlers&& handlers) {
        auto call = std::make_unique<Push_Notification_Call>();
        call->m_on_sync_data_changed = std::move(handlers.sync_data_changed);
        call->m_on_session_expired = std::move(handlers.session_expired);
        call->m_on_contact_homebase_changed = std::move(handlers.contact_homebase_changed);
        call->m_on_vlchat_avatar_changed = std::move(handlers.vlchat_avatar_changed);
        call->m_on_auth_token_used = std::move(handlers.auth_token_used);
        auto wrapper = std::make_unique<Push_Wrapper>(endpoint, transport);
        wrapper->set_notification_call(std::move(call));
        wrapper->set_reconnected_handler(std::move(handlers.reconnected));
        return std::unique_ptr<account::Push_Connection>(std::move(wrapper));
    };
}

}  // namespace com::velmora::push
