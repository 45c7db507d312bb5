// The chat group sessions kept on the account service as item payload texts under the account's encryption:
// the clear payload never leaves the client.
#include <memory>

#include "velmcloud_sync_lib/src/lib/vlchat_core.h"

namespace com::velmora::cloud {

namespace {

// Names sessions by room and session id only; payloads are not copied into the request. Order and
// duplicates are kept, and an empty list adds nothing.
void add_rooms(chat_pb::GroupSessionRequest& request, const Group_Sessions& entries)
{
    for (const auto& entry : entries) {
        auto* session = request.add_group_sessions();
        session->set_room_id(entry.room_id);
        session->set_shared_session_id(entry.session_id);
    }
}

}  // namespace

void VLChat_Service::Core::get_group_sessions(const Group_Sessions& wanted, std::function<void(Group_Sessions)> done,
                                              bool retried)
{
    // `failure` stays the default empty list, so the caller sees a failed call and a reply without
    // usable sessions alike.
    Chat_Call<chat_pb::GroupSessionRequest, chat_pb::GroupSessionResponse, Group_Sessions> call;
    call.name = "get group session data";
    call.send = &myvelmora::sync::ICloud_Sync::chat_get_group_session_data;
    call.lines = Chat_Lines::group;
    call.build = [wanted](chat_pb::GroupSessionRequest& request) -> std::optional<std::string> {
        add_rooms(request, wanted);
        return std::nullopt;
    };
    // Captures the account pointer rather than the core; the reply handler in `run` already holds
    // the core while this runs.
    call.success = [account = account](const chat_pb::GroupSessionResponse& reply) {
        Group_Sessions out;
        for (const auto& session : reply.group_sessions()) {
            std::string payload = account->decrypt_data(session.cipher_text());
            // An empty text counts as a failed decryption and drops just that entry: of three
            // sessions with one unreadable, two are returned.
            if (payload.empty()) {
                chat_log("failed to decrypt incoming group session");
                continue;
            }
            // Ids come from the reply, not from `wanted`, so results must be matched by id and not
            // by position.
            out.push_back({session.room_id(), session.shared_session_id(), std::move(payload)});
        }
        return out;
    };
    // Passes `wanted` on by value, since the caller's list may be gone by the time the renewal
    // finishes.
    if (!retried)
        call.repeat = [self = weak_self.lock(), wanted, done] { self->get_group_sessions(wanted, done, true); };
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

// Encrypts each payload while the request is built and reports true only if every entry was sent
// and the service answered with success.
void VLChat_Service::Core::upload_group_sessions(const Group_Sessions& sessions, std::function<void(bool)> done,
                                                 bool retried)
{
    Chat_Call<chat_pb::GroupSessionRequest, chat_pb::ErrorHandling, bool> call;
    call.name = "upload group session data";
    call.send = &myvelmora::sync::ICloud_Sync::chat_upload_group_session_data;
    call.lines = Chat_Lines::group;
    call.failure = false;
    // Unlike the download, a reply that belongs to an earlier connection still reaches the caller,
    // as false.
    call.on_drop = false;
    // An entry that does not encrypt is left out (sending it without cipher text would overwrite the stored
    // session with an empty one) and makes the whole upload report false.
    auto any_failed = std::make_shared<bool>(false);
    // Fills the request before the send, whereas `success` reads the flag when the reply arrives;
    // both share it through the pointer because this function has returned by then. With three
    // entries and the second failing to encrypt, two are sent and a successful reply still yields
    // false.
    call.build = [account = account, sessions, any_failed](chat_pb::GroupSessionRequest& request)
        -> std::optional<std::string> {
        for (const auto& entry : sessions) {
            std::string cipher = account->encrypt_data(entry.payload);
            if (cipher.empty()) {
                chat_log("failed to encrypt group session - continue");
                *any_failed = true;
                continue;
            }
            auto* session = request.add_group_sessions();
            session->set_room_id(entry.room_id);
            session->set_shared_session_id(entry.session_id);
            session->set_cipher_text(std::move(cipher));
        }
        // Reached with an empty input as well as when no entry could be encrypted; the returned
        // text makes `run` report false without sending.
        if (request.group_sessions_size() == 0)
            return std::string("tried to upload empty group session list - abort");
        return std::nullopt;
    };
    call.success = [any_failed](const chat_pb::ErrorHandling&) { return !*any_failed; };
    // The repeat goes through the whole operation, so payloads are encrypted again and the failure
    // flag starts afresh.
    if (!retried)
        call.repeat = [self = weak_self.lock(), sessions, done] { self->upload_group_sessions(sessions, done, true); };
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

// A null pointer clears everything through its own request, while a list clears the sessions it
// names. An empty list is not the same as null: it sends the second request without entries.
// Neither call sets a repeat, so an expired session is just logged as a failure.
void VLChat_Service::Core::clear_group_sessions(const Group_Sessions* rooms)
{
    // Nothing is reported back: every outcome is the log line.
    const auto ignore = [](bool) {};
    if (rooms == nullptr) {
        Chat_Call<chat_pb::AuthenticatedUser, chat_pb::ErrorHandling, bool> call;
        call.name = "clear all group session data";
        call.send = &myvelmora::sync::ICloud_Sync::chat_clear_all_group_sessions;
        call.lines = Chat_Lines::group;
        // `run` calls `done` on its outcomes without checking it, and an empty function would
        // throw, so a callback that does nothing is needed.
        call.done = ignore;
        call.success = [](const chat_pb::ErrorHandling&) { return true; };
        run(weak_self.lock(), std::move(call));
        return;
    }
    Chat_Call<chat_pb::GroupSessionRequest, chat_pb::ErrorHandling, bool> call;
    call.name = "clear all group session data";
    call.send = &myvelmora::sync::ICloud_Sync::chat_clear_group_sessions;
    call.lines = Chat_Lines::group;
    call.done = ignore;
    // Takes a copy of the list, so the call description does not depend on the caller's pointer.
    call.build = [entries = *rooms](chat_pb::GroupSessionRequest& request) -> std::optional<std::string> {
        add_rooms(request, entries);
        return std::nullopt;
    };
    call.success = [](const chat_pb::ErrorHandling&) { return true; };
    run(weak_self.lock(), std::move(call));
}

}  // namespace com::velmora::cloud
