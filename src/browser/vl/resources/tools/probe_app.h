// The application object of the resources' WebKit test program, in both of its processes: the client's
// custom schemes ("vlui", "vlic" and "vl3image", standard, secure, CORS-enabled, CSP-bypassing, fetch-enabled).
#pragma once

#include "test_handlers.h"

namespace velmora_resources_probe {

class Probe_App final : public velmora_cef_test::Test_App {
 public:
  void on_register_custom_schemes(com::velmora::cef::Scheme_Registrar& registrar) override {
    using namespace com::velmora::cef;
    const uint32_t options = Scheme_Standard | Scheme_Secure | Scheme_Cors_Enabled | Scheme_Csp_Bypassing | Scheme_Fetch_Enabled;
    for (const char* scheme : {"vlui", "vlic", "vl3image"}) registrar.add_custom_scheme(scheme, options);
  }
};

}  // namespace velmora_resources_probe
