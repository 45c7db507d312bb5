// The push receiver of the account: one push subscription for the current push token at the configured endpoint,
// its connection state and a rejected token logged, every message handed to the installed notification call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/push_connection.h"
#include "velmcloud_sync_lib/src/lib/push_notification_call.h"
#include "velmprotobufrpc/push/grpc_push_client.h"

namespace com::velmora::push {

// start: subscribes unless a subscription exists (even one whose stream has ended for good); stop: silently;
// handle_encoded_push_message: text that does not decode counts as an empty message.
class Push_Wrapper_Base : public account::Push_Connection {
public:
    // Takes the call over; an earlier one is destroyed.
    virtual void set_notification_call(std::unique_ptr<Push_Notification_Call_Base> call) = 0;
};

// How the push service is reached. By default over TLS, verified against the system's trust anchors; in the
// clear only when the endpoint's setting says so (tests on loopback): `plaintext`, or the address's scheme.
struct Push_Transport {
    bool plaintext = false;
    // PEM roots to verify against; empty: the system's bundle, with those of `extra_ca_file` when one is named.
    std::string root_certificates;
    std::string extra_ca_file;
    Grpc_Push_Settings settings;
};

class Push_Wrapper final : public Push_Wrapper_Base {
public:
    // `endpoint` "host:port"; nothing is contacted yet.
    explicit Push_Wrapper(std::string endpoint, Push_Transport transport = {});
    // The subscription goes first, then the notification call.
    ~Push_Wrapper() override;
    Push_Wrapper(const Push_Wrapper&) = delete;
    Push_Wrapper& operator=(const Push_Wrapper&) = delete;

    void set_notification_call(std::unique_ptr<Push_Notification_Call_Base> call) override;
    // Runs (on the push client's thread) each time a subscription's stream connects, the first time and again
    // after it was lost: notices sent while it was not up are missed, so the owner catches up. Set before start.
    void set_reconnected_handler(std::function<void()> handler) { m_on_reconnected = std::move(handler); }
    void start(const std::string& token) override;
    void restart(const std::string& token) override;
    void stop() override;
    void handle_encoded_push_message(const std::string& text) override;

private:
    void init(const std::string& token);
    void on_push_message(const std::string& payload);

    const std::string m_endpoint;
    // Its roots are filled from the system bundle by the first TLS start and kept for every restart.
    Push_Transport m_transport;
    std::unique_ptr<Push_Notification_Call_Base> m_notification_call;
    std::function<void()> m_on_reconnected;
    std::unique_ptr<Grpc_Push_Client> m_push_client;
    // The installed client as its handlers see it from the client's threads: a replaced or stopped client's
    // connection changes are not logged.
    std::atomic<Grpc_Push_Client*> m_current{nullptr};
};

// The push address of the services' settings as a target: "host:port" as it is, "https://host:port" over TLS
// and "http://host:port" in the clear (the scheme sets `transport.plaintext`), without the scheme and a
// trailing "/".
std::string push_target(const std::string& address, Push_Transport& transport);

// What the cloud factory hands the account manager: a receiver for `endpoint` (a push address as push_target
// reads it) whose notification call runs the manager's handlers.
account::Push_Connection_Maker push_connection_maker(std::string endpoint, Push_Transport transport);

}  // namespace com::velmora::push
