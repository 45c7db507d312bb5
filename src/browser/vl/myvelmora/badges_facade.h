// The web UI's entry to badges: redeeming badge codes, the catalogue with image addresses, the account's own
// badges, the badges a client shows on a voice server and the choice of shown badges. Owns the signed badge
// service and the badge image cache; the service is made after the cache (it can deliver a stored list while
// it is being made) and destroyed before it.
//
// Every operation but the redemption answers its callback once before it returns, on the caller's thread.
// A redemption answers once, later, on the cloud service's thread; a result that cannot be delivered (no
// completion in its payload, or a request dropped unanswered) answers 2.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "myvelmora/badge_images.h"
#include "myvelmora/badges_service_signed.h"
#include "myvelmora/myvelmora.h"

namespace com::velmora::client::ui {

class MyVelmora::Badges {
 public:
  // `images`, `commands` and `store` default to the program's (tests give their own).
  Badges(sync::Sync* sync, MyVelmora_UI_Callbacks* ui_callbacks, const std::string& badges_url,
         std::unique_ptr<badges::Badges_Image_Manager> images = nullptr,
         std::shared_ptr<myvelmora::Identity_Commands> commands = nullptr,
         badges::BadgesServiceSigned::Config_Store store = nullptr);
  ~Badges();
  Badges(const Badges&) = delete;
  Badges& operator=(const Badges&) = delete;

  // `done` gets the Badges_Request_Error number.
  void redeem_badge_code(const std::string& code, std::function<void(uint32_t)> done);
  // One map per catalogue entry: "name", "description", "uuid", "url", "detailed_url".
  void get_badge_info(const std::function<void(const std::vector<PropertyMap>&)>& done);
  // {"uuid"} maps of the owned badges with catalogue entries, and the active uuids.
  void get_user_badges(const std::function<void(const std::vector<PropertyMap>&, const std::vector<std::string>&)>& done);
  // The client's shown badges, each uuid once.
  void get_badges_of_user(uint64_t connection, uint16_t client,
                          const std::function<void(const std::vector<std::string>&)>& done);
  void get_active_badges(const std::function<void(const std::vector<std::string>&)>& done);
  // 0 stored, 1 not.
  void set_active_badges(const std::vector<std::string>& ids, const std::function<void(uint32_t)>& done);
  void request_badge_update();
  std::string get_signed_active_badges();

  badges::BadgesServiceSigned& service() { return *m_service; }
  badges::Badges_Image_Manager& images() { return *m_images; }

 private:
  void tell_page();

  std::unique_ptr<badges::Badges_Image_Manager> m_images;
  std::unique_ptr<badges::BadgesServiceSigned> m_service;
  sync::Sync* m_sync;
  MyVelmora_UI_Callbacks* m_ui_callbacks;
};

}  // namespace com::velmora::client::ui
