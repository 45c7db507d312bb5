/*
 * Passes one pair of limits, upload first, to two independent services; each instance is fetched
 * once and checked before its setter is called.
 */
#include "api/transfer_limits.h"

#include "decentral/s3_file_transfer.h"
#include "decentral/transfer_services.h"

namespace com::velmora::client::ui {

void applyHttpsTransferLimits(uint64_t upload, uint64_t download) {
  if (const auto objects = s3::S3FileTransfer::instance()) objects->setTransferLimits(upload, download);
  if (const auto store = decentral::FiletransferStore::get_instance()) store->set_speed_limits(upload, download);
}

}  // namespace com::velmora::client::ui
