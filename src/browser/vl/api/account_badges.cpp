// The account domain's badge and integration methods: each reaches the account-service object's badges or
// integration facade, and answers the neutral value when the binding has none.
#include "api/account_domain.h"

#include <limits>

#include "binding/vl_binding_browser.h"
#include "myvelmora/badges_facade.h"
#include "myvelmora/integrations.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kChoiceNotStored = 1;
constexpr uint32_t kRedeemNotDelivered = static_cast<uint32_t>(cloud::Badges_Request_Error::critical);

MyVelmora::Badges* badgesOf(VLBindingBrowser* binding) {
  MyVelmora* services = binding != nullptr ? binding->myVelmora() : nullptr;
  return services != nullptr ? services->badges() : nullptr;
}

}  // namespace

void VLBindingBrowserAccount::getIntegrationInfo(Callback<std::vector<PropertyMap>> done) {
  MyVelmora* services = m_binding != nullptr ? m_binding->myVelmora() : nullptr;
  if (services == nullptr || services->integration() == nullptr) return done({});
  services->integration()->get_integration_info([&](const std::vector<PropertyMap>& maps) { done(maps); });
}

void VLBindingBrowserAccount::redeemBadgeCode(std::string code, Callback<uint32_t> done) {
  auto* badges = badgesOf(m_binding);
  if (badges == nullptr) return done(kRedeemNotDelivered);
  badges->redeem_badge_code(code, [done = std::move(done)](uint32_t result) { done(result); });
}

void VLBindingBrowserAccount::getBadgeInfo(Callback<std::vector<PropertyMap>> done) {
  auto* badges = badgesOf(m_binding);
  if (badges == nullptr) return done({});
  badges->get_badge_info([&](const std::vector<PropertyMap>& maps) { done(maps); });
}

void VLBindingBrowserAccount::getUserBadges(Callback<std::vector<PropertyMap>, std::vector<std::string>> done) {
  auto* badges = badgesOf(m_binding);
  if (badges == nullptr) return done({}, {});
  badges->get_user_badges(
      [&](const std::vector<PropertyMap>& maps, const std::vector<std::string>& active) { done(maps, active); });
}

void VLBindingBrowserAccount::getBadgesOfUser(uint64_t connectionId, uint32_t clientId,
                                              Callback<std::vector<std::string>> done) {
  auto* badges = badgesOf(m_binding);
  if (badges == nullptr || clientId > std::numeric_limits<uint16_t>::max()) return done({});
  badges->get_badges_of_user(connectionId, static_cast<uint16_t>(clientId),
                             [&](const std::vector<std::string>& ids) { done(ids); });
}

void VLBindingBrowserAccount::getActiveBadges(Callback<std::vector<std::string>> done) {
  auto* badges = badgesOf(m_binding);
  if (badges == nullptr) return done({});
  badges->get_active_badges([&](const std::vector<std::string>& ids) { done(ids); });
}

void VLBindingBrowserAccount::setActiveBadges(std::vector<std::string> ids, Callback<uint32_t> done) {
  auto* badges = badgesOf(m_binding);
  if (badges == nullptr) return done(kChoiceNotStored);
  badges->set_active_badges(ids, [&](uint32_t code) { done(code); });
}

}  // namespace com::velmora::client::ui
