/*
 * Receives integration lists as serialised protobuf messages, keeps them parsed, and turns them
 * into the property maps, icon addresses and type text that the web UI reads. Reports travel from
 * the cloud service through a relay into the service object, which replaces the list under its
 * mutex, releases the mutex and then calls back into the facade. A static list also goes on to the
 * image manager, whose downloads fill in the icon map later. The facade creates the service before
 * it listens for account events and calls init last, since reports can arrive from then on.
 */
#include "myvelmora/integrations.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <system_error>

#include <spdlog/spdlog.h>

#include "resources/resource_environment.h"
#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_common/myvelmora_integration_user.pb.h"
#include "velmlog/src/lib/log.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::integration {

namespace fs = std::filesystem;
namespace pb = ::com::velmora::integration::integration_pb;
using ::com::velmora::account::Account_Status;
using ::com::velmora::account::Error_Common;

namespace {

constexpr int64_t kRequestAfterLoginMs = 500;
constexpr int64_t kClearAfterLogoutMs = 100;

// The cloud service is given this object instead of the IntegrationsService itself, so the
// receiver can be attached in init and detached in the destructor without registering anew.
class Integration_Relay final
    : public myvelmora::Service_Relay_Base<::com::velmora::integration::IIntegration_Service_Func_Ptr>,
      public ::com::velmora::integration::IIntegration_Service_Func_Ptr {
 public:
  using Target = ::com::velmora::integration::IIntegration_Service_Func_Ptr;
  void on_user_integration_information(const std::string& data) override {
    forward([&](Target& t) { t.on_user_integration_information(data); });
  }
  void on_static_integration_information(const std::string& list, uint64_t valid_until) override {
    forward([&](Target& t) { t.on_static_integration_information(list, valid_until); });
  }
  void on_bind_integration(pb::IntegrationError error, std::shared_ptr<common::Payload> payload) override {
    forward([&](Target& t) { t.on_bind_integration(error, payload); });
  }
  void on_unbind_integration(pb::IntegrationError error) override {
    forward([&](Target& t) { t.on_unbind_integration(error); });
  }
};

}  // namespace

IntegrationError integration_error_of(pb::IntegrationError error) {
  if (error == pb::INTEGRATION_ERROR_OK) return IntegrationError::ok;
  if (error == pb::INTEGRATION_ERROR_INVALID_TIMESTAMP) return IntegrationError::invalid_timestamp;
  // Any other code, including one the schema gains later, counts as failed.
  return IntegrationError::failed;
}

// ---- images ----

Integration_Image_Manager::Integration_Image_Manager() : Integration_Image_Manager(images::program_context()) {}

Integration_Image_Manager::Integration_Image_Manager(images::Download_Context context)
    : m_state(std::make_shared<State>()) {
  m_state->context = std::move(context);
  // An empty map is published at once, so image_url and set_image can dereference the loaded
  // pointer without a null check.
  m_state->map.store(std::make_shared<const Map>());
}

void Integration_Image_Manager::update_images(const std::string& serialised) {
  pb::StaticIntegrationInformationList list;
  // Text that does not parse returns before the earlier pass is cancelled, so its downloads and
  // the map carry on unchanged.
  if (!list.ParseFromString(serialised)) return;
  // A newer list's pass replaces the one before.
  std::shared_ptr<images::Download_Pass> pass;
  // Without a client the pass stays null: icons already on disk are still mapped below, and
  // missing ones are passed over.
  if (m_state->context.http != nullptr) pass = std::make_shared<images::Download_Pass>(*m_state->context.http);
  {
    // Cancel and swap happen under one lock, so of two lists arriving together the pass stored
    // first is cancelled by the second.
    std::lock_guard<std::mutex> lock(m_state->pass_mutex);
    if (m_state->pass) m_state->pass->cancel();
    m_state->pass = pass;
  }
  bool reported_insecure = false;
  for (const auto& entry : list.static_integrations()) {
    // Version 3 of "demo" with an icon path ending in "/demo" gives the key "3_demo" and the file
    // "demo.svg". A raised version changes the folder, so its icon is fetched anew and not taken
    // from the old one.
    const std::string key = std::to_string(entry.version()) + "_" + entry.integration_name();
    const std::string url = entry.integration_icon() + ".svg";
    const size_t slash = url.rfind('/');
    // Splits at "/" only; a backslash stays in the name and is caught by the check below.
    const std::string file_name = slash == std::string::npos ? url : url.substr(slash + 1);
    // The list names folders and files of our cache: each must stay one component inside it.
    if (!images::is_single_component(key) || !images::is_single_component(file_name)) {
      ResourceLogger()->warn("Integration image of {} skipped: unusable name", entry.integration_name());
      continue;
    }
    const fs::path directory = m_state->context.cache_directory / "integration" / key;
    // A folder that cannot be made ends the whole update, while an unusable name costs just its
    // own entry. Entries handled before keep their mappings and queued downloads.
    if (!images::ensure_directory(directory)) return;
    std::error_code ec;
    const auto type = static_cast<uint32_t>(entry.type());
    // With the error_code overload a failed lookup reads as "no such file" and does not throw, so
    // the entry goes on towards a download.
    if (fs::is_regular_file(directory / file_name, ec)) {
      set_image(*m_state, file_name, key, type);
      continue;
    }
    if (!images::is_https_address(url)) {
      // Logged for the first such address of a list only; the others are skipped silently.
      if (!reported_insecure) ResourceLogger()->warn("Integration image refused: {} is no https address", url);
      reported_insecure = true;
      continue;
    }
    if (!pass) continue;
    // The callback may run after the manager is gone, so it holds the state weakly. A strong
    // pointer would also close a cycle while the job is queued: state, pass, job, callback, state.
    // If the state has expired, the file stays on disk and a later manager finds it there.
    pass->add(url, directory / file_name, [weak = std::weak_ptr<State>(m_state), file_name, key, type](bool stored) {
      if (auto state = weak.lock(); state && stored) set_image(*state, file_name, key, type);
    });
  }
}

void Integration_Image_Manager::set_image(State& state, const std::string& file_name, const std::string& key,
                                          uint32_t type) {
  const std::string address = "vlic://integration/" + key + "/" + file_name;
  std::shared_ptr<const Map> seen = state.map.load();
  std::shared_ptr<const Map> next;
  // The published map is never changed in place; a changed copy is swapped in. When another thread
  // swaps first, the exchange fails and loads that thread's map into seen, so the next round
  // copies it and neither entry is lost. The weak form may also fail for no reason, which costs
  // one more round.
  do {
    auto copy = std::make_shared<Map>(*seen);
    (*copy)[type] = address;
    next = std::move(copy);
  } while (!state.map.compare_exchange_weak(seen, next));
}

std::string Integration_Image_Manager::image_url(uint32_t type) const {
  // The loaded pointer keeps this snapshot alive while the iterator is in use, even if set_image
  // replaces the map meanwhile.
  const auto map = m_state->map.load();
  const auto it = map->find(type);
  return it == map->end() ? std::string() : it->second;
}

// ---- the service ----

IntegrationsService::IntegrationsService(sync::Sync& sync, IntegrationCallbacks callbacks)
    : sync::SyncEventOwner(&sync->event_handler()), m_sync(sync), m_callbacks(std::move(callbacks)) {
  listen<sync::EventType::account_error>([this](Error_Common error, sync::PayloadPtr) {
    if (error == Error_Common::session_ok || error == Error_Common::login_ok)
      m_delayed.run([this] { request_user_integration_information(); }, kRequestAfterLoginMs);
  });
  listen<sync::EventType::account_status>([this](Account_Status status) {
    if (status != Account_Status::disconnected) return;
    // Runs on the task runner, so it takes the mutex that readers use. Only the user's list is
    // cleared; the static one stays.
    m_delayed.run(
        [this] {
          std::lock_guard<std::mutex> lock(m_user_mutex);
          m_user.clear();
        },
        kClearAfterLogoutMs);
  });
}

// Events and relayed reports are cut off before any member goes. m_delayed is declared last and
// therefore destroyed first, while the mutex and lists its tasks touch still exist; keep it last.
IntegrationsService::~IntegrationsService() {
  stop_listening();
  if (m_relay != nullptr) m_relay->attach(nullptr);
}

void IntegrationsService::init() {
  auto* service = m_sync->integration_service();
  if (service == nullptr) return;
  // Made once and kept, so a repeated init registers the same relay again.
  if (m_relay == nullptr) {
    auto* relay = myvelmora::make_lasting_relay<Integration_Relay>();
    relay->attach(this);
    m_relay = relay;
  }
  std::string cached;
  uint64_t valid_until = 0;
  m_sync->item_storage().get_integrations_list(cached, valid_until);
  // The header knows only the relay's base type, as Integration_Relay is local to this file. The
  // cast holds because m_relay is set nowhere but above.
  service->init(static_cast<Integration_Relay*>(m_relay), cached, valid_until);
}

void IntegrationsService::request_user_integration_information() {
  if (auto* service = m_sync->integration_service()) service->request_user_integration_information();
}

void IntegrationsService::on_user_integration_information(const std::string& data) {
  pb::IntegrationUserData parsed;
  // An empty text parses as a message without entries, so it empties the list and reports the
  // change. Malformed text empties the list too, but returns before the callback.
  if (!parsed.ParseFromString(data)) {
    std::lock_guard<std::mutex> lock(m_user_mutex);
    m_user.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_user_mutex);
    m_user.clear();
    for (const auto& entry : parsed.integrations()) {
      const int32_t status = entry.binding_status();
      m_user.push_back({status >= 1 && status <= 3 ? status : 0, entry.integration_text(),
                        static_cast<int32_t>(entry.type()), entry.integration_id()});
    }
  }
  // Called after the block has released m_user_mutex: a handler that reads the list at once would
  // otherwise lock the same std::mutex twice on one thread.
  if (m_callbacks.user_integrations_changed) m_callbacks.user_integrations_changed();
}

void IntegrationsService::on_static_integration_information(const std::string& list, uint64_t valid_until) {
  // The cloud service reports a failed fetch as the empty text, which would parse as an empty list: the list
  // held stays, as for one that does not parse.
  if (list.empty()) return;
  pb::StaticIntegrationInformationList parsed;
  if (!parsed.ParseFromString(list)) return;
  {
    std::lock_guard<std::mutex> lock(m_static_mutex);
    m_static.clear();
    for (const auto& entry : parsed.static_integrations()) {
      // Protobuf also reads an unset type as 0. Only that entry is dropped here; the raw text
      // stored below still contains it.
      if (entry.type() == 0) {
        logging::logMessage("Invalid static integration type: " + std::to_string(entry.type()),
                            logging::LogLevel_WARNING, "IntegrationsService", 0);
        continue;
      }
      StaticIntegration item{entry.integration_name(), entry.integration_icon() + ".svg",
                             static_cast<int32_t>(entry.type()), entry.version(), {}};
      for (const auto& response : entry.available_responses()) {
        item.responses.push_back({static_cast<int32_t>(response.type()), response.response_type_name(),
                                  {response.possible_values().begin(), response.possible_values().end()}});
      }
      m_static.push_back(std::move(item));
    }
  }
  // Stores the text as received, not the parsed entries, so a later init can hand the cloud
  // service the same list and validity.
  m_sync->item_storage().set_integrations_list(list, valid_until);
  if (m_callbacks.static_information) m_callbacks.static_information(list, valid_until);
}

void IntegrationsService::on_bind_integration(Schema_Error error, std::shared_ptr<common::Payload> payload) {
  // A refusal with a payload is reported twice: first here with the connection and the integration
  // id, then through bind_result with the reduced code. Success, or a refusal without a payload,
  // reaches bind_result alone.
  if (error != pb::INTEGRATION_ERROR_OK && payload && m_callbacks.bind_refused) {
    m_callbacks.bind_refused(static_cast<uint64_t>(payload->get_int("scHandlerid")), payload->get_string("integrationid"));
  }
  if (m_callbacks.bind_result) m_callbacks.bind_result(integration_error_of(error));
}

void IntegrationsService::on_unbind_integration(Schema_Error error) {
  if (m_callbacks.unbind_result) m_callbacks.unbind_result(integration_error_of(error));
}

std::vector<StaticIntegration> IntegrationsService::get_static_integrations() {
  // The copy is made under the lock, so the caller can walk through it while a new list arrives.
  std::lock_guard<std::mutex> lock(m_static_mutex);
  return m_static;
}

std::vector<UserIntegration> IntegrationsService::get_user_integrations() {
  std::lock_guard<std::mutex> lock(m_user_mutex);
  return m_user;
}

std::vector<int32_t> IntegrationsService::get_user_integration_types() {
  std::vector<int32_t> types;
  // Loops over a copy, so m_user_mutex is free meanwhile. Entries of types 3, 1, 3 give {3, 1}.
  for (const auto& entry : get_user_integrations()) {
    if (std::find(types.begin(), types.end(), entry.type) == types.end()) types.push_back(entry.type);
  }
  return types;
}

std::string IntegrationsService::get_user_integration_types_text() {
  std::string text;
  for (const int32_t type : get_user_integration_types()) {
    // The separator goes before each number but the first: {3, 1} gives "3;1", and no integrations
    // give an empty text.
    if (!text.empty()) text += ';';
    text += std::to_string(type);
  }
  return text;
}

}  // namespace com::velmora::client::ui::integration

namespace com::velmora::client::ui {

MyVelmora::Integration::Integration(sync::Sync* sync, MyVelmora_UI_Callbacks* ui_callbacks,
                                    std::unique_ptr<integration::Integration_Image_Manager> images)
    : sync::SyncEventOwner(&(*sync)->event_handler()),
      m_images(images ? std::move(images) : std::make_unique<integration::Integration_Image_Manager>()),
      m_sync(sync),
      m_ui_callbacks(ui_callbacks) {
  integration::IntegrationsService::IntegrationCallbacks callbacks;
  callbacks.user_integrations_changed = [this] {
    if (m_ui_callbacks != nullptr && m_ui_callbacks->on_new_integration_info) m_ui_callbacks->on_new_integration_info();
  };
  callbacks.static_information = [this](const std::string& list, uint64_t) {
    // Images go first, so icons already in the cache are mapped before the UI is told and reads
    // them. Icons still to be downloaded enter the map later.
    m_images->update_images(list);
    if (m_ui_callbacks != nullptr && m_ui_callbacks->on_new_integration_info) m_ui_callbacks->on_new_integration_info();
  };
  m_service = std::make_unique<integration::IntegrationsService>(*m_sync, std::move(callbacks));
  // Registered once the service exists: the event may come on the account manager's thread at once.
  listen<sync::EventType::account_status>([this](sync::Account_Status status) {
    // Sent at once on this status, apart from the delayed request the service makes itself after a
    // login.
    if (status == sync::Account_Status::connected) m_service->request_user_integration_information();
  });
  // A report may lead the UI straight back into get_integration_info, which needs m_service set.
  m_service->init();
}

MyVelmora::Integration::~Integration() {
  // Listening ends first because the handler uses m_service; the service goes next because its
  // callbacks use m_images.
  stop_listening();
  m_service.reset();
  m_images.reset();
}

void MyVelmora::Integration::get_integration_info(const std::function<void(const std::vector<PropertyMap>&)>& done) {
  // Both lists are copied, each under its own lock, so done is called with no mutex held. It runs
  // before this method returns, with an empty vector when there are no static integrations.
  const auto user = m_service->get_user_integrations();
  std::vector<PropertyMap> maps;
  for (const auto& entry : m_service->get_static_integrations()) {
    PropertyMap map;
    map["integration_name"] = entry.integration_name;
    std::string text;
    for (const auto& own : user) {
      // The first own entry of the type wins: two entries of type 2 with the texts "a" and "b"
      // show "a". A type the account has not linked keeps the empty text.
      if (own.type == entry.type) {
        text = own.integration_text;
        break;
      }
    }
    map["integration_text"] = text;
    map["integration_image"] = m_images->image_url(static_cast<uint32_t>(entry.type));
    maps.push_back(std::move(map));
  }
  done(maps);
}

std::string MyVelmora::Integration::get_client_integrations_value() {
  return m_service->get_user_integration_types_text();
}

}  // namespace com::velmora::client::ui
