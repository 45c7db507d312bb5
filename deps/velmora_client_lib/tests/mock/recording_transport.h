// A transport for server connection handler tests: no sockets open, every packet handed to it is recorded
// with its command text and flags, and the server connection is a real Connection on a socket that never sends.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "velmora_client_lib/src/server_transport.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/net/udpsockets.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora::client_test {

// Per-socket data of one address family that is never opened.
class Fake_Socket_Data : public GenericSocketData {
public:
    Fake_Socket_Data(boost::asio::io_context& context, int32_t family)
        : GenericSocketData(std::make_shared<boost::asio::ip::udp::socket>(context), nullptr), m_family(family) {}
    int32_t get_protocol() const override { return m_family; }

private:
    int32_t m_family;
};

struct Sent_Command {
    std::string text;
    uint8_t type = 0;
    bool handshake = false;
    bool disconnect = false;
};

// State shared between the test and the transport the handler owns.
struct Transport_Record {
    std::mutex lock;
    std::vector<Sent_Command> sent;
    std::vector<std::string> initCommands;
    std::vector<int32_t> initCiphers;
    int finishInitCalls = 0;
    int stopCalls = 0;
    int32_t setClientIdResult = 0;
    uint16_t clientIdSet = 0;
    std::shared_ptr<Connection> connection;
    std::vector<int32_t> families{2, 10};  // address families whose sockets "bind"
    std::shared_ptr<I_Connection_Clock> clock;  // the server connection's clock; null: the system's
    std::function<void()> onDestroy;            // called first when the transport is destroyed

    std::vector<Sent_Command> commands() {
        std::lock_guard guard(lock);
        return sent;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& c : commands()) out.push_back(c.text);
        return out;
    }
    void clearSent() {
        std::lock_guard guard(lock);
        sent.clear();
    }
    // Forgets the sent commands and the INIT texts, so that a long run keeps a bounded record.
    void clear() {
        std::lock_guard guard(lock);
        sent.clear();
        initCommands.clear();
    }
};

class Recording_Transport final : public I_Server_Transport {
public:
    explicit Recording_Transport(std::shared_ptr<Transport_Record> record) : m_record(std::move(record)) {
        for (int32_t family : m_record->families) m_sockets.push_back(std::make_shared<Fake_Socket_Data>(m_context, family));
    }
    ~Recording_Transport() override {
        if (m_record->onDestroy) m_record->onDestroy();
        std::lock_guard guard(m_record->lock);
        m_record->connection.reset();
    }

    std::vector<std::shared_ptr<GenericSocketData>> sockets() override { return m_sockets; }
    void addServerConnection(const VL_Endpoint_Both& server, std::shared_ptr<GenericSocketData> socket) override {
        std::lock_guard guard(m_record->lock);
        m_record->connection = std::make_shared<Connection>(1, std::move(socket), server, m_record->clock);
    }
    std::shared_ptr<Connection> getConnection() override {
        std::lock_guard guard(m_record->lock);
        return m_record->connection;
    }
    void startINIT(const std::string& command, uint32_t, const std::vector<int32_t>& ciphers) override {
        std::lock_guard guard(m_record->lock);
        m_record->initCommands.push_back(command);
        m_record->initCiphers = ciphers;
    }
    void finishINIT() override {
        std::lock_guard guard(m_record->lock);
        ++m_record->finishInitCalls;
    }
    int32_t setClientID(const VL_Endpoint_Both&, uint16_t clientID, bool, bool) override {
        std::lock_guard guard(m_record->lock);
        m_record->clientIdSet = clientID;
        return m_record->setClientIdResult;
    }
    void sendPacket(std::unique_ptr<OutgoingPacket> packet) override {
        Sent_Command sent;
        sent.text = packet->getPayloadString();
        sent.type = packet->getType();
        if (auto* command = dynamic_cast<OutgoingCommandPacket*>(packet.get())) {
            sent.handshake = command->isHandshakeCommand();
            sent.disconnect = command->isDisconnectCommand();
        }
        std::lock_guard guard(m_record->lock);
        m_record->sent.push_back(std::move(sent));
    }
    void stopConnection() override {
        std::lock_guard guard(m_record->lock);
        ++m_record->stopCalls;
        m_record->connection.reset();
    }

private:
    std::shared_ptr<Transport_Record> m_record;
    boost::asio::io_context m_context;
    std::vector<std::shared_ptr<GenericSocketData>> m_sockets;
};

inline Server_Transport_Factory recording_transport_factory(std::shared_ptr<Transport_Record> record) {
    return [record](SCBody&, SCBody_Pending_Connection_Limiter&, uint64_t, int32_t) {
        return std::make_unique<Recording_Transport>(record);
    };
}

}  // namespace com::velmora::client_test
