// The chat domain's two token methods: the account's identifier-list token and the check of another
// account's token both belong to the account's chat service, reached through the binding's account-service
// object. Neither logs: tokens and identities pass through untouched.
#include "api/vlchat/vlchat_domain.h"
#include "binding/vl_binding_browser.h"
#include "myvelmora/vlchat_facade.h"

namespace com::velmora::client::ui {
namespace {

MyVelmora::VLChat* chatFacade(VLBindingBrowser* owner) {
  MyVelmora* services = owner != nullptr ? owner->myVelmora() : nullptr;
  return services != nullptr ? services->vlchat() : nullptr;
}

}  // namespace

void VLBindingBrowserVLChat::getIdentifierToken(Callback<std::string> done) {
  MyVelmora::VLChat* chat = chatFacade(m_owner);
  if (chat == nullptr) return done(std::string());
  chat->get_identifier_list_token([done = std::move(done)](const std::string& token) { done(token); });
}

void VLBindingBrowserVLChat::vlchat_verifyIdentifierToken(std::string identity, std::string tag, std::string token,
                                                          Callback<bool> done) {
  MyVelmora::VLChat* chat = chatFacade(m_owner);
  done(chat != nullptr && chat->verify_identifier_token(identity, tag, token));
}

}  // namespace com::velmora::client::ui
