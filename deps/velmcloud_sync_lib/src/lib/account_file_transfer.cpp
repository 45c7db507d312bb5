#include "velmcloud_sync_lib/src/lib/account_file_transfer.h"

#include <utility>
#include <vector>

#include "velmcloud_sync_lib/src/lib/repeat_or_fail.h"
#include "velmcrypto/src/base64.h"

namespace com::velmora::account {

namespace {

namespace user_pb = myvelmora::proto::user;

// What every stage of one transfer needs of the File_Transfer.
struct Route {
    std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud;
    IAccount_Interface* account;
};

const char* const kSessionExpired = "session expired";

// The text of a refused first stage other than an expired session. A call that did not get through leaves the
// reply empty and so ends here too; its own text is not handed on.
std::string refusal_text(const user_pb::FileInfo& reply)
{
    return reply.error() == user_pb::ERROR_NOT_ALLOWED ? "illegal action" : "internal server error";
}

void upload_attempt(const Route& route, std::string&& bytes, const std::string& user_id, const std::string& room_id,
                    File_Transfer::Upload_Callback&& callback, bool may_renew);
void download_attempt(const Route& route, const std::string& user_id, const std::string& room_id,
                      const std::string& file_id, File_Transfer::Download_Callback&& callback, bool may_renew);

// After a missing or expired session: the manager signs in again and then `again` runs the same transfer once
// more with the callback. Each transfer gets one such sign-in: a sign-in that fails, or a session that expires
// again at once, must not make it ask without end, so the second time the caller hears "session expired". A
// sign-in that never runs its action (refused, blocked, unreachable, or the manager going) answers the same.
template <class Callback, class Again>
void renew_then(const Route& route, Callback&& callback, bool may_renew, Again&& again)
{
    if (!may_renew) {
        callback(false, std::string(), kSessionExpired);
        return;
    }
    auto shared_callback = std::make_shared<Callback>(std::move(callback));
    auto repeat = std::make_shared<cloud::Repeat_Or_Fail>(
        [shared_callback, again = std::forward<Again>(again)]() mutable { again(std::move(*shared_callback)); },
        [shared_callback] { (*shared_callback)(false, std::string(), kSessionExpired); });
    route.account->renew_session([repeat] { repeat->run(); });
}

void renew_upload(const Route& route, std::string&& bytes, const std::string& user_id, const std::string& room_id,
                  File_Transfer::Upload_Callback&& callback, bool may_renew)
{
    renew_then(route, std::move(callback), may_renew,
               [route, bytes = std::move(bytes), user_id, room_id](File_Transfer::Upload_Callback&& again) mutable {
                   upload_attempt(route, std::move(bytes), user_id, room_id, std::move(again), false);
               });
}

void renew_download(const Route& route, const std::string& user_id, const std::string& room_id,
                    const std::string& file_id, File_Transfer::Download_Callback&& callback, bool may_renew)
{
    renew_then(route, std::move(callback), may_renew,
               [route, user_id, room_id, file_id](File_Transfer::Download_Callback&& again) {
                   download_attempt(route, user_id, room_id, file_id, std::move(again), false);
               });
}

void upload_attempt(const Route& route, std::string&& bytes, const std::string& user_id, const std::string& room_id,
                    File_Transfer::Upload_Callback&& callback, bool may_renew)
{
    auto request = std::make_shared<user_pb::UploadFileRequest>();
    request->set_session(route.account->get_session());
    if (request->session().empty()) {
        renew_upload(route, std::move(bytes), user_id, room_id, std::move(callback), may_renew);
        return;
    }
    request->set_user_id(user_id);
    request->set_room_id(encode_room_id(room_id));
    auto reply = std::make_shared<user_pb::FileInfo>();
    route.cloud->request_upload_file(
        request, reply,
        [route, reply, bytes = std::move(bytes), user_id, room_id, callback = std::move(callback),
         may_renew](unsigned, const std::string&) mutable {
            if (!reply->success()) {
                if (reply->error() == user_pb::ERROR_SESSION_EXPIRED)
                    renew_upload(route, std::move(bytes), user_id, room_id, std::move(callback), may_renew);
                else
                    callback(false, std::string(), refusal_text(*reply));
                return;
            }
            // Shared: a refused request hands the callback back here, which a moved one could not.
            auto shared_callback = std::make_shared<File_Transfer::Upload_Callback>(std::move(callback));
            const bool sent = route.cloud->upload_file(bytes, reply->signed_url(),
                                                       [shared_callback, file_id = reply->file_id()](bool stored) {
                                                           (*shared_callback)(stored, stored ? file_id : std::string(),
                                                                              std::string());
                                                       });
            // A signed-URL request that is not even queued never answers: the caller must still hear the end.
            if (!sent)
                (*shared_callback)(false, std::string(), std::string());
        });
}

void download_attempt(const Route& route, const std::string& user_id, const std::string& room_id,
                      const std::string& file_id, File_Transfer::Download_Callback&& callback, bool may_renew)
{
    auto request = std::make_shared<user_pb::DownloadFileRequest>();
    request->set_session(route.account->get_session());
    if (request->session().empty()) {
        renew_download(route, user_id, room_id, file_id, std::move(callback), may_renew);
        return;
    }
    request->set_user_id(user_id);
    request->set_room_id(encode_room_id(room_id));
    request->set_file_id(file_id);
    auto reply = std::make_shared<user_pb::FileInfo>();
    route.cloud->request_download_file(
        request, reply,
        [route, reply, user_id, room_id, file_id, callback = std::move(callback), may_renew](
            unsigned, const std::string&) mutable {
            if (!reply->success()) {
                if (reply->error() == user_pb::ERROR_SESSION_EXPIRED)
                    renew_download(route, user_id, room_id, file_id, std::move(callback), may_renew);
                else
                    callback(false, std::string(), refusal_text(*reply));
                return;
            }
            auto shared_callback = std::make_shared<File_Transfer::Download_Callback>(std::move(callback));
            const bool sent =
                route.cloud->download_file(reply->signed_url(), [shared_callback](bool fetched, std::string&& body) {
                    (*shared_callback)(fetched, fetched ? std::move(body) : std::string(), std::string());
                });
            if (!sent)
                (*shared_callback)(false, std::string(), std::string());
        });
}

}  // namespace

std::string encode_room_id(const std::string& room_id)
{
    const std::vector<uint8_t> bytes = velmcrypto::base64_decode_to_bytes(room_id);
    if (bytes.empty())
        return room_id;
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

File_Transfer::File_Transfer(std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud_sync,
                             IAccount_Interface* account_interface)
    : m_cloud_sync(std::move(cloud_sync)), m_account_interface(account_interface)
{
}

bool File_Transfer::upload_bytes(std::string&& bytes, const std::string& user_id, const std::string& room_id,
                                 Upload_Callback&& callback)
{
    upload_attempt({m_cloud_sync, m_account_interface}, std::move(bytes), user_id, room_id, std::move(callback), true);
    return true;
}

bool File_Transfer::download_bytes(const std::string& user_id, const std::string& room_id, const std::string& file_id,
                                   Download_Callback&& callback)
{
    download_attempt({m_cloud_sync, m_account_interface}, user_id, room_id, file_id, std::move(callback), true);
    return true;
}

}  // namespace com::velmora::account
