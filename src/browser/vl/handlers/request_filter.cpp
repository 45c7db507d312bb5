/*
 * Sorts page traffic by comparing parsed URL parts and host names with the web UI's address and
 * the configured host lists. CancelNavigation judges navigations by host alone, while
 * DecideRequest also weighs the resource type, the referrer and whether the host is local. Both
 * rest on UrlHost and HostIsOrUnder, which compare text exactly and so need lower-case hosts. The
 * only state that changes after construction is the list of endpoint hosts, filled once on demand.
 */
#include "handlers/request_filter.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <absl/strings/ascii.h>

#include "cef/url.h"

namespace com::velmora::client::ui {
namespace {

// Requests with these schemes skip the origin, service and local-network checks, but can still be
// sent to frame extraction.
constexpr std::array<std::string_view, 4> kCustomSchemes = {"vl3image", "vlui", "vlic", "vlif"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "172." followed by 16 to 31 and a dot.
bool private_172(std::string_view h) {
  if (!h.starts_with("172.") || h.size() < 7 || h[6] != '.') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
  const int n = (h[4] - '0') * 10 + (h[5] - '0');
  return n >= 16 && n <= 31;
}

// "f" and "e" or "f", then hex digits and ":", or at most one hex digit and "::" (any case).
bool private_ipv6_text(std::string_view h) {
  if (h.size() < 3 || absl::ascii_tolower(h[0]) != 'f') return false;
  const char second = absl::ascii_tolower(h[1]);
  if (second != 'e' && second != 'f') return false;
  std::string_view rest = h.substr(2);
  size_t run = 0;
  while (run < rest.size() && is_hex(rest[run])) ++run;
  // "fe80::1" leaves "80::1": two hex digits, then a colon, so it matches. "feed.example" leaves
  // "ed.example", where a dot ends the run, so an ordinary name starting with "fe" is not taken
  // for an address.
  if (run >= 1 && run < rest.size() && rest[run] == ':') return true;
  if (rest.starts_with("::")) return true;
  return rest.size() >= 3 && is_hex(rest[0]) && rest[1] == ':' && rest[2] == ':';
}

bool local_ipv4(const uint8_t a[4]) {
  return a[0] == 10 || a[0] == 127 || a[0] == 0 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

bool local_ipv6(const uint8_t a[16]) {
  static const uint8_t zero[16] = {};
  if ((a[0] & 0xFE) == 0xFC) return true;                          // fc00::/7, unique local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;          // fe80::/10, link local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return true;          // fec0::/10, site local
  // The mapped and compatible forms below both start with ten zero bytes; any other address that
  // gets here is not local.
  if (std::memcmp(a, zero, 10) != 0) return false;
  if (a[10] == 0xFF && a[11] == 0xFF) return local_ipv4(a + 12);  // ::ffff:a.b.c.d
  if (a[10] == 0 && a[11] == 0) {
    if (std::memcmp(a + 12, zero, 3) == 0 && a[15] <= 1) return true;   // :: and ::1
    return local_ipv4(a + 12);                                      // ::a.b.c.d
  }
  return false;
}

// A blob: URL names bytes a page made itself, and the engine lets only the origin inside the URL read them: one
// of the web UI's own origin is the web UI's (a thumbnail it decodes, say), however its load is classed.
bool OwnBlob(const cef::URL_Parts& parts, const cef::URL_Parts& main) {
  cef::URL_Parts inner;
  return parts.scheme == "blob" && cef::parse_url(parts.path, inner) && inner.scheme == main.scheme &&
         inner.host == main.host && inner.port == main.port;
}

}  // namespace

std::string UrlHost(const std::string& url) {
  if (url.empty()) return {};
  cef::URL_Parts parts;
  if (!cef::parse_url(url, parts)) return {};
  return parts.host;
}

std::string_view BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool IsLocalNetworkHost(std::string_view raw) {
  std::string_view h = BareHost(raw);
  // "localhost." is "localhost" to the resolver, and every name below "localhost" is the loopback too (the
  // resolver the engine uses answers them so), whatever their case.
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string lower(h);
  absl::AsciiStrToLower(&lower);
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  // These prefixes are matched as text because inet_pton accepts only full dotted quads: "127.1"
  // is caught here, though it would fail to parse below.
  for (std::string_view prefix : {"10.", "192.168.", "127.", "0.", "169.254."}) {
    if (h.starts_with(prefix)) return true;
  }
  if (private_172(h) || private_ipv6_text(h) || h == "::1") return true;
  // inet_pton needs a terminated string, which a view does not promise. The 16 bytes hold either
  // family; an IPv4 address fills the first four.
  const std::string text(h);
  uint8_t address[16];
  if (inet_pton(AF_INET, text.c_str(), address) == 1) return local_ipv4(address);
  if (inet_pton(AF_INET6, text.c_str(), address) == 1) return local_ipv6(address);
  return false;
}

bool HostIsOrUnder(std::string_view host, std::string_view base) {
  if (host == base) return true;
  // The dot keeps look-alike names out. With base "example.org" (11 characters), "a.example.org"
  // has its dot at 13 - 11 - 1 = 1 and matches, while "badexample.org" has a "d" at index 2 and
  // does not.
  return !base.empty() && host.size() > base.size() + 1 && host.ends_with(base) &&
         host[host.size() - base.size() - 1] == '.';
}

RequestFilter::RequestFilter(RequestPolicySettings settings, Endpoint_Source endpoints)
    : m_settings(std::move(settings)), m_endpoint_source(std::move(endpoints)) {}

bool RequestFilter::IsEmbedHost(std::string_view host) const {
  if (host.empty()) return false;
  for (const auto& entry : m_settings.embed_hosts) {
    if (HostIsOrUnder(host, entry)) return true;
  }
  return false;
}

bool RequestFilter::CancelNavigation(const std::string& url, uint32_t transition, const std::string& main_url) const {
  const std::string host = UrlHost(url);
  const bool web_ui = HostIsOrUnder(host, UrlHost(main_url));
  if (transition == cef::Transition_Link) return !web_ui;
  return !(web_ui || IsEmbedHost(host));
}

bool RequestFilter::IsServiceHost(std::string_view host) {
  if (host.empty()) return false;
  for (const auto& entry : m_settings.service_hosts) {
    if (HostIsOrUnder(host, entry)) return true;
  }
  // Requests may arrive on several threads: call_once makes the others wait until the list is
  // filled, and afterwards it is only read, so the loop below needs no lock. An address without a
  // usable host leaves an empty entry, which that loop skips.
  std::call_once(m_endpoints_once, [this] {
    if (!m_endpoint_source) return;
    for (const auto& url : m_endpoint_source()) m_endpoint_hosts.push_back(UrlHost(url));
  });
  for (const auto& entry : m_endpoint_hosts) {
    if (!entry.empty() && HostIsOrUnder(host, entry)) return true;
  }
  return false;
}

bool RequestFilter::IsAnalyticsCollection(const cef::URL_Parts& parts) const {
  // Both settings are required. With an empty id the marker below would be a bare "&tid=", and the
  // comparison would hold for every query.
  if (m_settings.analytics_host.empty() || m_settings.analytics_id.empty()) return false;
  if (parts.host != m_settings.analytics_host || parts.path != "/g/collect") return false;
  const std::string marker = "&tid=" + m_settings.analytics_id;
  return parts.query.rfind(marker) == parts.query.rfind("&tid=");
}

RequestFilter::Decision RequestFilter::DecideRequest(const std::string& url, const std::string& referrer,
                                                     cef::Resource_Type type, const std::string& main_url) {
  cef::URL_Parts parts;
  // An address that cannot be parsed is judged with empty parts, so as a script request it does
  // not share the web UI's origin, and as an XHR it names no service host.
  if (!cef::parse_url(url, parts)) parts = {};
  cef::URL_Parts main;
  if (!cef::parse_url(main_url, main)) main = {};
  const std::string referrer_host = UrlHost(referrer);

  bool exempt = IsEmbedHost(parts.host) || OwnBlob(parts, main);
  for (std::string_view scheme : kCustomSchemes) exempt = exempt || parts.scheme == scheme;
  if (!exempt) {
    bool foreign = false;
    switch (type) {
      case cef::Resource_Type::Sub_Frame:
      case cef::Resource_Type::Stylesheet:
      case cef::Resource_Type::Script:
        // All three parts of the origin count, so another port on the same host is foreign. A
        // request whose referrer is an embed host passes, which lets embedded players load their
        // own scripts and frames.
        foreign = (parts.host != main.host || parts.port != main.port || parts.scheme != main.scheme) &&
                  !IsEmbedHost(referrer_host);
        break;
      case cef::Resource_Type::XHR:
        foreign = !IsServiceHost(parts.host) && !IsEmbedHost(referrer_host);
        break;
      default:
        break;
    }
    const bool blocked = foreign || IsLocalNetworkHost(parts.host);
    if (blocked && !IsAnalyticsCollection(parts)) return Decision::Cancel;
  }
  // Tested last, so a cancelled request never reaches frame extraction. The leading "?" or "&"
  // ties the marker to the start of a parameter: "?xvl-frame=1" does not match.
  if (url.find("?vl-frame=1") != std::string::npos || url.find("&vl-frame=1") != std::string::npos) {
    return Decision::Frame_Extraction;
  }
  return Decision::Load;
}

}  // namespace com::velmora::client::ui
