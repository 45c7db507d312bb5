// The general domain's settings: the user's preferences, the voice library's two settings for all its
// connections, and starting with the session (which the Linux client never registers).
#include <string>

#include "api/vl_binding_browser_general.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kDelayActive[] = "input_deactivation_delay_active";
constexpr char kDelayMs[] = "input_deactivation_delay_ms";

}  // namespace

void VLBindingBrowserGeneral::getPreferences(Callback<PropertyMap> done) {
  PropertyMap answer;
  if (m_binding) {
    const PrefRegistry& registry = m_binding->GetPrefRegistry();
    for (auto& [name, value] : registry.GetAll()) answer.emplace(name, value);
    // A stored value wins over its default; emplace keeps what is there.
    for (auto& [name, value] : registry.GetAllDefaults()) answer.emplace(name, value);
  }
  done(std::move(answer));
}

void VLBindingBrowserGeneral::setPreference(std::string name, VariantType value) {
  if (m_binding) m_binding->GetPrefRegistry().Set(name, value);
}

void VLBindingBrowserGeneral::getGlobalClientLibConfig(Callback<PropertyMap> done) {
  int32_t active = 0;
  int32_t ms = 0;
  const uint32_t activeResult = vl3client_getLibConfigValue(kDelayActive, &active);
  const uint32_t msResult = vl3client_getLibConfigValue(kDelayMs, &ms);
  // A failed read writes nothing, but its value must read as unset whatever the library did.
  if (activeResult != 0) active = 0;
  if (msResult != 0) ms = 0;
  const uint32_t code = msResult != 0 ? msResult : activeResult;
  PropertyMap delay{{"active", active != 0}, {"ms", ms}};
  done(PropertyMap{{"error", PropertyMap{{"code", code}}},
                   {"result", PropertyMap{{"input_deactivation_delay", std::move(delay)}}}});
}

void VLBindingBrowserGeneral::setGlobalClientLibConfigValues(PropertyMap values, Callback<uint32_t> done) {
  bool activeApplied = true;
  if (const auto it = values.find(kDelayActive); it != values.end()) {
    if (const bool* flag = std::get_if<bool>(&it->second.base())) {
      activeApplied = vl3client_setLibConfigValue(kDelayActive, *flag ? "true" : "false") == 0;
    }
  }
  bool msApplied = true;
  int32_t ms = 0;
  if (values.getNumber(kDelayMs, ms)) msApplied = vl3client_setLibConfigValue(kDelayMs, std::to_string(ms).c_str()) == 0;
  done(activeApplied && msApplied ? 1u : 0u);
}

void VLBindingBrowserGeneral::getAutoStart(Callback<PropertyMap> done) {
  done(PropertyMap{{"is_auto_start", false}});
}

void VLBindingBrowserGeneral::setAutoStart(bool, Callback<bool> done) { done(false); }

}  // namespace com::velmora::client::ui
