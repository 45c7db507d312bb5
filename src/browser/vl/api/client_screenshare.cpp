// The screen-share picker's calls: capture support, the one source subscription of the binding object, and the
// thumbnail capturer's options and filters.
#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "api/client_domain.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

void VLBindingBrowserClient::getScreenshareSupport(Callback<uint32_t, PropertyMap> done) {
  ApiReturnCodeManager& codes = m_core->getReturnCodeManager();
  const std::string code = freeReturnCode(codes);
  // The answer normally comes as a library message during the call.
  codes.add([done](uint32_t error, const std::string&, const PropertyMap& message) { done(error, message); }, code);
  const uint32_t error = vl3client_getScreenshareSupport(code.c_str());
  if (error != 0) codes.complete(code, error, std::string(), PropertyMap());
}

void VLBindingBrowserClient::subscribeAvailableSourcesWithScreenshots(
    PersistentCallback<uint32_t, PropertyMap> callback) {
  auto& subscription = m_core->screenSourcesSubscription();
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(subscription.mutex);
    held = subscription.callback.has_value();
    if (!held) subscription.callback = callback;
  }
  // Not under the lock: the first update may arrive inside the call.
  const uint32_t error = vl3client_subscribeAvailableSourcesWithScreenshots();
  if (error != 0) {
    if (!held) {
      std::optional<PersistentCallback<uint32_t, PropertyMap>> dropped;
      std::lock_guard<std::mutex> lock(subscription.mutex);
      dropped.swap(subscription.callback);
    }
    callback(error, PropertyMap());
    return;  // the last copy goes with this call: the page drops its function
  }
  if (held) callback(kErrorNotPossible, PropertyMap());
}

void VLBindingBrowserClient::unsubscribeAvailableSourcesWithScreenshots(Callback<uint32_t> done) {
  const uint32_t error = vl3client_unsubscribeAvailableSourcesWithScreenshots();
  auto& subscription = m_core->screenSourcesSubscription();
  std::optional<PersistentCallback<uint32_t, PropertyMap>> dropped;
  {
    std::lock_guard<std::mutex> lock(subscription.mutex);
    dropped.swap(subscription.callback);
  }
  dropped.reset();  // its removal goes to the page before the answer
  done(error);
}

void VLBindingBrowserClient::setAvailableSourcesWithScreenshotsOptions(uint32_t intervalMs, int32_t maxWidth,
                                                                      int32_t maxHeight, bool lossless, double quality,
                                                                      Callback<uint32_t> done) {
  // The library's interval is signed: a larger one would turn negative and pass without pause.
  const auto interval = static_cast<int32_t>(std::min<uint32_t>(intervalMs, std::numeric_limits<int32_t>::max()));
  done(vl3client_setAvailableSourcesWithScreenshotsOptions(interval, maxWidth, maxHeight, lossless ? 1 : 0,
                                                           static_cast<float>(quality)));
}

void VLBindingBrowserClient::setSubscribedScreenshotWhitelist(bool screensEnabled, std::vector<int64_t> screenIds,
                                                             bool windowsEnabled, std::vector<int64_t> windowIds,
                                                             Callback<uint32_t> done) {
  // The library takes the ids unsigned: the page's signed ids pass as their bits.
  const std::vector<uint64_t> screens(screenIds.begin(), screenIds.end());
  const std::vector<uint64_t> windows(windowIds.begin(), windowIds.end());
  done(vl3client_setSubscribedScreenshotWhitelist(screensEnabled, screens.data(), screens.size(), windowsEnabled,
                                                  windows.data(), windows.size()));
}

}  // namespace com::velmora::client::ui
