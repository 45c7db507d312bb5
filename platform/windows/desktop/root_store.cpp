/*
 * Copies the certificates of the system's ROOT store, their validity bounds and the current time
 * into a plain result that needs no store handle afterwards.
 */
#include "windows/desktop/root_store.h"

#include <windows.h>
#include <wincrypt.h>

#include "windows/desktop/last_error_text.h"

namespace com::velmora::client::ui {

namespace {

// Joins the two halves into one comparable count of 100 ns units: high 1 and low 5 give
// 4294967301. The cast comes first because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

Root_Store_Contents read_system_root_store() {
  Root_Store_Contents contents;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    contents.open_error = GetLastErrorText();
    return contents;
  }
  contents.opened = true;
  // Passing the previous context back frees it, so the bytes are copied out before the next step;
  // leaving the loop early would need an explicit free.
  for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate;
       certificate = CertEnumCertificatesInStore(store, certificate)) {
    Root_Certificate entry;
    entry.der.assign(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
    entry.not_before = Ticks(certificate->pCertInfo->NotBefore);
    entry.not_after = Ticks(certificate->pCertInfo->NotAfter);
    contents.certificates.push_back(std::move(entry));
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  contents.now = Ticks(now);
  if (!CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG)) {
    contents.closed = false;
    contents.close_error = GetLastErrorText();
  }
  return contents;
}

}  // namespace com::velmora::client::ui
