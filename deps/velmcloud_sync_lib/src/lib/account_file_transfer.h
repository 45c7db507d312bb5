// The account's small files, each held whole in memory, moved between the client and the account service's
// file store: the user account service hands out a file id and a signed URL (requestUploadFile,
// requestDownloadFile), then the bytes go to or come from that URL in one HTTP request of the cloud object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"

namespace com::velmora::account {

// The room id as the file store names it: the upper-case hex of its Base64 bytes ("AAEC" -> "000102"); a text
// that is empty, not Base64 or decodes to nothing is sent as it is.
std::string encode_room_id(const std::string& room_id);

class File_Transfer {
public:
    using Upload_Callback =
        std::function<void(bool success, const std::string& file_id, const std::string& error_text)>;
    using Download_Callback = std::function<void(bool success, std::string&& bytes, const std::string& error_text)>;

    // `account` (not owned) must outlive every transfer, retries included; it gives each request's session and
    // signs in again when there is none or the service calls it expired.
    File_Transfer(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud_sync, IAccount_Interface* account_interface);

    // Both return true; the outcome reaches the callback exactly once, on the thread that completed the last
    // stage (the RPC, the HTTP request, or the manager's I/O thread after a sign-in):
    //   (true, file id or bytes, "")             the bytes are stored or fetched;
    //   (false, empty, "illegal action")          the service refused the account (107);
    //   (false, empty, "session expired")         still no valid session after one sign-in for this transfer;
    //   (false, empty, "internal server error")   any other refusal, or the request did not get through;
    //   (false, empty, "")                        the signed-URL request failed or was not answered with 200.
    // A missing or expired session makes the transfer sign in again once and then repeat itself with the same
    // arguments; a sign-in that never runs that action (refused, blocked, unreachable, logout, shutdown) ends the
    // transfer with "session expired", on the thread that dropped the action.
    bool upload_bytes(std::string&& bytes, const std::string& user_id, const std::string& room_id,
                      Upload_Callback&& callback);
    bool download_bytes(const std::string& user_id, const std::string& room_id, const std::string& file_id,
                        Download_Callback&& callback);

private:
    // Both are copied into every stage of a transfer, so a transfer does not depend on this object's life.
    std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud_sync;
    IAccount_Interface* m_account_interface;
};

}  // namespace com::velmora::account
