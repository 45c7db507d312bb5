#include "velmcloud_sync_lib/src/lib/vlchat_service.h"

#include "velmcloud_sync_lib/src/lib/vlchat_core.h"

namespace com::velmora::cloud {

VLChat_Service::VLChat_Service(IChat_Account* account, std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud)
    : m_core(std::make_shared<Core>(account, std::move(cloud)))
{
    m_core->weak_self = m_core;
}

VLChat_Service::~VLChat_Service()
{
    // Outstanding handlers keep the core; with a new id they drop what comes.
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->connection_id = sync::UUID::random();
        callback.swap(m_core->homebase_changed);
    }
}

account::Account_Error VLChat_Service::check_session()
{
    std::string session;
    return m_core->account->account_data().session(session);
}

void VLChat_Service::reset_connection_id()
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->connection_id = sync::UUID::random();
}

void VLChat_Service::set_homebase_changed_callback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->homebase_changed = std::move(callback);
}

void VLChat_Service::notify_homebase_changed()
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    if (m_core->homebase_changed)
        m_core->homebase_changed();
}

void VLChat_Service::move_home(const std::string& new_matrix_id, std::function<void(int)> done)
{
    m_core->move_home(new_matrix_id, std::move(done), false);
}

void VLChat_Service::set_primary_identifier(const std::string& mapping, std::function<void(const std::string&)> done)
{
    m_core->identifier("set primary identifier", &myvelmora::sync::ICloud_Sync::chat_set_primary_identifier, mapping,
                       std::move(done), false);
}

void VLChat_Service::add_identifier(const std::string& mapping, std::function<void(const std::string&)> done)
{
    m_core->identifier("add identifier", &myvelmora::sync::ICloud_Sync::chat_add_identifier, mapping, std::move(done),
                       false);
}

void VLChat_Service::remove_identifier(const std::string& mapping, std::function<void(const std::string&)> done)
{
    m_core->identifier("remove identifier", &myvelmora::sync::ICloud_Sync::chat_remove_identifier, mapping,
                       std::move(done), false);
}

void VLChat_Service::get_active_identifier_list(std::function<void(const std::string&)> done)
{
    m_core->identifier_list(true, std::move(done), false);
}

void VLChat_Service::get_allowed_identifier_list(std::function<void(const std::string&)> done)
{
    m_core->identifier_list(false, std::move(done), false);
}

void VLChat_Service::get_identifier_list_token(std::function<void(const std::string&)> done)
{
    m_core->identifier_token(std::move(done), false);
}

void VLChat_Service::get_contact_list(std::function<void(const std::string&)> done)
{
    m_core->contact_list(std::move(done), false);
}

void VLChat_Service::update_contact(const std::string& contact, std::function<void(int)> done)
{
    m_core->contact(false, contact, std::move(done), false);
}

void VLChat_Service::remove_contact(const std::string& contact, std::function<void(int)> done)
{
    m_core->contact(true, contact, std::move(done), false);
}

void VLChat_Service::get_group_session_data(const Group_Sessions& wanted, std::function<void(Group_Sessions)> done)
{
    m_core->get_group_sessions(wanted, std::move(done), false);
}

void VLChat_Service::upload_group_session_data(const Group_Sessions& sessions, std::function<void(bool)> done)
{
    m_core->upload_group_sessions(sessions, std::move(done), false);
}

void VLChat_Service::clear_all_group_sessions() { m_core->clear_group_sessions(nullptr); }

void VLChat_Service::clear_group_sessions(const Group_Sessions& rooms) { m_core->clear_group_sessions(&rooms); }

}  // namespace com::velmora::cloud
