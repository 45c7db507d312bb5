// Where the pages may navigate and what they may fetch: navigations only to the web UI's own host and the
// embedded media services; requests neither into this machine or its local network, nor, from the web UI,
// for frames, scripts and style sheets of other origins or script requests to hosts other than the client's
// services (the analytics collection excepted); requests marked "vl-frame=1" go to frame extraction.
// The decisions are plain functions of the addresses, so either engine's hooks ask the same questions.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cef/request.h"
#include "cef/url.h"
#include "handlers/request_policy_settings.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// The host of a URL as the layer's parser gives it (lower case, IPv6 in brackets); "" when the URL is
// empty, cannot be parsed or has no host.
std::string UrlHost(const std::string& url);

// The host without the brackets of an IPv6 literal.
std::string_view BareHost(std::string_view host);

// True for a host that names this machine or a private, link-local or unspecified address: the names
// "localhost" and "::1", host texts that begin with "10.", "192.168.", "127.", "0.", "169.254." or
// "172.16." to "172.31.", IPv6 texts that begin like fe80::/fec0::/ff00:: ("fe…:" and "ff…:"), and any
// IPv4 or IPv6 literal in those ranges, in fc00::/7, or IPv4-mapped or -compatible onto them.
bool IsLocalNetworkHost(std::string_view host);

// True when `host` equals `base` or ends with "." followed by it; never for an empty base unless the host
// is empty too.
bool HostIsOrUnder(std::string_view host, std::string_view base);

class RequestFilter {
 public:
  enum class Decision { Load, Cancel, Frame_Extraction };

  // The service-endpoint addresses (their hosts join the service hosts); asked once, at the first script
  // request that needs them.
  using Endpoint_Source = std::function<std::vector<std::string>()>;

  RequestFilter(RequestPolicySettings settings, Endpoint_Source endpoints);

  // True for a host that equals an embed host or ends with "." and one; false for an empty host.
  bool IsEmbedHost(std::string_view host) const;
  // True when the navigation to `url` must not happen, with the web UI at `main_url`. A link the user
  // followed (transition exactly Transition_Link) may reach only the web UI's host; anything else also an
  // embed host.
  bool CancelNavigation(const std::string& url, uint32_t transition, const std::string& main_url) const;
  // What to do with a request of a page (any thread).
  Decision DecideRequest(const std::string& url, const std::string& referrer, cef::Resource_Type type,
                         const std::string& main_url);

  const RequestPolicySettings& settings() const { return m_settings; }

 private:
  bool IsServiceHost(std::string_view host);
  bool IsAnalyticsCollection(const cef::URL_Parts& parts) const;

  const RequestPolicySettings m_settings;
  Endpoint_Source m_endpoint_source;
  std::once_flag m_endpoints_once;
  std::vector<std::string> m_endpoint_hosts;   // written once under m_endpoints_once
};

}  // namespace com::velmora::client::ui
