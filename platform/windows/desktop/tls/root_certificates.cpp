#include "windows/desktop/tls/root_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "velmcrypto/src/base64.h"

namespace com::velmora::client::ui {

namespace {

std::string Pem(const std::vector<uint8_t>& der) {
  return "-----BEGIN CERTIFICATE-----\n" + velmcrypto::base64_encode_to_string(der) +
         "\n-----END CERTIFICATE-----\n";
}

// Reads the certificates of one PEM text into the store until no further one starts; a reading error or a
// refused certificate ends it early. The error queue is left as it was found: empty.
void AddPem(X509_STORE* store, const std::string& pem) {
  ERR_clear_error();
  BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!input) return;
  while (X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
    const bool added = X509_STORE_add_cert(store, certificate) == 1;
    X509_free(certificate);
    if (!added) break;
  }
  BIO_free(input);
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
    AddPem(target, Pem(certificate.der));
  }
  if (!store.closed && logger) logger->debug("Failed to close certificate store: {}", store.close_error);
}

}  // namespace com::velmora::client::ui
