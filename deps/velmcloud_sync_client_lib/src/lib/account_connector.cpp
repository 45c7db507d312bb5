/*
 * Renews an account's identity by creating a key pair, sending the public key with a proof and the
 * sealed private key, and turning the reply into identity data. Account_Connector builds the
 * request and reads the reply, while the requestor does the sending and hands over null for a
 * reply that failed or was overtaken. Overtaking is detected with a connection id that is noted at
 * sending and compared on arrival.
 */
#include "velmcloud_sync_client_lib/src/lib/account_connector.h"

#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace upb = myvelmora::proto::user;

namespace {

// Built from pointer and length, because key bytes may contain zeros that would end a C string
// early.
std::string text_of(const myvlid::Key_Bytes& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

}  // namespace

Account_Requestor_Cloud_Sync::Account_Requestor_Cloud_Sync(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud)
    : m_cloud(std::move(cloud))
{
}

void Account_Requestor_Cloud_Sync::send_new_myvelmora_id_data(std::shared_ptr<upb::NewUserPublicKeyData> request,
                                                              std::function<void(Reply)> done)
{
    auto reply = std::make_shared<upb::NewUserPublicKeyDataResponse>();
    sync::UUID sent_on;
    {
        // Noted before the call goes out, so a reset at any later moment makes this reply stale.
        std::lock_guard<std::mutex> lock(m_mutex);
        sent_on = m_connection_id;
    }
    m_cloud->set_new_user_public_key(
        std::move(request), reply,
        [this, reply, sent_on, done = std::move(done)](unsigned status, const std::string&) {
            // The comparison is done under the lock but done runs after it is released: the mutex
            // is not recursive, and a callback that calls reset_connection_id would otherwise
            // deadlock.
            bool current;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                current = sent_on == m_connection_id;
            }
            done(current && status == 0 ? reply : nullptr);
        });
}

void Account_Requestor_Cloud_Sync::reset_connection_id()
{
    // Cancels nothing: calls on their way still complete and still reach their callback, only with
    // a null reply. The requestor must therefore outlive them.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connection_id.generate();
}

// The root is kept as a reference and read again when a reply arrives, so it has to outlive the
// connector.
Account_Connector::Account_Connector(std::unique_ptr<Account_Requestor> requestor,
                                     const myvlid::vl3cert::Key_Pair_Ptr& root)
    : m_requestor(std::move(requestor)), m_root(root)
{
}

New_Public_Key_Request Account_Connector::create_new_user_public_key_data(
    const std::shared_ptr<sync::encryption::Encryption>& encryption, const std::string& session)
{
    New_Public_Key_Request out;
    myvlid::vl3cert::Public_Key pub;
    myvlid::vl3cert::Private_Key priv;
    myvlid::vl3cert::generate_key_pair(pub, priv);
    std::copy(std::begin(pub.key.data), std::end(pub.key.data), out.public_key.begin());
    std::copy(std::begin(priv.key.data), std::end(priv.key.data), out.private_key.begin());
    const std::string public_key = text_of(out.public_key);
    // The public key is both the message and the verification key, so the proof can be checked
    // with the request's own fields.
    const std::string proof = ed25519_sign(public_key, public_key, text_of(out.private_key));

    sync::encryption::Key_Record record{0, out.private_key};
    const std::string sealed = encryption ? encryption->encrypt_key_record(record) : std::string();
    // Wipes only this extra copy of the private key; the one in the result stays, as the caller
    // needs it once the identity arrives.
    record.key.fill(0);
    // Without encryption, or when sealing fails, the request stays null, and that is what callers
    // test. The key arrays are filled even then.
    if (sealed.empty())
        return out;
    out.request = std::make_shared<upb::NewUserPublicKeyData>();
    out.request->mutable_session()->set_session(session);
    out.request->set_user_public_key(public_key);
    out.request->set_proof(proof);
    out.request->set_encrypted_user_private_key(sealed);
    return out;
}

bool Account_Connector::request_set_new_myvelmora_id(const std::shared_ptr<sync::encryption::Encryption>& encryption,
                                                     const std::string& session, Done done)
{
    auto made = create_new_user_public_key_data(encryption, session);
    if (!made.request)
        return false;
    // Copied out first because the completion below takes over the whole struct by move, and the
    // order in which the arguments are evaluated is not fixed.
    auto request = made.request;
    m_requestor->send_new_myvelmora_id_data(
        std::move(request), [this, made = std::move(made), done = std::move(done)](Account_Requestor::Reply reply) {
            if (!reply)
                return done(Account_Connector_Result::connection_error, myvlid::MyVLID_Data{});
            if (reply->error() == upb::ERROR_NOT_ALLOWED) {
                logging::logMessage("tried to update myvlid data but still valid on myvl server side",
                                    logging::LogLevel_INFO, "", 0);
                return done(Account_Connector_Result::still_valid, myvlid::MyVLID_Data{});
            }
            // UNKNOWN_ERRORRETURNCODE is the code a successful reply carries here. The length test
            // keeps an identity of the wrong size out of the record.
            if (reply->error() != upb::UNKNOWN_ERRORRETURNCODE || reply->myvl_id().size() != myvlid::identity_size)
                return done(Account_Connector_Result::internal_error, myvlid::MyVLID_Data{});

            // The creation time ends up in two forms: as received in the data itself,
            // byte-reversed in the identity record. Code that moves it from one to the other has
            // to reverse it.
            myvlid::MyVLID_Data data;
            data.account_creation_time = reply->account_creation_time();
            data.identity = reply->myvl_id();
            myvlid::parse_public_signature(reply->public_signature(), data.signature, data.key_chain, m_root);
            data.public_key = made.public_key;
            data.private_key = made.private_key;
            auto& record = data.identity_message;
            record.set_user_public_key(made.request->user_public_key());
            record.mutable_user_private_key()->set_encrypted_user_private_key(
                made.request->encrypted_user_private_key());
            record.mutable_user_private_key()->set_decrypted_user_private_key(text_of(made.private_key));
            // The account keeps the creation time byte-reversed; the checked form holds the natural value.
            record.set_account_creation_time(reverse_bytes(reply->account_creation_time()));
            record.set_my_velmora_id(reply->myvl_id());
            record.set_public_signature(reply->public_signature());
            done(Account_Connector_Result::ok, std::move(data));
        });
    return true;
}

}  // namespace com::velmora::account
