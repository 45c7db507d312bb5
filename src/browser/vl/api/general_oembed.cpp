// "requestOEmbedData": the description of an embeddable link, fetched by the browser process from the one
// oEmbed endpoint the client trusts (the public service, or the "OEmbed" address of "sync_redirect.json").
#include <string>

#include "api/api_log.h"
#include "api/vl_binding_browser_general.h"
#include "binding/sync_redirects.h"
#include "cef/request.h"
#include "cef/url_request.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorParameterInvalid = 1538;
constexpr char kPublicEndpoint[] = "https://www.youtube.com/oembed?format=json";
constexpr char kSecureScheme[] = "https://";

// Collects one request's body and answers the page once when it ends: the engine's error code and the body,
// or, for a completed request whose status is no success, 1 and an empty text (an error page is no
// description).
class RequestClient final : public cef::URL_Request_Client {
 public:
  explicit RequestClient(Callback<uint32_t, std::string> done) : m_done(std::move(done)) {}

  void on_request_complete(cef::Ref_Ptr<cef::URL_Request> request) override {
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
  void on_download_data(cef::Ref_Ptr<cef::URL_Request>, const void* data, size_t length) override {
    m_body.append(static_cast<const char*>(data), length);
  }
  bool get_auth_credentials(bool, const std::string&, int, const std::string&, const std::string&, std::string&,
                            std::string&) override {
    return false;
  }

 private:
  const Callback<uint32_t, std::string> m_done;
  std::string m_body;
};

// The endpoint's prefix: the configured address when it is an HTTPS one, else the public service.
std::string endpointPrefix() {
  const std::string& configured = loadSyncRedirects().oembed.url;
  if (configured.rfind(kSecureScheme, 0) == 0 && configured.size() > sizeof(kSecureScheme) - 1) return configured;
  return kPublicEndpoint;
}

}  // namespace

void VLBindingBrowserGeneral::requestOEmbedData(std::string url, Callback<uint32_t, std::string> done) {
  if (url.rfind(endpointPrefix(), 0) != 0) return done(kErrorParameterInvalid, std::string());
  const cef::Ref_Ptr<cef::Frame> frame = done.frame();
  if (!frame) return;
  auto request = cef::Request::create();
  request->set_url(url);
  request->set_method("GET");
  if (!frame->create_url_request(request, cef::make_ref<RequestClient>(done))) {
    done(static_cast<uint32_t>(cef::Error_Failed), std::string());
  }
}

}  // namespace com::velmora::client::ui
