#include "velmcloud_sync_lib/src/lib/global_presence_manager.h"

#include <stdexcept>

#include "velmcloud_common/myvelmora_messenger_connector_client.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"
#include "velmcloud_sync_client_lib/src/lib/item.h"
#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::myvelmora::global_presence {

const char* account_reset_error_name(Account_Reset_Error error)
{
    if (error == Account_Reset_Error::no_error)
        return "no_error";
    throw std::out_of_range("invalid Account_Reset_Error");
}

namespace {

// Calls `handler` with `args` under its slot's shared lock; false when it is empty.
template <typename Handler, typename... Args>
bool invoke(std::shared_mutex& mutex, const Handler& handler, Args&&... args)
{
    std::shared_lock lock(mutex);
    if (!handler)
        return false;
    handler(std::forward<Args>(args)...);
    return true;
}

}  // namespace

bool Global_Presence_Callbacks::login_result(Global_Presence_Error error)
{
    return invoke(login_result_mutex, on_login_result, error);
}

bool Global_Presence_Callbacks::event() { return invoke(event_mutex, on_event); }

bool Global_Presence_Callbacks::reset_result(Account_Reset_Error error, std::string&& token)
{
    return invoke(reset_result_mutex, on_reset_result, error, std::move(token));
}

}  // namespace com::velmora::myvelmora::global_presence

namespace com::velmora::global_presence {

namespace connector = myvelmora::proto::messengerconnector;

namespace {

void log_info(const std::string& text) { logging::logMessage(text, logging::LogLevel_INFO, "", 0); }

std::string credentials_digest(const std::string& user_id, const std::string& token)
{
    const std::string joined = user_id + token;
    std::string digest(32, '\0');
    velmcrypto::sha2::sha256(reinterpret_cast<const uint8_t*>(joined.data()), joined.size(),
                             reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

template <typename Slot>
void clear_slot(std::shared_mutex& mutex, Slot& slot)
{
    std::unique_lock lock(mutex);
    slot = nullptr;
}

}  // namespace

Global_Presence_Manager::~Global_Presence_Manager() { detach(); }

void Global_Presence_Manager::init(Global_Presence_Service* service, myvelmora::sync::ICloud_Sync* cloud,
                                   account::Account_Data* data, sync::Sync_Client_Lib_Impl* sync_lib)
{
    m_service = service;
    set_dependencies(cloud, data, sync_lib);
    m_callbacks = std::make_shared<Global_Presence_Callbacks>();
    // Not shared with anyone yet: no lock needed.
    m_callbacks->on_login_result = [this](Global_Presence_Error error) { on_login_result(error); };
    m_callbacks->on_event = [] {};
    m_callbacks->on_reset_result = [this](Account_Reset_Error error, std::string&& token) {
        on_reset_result(error, std::move(token));
    };
    if (service != nullptr)
        service->set_callbacks(m_callbacks);
}

void Global_Presence_Manager::set_dependencies(myvelmora::sync::ICloud_Sync* cloud, account::Account_Data* data,
                                               sync::Sync_Client_Lib_Impl* sync_lib)
{
    m_cloud_sync = cloud;
    m_account_data = data;
    m_sync_lib = sync_lib;
}

void Global_Presence_Manager::detach()
{
    if (m_callbacks) {
        clear_slot(m_callbacks->login_result_mutex, m_callbacks->on_login_result);
        clear_slot(m_callbacks->event_mutex, m_callbacks->on_event);
        clear_slot(m_callbacks->reset_result_mutex, m_callbacks->on_reset_result);
    }
    m_service = nullptr;
    set_dependencies(nullptr, nullptr, nullptr);
}

void Global_Presence_Manager::mark_account_ready()
{
    if (m_state.load() == idle)
        set_state(account_ready);
}

void Global_Presence_Manager::login_if_idle()
{
    if (m_state.load() != idle)
        return;
    set_state(logging_in);
    login();
}

void Global_Presence_Manager::relogin_if_ready()
{
    const int32_t state = m_state.load();
    if (state != account_ready && state != creating_token && state != login_sent)
        return;
    set_state(logging_in);
    login();
}

void Global_Presence_Manager::reset_state() { set_state(idle); }

void Global_Presence_Manager::logout()
{
    auto* service = m_service.load();
    if (service == nullptr)
        return;
    forget_credentials();
    service->logout();
}

void Global_Presence_Manager::set_my_id(const std::string* id)
{
    auto* service = m_service.load();
    if (service != nullptr && id != nullptr)
        service->set_my_id(*id);
}

void Global_Presence_Manager::login()
{
    auto* sync_lib = m_sync_lib.load();
    if (m_service.load() == nullptr || m_account_data.load() == nullptr || sync_lib == nullptr)
        return;
    const auto [item, location] = sync_lib->get_config_item();
    sync::proto::Config_data config;
    std::string token;
    if (item->get_config_data(config) == sync::Item_Error::no_error &&
        sync::get_global_presence_token(config, token) == sync::Item_Error::no_error && !token.empty())
        return login_with_token(token);
    log_info("global presence - tried to login but no valid config");
    create_token();
    // Also after a login create_token made: the next login hands the same credentials to the service again.
    forget_credentials();
}

void Global_Presence_Manager::create_token()
{
    auto* service = m_service.load();
    if (service == nullptr || m_sync_lib.load() == nullptr)
        return;
    set_state(creating_token);
    const std::string token = service->create_token();
    if (token.empty()) {
        log_info("global presence - failed to create token");
        return;
    }
    sync::Sync_Location location = sync::Sync_Location::local;
    if (!store_token(token, location))
        return;
    // A synchronised item is logged in with once the service holds it: on the next in-sync reply.
    if (location == sync::Sync_Location::local)
        login_with_token(token);
}

void Global_Presence_Manager::login_with_token(const std::string& token)
{
    auto* service = m_service.load();
    auto* data = m_account_data.load();
    if (service == nullptr || data == nullptr)
        return;
    std::string user_id, password;
    if (data->uuid(user_id) != account::Account_Error::no_error) {
        log_info("global presence - tried to login but no user_id present");
        return;
    }
    data->password(password);
    if (password.empty()) {
        log_info("global presence - tried to login but no password present");
        return;
    }
    const std::string digest = credentials_digest(user_id, token);
    bool same = false, earlier = false;
    {
        std::lock_guard lock(m_digest_mutex);
        same = digest == m_credentials_digest;
        earlier = !m_credentials_digest.empty();
    }
    if (!same) {
        if (earlier)
            service->logout();
        service->login(user_id, password, token);
        std::lock_guard lock(m_digest_mutex);
        m_credentials_digest = digest;
    }
    set_state(login_sent);
}

void Global_Presence_Manager::on_login_result(Global_Presence_Error error)
{
    switch (error) {
    case Global_Presence_Error::success: log_info("global presence - login successfull"); break;
    case Global_Presence_Error::account_missing: create_account(); break;
    case Global_Presence_Error::invalid_credentials: log_info("global presence - invalid credentials"); break;
    case Global_Presence_Error::critical: log_info("global presence - login critical"); break;
    case Global_Presence_Error::permission_denied:
        log_info("global presence - permission denied");
        forget_credentials();
        break;
    default: log_info("global presence - invalid login error"); break;
    }
}

void Global_Presence_Manager::create_account()
{
    auto* data = m_account_data.load();
    auto* cloud = m_cloud_sync.load();
    if (m_service.load() == nullptr || data == nullptr || cloud == nullptr)
        return;
    std::string session;
    if (data->session(session) != account::Account_Error::no_error) {
        log_info("global presence - failed to get session");
        return;
    }
    auto request = std::make_shared<connector::RequestCreateMessengerAccountRequest>();
    request->set_session(session);
    auto reply = std::make_shared<connector::RequestCreateMessengerAccountReply>();
    // A failed call leaves the reply's code at 0: it counts as an invalid answer.
    cloud->request_create_messenger_account(request, reply, [this, reply](unsigned, const std::string&) {
        switch (reply->return_code()) {
        case connector::ERROR_ACCOUNT_ALREADY_EXISTS:
            log_info("global presence - tried to create account but already exists");
            [[fallthrough]];
        case connector::SUCCESS_ACCOUNT_CREATED:
            set_state(login_sent);
            forget_credentials();
            login();
            break;
        case connector::ERROR_ACCOUNT_CREATION_FAILED: log_info("global presence - failed to create account"); break;
        default: log_info("global presence - invalid account creation error"); break;
        }
    });
}

void Global_Presence_Manager::on_reset_result(Account_Reset_Error error, std::string&& token)
{
    if (error != Account_Reset_Error::no_error) {
        std::string name;
        try {
            name = myvelmora::global_presence::account_reset_error_name(error);
        } catch (const std::out_of_range&) {
            // Never into the service that called: an error without a name shows as its number.
            name = std::to_string(static_cast<int32_t>(error));
        }
        log_info("global prsence - account reset failed: " + name);
        return;
    }
    sync::Sync_Location location = sync::Sync_Location::local;
    if (m_sync_lib.load() != nullptr && store_token(token, location))
        login();
}

bool Global_Presence_Manager::store_token(const std::string& token, sync::Sync_Location& location)
{
    // What storing gave is not looked at: the sign-in goes ahead with the token either way.
    sync::Sync_Location where = location;
    if (!m_sync_lib.load()->update_config_item(
            [&](sync::proto::Config_data& config) { sync::set_global_presence_token(config, token); }, where)) {
        log_info("global presence - failed to serialize config");
        return false;
    }
    location = where;
    return true;
}

void Global_Presence_Manager::forget_credentials()
{
    std::lock_guard lock(m_digest_mutex);
    m_credentials_digest.clear();
}

namespace {

// The account manager's view of the presence manager; the calls map one to one, logout also returns to idle.
class Presence_Adapter final : public account::Presence_Connection {
public:
    Presence_Adapter(Global_Presence_Service* service, const account::Presence_Dependencies& dependencies)
    {
        m_manager.init(service, dependencies.cloud, dependencies.data, dependencies.sync_lib);
    }
    void set_dependencies(const account::Presence_Dependencies& dependencies) override
    {
        m_manager.set_dependencies(dependencies.cloud, dependencies.data, dependencies.sync_lib);
    }
    void mark_account_ready() override { m_manager.mark_account_ready(); }
    void set_my_id(const std::string& id) override { m_manager.set_my_id(&id); }
    void login_if_idle() override { m_manager.login_if_idle(); }
    void relogin_if_ready() override { m_manager.relogin_if_ready(); }
    void logout() override
    {
        m_manager.logout();
        m_manager.reset_state();
    }
    void detach() override { m_manager.detach(); }

private:
    Global_Presence_Manager m_manager;
};

}  // namespace

account::Presence_Connection_Maker presence_connection_maker(Global_Presence_Service* service)
{
    return [service](const account::Presence_Dependencies& dependencies) {
        return std::unique_ptr<account::Presence_Connection>(std::make_unique<Presence_Adapter>(service, dependencies));
    };
}

}  // namespace com::velmora::global_presence
