// The account manager's own avatar: the upload road (signed URLs from the service, the images put straight to
// them, then the service told which image belongs to which state) and the deletion of images. Every report
// goes to on_management_Ptr on the I/O thread.
#include <algorithm>
#include <utility>

#include "velmcloud_sync_client_lib/src/lib/account_avatars.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::account {

namespace upb = myvelmora::proto::user;

namespace {

void log_warning(const std::string& text) { logging::logMessage(text, logging::LogLevel_WARNING, "", 0); }

}  // namespace

// One upload road: what each step hands the next.
struct Account_Manager_Impl::Avatar_Upload {
    Avatar_Images images;
    // Per image, in list order: its state and the name it is uploaded under.
    std::vector<upb::RequestUploadAvatarRequest::AvatarImageMap> maps;
    Payload_Ptr payload;
    sync::Uuid_Bytes generation;
    std::shared_ptr<upb::AvatarSignedUrlResponse> urls = std::make_shared<upb::AvatarSignedUrlResponse>();
};

void Account_Manager_Impl::upload_own_avatar(Avatar_Images&& images, Payload_Ptr payload)
{
    auto upload = std::make_shared<Avatar_Upload>();
    upload->images = std::move(images);
    upload->payload = std::move(payload);
    request_avatar_signed_urls(std::move(upload));
}

void Account_Manager_Impl::request_avatar_signed_urls(Avatar_Upload_Ptr upload)
{
    const std::string session = get_session();
    if (session.empty())
        return post_management(Management_Error::invalid_state, upload->payload);
    {
        Lock lock(m_mutex);
        upload->generation = m_request_generation.bytes();
    }
    auto request = std::make_shared<upb::AvatarSignedUrlRequest>();
    request->set_session(session);
    for (const auto& [state, image] : upload->images) {
        auto& map = upload->maps.emplace_back();
        map.set_state(static_cast<myvelmora::proto::AvatarState>(state));
        map.set_name(avatar_file_name(image));
        request->add_file_names(map.name());
    }
    auto response = upload->urls;
    m_cloud->request_avatar_signed_url(std::move(request), std::move(response),
                                       [this, upload](unsigned status, const std::string& text) {
                                           on_avatar_signed_urls(status, text, upload);
                                       });
}

void Account_Manager_Impl::on_avatar_signed_urls(unsigned status, const std::string& text,
                                                 const Avatar_Upload_Ptr& upload)
{
    const auto& answer = upload->urls->return_code();
    if (status != 0) {
        log_warning("failed to request signed url(s): " + text);
        return post_management(Management_Error::management_connection_error, upload->payload);
    }
    if (answer.error_code() == upb::ERROR_SESSION_EXPIRED) {
        log_warning("failed to request signed url(s): session invalid - triggers new login in background");
        relogin(upload->generation);
        return post_management(Management_Error::management_critical, upload->payload);
    }
    if (!answer.success()) {
        log_warning("failed to request signed url(s): error occured - " + std::to_string(answer.error_code()));
        return post_management(Management_Error::management_critical, upload->payload);
    }
    if (static_cast<size_t>(upload->urls->signed_urls_size()) != upload->maps.size()) {
        log_warning("failed to request signed url(s): response size differ");
        return post_management(Management_Error::management_critical, upload->payload);
    }
    upload_avatar(upload);
}

void Account_Manager_Impl::upload_avatar(const Avatar_Upload_Ptr& upload)
{
    std::vector<std::pair<std::string, std::string>> puts;
    const auto& urls = upload->urls->signed_urls();
    for (size_t i = 0; i < upload->images.size(); ++i) {
        const std::string& name = upload->maps[i].name();
        const auto url = std::find_if(urls.begin(), urls.end(), [&](const auto& u) { return u.file_name() == name; });
        if (url == urls.end()) {
            logging::logMessage("avatar upload data missmatch - continue", logging::LogLevel_INFO, "", 0);
            continue;
        }
        puts.emplace_back(url->signed_url(), upload->images[i].second);
    }
    m_cloud->upload_avatar_to_intermediate_bucket(puts, [this, upload](bool uploaded) {
        if (!uploaded)
            return post_management(Management_Error::failed_to_upload, upload->payload);
        notify_myvl_about_new_avatar(upload);
    });
}

void Account_Manager_Impl::notify_myvl_about_new_avatar(const Avatar_Upload_Ptr& upload)
{
    const std::string session = get_session();
    if (session.empty())
        return post_management(Management_Error::invalid_state, upload->payload);
    auto request = std::make_shared<upb::RequestUploadAvatarRequest>();
    request->set_session(session);
    // Every image is named, also one whose URL was missing: the service keeps what it holds.
    for (const auto& map : upload->maps)
        *request->add_image_names() = map;
    auto response = std::make_shared<upb::RequestUploadAvatarResponse>();
    m_cloud->request_upload_avatar(
        std::move(request), response, [this, upload, response](unsigned status, const std::string&) {
            if (status != 0) {
                // Reported too: the owner would otherwise wait for an answer that never comes.
                log_warning("failed to notify with avatar info");
                return post_management(Management_Error::management_connection_error, upload->payload);
            }
            const auto error = response->error();
            if (error == myvelmora::proto::AVATAR_ERROR_OK)
                return report_after_relogin(upload->payload, upload->generation);
            if (error == myvelmora::proto::AVATAR_SESSION_INVALID)
                relogin(upload->generation);
            log_warning("failed to notify url upload: " + std::to_string(error));
            post_management(Management_Error::management_critical, upload->payload);
        });
}

Account_Error Account_Manager_Impl::request_avatar_delete(const std::string& request, Payload_Ptr payload)
{
    auto parsed = std::make_shared<upb::RequestDeleteAvatarInfoRequest>();
    if (!parsed->ParseFromString(request))
        return Account_Error::invalid_data;
    const std::string session = get_session();
    if (session.empty())
        return Account_Error::invalid_data;
    sync::Uuid_Bytes generation;
    {
        Lock lock(m_mutex);
        generation = m_request_generation.bytes();
    }
    parsed->set_session(session);
    auto response = std::make_shared<upb::ReturnCode>();
    m_cloud->request_delete_avatar(
        std::move(parsed), response,
        [this, response, payload = std::move(payload), generation](unsigned status, const std::string&) {
            if (status != 0)
                return post_management(Management_Error::management_connection_error, payload);
            // Reported once the sign-in after it stored the avatar without the images, as an upload is: a
            // caller that reads the own avatar on the report would otherwise still find the deleted ones.
            if (response->success())
                return report_after_relogin(payload, generation);
            post_management(Management_Error::management_critical, payload);
            relogin(generation);
        });
    return Account_Error::no_error;
}

void Account_Manager_Impl::report_after_relogin(Payload_Ptr payload, const sync::Uuid_Bytes& generation)
{
    // The account's avatar comes signed with a sign-in only: after an upload or a deletion one brings the new
    // images, so they are shown now and not from the next start on. The success is reported once that
    // sign-in's answer is in (the new signed avatar stored), so an identity published on it carries it.
    auto lock = lock_for_reply(0, generation);
    if (!lock)
        return post_management(Management_Error::unknown, payload);
    m_store->clear_session();
    const Account_Error sent = login(*lock, nullptr, std::string(), false);
    if (sent == Account_Error::no_error)
        m_avatar_reports.push_back(std::move(payload));
    else if (sent == Account_Error::in_process && m_json_logins_out.load() > 0)
        // That sign-in's answer may well hold the old avatar: the one that brings the new one follows it.
        m_avatar_reports_after_sign_in.push_back(std::move(payload));
    else
        post_management(Management_Error::unknown, payload);
}

void Account_Manager_Impl::report_avatar_uploads(Lock& lock, bool signed_in)
{
    for (Payload_Ptr& payload : std::exchange(m_avatar_reports, {}))
        post_management(Management_Error::unknown, std::move(payload));
    auto waiting = std::exchange(m_avatar_reports_after_sign_in, {});
    if (waiting.empty())
        return;
    if (signed_in) {
        m_store->clear_session();
        if (login(lock, nullptr, std::string(), true) == Account_Error::no_error) {
            m_avatar_reports = std::move(waiting);
            return;
        }
    }
    for (Payload_Ptr& payload : waiting)
        post_management(Management_Error::unknown, std::move(payload));
}

void Account_Manager_Impl::relogin(const sync::Uuid_Bytes& generation)
{
    auto lock = lock_for_reply(0, generation);
    if (!lock)
        return;
    m_store->clear_session();
    login(*lock, nullptr, std::string(), false);
}

}  // namespace com::velmora::account
