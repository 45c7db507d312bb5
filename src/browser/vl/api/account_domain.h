// The account domain of the page's API as far as the program's account side reaches: its identities listed,
// and the page's item actions on identities (add, update, delete) applied to them. Every other account
// method is still refused as not implemented; other item kinds are refused by the item actions.
#pragma once

#include <cstdint>
#include <vector>

#include "api/account_side.h"
#include "binding/vl_api_binding_base.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class VLBindingBrowserAccount : public VLBindingBaseAccount<VLBindingBrowserAccount> {
 public:
  // Item kinds of the item actions' "object_type".
  static constexpr int64_t kIdentityItem = 1;

  // `binding` holds the account side and sends the events; not owned.
  explicit VLBindingBrowserAccount(VLBindingBrowser* binding);

  // 0 and the identities as the pages list them, at once (an empty list without an account side).
  void getIdentities(Callback<uint32_t, std::vector<PropertyMap>> done) override;
  // Applies the actions in order and answers the first failing action's code, else 0; after any identity
  // changed, the pages get "identitiesChangedEvent" with the new list.
  void applySyncableItemActions(std::vector<PropertyMap> actions, Callback<uint32_t> done) override;

  // ---- badges and integrations (account_badges.cpp): the account-service object's facades, or, without
  // one, empty lists, 1 for a choice and 2 for a redemption ----
  void getIntegrationInfo(Callback<std::vector<PropertyMap>> done) override;
  // The Badges_Request_Error number, later and from another thread.
  void redeemBadgeCode(std::string code, Callback<uint32_t> done) override;
  void getBadgeInfo(Callback<std::vector<PropertyMap>> done) override;
  void getUserBadges(Callback<std::vector<PropertyMap>, std::vector<std::string>> done) override;
  // A client id above 65535 names no client: an empty list.
  void getBadgesOfUser(uint64_t connectionId, uint32_t clientId, Callback<std::vector<std::string>> done) override;
  void getActiveBadges(Callback<std::vector<std::string>> done) override;
  void setActiveBadges(std::vector<std::string> ids, Callback<uint32_t> done) override;

  // The actions on `account`: 0; 1 for an unknown action, a missing uuid or a refused write; 2 for an item
  // kind this side does not keep; 1538 for a missing or mistyped key and for an update of a uuid that
  // nothing has. Stops at the first failure (what came before stays). `changed` tells whether any identity
  // changed. An identity added gets fresh identity data from the voice library; "is_default" moves the
  // default to the identity, and the first identity is the default; the default cannot be unset.
  static uint32_t applyIdentityActions(IAccountSide& account, const std::vector<PropertyMap>& actions, bool& changed);

 private:
  VLBindingBrowser* const m_binding;
};

}  // namespace com::velmora::client::ui
