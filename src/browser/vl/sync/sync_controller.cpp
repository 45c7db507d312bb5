// The controller's set-up from the redirect settings, its life cycle and the login it resumes.
#include "sync/sync_controller.h"

#include <utility>

#include "sync/collision_handler.h"
#include "sync/controller_log.h"
#include "sync/library_callbacks.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace interfaces = ::com::velmora::interfaces;

// "host/x" becomes "host/x/" and "host/x/" stays as it is. An empty address stays empty, so it
// does not turn into a bare "/".
std::string with_slash(std::string url) {
  if (!url.empty() && url.back() != '/') url += '/';
  return url;
}

}  // namespace

// Filled by position: the order has to follow the field order of Api_Endpoints.
Api_Endpoints api_endpoints_of(const ServiceRedirects& redirects) {
  return {redirects.api.url, redirects.api.bucket, redirects.api.push_url};
}

// Copies the settings as they are, empty values included; completed_web_info() puts in the
// defaults later.
WebInfo web_info_of(const ServiceRedirects& redirects) {
  WebInfo web;
  web.first = redirects.web.url;
  web.web_api_url = redirects.web.middlelayer_url;
  web.basic_user = redirects.web.username;
  web.basic_password = redirects.web.password;
  return web;
}

Service_Urls service_urls_of(const Api_Endpoints& api) {
  Service_Urls urls;
  // Without an API address every list stays empty, even when a bucket or a push address is set.
  if (api.url.empty()) return urls;
  const std::string base = with_slash(api.url);
  urls.authentication = {base + "authentication"};
  urls.session = {base + "session"};
  urls.synchronization = {base + "synchronization"};
  urls.user = {base + "user"};
  urls.addon = {base + "addon"};
  urls.integration = {base + "integration"};
  urls.messenger = {base + "messenger"};
  urls.vlchat = {base + "vlchat"};
  urls.management = {base + "management"};
  // The bucket is joined as it stands, with no slash added, so it has to bring its own: "b/" gives
  // "b/static_integration_info".
  urls.static_integration_info = {api.bucket + "static_integration_info"};
  urls.push = {api.push_url};
  return urls;
}

WebInfo completed_web_info(WebInfo web) {
  if (web.first.empty()) {
    web.first = kDefaultWebUrl;
    // The user and password belong to the redirected site, so they are not kept for the default
    // one.
    web.basic_user.clear();
    web.basic_password.clear();
  } else {
    web.first = with_slash(web.first);
  }
  // Decided apart from the web address: a redirected site without an API address of its own still
  // gets the default site's "api/", not a path below the redirected site.
  web.web_api_url = web.web_api_url.empty() ? std::string(kDefaultWebUrl) + "api/" : with_slash(web.web_api_url);
  return web;
}

Sync_Impl::Sync_Impl(const Api_Endpoints& api, const WebInfo& web, Sync_Options options)
    : m_storage(options.storage ? std::move(options.storage) : std::make_unique<PersistentItemStorage_Desktop>()) {
  m_keep_account_session = m_storage->get_keep_account_session();
  m_using_synchronization = m_storage->get_using_synchronization();
  m_synchronization_user_mode = m_storage->get_synchronization_user_mode();
  m_collision_handler = std::make_shared<Collision_Handler>(this);
  m_library_callbacks = std::make_unique<SyncClientLibFuncPtr>(*this, m_collision_handler, this, &m_sync_status);
  // Has to exist before the manager is created below, which is given a bare pointer to it.
  m_account_callbacks = std::make_unique<AccountManagerFuncPtr>(*this);
  m_web_info = web;
  m_task_runner = options.clock ? std::make_unique<TaskRunner>(options.clock) : std::make_unique<TaskRunner>();
  m_service_urls = service_urls_of(api);
  m_web_info = completed_web_info(std::move(m_web_info));
  m_cloud_factory = std::make_unique<::com::velmora::Velm_Cloud_Factory_Impl>(std::move(options.factory));
  // The factory call consumes its copy; m_web_info keeps the completed values.
  WebInfo handed = m_web_info;
  Service_Urls urls = m_service_urls;
  m_account_manager.reset(m_cloud_factory->create_account_manager(m_account_callbacks.get(), 30, 20, urls,
                                                                  std::move(handed), true, true));
  // Borrowed from the manager, so it must not be used once the manager is gone; shutdown() clears
  // it first. It is null if no manager could be created, which init() reports as state 0.
  m_sync_client_lib = m_account_manager ? m_account_manager->sync_client_lib() : nullptr;
}

Sync_Impl::~Sync_Impl() {
  // The login listener leaves first: a status the manager reports while the members go must not reach the
  // task runner after it is gone.
  m_network_connection.disconnect();
  m_login_status_event.reset();
  // Covers an object destroyed without shutdown(), which would have left m_account_manager null.
  if (m_account_manager) m_account_manager->shutdown();
}

void Sync_Impl::init(const std::string& directory, network_monitor::Network_Monitor* monitor) {
  if (monitor != nullptr) {
    // The handler captures `this`, so the connection has to be cut before the object goes;
    // shutdown() and the destructor both do so.
    m_network_connection = monitor->connected.connect([this] {
      if (m_account_manager) m_account_manager->restart_push();
    });
  }
  if (m_sync_client_lib == nullptr) {
    m_init_state = 0;
    return;
  }
  // Told to the library before its init() below, so that it does not start up with synchronisation
  // on against the user's setting.
  if (!using_synchronization()) m_sync_client_lib->set_sync_enabled(false);
  Stored_Items found = Stored_Items::none;
  const auto items = interfaces::make_const_string_list(m_storage->load_items(found));
  // Kept beyond this call because an unreadable store must not be overwritten with this run's
  // items. Lost items do not set it: those were set aside already.
  m_items_unreadable = found == Stored_Items::unreadable;
  if (m_items_unreadable)
    log_error("The stored items cannot be read; this run starts without them and stores nothing over them");
  else if (found == Stored_Items::lost)
    log_error("Stored items whose secret is lost were set aside; this run starts with those that opened");
  const interfaces::Const_String_Ref dir(directory);
  const Item_Error result = m_sync_client_lib->init(m_library_callbacks.get(), items, dir);
  if (result != Item_Error::no_error) {
    log_error(std::string("Failed to init sync lib: ") + item_error_text(result));
    m_init_state = 0;
    return;
  }
  m_init_state = 1;
}

void Sync_Impl::try_login() {
  auto listener = std::make_unique<Listener<EventType::sync_status>>([this](Sync_Status status) { login_status(status); });
  // The previous listener leaves the registry as it is destroyed.
  m_login_status_event = std::move(listener);
  // Registered before the manager's init() below, so a status raised during the login is not
  // missed.
  add_event(*m_login_status_event);
  const std::string stored = m_storage->load_account_data();
  // No stored account means nothing to resume, but the listener stays, so a login made later by
  // hand still leads to login_status().
  if (stored.empty() || !m_account_manager) return;
  const Account_Error result = m_account_manager->init(interfaces::Const_String_Ref(stored),
                                                       std::make_shared<::com::velmora::common::Payload>());
  if (result != Account_Error::no_error)
    log_error(std::string("Failed to init account manager: ") + account_error_text(result));
}

void Sync_Impl::login_status(Sync_Status status) {
  // The flag is touched only on idle, because || stops at the first true operand. A busy status,
  // then idle, then idle again therefore plans one copy: the first idle sets the flag and the
  // second finds it set.
  if (status != Sync_Status::idle || m_config_copied.exchange(true)) return;
  m_task_runner->run([this] { copy_config_to_remote(); }, 100);
}

void Sync_Impl::copy_config_to_remote() {
  Config config = get_config();
  // A configuration that is already remote needs no copy.
  if (config.location != Sync_Location::local) return;
  std::lock_guard<std::mutex> lock(m_config_lock);
  // Changes only the copy held here, before the envelope and the bytes are made from it.
  config.location = Sync_Location::remote;
  Item_Data data;
  data.set_item_type(static_cast<int32_t>(Item_Type::config));
  write_item_envelope(config, data);
  const std::string bytes = m_serialisation.config_to_string(data, config);
  // A failure is only logged: m_config_copied stays set, so a later idle status does not try
  // again.
  if (!add_item(bytes, Sync_Location::remote)) log_warning("Failed to copy local to remote config after login");
}

void Sync_Impl::shutdown() {
  // Going on would destroy the manager beneath its own running call. Nothing has been changed at
  // this point, so shutdown() can still be called from another thread.
  if (m_account_manager && m_manager_thread.load() == std::this_thread::get_id()) {
    log_error("shutdown refused on the account manager's own thread");
    return;
  }
  if (m_network_connection.connected()) m_network_connection.disconnect();
  // The delayed copy of the configuration uses the library and the manager that go below: no status plans
  // another from here on, and one planned or running ends first.
  m_login_status_event.reset();
  m_task_runner->stop();
  m_init_state = 0;
  if (m_sync_client_lib != nullptr) {
    m_sync_client_lib->stop_sync_intervall();
    // Cleared before the manager that owns the library is destroyed, so the forwarding methods
    // find null rather than a dangling pointer.
    m_sync_client_lib = nullptr;
  }
  if (m_account_manager) {
    m_account_manager->shutdown();
    m_account_manager.reset();
  }
}

}  // namespace com::velmora::client::ui::sync
