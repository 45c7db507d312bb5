// The account manager's avatar operations.
#include <google/protobuf/util/message_differencer.h>

#include <boost/asio/post.hpp>

#include "velmcloud_sync_client_lib/src/lib/account_avatars.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace upb = myvelmora::proto::user;

namespace {

// Upper bound on ids in one request; longer lists are split, so 32 ids go out as batches of 15, 15
// and 2.
constexpr int contacts_per_batch = 15;

// Clamped before the cast: a clock reading of -1 would otherwise become 18446744073709551615 and
// put the certificate checks far in the future.
uint64_t unix_now() { return static_cast<uint64_t>(std::max<int64_t>(0, now_seconds())); }

}  // namespace

bool Account_Manager_Impl::check_avatar(const std::string& data, const std::string& myvlid, const std::string& chain)
{
    // The namespace qualifier is needed, since the unqualified name finds this member and hides
    // the free function.
    return account::check_avatar(data, myvlid, chain, identity_root(), unix_now());
}

void Account_Manager_Impl::take_login_avatar(const myvelmora::proto::LoginSession& reply)
{
    // The service signs the account's avatar for its identity: images that do not carry that signature are not
    // taken, whoever put them in the reply.
    const myvelmora::proto::AvatarData& avatar = reply.user_avatar();
    if (avatar.info().map_size() > 0) {
        // Identity and certificate come from the store, not from the reply's avatar, so whatever a
        // login changes in them has to be stored before this runs.
        std::string myvlid, certificate;
        m_store->my_velmora_id(myvlid);
        m_store->myvlid_user_certificate(certificate);
        if (!account::verify_avatar_signature(avatar, myvlid, certificate, identity_root(), unix_now())) {
            logging::logMessage("avatar certificate check failed - keep current avatar (if any) until avatar sign was "
                                "refreshed",
                                logging::LogLevel_WARNING, "", 0);
            return;
        }
    }
    m_store->set_avatar_data(avatar);
}

// Runs in two stages: the id list is cut into batches here, then request_contact_avatar_list sends
// them one after another. An error return means nothing was sent and the owner gets no callback;
// after no_error the results arrive through post_contact_avatar.
Account_Error Account_Manager_Impl::request_contact_avatars(const std::string& request, Payload_Ptr payload)
{
    upb::RequestContactsAvatarInfoRequest parsed;
    if (!parsed.ParseFromString(request))
        return Account_Error::invalid_item_string;
    // The session is copied out in a short locked scope, so the manager lock is not held while the
    // cloud call is made.
    std::string session;
    {
        Lock lock(m_mutex);
        if (m_store->session(session) != Account_Error::no_error || session.empty())
            return Account_Error::invalid_data;
    }
    // The queue starts with one batch, which keeps queue.back() valid in the loop and gives the
    // sender the non-empty queue it needs. An empty id list therefore still sends one request
    // without ids.
    Contact_Avatar_Queue queue;
    queue.push_back(std::make_shared<upb::RequestContactsAvatarInfoRequest>());
    queue.back()->set_session(session);
    for (const auto& id : parsed.id()) {
        if (queue.back()->id_size() == contacts_per_batch) {
            queue.push_back(std::make_shared<upb::RequestContactsAvatarInfoRequest>());
            queue.back()->set_session(session);
        }
        *queue.back()->add_id()->mutable_key() = id.key();
    }
    request_contact_avatar_list(std::move(queue), std::move(payload));
    return Account_Error::no_error;
}

// Sends the front batch and calls itself from the completion with the rest, so only one batch is
// under way at a time. The queue must not be empty. Request and response are held by the
// completion, which keeps them alive until the reply is handled.
void Account_Manager_Impl::request_contact_avatar_list(Contact_Avatar_Queue queue, Payload_Ptr payload)
{
    auto request = queue.front();
    queue.pop_front();
    auto response = std::make_shared<upb::RequestContactsAvatarInfoResponse>();
    m_cloud->request_contacts_avatar(request, response, [this, request, response, queue = std::move(queue),
                                                         payload](unsigned status, const std::string&) mutable {
        // A failed batch ends the whole run: the batches still queued are dropped, and the payload
        // goes out with the error.
        if (status != 0)
            return post_contact_avatar(Management_Error::management_connection_error, {}, payload);
        // The service may leave contacts out: each comes back, without data, so the caller hears of every one.
        if (request->id_size() > 0 && response->data_size() != request->id_size())
            for (const auto& sent : request->id()) {
                bool answered = false;
                for (const auto& entry : response->data())
                    answered = answered ||
                               google::protobuf::util::MessageDifferencer::Equals(entry.id().key(), sent.key());
                if (!answered)
                    *response->add_data()->mutable_id() = sent;
            }
        upb::RequestContactsAvatarInfoResponse shown;
        const uint64_t now = unix_now();
        for (const auto& entry : response->data()) {
            // Shown only for the contact it is signed for: the service could hand one contact another's avatar.
            upb::AvatarRequestID::MYVLKey key;
            // An entry without info has no image to verify and passes, which lets the contacts
            // added above for missing answers reach the caller. With info, the key must unpack to
            // a MYVLKey and the signature must hold for that id.
            if (!entry.has_info() ||
                (entry.id().key().UnpackTo(&key) && contact_avatar_verified(entry.info(), key.id(), identity_root(), now)))
                *shown.add_data() = entry;
        }
        // The payload travels only with the last batch; earlier ones are posted with null. With
        // batches of 15, 15 and 2, the owner gets three callbacks and the third carries the
        // payload.
        if (queue.empty())
            return post_contact_avatar(Management_Error::unknown, shown.SerializeAsString(), payload);
        post_contact_avatar(Management_Error::unknown, shown.SerializeAsString(), nullptr);
        request_contact_avatar_list(std::move(queue), std::move(payload));
    });
}

void Account_Manager_Impl::post_contact_avatar(Management_Error result, std::string response, Payload_Ptr payload)
{
    // The response is moved into the handler, so it outlives this call, and the owner is called
    // from the I/O context instead of the cloud's completion.
    boost::asio::post(*m_io, [owner = m_owner, result, response = std::move(response), payload = std::move(payload)] {
        owner->on_contact_avatar_Ptr(result, response, payload);
    });
}

}  // namespace com::velmora::account
