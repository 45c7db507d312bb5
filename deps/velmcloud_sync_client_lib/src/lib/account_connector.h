// The renewal of an account's identity: the client makes a new key pair, proves it holds the private key by
// signing the public key with it, seals the private key with the item master key, and asks the service
// (setNewUserPublicKey) to sign the new key into a new identity. The transport (Account_Requestor) is apart so
// that a log-out can make every reply still on its way arrive empty.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_client_lib/src/lib/myvlid_data.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

namespace com::velmora::sync::encryption {
class Encryption;
}

namespace com::velmora::account {

enum class Account_Connector_Result : uint32_t {
    ok = 0,                // a new identity arrived
    internal_error = 1,    // the service refused otherwise, or its identity is not 33 bytes
    connection_error = 2,  // no usable reply (the call failed, or it was overtaken by a log-out)
    still_valid = 3,       // the service still holds the current identity as valid (107)
};

class Account_Requestor {
public:
    using Reply = std::shared_ptr<myvelmora::proto::user::NewUserPublicKeyDataResponse>;
    virtual ~Account_Requestor() = default;
    // Sends the request; `done` gets the reply, or null when the call failed or was overtaken.
    virtual void send_new_myvelmora_id_data(std::shared_ptr<myvelmora::proto::user::NewUserPublicKeyData> request,
                                            std::function<void(Reply)> done) = 0;
    // Replies to requests sent before are delivered empty.
    virtual void reset_connection_id() = 0;
};

class Account_Requestor_Cloud_Sync final : public Account_Requestor {
public:
    explicit Account_Requestor_Cloud_Sync(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud);
    void send_new_myvelmora_id_data(std::shared_ptr<myvelmora::proto::user::NewUserPublicKeyData> request,
                                    std::function<void(Reply)> done) override;
    void reset_connection_id() override;

private:
    std::mutex m_mutex;
    std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud;
    sync::UUID m_connection_id;  // all zero until the first reset
};

struct New_Public_Key_Request {
    std::shared_ptr<myvelmora::proto::user::NewUserPublicKeyData> request;  // null when the key could not be sealed
    myvlid::Key_Bytes private_key{};
    myvlid::Key_Bytes public_key{};
};

class Account_Connector {
public:
    using Done = std::function<void(Account_Connector_Result, myvlid::MyVLID_Data&&)>;

    // `root` reads the key chain of the identity the service sends back.
    Account_Connector(std::unique_ptr<Account_Requestor> requestor, const myvlid::vl3cert::Key_Pair_Ptr& root);

    // A new key pair, its proof (the public key signed with the new private key) and the sealed private key.
    static New_Public_Key_Request create_new_user_public_key_data(
        const std::shared_ptr<sync::encryption::Encryption>& encryption, const std::string& session);

    // Asks for a new identity; false (and `done` never called) when the key could not be sealed. Otherwise
    // `done` runs once on the cloud's completion thread. On ok the data carries the new keys and the identity
    // record in storage form (creation time byte-reversed, private key both sealed and open); the caller still
    // verifies it.
    bool request_set_new_myvelmora_id(const std::shared_ptr<sync::encryption::Encryption>& encryption,
                                      const std::string& session, Done done);

    Account_Requestor& requestor() { return *m_requestor; }

private:
    std::unique_ptr<Account_Requestor> m_requestor;
    const myvlid::vl3cert::Key_Pair_Ptr& m_root;
};

}  // namespace com::velmora::account
