// The account domain's chat identifier methods: each hands its text and callback to the account-service
// object's chat service facade, which answers the service's reply text later ("" on failure, or at once
// while signed out); without account services the page gets "" at once.
#include "api/account_domain.h"

#include "binding/vl_binding_browser.h"
#include "myvelmora/vlchat_facade.h"

namespace com::velmora::client::ui {
namespace {

// `call(chat, done)` on the binding's chat service facade, else "" for `done` at once.
template <class Call>
void withChat(VLBindingBrowser* binding, Callback<std::string>& done, Call&& call) {
  MyVelmora* services = binding != nullptr ? binding->myVelmora() : nullptr;
  MyVelmora::VLChat* chat = services != nullptr ? services->vlchat() : nullptr;
  if (chat == nullptr) return done(std::string());
  call(*chat, MyVelmora::VLChat::Text_Done(std::move(done)));
}

}  // namespace

void VLBindingBrowserAccount::vlchat_setPrimaryIdentifier(std::string mapping, Callback<std::string> done) {
  withChat(m_binding, done, [&](MyVelmora::VLChat& c, auto d) { c.set_primary_identifier(mapping, std::move(d)); });
}

void VLBindingBrowserAccount::vlchat_addIdentifier(std::string mapping, Callback<std::string> done) {
  withChat(m_binding, done, [&](MyVelmora::VLChat& c, auto d) { c.add_identifier(mapping, std::move(d)); });
}

void VLBindingBrowserAccount::vlchat_removeIdentifier(std::string mapping, Callback<std::string> done) {
  withChat(m_binding, done, [&](MyVelmora::VLChat& c, auto d) { c.remove_identifier(mapping, std::move(d)); });
}

void VLBindingBrowserAccount::vlchat_getActiveIdentifierList(Callback<std::string> done) {
  withChat(m_binding, done, [](MyVelmora::VLChat& c, auto d) { c.get_active_identifier_list(std::move(d)); });
}

void VLBindingBrowserAccount::vlchat_getAllowedIdentifierList(Callback<std::string> done) {
  withChat(m_binding, done, [](MyVelmora::VLChat& c, auto d) { c.get_allowed_identifier_list(std::move(d)); });
}

}  // namespace com::velmora::client::ui
