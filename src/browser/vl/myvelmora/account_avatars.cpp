// The account facade's avatars: the account's own avatar uploaded, deleted and fetched, the contacts' avatars
// asked for and kept (with a stored copy in the settings database), and the avatars a voice server announces
// for its clients. Images are fetched through the avatar cache, which answers the local addresses the page
// loads them from.
#include <algorithm>
#include <charconv>
#include <exception>

#include <nlohmann/json.hpp>

#include "api/account_side.h"
#include "myvelmora/account.h"
#include "myvelmora/account_reports.h"
#include "myvelmora/identity_publisher.h"
#include "resources/avatar_cache.h"
#include "resources/avatar_image_check.h"
#include "shell/app_log.h"
#include "shell/main_context.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "velmcloud_common/myvelmora_avatar_common.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"

namespace com::velmora::client::ui {
namespace {

using ::com::velmora::account::Management_Error;
namespace pb = ::com::velmora::myvelmora::proto;

constexpr uint32_t code_of(Management_Error e) { return static_cast<uint32_t>(e); }

// Read and checked within the same limits.
constexpr size_t kAvatarBytes = 2000000;
constexpr int32_t kAvatarSide = 320;

constexpr char kStore[] = "avatar_cache_myvlid";
constexpr char kKey[] = "contacts";

// The avatar list of an avatar information message, in its order.
MyVelmora::Account::Avatar_List list_of(const pb::AvatarInfo& info) {
  MyVelmora::Account::Avatar_List list;
  for (const auto& entry : info.map()) list.emplace_back(static_cast<uint32_t>(entry.state()), entry.name());
  return list;
}

// A Management_Error completion held by a guard: a lost request answers kAvatarUnanswered. On 22 (the
// account manager's "done") `then` runs first.
template <class Then>
sync::PayloadPtr avatar_context(MyVelmora::Account::Code_Done&& done, Then&& then) {
  auto answer = Answer_Once<uint32_t>::make(std::move(done), MyVelmora::Account::kAvatarUnanswered);
  return context_with<1>(std::function<void(Management_Error)>(
      [answer, then = std::forward<Then>(then)](Management_Error e) {
        if (e == Management_Error::unknown) then();
        (*answer)(code_of(e));
      }));
}

}  // namespace

uint32_t MyVelmora::Account::service_avatar_state(uint32_t page_state) {
  static constexpr uint32_t kService[] = {pb::AVATAR_STATE_ONLINE, pb::AVATAR_STATE_AWAY, pb::AVATAR_STATE_DND,
                                          pb::AVATAR_STATE_OFFLINE};
  return page_state < std::size(kService) ? kService[page_state] : static_cast<uint32_t>(pb::AVATAR_STATE_INVALID);
}

uint32_t MyVelmora::Account::page_avatar_state(uint32_t service_state) {
  switch (service_state) {
    case pb::AVATAR_STATE_AWAY: return 1;
    case pb::AVATAR_STATE_DND: return 2;
    case pb::AVATAR_STATE_OFFLINE: return 3;
    default: return 0;
  }
}

void MyVelmora::Account::answer_avatars(Avatar_List list, Avatars_Done&& done,
                                         const std::function<bool(const std::string&)>& may_fetch) {
  // Runs on the cache's thread, perhaps after the facade went: it touches nothing of it.
  m_avatar_cache->request_avatar_from_urls(
      std::move(list),
      [done = std::move(done)](Avatar_Cache::Answers answers) {
        std::vector<PropertyMap> maps;
        maps.reserve(answers.size());
        for (auto& [state, address] : answers)
          maps.push_back(PropertyMap{{"url", std::move(address)}, {"state", page_avatar_state(state)}});
        done(maps);
      },
      may_fetch);
}

void MyVelmora::Account::upload_own_myvl_avatar(const std::string& image, const std::vector<uint32_t>& page_states,
                                                Code_Done&& done) {
  const std::string bytes = ReadRegularFileContents(image, kAvatarBytes);
  AvatarImageCheck check(kAvatarBytes, kAvatarSide, kAvatarSide);
  if ((!check.accept(bytes) && !check.prepare()) || check.isAnimated()) {
    done(code_of(Management_Error::not_allowed));
    return;
  }
  const std::string checked = check.acceptedData();
  ::com::velmora::account::Avatar_Images images;
  for (const uint32_t page_state : page_states) {
    std::pair<uint32_t, std::string> image_of_state(service_avatar_state(page_state), checked);
    if (std::find(images.begin(), images.end(), image_of_state) == images.end())
      images.push_back(std::move(image_of_state));
  }
  MyVelmora* myvl = m_myvl;
  auto payload = avatar_context(std::move(done), [myvl] {
    if (auto* publisher = myvl != nullptr ? myvl->identity_publisher() : nullptr)
      publisher->publish_identity(std::nullopt, identity_connections(myvl));
  });
  impl().request_avatar_signed_urls(std::move(images), std::move(payload));
}

void MyVelmora::Account::request_avatar_delete_for_states(const std::vector<uint32_t>& page_states, Code_Done&& done) {
  std::vector<uint32_t> states;
  states.reserve(page_states.size());
  for (const uint32_t page_state : page_states) states.push_back(service_avatar_state(page_state));
  MyVelmora* myvl = m_myvl;
  auto payload = avatar_context(std::move(done), [myvl] {
    if (auto* publisher = myvl != nullptr ? myvl->identity_publisher() : nullptr)
      publisher->withdraw_identity(identity_connections(myvl), 2);
  });
  impl().request_avatar_delete(states, std::move(payload));
}

void MyVelmora::Account::request_own_myvl_avatar(Avatars_Done&& done) {
  // The account manager keeps the signed avatar data; its information lists the images.
  const std::string data = impl().own_avatar_data();
  pb::AvatarData avatar;
  if (data.empty() || !avatar.ParseFromString(data)) {
    done({});
    return;
  }
  answer_avatars(list_of(avatar.info()), std::move(done));
}

void MyVelmora::Account::prerequest_contacts_avatars(const std::vector<std::string>& ids,
                                                     std::function<void(bool)>&& done) {
  pb::user::RequestContactsAvatarInfoRequest request;
  for (const std::string& id : ids) {
    pb::user::AvatarRequestID::MYVLKey key;
    key.set_id(Base64Decode(id.data(), id.size()));
    request.add_id()->mutable_key()->PackFrom(key);
  }
  auto answer = Answer_Once<bool>::make(std::move(done), false);
  auto payload = context_with<4>(std::function<void(bool, const std::string&)>(
      [answer](bool, const std::string& text) { (*answer)(!text.empty()); }));
  if (!impl().request_contact_avatar_list(request.SerializeAsString(), std::move(payload))) (*answer)(false);
}

void MyVelmora::Account::on_contact_avatars(const std::string& answer, sync::PayloadPtr payload) {
  pb::user::RequestContactsAvatarInfoResponse response;
  if (!answer.empty() && response.ParseFromString(answer)) {
    Contact_Avatars answered;
    std::vector<std::string> ids;
    for (const auto& entry : response.data()) {
      pb::user::AvatarRequestID::MYVLKey key;
      if (!entry.id().key().UnpackTo(&key)) continue;
      answered[key.id()] = list_of(entry.info().info());
      ids.push_back(Base64Encode(key.id()));
    }
    {
      std::unique_lock lock(m_avatar_mutex);
      for (auto& [key, list] : answered) {
        m_contact_avatars.erase(key);
        if (!list.empty()) m_contact_avatars.emplace(key, std::move(list));
      }
    }
    store_contact_avatars();
    m_ui_callbacks->on_avatars_prerequested_partially(ids);
  }
  if (!payload) return;
  auto* forward = std::get_if<4>(&payload->callback());
  if (forward == nullptr || !*forward) {
    if (auto log = AppLogger()) log->debug("failed to forward contact avatar response");
    return;
  }
  (*forward)(true, answer);
}

std::string MyVelmora::Account::contact_avatars_text(const Contact_Avatars& avatars) {
  nlohmann::json contacts;  // null until a contact is added
  for (const auto& [key, list] : avatars) {
    nlohmann::json& states = contacts[Base64Encode(key)];
    states = nlohmann::json::object();
    for (const auto& [state, name] : list) {
      const std::string member = std::to_string(state);
      if (!states.contains(member)) states[member] = name;
    }
  }
  // Names come from the service: bytes that are not UTF-8 are replaced rather than failing the write.
  return contacts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void MyVelmora::Account::store_contact_avatars() {
  std::unique_lock lock(m_avatar_mutex);
  SettingsDatabase* database = m_settings_database;
  MainContext* context = database == nullptr ? MainContext::Get() : nullptr;
  if (context != nullptr) database = &context->GetSettingsDatabase();
  if (database == nullptr) return;
  if (!database->SetValue(kStore, kKey, contact_avatars_text(m_contact_avatars)))
    if (auto log = AppLogger()) log->warn("failed to store the contact avatars");
}

void MyVelmora::Account::request_contact_myvl_avatar(const std::string& id, Avatars_Done&& done) {
  Contact_Avatars avatars;
  {
    std::shared_lock lock(m_avatar_mutex);
    avatars = m_contact_avatars;
  }
  const auto found = avatars.find(Base64Decode(id.data(), id.size()));
  if (found == avatars.end()) {
    done({});
    return;
  }
  answer_avatars(std::move(found->second), std::move(done));
}

void MyVelmora::Account::request_avatar_with_vl_server_client_property(const std::string& property,
                                                                       Avatars_Done&& done) {
  Avatar_List list;
  for (size_t start = 0; !property.empty() && start <= property.size();) {
    const size_t end = std::min(property.find(';', start), property.size());
    const std::string_view entry(property.data() + start, end - start);
    start = end + 1;
    const size_t comma = entry.find(',');
    uint32_t state = 0;
    const auto number = entry.substr(0, std::min(comma, entry.size()));
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), state);
    if (comma == std::string_view::npos || number.empty() || parsed.ec != std::errc() ||
        parsed.ptr != number.data() + number.size()) {
      done({});
      return;
    }
    // Fields after the second are ignored.
    const std::string_view rest = entry.substr(comma + 1);
    list.emplace_back(state, std::string(rest.substr(0, rest.find(','))));
  }
  // An address the server may not send us to is not fetched: the picture shows when the cache holds it already
  // (the account's own avatar, which this installation's sign-in brought, is the same picture).
  answer_avatars(std::move(list), std::move(done), serverAvatarAddressAllowed);
}

}  // namespace com::velmora::client::ui
