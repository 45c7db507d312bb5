// An account manager's owner that ignores every callback, for tests and benchmarks that watch only a few of
// them (they override those).
#pragma once

#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_manager.h"

namespace velmora_test {

// Satisfies the account manager's callback interface with empty bodies and holds no state, so it
// needs no locking whichever thread calls it. The public aliases let a derived class name the
// parameter types without the account namespace. The `override` on each callback turns a changed
// signature in the interface into a compile error here.
class Quiet_Account_Owner : public com::velmora::account::IAccount_Manager_Func_Ptr {
public:
    using Error_Common = com::velmora::account::Error_Common;
    using Account_Status = com::velmora::account::Account_Status;
    using Management_Error = com::velmora::account::Management_Error;
    using Client_Update_Request = com::velmora::account::Client_Update_Request;
    using Payload_Ptr = com::velmora::account::Payload_Ptr;

    void on_error_Ptr(Error_Common, Payload_Ptr) override {}
    void on_status_Ptr(Account_Status) override {}
    void on_management_Ptr(Management_Error, Payload_Ptr) override {}
    void on_backup_Ptr(Management_Error, const com::velmora::interfaces::IConst_String&, Payload_Ptr) override {}
    void on_client_update_Ptr(Client_Update_Request) override {}
    void on_request_password_Ptr() override {}
    void on_contact_avatar_Ptr(Management_Error, const std::string&, Payload_Ptr) override {}
    void on_file_upload_Ptr(bool, const std::string&, Payload_Ptr) override {}
    // The text arrives as an rvalue reference; as nothing moves from it, the caller's string keeps
    // its content.
    void on_file_download_Ptr(bool, std::string&&, Payload_Ptr) override {}
    void on_auth_token_used_Ptr(const std::string&) override {}
};

}  // namespace velmora_test
