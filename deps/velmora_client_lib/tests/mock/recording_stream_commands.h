// Stand-ins for the stream command bridge, which the library core calls but which lives elsewhere: builders
// that write the command word and the payload's identifier, and a stream command handler whose subscription
// switch answers a chosen result.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::client_test {

// Builds outgoing stream commands as a command word plus parameters, and answers stream lookups
// from a list fixed at construction. The payload overloads all end in one private template, which
// gives nothing when refusal is switched on or when the identifier is not the variant's second
// alternative. The info request and the signalling command are built directly and do not look at
// that switch. The handler shares a counter with its creator and raises it on every subscription
// switch.
class Recording_Stream_Commands : public video::I_Stream_Command_Builders {
public:
    // With `refuse`, every payload builder answers no command.
    bool refuse = false;

    std::optional<CommandBuilder> build(const clientlib::Publish_Session& p) override { return make("setupstream", p.sessionIdentifier); }
    std::optional<CommandBuilder> build(const clientlib::Stop_Stream& p) override { return make("stopstream", p.sessionIdentifier); }
    std::optional<CommandBuilder> build(const video::Update_Session_Command& p) override { return make("updatestream", p.sessionIdentifier); }
    std::optional<CommandBuilder> build(const clientlib::Stream_Client_Leave& p) override { return make("removeclientfromstream", p.sessionIdentifier); }
    std::optional<CommandBuilder> build(const clientlib::Stream_Client_Kick& p) override { return make("removeclientfromstream", p.streamIdentifier); }
    std::optional<CommandBuilder> build(const clientlib::Stream_Join_Request& p) override { return make("joinstreamrequest", p.streamIdentifier); }
    std::optional<CommandBuilder> build(const clientlib::Join_Stream_Response& p) override { return make("respondjoinstreamrequest", p.streamIdentifier); }

    // Each id closes its own group, the last one included: ids 5 and 9 give clid=5, next group,
    // clid=9, next group. An empty list yields the bare command word.
    CommandBuilder request_stream_info(const std::vector<uint16_t>& clientIds) override {
        CommandBuilder command("requeststreaminfo");
        for (const uint16_t id : clientIds) {
            command.addParam("clid", id);
            command.nextGroup();
        }
        return command;
    }

    std::optional<CommandBuilder> stream_signalling(const video::PeerIdentifier& identifier,
                                                    const std::string& text) override {
        // get_if answers null when the variant holds another alternative, so an identifier that is
        // not a server one produces no command instead of an exception.
        const auto* server = std::get_if<video::PeerIdentifierServer>(&identifier);
        if (server == nullptr) return std::nullopt;
        CommandBuilder command("streamsignaling");
        command.addParam("id", server->serverSessionId, true);
        command.addParam("clid", server->clientId);
        command.addParam("json", text, true);
        return command;
    }

private:
    template <class Identifier>
    std::optional<CommandBuilder> make(const char* word, const Identifier& identifier) {
        // A variant without a value reports variant_npos as its index and is refused here too, so
        // the visit below cannot throw.
        if (refuse || identifier.index() != 1) return std::nullopt;
        CommandBuilder command(word);
        // The visitor must compile for every alternative, so the requires check gives those
        // without a serverSessionId an empty string. The explicit return type is what lets both
        // branches agree.
        command.addParam("id", std::visit([](const auto& v) -> std::string {
            if constexpr (requires { v.serverSessionId; }) return v.serverSessionId; else return {};
        }, identifier), true);
        return command;
    }
};

class Recording_Stream_Command_Handler : public video::I_Stream_Command_Handler {
public:
    // The counter is kept by reference and must outlive the handler; the streams are owned by it.
    explicit Recording_Stream_Command_Handler(std::atomic<int>& switches,
                                              std::vector<clientlib::Stream_Info> streams = {})
        : m_switches(switches), m_streams(std::move(streams)) {}
    std::vector<clientlib::Stream_Info> streamInfos() override { return m_streams; }
    // Both client id and session must match, and the first match wins. Streams whose identifier is
    // not a server one are passed over.
    std::optional<clientlib::Stream_Info> findStreamInfo(uint16_t clientId, const std::string& session) override {
        for (const auto& stream : m_streams) {
            const auto* server = std::get_if<video::PeerIdentifierServer>(&stream.streamIdentifier);
            if (server && server->clientId == clientId && server->serverSessionId == session) return stream;
        }
        return std::nullopt;
    }
    void recordClientMove(uint16_t, int32_t, uint64_t, uint64_t) override {}
    void processClientMoveBatch() override {}
    uint32_t setStreamInfoSubscribed(bool subscribe) override {
        // Counted before the result is chosen, so switching on (0) and switching off (7) both add
        // one.
        ++m_switches;
        return subscribe ? 0 : 7;
    }

private:
    std::atomic<int>& m_switches;
    std::vector<clientlib::Stream_Info> m_streams;
};

}  // namespace com::velmora::client_test
