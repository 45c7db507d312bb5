#include "windows/desktop/tls/root_certificates.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <vector>

namespace com::velmora::client::ui {

namespace {

// Adds one certificate given as DER to the store; bytes that do not read as one are skipped. The error queue is
// left as it was found: empty.
void AddDer(X509_STORE* store, const std::vector<uint8_t>& der) {
  ERR_clear_error();
  const unsigned char* at = der.data();
  if (X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()))) {
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  ERR_clear_error();
}

}  // namespace

void add_root_store_certificates(boost::asio::ssl::context& context, const Root_Store_Contents& store,
                                 const std::shared_ptr<spdlog::logger>& logger) {
  if (!store.opened) {
    if (logger) logger->error("Failed to load root certificates: {}", store.open_error);
    return;
  }
  X509_STORE* target = SSL_CTX_get_cert_store(context.native_handle());
  for (const Root_Certificate& certificate : store.certificates) {
    if (!(certificate.not_before < store.now && store.now < certificate.not_after)) continue;
    AddDer(target, certificate.der);
  }
  if (!store.closed && logger) logger->debug("Failed to close certificate store: {}", store.close_error);
}

}  // namespace com::velmora::client::ui
