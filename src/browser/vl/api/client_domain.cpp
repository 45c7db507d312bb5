// The client domain's construction and its preference observer.
#include "api/client_domain.h"

#include <variant>

#include "api/api_log.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

// Hands two video preferences to the voice library, once at start-up and again whenever the
// registry reports a change to one of them. initialize() applies both values itself and only then
// registers the observer, whose OnPrefChanged later picks the matching apply method by name. Each
// apply method reads the current value afresh from the registry, so no copy is kept here that
// could go stale.
VLBindingBrowserClient::VLBindingBrowserClient(VLBindingBrowser* core) : m_core(core) {}

VLBindingBrowserClient::~VLBindingBrowserClient() = default;

void VLBindingBrowserClient::initialize() {
  // A second observer would leave the first in the registry's list once it is replaced.
  if (m_prefObserver) {
    m_prefObserver->applyOpenH264Support();
    m_prefObserver->applyStunHosts();
    return;
  }
  auto observer = std::make_unique<PrefObserver>(m_core->GetPrefRegistry());
  observer->applyOpenH264Support();
  observer->applyStunHosts();
  m_prefObserver = std::move(observer);
  // The registry is given a raw pointer, so ownership has to be in m_prefObserver by now; the
  // local pointer is null after the move.
  m_core->GetPrefRegistry().AddObserver(m_prefObserver.get());
}

void VLBindingBrowserClient::PrefObserver::OnPrefChanged(const std::string& name) {
  if (name == kOpenH264Pref) applyOpenH264Support();
  if (name == kStunHostsPref) applyStunHosts();
}

void VLBindingBrowserClient::PrefObserver::OnPrefsLoaded(bool) {}

void VLBindingBrowserClient::PrefObserver::applyOpenH264Support() {
  const auto value = m_registry.Get(kOpenH264Pref);
  if (!value) return;
  const bool* flag = std::get_if<bool>(&value->base());
  // Only a stored false gives 0; true, or a value that is not a bool, gives 1.
  vl3client_setOpenH264Support(flag == nullptr || *flag ? 1 : 0);
}

void VLBindingBrowserClient::PrefObserver::applyStunHosts() {
  const auto value = m_registry.Get(kStunHostsPref);
  if (!value) return;
  const std::string* hosts = std::get_if<std::string>(&value->base());
  if (hosts == nullptr) {
    if (auto log = apiLogger()) log->warn("The preference {} is no text; the default STUN hosts are used", kStunHostsPref);
  }
  // An empty text is still text and is passed on as "", so it does not bring the default hosts
  // back.
  vl3client_setStunHosts(hosts ? hosts->c_str() : kDefaultStunHosts);
}

}  // namespace com::velmora::client::ui
