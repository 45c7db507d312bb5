// Integrations link the account to outside services. `IntegrationsService` keeps the two lists the cloud
// integration service delivers (the static information of every integration type, the account's own
// integrations) and reports changes through callbacks; `Integration_Image_Manager` downloads each
// integration's icon once into "<cache>/integration/<version>_<name>/" and maps the integration type to a
// "vlic://integration/..." address; `MyVelmora::Integration` is the web UI's facade over both.
//
// Threads: the cloud service's reports arrive on the account manager's I/O thread, event reactions on the sync
// event thread, delayed work on the service's task runner, downloads complete on the HTTP client's thread and
// readers run on the UI thread. Each list has its own mutex (callbacks run without it); the image map is
// published lock-free as immutable snapshots.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "myvelmora/cache_images.h"
#include "myvelmora/myvelmora.h"
#include "myvelmora/service_relay.h"
#include "myvelmora/task_runner.h"
#include "sync/sync_controller.h"
#include "sync/sync_events.h"
#include "velmcloud_sync_lib/src/lib/integration_service.h"

namespace com::velmora::client::ui::integration {

struct UserIntegration {
  int32_t binding_status = 0;  // 1, 2 or 3; any other value received is kept as 0
  std::string integration_text;
  int32_t type = 0;
  std::string integration_id;
};

struct ResponseInfo {
  int32_t type = 0;
  std::string response_type_name;
  std::vector<std::string> possible_values;
};

struct StaticIntegration {
  std::string integration_name;
  std::string icon_file;  // the icon address followed by ".svg"
  int32_t type = 0;
  uint32_t version = 0;
  std::vector<ResponseInfo> responses;
};

// 0 success, 2 timestamp refused, 1 anything else.
enum class IntegrationError : uint32_t { ok = 0, failed = 1, invalid_timestamp = 2 };
IntegrationError integration_error_of(::com::velmora::integration::integration_pb::IntegrationError error);

class Integration_Image_Manager {
 public:
  Integration_Image_Manager();
  explicit Integration_Image_Manager(images::Download_Context context);
  Integration_Image_Manager(const Integration_Image_Manager&) = delete;
  Integration_Image_Manager& operator=(const Integration_Image_Manager&) = delete;

  // Takes a serialised StaticIntegrationInformationList: maps each type whose icon file is cached, and
  // downloads the others (only https addresses; key and file name must be single path components).
  void update_images(const std::string& serialised);
  // Empty when the type has none.
  std::string image_url(uint32_t type) const;

 private:
  using Map = std::unordered_map<uint32_t, std::string>;
  struct State {
    images::Download_Context context;
    std::atomic<std::shared_ptr<const Map>> map;
    std::mutex pass_mutex;
    std::shared_ptr<images::Download_Pass> pass;  // the latest list's downloads, under pass_mutex
  };
  static void set_image(State& state, const std::string& file_name, const std::string& key, uint32_t type);

  std::shared_ptr<State> m_state;
};

class IntegrationsService final : public ::com::velmora::integration::IIntegration_Service_Func_Ptr,
                                  private sync::SyncEventOwner {
 public:
  using Schema_Error = ::com::velmora::integration::integration_pb::IntegrationError;
  struct IntegrationCallbacks {
    std::function<void()> user_integrations_changed;
    std::function<void(const std::string& list, uint64_t valid_until)> static_information;
    std::function<void(IntegrationError)> bind_result;
    std::function<void(IntegrationError)> unbind_result;
    std::function<void(uint64_t connection, const std::string& integration_id)> bind_refused;
  };

  IntegrationsService(sync::Sync& sync, IntegrationCallbacks callbacks);
  ~IntegrationsService() override;
  IntegrationsService(const IntegrationsService&) = delete;
  IntegrationsService& operator=(const IntegrationsService&) = delete;

  // Registers with the controller's cloud integration service (handing it the cached static list); nothing
  // without one.
  void init();
  void request_user_integration_information();

  void on_user_integration_information(const std::string& data) override;
  void on_static_integration_information(const std::string& list, uint64_t valid_until) override;
  void on_bind_integration(Schema_Error error, std::shared_ptr<common::Payload> payload) override;
  void on_unbind_integration(Schema_Error error) override;

  std::vector<StaticIntegration> get_static_integrations();
  std::vector<UserIntegration> get_user_integrations();
  // Distinct types in order of first appearance, and the same as decimal numbers joined with ";".
  std::vector<int32_t> get_user_integration_types();
  std::string get_user_integration_types_text();

 private:
  sync::Sync& m_sync;
  IntegrationCallbacks m_callbacks;
  myvelmora::Service_Relay_Base<::com::velmora::integration::IIntegration_Service_Func_Ptr>* m_relay = nullptr;
  std::mutex m_user_mutex;
  std::mutex m_static_mutex;
  std::vector<UserIntegration> m_user;
  std::vector<StaticIntegration> m_static;
  TaskRunner m_delayed;
};

}  // namespace com::velmora::client::ui::integration

namespace com::velmora::client::ui {

// The web UI's integrations: "getIntegrationInfo" and the own client's "client_integrations" value.
class MyVelmora::Integration : private sync::SyncEventOwner {
 public:
  // `images` defaults to the program's.
  Integration(sync::Sync* sync, MyVelmora_UI_Callbacks* ui_callbacks,
              std::unique_ptr<integration::Integration_Image_Manager> images = nullptr);
  ~Integration() override;

  // One map per static integration: "integration_name", "integration_text", "integration_image".
  void get_integration_info(const std::function<void(const std::vector<PropertyMap>&)>& done);
  std::string get_client_integrations_value();

  integration::IntegrationsService& service() { return *m_service; }
  integration::Integration_Image_Manager& images() { return *m_images; }

 private:
  std::unique_ptr<integration::Integration_Image_Manager> m_images;
  sync::Sync* m_sync;
  MyVelmora_UI_Callbacks* m_ui_callbacks;
  std::unique_ptr<integration::IntegrationsService> m_service;
};

}  // namespace com::velmora::client::ui
