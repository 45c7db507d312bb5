// The interface messages that drive this client's screen-share and camera sessions, and the capture and codec
// queries. A handler reads its payload, finds the session, checks what the screen-share manager cannot, and
// either answers at once or hands a completion to the manager, the session or a peer message; the completion
// finishes the work on whichever thread the operation reports and answers once.
#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/clientlib_messages.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/velm_video/records/json_fields.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::clientlib {

using nlohmann::json;
using Reply_Function = ClientLibPrivate::Reply_Function;
using video::I_Screenshare_Manager;
using video::I_Session_Inbound;
using video::I_Session_Outbound;

namespace {

// Session close reasons: 1 the user's own request, 3 a join that failed.
constexpr int32_t kReasonRequested = 1;
constexpr int32_t kReasonJoinFailed = 3;

// Builds the success answer, for example {"err":0,"payload":[]} for an empty list. Handlers with
// nothing to return use reply_error with ERROR_ok instead, so this is for answers that carry data.
// The value is taken by value and moved on, so a caller that no longer needs it should pass it
// with std::move.
void reply_value(const Reply_Function& reply, json value)
{
    // Built member by member: a braced list would copy the whole payload once more.
    json document = json::object();
    document["err"] = ERROR_ok;
    document["payload"] = std::move(value);
    send_reply(reply, document);
}

// A stream's identifier as the JSON library writes peer_identifier_json's object: members in byte order, an empty
// object when there is none.
void append_peer_identifier(std::string& out, const video::PeerIdentifier& identifier)
{
    // The identifier is a variant, and the two get_if calls test which alternative it holds.
    // Anything else falls through to the empty object, which matches the index() == 0 checks
    // further down that treat the first alternative as "no stream yet".
    if (const auto* server = std::get_if<video::PeerIdentifierServer>(&identifier)) {
        out += "{\"clientId\":";
        out += std::to_string(server->clientId);
        out += ",\"scHandlerId\":";
        out += std::to_string(server->scHandlerId);
        out += ",\"serverSessionId\":";
        // No quotes are written around the text members here, so append_json_string has to supply
        // them together with the escaping. Numbers go through std::to_string and need neither.
        append_json_string(out, server->serverSessionId);
        out += '}';
    } else if (const auto* matrix = std::get_if<video::PeerIdentifierMatrix>(&identifier)) {
        out += "{\"chatId\":";
        out += std::to_string(matrix->chatId);
        out += ",\"id\":";
        append_json_string(out, matrix->id);
        out += ",\"otherDeviceId\":";
        append_json_string(out, matrix->otherDeviceId);
        out += ",\"otherUserId\":";
        append_json_string(out, matrix->otherUserId);
        out += ",\"roomId\":";
        append_json_string(out, matrix->roomId);
        out += ",\"userId\":";
        append_json_string(out, matrix->userId);
        out += '}';
    } else {
        out += "{}";
    }
}

// A list of streams as a JSON array in list order: each stream's settings (without the chat device data), its
// identifier and its viewer count, members in byte order.
void append_stream_infos(std::string& out, const std::vector<Stream_Info>& streams)
{
    // An empty list gives "[]". The comma is written before an element rather than after it, so
    // there is none to take back at the end. A new member has to go in at its place in byte order,
    // with its own leading comma, or the text stops matching what the JSON library would write.
    out += '[';
    for (size_t i = 0; i < streams.size(); ++i) {
        const Stream_Info& stream = streams[i];
        if (i != 0) out += ',';
        out += "{\"access\":";
        out += std::to_string(stream.config.access);
        out += ",\"audio\":";
        out += stream.config.audio ? "true" : "false";
        out += ",\"bitrate\":";
        out += std::to_string(stream.config.bitrate);
        out += ",\"mode\":";
        out += std::to_string(stream.config.mode);
        out += ",\"name\":";
        append_json_string(out, stream.config.name);
        out += ",\"streamIdentifier\":";
        append_peer_identifier(out, stream.streamIdentifier);
        out += ",\"type\":";
        out += std::to_string(stream.config.type);
        out += ",\"viewer\":";
        out += std::to_string(stream.viewer);
        out += ",\"viewerLimit\":";
        out += std::to_string(stream.config.viewerLimit);
        out += '}';
    }
    out += ']';
}

// The completion of a peer message sent from a completion: answers {"err": E'}.
ClientLibPrivate::Peer_Result answer_peer_error(Reply_Function reply)
{
    // The reply is moved into the returned function, so it stays valid however late the peer
    // answers. The peer's payload is ignored, because these commands report only success or an
    // error code.
    return [reply = std::move(reply)](uint32_t error, const json&) { reply_error(reply, error); };
}

// A peer message sent from a completion, on a library thread: a payload text that cannot be written answers
// 1540 instead of throwing into that thread.
template <class Payload>
void send_from_completion(ClientLibPrivate& library, const Payload& payload, ClientLibPrivate::Peer_Result result,
                          const Reply_Function& reply)
{
    // By the time an exception arrives, result may already have been moved away, which is why the
    // reply is also passed separately and used in the catch. Only the JSON library's exceptions
    // are turned into an answer; other types still leave this function.
    try {
        library.send_message_to_identifier(payload, std::move(result));
    } catch (const json::exception&) {
        reply_error(reply, ERROR_parameter_convert);
    }
}

// A session's source given as another outgoing session's id: digits only, no sign, the whole text.
std::optional<uint64_t> source_session_id(const video::Capture_Source& source)
{
    constexpr int32_t kSourceOtherSession = 4;
    if (source.type != kSourceOtherSession || source.source_id.empty()) return std::nullopt;
    // std::isdigit has undefined behaviour for negative values, so the lambda takes unsigned char
    // to keep bytes above 127 valid. With type 4, "42" gives 42, while "-3", "4a" and the empty
    // text give no id. The check comes before the parser so that a sign or a blank is refused
    // whatever the parser accepts.
    const bool digits = std::all_of(source.source_id.begin(), source.source_id.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits) return std::nullopt;
    const auto [value, whole] = video::parse_unsigned(source.source_id);
    if (!whole) return std::nullopt;
    return value;
}

// Handles one message and then goes away. The message and the reply are held by reference, so a
// completion that may run later must not capture this, m_message or a reference to m_reply. The
// handlers copy m_reply, capture the library's address and take whatever they need of the payload
// by value.
class Session_Messages {
public:
    Session_Messages(ClientLibPrivate& library, const json& message, const Reply_Function& reply)
        : m_library(library), m_message(message), m_reply(reply), m_manager(library.screenshare_manager())
    {
    }

    bool dispatch(const std::string& name);

private:
    const json& payload() const { return message_payload(m_message); }
    // The manager, or null after answering 1 (the video layer is not there).
    I_Screenshare_Manager* manager()
    {
        // A null result means the reply has already been given, so the caller just returns.
        // Answering again there would send two replies for one message.
        if (m_manager == nullptr) reply_error(m_reply, ERROR_undefined);
        return m_manager;
    }

    void createOutboundSession();
    void publishSession();
    void switchSource();
    void updateSession();
    void pauseSession();
    void pauseAllSessions();
    void closeSession();
    void joinStreamRequest();
    void updateSessionUiState();
    void joinStreamResponse();
    void removeFromSession();
    void ban(bool add);
    void requestAllStreamInfos();
    void getWindowList();
    void getCameraCapabilities();
    void getOpenH264LoadState();
    void setFFmpegCoderOverwrites();

    ClientLibPrivate& m_library;
    const json& m_message;
    const Reply_Function& m_reply;
    I_Screenshare_Manager* m_manager;
};

// Returns whether the name belongs to this group, not whether the operation succeeded: a handler
// that answers with an error still gives true. For an unknown name no reply is sent, so the caller
// can try other handlers or answer itself. Nothing is caught here, so an exception from a handler
// reaches the caller of session_message.
bool Session_Messages::dispatch(const std::string& name)
{
    if (name == "switchSource") switchSource();
    else if (name == "updateSession") updateSession();
    else if (name == "publishSession") publishSession();
    else if (name == "createOutboundSession") createOutboundSession();
    else if (name == "pauseSession") pauseSession();
    else if (name == "pauseAllSessions") pauseAllSessions();
    else if (name == "requestAllStreamInfos") requestAllStreamInfos();
    else if (name == "requestAllSessions") {
        // No else branch is needed, because manager() answers the error itself when it returns
        // null.
        if (auto* manager = this->manager()) reply_value(m_reply, manager->sessions_json());
    } else if (name == "closeSession") closeSession();
    else if (name == "joinStreamResponse") joinStreamResponse();
    else if (name == "removeFromSession") removeFromSession();
    else if (name == "joinStreamRequest") joinStreamRequest();
    else if (name == "updateSessionUiState") updateSessionUiState();
    else if (name == "addBan") ban(true);
    else if (name == "removeBan") ban(false);
    else if (name == "getWindowList") getWindowList();
    else if (name == "getCameraCapabilities") getCameraCapabilities();
    else if (name == "getBufferStats") {
        if (auto* manager = this->manager()) reply_value(m_reply, manager->buffer_stats());
    } else if (name == "getOpenH264LoadState") getOpenH264LoadState();
    else if (name == "getFFmpegCoders") {
        if (auto* manager = this->manager()) reply_value(m_reply, manager->ffmpeg_coders());
    } else if (name == "setFFmpegCoderOverwrites") setFFmpegCoderOverwrites();
    else return false;
    return true;
}

// ---- Session lifecycle -----------------------------------------------------------------------------------------

void Session_Messages::createOutboundSession()
{
    // The payload is read before the manager is asked for, an order the handlers below share, so a
    // payload the reader rejects by throwing leaves the sessions untouched.
    const video::Capture_Source source = video::read_capture_source(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    manager->create_outbound_session(
        source, [reply = m_reply](uint32_t error, std::shared_ptr<I_Session_Outbound> session) {
            // The member "session" is present only when a session was created. On failure the
            // payload is an empty object next to the error code.
            json value = json::object();
            if (session) value["session"] = session->description();
            reply_later(reply, error, value);
        });
}

void Session_Messages::publishSession()
{
    const Publish_Session request = read_publish_session(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    const auto session = manager->find_outbound_session(request.id);
    if (!session) return reply_error(m_reply, ERROR_stream_session_not_found);
    // A stored stream configuration marks a session as published or being published. A second
    // publishSession that arrives while the first still waits for its answer is therefore refused
    // too, not only one that comes after success.
    if (session->stream_info()) return reply_error(m_reply, ERROR_already_registered);
    video::Stream_Config config;
    config.name = request.name;
    config.type = request.type;
    config.bitrate = request.bitrate;
    config.access = request.access;
    config.mode = request.mode;
    config.viewerLimit = request.viewerLimit;
    config.audio = request.audio;
    // Stored before the request goes out, so that the check above already holds while the answer
    // is pending. The price is that failures have to undo it: an error answer, an answer without a
    // readable stream, and a send that throws.
    session->set_stream_info(config);

    // A publication that does not come about takes its configuration back: the session is not published, and
    // a kept configuration would answer every later attempt with 5632.
    auto completion = [library = &m_library, session, reply = m_reply](uint32_t error, const json& answer) {
        if (error != ERROR_ok) {
            session->set_stream_info(std::nullopt);
            return reply_error(reply, error);
        }
        uint32_t result = ERROR_ok;
        try {
            // The result is dropped on purpose; the call only tests that the answer describes a
            // stream, and throws into the catch below if it does not.
            video::read_stream_config(answer);
            // at() throws when the member is missing, unlike operator[] on a mutable object, which
            // would insert null. A missing identifier thus ends in the same catch as an unreadable
            // one.
            const video::StreamIdentifier identifier = video::read_stream_identifier(answer.at("streamIdentifier"));
            // Asked for again instead of captured, since the answer can come much later and the
            // manager may be null by then.
            I_Screenshare_Manager* manager = library->screenshare_manager();
            // The captured pointer keeps the session object alive even after it was closed, so
            // holding it proves nothing. Only a fresh lookup by id tells whether the manager still
            // knows the session.
            const auto current = manager ? manager->find_outbound_session(session->id()) : nullptr;
            if (current) {
                current->set_stream_identifier(identifier);
            } else {
                // Closed while the peers answered: tell them the publication is gone.
                Stop_Stream stop;
                stop.sessionIdentifier = identifier;
                stop.reason = kReasonRequested;
                // No completion is passed, because the outcome of this notice does not matter to
                // the user's request; that one is answered below with
                // ERROR_stream_session_not_found.
                library->send_message_to_identifier(stop, nullptr);
                result = ERROR_stream_session_not_found;
            }
        } catch (const std::exception&) {
            // The server took the command but named no stream (one that does not serve streams may answer so):
            // the share does not exist, which the page says in the library's words rather than as undefined.
            logging::logMessage("The server answered a stream's publication without the stream",
                                logging::LogLevel_WARNING, "", 0);
            session->set_stream_info(std::nullopt);
            result = ERROR_stream_unknown;
        }
        // The single answer for the three outcomes that follow an accepted command: published,
        // closed in the meantime, or no stream named. The error branch at the top returns early,
        // so it cannot answer a second time.
        reply_error(reply, result);
    };
    try {
        m_library.send_message_to_identifier(request, std::move(completion));
    } catch (...) {
        // Covers a send that throws in this call, for instance on text that cannot be written as
        // JSON. The completion captured its own copy of the session pointer, so session is still
        // usable here although completion was moved. The exception goes on to the caller.
        session->set_stream_info(std::nullopt);
        throw;
    }
}

void Session_Messages::switchSource()
{
    const json& data = payload();
    const uint64_t id = video::json_number<uint64_t>(data, "id");
    const video::Capture_Source source = video::read_capture_source(data);
    auto* manager = this->manager();
    if (manager == nullptr) return;
    const auto session = manager->find_outbound_session(id);
    if (!session) return reply_error(m_reply, ERROR_stream_session_not_found);
    // Index 0 means no stream identifier. Once publishSession has stored one, this command is
    // refused, and a change of source has to go through updateSession, which requires exactly the
    // opposite state.
    if (session->session_identifier().index() != 0) return reply_error(m_reply, ERROR_stream_session_limit_reached);
    video::I_Video_Queries* queries = m_library.video_queries();
    // Without a query object the source is used as the payload gave it, with the remaining part
    // left empty, so switching still works but with nothing resolved.
    const video::Capturable_Source_Info resolved =
        queries ? queries->resolve_capturable_source(source) : video::Capturable_Source_Info{source, {}};
    // Only the status -1 counts as failure; any other value, such as 0 or 3, is answered with
    // ERROR_ok.
    session->switch_source(resolved, [reply = m_reply](int32_t status) {
        reply_error(reply, status == -1 ? uint32_t{ERROR_undefined} : uint32_t{ERROR_ok});
    });
}

void Session_Messages::updateSession()
{
    const video::Update_Session_Command command = video::read_update_session_command(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    const auto session = manager->find_outbound_session(command.session.id);
    // An unpublished session is reported like an unknown one, since there is no stream yet whose
    // viewers could be told of a change.
    if (!session || session->session_identifier().index() == 0) {
        return reply_error(m_reply, ERROR_stream_session_not_found);
    }
    // Only a well-formed session id hands a source session over (found or not); anything else hands none.
    std::optional<std::shared_ptr<I_Session_Outbound>> sourceSession;
    // The result has three states that update_config can tell apart: an empty optional when the
    // source is not a session id, an optional holding null when the id is well formed but finds
    // nothing, and an optional holding the session. For example, type 4 with "12" leads to a
    // lookup of session 12, while "12x" leaves the optional empty.
    if (command.session.source) {
        if (const auto sourceId = source_session_id(*command.session.source)) {
            sourceSession = manager->find_outbound_session(*sourceId);
        }
    }
    // The local change comes first and the peers are told only after it succeeded, so a rejected
    // configuration is not announced to them.
    session->update_config(command.session, std::move(sourceSession),
                           [library = &m_library, session, reply = m_reply, command](uint32_t error) {
                               if (error != ERROR_ok) return reply_error(reply, error);
                               // The captured command is const inside the lambda, so a copy is
                               // needed to fill in the identifier. It is read when the update
                               // completes, not when the request arrived, so the message carries
                               // the identifier the session has at that moment.
                               video::Update_Session_Command update = command;
                               update.sessionIdentifier = session->session_identifier();
                               send_from_completion(*library, update, answer_peer_error(reply), reply);
                           });
}

void Session_Messages::pauseSession()
{
    const json& data = payload();
    const uint64_t id = video::json_number<uint64_t>(data, "id");
    const bool paused = video::json_flag(data, "isPaused");
    auto* manager = this->manager();
    if (manager == nullptr) return;
    const auto session = manager->find_outbound_session(id);
    // Only outbound sessions are looked up, so the id of a stream being watched is answered as not
    // found.
    if (!session) return reply_error(m_reply, ERROR_stream_session_not_found);
    session->set_paused(paused, true);
    reply_error(m_reply, ERROR_ok);
}

void Session_Messages::pauseAllSessions()
{
    const bool paused = video::json_flag(payload(), "isPaused");
    auto* manager = this->manager();
    if (manager == nullptr) return;
    // With no outbound sessions the loop does nothing and the answer is still ERROR_ok.
    for (const auto& session : manager->outbound_sessions()) session->set_paused(paused, true);
    reply_error(m_reply, ERROR_ok);
}

void Session_Messages::closeSession()
{
    const uint64_t id = video::json_number<uint64_t>(payload(), "id");
    auto* manager = this->manager();
    if (manager == nullptr) return;
    // The id may belong to either kind of session, so the completion looks at what was closed to
    // decide whom to tell. When a peer message goes out, the user gets that message's result; the
    // manager's own error is reported only when none does.
    manager->close_session(
        video::Session_Selector(id), kReasonRequested,
        [library = &m_library, reply = m_reply](uint32_t error, const video::Closed_Session& closed) {
            // get_if tests the alternative and the second condition tests the pointer, because the
            // variant can hold an empty shared_ptr.
            if (const auto* inbound = std::get_if<std::shared_ptr<I_Session_Inbound>>(&closed); inbound && *inbound) {
                Stream_Client_Leave leave;
                leave.sessionIdentifier = (*inbound)->session_identifier();
                leave.reason = kReasonRequested;
                return send_from_completion(*library, leave, answer_peer_error(reply), reply);
            }
            if (const auto* outbound = std::get_if<std::shared_ptr<I_Session_Outbound>>(&closed);
                outbound && *outbound) {
                const video::StreamIdentifier identifier = (*outbound)->session_identifier();
                // An outbound session without an identifier was not published, so there is no
                // stream to stop at the peers and the manager's result is answered directly.
                if (identifier.index() != 0) {
                    Stop_Stream stop;
                    stop.sessionIdentifier = identifier;
                    stop.reason = kReasonRequested;
                    return send_from_completion(*library, stop, answer_peer_error(reply), reply);
                }
            }
            reply_error(reply, error);
        },
        true);
}

// ---- Watching other clients' streams ---------------------------------------------------------------------------

// Joins the stream of `request` with the inbound session the manager handed over.
void continue_join(ClientLibPrivate& library, const Stream_Join_Request& request,
                   const std::shared_ptr<I_Session_Inbound>& session, const Reply_Function& reply)
{
    // Closes the session again when the join fails after it was set up. The manager is looked up
    // at that moment, as it may be gone. No completion is passed, because the join's own error is
    // what the user gets, and the callers send that reply themselves.
    const auto closeAfterFailure = [library = &library, session] {
        if (I_Screenshare_Manager* manager = library->screenshare_manager()) {
            manager->close_session(video::Session_Selector(session->id()), kReasonJoinFailed, nullptr, true);
        }
    };
    if (const auto* server = std::get_if<video::PeerIdentifierServer>(&request.streamIdentifier)) {
        uint32_t error = ERROR_ok;
        const auto connection = library.get_server_connection_handler(server->scHandlerId, error);
        if (!connection) return reply_error(reply, ERROR_invalid_server_connection_handler_id);
        // For a stream on a server, the settings come from the connection's own list as it stands
        // before the request is sent, and are copied into the completion. An unknown stream is
        // refused here, before a peer connection is set up.
        const auto stream = connection->findStreamInfo(server->clientId, server->serverSessionId);
        if (!stream) return reply_error(reply, ERROR_parameter_invalid);
        session->init_peer_connection();
        send_from_completion(
            library, request,
            [session, stream = *stream, identifier = request.streamIdentifier, reply,
             closeAfterFailure](uint32_t answerError, const json&) {
                if (answerError != ERROR_ok) {
                    closeAfterFailure();
                } else {
                    // Configuration and identifier are stored only after the peer accepted, so a
                    // session whose join is pending or failed does not carry this request's stream
                    // details.
                    session->set_stream_info(stream.config);
                    session->set_stream_identifier(identifier);
                }
                reply_error(reply, answerError);
            },
            reply);
        return;
    }
    // In this branch there is no list to consult: the settings come from the streamer's answer and
    // have to be parsed, so even a successful answer can still end as a failed join.
    if (std::holds_alternative<video::PeerIdentifierMatrix>(request.streamIdentifier)) {
        session->init_peer_connection();
        send_from_completion(
            library, request,
            [session, identifier = request.streamIdentifier, reply, closeAfterFailure](uint32_t answerError,
                                                                                        const json& answer) {
                if (answerError != ERROR_ok) {
                    closeAfterFailure();
                    return reply_error(reply, answerError);
                }
                video::Stream_Config config;
                try {
                    config = video::read_stream_config(answer);
                } catch (const std::exception&) {
                    // The streamer's answer does not describe a stream: the join did not happen.
                    closeAfterFailure();
                    return reply_error(reply, ERROR_undefined);
                }
                session->set_stream_info(config);
                session->set_stream_identifier(identifier);
                reply_error(reply, ERROR_ok);
            },
            reply);
        return;
    }
    // No stream named: nothing can be joined.
    reply_error(reply, ERROR_parameter_invalid);
}

void Session_Messages::joinStreamRequest()
{
    const Stream_Join_Request request = read_stream_join_request(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    if (request.isRemove) {
        // The session is selected by its stream identifier here, since the request carries no
        // session id. The close is started without waiting for it, and the notice to the peer
        // follows at once.
        manager->close_session(video::Session_Selector(request.streamIdentifier), kReasonRequested, nullptr, true);
        // A fresh request is built so that only the identifier, the message and the removal flag
        // are taken over from what the caller sent.
        Stream_Join_Request leave;
        leave.streamIdentifier = request.streamIdentifier;
        leave.msg = request.msg;
        leave.isRemove = true;
        m_library.send_message_to_identifier(leave, nullptr);
        return;
    }
    // The manager may hand over the session later, so the request is copied into the completion;
    // continue_join then does the rest of the work with it.
    manager->get_or_create_inbound_session(
        request.streamIdentifier,
        [library = &m_library, request, reply = m_reply](uint32_t error, std::shared_ptr<I_Session_Inbound> session) {
            if (error != ERROR_ok || !session) return reply_error(reply, error);
            continue_join(*library, request, session, reply);
        });
}

void Session_Messages::updateSessionUiState()
{
    const video::Session_Ui_State_Update update = video::read_session_ui_state_update(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    // The identifier can name one of the user's own streams as well as a watched one, so outbound
    // sessions are tried first. Without that order, the lookup below could create an inbound
    // session for the user's own stream.
    if (const auto own = manager->find_outbound_session(update.streamIdentifier)) {
        own->set_ui_state(update.state);
        return;
    }
    manager->get_or_create_inbound_session(
        update.streamIdentifier,
        [state = update.state, reply = m_reply](uint32_t error, std::shared_ptr<I_Session_Inbound> session) {
            if (error == ERROR_ok && session) return session->set_ui_state(state);
            reply_error(reply, error);
        });
}

void Session_Messages::joinStreamResponse()
{
    const Join_Stream_Decision decision = read_join_stream_decision(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    const auto session = manager->find_outbound_session(decision.streamIdentifier);
    if (!session) return reply_error(m_reply, ERROR_stream_session_not_found);
    // The same identifier finds the session and names the viewer whose request is decided, and it
    // is used once more below to drop that viewer's connection.
    session->resolve_join_request(
        decision.streamIdentifier, decision.decision,
        [library = &m_library, session, reply = m_reply, decision](uint32_t error, uint64_t,
                                                                     const std::string& offer) {
            if (error != ERROR_ok) return reply_error(reply, error);
            // With sendToPeer false the decision is applied to the session only, and the user is
            // answered without any message to the viewer.
            if (!decision.sendToPeer) return reply_error(reply, ERROR_ok);
            Join_Stream_Response response;
            response.streamIdentifier = decision.streamIdentifier;
            response.offer = offer;
            // What the viewer is told follows from the offer, not from the user's decision: an
            // accepted request that produced an empty offer goes out as false, because without an
            // offer there is nothing to connect to.
            response.decision = !offer.empty();
            send_from_completion(
                *library, response,
                [session, viewer = decision.streamIdentifier, reply](uint32_t answerError, const json&) {
                    // If the response did not get through, the viewer cannot connect, so the
                    // connection prepared for it is removed again. The user gets the error of the
                    // message, not the result of the removal.
                    if (answerError != ERROR_ok) session->remove_connection(viewer, nullptr);
                    reply_error(reply, answerError);
                },
                reply);
        });
}

void Session_Messages::removeFromSession()
{
    const Stream_Client_Kick kick = read_stream_client_kick(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    const auto session = manager->find_outbound_session(kick.streamIdentifier);
    if (!session) return reply_error(m_reply, ERROR_stream_session_not_found);
    // The connection is dropped first and the viewer told afterwards. If the removal fails, no
    // kick message is sent and the user gets the error.
    session->remove_connection(kick.streamIdentifier,
                               [library = &m_library, reply = m_reply, kick](uint32_t error) {
                                   if (error != ERROR_ok) return reply_error(reply, error);
                                   send_from_completion(*library, kick, answer_peer_error(reply), reply);
                               });
}

void Session_Messages::ban(bool add)
{
    const Ban_Entry_Request request = read_ban_entry_request(payload());
    auto* manager = this->manager();
    if (manager == nullptr) return;
    const auto session = manager->find_outbound_session(request.id);
    // Unlike the other handlers, an unknown session is answered with ERROR_parameter_invalid, the
    // same code as an entry that add_ban or remove_ban turns down, so the reply alone does not
    // tell the two apart.
    if (!session) return reply_error(m_reply, ERROR_parameter_invalid);
    const video::Ban_Entry entry{request.banId, request.banType, request.username};
    const bool done = add ? session->add_ban(entry) : session->remove_ban(entry);
    reply_error(m_reply, done ? uint32_t{ERROR_ok} : uint32_t{ERROR_parameter_invalid});
}

// ---- Queries -----------------------------------------------------------------------------------------------------

void Session_Messages::requestAllStreamInfos()
{
    // Written straight to text: building the document as a JSON tree and freeing it again cost more than writing
    // it. The members keep the order the JSON library writes: connection ids as texts, in byte order.
    std::vector<std::pair<std::string, std::vector<Stream_Info>>> lists;
    // The lists are collected first because their order is known only after sorting. The
    // screen-share manager is not involved, so this query also works when there is none.
    for (const auto& connection : m_library.get_server_connection_handlers()) {
        lists.emplace_back(std::to_string(connection->getServerConnectionHandlerID()), connection->streamInfos());
    }
    // Compares texts, not numbers: connection 10 comes before connection 2. Sorting by the numeric
    // id would change the member order.
    std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The opening must keep the same shape as reply_value's document. With no connections the
    // whole answer is {"err":0,"payload":{}}.
    std::string text = "{\"err\":0,\"payload\":{";
    for (size_t i = 0; i < lists.size(); ++i) {
        if (i != 0) text += ',';
        append_json_string(text, lists[i].first);
        text += ':';
        append_stream_infos(text, lists[i].second);
    }
    text += "}}";
    // The text is complete, so it goes straight to the reply function. That function may be empty,
    // and calling an empty one would throw, hence the test.
    if (m_reply) m_reply(text);
}

void Session_Messages::getWindowList()
{
    video::I_Video_Queries* queries = m_library.video_queries();
    if (queries == nullptr) return reply_error(m_reply, ERROR_undefined);
    // The result holds either an error code, which is passed on unchanged, or the list of windows.
    // Any other content falls through to ERROR_undefined.
    const auto windows = queries->list_capture_windows();
    if (const auto* error = std::get_if<uint32_t>(&windows)) return reply_error(m_reply, *error);
    if (const auto* list = std::get_if<std::vector<json>>(&windows)) return reply_value(m_reply, json(*list));
    reply_error(m_reply, ERROR_undefined);
}

void Session_Messages::getCameraCapabilities()
{
    const std::string uniqueName = video::json_text(payload(), "uniqueName");
    json value = json::array();
    // A missing query object is not an error here: the answer is then an empty array with
    // ERROR_ok, unlike getWindowList, which reports ERROR_undefined.
    if (video::I_Video_Queries* queries = m_library.video_queries()) {
        for (const auto& capability : queries->camera_capabilities(uniqueName)) {
            // emplace_back() appends a null element and returns a reference to it, which
            // write_json then fills in place.
            video::write_json(value.emplace_back(), capability);
        }
    }
    reply_value(m_reply, std::move(value));
}

void Session_Messages::getOpenH264LoadState()
{
    video::I_Video_Queries* queries = m_library.video_queries();
    if (queries == nullptr) return reply_error(m_reply, ERROR_undefined);
    const auto [state, error] = queries->openh264_load_state();
    // The inner "err" is the library's load error and part of the data. The outer "err" stays 0
    // even when loading failed, so a caller has to look at both.
    reply_value(m_reply, json{{"state", state}, {"err", error}});
}

void Session_Messages::setFFmpegCoderOverwrites()
{
    // The payload is optional here: anything but an object clears the overwrites.
    const auto it = m_message.find("payload");
    // find on a message that is not an object returns end(), so the test covers that case, a
    // missing payload and a payload of another type alike.
    const json overwrites = (it != m_message.end() && it->is_object()) ? *it : json::object();
    auto* manager = this->manager();
    if (manager == nullptr) return;
    manager->set_ffmpeg_coder_overwrites(overwrites);
    reply_error(m_reply, ERROR_ok);
}

}  // namespace

// The handler object is a temporary that is gone when this returns, while completions may still be
// pending. The library must outlive those, since they keep its address.
bool session_message(ClientLibPrivate& library, const std::string& name, const json& message,
                     const Reply_Function& reply)
{
    return Session_Messages(library, message, reply).dispatch(name);
}

}  // namespace com::velmora::clientlib
