/*
 * Joins the badge service, the image manager and the page's callback. Requests pass straight to
 * the service, while catalogue, ownership and image changes come back as one notice without
 * arguments, after which the page can ask again. A catalogue list reaches the image manager first
 * and the page second, so the addresses get_badge_info hands out come from a manager that knows
 * the list. A redemption's completion travels inside its payload and comes back through the
 * redeem_result callback.
 */
#include "myvelmora/badges_facade.h"

#include <unordered_set>

#include "myvelmora/answer_once.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui {

namespace {

using Redeem_Completion = std::function<void(cloud::Badges_Request_Error)>;

}  // namespace

MyVelmora::Badges::Badges(sync::Sync* sync, MyVelmora_UI_Callbacks* ui_callbacks, const std::string& badges_url,
                          std::unique_ptr<badges::Badges_Image_Manager> images,
                          std::shared_ptr<myvelmora::Identity_Commands> commands,
                          badges::BadgesServiceSigned::Config_Store store)
    : m_sync(sync), m_ui_callbacks(ui_callbacks) {
  badges::BadgesServiceSigned::BadgeCallbacks callbacks;
  callbacks.redeem_result = [](badges::Badges_Request_Error error, const badges::BadgeInfo&,
                               std::shared_ptr<common::Payload> payload) {
    // A missing payload ends quietly, while a payload with another kind of callback, or an empty
    // one, is logged. std::get_if matches by exact type, so redeem_badge_code must store a
    // Redeem_Completion and not a bare lambda.
    if (!payload) return;
    auto* completion = std::get_if<Redeem_Completion>(&payload->callback());
    if (completion == nullptr || !*completion) {
      logging::logMessage("failed to call redeem badge code callback", logging::LogLevel_ERROR, "BadgesService", 0);
      return;
    }
    (*completion)(error);
  };
  callbacks.badges_changed = [this] { tell_page(); };
  // The catalogue names the owned badges the page may list, and its images come after it: the page hears of
  // both, or a catalogue slower than the owned list leaves the badges unshown until the form opens again.
  callbacks.global_badge_list = [this](const std::string& list, uint64_t) {
    m_images->set_badge_list(list);
    tell_page();
  };
  m_images = images ? std::move(images) : std::make_unique<badges::Badges_Image_Manager>();
  m_images->set_on_changed([this] { tell_page(); });
  m_service = std::make_unique<badges::BadgesServiceSigned>(*m_sync, std::move(callbacks), badges_url, std::move(commands),
                                                            std::move(store));
}

// Called directly from the service's callbacks, so the page's handler runs on the thread that
// delivered the list.
void MyVelmora::Badges::tell_page() {
  if (m_ui_callbacks != nullptr && m_ui_callbacks->on_new_badge_info) m_ui_callbacks->on_new_badge_info();
}

MyVelmora::Badges::~Badges() {
  // The service's global_badge_list callback dereferences m_images, so the images must outlive the
  // service.
  m_service.reset();
  m_images.reset();
}

void MyVelmora::Badges::redeem_badge_code(const std::string& code, std::function<void(uint32_t)> done) {
  // Answered with 2 (critical) when the request is refused or its reply is dropped.
  auto answer = Answer_Once<uint32_t>::make(std::move(done), static_cast<uint32_t>(cloud::Badges_Request_Error::critical));
  auto payload = std::make_shared<common::Payload>();
  payload->set_callback(Redeem_Completion([answer](cloud::Badges_Request_Error error) {
    (*answer)(static_cast<uint32_t>(error));
  }));
  answer.reset();  // the payload's completion holds the only reference now
  // Without a cloud service the payload dies as this call returns, and the last reference to
  // `answer` with it, so the returned false needs no handling here.
  m_service->redeem_badge_code(code, std::move(payload));
}

void MyVelmora::Badges::get_badge_info(const std::function<void(const std::vector<PropertyMap>&)>& done) {
  std::vector<PropertyMap> maps;
  // Walks a copy made under the service's lock, so a list arriving meanwhile cannot disturb the
  // loop. The map is unordered: the page gets the entries in no fixed order.
  for (const auto& [uuid, info] : m_service->get_badge_infos()) {
    PropertyMap map;
    map["name"] = info.name;
    map["description"] = info.description;
    map["uuid"] = info.uuid;
    map["url"] = m_images->get_icon_url(uuid);
    map["detailed_url"] = m_images->get_details_url(uuid);
    maps.push_back(std::move(map));
  }
  done(maps);
}

// An active uuid may have no map beside it: a chosen badge is active as soon as it is owned, while
// the maps need a catalogue entry too.
void MyVelmora::Badges::get_user_badges(
    const std::function<void(const std::vector<PropertyMap>&, const std::vector<std::string>&)>& done) {
  std::vector<PropertyMap> maps;
  for (const auto& info : m_service->get_owned_badges()) {
    PropertyMap map;
    map["uuid"] = info.uuid;
    maps.push_back(std::move(map));
  }
  done(maps, m_service->get_active_badge_ids());
}

void MyVelmora::Badges::get_badges_of_user(uint64_t connection, uint16_t client,
                                           const std::function<void(const std::vector<std::string>&)>& done) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto& info : m_service->get_badges_of_client(connection, client)) {
    // insert().second is true for the first sight of a uuid, so first-seen order is kept. The
    // service applies its limit before this: another client's "a,a,b,c", all known, arrives as a,
    // a, b and leaves a, b.
    if (seen.insert(info.uuid).second) ids.push_back(info.uuid);
  }
  done(ids);
}

void MyVelmora::Badges::get_active_badges(const std::function<void(const std::vector<std::string>&)>& done) {
  done(m_service->get_active_badge_ids());
}

void MyVelmora::Badges::set_active_badges(const std::vector<std::string>& ids, const std::function<void(uint32_t)>& done) {
  done(m_service->set_active_badge_ids(ids) ? 0 : 1);
}

// Starts the request and returns; the badges come later through on_user_badges, which then tells
// the page.
void MyVelmora::Badges::request_badge_update() { m_service->refresh_user_badges(); }

std::string MyVelmora::Badges::get_signed_active_badges() { return m_service->get_signed_badges_blob(); }

}  // namespace com::velmora::client::ui
