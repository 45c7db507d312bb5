#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"

#include <variant>

namespace com::velmora::video {

uint16_t command_number(int64_t value)
{
    if (value < 0 || value > 0xFFFF) return 0xFFFF;
    return static_cast<uint16_t>(value);
}

namespace {

const StreamIdentifierServer* server_stream(const StreamIdentifier& identifier)
{
    return std::get_if<StreamIdentifierServer>(&identifier);
}

const PeerIdentifierServer* server_peer(const PeerIdentifier& identifier)
{
    return std::get_if<PeerIdentifierServer>(&identifier);
}

// The command word and the stream's id on the server.
CommandBuilder stream_command(const char* word, const StreamIdentifierServer& stream)
{
    CommandBuilder command(word);
    command.addParam("id", stream.serverSessionId, true);
    return command;
}

// The same, followed by the other participant's client id.
CommandBuilder peer_command(const char* word, const PeerIdentifierServer& peer)
{
    CommandBuilder command = stream_command(word, peer);
    command.addParam("clid", peer.clientId);
    return command;
}

void add_number(CommandBuilder& command, const char* key, int64_t value)
{
    command.addParam(key, command_number(value));
}

// A command of a whole stream with a reason.
std::optional<CommandBuilder> reasoned_command(const char* word, const StreamIdentifier& identifier, int32_t reason)
{
    const auto* stream = server_stream(identifier);
    if (stream == nullptr) return std::nullopt;
    CommandBuilder command = stream_command(word, *stream);
    add_number(command, "reason", reason);
    return command;
}

}  // namespace

std::optional<CommandBuilder> Stream_Commands::build(const clientlib::Publish_Session& payload)
{
    // No "id": the server assigns it and names it in its answer.
    CommandBuilder command("setupstream");
    command.addParam("name", payload.name, true);
    add_number(command, "type", payload.type);
    // The settings and the server's notifications hold the bitrate as 64 bits: it goes out whole.
    command.addParam("bitrate", payload.bitrate);
    add_number(command, "accessibility", payload.access);
    add_number(command, "mode", payload.mode);
    add_number(command, "viewer_limit", payload.viewerLimit);
    command.addParam("audio", payload.audio);
    return command;
}

std::optional<CommandBuilder> Stream_Commands::build(const Update_Session_Command& payload)
{
    const auto* stream = server_stream(payload.sessionIdentifier);
    if (stream == nullptr) return std::nullopt;
    const Updated_Session& change = payload.session.update;
    CommandBuilder command = stream_command("updatestream", *stream);
    if (change.name) command.addParam("name", *change.name, true);
    // "type" names the capture kind, so it travels only with a new source; the settings' own type field, the
    // session number and the chat-network data are not the server's business.
    if (payload.session.source) add_number(command, "type", payload.session.source->type);
    if (change.bitrate) command.addParam("bitrate", *change.bitrate);
    if (change.access) add_number(command, "accessibility", *change.access);
    if (change.mode) add_number(command, "mode", *change.mode);
    if (change.viewerLimit) add_number(command, "viewer_limit", *change.viewerLimit);
    if (change.audio) command.addParam("audio", *change.audio);
    return command;
}

std::optional<CommandBuilder> Stream_Commands::build(const clientlib::Stop_Stream& payload)
{
    return reasoned_command("stopstream", payload.sessionIdentifier, payload.reason);
}

std::optional<CommandBuilder> Stream_Commands::build(const clientlib::Stream_Client_Kick& payload)
{
    const auto* peer = server_peer(payload.streamIdentifier);
    if (peer == nullptr) return std::nullopt;
    CommandBuilder command = peer_command("removeclientfromstream", *peer);
    add_number(command, "reason", payload.reason);
    return command;
}

std::optional<CommandBuilder> Stream_Commands::build(const clientlib::Stream_Client_Leave& payload)
{
    return reasoned_command("removeclientfromstream", payload.sessionIdentifier, payload.reason);
}

std::optional<CommandBuilder> Stream_Commands::build(const clientlib::Stream_Join_Request& payload)
{
    const auto* peer = server_peer(payload.streamIdentifier);
    if (peer == nullptr) return std::nullopt;
    CommandBuilder command = peer_command("joinstreamrequest", *peer);
    command.addParam("msg", payload.msg, true);
    command.addParam("is_remove", payload.isRemove);
    return command;
}

std::optional<CommandBuilder> Stream_Commands::stream_signalling(const PeerIdentifier& identifier,
                                                                 const std::string& text)
{
    const auto* peer = server_peer(identifier);
    if (peer == nullptr) return std::nullopt;
    CommandBuilder command = peer_command("streamsignaling", *peer);
    command.addParam("json", text, true);
    return command;
}

std::optional<CommandBuilder> Stream_Commands::build(const clientlib::Join_Stream_Response& payload)
{
    const auto* peer = server_peer(payload.streamIdentifier);
    if (peer == nullptr) return std::nullopt;
    CommandBuilder command = peer_command("respondjoinstreamrequest", *peer);
    command.addParam("msg", payload.msg, true);
    command.addParam("offer", payload.offer, true);
    command.addParam("decision", payload.decision);
    return command;
}

CommandBuilder Stream_Commands::request_stream_info(const std::vector<uint16_t>& clientIds)
{
    // Every group ends in '|', the last one too: the server reads the list group by group.
    CommandBuilder command("requeststreaminfo");
    for (const uint16_t clientId : clientIds) {
        command.addParam("clid", clientId);
        command.nextGroup();
    }
    return command;
}

}  // namespace com::velmora::video
