// What the sync engine needs of its owner, the account manager: the account's data store and the follow-ups
// the engine asks for. The engine holds it without owning it; the owner outlives the engine.
#pragma once

namespace com::velmora::account {
class Account_Data;
}

namespace com::velmora::sync {

class ISync_Engine_Owner {
public:
    // The account's data store; null while there is none.
    virtual account::Account_Data* account_data() = 0;
    // Whether the account uses the chat service (off: the chat-credentials check only answers false).
    virtual bool chat_enabled() const = 0;
    // The session expired: drop it and sign in again with the stored credentials (posted by the engine).
    virtual void relogin_with_stored_credentials() = 0;
    // The service's items do not open with the account's key (posted by the engine).
    virtual void report_invalid_encryption_key() = 0;
    // A run ended in step: the owner may upgrade the account's key version (called without the engine lock).
    virtual void check_key_version_after_sync() = 0;
    virtual ~ISync_Engine_Owner() = default;
};

}  // namespace com::velmora::sync
