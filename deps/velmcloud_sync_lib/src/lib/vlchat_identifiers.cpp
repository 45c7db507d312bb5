// The chat identifier requests: the user's chat home and the mappings of chat identifiers to matrix ids.
#include "velmcloud_sync_lib/src/lib/vlchat_core.h"

namespace com::velmora::cloud {

// Reports 0 once the service confirms the move and 1 for a failed call. The id is sent as given,
// without a check here.
void VLChat_Service::Core::move_home(const std::string& matrix_id, std::function<void(int)> done, bool retried)
{
    Chat_Call<chat_pb::MoveRequest, chat_pb::ErrorHandling, int> call;
    call.name = "move home";
    call.send = &myvelmora::sync::ICloud_Sync::chat_move_home;
    // Needed because the default int value, 0, would report a failed move as done.
    call.failure = 1;
    call.build = [matrix_id](chat_pb::MoveRequest& request) -> std::optional<std::string> {
        request.set_new_matrix_id(matrix_id);
        return std::nullopt;
    };
    // Runs just for a reply with the success code. A reply that cannot be printed as JSON still
    // counts as failed, though its text is not used otherwise.
    call.success = [](const chat_pb::ErrorHandling& reply) {
        std::string error;
        if (!to_json(reply, error)) {
            chat_log("failed to move home - parse response error: " + error);
            return 1;
        }
        chat_log("move base move success: OK");
        return 0;
    };
    // Set on the first attempt only, which limits the operation to one session renewal.
    if (!retried)
        call.repeat = [self = weak_self.lock(), matrix_id, done] { self->move_home(matrix_id, done, true); };
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

namespace {

// The reply list as JSON, or "" with the parse-response line of `name`.
std::string list_json(const std::string& name, const chat_pb::VlchatIdentifierList& reply)
{
    // A converted message is at least `{}`, so an empty text clearly marks a failure, even when
    // the list has no entries.
    std::string error;
    if (auto text = to_json(reply, error))
        return *text;
    chat_log("failed to " + name + " - parse response error: " + error);
    return {};
}

}  // namespace

// Shared body for requests that send one identifier mapping and get a list back; the caller picks
// the operation through `send` and its log words through `name`.
void VLChat_Service::Core::identifier(
    const char* name,
    decltype(Chat_Call<chat_pb::IdentifierRequest, chat_pb::VlchatIdentifierList, std::string>::send) send,
    const std::string& mapping, std::function<void(const std::string&)> done, bool retried)
{
    Chat_Call<chat_pb::IdentifierRequest, chat_pb::VlchatIdentifierList, std::string> call;
    call.name = name;
    call.send = send;
    // Parses the caller's JSON straight into the request's mapping field. If that fails, the call
    // ends with an empty text and nothing is sent.
    call.build = [name = call.name, mapping](chat_pb::IdentifierRequest& request) -> std::optional<std::string> {
        const auto status =
            google::protobuf::util::JsonStringToMessage(mapping, request.mutable_vl_chat_identifier_mapping());
        if (status.ok())
            return std::nullopt;
        return "failed to " + name + " - parse request error: " + status.ToString();
    };
    call.success = [name = call.name](const chat_pb::VlchatIdentifierList& reply) { return list_json(name, reply); };
    // Captures `name` as a plain pointer, so it must stay valid until the renewal is over, as a
    // string literal does; the log lines use the copy in `call.name`.
    if (!retried)
        call.repeat = [self = weak_self.lock(), name, send, mapping, done] {
            self->identifier(name, send, mapping, done, true);
        };
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

// Both lists share request and reply types, so `active` selects just the log words, the send
// method and the handling of dropped replies.
void VLChat_Service::Core::identifier_list(bool active, std::function<void(const std::string&)> done, bool retried)
{
    Chat_Call<chat_pb::AuthenticatedUser, chat_pb::VlchatIdentifierList, std::string> call;
    call.name = active ? "get active identifier list" : "get allowed identifier list";
    call.send = active ? &myvelmora::sync::ICloud_Sync::chat_get_active_identifier_list
                       : &myvelmora::sync::ICloud_Sync::chat_get_allowed_identifier_list;
    call.success = [name = call.name](const chat_pb::VlchatIdentifierList& reply) { return list_json(name, reply); };
    // After a connection change the active list still completes, with an empty text; for the
    // allowed list such a late reply ends without calling `done`.
    if (active)
        call.on_drop = std::string();
    if (!retried)
        call.repeat = [self = weak_self.lock(), active, done] { self->identifier_list(active, done, true); };
    // Moved last, because the repeat above needs its own copy of the callback.
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

}  // namespace com::velmora::cloud
