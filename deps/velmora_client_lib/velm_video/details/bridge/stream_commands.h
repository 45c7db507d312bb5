// The voice-server commands that set up, change, join and tear down streams, one builder per request the
// client makes. Only streams on a voice server have commands: a payload whose identifier names no server
// stream (none, or a chat room's) gives no command, and the caller answers its request itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora::video {

class Stream_Commands final : public I_Stream_Command_Builders {
public:
    std::optional<CommandBuilder> build(const clientlib::Publish_Session& payload) override;       // "setupstream"
    std::optional<CommandBuilder> build(const clientlib::Stop_Stream& payload) override;           // "stopstream"
    std::optional<CommandBuilder> build(const Update_Session_Command& payload) override;           // "updatestream"
    std::optional<CommandBuilder> build(const clientlib::Stream_Client_Leave& payload) override;   // "removeclientfromstream"
    std::optional<CommandBuilder> build(const clientlib::Stream_Client_Kick& payload) override;    // "removeclientfromstream"
    std::optional<CommandBuilder> build(const clientlib::Stream_Join_Request& payload) override;   // "joinstreamrequest"
    std::optional<CommandBuilder> build(const clientlib::Join_Stream_Response& payload) override;  // "respondjoinstreamrequest"
    CommandBuilder request_stream_info(const std::vector<uint16_t>& clientIds) override;          // "requeststreaminfo"
    std::optional<CommandBuilder> stream_signalling(const PeerIdentifier& identifier,
                                                    const std::string& text) override;            // "streamsignaling"
};

// The 16-bit number form of the commands: a value outside 0..65535 is sent as 65535, the server's "none",
// instead of a low-16-bit remainder that would name some other value.
uint16_t command_number(int64_t value);

}  // namespace com::velmora::video
