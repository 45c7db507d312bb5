// The chat contacts kept on the account service: the whole list as JSON, and one contact updated or removed.
#include "velmcloud_sync_lib/src/lib/vlchat_core.h"

namespace com::velmora::cloud {

// Hands `done` the list as JSON, or an empty text on failure, which is the default `failure` of a
// string result. There is no `build` because the request carries nothing but the session that
// `run` fills in.
void VLChat_Service::Core::contact_list(std::function<void(const std::string&)> done, bool retried)
{
    Chat_Call<chat_pb::AuthenticatedUser, chat_pb::ContactList, std::string> call;
    call.name = "get contact list";
    call.send = &myvelmora::sync::ICloud_Sync::chat_get_contact_list;
    call.success = [](const chat_pb::ContactList& reply) {
        std::string error;
        if (auto text = to_json(reply, error))
            return *text;
        chat_log("failed to get contact list - parse response error: " + error);
        return std::string();
    };
    // Only the first attempt gets a repeat, so a second expired session ends as a failure instead
    // of renewing again. The strong `self` keeps the core alive during the renewal, and `done` is
    // copied here before it is moved below.
    if (!retried)
        call.repeat = [self = weak_self.lock(), done] { self->contact_list(done, true); };
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

void VLChat_Service::Core::contact(bool remove, const std::string& contact, std::function<void(int)> done,
                                   bool retried)
{
    Chat_Call<chat_pb::ContactRequest, chat_pb::ErrorHandling, int> call;
    call.name = remove ? "remove contact" : "update contact";
    call.send = remove ? &myvelmora::sync::ICloud_Sync::chat_remove_contact
                       : &myvelmora::sync::ICloud_Sync::chat_update_contact;
    // The default of an int result is 0, which means success here, so failure has to be set
    // explicitly.
    call.failure = 1;
    // Runs before the send: text that does not parse as a contact, unknown fields included, is
    // logged and `done` gets 1 with nothing sent.
    call.build = [name = call.name, contact](chat_pb::ContactRequest& request) -> std::optional<std::string> {
        const auto status = google::protobuf::util::JsonStringToMessage(contact, request.mutable_contact());
        if (status.ok())
            return std::nullopt;
        return "failed to " + name + " - parse request error: " + status.ToString();
    };
    // The converted text is discarded; the conversion only decides between 0 and 1.
    call.success = [name = call.name](const chat_pb::ErrorHandling& reply) {
        std::string error;
        if (to_json(reply, error))
            return 0;
        chat_log("failed to " + name + " - parse response error: " + error);
        return 1;
    };
    if (!retried)
        call.repeat = [self = weak_self.lock(), remove, contact, done] { self->contact(remove, contact, done, true); };
    call.done = std::move(done);
    run(weak_self.lock(), std::move(call));
}

}  // namespace com::velmora::cloud
