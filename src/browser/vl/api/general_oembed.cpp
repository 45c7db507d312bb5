// "requestOEmbedData": the description of an embeddable link, fetched by the browser process from the one
// oEmbed endpoint the client trusts (the public service, or the "OEmbed" address of "sync_redirect.json").
#include <optional>
#include <string>

#include "api/api_log.h"
#include "api/vl_binding_browser_general.h"
#include "binding/sync_redirects.h"
#include "cef/request.h"
#include "cef/url.h"
#include "cef/url_request.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorParameterInvalid = 1538;
constexpr char kPublicEndpoint[] = "https://www.youtube.com/oembed?format=json";
constexpr char kSecureScheme[] = "https://";

// A description is a small JSON text: a longer body is no answer of an oEmbed service.
constexpr size_t kMaxBodyBytes = 1024 * 1024;

// Collects one request's body and answers the page once when it ends: the engine's error code and the body,
// or, for a completed request whose status is no success or whose body outgrew kMaxBodyBytes (the request is
// then cancelled), 1 and an empty text (an error page is no description).
class RequestClient final : public cef::URL_Request_Client {
 public:
  explicit RequestClient(Callback<uint32_t, std::string> done) : m_done(std::move(done)) {}

  void on_request_complete(cef::Ref_Ptr<cef::URL_Request> request) override {
    if (m_too_large) {
      if (auto log = apiLogger()) log->warn("The oEmbed endpoint's answer is over {} bytes", kMaxBodyBytes);
      return m_done(kErrorUndefined, std::string());
    }
    const int error = request->error();
    if (error == cef::Error_None) {
      const auto response = request->response();
      const int status = response ? response->status() : 0;
      if (status < 200 || status > 299) {
        if (auto log = apiLogger()) log->warn("The oEmbed endpoint answered status {}", status);
        return m_done(kErrorUndefined, std::string());
      }
    }
    m_done(static_cast<uint32_t>(error), m_body);
  }
  void on_download_data(cef::Ref_Ptr<cef::URL_Request> request, const void* data, size_t length) override {
    if (m_too_large) return;
    if (length > kMaxBodyBytes - m_body.size()) {
      m_too_large = true;
      m_body.clear();
      request->cancel();
      return;
    }
    m_body.append(static_cast<const char*>(data), length);
  }
  bool get_auth_credentials(bool, const std::string&, int, const std::string&, const std::string&, std::string&,
                            std::string&) override {
    return false;
  }

 private:
  const Callback<uint32_t, std::string> m_done;
  std::string m_body;
  bool m_too_large = false;
};

// The endpoint's prefix: the configured address when it is an HTTPS one, else the public service.
std::string endpointPrefix() {
  const std::string& configured = loadSyncRedirects().oembed.url;
  if (configured.rfind(kSecureScheme, 0) == 0 && configured.size() > sizeof(kSecureScheme) - 1) return configured;
  return kPublicEndpoint;
}

// The canonical form of `url` when it goes to the endpoint: the same scheme, host and port (no user
// information, which would name another host to a reader of the text), and, behind them, the endpoint's path
// and query as they begin. Nothing otherwise.
std::optional<std::string> toEndpoint(const std::string& url, const std::string& prefix) {
  cef::URL_Parts asked, endpoint;
  if (!cef::parse_url(url, asked) || !cef::parse_url(prefix, endpoint)) return std::nullopt;
  if (asked.scheme != "https" || asked.scheme != endpoint.scheme || asked.host != endpoint.host ||
      asked.port != endpoint.port || !asked.username.empty() || !asked.password.empty())
    return std::nullopt;
  const std::string rest = asked.href.substr(asked.origin.size());
  const std::string wanted = endpoint.href.substr(endpoint.origin.size());
  if (rest.compare(0, wanted.size(), wanted) != 0) return std::nullopt;
  return asked.href;
}

}  // namespace

void VLBindingBrowserGeneral::requestOEmbedData(std::string url, Callback<uint32_t, std::string> done) {
  const std::optional<std::string> address = toEndpoint(url, endpointPrefix());
  if (!address) return done(kErrorParameterInvalid, std::string());
  const cef::Ref_Ptr<cef::Frame> frame = done.frame();
  // Requests are the frame's own: without one (a page that went away) nothing is asked.
  if (!frame) return done(kErrorUndefined, std::string());
  auto request = cef::Request::create();
  request->set_url(*address);
  request->set_method("GET");
  if (!frame->create_url_request(request, cef::make_ref<RequestClient>(done))) {
    done(static_cast<uint32_t>(cef::Error_Failed), std::string());
  }
}

}  // namespace com::velmora::client::ui
