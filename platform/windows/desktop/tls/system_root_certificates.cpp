/*
 * Hands one reading of the Windows root store to the code that filters and adds certificates.
 */
#include "windows/desktop/root_store.h"
#include "windows/desktop/tls/root_certificates.h"

namespace com::velmora::client::ui {

void add_system_root_certificates(boost::asio::ssl::context& context, const std::shared_ptr<spdlog::logger>& logger) {
  // The temporary reading lives until the call, which takes it by reference, returns.
  add_root_store_certificates(context, read_system_root_store(), logger);
}

}  // namespace com::velmora::client::ui
