// What the handler tests share: the web UI's schemes declared as the client declares them, and the policy
// settings of the tables.
#pragma once

#include "cef/schemes.h"
#include "handlers/request_policy_settings.h"

namespace handler_test {

inline void declare_client_schemes() {
  namespace cef = com::velmora::cef;
  static const bool declared = [] {
    cef::Scheme_Registrar registrar;
    const uint32_t options = cef::Scheme_Standard | cef::Scheme_Secure | cef::Scheme_Cors_Enabled | cef::Scheme_Fetch_Enabled;
    for (const char* scheme : {"vlui", "vlic", "vl3image"}) registrar.add_custom_scheme(scheme, options);
    return true;
  }();
  (void)declared;
}

inline com::velmora::client::ui::RequestPolicySettings table_settings() {
  com::velmora::client::ui::RequestPolicySettings settings;
  settings.embed_hosts = {"video.example", "vid.example"};
  settings.service_hosts = {"api.example", "files.example"};
  settings.analytics_host = "collect.example";
  settings.analytics_id = "G-77";
  settings.forum_host = "forum.example";
  return settings;
}

constexpr char kMainUrl[] = "vlui://default/index.html#/loading";

}  // namespace handler_test
